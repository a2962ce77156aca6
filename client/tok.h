// tok.h: I/O tokens (private; the exports are in krelapi.h).
//
//   Records    io_token, tok_data_stream, the 256-slot table
//   Table      tok_alloc, tok_get, tok_release_slot, tok_find_number,
//              tok_find_bound, tok_reset_table (tests)
//   Streams    tok_default_stream, tok_stream_init, tok_file_stream_init,
//              tok_free_stream
//   Memory     tok_alloc_mem, tok_free_mem
//   Call-backs tok_send_from_source, tok_recv_to_sink, tok_no_data,
//              tok_no_page, tok_no_release, tok_free_extra
#pragma once

#include <cstdint>

#include "bfile.h"
#include "protocol/records.h"
#include "session.h"

enum { TOK_SLOTS = 256 };

// A token's data stream; the default one has a null handle and four
// operations that return -1.
struct tok_data_stream {
  void *handle;
  int32_t (*read)(void *handle, int32_t count, void *buffer);
  int32_t (*write)(void *handle, int32_t count, const void *buffer);
  int32_t (*seek)(void *handle, int64_t offset, int32_t origin);
  int64_t (*tell)(void *handle);
};

struct io_token;
typedef int32_t (*tok_data_fn)(session_record *s, status_block *status, io_token *t);
typedef int32_t (*tok_page_fn)(session_record *s, acq_params *params, io_token *t,
                               int32_t *compression);
typedef void (*tok_release_fn)(void *extra);

// The 15-word token record; pointers in place of 32-bit words.
struct io_token {
  int32_t free_flag;          // 1 free, 0 in use
  int32_t kind;               // krel_token_kind
  int32_t binding;            // the data kind it is bound for, 0 unbound
  int32_t format;             // image format code of an image source
  tok_data_stream *stream;
  uint8_t *buffer;            // owned; released when the token is freed
  int32_t piece_size;         // bytes moved per transfer
  int32_t first_use;          // 1 when the token is made
  int32_t end_flag;           // data finished: no longer found as bound
  int32_t block_size;         // image source: percent of page height per block
  session_record *owner;      // the session that bound it
  tok_data_fn data;           // moves one piece
  tok_page_fn page_reader;    // image sources
  tok_release_fn release;     // frees what extra holds
  void *extra;                // reader state, server token number, view record
};

// tok_alloc: the number of a fresh record (in use, first-use 1, all else
// zero), lowest free slot first; -1 when all 256 are in use or memory
// runs out.
int32_t tok_alloc();

// tok_get: the record of a number, null outside 0..255 or for an empty slot.
io_token *tok_get(int32_t number);

// tok_release_slot: marks the record free.
void tok_release_slot(int32_t number);

// tok_find_number: the slot of an in-use record, or -1.
int32_t tok_find_number(const io_token *t);

// tok_find_bound: the lowest-numbered in-use record with end flag 0,
// owner s, this binding and a kind of this direction (0 input: kinds 1,
// 2, 7, 3; 1 output: kinds 4, 6, 5); for binding 9 also whose region
// handle (first word of the extra record) is `region`. Null when none.
io_token *tok_find_bound(const session_record *s, int32_t binding, int32_t direction,
                         int32_t region);

// tok_reset_table: releases every record (tests only; tokens otherwise
// live for the process).
void tok_reset_table();

tok_data_stream *tok_default_stream();
void tok_stream_init(tok_data_stream *st, void *handle,
                     int32_t (*read)(void *, int32_t, void *),
                     int32_t (*write)(void *, int32_t, const void *),
                     int32_t (*seek)(void *, int64_t, int32_t), int64_t (*tell)(void *));
void tok_file_stream_init(tok_data_stream *st, buffered_file *f);
void tok_free_stream(tok_data_stream *st);

void *tok_alloc_mem(uint32_t size);  // zero-filled; null when none
void tok_free_mem(void *p);

// Data call-backs: 0 after moving a piece, -1 on failure (end flag set).
int32_t tok_send_from_source(session_record *s, status_block *status, io_token *t);
int32_t tok_recv_to_sink(session_record *s, status_block *status, io_token *t);
int32_t tok_no_data(session_record *s, status_block *status, io_token *t);
int32_t tok_no_page(session_record *s, acq_params *params, io_token *t, int32_t *compression);
void tok_no_release(void *extra);
void tok_free_extra(void *extra);
