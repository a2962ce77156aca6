// scanner.cpp: the scanner exports, one remote call each.
//
//   Drivers    krel_sn_instl_keystr, krel_sn_u_scnr_cnt, krel_sn_u_scnr_list,
//              krel_sn_u_load, krel_sn_u_unload
//   Items      krel_sn_inq, krel_sn_config, krel_sn_get_config
//              (sn_get_config_length)
//   Paper      krel_sn_check_paper, krel_sn_error
//
// A value comes back into the caller's buffer, at most the length the call
// sent: a server that returns more (or a shape larger than the one-byte
// default buffer) cannot write past it.
#include <cstdlib>
#include <cstring>

#include "clnt_wrappers.h"
#include "protocol/api_errors.h"
#include "protocol/procs.h"
#include "session.h"

namespace {

// The one-byte buffers used when the caller passes no value.
uint8_t g_inq_default;
uint8_t g_config_default;
uint8_t g_get_config_default;

// Value length krel_sn_get_config asks for, by item.
int32_t sn_get_config_length(int32_t item) {
  switch (item) {
  case 15:
  case 20:
    return 4;
  case 16:
  case 18:
    return 8;
  default:
    return 1;
  }
}

}  // namespace

// ---- drivers -----------------------------------------------------------------

extern "C" KREL_API int32_t krel_sn_instl_keystr(session_record *s, const char *key) {
  if (key == nullptr) {
    map_engine_error(s, API_ERR_BADARG);
    return -1;
  }
  // The byte filter stores each byte back as it encodes it: send a copy,
  // so a key in read-only memory can be given.
  size_t n = std::strlen(key) + 1;
  if (n > XDRX_MAX_STRING) {
    map_engine_error(s, API_ERR_BADARG);
    return -1;
  }
  uint8_t *copy = static_cast<uint8_t *>(std::malloc(n));
  if (copy == nullptr) {
    map_engine_error(s, API_ERR_CLIENTMEM);
    return -1;
  }
  std::memcpy(copy, key, n);
  value_item item{};
  item.tag = CLNT_TAG_SCANNER_KEY;
  item.value = 0;
  item.length = static_cast<long_t>(n);
  item.data = copy;
  int32_t r = clnt_tp_set_value_array(s, 1, &item);
  std::free(copy);
  return r;
}

extern "C" KREL_API int32_t krel_sn_u_scnr_cnt(session_record *s) {
  return clnt_tp_sn_u_scnr_cnt(s);
}

extern "C" KREL_API int32_t krel_sn_u_scnr_list(session_record *s, int32_t length,
                                                void *buffer) {
  return clnt_tp_sn_u_scnr_list(s, length, buffer);
}

extern "C" KREL_API int32_t krel_sn_u_load(session_record *s, int32_t index) {
  return clnt_tp_sn_u_load(s, index);
}

extern "C" KREL_API int32_t krel_sn_u_unload(session_record *s) {
  return clnt_tp_sn_u_unload(s);
}

// ---- items -------------------------------------------------------------------

extern "C" KREL_API int32_t krel_sn_inq(session_record *s, int32_t item, int32_t length,
                                        void *value) {
  if (length == 0 || value == nullptr) {
    length = 1;
    value = &g_inq_default;
  }
  return clnt_tp_sn_inq(s, item, length, value);
}

extern "C" KREL_API int32_t krel_sn_config(session_record *s, int32_t item, uint32_t option,
                                           int32_t length, void *value) {
  if (length == 0 || value == nullptr) {
    length = 1;
    value = &g_config_default;
  }
  // The item fixes the value's shape: never encode more than was given.
  if (length < 0 || sn_value_size(PROC_TP_SN_CONFIG, item, length, value) >
                        static_cast<uint32_t>(length)) {
    map_engine_error(s, API_ERR_BADARG);
    return -1;
  }
  return clnt_tp_sn_config(s, item, option, length, value);
}

extern "C" KREL_API int32_t krel_sn_get_config(session_record *s, int32_t item,
                                               uint32_t *option, void *value) {
  int32_t length = sn_get_config_length(item);
  if (length == 1 && value == nullptr)
    value = &g_get_config_default;
  return clnt_tp_sn_get_config(s, item, length, option, value);
}

// ---- paper -------------------------------------------------------------------

extern "C" KREL_API int32_t krel_sn_check_paper(session_record *s) {
  return clnt_tp_sn_check_paper(s);
}

extern "C" KREL_API int32_t krel_sn_error(session_record *s, int32_t code) {
  return clnt_tp_sn_error(s, code);
}
