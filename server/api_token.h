// api_token.h: the server's own file tokens: a table of 256 token records,
// whose streams are files of the server process.
//
//   Files       srv_file_open, srv_file_read, srv_file_write, srv_file_seek,
//               srv_file_tell, srv_file_close
//   Table       srv_tok_alloc, srv_tok_get, srv_tok_bound_image,
//               srv_tok_reset
//   API         tp_make_token, tp_free_token, tp_bind_token
//   Page input  input_image_from_token
#pragma once
#include <cstdint>
#include <cstdio>

enum { SRV_TOKENS = 256 };
// Kinds as the server records them: 1 read, 4 create or append.
enum { SRV_TOK_READ = 1, SRV_TOK_WRITE = 4 };

// A token's stream: the file and its four operations.
struct srv_token_stream {
  FILE* handle;
  int32_t (*read)(FILE* f, int32_t count, void* buffer);
  int32_t (*write)(FILE* f, int32_t count, const void* buffer);
  int32_t (*seek)(FILE* f, int64_t offset, int32_t origin);
  int64_t (*tell)(FILE* f);
};

struct srv_token;
typedef int32_t (*srv_tok_data_fn)(srv_token* t);

// The server's token record: the fields of the client's token record
// that a server file token uses (nothing of it crosses the wire; the
// client knows a server token by its number). The owner is the server's
// table itself once bound.
struct srv_token {
  int32_t free_flag;  // 1 free, 0 in use
  int32_t kind;       // SRV_TOK_READ or SRV_TOK_WRITE
  int32_t binding;    // data kind it is bound for, 0 unbound
  int32_t format;
  srv_token_stream* stream;
  uint8_t* buffer;    // the page input's block, made on first use
  int32_t piece_size;
  int32_t first_use;  // a page's input from it has not started
  int32_t end_flag;   // its file ended before the page did
  const void* owner;
  srv_tok_data_fn data;  // tok_no_data_cb: no data moves through call-backs
};

// Files: mode "r" (neither flag), "w+" (write) or "a+" (write, append);
// append without write is refused (null).
FILE* srv_file_open(const char* name, int32_t write, int32_t append);
int32_t srv_file_read(FILE* f, int32_t count, void* buffer);
int32_t srv_file_write(FILE* f, int32_t count, const void* buffer);
int32_t srv_file_seek(FILE* f, int64_t offset, int32_t origin);
int64_t srv_file_tell(FILE* f);
int32_t srv_file_close(FILE* f);

// The number of a fresh record (in use, first-use 1), lowest slot first;
// -1 when all 256 are in use or memory runs out.
int32_t srv_tok_alloc();
// The record of a number; null outside 0..255 or for an empty slot.
srv_token* srv_tok_get(int32_t number);
// The in-use token bound for image data, or null.
srv_token* srv_tok_bound_image();
// Frees every token (shutdown and tests).
void srv_tok_reset();

// Kinds 7 (read), 8 (create), 9 (append): the token number, or -1 with
// 667 (other kinds), 671 (the file does not open) or 701 (table full).
int32_t tp_make_token(int32_t kind, const char* name);
// 0, or -1 with 672.
int32_t tp_free_token(int32_t number);
// 0, or -1 with 672; binding 1 first unbinds every image and text token.
int32_t tp_bind_token(int32_t number, int32_t binding, int32_t format);

// The next block of the page from the token's file into the engine: 0
// after a block, 1 when the page took the last of the file, negative when
// the file cannot be read, holds no page (nothing is left at the page's
// start: first_use set), ended before the page did, or the engine refused
// the data.
int32_t input_image_from_token(srv_token* t);

// Fills the dispatcher's rows of the three token procedures.
void api_token_slots_install();
