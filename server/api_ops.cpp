// api_ops.cpp: the status procedure, data transfers, documents and the
// page functions, the reply-first operations, cancel and the interaction
// callback.
//
//   State       api_state_reset, op_fail_error, op_fail_code, the regions
//   Status      api_get_status, api_status_state, api_get_orientation
//   Transfers   tp_send_data, tp_recv_data
//   Documents   tp_start_document, tp_end_document, tp_set_pnum
//   Page        tp_get_valid_im, tp_makeview, tp_getdraw, tp_get_thumb,
//               tp_get_region
//   Operations  async_imgacq_lp, async_recog_enable, async_textout_enable,
//               async_regnio_lp, async_facpout_lp, tp_cancel, api_interact
//   Training    tp_save_training, tp_load_training
//   Slots       api_ops_slots_install
#include "core/mem.h"

#include "api_ops.h"

#include <cstdlib>
#include <cstring>

#include "api.h"
#include "api_lang.h"
#include "api_token.h"
#include "api/acq.h"
#include "api/engine.h"
#include "api/iop.h"
#include "api/recogctl.h"
#include "api/verify.h"
#include "api/train.h"
#include "api/view.h"
#include "core/bytebuf.h"
#include "core/host.h"
#include "core/values.h"
#include "output/region_image.h"
#include "output/style.h"
#include "output/text_out.h"
#include "page/region.h"
#include "page/split.h"
#include "page/thumb.h"
#include "protocol/api_errors.h"
#include "server.h"

namespace {

const char kSrc[] = "api_ops";

// The scratch block that winds up loading and drains training data.
uint8_t g_scratch[100];
KDL_BYTEBUF g_scratch_buf;
KDL_IOP g_scratch_iop;
// The record over an empty buffer the engine reads the scanner through.
KDL_BYTEBUF g_empty_buf;
KDL_IOP g_empty_iop;
// True while the load loop is inside D_LoadImage from the scanner.
bool g_scanner_loading = false;
// The record over the pending text buffer.
KDL_IOP g_text_iop;
KDL_DRAW g_draw;
// The server token the page being acquired comes from, null when none.
srv_token* g_input_token = nullptr;

void scratch_rebuild() {
  BytebufInit(&g_scratch_buf, g_scratch, sizeof g_scratch, 0);
  SetIop(&g_scratch_iop, &g_scratch_buf, IOP_KIND_BYTEBUF);
}

void log_code(int line, int32_t code, const char* call) {
  srv_logf(1, "%d %s %d %s", line, kSrc, int(code), call);
}

// One engine status item; *ok is cleared when it cannot be read.
int32_t status_item(uint32_t tag, bool* ok) {
  TAGOBJ t{tag, 0, 0, nullptr};
  if (D_GetStatus(1, &t) < 0) {
    if (ok != nullptr) *ok = false;
    return 0;
  }
  return t.value;
}

uint32_t engine_state(bool* ok) { return uint32_t(status_item(STATUS_STATE, ok)); }

void* srv_alloc_cb(size_t n) { return srv_malloc(n); }
void srv_free_cb(void* p) { srv_free(p); }

// A pushed context, or the failure of a refused push (the stack full).
bool push(int32_t code) {
  if (context_push(code) < 0) {
    op_fail_error(API_ERR_STATE);
    return false;
  }
  return true;
}

int32_t page_text() {
  return D_GetPageText(&g_text_iop, g_op.op_output_kind, int16_t(g_op.op_page_number));
}

// Recognition with the memory adjustment around it.
int32_t recognize() {
  api_recognize_memadj(1);
  int32_t rc = D_Recognize();
  api_recognize_memadj(0);
  return rc;
}

// D_ResetRecognition with the kept mode; 0, or -1 after a cancel or a
// failure (recorded).
int32_t reset_recognition() {
  int32_t rc = D_ResetRecognition(api_recog_mode());
  if (g_op.op_cancel) {
    srv_log("cancel during D_ResetRecognition", 3);
    D_CancelRecognition();
    D_Recognize();
    return -1;
  }
  if (rc < 0) {
    if (rc == -120) op_fail_error(API_ERR_STATE);
    else op_fail_code(rc);
    log_code(__LINE__, rc, "D_ResetRecognition failed");
    return -1;
  }
  return 0;
}

// A recognition result: 0, or -1 with the failure recorded (a stop
// without a cancel is 706).
int32_t recognize_result(int32_t rc, const char* call) {
  if (rc >= 0) return 0;
  log_code(__LINE__, rc, call);
  if (rc == -140) {
    if (!g_op.op_cancel) op_fail_error(API_ERR_CANCELLED);
  } else {
    op_fail_code(rc);
  }
  return -1;
}

// Waits for the client forever: the process ends when the client closes.
[[noreturn]] void wait_forever() {
  api_send_aen();
  for (;;) srv_pump_wait_message();
}

}  // namespace

// ---- state ------------------------------------------------------------------

void op_fail_error(int32_t api_error) {
  g_op.op_failed = 1;
  g_op.op_error = api_error;
  g_op.op_engine_code = 0;
}

void op_fail_code(int32_t engine_code) {
  g_op.op_failed = 1;
  g_op.op_engine_code = engine_code;
}

void api_text_drop() {
  if (g_op.op_text_buffer != nullptr) BytebufFree(g_op.op_text_buffer);
  g_op.op_text_buffer = nullptr;
}

void api_regions_reset() {
  std::memset(g_op.op_region_pending, 0, sizeof g_op.op_region_pending);
  g_op.op_region_ready = 0;
}

int32_t api_regions_pending() {
  for (int32_t i = 0; i < OP_REGIONS; i++)
    if (g_op.op_region_pending[i]) return i;
  return -1;
}

void api_state_reset() {
  api_text_drop();
  g_op.op_engine_code = 0;
  g_op.op_error = 0;
  g_op.op_page_bytes = 0;
  g_op.op_acq_percent = 0;
  g_op.op_page_number = 0;
  g_op.op_failed = g_op.op_recognize = g_op.op_textout = 0;
  g_op.op_fa_pending = g_op.op_cancel = 0;
  g_op.op_draw_pending = 0;
  g_op.last_percent = 0;
  scratch_rebuild();
  BytebufInit(&g_empty_buf, nullptr, 0, 0);
  SetIop(&g_empty_iop, &g_empty_buf, IOP_KIND_BYTEBUF);
  api_regions_reset();
}

void api_note_state(uint32_t state) { g_op.last_state = state; }

int32_t api_acq_percent() {
  TAGOBJ t[2] = {{8, 0, 0, nullptr}, {9, 0, 0, nullptr}};
  int32_t rc = D_InspectAcquisition(2, t);
  if (rc < 0) {
    op_fail_code(rc);
    return -1;
  }
  if (g_op.op_page_bytes <= 0) return 0;
  int64_t missing = g_op.op_page_bytes - int64_t(t[1].value);
  if (missing < 0) missing = 0;
  return int32_t(missing * 100 / g_op.op_page_bytes);
}

// ---- status -------------------------------------------------------------------

void api_status_state(status_block* out, uint32_t s, int32_t fatal, int32_t percent) {
  out->region_ready = -1;
  out->data_kind = 0;
  out->request = 0;
  int32_t p = g_op.last_percent;
  int32_t in_pump = 0;
  int32_t top = context_top(&in_pump);
  int32_t state = 1;
  const uint32_t busy = STATE_LOADING | STATE_RECOG_RUNNING | STATE_PREPROCESSING |
                        STATE_REGION_TEXT | STATE_REGION_GRAPHICS;
  if (s & STATE_FATAL) {
    state = 3, out->request = 4, p = 0;
    api_set_error(0, fatal == 13 || fatal == 19 || fatal == -130 ? API_ERR_NOMEM : API_ERR_GENERAL);
  } else if (g_op.op_cancel) {
    state = 4, p = 0;
  } else if ((s & (STATE_RECOG_STOP | STATE_PAGE_TEXT)) && top != CTX_ORIENT) {
    state = 4, p = 0;
  } else if (g_op.op_failed) {
    state = 3, out->request = 4, p = 0;
    if (g_op.op_engine_code != 0) api_set_error(0, g_op.op_engine_code);
    else if (g_op.op_error != 0) api_set_error(0, g_op.op_error);
  } else if (s & STATE_VERIFY_WAIT) {
    state = 3, out->request = 2;
  } else if (s & STATE_DRAW_WAIT) {
    state = 3, out->request = 4;
  } else if (in_pump) {
    state = 3;
    switch (top) {
      case CTX_ACQUIRE: out->request = 0, out->data_kind = 1; if (p == 100) p = 0; break;
      case CTX_TAGGED: out->request = 0, out->data_kind = 2; if (p == 100) p = 0; break;
      case CTX_TRAIN_LOAD: out->request = 0, out->data_kind = 4; break;
      case CTX_LEX: out->request = 0, out->data_kind = 10; break;
      case CTX_TRAIN_SAVE: out->request = 1, out->data_kind = 4; break;
      case CTX_FA: out->request = 1, out->data_kind = 3; break;
      case CTX_REGIONS:
        out->request = 1, out->data_kind = 9;
        out->region_ready = api_regions_pending();
        break;
      case CTX_DRAW: out->request = 3, p = percent; break;
      default: out->request = 4; break;
    }
  } else if ((s & busy) || g_op.op_busy) {
    state = 2;
    if (s & (STATE_RECOG_RUNNING | STATE_REGION_TEXT)) p = percent;
  } else if ((top >= CTX_ACQUIRE && top <= CTX_ORIENT && top != CTX_PUMP)) {
    state = 2;
  } else if (s & STATE_STARTED) {
    state = 0, p = 0;
  } else {
    state = 1;
    if (out->text_bytes > 0) p = 100;
  }
  out->state = state;
  out->percent = int32_t((uint32_t(p & 0xFFFF) << 16) | (uint32_t(out->percent) & 0xFFFF));
  g_op.last_percent = p;
}

int32_t api_get_status(status_block* out) {
  if (out == nullptr) {
    srv_log("pstat == NIL in api_get_status", 1);
    api_set_error(0, API_RESULT_NOMEM);
    return -1;
  }
  TAGOBJ t[8] = {{1, 0, 0, nullptr}, {2, 0, 0, nullptr},  {3, 0, 0, nullptr},
                 {4, 0, 0, nullptr}, {5, 0, 0, nullptr},  {15, 0, 0, nullptr},
                 {17, 0, 0, nullptr}, {6, 0, 0, nullptr}};
  int32_t rc = D_GetStatus(8, t);
  if (rc < 0) {
    log_code(__LINE__, rc, "D_GetStatus error");
    api_set_error(0, API_ERR_GENERAL);
    return -1;
  }
  std::memset(out, 0, sizeof *out);
  const uint32_t s = uint32_t(t[0].value);
  api_note_state(s);
  if (g_op.op_text_buffer != nullptr)
    out->text_bytes = int32_t(g_op.op_text_buffer->write - g_op.op_text_buffer->read);
  for (int i = 0; i < 4; i++) out->counters[i] = t[1 + i].value;
  out->max_vertices = t[5].value;
  int32_t text = D_RegionCount(263);
  if (text < 0) {
    api_set_error(0, text);
    log_code(__LINE__, text, "D_RegionCount error");
    return text;
  }
  out->text_regions = text;
  int32_t all = D_RegionCount(261);
  if (all < 0) {
    api_set_error(0, all);
    log_code(__LINE__, all, "D_RegionCount error");
    return all;
  }
  out->other_regions = all - text;
  out->percent = g_op.op_acq_percent;
  api_status_state(out, s, t[6].value, t[7].value);
  return 0;
}

int32_t api_get_orientation(orientation* out) {
  if (out == nullptr) {
    api_set_error(0, API_RESULT_NOMEM);
    return -1;
  }
  TAGOBJ t[2] = {{9, 0, 0, nullptr}, {12, 0, 0, nullptr}};
  int32_t rc = D_GetStatus(2, t);
  if (rc < 0) {
    api_set_error(0, rc);
    log_code(__LINE__, rc, "D_GetStatus error");
    return -1;
  }
  out->value[0] = t[0].value == 1 ? 1 : t[0].value == -1 ? 2 : 0;
  out->value[1] = t[1].value == 2 ? 3 : t[1].value == -2 ? 4 : 0;
  return 0;
}

// ---- transfers --------------------------------------------------------------------

namespace {

// One block of the page: D_LoadImage until the block wants more or a
// strip or the data ended.
int32_t send_image(uint32_t* length, const char* data, int32_t* control) {
  KDL_BYTEBUF buf;
  BytebufInit(&buf, const_cast<char*>(data), int32_t(*length), int32_t(*length));
  buf.end = *control & 1;
  KDL_IOP iop;
  SetIop(&iop, &buf, IOP_KIND_BYTEBUF);
  for (;;) {
    int32_t flags = 0;
    int32_t rc = D_LoadImage(&iop, &flags);
    if (rc < 0) {
      *control = rc;
      api_set_error(0, rc);
      log_code(__LINE__, rc, "D_LoadImage failed");
      *length = 0;
      return rc;
    }
    if (rc > 0 || (flags & 3) != 0) {
      *control = flags;
      *length = uint32_t(buf.read - buf.data);
      return 0;
    }
  }
}

}  // namespace

// The verifier's words from `bytes` bytes at data into the engine; *taken
// the bytes it took. The engine's result (negative: logged, API error set).
static int32_t verifier_words_in(const void* data, int64_t bytes, uint32_t* taken) {
  const int32_t n = int32_t(std::min<int64_t>(std::max<int64_t>(bytes, 0), 0x7FFFFFFF));
  KDL_BYTEBUF buf{};
  BytebufInit(&buf, const_cast<void*>(data), n, n);
  KDL_IOP iop{};
  SetIop(&iop, &buf, IOP_KIND_BYTEBUF);
  const int32_t rc = D_WriteVResults(&iop);
  if (rc < 0) {
    log_code(__LINE__, rc, "D_WriteVResults failed");
    api_set_error(0, rc);
    return rc;
  }
  *taken = uint32_t(buf.read - buf.data);
  return 0;
}

// The verification image (kind 6) or result records (kind 8) into at most
// `capacity` bytes at out; *written the bytes written.
static int32_t verifier_bytes_out(int32_t kind, void* out, int64_t capacity, uint32_t* written) {
  KDL_BYTEBUF buf{};
  BytebufInit(&buf, out, int32_t(std::min<int64_t>(std::max<int64_t>(capacity, 0), 0x7FFFFFFF)), 0);
  KDL_IOP iop{};
  SetIop(&iop, &buf, IOP_KIND_BYTEBUF);
  const int32_t rc = kind == 6 ? D_GetVImage(&iop) : D_ReadVResults(&iop);
  *written = 0;
  if (rc < 0 && rc != -590) {
    log_code(__LINE__, rc, kind == 6 ? "D_GetVImage failed" : "D_ReadVResults failed");
    api_set_error(0, rc);
    return rc;
  }
  *written = uint32_t(buf.write - buf.read);
  return 0;
}

int32_t tp_send_data(int32_t kind, ulong_t* length, const char* data, long_t* control) {
  uint32_t zero_length = 0;
  int32_t spare_control = 0;
  if (length == nullptr) length = &zero_length;
  if (control == nullptr) control = &spare_control;
  // The data holds at most what the wire carried; a block larger than an
  // int is refused.
  if (*length > 0 && (data == nullptr || *length > uint32_t(INT32_MAX))) {
    *control = API_ERR_BADARG;
    api_set_error(0, API_ERR_BADARG);
    return -1;
  }
  switch (kind) {
    case 1:
      return send_image(length, data, control);
    case 2: {
      KDL_BYTEBUF buf;
      BytebufInit(&buf, const_cast<char*>(data), int32_t(*length), int32_t(*length));
      buf.end = *control & 1;
      KDL_IOP iop;
      SetIop(&iop, &buf, IOP_KIND_BYTEBUF);
      int32_t flags = 0;
      int32_t rc = D_LoadDocument(&iop, &flags);
      if (rc < 0) {
        *control = rc;
        api_set_error(0, rc);
        return -1;
      }
      *control = flags;
      *length = uint32_t(buf.read - buf.data);
      if ((flags & 2) && g_op.op_source_kind == 2) {
        uint32_t none = 0;
        int32_t last = 1;
        send_image(&none, nullptr, &last);
        g_op.op_page_done = 1;
      }
      return 0;
    }
    case 10: {
      if (context_top(nullptr) != CTX_LEX) {
        api_set_error(0, API_ERR_STATE);
        return -1;
      }
      if (addlexlist(reinterpret_cast<const uint8_t*>(data), int32_t(*length)) < 0) return -1;
      if (*length == 0) {
        context_pop();
        context_pop();
      }
      return 0;
    }
    case 8: {
      const int32_t rc = verifier_words_in(data, int64_t(*length), length);
      *control = rc < 0 ? rc : int32_t(*length);
      return rc < 0 ? -1 : 0;
    }
    case 4: {
      if (context_top(nullptr) != CTX_TRAIN_LOAD) {
        *control = API_ERR_STATE;
        api_set_error(0, API_ERR_STATE);
        return -1;
      }
      KDL_BYTEBUF buf;
      BytebufInit(&buf, const_cast<char*>(data), int32_t(*length), int32_t(*length));
      KDL_IOP iop;
      SetIop(&iop, &buf, IOP_KIND_BYTEBUF);
      const int32_t rc = D_LoadTraining(int32_t(*length), &iop);
      if (rc <= 0) {  // loaded or refused: the load is over
        context_pop();
        context_pop();
      }
      if (rc < 0) {
        *control = rc;
        api_set_error(0, rc);
        log_code(__LINE__, rc, "D_LoadTraining failed");
        return -1;
      }
      *control = 0;
      api_send_aen();
      *length = uint32_t(buf.read - buf.data);
      return 0;
    }
    default:
      *control = API_ERR_GENERAL;
      api_set_error(0, API_ERR_GENERAL);
      return -1;
  }
}

int32_t tp_recv_data(int32_t kind, ulong_t* length, char* buffer, long_t* control) {
  int32_t spare_control = 0;
  if (control == nullptr) control = &spare_control;
  if (length == nullptr) {
    api_set_error(0, API_RESULT_NOMEM);
    return -1;
  }
  if (buffer == nullptr) {
    *length = 0;
    return -1;
  }
  const int32_t capacity = *length > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(*length);
  switch (kind) {
    case 2: {
      if (g_op.op_text_buffer == nullptr) {
        *length = 0;
      } else {
        int32_t n = BytebufRead(g_op.op_text_buffer, buffer, 1, capacity);
        *length = n > 0 ? uint32_t(n) : 0;
        if (g_op.op_text_buffer->read == g_op.op_text_buffer->write) {
          api_text_drop();
          g_op.op_textout = 0;
        }
      }
      *control = 0;
      api_send_aen();
      return 0;
    }
    case 5: {
      int32_t rc = D_GetView(capacity, reinterpret_cast<uint8_t*>(buffer));
      if (rc < 0) {
        *control = rc;
        api_set_error(0, rc);
        log_code(__LINE__, rc, "D_GetView failed");
        *length = 0;
        return rc;
      }
      *control = 0;
      *length = uint32_t(rc);
      return 0;
    }
    case 9: {
      const int32_t handle = *control;
      if (handle < 0 || handle >= OP_REGIONS) {
        *length = 0;
        *control = API_ERR_REGION;
        api_set_error(0, API_ERR_REGION);
        return -1;
      }
      KDL_BYTEBUF buf;
      BytebufInit(&buf, buffer, capacity, 0);
      KDL_IOP iop;
      SetIop(&iop, &buf, IOP_KIND_BYTEBUF);
      int32_t rc = D_GetRegion(handle, capacity, &iop);
      if (rc == -590) rc = 0;
      if (rc < 0) {
        log_code(__LINE__, rc, "D_GetRegion failed");
        *length = 0;
        *control = rc;
        api_set_error(0, rc);
        return -1;
      }
      const int32_t given = int32_t(buf.write - buf.data);
      *control = 0;
      if (given < capacity) {
        int32_t more = D_ProcessRegion(handle);
        if (more >= 0) {
          *control = 2;
        } else if (more == -240 || more == -590) {
          g_op.op_region_pending[handle] = 0;
          *control = 1;
        } else {
          log_code(__LINE__, more, "D_ProcessRegion failed");
          *length = 0;
          *control = more;
          api_set_error(0, more);
          return -1;
        }
      }
      *length = uint32_t(given);
      if (api_regions_pending() >= 0) g_op.op_region_ready = 1;
      return 0;
    }
    case 4: {
      if (context_top(nullptr) != CTX_TRAIN_SAVE) {
        *length = 0;
        *control = API_ERR_STATE;
        api_set_error(0, API_ERR_STATE);
        return -1;
      }
      KDL_BYTEBUF buf;
      BytebufInit(&buf, buffer, capacity, 0);
      KDL_IOP iop;
      SetIop(&iop, &buf, IOP_KIND_BYTEBUF);
      const int32_t rc = D_GetTraining(capacity, &iop);
      if (rc < 0) {
        log_code(__LINE__, rc, "D_GetTraining failed");
        *length = 0;
        *control = rc;
        api_set_error(0, rc);
        return -1;
      }
      if (rc < capacity) {  // the block is out
        context_pop();
        context_pop();
      }
      *length = uint32_t(rc);
      *control = 0;
      api_send_aen();
      return 0;
    }
    case 6:
    case 8: {
      const int32_t rc = verifier_bytes_out(kind, buffer, int64_t(*length), length);
      if (rc < 0) *control = rc;
      return rc < 0 ? -1 : 0;
    }
    case 3: {
      KDL_BYTEBUF buf;
      BytebufInit(&buf, buffer, capacity, 0);
      KDL_IOP iop;
      SetIop(&iop, &buf, IOP_KIND_BYTEBUF);
      const int32_t rc = D_GetFAData(&iop);
      if (rc < 0 && rc != STYLE_NOTHING_WAITING) {
        *length = 0;
        *control = rc;
        api_set_error(0, rc);
        return -1;
      }
      const int32_t given = int32_t(buf.write - buf.data);
      if (given < capacity) g_op.op_fa_pending = 0;  // the output is exhausted
      *length = uint32_t(given);
      *control = 0;
      return 0;
    }
    default:
      *length = 0;
      *control = API_ERR_GENERAL;
      api_set_error(0, API_ERR_GENERAL);
      return -1;
  }
}

// ---- documents and the page -------------------------------------------------------------

int32_t tp_start_document(int32_t kind, const char* name) {
  int32_t rc = D_StartSession(kind, name != nullptr ? name : "");
  if (rc < 0) {
    log_code(__LINE__, rc, "D_StartSession error");
    api_set_error(0, rc == -120 ? API_ERR_ACQREFUSED : rc);
    return -1;
  }
  // Only a started document takes the kind: a refused start leaves the
  // open one's text in its own.
  g_op.op_output_kind = kind;
  context_push(CTX_DOCUMENT);
  return 0;
}

int32_t tp_end_document() {
  // Served from an operation's wait, the end would take the operation's
  // own context off the stack, and its wait would never see a cancel.
  int32_t in_pump = 0;
  if (context_top(&in_pump) != CTX_DOCUMENT || in_pump) {
    srv_log("tp_end_document while an operation is open", 1);
    api_set_error(0, API_ERR_STATE);
    return -1;
  }
  int32_t rc = D_EndSession();
  if (rc < 0) {
    log_code(__LINE__, rc, "D_EndSession error");
    api_set_error(0, API_ERR_STATE);
    return -1;
  }
  context_pop();
  return 0;
}

int32_t tp_set_pnum(int32_t page) {
  g_op.op_page_number = page;
  return 0;
}

int32_t tp_get_valid_im(valid_im* out) {
  if (out == nullptr) {
    api_set_error(0, API_RESULT_NOMEM);
    return -1;
  }
  TAGOBJ t[7] = {{3, 0, 0, nullptr}, {4, 0, 0, nullptr}, {6, 0, 0, nullptr}, {7, 0, 0, nullptr},
                 {1, 0, 0, nullptr}, {2, 0, 0, nullptr}, {5, 0, 0, nullptr}};
  int32_t rc = D_InspectAcquisition(7, t);
  if (rc < 0) {
    api_set_error(0, rc == -120 ? API_ERR_ACQCHECK : rc);
    log_code(__LINE__, rc, "D_InspectAcquisition error");
    return rc;
  }
  out->x = t[0].value, out->y = t[1].value, out->width = t[2].value, out->height = t[3].value;
  for (int i = 0; i < 3; i++) out->extra[i] = t[4 + i].value;
  return 0;
}

int32_t tp_makeview(int32_t x, int32_t y, int32_t aw, int32_t ah, int32_t vw, int32_t vh,
                    int32_t) {
  bool bad = x < 0 || y < 0 || aw < 0 || ah < 0 || vw < 0 || vh < 0 || vw > aw || vh > ah;
  if (!bad) {
    valid_im v{};
    int32_t rc = tp_get_valid_im(&v);
    if (rc != 0) return rc;
    bad = v.width <= 0 || v.height <= 0 || int64_t(x) + aw > int64_t(v.x) + v.width ||
          int64_t(y) + ah > int64_t(v.y) + v.height;
  }
  if (bad) {
    api_set_error(0, API_ERR_BADARG);
    srv_logf(1, "%d %s bad args to tp_makeview", __LINE__, kSrc);
    return -1;
  }
  int32_t rc = D_MakeView(x, y, aw, ah, vw, vh);
  if (rc < 0) {
    api_set_error(0, rc);
    log_code(__LINE__, rc, "D_MakeView error");
  }
  return rc;
}

// ---- verification ----------------------------------------------------------------------

int32_t tp_vimagegenerate(const long_t values[5], long_t* size) {
  int32_t out = 0;
  const int32_t rc = values ? D_VImageGenerate(values[0], values[1], values[2], values[3], values[4], &out) : -100;
  if (size) *size = out;
  if (rc < 0) log_code(__LINE__, rc, "D_VImageGenerate error");
  return rc;
}

int32_t tp_readvimagesupplement(vimage_supp* out) {
  int32_t w[9] = {};
  const int32_t rc = D_ReadVImageSupplement(w);
  if (out) std::memcpy(out->word, w, sizeof w);
  if (rc < 0) log_code(__LINE__, rc, "D_ReadVImageSupplement error");
  return rc;
}

int32_t tp_verifiercommandret(const vcmd* cmd) {
  const int32_t rc = cmd ? D_VerifierCommandRet(cmd->command, cmd->argument) : -100;
  if (rc < 0) log_code(__LINE__, rc, "D_VerifierCommandRet error");
  return rc;
}

int32_t tp_send_vrecres(ulong_t* count, const ulong_t* words) {
  if (!count || (*count && !words)) {
    api_set_error(0, API_RESULT_NOMEM);
    return -1;
  }
  uint32_t taken = 0;
  if (verifier_words_in(words, int64_t(*count) * 4, &taken) < 0) return -1;
  *count = taken / 4;
  return 0;
}

int32_t tp_get_vrecres(ulong_t* capacity, ulong_t* words) {
  if (!capacity || !words) {
    api_set_error(0, API_RESULT_NOMEM);
    return -1;
  }
  uint32_t written = 0;
  if (verifier_bytes_out(8, words, int64_t(*capacity) * 4, &written) < 0) return -1;
  *capacity = written / 4;
  return 0;
}

int32_t tp_getdraw(draw_info* out) {
  if (!g_op.op_draw_pending) {
    api_set_error(0, API_ERR_NODRAW);
    return -1;
  }
  if (out == nullptr) {
    api_set_error(0, API_RESULT_NOMEM);
    return -1;
  }
  out->kind = g_draw.kind, out->top = g_draw.top, out->bottom = g_draw.bottom;
  out->left = g_draw.left, out->right = g_draw.right;
  std::memset(out->name, 0, sizeof out->name);
  std::memcpy(out->name, g_draw.text, strnlen(g_draw.text, 39));
  g_op.op_draw_pending = 0;
  return 0;
}

int32_t tp_get_thumb(int32_t edge, int32_t bits, int32_t a, int32_t b, int32_t size, char* buffer) {
  if (buffer == nullptr || size <= 0) {
    api_set_error(0, API_RESULT_NOMEM);
    return -1;
  }
  int rc = D_GetThumbnail(edge, bits, a, b, size, reinterpret_cast<uint8_t*>(buffer));
  if (rc < 0) {
    log_code(__LINE__, rc, "D_GetThumbnail error");
    api_set_error(0, rc == -120 ? API_ERR_STATE
                     : rc == -100 || rc == -810 ? API_ERR_UNSUPPORTED : API_ERR_GENERAL);
    return -1;
  }
  return 0;
}

int32_t tp_get_region(int32_t designator, region_info* out) {
  if (out == nullptr) {
    api_set_error(0, API_RESULT_NOMEM);
    return -1;
  }
  int32_t handle = D_ResetRegionOutput(designator);
  if (handle < 0) {
    api_set_error(0, handle == -1010 ? API_ERR_REGIONOUT : handle);
    log_code(__LINE__, handle, "D_ResetRegionOutput error");
    return -1;
  }
  if (handle >= OP_REGIONS) {
    api_set_error(0, API_ERR_REGION);
    log_code(__LINE__, handle, "D_ResetRegionOutput error");
    return -1;
  }
  TAGOBJ kind{1, 0, 0, nullptr};
  int32_t rc = D_InspectRegion(handle, 1, &kind, nullptr);
  if (rc < 0) {
    log_code(__LINE__, rc, "D_InspectRegion error");
    api_set_error(0, rc);
    return -1;
  }
  if (kind.value == 264) {
    KDL_GRAPHICS_INFO info{};
    rc = D_GetGraphicsData(handle, &info);
    int32_t d[17];
    std::memcpy(d, &info, sizeof d);
    if (rc < 0) {
      api_set_error(0, API_ERR_REGION);
      log_code(__LINE__, rc, "D_GetGraphicsData error");
      return -1;
    }
    for (int i = 0; i < 10; i++) out->word[i] = d[i];
    out->word[10] = d[11];
    const int32_t c = d[12];
    out->word[11] = c == 1 ? 1 : c >= 3 && c <= 11 ? c - 1 : 0;
    for (int i = 0; i < 4; i++) out->word[12 + i] = d[13 + i];
  } else {
    out->word[1] = out->word[2] = 0;
  }
  rc = D_ProcessRegion(handle);
  if (rc < 0 && rc != -240) {
    api_set_error(0, API_ERR_REGION);
    log_code(__LINE__, rc, "D_ProcessRegion error");
    return -1;
  }
  g_op.op_region_pending[handle] = 1;
  g_op.op_region_ready = 1;
  return handle;
}

// ---- reply-first operations -----------------------------------------------------------------

namespace {

// An operation that waits for the client cannot start inside a pump: the
// pump there returns at once and the wait would spin.
bool refused_inside_pump() {
  if (!srv_pump_active()) return false;
  op_fail_error(API_ERR_STATE);
  api_send_aen();
  return true;
}

// A call served while the page waits for the client's data that leaves
// the request for data as it stood: recognition or text output asked for
// ahead of the page's end, a notification asked for (it posts its own).
bool leaves_request_standing(int32_t proc) {
  return proc == PROC_ASYNC_RECOG_ENABLE || proc == PROC_ASYNC_TEXTOUT_ENABLE ||
         proc == PROC_API_SEND_AEN;
}

// The load loop; ends when the page has arrived, on cancel or failure.
// Waiting for the client's data, it notifies when it starts to wait and
// after each call that may have changed what a poll shows, not again
// after a call that leaves the request standing.
void load_loop() {
  g_op.op_page_done = g_op.op_recognize = g_op.op_textout = 0;
  bool notify = true;
  while (!g_op.op_page_done && !g_op.op_cancel && !g_op.op_failed) {
    if (g_input_token != nullptr) {
      srv_message_pump(0);
      if (g_op.op_cancel) break;
      int32_t rc = input_image_from_token(g_input_token);
      if (rc < 0) {
        log_code(__LINE__, rc, "input_image_from_token error");
        op_fail_error(API_ERR_BADDATA);
        api_send_aen();
        break;
      }
    } else if (g_op.op_source == 0) {
      srv_message_pump(0);
      if (g_op.op_cancel) break;
      int32_t flags = 0;
      g_scanner_loading = true;
      int32_t rc = D_LoadImage(&g_empty_iop, &flags);
      g_scanner_loading = false;
      // A load stopped by a cancel is not a failure of the operation.
      if (rc < 0 && !(rc == -140 && g_op.op_cancel)) {
        log_code(__LINE__, rc, "D_LoadImage error");
        op_fail_code(rc);
        api_send_aen();
        break;
      }
    } else {
      if (notify) api_send_aen();
      srv_message_pump(1);
      notify = !leaves_request_standing(srv_last_proc());
    }
    if (g_op.op_cancel || g_op.op_failed) break;
    if (g_op.op_image) {
      int32_t pct = api_acq_percent();
      if (pct < 0) {
        api_send_aen();
        break;
      }
      g_op.op_acq_percent = pct;
      if (pct >= 100) g_op.op_page_done = 1;
    }
  }
}

// Scanner start: prescan and the page properties; 0 or -1 (recorded).
int32_t scanner_start(acq_params* header) {
  if (sn_prescan(0) != 0) {
    if (sn_error(0) == -17) {
      sn_error(1);
      op_fail_error(API_ERR_ACQFAILED);
    } else {
      op_fail_error(API_ERR_ENG700);
    }
    return -1;
  }
  if (G_scan_improps(header) != 0) {
    op_fail_error(API_ERR_ENG700);
    return -1;
  }
  return 0;
}

// A page whose recognition was prepared (asked for while it loaded) but
// that ends unrecognised, by a cancel or a failure after loading, has the
// engine wind its recognition up: the prepared state would refuse the
// next page's preparation.
void recognition_wind_up() {
  // Inside a sweep or a wait the prepared recognition is the operation's
  // further up (perhaps inside D_Recognize's set-up): it is not this
  // call's to wind up.
  if (srv_pump_active()) return;
  bool ok = true;
  const uint32_t s = engine_state(&ok);
  if (!ok || (s & (STATE_RECOG_PREPARED | STATE_RECOG_RUNNING)) != STATE_RECOG_PREPARED) return;
  D_CancelRecognition();
  D_Recognize();
}

}  // namespace

void async_imgacq_lp(int32_t source_kind, int32_t compression, const acq_params* given,
                     int32_t block_size, const ulong_t* setting_in, int32_t mode) {
  // Asked for through the wait or sweep of another open operation, an
  // acquisition would take over that operation's page, source and
  // progress in the one status record, and start the scanner under it:
  // it is refused as format-analysis output is: the open operation ends
  // failed (688) and nothing else changes.
  const int32_t top = context_top(nullptr);
  if (top != CTX_NONE && top != CTX_DOCUMENT) {
    op_fail_error(API_ERR_STATE);
    api_send_aen();
    return;
  }
  if (!push(CTX_ACQUIRE)) {
    api_send_aen();
    return;
  }
  auto done = [] {
    recognition_wind_up();
    context_pop();
    api_send_aen();
  };
  uint32_t setting = setting_in != nullptr ? *setting_in : 0;
  setting &= ~uint32_t(0x2000 | 0x10000);
  g_op.op_source_kind = source_kind;
  acq_params header{};
  if (given != nullptr) header = *given;
  if (source_kind == 0) {
    g_op.op_source = 0;
    if (scanner_start(&header) != 0) return done();
  } else {
    g_op.op_source = 1;
  }
  // A server token bound for image data gives the page when the client
  // announces raw data (what it sends for a server token); a page the
  // client's own readers or the scanner deliver never comes from a token
  // left bound on the server's side.
  g_input_token = source_kind == 3 && mode == 0 ? srv_tok_bound_image() : nullptr;
  if (g_input_token != nullptr) {
    g_op.op_image = 1;
    g_input_token->first_use = 1;
    g_input_token->end_flag = 0;
  }
  else
    g_op.op_image = mode == 0 && header.width == 0 && header.height == 0 ? 0 : 1;
  if (g_op.op_source != 0 && mode == 0 && g_input_token == nullptr && refused_inside_pump()) {
    context_pop();
    return;
  }
  bool add_invert = false, flip = false;
  if (g_op.op_image && mode == 0) {
    if (header.bits_per_sample != 1) {
      if (g_op.op_source == 0) sn_abort();
      srv_log("Non-binary image specified in async_imgacq_lp!!", 1);
      op_fail_error(API_ERR_UNSUPPORTED);
      return done();
    }
    if (header.photometric != 0) {
      if (compression >= 1 && compression <= 5) add_invert = true;
      else setting ^= 0x100;
    }
    flip = (header.flags & 2) != 0;
    int32_t percent = block_size;
    int32_t rc = D_ResetAcquisition(g_op.op_source, compression, &percent, 0, header.x_res,
                                    header.y_res, 0, 0, header.height, header.width,
                                    header.bits_per_sample, header.bytes_per_row, 0,
                                    header.rows_per_strip, 0, 1, int32_t(header.flags & 1));
    g_op.op_acq_percent = 0;
    if (rc < 0) {
      if (rc == -120) op_fail_error(API_ERR_STATE);
      else if (rc == -700 && sn_error(0) == -17) {
        sn_error(1);
        op_fail_error(API_ERR_ACQFAILED);
      } else op_fail_code(rc);
      log_code(__LINE__, rc, "D_ResetAcquisition error");
      return done();
    }
    g_op.op_page_bytes = int64_t(header.bytes_per_row) * header.height;
  } else if (g_op.op_image && mode == 1) {
    api_send_aen();
    do_api_preprocessing(setting);
    return done();
  } else if (g_op.op_image) {
    api_turn_page(setting);
    return done();
  } else if (compression == 78) {
    int32_t percent = 100;
    int32_t rc = D_ResetAcquisition(g_op.op_source, 5, &percent, 0, 200, 200, 0, 0, 2200, 1728, 1,
                                    216, 0, 1, 0, 1, 0);
    g_op.op_acq_percent = 0;
    if (rc < 0) {
      op_fail_code(rc);
      if (rc == -120) op_fail_error(API_ERR_STATE);
      log_code(__LINE__, rc, "D_ResetAcquisition error");
      return done();
    }
    context_pop();
    if (!push(CTX_TAGGED)) {
      api_send_aen();
      return;
    }
  } else {
    op_fail_error(API_ERR_GENERAL);
    return done();
  }
  load_loop();
  if (g_op.op_failed || g_op.op_cancel) {
    recognition_wind_up();
    context_pop();
    return;
  }
  if (g_op.op_image && api_page_dump() != 0) srv_log("api_page_dump failed", 1);
  if (flip && FlipImageVert() != 0) {
    op_fail_error(API_ERR_NOMEM);
    return done();
  }
  if ((setting & 0x4060) == 0 && g_op.op_image && api_split_pages()) {
    int32_t rc = D_SplitImageIn2();
    if (rc < 0) {
      log_code(__LINE__, rc, "D_SplitImageIn2 failed");
      op_fail_code(rc);
      return done();
    }
  }
  if (add_invert) setting |= 0x2000;
  if (setting != 0 && g_op.op_image && do_api_preprocessing(setting) != 0) return done();
  if (g_op.op_recognize && !g_op.op_cancel) {
    if (recognize_result(recognize(), "D_Recognize error") != 0) return done();
  }
  // The request is carried out: left standing, it would end the region
  // loop below at once and start the page's recognition over.
  g_op.op_recognize = 0;
  if (g_op.op_textout && !g_op.op_cancel) {
    int32_t rc = page_text();
    if (rc < 0 && rc != -590) {
      log_code(__LINE__, rc, "D_GetPageText failed");
      op_fail_code(rc);
      return done();
    }
  }
  if (g_op.op_cancel) recognition_wind_up();
  context_pop();
  async_regnio_lp();
  api_send_aen();
}

void async_recog_enable() {
  if (!g_op.op_image) return;
  const int32_t top = context_top(nullptr);
  if (top == CTX_ACQUIRE || top == CTX_REGIONS) {
    if (!push(CTX_RECOGNIZE)) return;
    if (reset_recognition() != 0) {
      if (!g_op.op_cancel) api_send_aen();
      context_pop();
      return;
    }
    g_op.op_recognize = 1;
    context_pop();
    return;
  }
  if (top != CTX_DOCUMENT) return;
  if (!push(CTX_RECOGNIZE)) {
    api_send_aen();
    return;
  }
  if (reset_recognition() != 0) {
    if (!g_op.op_cancel) api_send_aen();
    context_pop();
    return;
  }
  api_send_aen();
  if (recognize_result(recognize(), "D_Recognize failed") != 0) {
    context_pop();
    api_send_aen();
    return;
  }
  if (g_op.op_textout && g_op.op_acq_percent == 100 && !g_op.op_cancel) {
    int32_t rc = page_text();
    if (rc < 0 && rc != -590) {
      log_code(__LINE__, rc, "D_GetPageText failed");
      op_fail_code(rc);
      context_pop();
      api_send_aen();
      return;
    }
    api_send_aen();
  }
  context_pop();
  async_regnio_lp();
  api_send_aen();
}

void async_textout_enable() {
  const int32_t top = context_top(nullptr);
  if (top == CTX_NONE) {
    op_fail_error(API_ERR_GENERAL);
    return;
  }
  g_op.op_textout = 1;
  if (g_op.op_text_buffer == nullptr) {
    g_op.op_text_buffer = BytebufNew(2048, 1024, srv_alloc_cb, srv_free_cb);
    if (g_op.op_text_buffer == nullptr) {
      srv_log("async_textout_enable: BytebufNew failed", 1);
      op_fail_error(API_ERR_NOMEM);
      return;
    }
  }
  int32_t rc = SetIop(&g_text_iop, g_op.op_text_buffer, IOP_KIND_BYTEBUF);
  if (rc < 0) {
    log_code(__LINE__, rc, "SetIop failed");
    op_fail_code(rc);
    return;
  }
  if (top != CTX_DOCUMENT) return;
  if (!push(CTX_TEXTOUT)) {
    api_send_aen();
    return;
  }
  rc = page_text();
  if (rc < 0 && rc != -590) {
    log_code(__LINE__, rc, "D_GetPageText failed");
    op_fail_code(rc);
  }
  api_send_aen();
  context_pop();
}

int32_t async_regnio_lp() {
  if (context_top(nullptr) != CTX_DOCUMENT || api_regions_pending() < 0) return 0;
  if (srv_pump_active()) {
    op_fail_error(API_ERR_STATE);
    api_send_aen();
    return 0;
  }
  if (!push(CTX_REGIONS)) {
    api_send_aen();
    return 0;
  }
  for (;;) {
    if (g_op.op_cancel) break;
    if (g_op.op_region_ready) {
      api_send_aen();
      g_op.op_region_ready = 0;
    }
    srv_message_pump(1);
    if (g_op.op_recognize || api_regions_pending() < 0 || g_op.op_cancel) break;
  }
  int32_t top = context_pop();
  if (top == CTX_DOCUMENT && g_op.op_recognize && !g_op.op_cancel) async_recog_enable();
  api_send_aen();
  return 0;
}

void async_facpout_lp() {
  if (context_top(nullptr) != CTX_DOCUMENT) {
    op_fail_error(API_ERR_STATE);
    return;
  }
  // The output waits for the client, which a pump already running
  // further up cannot serve.
  if (refused_inside_pump()) return;
  const int32_t rc = D_GetFAOutput(1);
  if (rc < 0) {
    op_fail_code(rc);
    g_op.op_error = 0;
    return;
  }
  if (!push(CTX_FA)) {
    api_send_aen();
    return;
  }
  g_op.op_fa_pending = 1;
  do {
    api_send_aen();
    srv_message_pump(1);
    if (g_op.op_cancel) {
      // At most the scratch block's 100 bytes are thrown away; the rest
      // stays with the engine until its next output or the session's end.
      scratch_rebuild();
      D_GetFAData(&g_scratch_iop);
      g_op.op_fa_pending = 0;
    }
  } while (g_op.op_fa_pending);
  context_pop();
  api_send_aen();
}

int32_t tp_cancel() {
  bool ok = true;
  const uint32_t s = engine_state(&ok);
  if (!ok) {
    api_set_error(0, API_ERR_GENERAL);
    return -1;
  }
  int32_t top = context_top(nullptr);
  if (top == CTX_ACQUIRE && g_op.op_source == 0) sn_abort();
  if (s & (STATE_ACQUISITION | STATE_LOADING)) {
    D_CancelAcquisition();
    // A scanner load waiting in the driver loop (this call came through
    // its C_interact) acts on the cancel itself when it resumes; a second
    // load from here would free its blocks under it.
    if (!g_scanner_loading) {
      scratch_rebuild();
      int32_t flags = 0;
      D_LoadImage(&g_scratch_iop, &flags);
    }
    g_op.op_acq_percent = 0;
    g_op.op_page_bytes = 0;
  }
  // Served from a sweep or a wait, the cancel finds an operation under way
  // further up, perhaps inside D_Recognize before its run has begun: the
  // stop is enough, that call winds recognition up itself. A second
  // D_Recognize from here would wind it up under the running one, which
  // would then never end.
  const bool under_way = srv_pump_active() != 0;
  if (top == CTX_RECOGNIZE || (s & STATE_RECOG_RUNNING)) {
    D_CancelRecognition();
    g_op.op_cancel = 1;
    g_op.op_draw_pending = 0;
    if (!under_way) D_Recognize();
  } else if (under_way) {
    D_CancelRecognition();
  } else {
    // A recognition prepared for a page that never came (its acquisition
    // failed) would refuse the next page's.
    recognition_wind_up();
  }
  if (s & STATE_VERIFY_WAIT) D_CancelVerifier();
  D_CancelPageText();
  g_op.op_failed = g_op.op_textout = g_op.op_recognize = 0;
  g_op.op_error = g_op.op_engine_code = 0;
  api_regions_reset();
  top = context_top(nullptr);
  if (top == CTX_LEX) {
    context_pop();
    context_pop();
  }
  top = context_top(nullptr);
  if (top == CTX_TRAIN_LOAD) {
    // A load cut short: the part the engine gathered is thrown away (the
    // next load would go on from it) and its two contexts go.
    train_reset();
    context_pop();
    context_pop();
  }
  top = context_top(nullptr);
  if (top == CTX_TRAIN_SAVE) {
    // The rest of the block goes 100 bytes at a time.
    int32_t n = 0;
    do {
      scratch_rebuild();
      n = D_GetTraining(int32_t(sizeof g_scratch), &g_scratch_iop);
    } while (n > 0);
    context_pop();
    context_pop();
  }
  top = context_top(nullptr);
  if (top != CTX_NONE && top != CTX_DOCUMENT) {
    g_op.op_cancel = 1;
  } else {
    // No operation is open to pop back and free the text still waiting:
    // it goes now, or the next page's text would follow it.
    api_text_drop();
  }
  return 0;
}

// ---- training data ---------------------------------------------------------------------------

int32_t tp_save_training(long_t* status) {
  long_t spare = 0;
  if (status == nullptr) status = &spare;
  constexpr uint32_t kBusy = 0x10 | 0x20 | 0x80 | 0x100 | 0x200 | 0x400;
  if (context_top(nullptr) != CTX_DOCUMENT || (uint32_t(eng_status_get(1)) & kBusy)) {
    *status = -120;
    return 0;
  }
  const int32_t rc = D_MakeTraining();
  if (rc == -120) {
    *status = -120;
    return 0;
  }
  if (rc < 0) {
    *status = rc;
    api_set_error(0, rc);
    log_code(__LINE__, rc, "D_MakeTraining failed");
    return -1;
  }
  context_push(CTX_TRAIN_SAVE);
  context_push(CTX_PUMP);
  *status = rc;
  api_send_aen();
  return 0;
}

int32_t tp_load_training(long_t* status) {
  long_t spare = 0;
  if (status == nullptr) status = &spare;
  constexpr uint32_t kBusy = 0x10 | 0x20 | 0x80;
  if (context_top(nullptr) != CTX_DOCUMENT || (uint32_t(eng_status_get(1)) & kBusy)) {
    *status = -120;
    return 0;
  }
  context_push(CTX_TRAIN_LOAD);
  context_push(CTX_PUMP);
  api_send_aen();
  *status = 0;
  return 0;
}

// ---- the interaction callback --------------------------------------------------------------

int api_interact(int code) {
  bool ok = true;
  const uint32_t s = engine_state(&ok);
  switch (code) {
    case 1: {
      int32_t in_pump = 0;
      const int32_t top = context_top(&in_pump);
      bool sweep = false;
      if (top == CTX_ORIENT && !in_pump) {
        const int32_t words = status_item(2, nullptr);
        orientation o{};
        if (api_get_orientation(&o) != 0) {
          srv_log("api_get_orientation failure: auto text orient", 0);
          wait_forever();
        }
        g_op.op_orientation[0] = o.value[0];
        g_op.op_orientation[1] = o.value[1];
        if (s & STATE_RECOG_STOP) {
          srv_log("canceling from text orient", 3);
        } else if (s & STATE_PREPROCESSING) {
          srv_log("rotating in text orient", 3);
        } else if (o.value[1] != 0) {
          srv_logf(3, "orientation determined at %d words", int(words));
          D_CancelRecognition();
        } else if (api_orient_words() > 0 && api_orient_words() < words) {
          srv_logf(1, "text orientation gave up at %d words", int(api_orient_words()));
          D_CancelRecognition();
        }
        sweep = true;
      } else {
        const int32_t interval = svc_sweep_interval() < 1 ? 1 : svc_sweep_interval();
        const int32_t r = g_op.progress_calls % interval;
        g_op.progress_calls++;
        sweep = r == 0 || s != g_op.last_state;
      }
      if (sweep) {
        srv_logf(3, "C_interact(%x), %x", unsigned(code), unsigned(s));
        srv_message_pump(0);
      }
      api_note_state(s);
      return 0;
    }
    case 2:
      srv_logf(2, "C_interact(%x), %x", unsigned(code), unsigned(s));
      api_send_aen();
      // Inside a pump the wait cannot be served: it blocks for messages.
      while (engine_state(nullptr) & STATE_VERIFY_WAIT) {
        if (srv_pump_active()) srv_pump_wait_message();
        else srv_message_pump(1);
      }
      api_note_state(s);
      return 0;
    case 3: {
      srv_logf(2, "C_interact(%x), %x", unsigned(code), unsigned(s));
      int32_t rc = D_GetDraw(&g_draw);
      if (rc < 0) {
        api_set_error(0, rc);
        log_code(__LINE__, rc, "D_GetDraw error");
      }
      if (api_draw_filter() && g_draw.kind != 2) return 0;
      g_op.op_draw_pending = 1;
      api_send_aen();
      if (!push(CTX_DRAW)) {
        g_op.op_draw_pending = 0;
        api_note_state(s);
        return 0;
      }
      while (g_op.op_draw_pending) {
        if (srv_pump_active()) srv_pump_wait_message();
        else srv_message_pump(1);
      }
      context_pop();
      api_note_state(s);
      return 0;
    }
    case 4:
      srv_logf(1, "C_interact(LM), %x", unsigned(s));
      api_note_state(s);
      return 0;
    case 5:
      srv_logf(1, "C_interact(CN), %x", unsigned(s));
      api_note_state(s);
      return 0;
    case 6:
      srv_logf(0, "C_interact(%x), %x", unsigned(code), unsigned(s));
      wait_forever();
    default:
      srv_logf(0, "C_interact(%x) Unknown!!", unsigned(code));
      wait_forever();
  }
}

// ---- slots -----------------------------------------------------------------------------------

namespace {

template <class A>
A* args(void* a) {
  return static_cast<A*>(a);
}
template <class R>
R* res(void* r) {
  return static_cast<R*>(r);
}

int32_t slot_status(void*, void* r) { return api_get_status(res<api_get_status_res>(r)->status); }
int32_t slot_send(void* a, void* r) {
  auto* p = args<tp_send_data_args>(a);
  auto* q = res<tp_send_data_res>(r);
  return tp_send_data(p->data_kind, q->length, p->data, q->control);
}
int32_t slot_recv(void* a, void* r) {
  auto* p = args<tp_recv_data_args>(a);
  auto* q = res<tp_recv_data_res>(r);
  return tp_recv_data(p->data_kind, q->length, q->data, q->control);
}
int32_t slot_start(void* a, void*) {
  auto* p = args<tp_start_document_args>(a);
  return tp_start_document(p->output_kind, p->name);
}
int32_t slot_end(void*, void*) { return tp_end_document(); }
int32_t slot_pnum(void* a, void*) { return tp_set_pnum(args<tp_set_pnum_args>(a)->page); }
int32_t slot_valid(void*, void* r) { return tp_get_valid_im(res<tp_get_valid_im_res>(r)->valid); }
int32_t slot_view(void* a, void*) {
  auto* p = args<tp_makeview_args>(a);
  return tp_makeview(p->x, p->y, p->width, p->height, p->view_width, p->view_height, p->flags);
}
int32_t slot_draw(void*, void* r) { return tp_getdraw(res<tp_getdraw_res>(r)->draw); }
int32_t slot_vimage(void* a, void* r) {
  return tp_vimagegenerate(args<tp_vimagegenerate_args>(a)->values, res<tp_vimagegenerate_res>(r)->word);
}
int32_t slot_vsupp(void*, void* r) { return tp_readvimagesupplement(res<tp_readvimagesupplement_res>(r)->supp); }
int32_t slot_vcmd(void* a, void*) { return tp_verifiercommandret(args<tp_verifiercommandret_args>(a)->cmd); }
int32_t slot_send_vrec(void* a, void* r) {
  (void)r;
  auto* p = args<tp_send_vrecres_args>(a);
  return tp_send_vrecres(p->count, p->words);
}
int32_t slot_get_vrec(void* a, void* r) {
  (void)a;
  auto* q = res<tp_get_vrecres_res>(r);
  return tp_get_vrecres(q->count, q->words);
}
int32_t slot_thumb(void* a, void* r) {
  auto* p = args<tp_get_thumb_args>(a);
  auto* q = res<tp_get_thumb_res>(r);
  return tp_get_thumb(p->edge, p->bits, p->engine_arg1, p->engine_arg2, q->size, q->data);
}
int32_t slot_region(void* a, void* r) {
  return tp_get_region(args<tp_get_region_args>(a)->region, res<tp_get_region_res>(r)->info);
}
int32_t slot_orient(void*, void* r) {
  return api_get_orientation(res<api_get_orientation_res>(r)->orient);
}
int32_t slot_acquire(void* a, void*) {
  auto* p = args<async_imgacq_lp_args>(a);
  async_imgacq_lp(p->source_kind, p->compression, p->params, p->block_size, p->preprocessing,
                  p->mode);
  return 0;
}
int32_t slot_recog(void*, void*) {
  async_recog_enable();
  return 0;
}
int32_t slot_textout(void*, void*) {
  async_textout_enable();
  return 0;
}
int32_t slot_regnio(void*, void*) { return async_regnio_lp(); }
int32_t slot_facpout(void*, void*) {
  async_facpout_lp();
  return 0;
}
int32_t slot_cancel(void*, void*) { return tp_cancel(); }
int32_t slot_save_training(void*, void* r) {
  return tp_save_training(res<tp_save_training_res>(r)->status);
}
int32_t slot_load_training(void*, void* r) {
  return tp_load_training(res<tp_load_training_res>(r)->status);
}
// A language load runs after its early reply: polls served meanwhile show
// the server busy, and its end is notified.
int32_t slot_load_language(void* a, void*) {
  g_op.op_busy = 1;
  int32_t rc = tp_load_language(args<tp_load_language_args>(a)->lang);
  g_op.op_busy = 0;
  api_send_aen();
  return rc;
}

}  // namespace

void api_ops_slots_install() {
  svc_api_set(PROC_API_GET_STATUS, slot_status);
  svc_api_set(PROC_TP_SEND_DATA, slot_send);
  svc_api_set(PROC_TP_RECV_DATA, slot_recv);
  svc_api_set(PROC_TP_START_DOCUMENT, slot_start);
  svc_api_set(PROC_TP_END_DOCUMENT, slot_end);
  svc_api_set(PROC_TP_SET_PNUM, slot_pnum);
  svc_api_set(PROC_TP_GET_VALID_IM, slot_valid);
  svc_api_set(PROC_TP_MAKEVIEW, slot_view);
  svc_api_set(PROC_TP_GETDRAW, slot_draw);
  svc_api_set(PROC_TP_VIMAGEGENERATE, slot_vimage);
  svc_api_set(PROC_TP_READVIMAGESUPPLEMENT, slot_vsupp);
  svc_api_set(PROC_TP_VERIFIERCOMMANDRET, slot_vcmd);
  svc_api_set(PROC_TP_SEND_VRECRES, slot_send_vrec);
  svc_api_set(PROC_TP_GET_VRECRES, slot_get_vrec);
  svc_api_set(PROC_TP_GET_THUMB, slot_thumb);
  svc_api_set(PROC_TP_GET_REGION, slot_region);
  svc_api_set(PROC_API_GET_ORIENTATION, slot_orient);
  svc_api_set(PROC_ASYNC_IMGACQ_LP, slot_acquire);
  svc_api_set(PROC_ASYNC_RECOG_ENABLE, slot_recog);
  svc_api_set(PROC_ASYNC_TEXTOUT_ENABLE, slot_textout);
  svc_api_set(PROC_ASYNC_REGNIO_LP, slot_regnio);
  svc_api_set(PROC_TP_CANCEL, slot_cancel);
  svc_api_set(PROC_TP_SAVE_TRAINING, slot_save_training);
  svc_api_set(PROC_TP_LOAD_TRAINING, slot_load_training);
  svc_api_set(PROC_TP_LOAD_LANGUAGE, slot_load_language);
  svc_api_set(PROC_ASYNC_FACPOUT_LP, slot_facpout);
  api_token_slots_install();
}
