// front.cpp: the exports that forward one call each, the binding exports
// that make a token the source or sink of a transfer, and polygons.
//
//   Values     krel_set_value, krel_get_value, krel_set_value_array,
//              krel_get_value_array, krel_set_preprocessing,
//              krel_get_preprocessing
//   Languages  krel_get_langs, krel_load_language, krel_remove_language,
//              krel_load_lexicon, krel_remove_lexicon
//   Documents  krel_start_document, krel_end_document, krel_text_sink,
//              krel_save_style, krel_recognize, krel_get_orientation,
//              krel_get_thumbnail
//   Training   krel_save_training, krel_save_trainingx, krel_load_training
//   Verification  krel_vim_gen, krel_read_vimage_supp, krel_read_vrecres,
//              krel_write_vrecres, krel_v_cmdret
//   Notification  krel_enable_aen, krel_disable_aen, krel_gen_aen
//   Polygons   krel_make_pgon, krel_free_pgon
//   Helpers    bind_token_of, give_buffer, unbind_text_sinks
#include <cstdint>
#include <cstdlib>

#include "clnt_wrappers.h"
#include "protocol/api_errors.h"
#include "session.h"
#include "tok.h"

namespace {

// Piece and buffer sizes of bound file tokens.
enum : int32_t { TEXT_BUFFER = 8192, TEXT_PIECE = 1024, STYLE_BUFFER = 8192,
                 STYLE_PIECE = 8192, TRAINING_BUFFER = 2048, LEXICON_BUFFER = 2048 };

// The in-use token of a number, or null with 672 recorded.
io_token *bind_token_of(session_record *s, int32_t number) {
  // Null and free slots are turned down alike, so callers may dereference a non-null result
  // without testing free_flag again. Only failures record an error here; a successful lookup
  // leaves the session's error as it was.
  io_token *t = tok_get(number);
  if (t == nullptr || t->free_flag) {
    map_engine_error(s, API_ERR_BADTOKEN);
    return nullptr;
  }
  return t;
}

// Gives a token without a buffer one of `size` bytes moved in pieces of
// `piece`. False with 683 when memory runs out.
bool give_buffer(session_record *s, io_token *t, int32_t size, int32_t piece) {
  // An existing buffer is kept together with its piece_size. A token that got 2048 bytes for
  // training and is later bound as a text file still works with 2048 and 2048, not with 8192 and
  // 1024.
  if (t->buffer != nullptr)
    return true;
  t->buffer = static_cast<uint8_t *>(tok_alloc_mem(static_cast<uint32_t>(size)));
  if (t->buffer == nullptr) {
    map_engine_error(s, API_ERR_NOMEM);
    return false;
  }
  t->piece_size = piece;
  return true;
}

// Unbinds every token of the session bound as page-text output.
void unbind_text_sinks(const session_record *s) {
  // The owner test below keeps other sessions' sinks bound while this one's are released.
  for (int32_t i = 0; i < TOK_SLOTS; i++) {
    io_token *t = tok_get(i);
    if (t == nullptr)
      break;
    if (!t->free_flag && t->owner == s && t->binding == KREL_DATA_TEXT &&
        (t->kind == KREL_TOKEN_FILE_CREATE || t->kind == KREL_TOKEN_FILE_APPEND ||
         t->kind == KREL_TOKEN_VIEW)) {
      // Only the binding and the owner are cleared. Kind, stream and buffer stay with the token,
      // so the same number can be bound again later.
      t->binding = 0;
      t->owner = nullptr;
    }
  }
}

bool is_file_sink(const io_token *t) {
  return t->kind == KREL_TOKEN_FILE_CREATE || t->kind == KREL_TOKEN_FILE_APPEND;
}

bool is_source(const io_token *t) {
  return t->kind == KREL_TOKEN_FILE_READ || t->kind == KREL_TOKEN_APP_INPUT;
}

// Binds a training token: output kinds 4 and 5, input kinds 1 and 2; a
// file token without buffer gets one. Returns the token or null (error
// recorded).
io_token *bind_training(session_record *s, int32_t number, bool output) {
  io_token *t = bind_token_of(s, number);
  if (t == nullptr)
    return nullptr;
  // Append files are refused for training output, although krel_text_sink accepts them.
  bool ok = output ? (t->kind == KREL_TOKEN_FILE_CREATE || t->kind == KREL_TOKEN_VIEW)
                   : is_source(t);
  if (!ok) {
    map_engine_error(s, API_ERR_TOKENKIND);
    return nullptr;
  }
  int32_t file_kind = output ? KREL_TOKEN_FILE_CREATE : KREL_TOKEN_FILE_READ;
  // View and application tokens are bound without a buffer from here. The buffer comes before the
  // binding, so when memory runs out the token keeps its previous binding and owner.
  if (t->kind == file_kind && !give_buffer(s, t, TRAINING_BUFFER, TRAINING_BUFFER))
    return nullptr;
  t->binding = KREL_DATA_TRAINING;
  t->owner = s;
  return t;
}

// Saves training data; returns the size status word, or -1.
int32_t save_training(session_record *s, int32_t number) {
  map_engine_error(s, 0);
  if (bind_training(s, number, true) == nullptr)
    return -1;
  int32_t status = 0;
  if (clnt_tp_save_training(s, &status) < 0)
    return -1;  // the call's error stands
  // A status of -120 is recorded as a state error and ends in -1. Any other status records 0 and
  // is returned unchanged, so a status of 5000 reaches the caller of krel_save_trainingx as 5000,
  // while krel_save_training turns it into 0.
  map_engine_error(s, status == -120 ? API_ERR_STATE : 0);
  return session_errno(s) != 0 ? -1 : status;
}

}  // namespace

// ---- values ------------------------------------------------------------------

extern "C" KREL_API int32_t krel_set_value(session_record *s, int32_t tag, int32_t value) {
  return clnt_tp_set_value(s, tag, value);
}

extern "C" KREL_API int32_t krel_get_value(session_record *s, int32_t tag, int32_t *value) {
  return clnt_tp_get_value(s, tag, value);
}

extern "C" KREL_API int32_t krel_set_value_array(session_record *s, int32_t count,
                                                 value_item *items) {
  clnt_clean_items(CLNT_ITEMS_VALUE, count, items);
  return clnt_tp_set_value_array(s, count, items);
}

extern "C" KREL_API int32_t krel_get_value_array(session_record *s, int32_t count,
                                                 value_item *items) {
  clnt_clean_items(CLNT_ITEMS_VALUE, count, items);
  return clnt_tp_get_value_array(s, count, items);
}

// The setting is only stored in the session record; no remote call is made. An invalid session is
// skipped silently and still gives 0.
extern "C" KREL_API int32_t krel_set_preprocessing(session_record *s, uint32_t setting) {
  if (session_valid(s))
    s->preprocessing = setting;
  return 0;
}

extern "C" KREL_API int32_t krel_get_preprocessing(session_record *s, uint32_t *setting) {
  // An invalid session reads as 0, which the caller cannot tell from a stored setting of 0. The
  // value goes out both through the pointer, which may be null, and as the return value, where a
  // setting with its top bit set appears negative.
  uint32_t v = session_valid(s) ? s->preprocessing : 0;
  if (setting != nullptr)
    *setting = v;
  return static_cast<int32_t>(v);
}

// ---- languages and lexicons ----------------------------------------------------

extern "C" KREL_API int32_t krel_get_langs(session_record *s, int32_t *ids, int32_t *count) {
  return clnt_tp_get_langs(s, ids, count);
}

extern "C" KREL_API int32_t krel_load_language(session_record *s, int32_t lang) {
  return clnt_tp_load_language(s, lang);
}

extern "C" KREL_API int32_t krel_remove_language(session_record *s, int32_t lang) {
  return clnt_tp_remove_language(s, lang);
}

extern "C" KREL_API int32_t krel_load_lexicon(session_record *s, int32_t number) {
  io_token *t = bind_token_of(s, number);
  if (t == nullptr)
    return -1;
  if (!is_source(t)) {
    map_engine_error(s, API_ERR_TOKENKIND);
    return -1;
  }
  // clnt_tp_load_lex receives only the session, not the token number, so the binding and owner
  // must be in place before the call to tie this token to the transfer.
  t->binding = KREL_DATA_LEXICON;
  t->owner = s;
  if (t->kind == KREL_TOKEN_FILE_READ && !give_buffer(s, t, LEXICON_BUFFER, LEXICON_BUFFER))
    return -1;
  return clnt_tp_load_lex(s);
}

extern "C" KREL_API int32_t krel_remove_lexicon(session_record *s, int32_t lex) {
  // Non-negative server results are folded into 0, so callers see only success or failure.
  return clnt_tp_remove_lex(s, lex) < 0 ? -1 : 0;
}

// ---- documents and pages ---------------------------------------------------------

extern "C" KREL_API int32_t krel_start_document(session_record *s, int32_t output_kind,
                                                const char *name) {
  return clnt_tp_start_document(s, output_kind, name);
}

extern "C" KREL_API int32_t krel_end_document(session_record *s) {
  return clnt_tp_end_document(s);
}

extern "C" KREL_API int32_t krel_text_sink(session_record *s, int32_t number) {
  // Earlier sinks are released before the new number is checked, so a session has at most one text
  // sink set through this function. A bad number or a wrong kind therefore leaves the session with
  // no text sink, not with the old one.
  unbind_text_sinks(s);
  io_token *t = bind_token_of(s, number);
  if (t == nullptr)
    return -1;
  if (is_file_sink(t)) {
    if (!give_buffer(s, t, TEXT_BUFFER, TEXT_PIECE))
      return -1;
    t->end_flag = 0;
  } else if (t->kind != KREL_TOKEN_VIEW) {
    map_engine_error(s, API_ERR_TOKENKIND);
    return -1;
  }
  t->binding = KREL_DATA_TEXT;
  t->owner = s;
  // No remote call is made on this path, so nothing else would clear an error left by an earlier
  // operation.
  map_engine_error(s, 0);
  return 0;
}

extern "C" KREL_API int32_t krel_save_style(session_record *s, int32_t number) {
  io_token *t = bind_token_of(s, number);
  if (t == nullptr)
    return -1;
  if (t->kind == KREL_TOKEN_FILE_CREATE) {
    // The file must already be open: a create token without a stream or without a handle is
    // refused before any buffer is allocated. The stream is tested first because the second test
    // reads through it.
    if (t->stream == nullptr || t->stream->handle == nullptr) {
      map_engine_error(s, API_ERR_BADTOKEN);
      return -1;
    }
    if (!give_buffer(s, t, STYLE_BUFFER, STYLE_PIECE))
      return -1;
    t->end_flag = 0;
  } else if (t->kind != KREL_TOKEN_VIEW) {
    map_engine_error(s, API_ERR_TOKENKIND);
    return -1;
  }
  t->binding = KREL_DATA_STYLE;
  t->owner = s;
  // The status is fetched after binding but before the transfer is started. The transfer is
  // requested only in state 1; any other state is reported as a state error.
  status_block b{};
  if (clnt_api_get_status(s, &b) < 0)
    return -1;
  if (b.state != 1) {
    map_engine_error(s, API_ERR_STATE);
    return -1;
  }
  // The wrapper's result is not passed on, so the 0 below says that the call was made, not that it
  // succeeded. Its outcome is in the session's recorded error.
  clnt_async_facpout_lp(s);
  return 0;
}

extern "C" KREL_API int32_t krel_recognize(session_record *s) {
  clnt_async_recog_enable(s);
  // Text output is enabled only when the session has a token bound for text, which is why
  // krel_text_sink has to come before this call. Neither wrapper's result affects the return
  // value, which is 0 in every case.
  if (tok_find_bound(s, KREL_DATA_TEXT, 1, 0) != nullptr)
    clnt_async_textout_enable(s);
  return 0;
}

extern "C" KREL_API int32_t krel_get_orientation(session_record *s, orientation *out) {
  return clnt_api_get_orientation(s, out);
}

extern "C" KREL_API int32_t krel_get_thumbnail(session_record *s, int32_t edge, int32_t bits,
                                               int32_t arg1, int32_t arg2, void *buffer) {
  int64_t e = edge;
  // With 8 bits a pixel takes one byte, so edge 200 needs 40000 bytes. Otherwise a row is edge / 8
  // bytes rounded up to a multiple of 4: 200 / 8 = 25 becomes 28, and 200 rows make 5600. The
  // caller's buffer must hold this size, since it is the copy limit given to the wrapper.
  int64_t size = bits == 8 ? e * e : e * ((e / 8 + 3) / 4 * 4);
  // The size is computed in 64 bits so that this test can see an overflow: edge 46341 at 8 bits
  // gives 2147488281, just above INT32_MAX. A negative edge needs its own test because squaring
  // hides the sign.
  if (edge < 0 || size > INT32_MAX) {
    map_engine_error(s, API_ERR_BADARG);
    return -1;
  }
  return clnt_tp_get_thumb(s, edge, bits, arg1, arg2, static_cast<int32_t>(size), buffer);
}

// ---- training ------------------------------------------------------------------

extern "C" KREL_API int32_t krel_save_training(session_record *s, int32_t number) {
  return save_training(s, number) < 0 ? -1 : 0;
}

extern "C" KREL_API int32_t krel_save_trainingx(session_record *s, int32_t number) {
  return save_training(s, number);
}

extern "C" KREL_API int32_t krel_load_training(session_record *s, int32_t number) {
  if (bind_training(s, number, false) == nullptr)
    return -1;
  int32_t status = 0;
  if (clnt_tp_load_training(s, &status) < 0) {
    // This replaces whatever error the wrapper recorded, unlike save_training, which lets the
    // wrapper's error stand.
    map_engine_error(s, API_ERR_NOSERVER);
    return -1;
  }
  // Here any non-zero status is a failure, positive ones included, whereas in save_training a
  // positive status is the result.
  if (status != 0) {
    map_engine_error(s, API_ERR_STATE);
    return -1;
  }
  return 0;
}

// ---- verification ----------------------------------------------------------------

extern "C" KREL_API int32_t krel_vim_gen(session_record *s, int32_t v0, int32_t v1, int32_t v2,
                                         int32_t v3, int32_t v4, int32_t *word) {
  if (clnt_tp_vimagegenerate(s, v0, v1, v2, v3, v4, word) < 0)
    return -1;
  // The token is made only after the server call has succeeded, so a failed call uses up no slot.
  // If no slot or stream can be had, -1 is returned although the server call has already been
  // carried out.
  int32_t n = tok_alloc();
  if (n < 0) {
    map_engine_error(s, API_ERR_TOKENSFULL);
    return -1;
  }
  io_token *t = tok_get(n);
  t->stream = tok_default_stream();
  if (t->stream == nullptr) {
    // Marking the slot free gives back the number taken by tok_alloc; without this each failure
    // would use up a slot.
    t->free_flag = 1;
    map_engine_error(s, API_ERR_CLIENTMEM);
    return -1;
  }
  // The binding is for image data, so unbind_text_sinks passes over this token. The caller
  // receives the token number, not the wrapper's result.
  t->kind = KREL_TOKEN_VIEW;
  t->binding = KREL_DATA_VIMAGE;
  t->owner = s;
  t->data = tok_no_data;
  t->page_reader = tok_no_page;
  t->release = tok_no_release;
  return n;
}

extern "C" KREL_API int32_t krel_read_vimage_supp(session_record *s, vimage_supp *out) {
  return clnt_tp_readvimagesupplement(s, out) < 0 ? -1 : 0;
}

extern "C" KREL_API int32_t krel_read_vrecres(session_record *s, void *buffer, int32_t size) {
  // The byte size is cut down to whole 32-bit words: 10 bytes give a capacity of 2 words, and a
  // size of zero or less gives 0.
  uint32_t words = size > 0 ? static_cast<uint32_t>(size) / 4 : 0;
  int32_t r = clnt_tp_get_vrecres(s, &words, static_cast<uint32_t *>(buffer));
  // The wrapper has lowered words to the number copied, so the result is in bytes actually
  // delivered: 300 words copied return 1200. A non-zero wrapper result is passed through as it is.
  return r != 0 ? r : static_cast<int32_t>(words * 4);
}

extern "C" KREL_API int32_t krel_write_vrecres(session_record *s, const void *buffer,
                                               int32_t size) {
  // Trailing bytes that do not fill a word are not sent: for a size of 10, two words go out. The
  // byte count returned is taken from words after the call.
  uint32_t words = size > 0 ? static_cast<uint32_t>(size) / 4 : 0;
  int32_t r = clnt_tp_send_vrecres(s, &words, static_cast<const uint32_t *>(buffer));
  return r != 0 ? r : static_cast<int32_t>(words * 4);
}

extern "C" KREL_API int32_t krel_v_cmdret(session_record *s, vcmd *cmd) {
  return clnt_tp_verifiercommandret(s, cmd) < 0 ? -1 : 0;
}

// ---- notification ----------------------------------------------------------------

extern "C" KREL_API int32_t krel_enable_aen(session_record *s) { return clnt_tp_enable_aen(s); }
extern "C" KREL_API int32_t krel_disable_aen(session_record *s) { return clnt_tp_disable_aen(s); }
extern "C" KREL_API int32_t krel_gen_aen(session_record *s) { return clnt_api_send_aen(s); }

// ---- polygons ------------------------------------------------------------------

extern "C" KREL_API pgon *krel_make_pgon(int32_t x, int32_t y, int32_t width, int32_t height) {
  auto *p = static_cast<pgon *>(std::calloc(1, sizeof(pgon)));
  auto *v = static_cast<pgon_point *>(std::calloc(4, sizeof(pgon_point)));
  // Both blocks are requested before this single test. Freeing a null pointer does nothing, so
  // whichever allocation succeeded is released and the other call is harmless.
  if (p == nullptr || v == nullptr) {
    std::free(p);
    std::free(v);
    return nullptr;
  }
  auto c = [](int64_t n) { return static_cast<coord_t>(n); };  // 16-bit values
  coord_t left = c(x), top = c(y);
  // The corners are inclusive: x 10 with width 100 gives right 109, and a width of 0 puts right
  // one below left. The sum is formed in 64 bits so that large arguments cannot overflow before
  // being narrowed to coord_t.
  coord_t right = c(int64_t(x) + width - 1), bottom = c(int64_t(y) + height - 1);
  p->count = 4;
  p->box = {top, bottom, left, right};
  // The corners run round the rectangle from left/top, and the first is not repeated at the end,
  // which matches the count of 4.
  v[0] = {left, top};
  v[1] = {right, top};
  v[2] = {right, bottom};
  v[3] = {left, bottom};
  // The polygon now owns the vertex array. The two are separate heap blocks, so the caller should
  // release them through krel_free_pgon rather than freeing the record alone.
  p->vertices = v;
  return p;
}

extern "C" KREL_API void krel_free_pgon(pgon *p) {
  if (p == nullptr)
    return;
  // The vertices go first because their pointer is read from the record. They must come from the C
  // heap, as in krel_make_pgon; a polygon pointing at a static or stack array must not be passed
  // here.
  std::free(p->vertices);
  std::free(p);
}
