// tok.cpp: the token table, token streams, the file call-backs and the
// token exports.
//
//   Table      tok_alloc, tok_get, tok_release_slot, tok_find_number,
//              tok_find_bound, tok_reset_table
//   Streams    tok_default_stream, tok_stream_init, tok_file_stream_init,
//              tok_free_stream
//   Call-backs tok_send_from_source, tok_recv_to_sink, defaults
//   Exports    krel_make_io_token, krel_free_token
#include "tok.h"

#include <cstdlib>
#include <cstring>

#include "clnt_wrappers.h"
#include "krelapi.h"
#include "protocol/api_errors.h"

namespace {

// Records are made on first use of a slot and then kept: freeing marks
// them free, and the lowest free record is reused.
io_token *g_tokens[TOK_SLOTS];

// A default stream uses these four, so its operations can be called without a null test and simply
// report failure.
int32_t no_read(void *, int32_t, void *) { return -1; }
int32_t no_write(void *, int32_t, const void *) { return -1; }
int32_t no_seek(void *, int64_t, int32_t) { return -1; }
int64_t no_tell(void *) { return -1; }

// The four adaptors give a buffered file the untyped signatures a stream needs. The address of
// file_read doubles as the mark by which is_file_stream tells a file from another source.
int32_t file_read(void *h, int32_t n, void *buf) {
  return bfile_read(static_cast<buffered_file *>(h), n, buf);
}
int32_t file_write(void *h, int32_t n, const void *buf) {
  return bfile_write(static_cast<buffered_file *>(h), n, buf);
}
int32_t file_seek(void *h, int64_t off, int32_t origin) {
  return bfile_seek(static_cast<buffered_file *>(h), off, origin);
}
int64_t file_tell(void *h) { return bfile_tell(static_cast<buffered_file *>(h)); }

// Only a true result allows the handle to be cast to buffered_file. A stream with a handle but
// another read function has to be closed by its own side.
bool is_file_stream(const tok_data_stream *st) {
  return st != nullptr && st->handle != nullptr && st->read == file_read;
}

// A stream with something behind it (a file, or an image reader's source).
bool has_handle(const tok_data_stream *st) { return st != nullptr && st->handle != nullptr; }

bool kind_of_direction(int32_t kind, int32_t direction) {
  if (direction == 0)
    return kind == 1 || kind == 2 || kind == 7 || kind == 3;
  return kind == 4 || kind == 6 || kind == 5;
}

}  // namespace

// ---- table -----------------------------------------------------------------

int32_t tok_alloc() {
  // Slots fill from the bottom and only tok_reset_table empties them, so the null slots form a
  // tail. With 0, 1 and 2 made and 1 freed, the next number is 1; slot 3 gets a record only when
  // the first three are in use.
  for (int32_t i = 0; i < TOK_SLOTS; i++) {
    io_token *t = g_tokens[i];
    if (t == nullptr) {
      t = static_cast<io_token *>(tok_alloc_mem(sizeof(io_token)));
      if (t == nullptr)
        return -1;
      g_tokens[i] = t;
    } else if (!t->free_flag) {
      continue;
    }
    // Zeroing also clears free_flag, which puts the record in use. Pointers still in it are
    // overwritten, not freed, so they must be released before a slot is marked free.
    std::memset(t, 0, sizeof *t);
    t->first_use = 1;
    return i;
  }
  return -1;
}

// A freed record is still returned, so a caller that needs a live token must test free_flag as
// well as null.
io_token *tok_get(int32_t number) {
  return number >= 0 && number < TOK_SLOTS ? g_tokens[number] : nullptr;
}

// Just the flag changes: stream, buffer and extra stay as they are.
void tok_release_slot(int32_t number) {
  io_token *t = tok_get(number);
  if (t != nullptr)
    t->free_flag = 1;
}

int32_t tok_find_number(const io_token *t) {
  // The search may stop at the first null slot because no record lies beyond one. For the same
  // reason a null argument matches nothing and gives -1.
  for (int32_t i = 0; i < TOK_SLOTS && g_tokens[i] != nullptr; i++)
    if (g_tokens[i] == t && !t->free_flag)
      return i;
  return -1;
}

io_token *tok_find_bound(const session_record *s, int32_t binding, int32_t direction,
                         int32_t region) {
  for (int32_t i = 0; i < TOK_SLOTS && g_tokens[i] != nullptr; i++) {
    io_token *t = g_tokens[i];
    // A token whose transfer ended or failed keeps its binding and owner; end_flag alone takes it
    // out of this search.
    if (t->free_flag || t->end_flag || t->owner != s || t->binding != binding ||
        !kind_of_direction(t->kind, direction))
      continue;
    // Several regions can have tokens bound at once, so the region handle has to match too. A
    // token without an extra record names no region and is passed over.
    if (binding == KREL_DATA_REGION &&
        (t->extra == nullptr || *static_cast<const int32_t *>(t->extra) != region))
      continue;
    return t;
  }
  return nullptr;
}

void tok_reset_table() {
  for (io_token *&t : g_tokens) {
    // A file is closed through the handle inside the stream, so this must come before the stream
    // is freed. Records already free are skipped here because krel_free_token has released what
    // they held.
    if (t != nullptr && !t->free_flag) {
      if (is_file_stream(t->stream))
        bfile_close(static_cast<buffered_file *>(t->stream->handle));
      tok_free_mem(t->buffer);
      if (t->release != nullptr)
        t->release(t->extra);
    }
    if (t != nullptr)
      tok_free_stream(t->stream);
    tok_free_mem(t);
    t = nullptr;
  }
}

// ---- streams and memory -----------------------------------------------------

tok_data_stream *tok_default_stream() {
  tok_data_stream *st = static_cast<tok_data_stream *>(tok_alloc_mem(sizeof(tok_data_stream)));
  if (st != nullptr)
    tok_stream_init(st, nullptr, no_read, no_write, no_seek, no_tell);
  return st;
}

// Nothing is allocated and the handle is not taken over: freeing the stream later leaves the
// handle open, so its owner has to close it first.
void tok_stream_init(tok_data_stream *st, void *handle,
                     int32_t (*read)(void *, int32_t, void *),
                     int32_t (*write)(void *, int32_t, const void *),
                     int32_t (*seek)(void *, int64_t, int32_t), int64_t (*tell)(void *)) {
  st->handle = handle;
  st->read = read;
  st->write = write;
  st->seek = seek;
  st->tell = tell;
}

void tok_file_stream_init(tok_data_stream *st, buffered_file *f) {
  tok_stream_init(st, f, file_read, file_write, file_seek, file_tell);
}

void tok_free_stream(tok_data_stream *st) { tok_free_mem(st); }

// A request for 0 bytes becomes 1, since calloc may answer a zero size with null and callers read
// null as out of memory.
void *tok_alloc_mem(uint32_t size) { return std::calloc(1, size == 0 ? 1 : size); }
void tok_free_mem(void *p) { std::free(p); }

// ---- call-backs ----------------------------------------------------------------

int32_t tok_send_from_source(session_record *s, status_block *status, io_token *t) {
  // krel_make_io_token leaves buffer null and piece_size 0, so a new file token fails here until
  // both are set. This path sets no API error.
  if (!has_handle(t->stream) || t->buffer == nullptr || t->piece_size <= 0) {
    t->end_flag = 1;
    return -1;
  }
  int32_t n = t->stream->read(t->stream->handle, t->piece_size, t->buffer);
  if (n < 0) {
    map_engine_error(s, API_ERR_GENERAL);
    t->end_flag = 1;
    return -1;
  }
  // A short read marks the end of the source. With pieces of 4096 a source of 10000 bytes gives
  // 4096, 4096 and 1808, the last with control 1; one of 8192 bytes needs a third, empty piece to
  // say so.
  int32_t control = n < t->piece_size ? 1 : 0;  // the last piece
  uint32_t length = static_cast<uint32_t>(n);
  if (clnt_tp_send_data(s, t->binding, &length, t->buffer, &control) < 0) {
    t->end_flag = 1;
    return -1;
  }
  if (status != nullptr)
    status->state = 2;
  // The length went to the call by address, so this tests its value after the call rather than the
  // count read.
  if (length == 0)
    t->end_flag = 1;
  return 0;
}

int32_t tok_recv_to_sink(session_record *s, status_block *status, io_token *t) {
  if (!has_handle(t->stream) || t->buffer == nullptr || t->piece_size <= 0) {
    t->end_flag = 1;
    return -1;
  }
  int32_t control = 0;
  // For region data the control word carries the region handle, the same first word of extra that
  // tok_find_bound compares.
  if (t->binding == KREL_DATA_REGION && t->extra != nullptr)
    control = *static_cast<const int32_t *>(t->extra);
  // Going in, length is the room in the buffer; coming back, it is the number of bytes to write.
  uint32_t length = static_cast<uint32_t>(t->piece_size);
  if (clnt_tp_recv_data(s, t->binding, &length, t->buffer, &control) < 0) {
    t->end_flag = 1;
    return -1;
  }
  int32_t w = t->stream->write(t->stream->handle, static_cast<int32_t>(length), t->buffer);
  // One comparison catches both a partial write and a -1 from the stream. An empty piece is
  // written too, so write must answer 0 for a count of 0.
  if (w != static_cast<int32_t>(length)) {
    map_engine_error(s, API_ERR_SHORTIO);
    t->end_flag = 1;
    return -1;
  }
  if (status != nullptr)
    status->state = 2;
  if (length < static_cast<uint32_t>(t->piece_size))
    t->end_flag = 1;  // the output is complete
  return 0;
}

// New tokens start with this call-back, and the file kinds replace it once their file is open.
int32_t tok_no_data(session_record *s, status_block *, io_token *) {
  map_engine_error(s, API_ERR_GENERAL);
  return -1;
}

int32_t tok_no_page(session_record *s, acq_params *, io_token *, int32_t *) {
  map_engine_error(s, API_ERR_GENERAL);
  return -1;
}

void tok_no_release(void *) {}

void tok_free_extra(void *extra) { tok_free_mem(extra); }

// ---- exports -----------------------------------------------------------------

extern "C" KREL_API int32_t krel_make_io_token(session_record *s, int32_t kind,
                                               const char *name) {
  // The slot is taken first and already counts as in use, so each later failure has to go through
  // the common exit that marks it free again.
  int32_t n = tok_alloc();
  if (n < 0) {
    map_engine_error(s, API_ERR_TOKENSFULL);
    return -1;
  }
  io_token *t = tok_get(n);
  t->data = tok_no_data;
  t->page_reader = tok_no_page;
  t->release = tok_no_release;
  t->stream = tok_default_stream();
  int32_t fail = 0;  // the result of a failed call
  if (t->stream == nullptr) {
    map_engine_error(s, API_ERR_TOKENOPEN);
    fail = -1;
  } else if (kind == KREL_TOKEN_FILE_READ || kind == KREL_TOKEN_FILE_CREATE ||
             kind == KREL_TOKEN_FILE_APPEND) {
    // Create and append both open the file for writing; the last argument alone tells them apart.
    buffered_file *f = bfile_open(name, kind != KREL_TOKEN_FILE_READ,
                                  kind == KREL_TOKEN_FILE_APPEND);
    if (f == nullptr) {
      map_engine_error(s, API_ERR_TOKENOPEN);
      fail = -1;
    } else {
      tok_file_stream_init(t->stream, f);
      t->data = kind == KREL_TOKEN_FILE_READ ? tok_send_from_source : tok_recv_to_sink;
      // Once the file is open, append behaves as create. Folding the kinds matters because
      // krel_free_token closes files of the read and create kinds only.
      if (kind == KREL_TOKEN_FILE_APPEND)
        kind = KREL_TOKEN_FILE_CREATE;
    }
  } else if (kind >= KREL_TOKEN_SERVER_READ && kind <= KREL_TOKEN_SERVER_APPEND) {
    int32_t server = clnt_tp_make_token(s, kind, name);
    if (server < 0) {
      // A refusal by the server is passed on with its own negative value, while the local failures
      // return -1.
      fail = server;
    } else {
      int32_t *extra = static_cast<int32_t *>(tok_alloc_mem(sizeof(int32_t)));
      if (extra == nullptr) {
        map_engine_error(s, API_ERR_TOKENOPEN);
        fail = -1;
      } else {
        *extra = server;
        t->extra = extra;
        t->release = tok_free_extra;
      }
    }
  }
  // On each failing path no file is open and extra is still null, so the stream is all there is to
  // free.
  if (fail < 0) {
    tok_free_stream(t->stream);
    t->stream = nullptr;
    t->free_flag = 1;
    return fail;
  }
  // A kind that is neither file nor server also arrives here, as a valid token with the default
  // stream and tok_no_data.
  t->kind = kind;
  t->free_flag = 0;
  t->first_use = 1;
  t->end_flag = 0;
  t->binding = 0;
  t->owner = nullptr;
  return n;
}

extern "C" KREL_API int32_t krel_free_token(session_record *s, int32_t number) {
  io_token *t = tok_get(number);
  // Freeing the same number twice gives an error the second time, as long as the slot has not been
  // handed out again.
  if (t == nullptr || t->free_flag) {
    map_engine_error(s, API_ERR_BADTOKEN);
    return -1;
  }
  if ((t->kind == KREL_TOKEN_FILE_READ || t->kind == KREL_TOKEN_FILE_CREATE) &&
      is_file_stream(t->stream)) {
    bfile_close(static_cast<buffered_file *>(t->stream->handle));
    t->stream->handle = nullptr;
  }
  // The server's token number lives in extra, so the server has to be told before release frees
  // that memory.
  if (t->kind >= KREL_TOKEN_SERVER_READ && t->kind <= KREL_TOKEN_SERVER_APPEND &&
      t->extra != nullptr)
    clnt_tp_free_token(s, *static_cast<const int32_t *>(t->extra));  // failure ignored
  tok_free_mem(t->buffer);
  t->buffer = nullptr;
  if (t->release != nullptr)
    t->release(t->extra);
  // The record stays in the table after this call, so the pointers are cleared to keep
  // tok_reset_table from freeing them again.
  t->extra = nullptr;
  t->free_flag = 1;
  tok_free_stream(t->stream);
  t->stream = nullptr;
  return 0;
}
