// tiff_write.cpp: the TIFF writing services of the directory reader.
//
//   tiff_seek_last_link   the link field a new last directory goes into
//   tiff_write_picture    one sub-picture as a stand-alone TIFF file
//   tiff_copy_bytes       bytes from one stream to another
#include <cstring>

#include "imgfmt.h"
#include "tiff_int.h"

namespace {

enum : uint16_t { T_BYTE = 1, T_ASCII = 2, T_SHORT = 3, T_LONG = 4, T_RATIONAL = 5 };

bool write_exact(tok_data_stream *st, const void *buf, uint32_t n) {
  return n == 0 || st->write(st->handle, static_cast<int32_t>(n), buf) == static_cast<int32_t>(n);
}

// The destination's position as a 32-bit file offset, or -1.
int64_t dst_pos(tok_data_stream *dst) {
  int64_t p = dst->tell(dst->handle);
  return p >= 0 && p <= 0xFFFFFFFF ? p : -1;
}

// Bytes of an entry's values that lie outside it; -1 for a type the
// writer does not know.
int64_t outside_bytes(const tiff_entry &e) {
  switch (e.type) {
  case T_BYTE:
  case T_ASCII: return e.count > 4 ? int64_t(e.count) : 0;
  case T_SHORT: return e.count > 2 ? int64_t(e.count) * 2 : 0;
  case T_LONG: return e.count > 1 ? int64_t(e.count) * 4 : 0;
  case T_RATIONAL: return int64_t(e.count) * 8;
  default: return -1;
  }
}

// Copies `n` bytes at source offset `at` to the destination's position,
// after checking they lie inside the source.
int32_t copy_range(tok_data_stream *src, tok_data_stream *dst, uint32_t at, int64_t n,
                   int64_t src_size) {
  if (at + n > src_size || !tiff_seek_abs(src, at))
    return TRC_SHORT;
  return tiff_copy_bytes(src, dst, static_cast<uint32_t>(n));
}

// Writes the header and a place holder for the directory.
int32_t write_skeleton(tok_data_stream *dst, const tiff_dir_t *rec, uint16_t n) {
  uint8_t h[10];
  h[0] = h[1] = rec->intel ? 'I' : 'M';
  uint16_t version = 42, count = n;
  uint32_t first = 8, next = 0;
  if (g_walk.swap) {
    tiff_swap16(&version);
    tiff_swap32(&first);
    tiff_swap16(&count);
  }
  std::memcpy(h + 2, &version, 2);
  std::memcpy(h + 4, &first, 4);
  std::memcpy(h + 8, &count, 2);
  if (!write_exact(dst, h, 10) || !write_exact(dst, g_walk.entries, n * 12u) ||
      !write_exact(dst, &next, 4))
    return TRC_SHORT_WRITE;
  return TRC_OK;
}

// Puts the relocated strip offsets into their entry or its array.
int32_t write_offsets(tok_data_stream *dst, tiff_entry *oe, const uint32_t *offs, uint32_t n,
                      int64_t place) {
  if (place < 0) {
    if (oe->type == T_LONG && oe->count == 1) {
      oe->value = offs[0];
    } else if (oe->type == T_SHORT && (oe->count == 1 || oe->count == 2)) {
      uint16_t h[2];
      std::memcpy(h, &oe->value, 4);
      h[0] = static_cast<uint16_t>(offs[0]);
      if (oe->count == 2)
        h[1] = static_cast<uint16_t>(offs[1]);
      std::memcpy(&oe->value, h, 4);
    } else {
      return TRC_BAD_DIR;
    }
    return TRC_OK;
  }
  if (dst->seek(dst->handle, place, 0) != 0)
    return TRC_SHORT_WRITE;
  for (uint32_t i = 0; i < n; i++) {
    bool ok;
    if (oe->type == T_LONG) {
      uint32_t v = offs[i];
      if (g_walk.swap)
        tiff_swap32(&v);
      ok = write_exact(dst, &v, 4);
    } else {
      uint16_t v = static_cast<uint16_t>(offs[i]);
      if (g_walk.swap)
        tiff_swap16(&v);
      ok = write_exact(dst, &v, 2);
    }
    if (!ok)
      return TRC_SHORT_WRITE;
  }
  return TRC_OK;
}

// Steps 3 to 8 of writing a sub-picture whose directory is loaded.
int32_t write_picture_body(tok_data_stream *src, tok_data_stream *dst, tiff_dir_t *rec,
                           int64_t src_size) {
  tiff_entry *oe = tiff_find_entry(273);
  if (oe == nullptr || oe->count == 0)
    oe = tiff_find_entry(324);
  if (oe == nullptr || oe->count == 0 || oe->count != rec->strips ||
      (oe->type != T_SHORT && oe->type != T_LONG))
    return TRC_BAD_DIR;
  if (!rec->counts_present)
    return TRC_MISSING;
  int32_t rc = tiff_alloc_strips(src, rec, src_size);
  if (rc == TRC_OK)
    rc = tiff_load_strips(src, rec);
  if (rc == TRC_OK)
    rc = write_skeleton(dst, rec, static_cast<uint16_t>(g_walk.count));
  int64_t place = -1;  // where an offsets array outside its entry goes
  for (uint32_t i = 0; rc == TRC_OK && i < g_walk.count; i++) {
    tiff_entry &e = g_walk.entries[i];
    int64_t pos = dst_pos(dst);
    int64_t n = outside_bytes(e);
    if (n < 0)
      rc = TRC_BAD_DIR;
    else if (pos < 0)
      rc = TRC_SHORT_WRITE;
    else if (n > 0) {
      if (&e == oe)
        place = pos;
      rc = copy_range(src, dst, e.value, n, src_size);
      e.value = static_cast<uint32_t>(pos);
    }
  }
  tiff_entry *jif = tiff_find_entry(513);
  for (uint32_t s = 0; rc == TRC_OK && s < rec->strips; s++) {
    int64_t pos = dst_pos(dst);
    if (pos < 0) {
      rc = TRC_SHORT_WRITE;
      break;
    }
    if (jif != nullptr && jif->value == rec->strip_offsets[s])
      jif->value = static_cast<uint32_t>(pos);
    rc = copy_range(src, dst, rec->strip_offsets[s], rec->strip_counts[s], src_size);
    rec->strip_offsets[s] = static_cast<uint32_t>(pos);
  }
  if (rc == TRC_OK)
    rc = write_offsets(dst, oe, rec->strip_offsets, rec->strips, place);
  if (rc == TRC_OK) {
    if (dst->seek(dst->handle, 10, 0) != 0)
      rc = TRC_SHORT_WRITE;
    else if (g_walk.swap)
      rc = tiff_swap_entries(g_walk.entries, g_walk.count, false);
  }
  if (rc == TRC_OK && !write_exact(dst, g_walk.entries, g_walk.count * 12u))
    rc = TRC_SHORT_WRITE;
  tiff_free_strips(rec);
  if (rc == TRC_OK && dst->seek(dst->handle, 0, 2) != 0)
    rc = TRC_SHORT_WRITE;
  return rc;
}

}  // namespace

int32_t tiff_copy_bytes(tok_data_stream *src, tok_data_stream *dst, uint32_t count) {
  uint8_t piece[128];
  while (count > 0) {
    uint32_t k = count < sizeof piece ? count : uint32_t(sizeof piece);
    if (!tiff_read_exact(src, piece, k))
      return TRC_SHORT;
    if (!write_exact(dst, piece, k))
      return TRC_SHORT_WRITE;
    count -= k;
  }
  return TRC_OK;
}

namespace {

// A directory's bytes: its count, entries and link.
struct byte_span {
  int64_t lo, hi;
  bool meets(const byte_span &o) const { return lo < o.hi && o.lo < hi; }
};

byte_span directory_span(uint32_t at) { return {at, int64_t(at) + 2 + 12 * int64_t(g_walk.count) + 4}; }

// Bytes of an entry's values that lie outside it, for every field type
// (outside_bytes knows only the types a picture is copied with).
int64_t value_bytes_outside(const tiff_entry &e) {
  static const uint8_t size[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  int64_t n = e.type < 13 ? int64_t(size[e.type]) * e.count : 0;
  return n > 4 ? n : 0;
}

// Walks the chain: each directory must pass the main table (and the walk
// must not loop); ends[] takes the first and the last directory's span
// (hi 0 when the chain is empty). With `keep` set, no other directory and
// no value of any directory may share bytes with the spans in it (the
// first directory, whose entries are patched, and the last, whose link is
// written).
int32_t walk_chain(tok_data_stream *st, const byte_span *keep, byte_span *ends) {
  tiff_dir_t r{};
  int32_t rc = tiff_read_header(st, &r);
  tiff_chain seen{};
  ends[0] = ends[1] = {0, 0};
  while (rc == TRC_OK && r.next != 0) {
    uint32_t at = r.next;
    rc = tiff_chain_visit(&seen, at);
    if (rc == TRC_OK)
      rc = tiff_read_main_ifd(st, &r, at);
    if (rc == TRC_OK) {
      const byte_span own = directory_span(at);
      if (ends[0].hi == 0)
        ends[0] = own;
      ends[1] = own;
      for (int k = 0; keep != nullptr && k < 2; k++)
        if (own.lo != keep[k].lo && own.meets(keep[k]))
          rc = TRC_BAD_DIR;
      for (uint32_t i = 0; keep != nullptr && rc == TRC_OK && i < g_walk.count; i++) {
        const tiff_entry &e = g_walk.entries[i];
        const byte_span values{e.value, e.value + value_bytes_outside(e)};
        if (values.hi > values.lo && (values.meets(keep[0]) || values.meets(keep[1])))
          rc = TRC_BAD_DIR;
      }
    }
    tiff_free_entries();
  }
  tiff_chain_free(&seen);
  return rc;
}

}  // namespace

int32_t tiff_seek_last_link(tok_data_stream *st) {
  byte_span ends[2], again[2];
  int32_t rc = walk_chain(st, nullptr, ends);
  if (rc != TRC_OK)
    return rc;
  if (ends[0].hi == 0)
    return tiff_seek_abs(st, 4) ? TRC_OK : TRC_SHORT;
  // The writer changes bytes of the first directory and the last one's
  // link: a file whose other structures share those bytes is refused.
  rc = walk_chain(st, ends, again);
  if (rc != TRC_OK)
    return rc;
  return tiff_seek_abs(st, uint32_t(ends[1].hi - 4)) ? TRC_OK : TRC_SHORT;
}

int32_t tiff_write_picture(tok_data_stream *src, tok_data_stream *dst, tiff_dir_t *rec,
                           uint32_t offset) {
  int64_t src_size = tiff_stream_size(src);
  if (src_size < 0)
    return TRC_SHORT;
  int32_t rc = tiff_walk_sub(src, rec, offset);
  if (rc != TRC_OK)
    return rc;
  const tiff_entry *jif = tiff_find_entry(513), *jlen = tiff_find_entry(514);
  if (rec->compression == 6 && jif != nullptr && jlen != nullptr)
    rc = copy_range(src, dst, jif->value, jlen->value, src_size);
  else
    rc = write_picture_body(src, dst, rec, src_size);
  tiff_free_entries();
  return rc;
}
