// status.cpp: the status registry, the state gate and the fatal wait.
//
//   table:      eng_status_table
//   access:     eng_status_set, eng_status_get, eng_status_init,
//               eng_status_clear_counts, eng_status_free
//   entry:      D_GetStatus
//   gate:       eng_gate_table, eng_gate_find, eng_state_gate
//   fatal wait: eng_wait_host
#include <cstring>

#include "core/errors.h"
#include "core/host.h"
#include "core/values.h"

namespace {

// Indexed by the tag itself, so slot 0 is spare and a tag above 23 would need a larger array. The
// table rows point into these words, while the gate, the count reset and the fatal wait use them
// directly.
int32_t status_words[24];  // integer statuses 1..23 (18 unused)
char* status_version;      // status 18

constexpr char kVersion[] = "KDL10.1b";

// How eng_status_set updates a status.
enum StatusRule { RULE_STORE, RULE_BITS, RULE_COUNTER, RULE_MAXIMUM, RULE_READONLY };

// A tag with no case here is simply overwritten. A new status needs a case only if its updates
// must accumulate, as bits, as a running count or as a high-water mark.
StatusRule status_rule(uint32_t tag) {
  switch (tag) {
    case 1:
    case 14:
      return RULE_BITS;
    case 2:
    case 3:
    case 4:
    case 5:
    case 21:
    case 22:
      return RULE_COUNTER;
    case 6:
      return RULE_MAXIMUM;
    case 18:
      return RULE_READONLY;
    default:
      return RULE_STORE;
  }
}

}  // namespace

// Ties each row to the word with the same index, so a lookup through the table and a direct
// status_words[tag] reach the same storage.
#define STATUS_INT(tag, def) {tag, OPT_INT, def, 0, &status_words[tag]}

KDL_OPTION eng_status_table[] = {
    STATUS_INT(1, 1),  // state word
    STATUS_INT(2, 0),  STATUS_INT(3, 0),  STATUS_INT(4, 0),  STATUS_INT(5, 0),
    STATUS_INT(6, 0),  STATUS_INT(7, 0),  STATUS_INT(8, 0),  STATUS_INT(9, 0),
    STATUS_INT(10, 0), STATUS_INT(11, 0), STATUS_INT(12, 0), STATUS_INT(13, 0),
    STATUS_INT(14, 0), STATUS_INT(15, 0), STATUS_INT(16, 0), STATUS_INT(17, 0),
    {18, OPT_STRING, 0, 0, &status_version},
    STATUS_INT(19, 0), STATUS_INT(20, 0), STATUS_INT(21, 0), STATUS_INT(22, 0),
    STATUS_INT(23, 0),
    {OPT_END, 0, 0, 0, nullptr},
};

#undef STATUS_INT

// What value means depends on the tag's rule: bits to set or clear, an amount to add, a candidate
// maximum or the new content. An unknown tag gives KDL_ERR_NOITEM, but a write to the version text
// is ignored and still reports KDL_OK.
int eng_status_set(uint32_t tag, int32_t value) {
  KDL_OPTION* e = eng_opt_find(tag, eng_status_table);
  if (!e) return KDL_ERR_NOITEM;
  if (e->kind != OPT_INT) return KDL_OK;  // the version text is read-only
  int32_t& word = *static_cast<int32_t*>(e->target);
  switch (status_rule(tag)) {
    // A positive value sets its bits, a negative one clears the bits of its magnitude, and zero
    // clears the word. With the word at 0x12, value -2 gives 0u - v = 2 and leaves 0x10. The
    // unsigned arithmetic keeps the negation defined for INT32_MIN too.
    case RULE_BITS: {
      uint32_t bits = static_cast<uint32_t>(word);
      const uint32_t v = static_cast<uint32_t>(value);
      if (value > 0)
        bits |= v;
      else if (value < 0)
        bits &= ~(0u - v);
      else
        bits = 0;
      word = static_cast<int32_t>(bits);
      break;
    }
    // The value is a change, except that zero resets the count. The sum is taken in 64 bits so
    // that the clamps see the true result: 2147483640 plus 10 stays at 2147483647, and 3 minus 5
    // stops at 0.
    case RULE_COUNTER: {
      if (value == 0) {
        word = 0;
        break;
      }
      int64_t sum = static_cast<int64_t>(word) + value;
      if (sum < 0) sum = 0;
      if (sum > INT32_MAX) sum = INT32_MAX;
      word = static_cast<int32_t>(sum);
      break;
    }
    // Keeps the largest positive value since the last reset. From 7, a 5 changes nothing, a 9 is
    // stored, and zero or less starts again at 0.
    case RULE_MAXIMUM:
      if (value <= 0)
        word = 0;
      else if (value > word)
        word = value;
      break;
    case RULE_READONLY:
      break;
    case RULE_STORE:
      word = value;
      break;
  }
  return KDL_OK;
}

// The error code comes back through the same return as the value. An unknown tag and the version
// text both give KDL_ERR_NOVALUE.
int32_t eng_status_get(uint32_t tag) {
  const KDL_OPTION* e = eng_opt_find(tag, eng_status_table);
  if (!e || e->kind != OPT_INT) return KDL_ERR_NOVALUE;
  return *static_cast<const int32_t*>(e->target);
}

int eng_status_init(void) {
  eng_opt_reset(eng_status_table);
  // The length leaves out the terminating zero: 8 for the 9-byte array.
  TAGOBJ version{STATUS_VERSION, 0, static_cast<int32_t>(sizeof kVersion - 1),
                 const_cast<char*>(kVersion)};
  eng_opt_set(&version, eng_status_table);
  const uint32_t one = 1;
  unsigned char first;
  // Copies the byte at the lowest address of the integer 1, which is 1 on a little-endian host and
  // 0 on a big-endian one.
  std::memcpy(&first, &one, 1);
  status_words[STATUS_BYTE_ORDER] = first == 1 ? 1 : 0;
  // A host of the other byte order is refused only here, after the version and the byte order word
  // have been stored.
  return status_words[STATUS_BYTE_ORDER] == 1 ? KDL_OK : KDL_ERR_BYTEORDER;
}

void eng_status_clear_counts(void) {
  // Written past the update rules. Tags 9 and 12 are plain stores and 6 is the maximum; the
  // counters 21 and 22 are left out and keep their values.
  constexpr uint32_t kCounts[] = {2, 3, 4, 5, 6, 9, 12};
  for (uint32_t tag : kCounts) status_words[tag] = 0;
}

void eng_status_free(void) { eng_opt_free_strings(eng_status_table); }

// Gate row 17 forbids no state bit, so a started engine can be queried even during the fatal wait.
// The loop ends at the first negative result, with the earlier items already handled. Otherwise
// the last item's result is returned, and a count of zero or less gives KDL_OK even with null
// items.
int D_GetStatus(int count, TAGOBJ* items) {
  int rc = eng_state_gate(17);
  if (rc != KDL_OK) return rc;
  if (count > 0 && !items) return KDL_ERR_BADARG;
  for (int i = 0; i < count; i++) {
    rc = eng_opt_get(&items[i], eng_status_table);
    if (rc < 0) break;
  }
  return rc;
}

// ---- state gate ----

namespace {
// Used as a required mask, where one matching bit is enough. Bit 0x1000000 lies just above it, so
// a state holding that bit alone does not count as started.
constexpr uint32_t kStarted = 0xFFFFFF;  // any of the low 24 bits
}

// The columns are the id, the forbidden bits and the required bits. Rows are found by scanning, so
// the gap at 44 does no harm, but the -2 row must stay last because the scan has no other stop.
const KDL_GATE eng_gate_table[ENG_GATE_ENTRIES + 1] = {
    {1, 0x10000C0, kStarted},   // D_AddLanguage
    {2, 0x10000C0, kStarted},
    {3, 0x1000000, kStarted},   // D_AddToLexicon
    {4, 0x1000000, 0x10},       // D_CancelAcquisition
    {5, 0, 0x2},                // D_CancelPageText
    {6, 0x1000000, 0x40},       // D_CancelRecognition
    {7, 0x10007A0, 0x2},        // D_EndSession
    {8, 0x10007A0, 0x10000},    // page deskew
    {9, 0x1000000, 0x1000},     // D_GetDraw
    {10, 0x10007A0, 0x2},       // D_GetFAData
    {11, 0x10007A0, 0x2},       // D_GetFAOutput
    {12, 0x1000010, 0x2},       // D_GetGraphicsData
    {13, 0x1000000, 0x10000},   // D_GetImage
    {14, 0, kStarted},          // D_GetMemUsage
    {15, 0x10007A0, 0x2},       // D_GetPageText
    {16, 0x1000000, 0x2},       // D_GetRegion
    {17, 0, kStarted},          // D_GetStatus
    {18, 0x1000000, 0x10000},   // D_GetThumbnail
    {19, 0x10007A0, 0x2},
    {20, 0x1000000, 0x2000},
    {21, 0x1000000, 0x10000},   // D_GetView
    {22, 0x1000280, 0x2},
    {23, 0, 0x1},               // D_ShutdownKrel
    {24, 0x1000000, 0x2},       // D_InspectAcquisition
    {25, 0x1000000, 0x2},
    {26, 0x1000000, 0x2},       // D_InspectRegion
    {27, 0x1000000, kStarted},  // D_InspectValues, D_InspectMemValues
    {28, 0x10007A0, 0x2},       // D_LoadStyle
    {29, 0x10002C0, 0x10},      // D_LoadDocument
    {30, 0x1000000, 0x10},      // D_LoadImage
    {31, 0x10007A0, 0x2},       // D_LoadTraining
    {32, 0x1000000, 0x2},       // region_make_page
    {33, 0x10007A0, 0x2},       // D_MakeTraining
    {34, 0x1000000, 0x2},       // D_MakeView
    {35, 0x10007A0, 0x10000},   // D_Preprocess
    {36, 0x1000000, 0x2},       // D_ProcessRegion
    {37, 0x1000080, 0x40},      // D_Recognize
    {38, 0x1000000, 0x10000},
    {39, 0x1000000, kStarted},
    {40, 0x10007B0, 0x2},       // D_ResetAcquisition
    {41, 0x1000000, 0x2},       // D_ResetRegionOutput
    {42, 0x10000C0, 0x2},       // D_ResetRecognition
    {43, 0x1000000, 0x2},       // D_ResetSequencer
    {45, 0x10000C0, kStarted},  // D_RemoveLanguage
    {46, 0x10000C0, kStarted},
    {47, 0x10007A0, 0x2},       // D_RemoveRegion
    {48, 0x1000000, 0x2},       // D_SetMemValues
    {49, 0x10000C0, kStarted},  // D_SetRegion
    {50, 0x1000000, kStarted},  // D_SetValues
    {51, 0x1000001, 0},         // D_StartupKrel
    {52, 0x1000000, 0x1},       // D_StartSession
    {53, 0x10007A0, 0x10000},   // page rotation by an angle
    {54, 0x10007A0, 0x10000},
    {55, 0x10007A0, 0x10000},
    {-2, 0, 0},
};

// An unknown id yields the index of the -2 row, so the result can always be used as an index; the
// caller must then test for that row.
int eng_gate_find(int32_t id) {
  int i = 0;
  while (eng_gate_table[i].id != -2 && eng_gate_table[i].id != id) i++;
  return i;
}

// One forbidden bit refuses the call, while one of the required bits is enough to allow it; a
// required mask of 0 asks for nothing. In state 0x12, id 29 passes because 0x10 is present, and id
// 40 is refused because 0x10 is among its forbidden bits. The gate only reads the state.
int eng_state_gate(int32_t id) {
  const KDL_GATE& g = eng_gate_table[eng_gate_find(id)];
  if (g.id == -2) return KDL_ERR_STATE;
  const uint32_t state = static_cast<uint32_t>(status_words[STATUS_STATE]);
  if (state & g.forbidden) return KDL_ERR_STATE;
  if (g.required != 0 && (state & g.required) == 0) return KDL_ERR_STATE;
  return KDL_OK;
}

// ---- fatal wait ----

void eng_wait_host(int code) {
  // The fatal bit must be set before the loop, which would otherwise end at once. The code is
  // stored before the first callback so that the host can already query it.
  eng_status_set(STATUS_STATE, static_cast<int32_t>(STATE_FATAL));
  eng_status_set(STATUS_FATAL_CODE, code);
  // The word is read again after each callback. Control returns to the caller once the fatal bit
  // has been cleared during one of them.
  while (static_cast<uint32_t>(status_words[STATUS_STATE]) & STATE_FATAL)
    C_interact(C_INTERACT_FATAL_WAIT);
}
