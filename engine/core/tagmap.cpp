// tagmap.cpp: byte images of run tags and small integer profiles.
//
//   byte images:  tagmap_create, tagmap_free, tagmap_get, tagmap_tag_hruns,
//                 tagmap_tag_vruns, tagmap_compare
//   profiles:     profile_new, profile_free, profile_clear,
//                 profile_prominence, profile_extreme
#include <core/errors.h>
#include <core/mem.h>
#include <core/tagmap.h>
#include <pixmill/shrpixr.h>

#include <cstring>

namespace {

// Slack after the rows: a pixel's byte lies up to 3 bytes past its place in
// the row when the library base is not word aligned.
constexpr size_t kTagmapSlack = 4;

// The library base of a byte image: its inner area is the library's active
// area.
uint8_t* tagmap_base(const KDL_TAGMAP* m) {
  // Places the inner pixel (0, 0) at row 32, column 32 of the library's view. With border 4 and 24
  // bytes per row the base is 28 * 24 + 28 = 700 bytes before data, and 32 * 24 + 32 - 700 = 100
  // is 4 rows and 4 columns into the block.
  const size_t back = size_t(32 - m->border) * m->bytes_per_row + size_t(32 - m->border);
  return m->data - back;
}

// The matching shift for a frame with 8 pixels to the byte: top 40, left 64 and 20 bytes per row
// give 8 * 20 + 4 = 164. The subtractions are unsigned, so frame_covers must have confirmed top
// and left of at least 32 first.
const uint8_t* frame_base(const KDL_FRAME* f) {
  return f->data + (size_t(f->top) - 32) * f->bytes_per_row + (size_t(f->left) - 32) / 8;
}

// The library calls are given the map's size plus 64, which is 32 more on each side, so the frame
// needs margins of that width. It may be larger than the map.
bool frame_covers(const KDL_FRAME* f, const KDL_TAGMAP* m) {
  return f && f->data && m && f->top >= 32 && f->left >= 32 && f->bottom >= 32 &&
         f->right >= 32 && f->width >= m->width && f->height >= m->height;
}

}  // namespace

KDL_TAGMAP* tagmap_create(uint16_t width, uint16_t height, uint16_t border) {
  if (!width || !height || border > 32) return nullptr;
  // Rounds a row up to whole 4-byte words: width 11 with border 1 needs 13 bytes and gets 16. The
  // result must also fit the 16-bit bytes_per_row, hence the next check.
  const uint32_t bpr = (uint32_t(width) + 2u * border + 3u) & ~3u;
  if (bpr > 0xFFFFu) return nullptr;
  auto* m = static_cast<KDL_TAGMAP*>(mem_tempip_alloc(sizeof(KDL_TAGMAP)));
  if (!m) return nullptr;
  const size_t bytes = size_t(bpr) * (size_t(height) + 2u * border) + kTagmapSlack;
  m->data = static_cast<uint8_t*>(mem_tempip_alloc(bytes));
  if (!m->data) {
    mem_tempip_free(m);
    return nullptr;
  }
  // Clears border and slack as well, so a pixel that no run has tagged reads as 0.
  std::memset(m->data, 0, bytes);
  m->width = width;
  m->height = height;
  m->border = border;
  m->bytes_per_row = uint16_t(bpr);
  return m;
}

void tagmap_free(KDL_TAGMAP** map) {
  if (!map || !*map) return;
  mem_tempip_free((*map)->data);
  mem_tempip_free(*map);
  *map = nullptr;
}

// Null maps and positions outside the inner area give 0, the same as an untagged pixel. The byte
// is fetched through pm_byte_at because its place in the row depends on the alignment of the
// library base.
int tagmap_get(const KDL_TAGMAP* map, int x, int y) {
  if (!map || x < 0 || y < 0 || x >= map->width || y >= map->height) return 0;
  const uint8_t* row = tagmap_base(map) + size_t(32 + y) * map->bytes_per_row;
  return *pm_byte_at(row, 32 + x);
}

int tagmap_tag_hruns(const KDL_FRAME* frame, KDL_TAGMAP* map) {
  if (!frame_covers(frame, map)) return KDL_ERR_BADARG;
  return i_tagrun_h(frame_base(frame), frame->bytes_per_row, map->width + 64, map->height + 64,
                    tagmap_base(map), map->bytes_per_row)
             ? KDL_ERR_LIBRARY
             : 0;
}

int tagmap_tag_vruns(const KDL_FRAME* frame, KDL_TAGMAP* map) {
  if (!frame_covers(frame, map)) return KDL_ERR_BADARG;
  return i_tagrun_v(frame_base(frame), frame->bytes_per_row, map->width + 64, map->height + 64,
                    tagmap_base(map), map->bytes_per_row)
             ? KDL_ERR_LIBRARY
             : 0;
}

// Only a is checked against the mask, since b has just been shown to have the same size. The mask
// is the output, which is why the const from frame_base is cast away.
int tagmap_compare(const KDL_TAGMAP* a, const KDL_TAGMAP* b, int weight_a, int weight_b,
                   KDL_FRAME* mask) {
  if (!a || !b || a->width != b->width || a->height != b->height || !frame_covers(mask, a))
    return KDL_ERR_BADARG;
  auto* base = const_cast<uint8_t*>(frame_base(mask));
  return i_cmpgry(tagmap_base(a), a->bytes_per_row, weight_a, tagmap_base(b), b->bytes_per_row,
                  weight_b, a->width + 64, a->height + 64, 8, base, mask->bytes_per_row)
             ? KDL_ERR_LIBRARY
             : 0;
}

// ---- profiles ----

KDL_PROFILE* profile_new(int32_t count) {
  if (count < 1) return nullptr;
  auto* p = static_cast<KDL_PROFILE*>(mem_tempip_alloc(sizeof(KDL_PROFILE)));
  if (!p) return nullptr;
  p->values = static_cast<int32_t*>(mem_tempip_alloc(size_t(count) * sizeof(int32_t)));
  if (!p->values) {
    mem_tempip_free(p);
    return nullptr;
  }
  p->count = count;
  profile_clear(p);
  return p;
}

void profile_free(KDL_PROFILE* profile) {
  if (!profile) return;
  mem_tempip_free(profile->values);
  mem_tempip_free(profile);
}

void profile_clear(KDL_PROFILE* profile) {
  if (profile && profile->values)
    std::memset(profile->values, 0, size_t(profile->count) * sizeof(int32_t));
}

// From each position, walks outward on both sides while the next value is at most 1.25 times the
// current one, and subtracts the lowest value met. For 10, 4, 20 the last entry walks left to 4,
// stops because 10 exceeds 5, and gives 16; the others give 6 and 0. Entries of out beyond the
// profile's length are not written.
void profile_prominence(const KDL_PROFILE* profile, int32_t* out, int32_t count) {
  if (!profile || !out || count <= 0) return;
  const int32_t n = count < profile->count ? count : profile->count;
  const int32_t* v = profile->values;
  for (int32_t i = 0; i < n; ++i) {
    int32_t low = v[i];
    // The ratio is tested in integers, and in 64 bits because the products can exceed 32.
    for (int32_t j = i; j > 0 && int64_t(v[j - 1]) * 8 <= int64_t(v[j]) * 10; --j)
      if (v[j - 1] < low) low = v[j - 1];
    int32_t low_r = v[i];
    for (int32_t j = i; j + 1 < n && int64_t(v[j + 1]) * 8 <= int64_t(v[j]) * 10; ++j)
      if (v[j + 1] < low_r) low_r = v[j + 1];
    out[i] = v[i] - (low_r < low ? low_r : low);
  }
}

// The range is inclusive and is cut to the profile. A nonzero flag looks for the maximum, zero for
// the minimum, and the first of equal values wins. A null profile or an empty range returns -1 and
// leaves *value untouched.
int32_t profile_extreme(const KDL_PROFILE* profile, int32_t first, int32_t last, int16_t flag,
                        int32_t* value) {
  if (!profile) return -1;
  if (first < 0) first = 0;
  if (last > profile->count - 1) last = profile->count - 1;
  if (first > last) return -1;
  int32_t best = first;
  for (int32_t i = first + 1; i <= last; ++i) {
    const int32_t x = profile->values[i];
    if (flag ? x > profile->values[best] : x < profile->values[best]) best = i;
  }
  if (value) *value = profile->values[best];
  return best;
}
