// api.h: the server's API functions behind the remote procedures, and the
// tag/value map between API tags and values and the engine's.
//
//   Map        tag_map_entry, value_map, G_tgmp_ent, MapTag,
//              Mtagobjs_from_tagvals, Ctagobjs_to_tagvals, free_tagobjs,
//              the map functions tmfunc_smp .. tmf_scnrkey
//   Kept       api_recog_mode, api_split_pages, api_scanner_key,
//              api_orient_words, api_draw_filter, api_memadj, api_memmax,
//              api_kept_reset
//   Start-up   tp_initialize, tp_destroy, api_notify_message, api_sweep
//   Values     tp_set_value, tp_get_value, tp_set_value_array,
//              tp_get_value_array
//   Slots      api_slots_install (the dispatcher's rows these fill)
#pragma once
#include <cstdint>

#include "core/values.h"
#include "protocol/records.h"

struct tag_map_entry;
typedef int32_t (*tag_map_fn)(const tag_map_entry* row, TAGOBJ* object, value_item* item,
                              int32_t direction);

struct value_pair {
  int32_t engine;
  int32_t api;
};
struct value_map {
  int32_t count;
  const value_pair* pairs;
};
struct tag_map_entry {
  uint32_t engine_tag;  // 0: a value the server keeps itself
  uint32_t api_tag;
  const value_map* values;  // null: integers pass unchanged
  tag_map_fn map;
};
enum { TAG_KINGDOM_VALUES = 0, TAG_KINGDOM_REGIONS = 1 };

// The first row of the kingdom whose engine tag (side 0) or API tag
// (side 1) is `key`; null when none.
const tag_map_entry* G_tgmp_ent(uint32_t key, int32_t kingdom, int32_t side);
// Direction 0 maps the item onto the object, 1 the object onto the item;
// do_map 0 only maps the tag. 0 or -1.
int32_t MapTag(TAGOBJ* object, value_item* item, int32_t kingdom, int32_t direction, int32_t do_map);
// A new TAGOBJ array for the items (buffers of each item's length), or
// null (nothing kept) for no items, no memory or a tag or value the map
// refuses.
TAGOBJ* Mtagobjs_from_tagvals(int32_t count, value_item* items, int32_t kingdom, int32_t do_map);
// The objects written back into the items: 0, or the first failure.
int32_t Ctagobjs_to_tagvals(int32_t count, TAGOBJ* objects, value_item* items, int32_t kingdom);
void free_tagobjs(int32_t count, TAGOBJ* objects);

int32_t tmfunc_smp(const tag_map_entry*, TAGOBJ*, value_item*, int32_t);
int32_t tmf_strtyp(const tag_map_entry*, TAGOBJ*, value_item*, int32_t);
int32_t tmf_bitmap(const tag_map_entry*, TAGOBJ*, value_item*, int32_t);
int32_t tmf_recmode(const tag_map_entry*, TAGOBJ*, value_item*, int32_t);
int32_t tmf_split(const tag_map_entry*, TAGOBJ*, value_item*, int32_t);
int32_t tmf_orwords(const tag_map_entry*, TAGOBJ*, value_item*, int32_t);
int32_t tmf_drawflt(const tag_map_entry*, TAGOBJ*, value_item*, int32_t);
int32_t tmf_skew(const tag_map_entry*, TAGOBJ*, value_item*, int32_t);
int32_t tmf_memadj(const tag_map_entry*, TAGOBJ*, value_item*, int32_t);
int32_t tmf_memmax(const tag_map_entry*, TAGOBJ*, value_item*, int32_t);
int32_t tmf_scnrkey(const tag_map_entry*, TAGOBJ*, value_item*, int32_t);

// The values the server keeps.
int32_t api_recog_mode();      // engine form 1, 2 or 3 (default 1)
int32_t api_split_pages();
int32_t api_orient_words();
int32_t api_draw_filter();
int32_t api_memadj();
int32_t api_memmax();
const char* api_scanner_key();  // "" when none was set
void api_kept_reset();          // the defaults (tests)

// Start-up and values; the argument and result records of protocol/records.h.
int32_t tp_initialize(const init_params* params);
int32_t tp_destroy();
int32_t tp_set_value(long_t tag, long_t value);
int32_t tp_get_value(long_t tag, long_t* value);
int32_t tp_set_value_array(long_t count, value_item* items);
int32_t tp_get_value_array(long_t count, value_item* items);
// The notification message and sweep interval tp_initialize kept.
int32_t api_notify_message();
int32_t api_sweep();
// The start-up option values tp_initialize hands D_StartupKrel (tests).
int32_t api_startup_memory();
int32_t api_startup_spans();

// Fills the dispatcher's slots of the functions above.
void api_slots_install();
