// api_tgvl.cpp: the tag/value map between API tags and values and the
// engine's, and the values the server keeps itself.
//
//   Tables     the value maps, tag kingdoms 0 (values) and 1 (region attributes)
//   Lookup     G_tgmp_ent, MapTag
//   Arrays     Mtagobjs_from_tagvals, Ctagobjs_to_tagvals, free_tagobjs
//   Functions  tmfunc_smp, tmf_strtyp, tmf_bitmap, tmf_recmode, tmf_split,
//              tmf_orwords, tmf_drawflt, tmf_skew, tmf_memadj, tmf_memmax,
//              tmf_scnrkey
//   Kept       api_recog_mode .. api_scanner_key, api_kept_reset
#include "api.h"

#include <cstring>

#include "core/host.h"
#include "protocol/api_errors.h"
#include "server.h"

namespace {

// ---- the server's own values ----

struct kept_values {
  int32_t recog_mode = 1;  // engine form; API value 3
  int32_t split = 0;
  int32_t orient_words = -1;
  int32_t draw_filter = 0;
  int32_t memadj = 0;
  int32_t memmax = 1703936;
  char* scanner_key = nullptr;  // C_malloc'd, terminated
};
// The one copy of the server's own settings. The map functions below write it when an API tag is
// set, and the api_ readers at the end of the file return it.
kept_values g_kept;

// ---- value maps ----

constexpr value_pair kRowBits[] = {{8, 8}, {16, 16}, {32, 32}};
constexpr value_pair kZeroOne[] = {{0, 0}, {1, 1}};
// The same three numbers in another order on each side, so a mode has to be mapped even though it
// looks valid unmapped.
constexpr value_pair kRecMode[] = {{2, 1}, {3, 2}, {1, 3}};
constexpr value_pair kRegionKind[] = {{252, 252}, {-777, -777}, {261, 261}, {262, 262},
                                      {263, 263}, {264, 264},   {265, 265}, {266, 266},
                                      {267, 267}, {268, 268}};
// Used bit by bit by tmf_bitmap. Bits 1 to 256 keep their place, while the pairs with 0 on one
// side add nothing to the result, so 1024 to 32768 are dropped in both directions.
constexpr value_pair kRegionFlags[] = {
    {0, 0},        {1, 1},    {2, 2},    {4, 4},    {8, 8},     {16, 16},
    {32, 32},      {64, 64},  {128, 128}, {256, 256}, {32768, 0}, {1024, 0},
    {2048, 0},     {4096, 0}, {8192, 0}, {16384, 0}, {1048576, 0}, {1048577, 0}};
constexpr value_pair kZeroToTwo[] = {{0, 0}, {1, 1}, {2, 2}};
// From 3 up the two sides differ by one, and the left side has no 2. A 2 arriving from that side
// therefore finds no pair and is refused by tmfunc_smp.
constexpr value_pair kCompression[] = {{0, 0}, {1, 1}, {3, 2}, {4, 3},  {5, 4},  {6, 5},
                                       {7, 6}, {8, 7}, {9, 8}, {10, 9}, {11, 10}};
constexpr value_pair kZeroToFour[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};

// Takes the pair count from the array itself, so a pair can be added without changing a number. It
// works only on a real array, not on a pointer.
#define MAP(pairs) value_map{int32_t(sizeof pairs / sizeof pairs[0]), pairs}
constexpr value_map kMapRowBits = MAP(kRowBits);
constexpr value_map kMapZeroOne = MAP(kZeroOne);
constexpr value_map kMapRecMode = MAP(kRecMode);
constexpr value_map kMapRegionKind = MAP(kRegionKind);
constexpr value_map kMapRegionFlags = MAP(kRegionFlags);
constexpr value_map kMapZeroToTwo = MAP(kZeroToTwo);
constexpr value_map kMapCompression = MAP(kCompression);
constexpr value_map kMapZeroToFour = MAP(kZeroToFour);
#undef MAP

// ---- the kingdoms ----

const tag_map_entry kValues[] = {
    {1, 0x1, nullptr, tmfunc_smp},       {2, 0x2, nullptr, tmfunc_smp},
    {3, 0x3, nullptr, tmfunc_smp},       {4, 0x4, nullptr, tmfunc_smp},
    {5, 0x5, &kMapRowBits, tmfunc_smp},  {6, 0x6, nullptr, tmfunc_smp},
    {10, 0x7, nullptr, tmfunc_smp},      {12, 0x8, &kMapZeroOne, tmfunc_smp},
    {11, 0x9, nullptr, tmfunc_smp},      {16, 0xa, &kMapRecMode, tmf_recmode},
    {13, 0xb, nullptr, tmfunc_smp},      {14, 0xc, nullptr, tmfunc_smp},
    {27, 0xd, nullptr, tmfunc_smp},      {25, 0xe, nullptr, tmfunc_smp},
    {26, 0xf, nullptr, tmfunc_smp},      {22, 0x10, nullptr, tmfunc_smp},
    {37, 0x11, nullptr, tmf_strtyp},     {38, 0x12, nullptr, tmf_strtyp},
    {39, 0x13, nullptr, tmf_strtyp},     {31, 0x14, nullptr, tmf_strtyp},
    {32, 0x15, nullptr, tmf_strtyp},     {33, 0x16, nullptr, tmf_strtyp},
    {34, 0x17, nullptr, tmf_strtyp},     {35, 0x18, nullptr, tmf_strtyp},
    {36, 0x19, nullptr, tmf_strtyp},     {28, 0x1a, nullptr, tmfunc_smp},
    {20, 0x1c, nullptr, tmfunc_smp},     {19, 0x1d, nullptr, tmfunc_smp},
    {17, 0x1e, nullptr, tmfunc_smp},     {30, 0x1f, nullptr, tmfunc_smp},
    {29, 0x23, nullptr, tmfunc_smp},     {0, 0x20, nullptr, tmf_split},
    {0, 0x21, nullptr, tmf_orwords},     {0, 0x24, nullptr, tmf_drawflt},
    {0, 0x22, nullptr, tmf_skew},        {0, 0x25, nullptr, tmf_memadj},
    {0, 0x26, nullptr, tmf_memmax},      {0, 0x10000001, nullptr, tmf_scnrkey},
};
// The two tag columns are not equal throughout: 14 stands beside 12, and 12 beside 13. A tag
// looked up on the wrong side can therefore hit another row without an error.
const tag_map_entry kRegions[] = {
    {1, 1, &kMapRegionKind, tmfunc_smp},   {3, 2, nullptr, tmfunc_smp},
    {4, 4, nullptr, tmfunc_smp},           {5, 5, &kMapRegionFlags, tmf_bitmap},
    {6, 6, nullptr, tmfunc_smp},           {7, 7, &kMapZeroToTwo, tmfunc_smp},
    {8, 8, nullptr, tmfunc_smp},           {9, 9, &kMapCompression, tmfunc_smp},
    {10, 10, nullptr, tmfunc_smp},         {14, 12, nullptr, tmfunc_smp},
    {11, 11, nullptr, tmfunc_smp},         {12, 13, nullptr, tmfunc_smp},
    {13, 14, nullptr, tmfunc_smp},         {15, 17, nullptr, tmfunc_smp},
    {16, 21, nullptr, tmf_strtyp},         {17, 22, nullptr, tmf_strtyp},
    {18, 23, nullptr, tmf_strtyp},         {2, 24, &kMapZeroToFour, tmfunc_smp},
};
// Guards the row counts written out in kKingdoms. Adding a row means changing both numbers, or the
// build stops here.
static_assert(sizeof kValues / sizeof kValues[0] == 38, "kingdom 0 has 38 rows");
static_assert(sizeof kRegions / sizeof kRegions[0] == 18, "kingdom 1 has 18 rows");

struct tag_kingdom {
  int32_t number;
  int32_t count;
  const tag_map_entry* rows;
};
constexpr tag_kingdom kKingdoms[2] = {{0, 38, kValues}, {1, 18, kRegions}};

// The kept value a map function of a kept tag works on.
int32_t* kept_word(const tag_map_entry* row) {
  // The map function's address tells the kept tags apart, as their rows share tag 0 on the engine
  // side. API tag 0x21, for example, has tmf_orwords and so reaches orient_words.
  if (row->map == tmf_split) return &g_kept.split;
  if (row->map == tmf_orwords) return &g_kept.orient_words;
  if (row->map == tmf_drawflt) return &g_kept.draw_filter;
  if (row->map == tmf_memadj) return &g_kept.memadj;
  if (row->map == tmf_memmax) return &g_kept.memmax;
  return nullptr;
}

// Direction 0 stores the API value in the server and direction 1 reads it back. The engine object
// is left untouched, so these settings are not handed to the engine through it.
int32_t kept_value(const tag_map_entry* row, TAGOBJ*, value_item* item, int32_t direction) {
  // The pointer is used unchecked, so a map function that calls kept_value must first have its
  // line in kept_word.
  int32_t* word = kept_word(row);
  if (direction == 0) *word = item->value;
  else if (direction == 1) item->value = *word;
  return 0;
}

}  // namespace

// ---- lookup ----

const tag_map_entry* G_tgmp_ent(uint32_t key, int32_t kingdom, int32_t side) {
  // A bad side is only logged; the search then goes on by API tag, as for side 1.
  if (side != 0 && side != 1) srv_log("G_tgmp_ent: Bad Tag Kingdom", 1);
  for (const tag_kingdom& k : kKingdoms) {
    if (k.number != kingdom) continue;
    // The first matching row wins, so row order matters where a tag occurs twice, as engine tag 0
    // does in kingdom 0.
    for (int32_t i = 0; i < k.count; i++)
      if ((side == 0 ? k.rows[i].engine_tag : k.rows[i].api_tag) == key) return &k.rows[i];
  }
  srv_log("G_tgmp_ent: No tag found", 1);
  return nullptr;
}

int32_t MapTag(TAGOBJ* object, value_item* item, int32_t kingdom, int32_t direction,
               int32_t do_map) {
  const tag_map_entry* row;
  // An object with tag 0 is looked up by its API tag even on the way back. By engine tag, the kept
  // settings would all land on the first 0 row, the one of tmf_split.
  if (direction == 0 || object->tag == 0) row = G_tgmp_ent(uint32_t(item->tag), kingdom, 1);
  else row = G_tgmp_ent(object->tag, kingdom, 0);
  if (!row) return -1;
  // The tag is translated even when do_map is 0. Going in, API tag 0xa becomes engine tag 16;
  // coming back, 16 becomes 0xa.
  if (direction == 0) object->tag = row->engine_tag;
  else item->tag = long_t(row->api_tag);
  if (!row->map) {
    srv_log("MapTag: mapfunc == NLMPFN!!", 1);
    return -1;
  }
  return do_map ? row->map(row, object, item, direction) : 0;
}

void free_tagobjs(int32_t count, TAGOBJ* objects) {
  if (!objects) return;
  // Count must be the one the array was made with, since every data pointer up to it is read.
  for (int32_t i = 0; i < count; i++) C_free(objects[i].data);
  C_free(objects);
}

TAGOBJ* Mtagobjs_from_tagvals(int32_t count, value_item* items, int32_t kingdom, int32_t do_map) {
  // Null means no items as well as failure, so callers check the count first if the two must
  // differ. A non-null result belongs to the caller, who releases it with free_tagobjs.
  if (!items || count <= 0) return nullptr;
  auto* objects = static_cast<TAGOBJ*>(C_malloc(sizeof(TAGOBJ) * size_t(count)));
  if (!objects) return nullptr;
  // Zeroing comes before the first buffer is made, so that free_tagobjs on a half-built array
  // finds null in the objects not yet reached.
  std::memset(objects, 0, sizeof(TAGOBJ) * size_t(count));
  for (int32_t i = 0; i < count; i++) {
    // Lengths are the decoded ones; a negative one is refused.
    if (items[i].length < 0) {
      free_tagobjs(count, objects);
      return nullptr;
    }
    objects[i].length = items[i].length;
    if (items[i].length > 0) {
      objects[i].data = C_malloc(size_t(items[i].length));
      if (!objects[i].data) {
        free_tagobjs(count, objects);
        return nullptr;
      }
      std::memset(objects[i].data, 0, size_t(items[i].length));
    }
  }
  // Mapping waits until the buffers exist, because tmf_strtyp copies into them. Items are mapped
  // in order, and a kept value set by an earlier item stays set when a later one fails.
  for (int32_t i = 0; i < count; i++) {
    if (MapTag(&objects[i], &items[i], kingdom, 0, do_map) != 0) {
      srv_logf(1, "Mtagobjs_from_tagvals: MapTag failed TAGVAL %d", int(i));
      free_tagobjs(count, objects);
      return nullptr;
    }
  }
  return objects;
}

// Fills the caller's items in place and stops at the first failure, leaving the earlier items
// already changed. The objects are not freed here; that stays with the caller.
int32_t Ctagobjs_to_tagvals(int32_t count, TAGOBJ* objects, value_item* items, int32_t kingdom) {
  for (int32_t i = 0; i < count; i++) {
    const int32_t rc = MapTag(&objects[i], &items[i], kingdom, 1, 1);
    if (rc != 0) {
      srv_logf(1, "Ctagobjs_to_tagvals: MapTag failed on TAGOBJ %d", int(i));
      return rc;
    }
  }
  return 0;
}

// ---- map functions ----

int32_t tmfunc_smp(const tag_map_entry* row, TAGOBJ* object, value_item* item, int32_t direction) {
  // An unknown direction changes nothing and counts as success.
  if (direction != 0 && direction != 1) return 0;
  if (direction == 0) {
    object->length = item->length;
  } else {
    item->length = object->length;
  }
  // The pointers stay each side's own buffers.
  const int32_t from = direction == 0 ? item->value : object->value;
  int32_t to = from;
  // Without a value map the number passes unchanged. With one it must match a pair: for
  // kMapRowBits 16 goes through and 24 gives -1, with the target value unwritten.
  if (row->values) {
    const value_pair* hit = nullptr;
    for (int32_t i = 0; i < row->values->count && !hit; i++) {
      const value_pair& p = row->values->pairs[i];
      if ((direction == 0 ? p.api : p.engine) == from) hit = &p;
    }
    if (!hit) {
      srv_log(direction == 0 ? "tmfunc_smp: no apival match!!" : "tmfunc_smp: no fval match!!", 1);
      return -1;
    }
    to = direction == 0 ? hit->engine : hit->api;
  }
  if (direction == 0) object->value = to;
  else item->value = to;
  return 0;
}

int32_t tmf_strtyp(const tag_map_entry*, TAGOBJ* object, value_item* item, int32_t direction) {
  if (direction != 0 && direction != 1) return 0;
  // Both sides need a buffer. Mtagobjs_from_tagvals makes none for a zero length, so an empty
  // string fails here.
  if (!object->data || !item->data) {
    srv_log("tmf_strtyp called with 0 objptr", 1);
    return -1;
  }
  // Copies the shorter of the two lengths and records it on the receiving side: 10 bytes from the
  // engine into an item of 4 give 4. No terminator is added.
  const int32_t n = object->length < item->length ? object->length : item->length;
  if (n < 0) return -1;
  if (direction == 0) {
    object->length = n;
    std::memcpy(object->data, item->data, size_t(n));
  } else {
    item->length = n;
    std::memcpy(item->data, object->data, size_t(n));
  }
  return 0;
}

int32_t tmf_bitmap(const tag_map_entry* row, TAGOBJ* object, value_item* item, int32_t direction) {
  if (direction != 0 && direction != 1) return 0;
  const uint32_t from = uint32_t(direction == 0 ? item->value : object->value);
  uint32_t to = 0;
  // Walks from the top bit down and ends when the shift leaves 0. The value 5 is handled as 4 and
  // then 1, each looked up alone and the results joined. A bit without a pair is dropped without
  // an error, unlike in tmfunc_smp.
  for (uint32_t bit = 0x80000000u; bit; bit >>= 1) {
    const int32_t masked = int32_t(from & bit);
    // Reads row->values without a check, so a row using this function must have a value map.
    for (int32_t i = 0; i < row->values->count; i++) {
      const value_pair& p = row->values->pairs[i];
      if ((direction == 0 ? p.api : p.engine) == masked) {
        to |= uint32_t(direction == 0 ? p.engine : p.api);
        break;
      }
    }
  }
  if (direction == 0) object->value = int32_t(to);
  else item->value = int32_t(to);
  return 0;
}

int32_t tmf_recmode(const tag_map_entry* row, TAGOBJ* object, value_item* item, int32_t direction) {
  if (direction == 0) {
    if (tmfunc_smp(row, object, item, 0) != 0) return -1;
    // Kept in engine form after the mapping has accepted it, so that reading can run the same map
    // the other way.
    g_kept.recog_mode = object->value;
    // The engine's own value 16 goes back in, so the set leaves it alone.
    TAGOBJ now{16, 0, 0, nullptr};
    // If the engine cannot be asked, the object keeps the newly mapped mode and that goes into the
    // set instead.
    if (D_InspectValues(1, &now) == 0) object->value = now.value;
    return 0;
  }
  if (direction == 1) {
    // The engine's answer is replaced by the kept mode, so the API sees what it last set and not
    // the engine's own value.
    object->value = g_kept.recog_mode;
    return tmfunc_smp(row, object, item, 1);
  }
  return 0;
}

// The five functions have the same body but must stay separate, because kept_word tells the
// settings apart by function address.
int32_t tmf_split(const tag_map_entry* r, TAGOBJ* o, value_item* i, int32_t d) { return kept_value(r, o, i, d); }
int32_t tmf_orwords(const tag_map_entry* r, TAGOBJ* o, value_item* i, int32_t d) { return kept_value(r, o, i, d); }
int32_t tmf_drawflt(const tag_map_entry* r, TAGOBJ* o, value_item* i, int32_t d) { return kept_value(r, o, i, d); }
int32_t tmf_memadj(const tag_map_entry* r, TAGOBJ* o, value_item* i, int32_t d) { return kept_value(r, o, i, d); }
int32_t tmf_memmax(const tag_map_entry* r, TAGOBJ* o, value_item* i, int32_t d) { return kept_value(r, o, i, d); }

int32_t tmf_skew(const tag_map_entry*, TAGOBJ*, value_item* item, int32_t direction) {
  // This value can only be read: a set is refused and fails the whole item array in
  // Mtagobjs_from_tagvals.
  if (direction == 0) {
    api_set_error(0, API_ERR_SHORTIO);
    return -1;
  }
  if (direction != 1) return 0;
  TAGOBJ status{10, 0, 0, nullptr};
  const int rc = D_GetStatus(1, &status);
  if (rc < 0) {
    srv_logf(1, "%d %s %d D_GetStatus error", __LINE__, "api_tgvl", rc);
    api_set_error(0, rc);
    return -1;
  }
  // The number comes from the engine's status entry 10, not from the object passed in, and goes to
  // the item without a value map.
  item->value = status.value;
  return 0;
}

int32_t tmf_scnrkey(const tag_map_entry*, TAGOBJ*, value_item* item, int32_t direction) {
  if (direction == 0) {
    // The old key goes before the new one is checked, so a refused set leaves no key at all.
    C_free(g_kept.scanner_key);
    g_kept.scanner_key = nullptr;
    if (item->length < 0 || (item->length > 0 && !item->data)) return -1;
    // One byte more than the item's length, since the item need not end in a zero while the
    // readers rely on one.
    auto* key = static_cast<char*>(C_malloc(size_t(item->length) + 1));
    // A key that cannot be kept is a failure, not a silent success.
    if (!key) return -1;
    if (item->length > 0) std::memcpy(key, item->data, size_t(item->length));
    key[item->length] = 0;
    g_kept.scanner_key = key;
    return 0;
  }
  if (direction != 1) return 0;
  if (!g_kept.scanner_key) {
    item->length = 0;
    if (item->data) item->data[0] = 0;
    return 0;
  }
  // Counts the terminator too. A key of 5 characters returns length 6 when the item has room for
  // 20, but only its first 3 bytes, unterminated, when it has room for 3. A zero byte inside the
  // key ends it here.
  const int64_t have = int64_t(std::strlen(g_kept.scanner_key)) + 1;
  const int64_t n = have < item->length ? have : item->length;
  if (n > 0 && item->data) std::memcpy(item->data, g_kept.scanner_key, size_t(n));
  item->length = long_t(n > 0 && item->data ? n : 0);
  return 0;
}

// ---- readers ----

int32_t api_recog_mode() { return g_kept.recog_mode; }
int32_t api_split_pages() { return g_kept.split; }
int32_t api_orient_words() { return g_kept.orient_words; }
int32_t api_draw_filter() { return g_kept.draw_filter; }
int32_t api_memadj() { return g_kept.memadj; }
int32_t api_memmax() { return g_kept.memmax; }
// Gives an empty string instead of null when no key is set. The pointer is good only until the key
// is next set or api_kept_reset runs, as both free it.
const char* api_scanner_key() { return g_kept.scanner_key ? g_kept.scanner_key : ""; }
void api_kept_reset() {
  // Must come before the assignment, which overwrites the only pointer to the key with the default
  // null.
  C_free(g_kept.scanner_key);
  g_kept = kept_values{};
}
