// region.cpp: the region store.
//
//   table:     eng_region_attr_table, the working record, attribute words
//   records:   record allocation with the inline polygon, removal
//   lists:     list update (counts, sub-region chains, sorted lists 267 and
//              268, language word, status 15), designators (region_next),
//              cursors
//   store:     region_init, region_create, region_inspect, attribute reads,
//              flags, whole-page regions, removal, half turns
//   entries:   D_SetRegion, D_InspectRegion, D_RemoveRegion,
//              D_ResetSequencer, D_ResetRegionOutput, D_ProcessRegion,
//              D_GetRegion, D_RegionCount
//   files:     eng_file_check
#include <page/region.h>

#include <api/iop.h>
#include <api/page.h>
#include <core/errors.h>
#include <core/mem.h>
#include <core/values.h>
#include <page/geom.h>
#include <page/region_output.h>
#include <page/zone.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace {

// Slot 0 holds a template record: region_create copies its attributes into new regions, while the
// loops that count and list regions start at 1. The list arrays are one entry longer still, so 250
// handles stored from index 1 leave a 0 behind them as the end mark.
constexpr int kHandles = REG_MAX_HANDLE + 1;  // 0..250
constexpr uint32_t kLock = STATE_RECOG_RUNNING | STATE_REGION_GRAPHICS;

// The record attributes are loaded into, changed in and read from.
KDL_REGION work;

// table is the source of truth. highest, count, lines, draw, language and the next_sub word in
// each record are derived from it, by lists_update and language_update, so a change of kind,
// parent, attr3 or attr10 must be followed by lists_update.
struct store_state {
  int pool;
  KDL_REGION* table[kHandles];
  int32_t highest;            // highest handle in use, 0 for none
  int32_t cursor[8];          // lists 261..268: a handle, or a 1-based index
  int32_t count[6];           // lists 261..266
  int16_t lines[kHandles + 1];  // list 267, entries 1..n, 0 ends
  int16_t draw[kHandles + 1];   // list 268
  int32_t language;
};

store_state st;

// The polygon of regions made without one.
const KDL_POLYGON kDefaultPolygon = {0, {32767, -1, 32767, -1}, nullptr};

}  // namespace

// Each row ties a tag to a field of the working record and gives its default in the third column.
// The targets must stay inside work, because attr_entry turns them into offsets that are applied
// to stored records.
KDL_OPTION eng_region_attr_table[] = {
    {20, OPT_PTR, 0, kLock, &work.output},
    {22, OPT_PTR, 0, 0, &work.lines},
    {21, OPT_PTR, 0, kLock, &work.polygon},
    {1, OPT_INT, REG_KIND_TEXT, kLock, &work.kind},
    {2, OPT_INT, 0, kLock, &work.attr2},
    {23, OPT_INT, 0, kLock, &work.flags},
    {3, OPT_INT, 1, kLock, &work.attr3},
    {24, OPT_INT, 0, kLock, &work.parent},
    {25, OPT_INT, 0, kLock, &work.next_sub},
    {5, OPT_INT, 0x1FFFFF, kLock, &work.attr5},
    {6, OPT_INT, 0x7FFFFFFF, kLock, &work.attr6},
    {7, OPT_INT, 1, kLock, &work.attr7},
    {4, OPT_INT, 0, kLock, &work.attr4},
    {8, OPT_INT, 102, kLock, &work.attr8},
    {9, OPT_INT, 1, kLock, &work.attr9},
    {10, OPT_INT, 1, kLock, &work.attr10},
    {11, OPT_INT, 100, kLock, &work.attr11},
    {12, OPT_INT, -1, kLock, &work.attr12},
    {13, OPT_INT, -1, kLock, &work.attr13},
    {15, OPT_INT, 64, kLock, &work.attr15},
    {14, OPT_INT, 1, kLock, &work.attr14},
    {16, OPT_STRING, 0, kLock, &work.str16},
    {17, OPT_STRING, 0, kLock, &work.str17},
    {18, OPT_STRING, 0, kLock, &work.str18},
    {OPT_END, 0, 0, 0, nullptr},
};

namespace {

// ---- attribute words of a record ----

// The table entry of a tag and its word's offset in a record.
const KDL_OPTION* attr_entry(uint32_t tag, size_t* offset) {
  // The distance of the target from the start of work is the field's offset in any KDL_REGION, so
  // one table serves both the working record and the stored ones.
  const KDL_OPTION* e = eng_opt_find(tag, eng_region_attr_table);
  if (e && offset)
    *offset = static_cast<size_t>(static_cast<const char*>(e->target) -
                                  reinterpret_cast<const char*>(&work));
  return e;
}

int32_t* int_word(KDL_REGION* r, size_t offset) {
  return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(r) + offset);
}
void** ptr_word(KDL_REGION* r, size_t offset) {
  return reinterpret_cast<void**>(reinterpret_cast<char*>(r) + offset);
}

// A null string gives null without touching *failed, which lets the caller tell an absent string
// from a failed allocation. The flag is only ever raised, so one flag can gather several calls.
char* dup_string(const char* s, bool* failed) {
  if (!s) return nullptr;
  const size_t n = std::strlen(s) + 1;
  char* d = static_cast<char*>(mem_alloc_nonfatal(n));
  if (!d) {
    *failed = true;
    return nullptr;
  }
  std::memcpy(d, s, n);
  return d;
}

void free_strings(KDL_REGION* r) {
  mem_free(r->str16);
  mem_free(r->str17);
  mem_free(r->str18);
  r->str16 = r->str17 = r->str18 = nullptr;
}

// Copies r into the working record with copies of its strings. false when
// a copy cannot be had (the working record is then reset).
bool work_load(const KDL_REGION* r) {
  // The plain copy shares r's strings for a moment. They are dropped from work before the
  // duplicates are made; otherwise the reset on failure would free strings that r still owns.
  work = *r;
  work.str16 = work.str17 = work.str18 = nullptr;
  bool failed = false;
  work.str16 = dup_string(r->str16, &failed);
  work.str17 = dup_string(r->str17, &failed);
  work.str18 = dup_string(r->str18, &failed);
  if (failed) {
    eng_opt_reset(eng_region_attr_table);
    return false;
  }
  return true;
}

// The working record back to the table's defaults (its strings freed).
void work_reset() {
  eng_opt_reset(eng_region_attr_table);
  // handle has no row in the table, so the option reset does not reach it.
  work.handle = 0;
}

// ---- records ----

bool valid_handle(int32_t h) { return h >= 0 && h <= REG_MAX_HANDLE; }

// Maps the -1 of region_next, and any other handle out of range, to null, so callers can nest the
// two calls and test one pointer.
KDL_REGION* rec(int32_t h) { return valid_handle(h) ? st.table[h] : nullptr; }

// A record with room for the polygon's vertices, the polygon copied in.
KDL_REGION* record_new(const KDL_POLYGON* pgon) {
  const int32_t n = pgon && pgon->count > 0 && pgon->vertices ? pgon->count : 0;
  // Record, polygon header and vertices share one block in that order, so freeing the record frees
  // its outline. The vertices cannot grow in place: a region gets another polygon by getting
  // another record.
  const size_t size = sizeof(KDL_REGION) + sizeof(KDL_POLYGON) +
                      static_cast<size_t>(n) * sizeof(KDL_POINT);
  void* block = st.pool ? mem_pool_alloc_size(st.pool, size) : nullptr;
  if (!block) return nullptr;
  std::memset(block, 0, size);
  KDL_REGION* r = static_cast<KDL_REGION*>(block);
  KDL_POLYGON* p = reinterpret_cast<KDL_POLYGON*>(r + 1);
  p->count = n;
  p->box = pgon ? pgon->box : kDefaultPolygon.box;
  p->vertices = n ? reinterpret_cast<KDL_POINT*>(p + 1) : nullptr;
  if (n) std::memcpy(p->vertices, pgon->vertices, static_cast<size_t>(n) * sizeof(KDL_POINT));
  r->polygon = p;
  return r;
}

// The strings are allocations of their own outside the block, so they have to go before the record
// that points to them.
void record_free(KDL_REGION* r) {
  if (!r) return;
  free_strings(r);
  if (st.pool) mem_pool_free(st.pool, r);
}

// A parent that counts: an existing region 1..250 other than h that is no
// part of another region itself (sub-regions are one level deep; their
// chain word is their link in the parent's chain).
int32_t honoured_parent(int32_t h) {
  const KDL_REGION* r = rec(h);
  if (!r) return 0;
  const int32_t p = r->parent;
  if (p < 1 || p > REG_MAX_HANDLE || p == h || !st.table[p]) return 0;
  // With 3 naming 2 as parent and 2 naming 1, region 2 counts as a part of 1, but 3 gets no
  // honoured parent because 2 is itself a part. Two regions naming each other both end up without
  // one.
  const int32_t pp = st.table[p]->parent;
  if (pp >= 1 && pp <= REG_MAX_HANDLE && pp != p && st.table[pp]) return 0;
  return p;
}

// The sub-regions of h, from its chain (validated, at most 250 steps).
int32_t sub_regions(int32_t h, int32_t* out) {
  int32_t n = 0;
  const KDL_REGION* r = rec(h);
  if (!r || honoured_parent(h)) return 0;
  int32_t s = r->next_sub;
  // The chain word can also be written through tag 25, so a link is followed only while its region
  // exists and honours h as parent. The bound on n ends a chain that loops and keeps the result
  // within REG_MAX_HANDLE entries, which out must have room for.
  while (n < REG_MAX_HANDLE && s >= 1 && s <= REG_MAX_HANDLE && st.table[s] &&
         honoured_parent(s) == h) {
    out[n++] = s;
    s = st.table[s]->next_sub;
  }
  return n;
}

// The kind's index in the per-kind counts (1..5), or 0 for another kind.
int kind_slot(int32_t kind) {
  // The slots follow the list numbers: list 261 is slot 0, the total, so kind 262 counts in slot 1
  // and kind 266 in slot 5.
  return kind >= REG_KIND_EXCLUDE && kind <= REG_KIND_HLINE ? kind - REG_LIST_ALL : 0;
}

// ---- lists ----

void rewind_all() {
  for (int32_t& c : st.cursor) c = 0;
}

// The language word is the OR of attr4 over text regions whose attr7 is not 0: two such regions
// with 1 and 4 give 5. Status 15 receives the largest vertex count of the regions from 1 up, or 0
// when none has an outline.
void language_update() {
  int32_t word = 0, most = 0;
  for (int32_t h = 1; h <= REG_MAX_HANDLE; h++) {
    const KDL_REGION* r = st.table[h];
    if (!r) continue;
    if (r->kind == REG_KIND_TEXT && r->attr7 != 0) word |= r->attr4;
    if (r->polygon && r->polygon->count > most) most = r->polygon->count;
  }
  st.language = word;
  eng_status_set(15, most);
}

void lists_update() {
  std::memset(st.lines, 0, sizeof st.lines);
  std::memset(st.draw, 0, sizeof st.draw);
  std::memset(st.count, 0, sizeof st.count);
  // The chain words are cleared in a pass of their own because a sub-region may have a lower
  // handle than its parent. With 2 under 5, the main loop links 5 to 2 at h = 2; clearing at h = 5
  // would lose that link.
  for (int32_t h = 1; h <= REG_MAX_HANDLE; h++)
    if (st.table[h]) st.table[h]->next_sub = 0;
  int32_t last = 0, nl = 0, nd = 0;
  for (int32_t h = 1; h <= REG_MAX_HANDLE; h++) {
    KDL_REGION* r = st.table[h];
    if (!r) continue;
    const int32_t p = honoured_parent(h);
    if (p) {
      // Each sub-region goes in at the head of its parent's chain, so the chain runs from the
      // highest handle down: 3 and then 7 under 1 give 1, 7, 3.
      r->next_sub = st.table[p]->next_sub;
      st.table[p]->next_sub = h;
    }
    st.count[0]++;
    if (const int k = kind_slot(r->kind)) st.count[k]++;
    st.draw[++nd] = static_cast<int16_t>(h);
    if (r->kind == REG_KIND_TEXT) st.lines[++nl] = static_cast<int16_t>(h);
    last = h;
  }
  st.highest = last;
  // The sorted lists are about to change order, so old positions mean nothing. A walk with
  // region_next that creates or removes regions on the way therefore starts over unless the caller
  // saves and restores the cursors.
  rewind_all();
  // Entries were added in handle order and the sort is stable, so equal keys stay in that order:
  // attr10 of 5, 2, 5 for handles 1, 2, 3 lists 2, 1, 3.
  std::stable_sort(st.lines + 1, st.lines + 1 + nl, [](int16_t a, int16_t b) {
    return st.table[a]->attr10 < st.table[b]->attr10;
  });
  std::stable_sort(st.draw + 1, st.draw + 1 + nd, [](int16_t a, int16_t b) {
    return st.table[a]->attr3 < st.table[b]->attr3;
  });
  language_update();
}

// One region gone: counts, output, strings, record.
void remove_one(int32_t h) {
  // Releasing the output finds the record through the table, so the slot is cleared last. The
  // counts and lists are left stale here; the caller runs lists_update once after its last
  // removal.
  KDL_REGION* r = rec(h);
  if (!r) return;
  zone_kind_mark(r->kind);
  region_output_release(h);
  record_free(r);
  st.table[h] = nullptr;
}

bool list_designator(int32_t d) { return d >= REG_LIST_ALL && d <= REG_LIST_DRAW; }

}  // namespace

// ---- designators and cursors ----

int region_next(int32_t d) {
  // A plain handle is returned even when no region has it. Callers that need an existing region
  // check with rec, while region_create uses the same answer to make one.
  if (valid_handle(d)) return d;
  if (d == REG_NEW) {
    // The lowest free handle is at most one above the highest in use. With 1, 2 and 4 taken,
    // highest is 4 and the search over 1..5 answers 3; with all 250 taken it answers -1.
    const int32_t top = std::min(st.highest + 1, static_cast<int32_t>(REG_MAX_HANDLE));
    for (int32_t h = 1; h <= top; h++)
      if (!st.table[h]) return h;
    return -1;
  }
  if (!list_designator(d)) return -1;
  // Asking for a list moves its cursor, so every function that takes a designator uses up one
  // entry when it is given a list. At the end the cursor stays where it is and the answer remains
  // -1 until a rewind.
  int32_t& c = st.cursor[d - REG_LIST_ALL];
  if (d <= REG_KIND_HLINE) {
    for (int32_t h = std::max(c + 1, 1); h <= st.highest && h <= REG_MAX_HANDLE; h++) {
      const KDL_REGION* r = st.table[h];
      if (r && (d == REG_LIST_ALL || r->kind == d)) {
        c = h;
        return h;
      }
    }
    return -1;
  }
  const int16_t* list = d == REG_LIST_LINES ? st.lines : st.draw;
  const int32_t i = c + 1;
  if (i < 1 || i > REG_MAX_HANDLE || list[i] == 0) return -1;
  c = i;
  return list[i];
}

void region_rewind(int32_t list) {
  if (list == REG_EVERY)
    rewind_all();
  else if (list_designator(list))
    st.cursor[list - REG_LIST_ALL] = 0;
}

void region_cursors_save(int32_t cursors[8]) { std::memcpy(cursors, st.cursor, sizeof st.cursor); }

// For lists 267 and 268 a cursor is an index into the sorted list, so a restored one points at the
// same region only if the order has not changed since the save.
void region_cursors_restore(const int32_t cursors[8]) {
  std::memcpy(st.cursor, cursors, sizeof st.cursor);
}

// Counts from the table at each call, because region_mark changes flags without a list update.
// Only regions carrying REG_FLAG_HOST count here, whereas D_RegionCount reports all regions of the
// list.
int region_count_set(int32_t list) {
  if (list < REG_LIST_ALL || list > REG_KIND_HLINE) return KDL_ERR_NOREGION;
  int n = 0;
  for (int32_t h = 1; h <= REG_MAX_HANDLE; h++) {
    const KDL_REGION* r = st.table[h];
    if (r && (r->flags & REG_FLAG_HOST) && (list == REG_LIST_ALL || r->kind == list)) n++;
  }
  return n;
}

// The value returned is the combined language word kept by language_update, not a region handle.
int32_t region_current_get(void) { return st.language; }

int D_RegionCount(int32_t list) {
  if (list < REG_LIST_ALL || list > REG_KIND_HLINE) return KDL_ERR_NOREGION;
  return st.count[list - REG_LIST_ALL];
}

// ---- store ----

KDL_REGION* region_record(int32_t handle) { return rec(handle); }

int region_init(void) {
  // A pool of an earlier start (before mem_init cleared the pools) is
  // gone, and so are the records in it: forget them unfreed.
  KDL_REGION* zero = st.table[0];
  // Record 0 serves as the witness that the pool is still the store's own: it must be a valid
  // block, and its pool must match the remembered number. Only then may the old records be freed
  // one by one.
  const bool alive = st.pool && zero && mem_is_valid(zero) && mem_pool_of(zero) == st.pool;
  if (alive) {
    for (int32_t h = 0; h <= REG_MAX_HANDLE; h++) remove_one(h);
  } else {
    std::memset(&st, 0, sizeof st);
    st.pool = mem_pool_create("region", MEM_CAT_PERSISTENT, 0, -1, -1, mem_oom_ignore);
    if (!st.pool) return KDL_ERR_NOMEM;
  }
  lists_update();
  work_reset();
  // Slot 0 is empty at this point, so the template record is made from the table's defaults. Later
  // new regions copy from it.
  const int rc = region_create(0, 0, nullptr, nullptr);
  rewind_all();
  st.language = 0;
  return rc < 0 ? rc : 0;
}

// Attributes, polygon and strings are first gathered in the working record and in new allocations;
// the stored record is replaced only when all of them are there. An error return thus leaves the
// region as it was, though a list designator has already moved its cursor. A polygon passed in
// outranks one named by tag 21.
int region_create(int32_t designator, int32_t count, const TAGOBJ* items,
                  const KDL_POLYGON* polygon) {
  const int32_t h = region_next(designator);
  if (h < 0) return KDL_ERR_NOREGION;
  KDL_REGION* old = st.table[h];
  const bool fresh = old == nullptr;
  work_reset();
  if (old) {
    if (!work_load(old)) return KDL_ERR_NOMEM;
  } else {
    // A new region starts from the template's attributes, except those that belong to one region:
    // its handle, its two sort keys, which default to the handle, and its output and polygon.
    if (st.table[0] && h != 0 && !work_load(st.table[0])) return KDL_ERR_NOMEM;
    work.handle = h;
    work.attr3 = work.attr10 = h;
    work.output = nullptr;
    work.polygon = nullptr;
  }
  // The bits say what must be recomputed: 1 for order or parent, 2 for kind, 4 for the polygon, 16
  // for the language word. Bits 1 and 2 lead to a full list update, which rewinds the cursors; 4
  // or 16 alone only refresh the language word and status 15. A new region needs the full update.
  int mask = fresh ? 3 : 0;
  if (polygon) mask |= 4;
  bool tag21 = false;
  for (int32_t i = 0; items && i < count; i++) {
    const int rc = eng_opt_set(&items[i], eng_region_attr_table);
    if (rc) {
      work_reset();
      return rc;
    }
    switch (items[i].tag) {
      case 1: mask |= 2; break;
      case 3: case 10: case 24: mask |= 1; break;
      case 4: mask |= 16; break;
      case 21: mask |= 4; tag21 = true; break;
      default: break;
    }
  }
  // The polygon the region ends with: the one given, the one named by tag
  // 21, or the one it has (the default for a new region).
  const KDL_POLYGON* source = polygon;
  if (!source && tag21) source = work.polygon ? work.polygon : &kDefaultPolygon;
  if (!source && fresh) source = &kDefaultPolygon;
  KDL_REGION* r = old;
  if (source) {
    // The vertices are copied before the old record is freed below, so source may be the region's
    // own present polygon.
    r = record_new(source);
    if (!r) {
      work_reset();
      return KDL_ERR_NOMEM;
    }
  }
  bool failed = false;
  // The strings in work are freed by the reset at the end, so the stored record needs copies of
  // its own.
  char* s16 = dup_string(work.str16, &failed);
  char* s17 = dup_string(work.str17, &failed);
  char* s18 = dup_string(work.str18, &failed);
  if (failed) {
    mem_free(s16);
    mem_free(s17);
    mem_free(s18);
    if (r != old) record_free(r);
    work_reset();
    return KDL_ERR_NOMEM;
  }
  // From here nothing can fail.
  if ((mask & 2) && old) {
    // The release must come while the table still holds the old record. Since work was loaded
    // earlier, it still has the output and line pointers from before the release; they are read
    // again from old, along with the flags the release raised.
    region_output_release(h);
    work.output = old->output;
    work.lines = old->lines;
    work.flags |= old->flags & (REG_FLAG_CLUSTERS | REG_FLAG_LINES);
  }
  // The assignment from work overwrites the polygon pointer, so the one belonging to r's own block
  // is kept aside and put back.
  KDL_POLYGON* const keep = r == old ? (old ? old->polygon : nullptr) : r->polygon;
  // Freed and cleared before the assignment, because r may be old itself and its string pointers
  // would be lost. When r is a new record, record_free later finds these pointers already null.
  if (old) free_strings(old);
  *r = work;
  r->handle = h;
  r->polygon = keep;
  r->str16 = s16, r->str17 = s17, r->str18 = s18;
  if (r != old) record_free(old);
  st.table[h] = r;
  if (h == 0) r->parent = r->next_sub = 0;
  if (mask & 3)
    lists_update();
  else if (mask & (4 | 16))
    language_update();
  if (mask & 4) zone_kind_mark(r->kind);
  work_reset();
  if (st.table[0]) st.table[0]->parent = st.table[0]->next_sub = 0;
  return h;
}

int region_create_simple(int32_t designator, uint32_t tag, int32_t value) {
  const TAGOBJ item = {tag, value, 0, nullptr};
  return region_create(designator, 1, &item, nullptr);
}

int region_inspect(int32_t designator, int32_t count, TAGOBJ* items, KDL_POLYGON* polygon) {
  const int32_t h = region_next(designator);
  KDL_REGION* r = rec(h);
  if (!r) return KDL_ERR_NOREGION;
  // Read through the working record without owning the strings.
  work = *r;
  int rc = 0;
  for (int32_t i = 0; items && i < count && rc == 0; i++)
    rc = eng_opt_get(&items[i], eng_region_attr_table);
  // The strings still belong to the stored record; without this the reset would free them.
  work.str16 = work.str17 = work.str18 = nullptr;
  work_reset();
  if (rc) return rc;
  if (polygon) {
    const KDL_POLYGON* p = r->polygon ? r->polygon : &kDefaultPolygon;
    // On entry count is the room in the caller's vertex array, on return the number copied: room
    // for 4 and an outline of 6 gives the first 4. With no room the caller still gets the box.
    const int32_t room = polygon->count > 0 && polygon->vertices ? polygon->count : 0;
    const int32_t n = std::min(room, p->count);
    polygon->box = p->box;
    polygon->count = n;
    if (n > 0) std::memcpy(polygon->vertices, p->vertices, static_cast<size_t>(n) * sizeof(KDL_POINT));
  }
  return h;
}

int32_t region_get(int32_t designator, uint32_t tag) {
  KDL_REGION* r = rec(region_next(designator));
  if (!r) return KDL_ERR_NOREGION;
  size_t off = 0;
  const KDL_OPTION* e = attr_entry(tag, &off);
  if (!e || e->kind != OPT_INT) return KDL_ERR_NOITEM;
  return *int_word(r, off);
}

// The pointer stays the record's property. A later region_create on the same handle or a removal
// can free what it points to, so it must not be kept across them.
void* region_get_ptr(int32_t designator, uint32_t tag) {
  KDL_REGION* r = rec(region_next(designator));
  if (!r) return nullptr;
  size_t off = 0;
  const KDL_OPTION* e = attr_entry(tag, &off);
  if (!e || e->kind == OPT_INT) return nullptr;
  return *ptr_word(r, off);
}

// Answers 0 for a missing region, an unknown tag and a stored 0 alike; region_get tells the first
// two apart with error codes.
intptr_t region_attr(int32_t designator, uint32_t tag) {
  KDL_REGION* r = rec(region_next(designator));
  if (!r) return 0;
  size_t off = 0;
  const KDL_OPTION* e = attr_entry(tag, &off);
  if (!e) return 0;
  if (e->kind == OPT_INT) return *int_word(r, off);
  return reinterpret_cast<intptr_t>(*ptr_word(r, off));
}

int region_mark(int32_t designator, int32_t bits) {
  const int32_t h = region_next(designator);
  KDL_REGION* r = rec(h);
  if (!r) return KDL_ERR_NOREGION;
  r->flags |= bits;
  return h;
}

// One matching bit is enough. The answer is the handle, so a list designator also tells which
// region was tested, but region 0 answers 0 whatever its flags.
int region_has_flags(int32_t designator, int32_t bits) {
  const int32_t h = region_next(designator);
  KDL_REGION* r = rec(h);
  if (!r) return KDL_ERR_NOREGION;
  return (r->flags & bits) ? h : 0;
}

int region_make_page(int32_t kind) {
  if (eng_state_gate(32)) return KDL_ERR_STATE;
  const int top = eng_page_image.y_origin, left = eng_page_image.x_origin;
  // The corners are inclusive pixel positions: 100 rows from origin 0 end at row 99.
  const int bottom = top + eng_page_image.rows - 1, right = left + eng_page_image.width - 1;
  KDL_POINT v[4] = {{int16_t(left), int16_t(top)},
                    {int16_t(right), int16_t(top)},
                    {int16_t(right), int16_t(bottom)},
                    {int16_t(left), int16_t(bottom)}};
  KDL_POLYGON p = {4, {int16_t(top), int16_t(bottom), int16_t(left), int16_t(right)}, v};
  // The -1 for attr3 places the page region in list 268 ahead of regions that keep their handle as
  // the key.
  const TAGOBJ items[2] = {{1, kind, 0, nullptr}, {3, -1, 0, nullptr}};
  const int h = region_create(REG_NEW, 2, items, &p);
  if (h > 0) region_mark(h, REG_FLAG_ENGINE);
  return h;
}

int region_remove(int32_t designator) {
  const int32_t h = region_next(designator);
  if (h <= 0 || !rec(h)) return KDL_ERR_NOREGION;
  int32_t subs[REG_MAX_HANDLE];
  // The sub-regions are collected before anything is removed, since both their chain words and the
  // parent link that validates them disappear with the records.
  const int32_t n = sub_regions(h, subs);
  for (int32_t i = 0; i < n; i++) remove_one(subs[i]);
  remove_one(h);
  lists_update();
  return h;
}

void region_remove_list(int32_t list, int with_zero) {
  for (int32_t h = 1; h <= REG_MAX_HANDLE; h++) {
    const KDL_REGION* r = st.table[h];
    if (!r) continue;
    // Sub-regions of another kind stay when their parent goes. The list update afterwards finds no
    // such parent and treats them as regions of their own. Lists 267 and 268 match nothing here.
    if (list == REG_EVERY || list == REG_LIST_ALL || (list <= REG_KIND_HLINE && r->kind == list))
      remove_one(h);
  }
  if (with_zero) remove_one(0);
  lists_update();
}

void region_purge(int32_t kind) {
  region_rewind(REG_LIST_ALL);
  for (int32_t h = 1; h <= REG_MAX_HANDLE; h++) {
    const KDL_REGION* r = st.table[h];
    // region_remove also takes the sub-regions, whatever their kind or flags, and these may lie
    // further on in this loop; the slot is therefore read afresh for each handle.
    if (r && (r->flags & REG_FLAG_ENGINE) && r->kind == kind) region_remove(h);
  }
  region_rewind(REG_LIST_ALL);
}

namespace {

// extent - c, held to the 16-bit range; *held is set when it had to be.
int16_t turned(int64_t extent, int16_t c, bool* held) {
  // The difference is taken in 64 bits, so it cannot wrap: an extent of 3299 and a coordinate of
  // -32768 give 36067, which is held to 32767.
  const int64_t t = extent - c;
  const int64_t k = std::clamp<int64_t>(t, INT16_MIN, INT16_MAX);
  if (k != t) *held = true;
  return static_cast<int16_t>(k);
}

// Only horizontal and vertical lines are recognised; three points along a slanted line do not
// count as in line.
bool in_line(KDL_POINT a, KDL_POINT b, KDL_POINT c) {
  return (a.x == b.x && b.x == c.x) || (a.y == b.y && b.y == c.y);
}

// Drops repeated vertices and every vertex in line with both neighbours
// (spikes too) from a closed outline, in place; the new count.
int32_t outline_reduce(KDL_POINT* v, int32_t n) {
  // The kept vertices work as a stack. For (0,0), (5,0), (9,0), the arrival of (9,0) removes
  // (5,0). For the spike (0,0), (5,0), (0,0), the tip is removed first and the returning point is
  // then skipped as a repeat.
  int32_t k = 0;
  for (int32_t i = 0; i < n; i++) {
    const KDL_POINT q = v[i];
    while (k >= 2 && in_line(v[k - 2], v[k - 1], q)) k--;
    if (k >= 1 && v[k - 1].x == q.x && v[k - 1].y == q.y) continue;
    v[k++] = q;
  }
  // The same around the closing edge.
  int32_t s = 0;
  // An outline starting in the middle of an edge, such as (5,0), (9,0), (9,9), (0,9), (0,0),
  // passes the first loop whole; here the start is seen to lie between (0,0) and (9,0) and s moves
  // past it. At least three vertices must remain for the neighbours to exist.
  for (bool again = true; again && k - s >= 3;) {
    again = false;
    if (in_line(v[k - 2], v[k - 1], v[s])) {
      k--;
      again = true;
    } else if (in_line(v[k - 1], v[s], v[s + 1])) {
      s++;
      again = true;
    }
  }
  if (s > 0) std::memmove(v, v + s, static_cast<size_t>(k - s) * sizeof(KDL_POINT));
  return k - s;
}

}  // namespace

void region_rotate180(void) {
  int32_t saved[8];
  region_cursors_save(saved);
  // Turned coordinates of a region lying far off the page can leave the
  // 16-bit range: they are held to it, which cuts the outline at the
  // range's edge.
  const int64_t H = int64_t(eng_page_image.rows) - 1, W = int64_t(eng_page_image.width) - 1;
  bool counts = false;
  for (int32_t h = 1; h <= REG_MAX_HANDLE; h++) {
    KDL_REGION* r = st.table[h];
    if (!r || !r->polygon) continue;
    KDL_POLYGON* p = r->polygon;
    const KDL_BBOX b = p->box;
    bool held = false;
    // Opposite sides change places, which keeps top above bottom: on a page of 100 rows, a box
    // from 10 to 20 becomes 79 to 89.
    p->box = {turned(H, b.bottom, &held), turned(H, b.top, &held), turned(W, b.right, &held),
              turned(W, b.left, &held)};
    // Started again so that only vertices that were held lead to the reduction below; a held box
    // alone does not.
    held = false;
    for (int32_t i = 0; p->vertices && i < p->count; i++)
      p->vertices[i] = {turned(W, p->vertices[i].x, &held), turned(H, p->vertices[i].y, &held)};
    if (!held) continue;
    // The cut outline without the vertices it folded together; when what
    // is left is no simple outline (nothing, or pieces that meet) the
    // region keeps its box and no outline.
    const int32_t n = outline_reduce(p->vertices, p->count);
    p->count = n;
    // Dropping the vertices pointer loses no memory, because they lie inside the record's own
    // block.
    if (zone_pgon_check(p) != 0) {
      p->count = 0;
      p->vertices = nullptr;
    }
    counts = true;
  }
  // Turning leaves kinds, keys and parents alone, so only the largest vertex count has to be found
  // again.
  if (counts) language_update();
  region_cursors_restore(saved);
}

int region_find_containing(int32_t parent, int top, int bottom, int left, int right) {
  if (parent < 1 || !rec(parent)) return KDL_ERR_NOREGION;
  int32_t subs[REG_MAX_HANDLE];
  const int32_t n = sub_regions(parent, subs);
  // The boxes are inclusive and edges may coincide. When several sub-regions contain the area, the
  // first in the chain wins, which after a list update is the one with the highest handle.
  for (int32_t i = 0; i < n; i++) {
    const KDL_BBOX& b = st.table[subs[i]]->polygon->box;
    if (b.top <= top && b.bottom >= bottom && b.left <= left && b.right >= right) return subs[i];
  }
  return 0;
}

// ---- output ----

namespace {
const KDL_REGION_OUTPUT_OPS* output_ops = nullptr;
}  // namespace

// Only the pointer is kept, so the table must outlive its installation. The previous one is
// returned for a caller that wants to put it back; null means no output is installed.
const KDL_REGION_OUTPUT_OPS* region_output_set(const KDL_REGION_OUTPUT_OPS* ops) {
  const KDL_REGION_OUTPUT_OPS* old = output_ops;
  output_ops = ops;
  return old;
}

const KDL_REGION_OUTPUT_OPS* region_output_ops(void) { return output_ops; }

void region_output_release(int32_t handle) {
  KDL_REGION* r = rec(handle);
  if (!r) return;
  if (r->kind == REG_KIND_TEXT) {
    r->lines = nullptr;
    r->flags |= REG_FLAG_CLUSTERS | REG_FLAG_LINES;
  }
  if (!r->output) return;
  if (output_ops) {
    if (r->kind == REG_KIND_TEXT)
      output_ops->text_free(handle);
    else
      output_ops->graphics_free(handle);
  }
  // The hooks above receive only the handle, so the word stays in place until they have returned.
  // Without an installed table it is simply cleared.
  r->output = nullptr;
}

int region_graphics_prepare(int32_t kind) {
  const uint32_t state = static_cast<uint32_t>(eng_status_get(STATUS_STATE));
  // Without a page image there is nothing to draw, and the answer 0 counts as success for the
  // caller.
  if (!(state & STATE_PAGE_IMAGE) || eng_page_image.depth <= 0) return 0;
  eng_status_set(STATUS_STATE, STATE_REGION_GRAPHICS);
  const int rc = zone_draw_kind(kind);
  eng_status_set(STATUS_STATE, -static_cast<int32_t>(STATE_REGION_GRAPHICS));
  return rc;
}

// ---- entries ----

int D_SetRegion(int32_t designator, int32_t count, const TAGOBJ* items,
                const KDL_POLYGON* polygon) {
  if (eng_state_gate(49)) return KDL_ERR_STATE;
  if (count < 0 || (count > 0 && !items)) return KDL_ERR_BADARG;
  const TAGOBJ* tag14 = nullptr;
  for (int32_t i = 0; i < count; i++) {
    const TAGOBJ& t = items[i];
    if (t.tag == 2 && (t.value == 2 || t.value == 3)) return KDL_ERR_BADARG;
    if (t.tag == 9 && t.value == 2) return KDL_ERR_BADARG;
    // Output, line and polygon words are engine pointers, never the host's.
    if (t.tag == 20 || t.tag == 21 || t.tag == 22) return KDL_ERR_BADARG;
    if (t.tag == 14 && !tag14) tag14 = &t;
  }
  if (polygon && zone_pgon_check(polygon)) return KDL_ERR_BADARG;
  const int h = region_create(designator, count, items, polygon);
  if (h < 0) return h;
  if (h > 0) region_mark(h, REG_FLAG_HOST);
  if (tag14 && tag14->value != 1) {
    const KDL_REGION* r = rec(h);
    const int32_t x = eng_page_info.x_dpi, y = eng_page_info.y_dpi;
    // Both divisors are tested for being positive before the remainders are taken, so a zero ends
    // the chain before any division.
    bool ok = r->attr14 == 4 && r->attr9 == 8 && r->attr12 > 0 && r->attr13 > 0 &&
              x % r->attr12 == 0 && y % r->attr13 == 0;
    if (ok) {
      // Both axes must be reduced by the same factor of 2, 4 or 8: at 300 dpi, 150 gives 2 and is
      // accepted, while 100 gives 3 and is refused.
      const int32_t q = x / r->attr12;
      ok = q == y / r->attr13 && (q == 2 || q == 4 || q == 8);
    }
    if (!ok) return KDL_ERR_NOREGION;
  }
  return h;
}

int D_InspectRegion(int32_t designator, int32_t count, TAGOBJ* items, KDL_POLYGON* polygon) {
  if (eng_state_gate(26)) return KDL_ERR_STATE;
  if (count < 0 || (count > 0 && !items)) return KDL_ERR_BADARG;
  return region_inspect(designator, count, items, polygon);
}

int D_RemoveRegion(int32_t designator) {
  if (eng_state_gate(47)) return KDL_ERR_STATE;
  if (designator == REG_EVERY) {
    // Region 0 stays, so the defaults it carries still apply to regions made afterwards.
    region_remove_list(REG_LIST_ALL, 0);
    rewind_all();
    return 0;
  }
  return region_remove(designator);
}

int D_ResetSequencer(int32_t designator) {
  if (eng_state_gate(43)) return KDL_ERR_STATE;
  region_rewind(designator);
  return 0;
}

int D_ResetRegionOutput(int32_t designator) {
  if (eng_state_gate(41)) return KDL_ERR_STATE;
  const int32_t h = region_next(designator);
  KDL_REGION* r = rec(h);
  if (!r) return KDL_ERR_NOREGION;
  int rc;
  if (r->kind == REG_KIND_TEXT) {
    // A text region without an installed output table counts as reset and its handle is returned,
    // whereas a graphics region reports KDL_ERR_NOOUTPUT in that case.
    rc = output_ops ? output_ops->text_reset(h, r, r->attr8) : 0;
  } else if (r->kind == REG_KIND_GRAPHICS) {
    const uint32_t state = static_cast<uint32_t>(eng_status_get(STATUS_STATE));
    if (!(state & STATE_PAGE_IMAGE)) return KDL_ERR_STATE;
    rc = region_graphics_prepare(REG_KIND_GRAPHICS);
    if (rc >= 0) rc = output_ops ? output_ops->graphics_new(h, rec(h)) : KDL_ERR_NOOUTPUT;
  } else {
    return KDL_ERR_NOREGION;
  }
  return rc >= 0 ? h : rc;
}

int D_ProcessRegion(int32_t designator) {
  if (eng_state_gate(36)) return KDL_ERR_STATE;
  KDL_REGION* r = rec(region_next(designator));
  if (!r) return KDL_ERR_NOREGION;
  if (!r->output) return KDL_ERR_NOOUTPUT;
  // Output words are only ever set through the installed table.
  if (!output_ops) return KDL_ERR_NOOUTPUT;
  auto* out = static_cast<KDL_REGION_OUTPUT*>(r->output);
  if (r->kind == REG_KIND_TEXT) {
    const uint32_t state = static_cast<uint32_t>(eng_status_get(STATUS_STATE));
    if (state & STATE_REGION_TEXT) return KDL_ERR_STATE;
    // The state bit is set for the length of the call and withdrawn with the negated value
    // whatever the result, so rc is held until after that. The test above refuses a second run
    // while the bit is set.
    eng_status_set(STATUS_STATE, STATE_REGION_TEXT);
    const int rc = output_ops->text_process(out);
    eng_status_set(STATUS_STATE, -static_cast<int32_t>(STATE_REGION_TEXT));
    return rc;
  }
  if (r->kind == REG_KIND_GRAPHICS) return output_ops->image_write(out);
  return KDL_ERR_NOREGION;
}

int D_GetRegion(int32_t designator, int32_t count, const KDL_IOP* iop) {
  if (eng_state_gate(16)) return KDL_ERR_STATE;
  KDL_REGION* r = rec(region_next(designator));
  if (!r) return KDL_ERR_NOREGION;
  if (!r->output) return KDL_ERR_NOOUTPUT;
  if (!output_ops) return KDL_ERR_NOOUTPUT;
  auto* out = static_cast<KDL_REGION_OUTPUT*>(r->output);
  if (r->kind == REG_KIND_TEXT) {
    eng_status_set(STATUS_STATE, STATE_REGION_TEXT);
    const int32_t n = output_ops->text_get(out, count, iop);
    eng_status_set(STATUS_STATE, -static_cast<int32_t>(STATE_REGION_TEXT));
    return n;
  }
  if (r->kind == REG_KIND_GRAPHICS) return output_ops->image_get(out, count, iop);
  return KDL_ERR_NOREGION;
}

int eng_file_check(const char* path, int32_t mode) {
  if (!path || !*path) return -1;
  if (access(path, F_OK) != 0) return -1;
  // Bit 2 of mode asks for write access on top of existence: modes 0 and 1 only need the file to
  // exist, 2 and 3 need it writable as well.
  if ((mode & 2) && access(path, W_OK) != 0) return -1;
  return 0;
}
