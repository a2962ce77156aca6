// values.h: option tables, engine values, statuses, the state word, the
// state gate and the fatal wait.
//
//   records:        TAGOBJ, KDL_OPTION, KDL_GATE
//   option tables:  eng_opt_find, eng_opt_set, eng_opt_get, eng_opt_get_word,
//                   eng_opt_reset, eng_opt_free_strings
//   tables:         eng_value_table, eng_status_table, eng_startup_options,
//                   eng_gate_table
//   engine values:  eng_value_get, eng_value_get_ptr, eng_value_set,
//                   eng_values_reset, eng_values_apply, eng_values_free,
//                   D_SetValues, D_InspectValues
//   statuses:       eng_status_set, eng_status_get, eng_status_init,
//                   eng_status_clear_counts, eng_status_free, D_GetStatus
//   state gate:     eng_state_gate, eng_gate_find, eng_wait_host
#pragma once
#include <cstddef>
#include <cstdint>

// The engine value object the host passes items in.
struct TAGOBJ {
  uint32_t tag;
  int32_t value;   // integer item
  int32_t length;  // string: length when setting, buffer size when reading,
                   // bytes copied on return
  void* data;      // pointer item, string, or the caller's string buffer
};

// Item kinds.
enum : uint32_t { OPT_INT = 1, OPT_PTR = 2, OPT_STRING = 3 };

// Tag of a table's end entry.
constexpr uint32_t OPT_END = 0xFFFFFFFEu;  // -2

// One entry of an option table. Targets: int32_t for OPT_INT, void* for
// OPT_PTR, char* (engine memory, NUL-terminated) for OPT_STRING.
struct KDL_OPTION {
  uint32_t tag;      // OPT_END ends the table
  uint32_t kind;
  int32_t def;       // reset value of an integer item
  uint32_t lock;     // state bits during which the item cannot be set
  void* target;
};

// The tables (each ends with an OPT_END entry).
extern KDL_OPTION eng_value_table[];      // 39 engine values
extern KDL_OPTION eng_status_table[];     // 23 statuses
extern KDL_OPTION eng_startup_options[];  // 4 start-up options
extern KDL_OPTION mem_option_table[];     // 2 memory options (mem.cpp)

// ---- generic option-table operations ----

// The entry for tag, or null (tag 0, OPT_END and unknown tags).
KDL_OPTION* eng_opt_find(uint32_t tag, KDL_OPTION* table);

// eng_opt_set: stores one item. Tag 0 is ignored (0). Returns 0; -101 for
// an unknown tag or kind; -120 when the state word has a bit of the lock
// mask; -130 when a string copy cannot be had (the target is then null).
// A string is copied (length bytes + NUL) into engine memory; length <= 0
// or null data clears it.
int eng_opt_set(const TAGOBJ* item, KDL_OPTION* table);

// eng_opt_get: reads one item into *item. Tag 0 is ignored (0); -101 for
// an unknown tag. A string copies min(strlen + 1, length) bytes into data
// (no NUL when cut) and sets length to the bytes copied (0 when none).
int eng_opt_get(TAGOBJ* item, KDL_OPTION* table);

// The target word: an integer, or the pointer of a pointer or string item
// (as an integer); 0 for tag 0 or an unknown tag.
intptr_t eng_opt_get_word(uint32_t tag, KDL_OPTION* table);

// Every integer := default, every pointer := null, every string freed.
void eng_opt_reset(KDL_OPTION* table);
// Every string freed and null.
void eng_opt_free_strings(KDL_OPTION* table);

// ---- engine values ----

// The integer value; -9876 for an unknown tag or a non-integer item.
int32_t eng_value_get(uint32_t tag);
// The pointer of a string or pointer item (an integer item's value, as a
// pointer-sized integer); 0 for tag 0 or an unknown tag.
intptr_t eng_value_get_ptr(uint32_t tag);
// eng_opt_set of an integer (lock masks apply, no gate).
int eng_value_set(uint32_t tag, int32_t value);
// Resets the value table and publishes it (eng_values_apply). Returns 0.
int eng_values_reset(void);
// Publishes values 1, 2 and 10 to the recognition records (core/recparams.h)
// and clears the resolution record's orientation flag.
void eng_values_apply(void);
// Frees the string values.
void eng_values_free(void);

// Gate 50: applies the items in order (stopping at the first error), then
// publishes the values whatever the outcome. Returns -120, the first error,
// or 0; -100 for a null array with count > 0.
int D_SetValues(int count, TAGOBJ* items);
// Gate 27: reads the items in order, stopping at the first negative result.
int D_InspectValues(int count, TAGOBJ* items);

// ---- statuses ----

// Status numbers used across the engine.
enum : uint32_t {
  STATUS_STATE = 1,       // the state word
  STATUS_BYTE_ORDER = 16, // 1 on little-endian machines
  STATUS_FATAL_CODE = 17,
  STATUS_VERSION = 18,
};

// State-word bits (status 1).
enum : uint32_t {
  STATE_STARTED = 0x1,
  STATE_SESSION = 0x2,
  STATE_RECOG_STOP = 0x4,
  STATE_PAGE_TEXT = 0x8,
  STATE_ACQUISITION = 0x10,
  STATE_LOADING = 0x20,
  STATE_RECOG_PREPARED = 0x40,
  STATE_RECOG_RUNNING = 0x80,
  STATE_PREPROCESSING = 0x100,
  STATE_REGION_TEXT = 0x200,
  STATE_REGION_GRAPHICS = 0x400,
  STATE_DRAW_WAIT = 0x1000,
  STATE_VERIFY_WAIT = 0x2000,
  STATE_PAGE_IMAGE = 0x10000,
  STATE_FATAL = 0x1000000,
};

// eng_status_set: updates a status by its rule. Bit sets (1, 14): a
// positive value ORs in, a negative value clears the bits of -value, 0
// clears all. Counters (2-5, 21, 22): 0 resets, else added, floor 0.
// Maximum (6): a larger positive value replaces, <= 0 resets. 18 is
// read-only (0, nothing changes). Others store. Returns 0; -101 unknown tag.
int eng_status_set(uint32_t tag, int32_t value);
// The integer status; -9876 for an unknown tag or the version text.
int32_t eng_status_get(uint32_t tag);
// Resets the statuses (state word 1), stores the version "KDL10.1b" and
// probes the byte order into status 16. Returns 0, or -1020 when the
// machine is not little-endian.
int eng_status_init(void);
// Statuses 2, 3, 4, 5, 6, 9 and 12 := 0.
void eng_status_clear_counts(void);
// Frees the version string.
void eng_status_free(void);

// Gate 17: reads the items, stopping at the first negative result.
int D_GetStatus(int count, TAGOBJ* items);

// ---- state gate and fatal wait ----

struct KDL_GATE {
  int32_t id;
  uint32_t forbidden;  // refused when the state word has any of these
  uint32_t required;   // 0 none; else refused unless it has one of these
};

enum { ENG_GATE_ENTRIES = 54 };
// 54 entries (ids 1 to 55 without 44), then an end entry of id -2.
extern const KDL_GATE eng_gate_table[ENG_GATE_ENTRIES + 1];

// Index of the id's entry (linear search), or the end entry's index when
// the id is not in the table.
int eng_gate_find(int32_t id);
// 0 when call `id` is allowed in the current state, else -120. Ids not in
// the table are refused.
int eng_state_gate(int32_t id);

// The fatal wait: sets STATE_FATAL, stores code as status 17 and calls
// C_interact(6) until the host clears the bit. Returns only then.
void eng_wait_host(int code);
