// api_token.cpp: the server's file tokens and the page input from them.
//
//   Files       srv_file_open .. srv_file_close
//   Table       srv_tok_alloc, srv_tok_get, srv_tok_bound_image,
//               srv_tok_reset
//   API         tp_make_token, tp_free_token, tp_bind_token
//   Page input  input_image_from_token
//   Slots       api_token_slots_install
#include "api_token.h"

#include <cstdlib>
#include <cstring>

#include "api_ops.h"
#include "protocol/api_errors.h"
#include "server.h"

namespace {

// A null slot has no record yet. A record with free_flag set is waiting for reuse, and its memory
// stays in the table until srv_tok_reset.
srv_token* g_table[SRV_TOKENS];

// Bytes of the file handed to the engine per block of the load loop.
constexpr int32_t kInputBlock = 4096;

// The server moves no data through token call-backs.
int32_t tok_no_data_cb(srv_token*) { return -1; }

// Closes the file, releases the stream and the buffer, marks the record free.
void token_free(srv_token* t) {
  if (t->stream != nullptr) {
    // The file is closed first because its handle lives in the stream freed next.
    if (t->stream->handle != nullptr) srv_file_close(t->stream->handle);
    std::free(t->stream);
  }
  std::free(t->buffer);
  std::memset(t, 0, sizeof *t);
  // Set after the memset, which leaves 0 here, and 0 would mean the record is in use.
  t->free_flag = 1;
}

}  // namespace

// ---- files ---------------------------------------------------------------------

FILE* srv_file_open(const char* name, int32_t write, int32_t append) {
  if (name == nullptr || (append && !write)) return nullptr;
  // The e in the modes is the C library's close-on-exec flag, so a program started by the server
  // does not inherit the file.
  return std::fopen(name, !write ? "rbe" : append ? "a+be" : "w+be");
}

int32_t srv_file_read(FILE* f, int32_t count, void* buffer) {
  if (f == nullptr || count < 0) return -1;
  size_t n = std::fread(buffer, 1, size_t(count), f);
  // A short count is a success and 0 means end of file. After a read error the bytes already
  // obtained are still reported; -1 comes only when there were none.
  return n == 0 && std::ferror(f) ? -1 : int32_t(n);
}

int32_t srv_file_write(FILE* f, int32_t count, const void* buffer) {
  if (f == nullptr || count < 0) return -1;
  // A failed write shows as a count below the one asked for, not as -1.
  return int32_t(std::fwrite(buffer, 1, size_t(count), f));
}

int32_t srv_file_seek(FILE* f, int64_t offset, int32_t origin) {
  if (f == nullptr || origin < 0 || origin > 2) return -1;
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  return fseeko(f, off_t(offset), whence) == 0 ? 0 : -1;
}

int64_t srv_file_tell(FILE* f) { return f == nullptr ? -1 : int64_t(ftello(f)); }

int32_t srv_file_close(FILE* f) { return f == nullptr ? -1 : std::fclose(f) == 0 ? 0 : -1; }


// ---- the table -------------------------------------------------------------------

int32_t srv_tok_alloc() {
  for (int32_t i = 0; i < SRV_TOKENS; i++) {
    if (g_table[i] == nullptr) {
      // A zeroed record already counts as in use, so the slot is taken from here on, and a caller
      // that then fails has to set free_flag itself.
      g_table[i] = static_cast<srv_token*>(std::calloc(1, sizeof(srv_token)));
      if (g_table[i] == nullptr) return -1;
    } else if (!g_table[i]->free_flag) {
      continue;
    } else {
      std::memset(g_table[i], 0, sizeof(srv_token));
    }
    g_table[i]->first_use = 1;
    return i;
  }
  return -1;
}

srv_token* srv_tok_get(int32_t number) {
  // Free records are returned too, so callers must test free_flag as well as null.
  return number < 0 || number >= SRV_TOKENS ? nullptr : g_table[number];
}

srv_token* srv_tok_bound_image() {
  for (srv_token* t : g_table)
    if (t != nullptr && !t->free_flag && t->binding == 1) return t;
  return nullptr;
}

void srv_tok_reset() {
  // Goes by reference so that the slot itself is nulled. Tokens in use first have their file
  // closed by token_free.
  for (srv_token*& t : g_table) {
    if (t == nullptr) continue;
    if (!t->free_flag) token_free(t);
    std::free(t);
    t = nullptr;
  }
}

// ---- the API functions --------------------------------------------------------------

int32_t tp_make_token(int32_t kind, const char* name) {
  if (kind < 7 || kind > 9) {
    api_set_error(0, API_ERR_GENERAL);
    return -1;
  }
  const int32_t n = srv_tok_alloc();
  if (n < 0) {
    api_set_error(0, API_ERR_TOKENSFULL);
    return -1;
  }
  srv_token* t = g_table[n];
  t->stream = static_cast<srv_token_stream*>(std::calloc(1, sizeof(srv_token_stream)));
  // Kind 7 opens for reading, 8 creates or empties the file, and 9 appends. A null name fails in
  // srv_file_open and ends in the same error as a file that will not open.
  FILE* f = t->stream != nullptr ? srv_file_open(name, kind != 7, kind == 9) : nullptr;
  if (f == nullptr) {
    std::free(t->stream);
    t->stream = nullptr;
    // Gives the slot back by hand, as there is no open file yet for token_free to close.
    t->free_flag = 1;
    api_set_error(0, API_ERR_TOKENOPEN);
    return -1;
  }
  *t->stream = srv_token_stream{f, srv_file_read, srv_file_write, srv_file_seek, srv_file_tell};
  t->kind = kind == 7 ? SRV_TOK_READ : SRV_TOK_WRITE;
  t->data = tok_no_data_cb;
  t->free_flag = 0;
  t->first_use = 1;
  return n;
}

int32_t tp_free_token(int32_t number) {
  srv_token* t = srv_tok_get(number);
  if (t == nullptr || t->free_flag) {
    api_set_error(0, API_ERR_BADTOKEN);
    return -1;
  }
  token_free(t);
  return 0;
}

int32_t tp_bind_token(int32_t number, int32_t binding, int32_t format) {
  if (binding == 1) {
    // Leaves at most one image token for srv_tok_bound_image to find. It runs before the number is
    // checked, so the old binding is gone even if the new one is refused.
    for (srv_token* u : g_table)
      if (u != nullptr && !u->free_flag && (u->binding == 1 || u->binding == 2)) {
        u->binding = 0;
        u->owner = nullptr;
      }
  }
  srv_token* t = srv_tok_get(number);
  if (t == nullptr || t->free_flag) {
    api_set_error(0, API_ERR_BADTOKEN);
    return -1;
  }
  t->piece_size = 100;
  t->owner = g_table;
  t->binding = binding;
  t->format = format;
  // Lets the token be read again after an earlier end. The file position and first_use stay as
  // they were.
  t->end_flag = 0;
  return 0;
}

// ---- page input -------------------------------------------------------------------------

int32_t input_image_from_token(srv_token* t) {
  if (t == nullptr || t->free_flag || t->stream == nullptr) return -1;
  const bool first = t->first_use != 0;
  // The file gave all it had and the page still wants more.
  if (t->end_flag) return -1;
  // Made once and used for each later block; token_free releases it.
  if (t->buffer == nullptr) {
    t->buffer = static_cast<uint8_t*>(std::malloc(kInputBlock));
    if (t->buffer == nullptr) return -1;
  }
  FILE* f = t->stream->handle;
  const int32_t n = srv_file_read(f, kInputBlock, t->buffer);
  if (n < 0 || (n == 0 && first)) return -1;  // no page left in the file
  // A short block marks the end: a file of 10000 bytes gives 4096, 4096 and 1808. One of 8192
  // gives two full blocks and then an empty one, accepted because first is no longer set.
  const bool last = n < kInputBlock;
  // Goes in as the bytes offered and comes back as the bytes taken. If 3000 of 4096 are taken, the
  // seek below moves the file by -1096, and even a last block then returns 0.
  ulong_t length = ulong_t(n);
  long_t control = last ? 1 : 0;
  const int32_t rc = tp_send_data(1, &length, reinterpret_cast<const char*>(t->buffer), &control);
  if (rc < 0) return rc;
  // Cleared only after the engine accepted the call, so a failed first block still counts as the
  // page's start.
  t->first_use = 0;
  if (length == 0 && n > 0) {  // the engine takes no more of it
    t->end_flag = 1;
    return 0;
  }
  // What the engine did not take is read again with the next block.
  if (int32_t(length) < n) return srv_file_seek(f, int64_t(length) - n, 1) == 0 ? 0 : -1;
  // Reached only when the whole block was taken, so nothing of the file is left unread.
  if (last) {
    t->end_flag = 1;
    return 1;
  }
  return 0;
}

// ---- slots --------------------------------------------------------------------------------

namespace {

int32_t slot_make(void* a, void*) {
  auto* p = static_cast<tp_make_token_args*>(a);
  return tp_make_token(p->kind, p->name);
}
int32_t slot_free(void* a, void*) { return tp_free_token(static_cast<tp_free_token_args*>(a)->token); }
int32_t slot_bind(void* a, void*) {
  auto* p = static_cast<tp_bind_token_args*>(a);
  return tp_bind_token(p->token, p->binding, p->format);
}

}  // namespace

// The slots ignore the result record, because the token number or status travels as the return
// value.
void api_token_slots_install() {
  svc_api_set(PROC_TP_MAKE_TOKEN, slot_make);
  svc_api_set(PROC_TP_FREE_TOKEN, slot_free);
  svc_api_set(PROC_TP_BIND_TOKEN, slot_bind);
}
