// proto.cpp: the prototype classifier.
//
//   distance:  cls_build_distance_table, cls_free_distance_table
#include "recog/proto.h"

#include "core/errors.h"
#include "core/values.h"
#include "recog/lang.h"

namespace {

// A word is four rows of four cells, one nibble each, the top row highest.
// Its cost is that of its high byte plus that of its low byte plus the
// vertical pairs between the two middle rows, so a 256-entry table of byte
// costs gives the whole table at an add per entry.
struct BYTE_COSTS {
  uint8_t cost[256];
};

constexpr BYTE_COSTS byte_costs_make() {
  BYTE_COSTS t{};
  // Two rows alone in the word: the low byte's cost.
  for (unsigned b = 0; b < 256; b++)
    t.cost[b] = static_cast<uint8_t>(cls_distance_entry(static_cast<uint16_t>(b)));
  return t;
}

constexpr BYTE_COSTS byte_costs = byte_costs_make();
// Cells of a nibble (the machine may have no instruction for it).
constexpr uint8_t nibble_cells[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

constexpr int word_cost(unsigned hi, unsigned lo) {
  return byte_costs.cost[hi] + byte_costs.cost[lo] + nibble_cells[(hi & 0xFu) & (lo >> 4)];
}
static_assert(word_cost(0xF0, 0x00) == 7 && word_cost(0x88, 0x88) == 7 &&
              word_cost(0xFF, 0xFF) == 40);

}  // namespace

int cls_build_distance_table(void) {
  cls_free_distance_table();
  auto* t = static_cast<uint8_t*>(cls_lang_alloc(65536));
  if (!t) return KDL_ERR_NOMEM;
  // A word loaded in the machine's order from the stored big-endian bytes
  // indexes the table directly.
  const bool swap = eng_status_get(STATUS_BYTE_ORDER) == 1;
  for (unsigned hi = 0; hi < 256; hi++)
    for (unsigned lo = 0; lo < 256; lo++)
      t[swap ? lo << 8 | hi : hi << 8 | lo] = static_cast<uint8_t>(word_cost(hi, lo));
  cls_lang.distance_table = t;
  return KDL_OK;
}

void cls_free_distance_table(void) {
  cls_lang_free(cls_lang.distance_table);
  cls_lang.distance_table = nullptr;
}
