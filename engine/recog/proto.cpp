// proto.cpp: the prototype classifier.
//
//   distance:  cls_build_distance_table, cls_free_distance_table
#include "recog/proto.h"

#include "core/errors.h"
#include "core/values.h"
#include "recog/lang.h"

int cls_build_distance_table(void) {
  cls_free_distance_table();
  auto* t = static_cast<uint8_t*>(cls_lang_alloc(65536));
  if (!t) return KDL_ERR_NOMEM;
  // A word loaded in the machine's order from the stored big-endian bytes
  // indexes the table directly.
  const bool swap = eng_status_get(STATUS_BYTE_ORDER) == 1;
  for (unsigned x = 0; x < 65536; x++) {
    unsigned at = swap ? ((x & 0xFF) << 8 | x >> 8) : x;
    t[at] = static_cast<uint8_t>(cls_distance_entry(static_cast<uint16_t>(x)));
  }
  cls_lang.distance_table = t;
  return KDL_OK;
}

void cls_free_distance_table(void) {
  cls_lang_free(cls_lang.distance_table);
  cls_lang.distance_table = nullptr;
}
