// krelocr_pages.cpp: the page count of a TIFF file for krelocr.
//
//   krelocr_tiff_pages: header, then the directory chain; a directory is
//   a page unless NewSubfileType (a LONG) marks it reduced (bit 0) or a
//   mask (bit 2), or, without that, SubfileType is 2 (reduced).
#include "krelocr_pages.h"

#include <unordered_set>
#include <vector>

namespace {

struct order {
  bool big;
  uint16_t u16(const uint8_t *p) const {
    return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
  }
  uint32_t u32(const uint8_t *p) const {
    return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
               : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
};

constexpr uint16_t kNewSubfileType = 254, kSubfileType = 255;
constexpr uint16_t kShort = 3, kLong = 4;

// True when the directory's entries make it a page.
bool is_page(const order &o, const uint8_t *entries, uint32_t count) {
  bool have_new = false, reduced = false, mask = false;
  int32_t old_kind = -1;
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t *e = entries + 12 * size_t(i);
    const uint16_t tag = o.u16(e), type = o.u16(e + 2);
    const uint32_t n = o.u32(e + 4);
    if (n != 1)
      continue;
    if (tag == kNewSubfileType && type == kLong) {
      const uint32_t v = o.u32(e + 8);
      have_new = true;
      reduced = (v & 1) != 0;
      mask = (v & 4) != 0;
    } else if (tag == kSubfileType && type == kShort) {
      old_kind = o.u16(e + 8);
    }
  }
  if (!have_new)
    reduced = old_kind == 2;
  return !reduced && !mask;
}

}  // namespace

int krelocr_tiff_pages(const krelocr_reader &r) {
  uint8_t head[8];
  if (!r.read_at(r.context, 0, head, sizeof head))
    return 0;
  order o{};
  if (head[0] == 'I' && head[1] == 'I')
    o.big = false;
  else if (head[0] == 'M' && head[1] == 'M')
    o.big = true;
  else
    return 0;
  if (o.u16(head + 2) != 42)
    return 0;
  int pages = 0;
  // Directories may overlap: the bytes read are bounded too.
  uint64_t budget = uint64_t(64) << 20;
  std::unordered_set<uint32_t> seen;
  std::vector<uint8_t> entries;
  for (uint32_t at = o.u32(head + 4); at != 0 && int(seen.size()) < kKrelocrMaxDirectories;) {
    if (!seen.insert(at).second)
      break;
    uint8_t c[2];
    if (!r.read_at(r.context, at, c, 2))
      break;
    const uint32_t count = o.u16(c);
    entries.resize(12 * size_t(count) + 4);
    if (entries.size() > budget)
      break;
    budget -= entries.size();
    if (!r.read_at(r.context, uint64_t(at) + 2, entries.data(), entries.size()))
      break;
    if (is_page(o, entries.data(), count))
      pages++;
    at = o.u32(entries.data() + 12 * size_t(count));
  }
  return pages;
}
