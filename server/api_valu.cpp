// api_valu.cpp: engine start-up and end, and setting and reading values.
//
//   Start-up   tp_initialize, tp_destroy, api_notify_message, api_sweep,
//              api_startup_memory, api_startup_spans
//   Values     tp_set_value, tp_get_value, tp_set_value_array,
//              tp_get_value_array
//   Slots      api_slots_install
#include "api.h"

#include <climits>
#include <cstring>

#include "api/engine.h"
#include "api_ops.h"
#include "protocol/api_errors.h"
#include "server.h"

namespace {

// The start-up options tp_initialize hands the engine; a heap size given
// once stays for later calls.
TAGOBJ g_startup[2] = {{1, 4505600, 0, nullptr}, {3, 60000, 0, nullptr}};
// Values set after start-up: CR LF line ends, engine values 18 and 19 on.
TAGOBJ g_after_startup[3] = {{23, 3, 0, nullptr}, {18, 1, 0, nullptr}, {19, 1, 0, nullptr}};
int32_t g_notify_message = 0;
// Starts at 1, the same floor tp_initialize applies, so api_sweep does not return less than 1.
int32_t g_sweep = 1;

// Records code as the API error, logs it at level 1 and hands it back, so tp_initialize can return
// the engine's own code where the value functions return -1.
int32_t fail(int line, const char* source, int32_t code, const char* call) {
  api_set_error(0, code);
  srv_logf(1, "%d %s %d %s", line, source, int(code), call);
  return code;
}

}  // namespace

int32_t api_notify_message() { return g_notify_message; }
int32_t api_sweep() { return g_sweep; }
int32_t api_startup_memory() { return g_startup[0].value; }
int32_t api_startup_spans() { return g_startup[1].value; }

int32_t tp_initialize(const init_params* params) {
  const int32_t heap = params ? params->heap_kb : 0;
  if (heap > 0) {
    // A heap that does not fit the engine's 32-bit maximum is refused.
    if (heap > INT32_MAX / 1024) return fail(__LINE__, "api_init", -100, "D_StartupKrel failed");
    // The product fits in 32 bits: the largest heap let through, 2097151 KB, gives 2147482624
    // bytes.
    g_startup[0].value = heap * 1024;
    srv_logf(3, "heap size=%dk", int(heap));
    if (g_startup[0].value > 4505600) {
      // Spans grow in proportion once the heap passes 4400 KB (4505600 bytes): 8800 KB gives 8800
      // * 60000 / 4400 = 120000. The product is taken in 64 bits because it would overflow 32 from
      // 35792 KB on.
      g_startup[1].value = int32_t(int64_t(heap) * 60000 / 4400);
      srv_logf(3, "span heap size=%d", int(g_startup[1].value));
    }
  }
  int32_t rc = D_StartupKrel(2, g_startup);
  // Both resets come before rc is tested, so a failed start also leaves an empty context and fresh
  // state.
  context_reset(CTX_NONE);
  api_state_reset();
  if (rc != 0) return fail(__LINE__, "api_init", rc, "D_StartupKrel failed");
  // Without params the message and sweep of an earlier call stay in force.
  if (params) {
    g_notify_message = params->notify_message;
    g_sweep = params->sweep_interval < 1 ? 1 : params->sweep_interval;
    svc_set_aen_message(g_notify_message, g_sweep);
  }
  rc = D_SetValues(3, g_after_startup);
  if (rc != 0) return fail(__LINE__, "api_init", rc, "D_SetValues failed");
  // One byte more than the 12 the item offers; it stays zero and ends the string for the log line.
  char version[13] = {};
  TAGOBJ item{18, 0, 12, version};
  // Only a negative answer is a failure here, while the two calls above must return exactly 0.
  rc = D_GetStatus(1, &item);
  if (rc < 0) return fail(__LINE__, "api_init", rc, "D_GetStatus failed");
  srv_logf(3, "Kindler version:%s", version);
  return 0;
}

int32_t tp_destroy() {
  D_ShutdownKrel();
  return 0;
}

int32_t tp_set_value_array(long_t count, value_item* items) {
  // A count of zero or less skips the conversion and ends in the same error path as a failed one.
  TAGOBJ* objects = count > 0 ? Mtagobjs_from_tagvals(count, items, TAG_KINGDOM_VALUES, 1) : nullptr;
  if (!objects) {
    // An error already recorded is kept; the general code is set only when there is none.
    if (api_last_error() == 0) api_set_error(0, API_ERR_BADITEM);
    return -1;
  }
  const int rc = D_SetValues(count, objects);
  // Freed before rc is tested, so success and failure both release the objects.
  free_tagobjs(count, objects);
  if (rc < 0) {
    // The engine's -120 gets an API code of its own; other negative codes pass through unchanged.
    if (rc == -120) api_set_error(0, API_ERR_VALUESTATE);
    else api_set_error(0, rc);
    srv_logf(1, "%d %s %d D_SetValues error", __LINE__, "api_valu", rc);
    return -1;
  }
  return 0;
}

int32_t tp_set_value(long_t tag, long_t value) {
  value_item item{tag, value, 0, nullptr};
  return tp_set_value_array(1, &item);
}

int32_t tp_get_value_array(long_t count, value_item* items) {
  if (!items) {
    api_set_error(0, API_ERR_CLIENTMEM);
    return -1;
  }
  TAGOBJ* objects = Mtagobjs_from_tagvals(count, items, TAG_KINGDOM_VALUES, 0);
  if (!objects) {
    api_set_error(0, API_ERR_BADITEM);
    return -1;
  }
  const int rc = D_InspectValues(count, objects);
  if (rc < 0) {
    free_tagobjs(count, objects);
    api_set_error(0, rc);
    srv_logf(1, "%d %s %d D_InspectValues error", __LINE__, "api_valu", rc);
    return -1;
  }
  // Copies the engine's answers into the caller's items, so the objects may be freed only after
  // it.
  const int32_t back = Ctagobjs_to_tagvals(count, objects, items, TAG_KINGDOM_VALUES);
  free_tagobjs(count, objects);
  if (back != 0) {
    if (api_last_error() == 0) api_set_error(0, API_ERR_BADITEM);
    return -1;
  }
  return 0;
}

int32_t tp_get_value(long_t tag, long_t* value) {
  if (!value) {
    api_set_error(0, API_ERR_BADARG);
    return -1;
  }
  value_item item{tag, 0, 0, nullptr};
  const int32_t rc = tp_get_value_array(1, &item);
  // On failure the caller's variable keeps its old value.
  if (rc == 0) *value = item.value;
  return rc;
}

// ---- the dispatcher's slots ----

namespace {

int32_t slot_initialize(void* a, void*) {
  return tp_initialize(static_cast<tp_initialize_args*>(a)->params);
}
int32_t slot_destroy(void*, void*) { return tp_destroy(); }
int32_t slot_set_value(void* a, void*) {
  auto* p = static_cast<tp_set_value_args*>(a);
  return tp_set_value(p->tag, p->value);
}
int32_t slot_get_value(void* a, void* r) {
  return tp_get_value(static_cast<tp_get_value_args*>(a)->tag, static_cast<tp_get_value_res*>(r)->value);
}
int32_t slot_set_value_array(void* a, void*) {
  auto* p = static_cast<tp_set_value_array_args*>(a);
  return tp_set_value_array(p->count, p->items);
}
// Count and items both come from the result record, since the array names the tags to read and
// also receives their values.
int32_t slot_get_value_array(void*, void* r) {
  auto* p = static_cast<tp_get_value_array_res*>(r);
  return tp_get_value_array(p->count, p->items);
}

}  // namespace

// Each slot takes untyped records, so number and function must match: a wrong pair would still
// compile and cast the wrong record.
void api_slots_install() {
  svc_api_set(PROC_TP_INITIALIZE, slot_initialize);
  svc_api_set(PROC_TP_DESTROY, slot_destroy);
  svc_api_set(PROC_TP_SET_VALUE, slot_set_value);
  svc_api_set(PROC_TP_GET_VALUE, slot_get_value);
  svc_api_set(PROC_TP_SET_VALUE_ARRAY, slot_set_value_array);
  svc_api_set(PROC_TP_GET_VALUE_ARRAY, slot_get_value_array);
}
