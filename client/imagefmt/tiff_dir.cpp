// tiff_dir.cpp: the TIFF directory reader, its two tag tables and the
// services around the walk.
//
//   Walk state   g_walk, tiff_free_entries, tiff_find_entry, tiff_fail
//   Reading      tiff_read_exact, tiff_read_u16, tiff_read_u32, tiff_seek_abs
//   Loading      tiff_read_header, tiff_load_ifd, tiff_swap_entries
//   Handlers     h_* (one per tag), the rationals, ResolutionUnit
//   Tables       tiff_main_tags, tiff_sub_tags
//   Walking      tiff_dir_defaults, tiff_read_directory, tiff_open_first,
//                tiff_read_next, tiff_read_main_ifd, tiff_read_sub_ifd
//   Arrays       tiff_alloc_strips, tiff_load_strips, tiff_read_subifds,
//                tiff_read_software
//   Guards       tiff_stream_size, tiff_chain_visit, tiff_chain_free
//   Byte order   tiff_swap16, tiff_swap32, tiff_host_is_intel
//   Errors       tiff_handle_error, tiff_source_error, subpict_error
// The last link and the sub-picture writer are in tiff_write.cpp.
#include <cstring>

#include "imgfmt.h"
#include "protocol/api_errors.h"
#include "tiff_int.h"

namespace {

// The field types the reader accepts. They decide whether a value sits in the entry or elsewhere
// in the file, and how its bytes are swapped.
enum : uint16_t { T_BYTE = 1, T_ASCII = 2, T_SHORT = 3, T_LONG = 4, T_RATIONAL = 5 };

// How a table row treats an absent or present tag.
enum : uint16_t { R_OPTIONAL = 0, R_REQUIRED = 1, R_FORBIDDEN = 2, R_DEFAULTED = 4 };

}  // namespace

// One state shared by all walks: the loaded entries, the current entry, the swap flag and the
// resolution and position fractions. Two walks must therefore not overlap. Functions that resume
// work on a record set swap again from rec->intel, because another file may have been read in
// between.
tiff_walk_state g_walk;

// ---- walk state ---------------------------------------------------------------

void tiff_free_entries() {
  // The count drops to 0 together with the pointer, so a later tiff_find_entry returns null
  // instead of reading freed entries.
  tok_free_mem(g_walk.entries);
  g_walk.entries = nullptr;
  g_walk.count = 0;
}

// On duplicate tags the first entry wins, as it does in tiff_read_directory. The pointer holds
// only until the entries are freed or another directory is loaded.
tiff_entry *tiff_find_entry(uint16_t tag) {
  for (uint32_t i = 0; i < g_walk.count; i++)
    if (g_walk.entries[i].tag == tag)
      return &g_walk.entries[i];
  return nullptr;
}

// Picks one of the two SHORTs packed in the value word. Copying by memory order keeps half 0 the
// first one in the file on either kind of host, because tiff_swap_entries swaps the halves in
// place.
uint16_t tiff_entry_half(const tiff_entry *e, int which) {
  uint16_t h[2];
  std::memcpy(h, &e->value, 4);
  return h[which & 1];
}

// Common exit for a failed walk: it drops the entries, marks the record as failed and hands the
// code back, so callers can return it in one statement.
int32_t tiff_fail(tiff_dir_t *rec, int32_t code) {
  tiff_free_entries();
  rec->subfile = TIFF_SUB_FAILED;
  return code;
}

// ---- reading --------------------------------------------------------------------

bool tiff_seek_abs(tok_data_stream *st, uint32_t offset) {
  return st->seek(st->handle, offset, 0) == 0;
}

// A short read counts as failure, and the buffer may then be partly filled. A length of 0 succeeds
// without touching the stream.
bool tiff_read_exact(tok_data_stream *st, void *buf, uint32_t n) {
  return n == 0 || st->read(st->handle, static_cast<int32_t>(n), buf) == static_cast<int32_t>(n);
}

// The swap flag must already match the file being read, which is why the loaders set it before
// their first call here.
bool tiff_read_u16(tok_data_stream *st, uint16_t *v) {
  if (!tiff_read_exact(st, v, 2))
    return false;
  if (g_walk.swap)
    tiff_swap16(v);
  return true;
}

bool tiff_read_u32(tok_data_stream *st, uint32_t *v) {
  if (!tiff_read_exact(st, v, 4))
    return false;
  if (g_walk.swap)
    tiff_swap32(v);
  return true;
}

// ---- byte order -------------------------------------------------------------------

void tiff_swap16(uint16_t *v) { *v = static_cast<uint16_t>(*v >> 8 | *v << 8); }

void tiff_swap32(uint32_t *v) {
  // Worked example: 0x11223344 splits into 0x11, 0x2200, 0x330000 and 0x44000000, which join to
  // 0x44332211.
  uint32_t x = *v;
  *v = x >> 24 | (x >> 8 & 0xFF00) | (x << 8 & 0xFF0000) | x << 24;
}

int32_t tiff_host_is_intel() {
  // The lowest-addressed byte of a 16-bit 1 is 1 on a little-endian host and 0 on a big-endian
  // one.
  const uint16_t probe = 1;
  uint8_t first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

// ---- loading ----------------------------------------------------------------------

int32_t tiff_read_header(tok_data_stream *st, tiff_dir_t *rec) {
  uint8_t h[8];
  if (!tiff_seek_abs(st, 0) || !tiff_read_exact(st, h, 8))
    return TRC_SHORT;
  bool intel;
  if (h[0] == 'I' && h[1] == 'I')
    intel = true;
  else if (h[0] == 'M' && h[1] == 'M')
    intel = false;
  else
    return TRC_BAD_ORDER;
  // Set before the version is looked at. An MM file on a little-endian host stores 42 as 00 2A,
  // which loads as 0x2A00 and becomes 42 only after the swap.
  g_walk.swap = intel != (tiff_host_is_intel() != 0);
  uint16_t version;
  uint32_t first;
  std::memcpy(&version, h + 2, 2);
  std::memcpy(&first, h + 4, 4);
  if (g_walk.swap) {
    tiff_swap16(&version);
    tiff_swap32(&first);
  }
  if (version != 42)
    return TRC_NOT_TIFF;
  rec->intel = intel ? 1 : 0;
  // The first directory is recorded as the next one, so tiff_read_next handles it like the others.
  // An offset of 0 then yields TRC_NO_MORE.
  rec->next = first;
  return TRC_OK;
}

// Brings entries between file and host order. to_host: the entries are in
// file order (type and count are swapped before they are looked at);
// otherwise they are in host order and go back into file order.
int32_t tiff_swap_entries(tiff_entry *e, uint32_t n, bool to_host) {
  for (uint32_t i = 0; i < n; i++, e++) {
    tiff_swap16(&e->tag);
    // Type and count steer the value swap and must be in host order for that. Going to file order,
    // they are the values saved here before the swap; coming from the file, they are replaced by
    // the swapped ones below.
    uint16_t type = e->type;
    uint32_t count = e->count;
    tiff_swap16(&e->type);
    tiff_swap32(&e->count);
    if (to_host) {
      type = e->type;
      count = e->count;
    }
    switch (type) {
    case T_BYTE:
    case T_ASCII:
      // Up to four bytes lie in the entry itself and have no byte order. Beyond that the word is a
      // file offset and is swapped as one.
      if (count > 4)
        tiff_swap32(&e->value);
      break;
    case T_SHORT:
      // One or two SHORTs sit in the entry and are swapped separately. A big-endian 7 is stored as
      // 00 07 00 00 and must become 07 00 00 00; swapping the whole word would give 00 00 07 00
      // and move it into the second half.
      if (count <= 2) {
        uint16_t h[2];
        std::memcpy(h, &e->value, 4);
        tiff_swap16(&h[0]);
        tiff_swap16(&h[1]);
        std::memcpy(&e->value, h, 4);
      } else {
        tiff_swap32(&e->value);
      }
      break;
    case T_LONG:
    case T_RATIONAL: tiff_swap32(&e->value); break;
    // Without a known type the layout of the value word is unknown, so the whole directory is
    // refused.
    default: return TRC_BAD_DIR;
    }
  }
  return TRC_OK;
}

// Loads the directory at `offset`: its entries (into g_walk) and its next
// offset (into rec->next). The entry array grows as its bytes arrive, so a
// count the file cannot hold never sizes an allocation.
int32_t tiff_load_ifd(tok_data_stream *st, tiff_dir_t *rec, uint32_t offset) {
  // The previous directory is released first, so a load that fails leaves the walk state without
  // entries. The record's intel field must be set already, since the swap flag comes from it.
  tiff_free_entries();
  g_walk.swap = (rec->intel != 0) != (tiff_host_is_intel() != 0);
  // Kept because tiff_read_directory computes the file position of values stored inside an entry
  // from it.
  g_walk.dir_offset = offset;
  uint16_t n;
  if (!tiff_seek_abs(st, offset) || !tiff_read_u16(st, &n))
    return TRC_SHORT;
  if (n == 0)
    return TRC_BAD_DIR;
  // Entries are read from the file straight into the array, so the struct must have exactly the
  // 12-byte layout of the file.
  static_assert(sizeof(tiff_entry) == 12);
  uint32_t cap = 0, have = 0;
  tiff_entry *e = nullptr;
  while (have < n) {
    if (have == cap) {
      // Capacity doubles from 64 and is cut to the entry count: 200 entries are read at capacities
      // 64, 128 and 200. Each pass reads just the added part, so a false count fails at the end of
      // the file before the array grows further.
      uint32_t grow = cap == 0 ? 64 : cap * 2;
      if (grow > n)
        grow = n;
      auto *bigger = static_cast<tiff_entry *>(tok_alloc_mem(grow * 12u));
      if (bigger == nullptr) {
        tok_free_mem(e);
        return TRC_NO_MEMORY;
      }
      if (have > 0)
        std::memcpy(bigger, e, have * 12u);
      tok_free_mem(e);
      e = bigger;
      cap = grow;
    }
    if (!tiff_read_exact(st, e + have, (cap - have) * 12u)) {
      tok_free_mem(e);
      return TRC_SHORT;
    }
    have = cap;
  }
  uint32_t next;
  // The next offset follows the last entry directly, where the stream now stands. It is read raw
  // and swapped below along with the entries.
  if (!tiff_read_exact(st, &next, 4)) {
    tok_free_mem(e);
    return TRC_SHORT;
  }
  if (g_walk.swap) {
    tiff_swap32(&next);
    int32_t rc = tiff_swap_entries(e, n, true);
    if (rc != TRC_OK) {
      tok_free_mem(e);
      return rc;
    }
  }
  // The array passes to g_walk here, and up to this point the error paths free it themselves.
  // rec->next changes only now, so a failed load keeps the old link.
  g_walk.entries = e;
  g_walk.count = n;
  rec->next = next;
  return TRC_OK;
}

// ---- handlers -----------------------------------------------------------------------

namespace {

const tiff_entry &cur() { return g_walk.cur; }

// The first value of the current entry: a SHORT's first half, else the word.
uint32_t val() { return cur().type == T_SHORT ? tiff_entry_half(&cur(), 0) : cur().value; }

// Reads the current RATIONAL entry's first value.
int32_t read_rational(tok_data_stream *st, uint32_t *num, uint32_t *den) {
  // A RATIONAL does not fit in an entry, so the value word is the offset of its numerator and
  // denominator. Moving the stream does no harm, as the entries are already in memory.
  if (!tiff_seek_abs(st, cur().value) || !tiff_read_u32(st, num) || !tiff_read_u32(st, den))
    return TRC_SHORT;
  return TRC_OK;
}

int32_t h_new_subfile(tok_data_stream *, tiff_dir_t *rec) {
  // An absent tag also arrives here, as a default of type SHORT. It gives a full image and leaves
  // the decision open for tag 255, whose row comes next.
  rec->subfile = TIFF_SUB_FULL;
  g_walk.subfile_decided = false;
  if (cur().type != T_LONG)
    return TRC_OK;  // SHORT values leave SubfileType to decide
  uint32_t v = cur().value;
  if (v >= 8)
    return TRC_BAD_VALUE;
  // Bit 0 chooses reduced or full, and the page and mask bits add to that. A value of 5 gives
  // TIFF_SUB_REDUCED + TIFF_SUB_MASK.
  rec->subfile = (v & 1) ? TIFF_SUB_REDUCED : TIFF_SUB_FULL;
  if (v & 2)
    rec->subfile += TIFF_SUB_PAGE;
  if (v & 4)
    rec->subfile += TIFF_SUB_MASK;
  g_walk.subfile_decided = true;
  return TRC_OK;
}

int32_t h_subfile(tok_data_stream *, tiff_dir_t *rec) {
  // The older tag counts only when NewSubfileType did not settle the matter with a LONG value.
  if (g_walk.subfile_decided)
    return TRC_OK;
  switch (val()) {
  case 1: rec->subfile = TIFF_SUB_FULL; return TRC_OK;
  case 2: rec->subfile = TIFF_SUB_REDUCED; return TRC_OK;
  case 3: rec->subfile = TIFF_SUB_FULL + TIFF_SUB_PAGE; return TRC_OK;
  default: return TRC_BAD_VALUE;
  }
}

int32_t h_width(tok_data_stream *, tiff_dir_t *rec) {
  rec->width = val();
  return rec->width == 0 ? TRC_BAD_VALUE : TRC_OK;
}

int32_t h_length(tok_data_stream *, tiff_dir_t *rec) {
  rec->length = val();
  // Presets a single strip for the whole image, which stands if the optional RowsPerStrip tag is
  // absent.
  rec->rows_per_strip = rec->length;
  return rec->length == 0 ? TRC_BAD_VALUE : TRC_OK;
}

int32_t h_bits(tok_data_stream *, tiff_dir_t *rec) {
  uint32_t v = val();
  // The sum is formed in 64 bits because a width near 2^32 would wrap. A width of 97 gives (97 +
  // 7) / 8 = 13 bytes.
  if (v == 1)
    rec->bytes_per_row = static_cast<uint32_t>((uint64_t(rec->width) + 7) / 8);
  else if (v == 8)
    rec->bytes_per_row = rec->width;
  else
    return TRC_UNSUPPORTED;
  rec->bits_per_sample = v;
  return TRC_OK;
}

int32_t h_compression(tok_data_stream *, tiff_dir_t *rec) {
  uint32_t v = val();
  switch (v) {
  case 1:
  case 2:
  case 3:
  case 4:
  case 32773: break;
  // Rows of this scheme end on a 16-bit boundary, so an odd length goes up by one: 13 becomes 14.
  // That needs bytes_per_row to be set already, hence tag 258 before 259.
  case 32771: rec->bytes_per_row += rec->bytes_per_row & 1; break;
  // Known schemes that are not handled get a different code from unknown numbers, and the error
  // table reports the two differently to image-source callers.
  case 5:
  case 6:
  case 32835: return TRC_UNSUPPORTED;
  default: return TRC_BAD_VALUE;
  }
  rec->compression = v;
  return TRC_OK;
}

int32_t h_sub_compression(tok_data_stream *, tiff_dir_t *rec) {
  // Takes whatever value is there, unlike h_compression, because tiff_read_sub_ifd has to
  // recognise compression 6 afterwards.
  rec->compression = val();
  return TRC_OK;
}

int32_t h_photometric(tok_data_stream *, tiff_dir_t *rec) {
  uint32_t v = val();
  if (v <= 1) {
    rec->photometric = v;
    return TRC_OK;
  }
  return v <= 6 ? TRC_UNSUPPORTED : TRC_BAD_VALUE;
}

int32_t h_fill_order(tok_data_stream *, tiff_dir_t *rec) {
  switch (val()) {
  case 1: rec->msb_first = 1; return TRC_OK;
  case 2: rec->msb_first = 0; return TRC_OK;
  default: return TRC_BAD_VALUE;
  }
}

int32_t h_docname(tok_data_stream *, tiff_dir_t *rec) {
  rec->docname_offset = cur().value;
  rec->docname_length = cur().count;
  return TRC_OK;
}

int32_t h_offsets(tok_data_stream *, tiff_dir_t *rec) {
  // Records only the count and the raw word. Whether that word is a value or an offset is worked
  // out later by load_array, and the strip count is what h_rows_per_strip and h_counts check
  // against.
  rec->strips = cur().count;
  rec->offsets_word = cur().value;
  rec->offsets_long = cur().type == T_LONG;
  return TRC_OK;
}

int32_t h_orientation(tok_data_stream *, tiff_dir_t *rec) {
  struct turn {
    int32_t degrees;
    uint32_t mirrored;
  };
  // Indexed by the tag value minus 1: orientation 6 takes the sixth row, 90 degrees without
  // mirroring, and 8 takes the last, -90 degrees.
  static constexpr turn turns[8] = {{0, 0},  {0, 1},  {180, 0}, {180, 1},
                                    {90, 1}, {90, 0}, {-90, 1}, {-90, 0}};
  uint32_t v = val();
  if (v < 1 || v > 8)
    return TRC_BAD_VALUE;
  rec->rotation = turns[v - 1].degrees;
  rec->mirrored = turns[v - 1].mirrored;
  return TRC_OK;
}

int32_t h_samples(tok_data_stream *, tiff_dir_t *) {
  return val() == 1 ? TRC_OK : TRC_UNSUPPORTED;
}

int32_t h_rows_per_strip(tok_data_stream *, tiff_dir_t *rec) {
  uint32_t rows = val();
  // A value of 0, one above the image length, or the type's all-ones value means one strip for the
  // whole image. This also keeps the divisor below from being 0, since h_length has refused a
  // length of 0.
  bool whole = rows == 0 || rows > rec->length ||
               (cur().type == T_SHORT ? rows == 0xFFFF : rows == 0xFFFFFFFFu);
  rec->rows_per_strip = whole ? rec->length : rows;
  // Strips needed, rounded up: 120 rows at 32 per strip give (120 + 31) / 32 = 4. A directory that
  // lists another number of offsets is refused.
  uint64_t implied = (uint64_t(rec->length) + rec->rows_per_strip - 1) / rec->rows_per_strip;
  return implied == rec->strips ? TRC_OK : TRC_BAD_VALUE;
}

int32_t h_counts(tok_data_stream *, tiff_dir_t *rec) {
  // Offsets and counts are used in pairs, so both arrays must have the same length. The offsets
  // row comes earlier in both tables, which makes rec->strips ready here.
  if (cur().count != rec->strips)
    return TRC_BAD_COUNT;
  rec->counts_present = 1;
  rec->counts_word = cur().value;
  rec->counts_long = cur().type == T_LONG;
  return TRC_OK;
}

int32_t h_min_sample(tok_data_stream *, tiff_dir_t *rec) {
  rec->min_sample = val() & 0xFFFF;
  return TRC_OK;
}

int32_t h_max_sample(tok_data_stream *, tiff_dir_t *rec) {
  rec->max_sample = val() & 0xFFFF;
  return TRC_OK;
}

int32_t h_resolution(tok_data_stream *st, int axis) {
  uint32_t num, den;
  int32_t rc = read_rational(st, &num, &den);
  if (rc != TRC_OK)
    return rc;
  if (num == 0 || den == 0)
    return TRC_BAD_VALUE;
  // An even division is reduced, so 600/2 becomes 300/1, while other fractions stay whole to avoid
  // losing precision. The parts wait in g_walk because their unit is known only at tag 296.
  if (num % den == 0) {
    num /= den;
    den = 1;
  }
  g_walk.res_num[axis] = num;
  g_walk.res_den[axis] = den;
  return TRC_OK;
}

int32_t h_x_res(tok_data_stream *st, tiff_dir_t *) { return h_resolution(st, 0); }
int32_t h_y_res(tok_data_stream *st, tiff_dir_t *) { return h_resolution(st, 1); }

int32_t h_position(tok_data_stream *st, int axis) {
  uint32_t num, den;
  int32_t rc = read_rational(st, &num, &den);
  if (rc != TRC_OK)
    return rc;
  // A numerator of 0 is a valid position, but a denominator of 0 is refused. A zero pos_den can
  // therefore mean an absent tag later on.
  if (den == 0)
    return TRC_BAD_VALUE;
  g_walk.pos_num[axis] = num;
  g_walk.pos_den[axis] = den;
  return TRC_OK;
}

int32_t h_x_pos(tok_data_stream *st, tiff_dir_t *) { return h_position(st, 0); }
int32_t h_y_pos(tok_data_stream *st, tiff_dir_t *) { return h_position(st, 1); }

int32_t h_t4(tok_data_stream *, tiff_dir_t *rec) {
  rec->t4_options = val();
  // Bit 1 of the options stands for uncompressed mode, and it matters only for compression 3. The
  // 2-D bit passes.
  return rec->compression == 3 && (rec->t4_options & 2) ? TRC_UNSUPPORTED : TRC_OK;
}

int32_t h_t6(tok_data_stream *, tiff_dir_t *rec) {
  rec->t6_options = val();
  return rec->compression == 4 && rec->t6_options != 0 ? TRC_UNSUPPORTED : TRC_OK;
}

// Position in pixels from dpi and a rational, ordered so that 32-bit
// unsigned products do not overflow; the low 16 bits are kept.
int32_t position_pixels(uint32_t dpi, uint32_t num, uint32_t den) {
  // The divisor must not be 0; h_resolution_unit checks that. When both factors are at most 65535
  // the product fits in 32 bits and the division comes last: 100 dpi at 1/2 inch is 100 * 1 / 2 =
  // 50. Larger inputs divide first and lose the fraction.
  uint32_t p;
  if (dpi > 65535)
    p = (dpi / den) * num;
  else if (num > 65535)
    p = (num / den) * dpi;
  else
    p = (dpi * num) / den;
  return static_cast<int32_t>(p & 0xFFFF);
}

int32_t h_resolution_unit(tok_data_stream *, tiff_dir_t *rec) {
  uint32_t *rn = g_walk.res_num, *rd = g_walk.res_den;
  uint32_t *pn = g_walk.pos_num, *pd = g_walk.pos_den;
  // Halving both parts nearly keeps the ratio and leaves room for the 32-bit factors 254 and 256
  // below. For example, 700001/10000 goes down to 43750/625 in four steps, which is still 70.
  for (int a = 0; a < 2; a++)
    while (rn[a] >= 65536 || rd[a] >= 65536) {
      rn[a] >>= 1;
      rd[a] >>= 1;
    }
  switch (val()) {
  case 1:
    if (rn[0] != 0 && rd[0] != 0 && rn[1] != 0 && rd[1] != 0) {
      // The larger axis becomes 300 dpi and the other keeps the aspect.
      // The cross products exceed 32 bits for parts above about 3700, so
      // they are formed in 64 bits.
      uint32_t yr = rn[1] * 256 / rd[1], xr = rn[0] * 256 / rd[0];
      // The factor 256 keeps eight fraction bits for the comparison. With x = 2/1 and y = 1/1, xr
      // is 512 and yr is 256, so x becomes 300 and y becomes 1 * 300 / 2 = 150.
      if (yr < xr) {
        uint64_t y = uint64_t(rn[1]) * 300 * rd[0] / (uint64_t(rd[1]) * rn[0]);
        rn[0] = 300, rd[0] = 1;
        rn[1] = static_cast<uint32_t>(y), rd[1] = 1;
      } else {
        uint64_t x = uint64_t(rn[0]) * 300 * rd[1] / (uint64_t(rd[0]) * rn[1]);
        rn[1] = 300, rd[1] = 1;
        rn[0] = static_cast<uint32_t>(x), rd[0] = 1;
      }
    }
    break;
  case 2: break;
  case 3:
    for (int a = 0; a < 2; a++) {
      // Dots per centimetre times 2.54 are dots per inch, so 118/1 becomes 29972/100 and rounds to
      // 300 dpi. Positions are lengths and scale the other way.
      rn[a] *= 254, rd[a] *= 100;
      pn[a] *= 100, pd[a] *= 254;
    }
    break;
  default: return TRC_BAD_VALUE;
  }
  uint32_t dpi[2];
  // Adding half the denominator rounds to the nearest integer. A result of 0 stands for an unknown
  // axis.
  for (int a = 0; a < 2; a++)
    dpi[a] = rn[a] != 0 && rd[a] != 0 ? (rn[a] + rd[a] / 2) / rd[a] : 0;
  // An unknown axis takes the other one's value, and 300 dpi is used when neither is known.
  if (dpi[0] == 0) {
    if (dpi[1] == 0)
      dpi[1] = 300;
    dpi[0] = dpi[1];
  } else if (dpi[1] == 0) {
    dpi[1] = dpi[0];
  }
  rec->x_res = static_cast<int32_t>(dpi[0]);
  rec->y_res = static_cast<int32_t>(dpi[1]);
  rec->x_pos = rec->y_pos = 0;
  // The denominators are zeroed by tiff_dir_defaults and h_position stores no zero, so a nonzero
  // one shows that the position tag was read.
  if (pd[0] != 0) {
    rec->x_pos = position_pixels(dpi[0], pn[0], pd[0]);
    if (pd[1] != 0)
      rec->y_pos = position_pixels(dpi[1], pn[1], pd[1]);
  }
  return TRC_OK;
}

int32_t h_page_number(tok_data_stream *, tiff_dir_t *rec) {
  uint32_t page = tiff_entry_half(&cur(), 0), pages = tiff_entry_half(&cur(), 1);
  // Equal nonzero numbers, such as 3 and 3, are taken as page 1 with no total. A pair in the wrong
  // order is exchanged below: 5 and 2 become page 2 of 5.
  if (page == pages && page != 0)
    page = 1, pages = 0;
  if (pages != 0 && pages < page) {
    uint32_t t = page;
    page = pages;
    pages = t;
  }
  rec->page_number = page;
  rec->page_count = pages;
  return TRC_OK;
}

int32_t h_software(tok_data_stream *, tiff_dir_t *rec) {
  if (cur().type != T_ASCII)
    return TRC_BAD_TYPE;
  rec->software_length = cur().count;
  // This is a file position even for a text of four bytes or less, because the walk has already
  // replaced an in-entry value by its address.
  rec->software_offset = cur().value;
  return TRC_OK;
}

int32_t h_subifds(tok_data_stream *, tiff_dir_t *rec) {
  rec->subifd_count = cur().count;
  rec->subifds_long = cur().type == T_LONG;
  rec->subifds_word = cur().value;
  uint32_t first = cur().type == T_SHORT ? tiff_entry_half(&cur(), 0) : cur().value;
  // A first word of 0 counts as having no sub-pictures, so tiff_read_subifds returns an empty
  // list.
  if (first == 0)
    rec->subifd_count = 0;
  return TRC_OK;
}

struct tag_row {
  uint16_t tag;
  // Read only for R_DEFAULTED rows, where it is passed to the handler as if the file held a single
  // SHORT.
  uint16_t def;
  uint16_t rule;
  // Null in the R_FORBIDDEN rows and the end row. The walk does not call those, since it fails on
  // a forbidden tag and stops at the end marker.
  int32_t (*handler)(tok_data_stream *, tiff_dir_t *);
};

constexpr uint16_t END = 65535;

// Rows in order: the handlers rely on it (geometry before bits and
// compression, StripOffsets before RowsPerStrip and StripByteCounts, the
// rationals before ResolutionUnit).
constexpr tag_row tiff_main_tags[] = {
    {254, 1, R_DEFAULTED, h_new_subfile},
    {255, 0, R_OPTIONAL, h_subfile},
    {256, 0, R_REQUIRED, h_width},
    {257, 0, R_REQUIRED, h_length},
    {258, 1, R_DEFAULTED, h_bits},
    {259, 1, R_DEFAULTED, h_compression},
    {262, 0, R_DEFAULTED, h_photometric},
    {266, 1, R_DEFAULTED, h_fill_order},
    {269, 0, R_OPTIONAL, h_docname},
    {273, 0, R_REQUIRED, h_offsets},
    {274, 1, R_DEFAULTED, h_orientation},
    {277, 1, R_DEFAULTED, h_samples},
    {278, 0, R_OPTIONAL, h_rows_per_strip},
    {279, 0, R_OPTIONAL, h_counts},
    {280, 0, R_OPTIONAL, h_min_sample},
    {281, 0, R_OPTIONAL, h_max_sample},
    {282, 0, R_OPTIONAL, h_x_res},
    {283, 0, R_OPTIONAL, h_y_res},
    {286, 0, R_OPTIONAL, h_x_pos},
    {287, 0, R_OPTIONAL, h_y_pos},
    {292, 0, R_DEFAULTED, h_t4},
    {293, 0, R_DEFAULTED, h_t6},
    {296, 2, R_DEFAULTED, h_resolution_unit},
    {297, 0, R_OPTIONAL, h_page_number},
    {305, 0, R_OPTIONAL, h_software},
    {330, 0, R_OPTIONAL, h_subifds},
    {END, 0, 0, nullptr},
};
static_assert(sizeof tiff_main_tags / sizeof tiff_main_tags[0] == 27);

// Sub-pictures must carry a position, may use any compression, and have no row for bits per
// sample. Tags 324 and 325 fill the same fields as 273 and 279, so they replace those values when
// both pairs are present.
constexpr tag_row tiff_sub_tags[] = {
    {256, 0, R_REQUIRED, h_width},
    {257, 0, R_REQUIRED, h_length},
    {259, 1, R_DEFAULTED, h_sub_compression},
    {273, 0, R_OPTIONAL, h_offsets},
    {279, 0, R_OPTIONAL, h_counts},
    {282, 0, R_OPTIONAL, h_x_res},
    {283, 0, R_OPTIONAL, h_y_res},
    {286, 0, R_REQUIRED, h_x_pos},
    {287, 0, R_REQUIRED, h_y_pos},
    {296, 2, R_DEFAULTED, h_resolution_unit},
    {324, 0, R_OPTIONAL, h_offsets},
    {325, 0, R_OPTIONAL, h_counts},
    {330, 0, R_OPTIONAL, h_subifds},
    {519, 0, R_FORBIDDEN, nullptr},
    {520, 0, R_FORBIDDEN, nullptr},
    {521, 0, R_FORBIDDEN, nullptr},
    {END, 0, 0, nullptr},
};
static_assert(sizeof tiff_sub_tags / sizeof tiff_sub_tags[0] == 17);

constexpr bool rows_ascend(const tag_row *t) {
  // Compares neighbours up to the end row, so a table needs at least one real row before it. Being
  // constexpr, a misplaced or repeated row stops the build.
  for (; t[1].tag != END; t++)
    if (t[0].tag >= t[1].tag)
      return false;
  return true;
}
static_assert(rows_ascend(tiff_main_tags) && rows_ascend(tiff_sub_tags));

// ---- walking ------------------------------------------------------------------------

void tiff_dir_defaults(tiff_dir_t *rec) {
  rec->counts_word = 0;
  rec->docname_offset = 0;
  rec->counts_present = 0;
  rec->subifd_count = 0;
  rec->msb_first = 0;
  rec->mirrored = 0;
  rec->docname_length = 0;
  rec->page_number = 0;
  rec->page_count = 0;
  rec->min_sample = 0;
  rec->software_length = 0;
  rec->max_sample = 65535;
  // Zero parts mark the fractions as unread. Without this, a page lacking resolution or position
  // tags would take over those of the page before.
  for (int a = 0; a < 2; a++)
    g_walk.res_num[a] = g_walk.res_den[a] = g_walk.pos_num[a] = g_walk.pos_den[a] = 0;
}

int32_t tiff_read_directory(tok_data_stream *st, tiff_dir_t *rec, const tag_row *table) {
  tiff_dir_defaults(rec);
  g_walk.subfile_decided = false;
  // The loop follows the table and searches the entries for each row, so the order the handlers
  // need holds even if the file's entries are unsorted. Tags without a row are ignored.
  for (const tag_row *row = table; row->tag != END; row++) {
    uint32_t index = 0;
    const tiff_entry *e = nullptr;
    for (; index < g_walk.count; index++)
      if (g_walk.entries[index].tag == row->tag) {
        e = &g_walk.entries[index];
        break;
      }
    if (e != nullptr && e->count == 0)
      e = nullptr;  // a count of 0 counts as absent
    if (e == nullptr) {
      if (row->rule == R_REQUIRED)
        return tiff_fail(rec, TRC_MISSING);
      if (row->rule != R_DEFAULTED)
        continue;
      // Builds the entry that the file left out, with the default in the first half of the value
      // word, so the handler runs the same way as for a real SHORT.
      g_walk.cur = tiff_entry{row->tag, T_SHORT, 1, 0};
      uint16_t h[2] = {row->def, 0};
      std::memcpy(&g_walk.cur.value, h, 4);
    } else {
      if (row->rule == R_FORBIDDEN)
        return tiff_fail(rec, TRC_FORBIDDEN);
      // A copy, so that the address put in below does not alter the loaded entry.
      g_walk.cur = *e;
      switch (e->type) {
      case T_BYTE:
      case T_ASCII:
        // Turns bytes held in the entry into their file position: 2 for the entry count, 12 per
        // earlier entry and 8 to reach the value field. A directory at 8 with index 3 gives 8 + 10
        // + 36 = 54.
        if (e->count <= 4)
          g_walk.cur.value = g_walk.dir_offset + 10 + 12 * index;
        break;
      case T_SHORT:
      case T_LONG:
      case T_RATIONAL: break;  // handlers that read values seek themselves
      default: return tiff_fail(rec, TRC_BAD_TYPE);
      }
    }
    int32_t rc = row->handler(st, rec);
    if (rc != TRC_OK)
      return tiff_fail(rec, rc);
  }
  return TRC_OK;
}

}  // namespace

// On success the entries stay in g_walk for further lookups and the caller frees them, as
// tiff_read_next does. On failure tiff_fail has freed them.
int32_t tiff_read_main_ifd(tok_data_stream *st, tiff_dir_t *rec, uint32_t offset) {
  int32_t rc = tiff_load_ifd(st, rec, offset);
  if (rc != TRC_OK)
    return tiff_fail(rec, rc);
  return tiff_read_directory(st, rec, tiff_main_tags);
}

int32_t tiff_read_next(tok_data_stream *st, tiff_dir_t *rec) {
  if (rec->next == 0)
    return TRC_NO_MORE;
  // Loading replaces rec->next, so repeated calls move along the chain. Nothing here stops a chain
  // that loops; tiff_chain_visit is the check for that.
  int32_t rc = tiff_read_main_ifd(st, rec, rec->next);
  tiff_free_entries();
  return rc;
}

int32_t tiff_open_first(tok_data_stream *st, tiff_dir_t *rec) {
  int32_t rc = tiff_read_header(st, rec);
  return rc != TRC_OK ? rc : tiff_read_next(st, rec);
}

// Same steps as the main directory but with the sub-picture table. Entries stay loaded on success,
// which tiff_read_sub_ifd relies on.
int32_t tiff_walk_sub(tok_data_stream *st, tiff_dir_t *rec, uint32_t offset) {
  int32_t rc = tiff_load_ifd(st, rec, offset);
  if (rc != TRC_OK)
    return tiff_fail(rec, rc);
  return tiff_read_directory(st, rec, tiff_sub_tags);
}

int32_t tiff_read_sub_ifd(tok_data_stream *st, tiff_dir_t *rec, uint32_t offset,
                          int32_t *jpeg) {
  int32_t rc = tiff_walk_sub(st, rec, offset);
  // The lookups for 513 and 514 must come before the entries are freed. A failed walk reports 0,
  // and the flag needs compression 6 as well as both tags.
  if (jpeg != nullptr)
    *jpeg = rc == TRC_OK && rec->compression == 6 && tiff_find_entry(513) != nullptr &&
            tiff_find_entry(514) != nullptr;
  tiff_free_entries();
  return rc;
}

// ---- arrays -----------------------------------------------------------------------------

namespace {

// Bytes an offsets or counts array takes in the file beyond its entry:
// 0 when its values lie in the entry.
uint64_t array_extent(uint32_t count, bool is_long) {
  // One LONG or two SHORTs fit in the four-byte value word and need nothing more. Three SHORTs
  // take 6 bytes and two LONGs take 8.
  if (is_long)
    return count > 1 ? uint64_t(count) * 4 : 0;
  return count > 2 ? uint64_t(count) * 2 : 0;
}

// Fills `out` with `count` values of an offsets-like entry.
int32_t load_array(tok_data_stream *st, uint32_t word, bool is_long, uint32_t count,
                   uint32_t *out) {
  if (array_extent(count, is_long) == 0) {
    if (is_long) {
      if (count > 0)
        out[0] = word;
    } else {
      uint16_t h[2];
      // The halves were put in host order when the entries were swapped, so values taken from the
      // word need no second swap.
      std::memcpy(h, &word, 4);
      for (uint32_t i = 0; i < count; i++)
        out[i] = h[i];
    }
    return TRC_OK;
  }
  if (!tiff_seek_abs(st, word))
    return TRC_SHORT;
  if (is_long) {
    if (!tiff_read_exact(st, out, count * 4u))
      return TRC_SHORT;
    if (g_walk.swap)
      for (uint32_t i = 0; i < count; i++)
        tiff_swap32(&out[i]);
    return TRC_OK;
  }
  // SHORT values arrive in the array's upper half and spread downwards.
  uint16_t *h = reinterpret_cast<uint16_t *>(out) + count;
  if (!tiff_read_exact(st, h, count * 2u))
    return TRC_SHORT;
  // Going upwards works because out[i] ends no later than h[i + 1] begins. The last element covers
  // its own source, so the value is read into v before it is stored.
  for (uint32_t i = 0; i < count; i++) {
    uint16_t v = h[i];
    if (g_walk.swap)
      tiff_swap16(&v);
    out[i] = v;
  }
  return TRC_OK;
}

}  // namespace

int64_t tiff_stream_size(tok_data_stream *st) {
  // The position is put back afterwards, so a caller can ask in the middle of reading. A failure
  // to restore it counts as an error too.
  int64_t here = st->tell(st->handle);
  if (here < 0 || st->seek(st->handle, 0, 2) != 0)
    return -1;
  int64_t size = st->tell(st->handle);
  if (st->seek(st->handle, here, 0) != 0)
    return -1;
  return size;
}

int32_t tiff_alloc_strips(tok_data_stream *st, tiff_dir_t *rec, int64_t file_size) {
  uint64_t need_o = array_extent(rec->strips, rec->offsets_long != 0);
  uint64_t need_c = rec->counts_present ? array_extent(rec->strips, rec->counts_long != 0) : 0;
  // Arrays held inside their entries need no check against the file, so the size is measured only
  // when an array lies outside and the caller passed a negative size.
  if (need_o != 0 || need_c != 0) {
    if (file_size < 0)
      file_size = tiff_stream_size(st);
    if (file_size < 0)
      return TRC_SHORT;
    if ((need_o != 0 && rec->offsets_word + need_o > uint64_t(file_size)) ||
        (need_c != 0 && rec->counts_word + need_c > uint64_t(file_size)))
      return TRC_SHORT;
  }
  // Counts past what the file can hold were refused above, so this size
  // is bounded by the file's own.
  uint64_t bytes = (uint64_t(rec->strips) + 1) * 4;
  // The allocator takes a 32-bit size, so a larger one must be refused before the cast cuts it
  // off.
  if (bytes > 0xFFFFFFFFu)
    return TRC_SHORT;
  auto *o = static_cast<uint32_t *>(tok_alloc_mem(static_cast<uint32_t>(bytes)));
  auto *c = static_cast<uint32_t *>(tok_alloc_mem(static_cast<uint32_t>(bytes)));
  // Either allocation may have succeeded, so both are released and the record's pointers stay as
  // they were.
  if (o == nullptr || c == nullptr) {
    tok_free_mem(o);
    tok_free_mem(c);
    return TRC_NO_MEMORY;
  }
  // The record owns both arrays from here on, and tiff_free_strips gives them back.
  rec->strip_offsets = o;
  rec->strip_counts = c;
  return TRC_OK;
}

void tiff_free_strips(tiff_dir_t *rec) {
  tok_free_mem(rec->strip_offsets);
  tok_free_mem(rec->strip_counts);
  rec->strip_offsets = rec->strip_counts = nullptr;
}

int32_t tiff_load_strips(tok_data_stream *st, tiff_dir_t *rec) {
  // tiff_alloc_strips must have run first. The flag is set again because a different directory or
  // file may have been read since this record was filled.
  g_walk.swap = (rec->intel != 0) != (tiff_host_is_intel() != 0);
  if (rec->strip_offsets == nullptr || rec->strip_counts == nullptr)
    return TRC_NO_MEMORY;
  int32_t rc = load_array(st, rec->offsets_word, rec->offsets_long != 0, rec->strips,
                          rec->strip_offsets);
  // Without a counts tag the counts array is left unfilled, so users have to look at
  // counts_present before reading it.
  if (rc == TRC_OK && rec->counts_present)
    rc = load_array(st, rec->counts_word, rec->counts_long != 0, rec->strips,
                    rec->strip_counts);
  return rc;
}

int32_t tiff_read_subifds(tok_data_stream *st, const tiff_dir_t *rec, uint32_t *array,
                          uint32_t *count) {
  if (array == nullptr || count == nullptr || *count == 0)
    return -1;
  g_walk.swap = (rec->intel != 0) != (tiff_host_is_intel() != 0);
  // count is the array's capacity on entry and the number of offsets stored on return. With 5
  // sub-pictures and room for 3, the first 3 are returned and the call still succeeds.
  uint32_t cap = *count, n = rec->subifd_count;
  if (n == 0) {
    *count = 0;
    return TRC_OK;
  }
  uint16_t h[2];
  std::memcpy(h, &rec->subifds_word, 4);
  if (n == 1) {
    array[0] = rec->subifds_long ? rec->subifds_word : h[0];
    *count = 1;
    return TRC_OK;
  }
  // Two SHORTs share the value word, so no file access is needed. The second is stored only if the
  // array has room for it.
  if (n == 2 && !rec->subifds_long) {
    array[0] = h[0];
    if (cap > 1)
      array[1] = h[1];
    *count = cap < 2 ? cap : 2;
    return TRC_OK;
  }
  uint32_t take = n < cap ? n : cap;
  if (!tiff_seek_abs(st, rec->subifds_word))
    return TRC_SHORT;
  for (uint32_t i = 0; i < take; i++) {
    if (rec->subifds_long) {
      if (!tiff_read_u32(st, &array[i]))
        return TRC_SHORT;
    } else {
      uint16_t v;
      if (!tiff_read_u16(st, &v))
        return TRC_SHORT;
      array[i] = v;
    }
  }
  *count = take;
  return TRC_OK;
}

int32_t tiff_read_software(tok_data_stream *st, const tiff_dir_t *rec, uint8_t *buffer,
                           uint32_t *size) {
  if (rec->software_length == 0) {
    *size = 0;
    return TRC_OK;
  }
  // size works both ways, as capacity in and bytes copied out. A longer text is cut to fit, and no
  // terminator is added here.
  uint32_t take = rec->software_length < *size ? rec->software_length : *size;
  if (!tiff_seek_abs(st, rec->software_offset) || !tiff_read_exact(st, buffer, take))
    return TRC_SHORT;
  *size = take;
  return TRC_OK;
}

// ---- guards ---------------------------------------------------------------------------------

int32_t tiff_chain_visit(tiff_chain *c, uint32_t offset) {
  // The visited offsets are kept sorted, so a binary search finds either the offset itself or the
  // place to insert it. A repeated offset returns TRC_BAD_DIR, which is how a walker learns that a
  // chain loops.
  uint32_t lo = 0, hi = c->count;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (c->seen[mid] < offset)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < c->count && c->seen[lo] == offset)
    return TRC_BAD_DIR;
  if (c->count == c->cap) {
    uint32_t cap = c->cap == 0 ? 16 : c->cap * 2;
    auto *bigger = static_cast<uint32_t *>(tok_alloc_mem(cap * 4u));
    if (bigger == nullptr)
      return TRC_NO_MEMORY;
    // The old list is copied before it is released, and a failed allocation above leaves it
    // intact.
    if (c->count > 0)
      std::memcpy(bigger, c->seen, c->count * 4u);
    tok_free_mem(c->seen);
    c->seen = bigger;
    c->cap = cap;
  }
  // Opens a gap at the insertion point. With 8 and 100 stored, 50 lands at index 1 and the 100
  // moves up one place.
  std::memmove(c->seen + lo + 1, c->seen + lo, (c->count - lo) * 4u);
  c->seen[lo] = offset;
  c->count++;
  return TRC_OK;
}

void tiff_chain_free(tiff_chain *c) {
  tok_free_mem(c->seen);
  *c = tiff_chain{};
}

// ---- errors ------------------------------------------------------------------------------------

namespace {

// One internal code with its public error for page handles, the image source and the sub-picture
// calls. TRC_SHORT shows why they are separate: the first two report API_ERR_NOMORE, the third
// API_ERR_BADDATA.
struct error_row {
  int32_t code;
  int32_t handle, source, subpict;
};

constexpr error_row error_rows[] = {
    {TRC_SHORT, API_ERR_NOMORE, API_ERR_NOMORE, API_ERR_BADDATA},
    {TRC_NO_MORE, API_ERR_NOMORE, API_ERR_NOMORE, API_ERR_GENERAL},
    {TRC_BAD_ORDER, API_ERR_BADDATA, API_ERR_BADDATA, API_ERR_GENERAL},
    {TRC_NOT_TIFF, API_ERR_BADDATA, API_ERR_BADDATA, API_ERR_GENERAL},
    {-510, API_ERR_BADDATA, API_ERR_BADDATA, API_ERR_GENERAL},
    {TRC_FORBIDDEN, API_ERR_GENERAL, API_ERR_UNSUPPORTED, API_ERR_UNSUPPORTED},
    {TRC_UNSUPPORTED, API_ERR_UNSUPPORTED, API_ERR_UNSUPPORTED, API_ERR_UNSUPPORTED},
    {TRC_BAD_DIR, API_ERR_GENERAL, API_ERR_GENERAL, API_ERR_BADDATA},
    {TRC_BAD_TYPE, API_ERR_GENERAL, API_ERR_BADDATA, API_ERR_BADDATA},
    {TRC_BAD_COUNT, API_ERR_GENERAL, API_ERR_BADDATA, API_ERR_BADDATA},
    {TRC_BAD_VALUE, API_ERR_GENERAL, API_ERR_BADDATA, API_ERR_BADDATA},
    {TRC_MISSING, API_ERR_GENERAL, API_ERR_BADDATA, API_ERR_BADDATA},
    {TRC_SHORT_WRITE, API_ERR_GENERAL, API_ERR_GENERAL, API_ERR_SHORTIO},
    {TRC_NO_MEMORY, API_ERR_GENERAL, API_ERR_GENERAL, API_ERR_NOMEM},
};

// Returns null for a code without a row, and the three mapping functions then answer
// API_ERR_GENERAL.
const error_row *error_row_of(int32_t code) {
  for (const error_row &r : error_rows)
    if (r.code == code)
      return &r;
  return nullptr;
}

}  // namespace

int32_t tiff_handle_error(int32_t code) {
  const error_row *r = error_row_of(code);
  return r != nullptr ? r->handle : API_ERR_GENERAL;
}

int32_t tiff_source_error(int32_t code) {
  const error_row *r = error_row_of(code);
  return r != nullptr ? r->source : API_ERR_GENERAL;
}

int32_t subpict_error(int32_t code) {
  const error_row *r = error_row_of(code);
  return r != nullptr ? r->subpict : API_ERR_GENERAL;
}
