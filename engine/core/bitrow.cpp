// bitrow.cpp: scans and edits of single bit rows and byte rows.
//
//   tables:    bitrow_init (first-set, leading-run and bit-count tables),
//              the byte edge masks
//   scans:     bitrow_next_set, bitrow_next_clear, byterow_next_set,
//              byterow_next_clear
//   pixels:    bitrow_get, bitrow_put, bitrow_set_range, bitrow_clear_range
#include <core/frame.h>

// Finds and edits horizontal runs of pixels in rows where the high bit of a byte is its leftmost
// pixel. The bit scans mask the part of the first byte that lies before the start, skip bytes that
// cannot hold the answer, and finish with a table lookup. Calling bitrow_next_set and
// bitrow_next_clear in turn on one shared position walks the runs of a row. Scan ends are
// exclusive, while the range edits include both x0 and x1.
uint8_t bitrow_first_set[256];
int8_t bitrow_lead_run[256];
uint8_t bitrow_bit_count[256];

const uint8_t bitrow_mask_pixel[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
const uint8_t bitrow_mask_from[8] = {0xFF, 0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
const uint8_t bitrow_mask_before[8] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
const uint8_t bitrow_mask_upto[8] = {0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
const uint8_t bitrow_mask_after[8] = {0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01, 0x00};

int bitrow_init(void) {
  for (int b = 0; b < 256; ++b) {
    // A zero byte runs through to 8, so the lookup then lands on the start of the next byte.
    int first = 0;
    while (first < 8 && !(b & (0x80 >> first))) ++first;
    bitrow_first_set[b] = uint8_t(first);
    // Holds the index of the last bit of the leading run: 0xE0 gives 2, and a clear top bit leaves
    // -1.
    int run = -1;
    while (run < 7 && (b & (0x80 >> (run + 1)))) ++run;
    bitrow_lead_run[b] = int8_t(run);
  }
  bitrow_bit_count[0] = 0;
  // Entries p to 2p - 1 repeat the lower half with one more bit set: entry 5 is entry 1 plus 1, so
  // 2.
  for (int p = 1; p < 256; p *= 2)
    for (int i = 0; i < p; ++i) bitrow_bit_count[p + i] = uint8_t(bitrow_bit_count[i] + 1);
  return 0;
}

namespace {
// The tables must be usable before the start-up chain runs (tests, tools).
const int tables_ready = bitrow_init();
}  // namespace

int bitrow_next_set(const uint8_t* row, uint16_t* pos, uint16_t end) {
  (void)tables_ready;
  int p = *pos;
  if (p >= end) return -1;
  int k = p >> 3;
  uint8_t b = row[k] & bitrow_mask_from[p & 7];
  // Only bytes that start before the end are read.
  while (b == 0 && 8 * (k + 1) < end) b = row[++k];
  // The last byte may have set bits past the end, so x is checked again before it counts as found.
  const int x = 8 * k + bitrow_first_set[b];
  *pos = uint16_t(x < end ? x : end);
  return x < end ? x : -1;
}

// Returns the last set pixel of the run, or the start minus 1 if the start is already clear.
int bitrow_next_clear(const uint8_t* row, uint16_t* pos, uint16_t end) {
  int p = *pos;
  if (p >= end) return -1;
  int k = p >> 3;
  uint8_t b = row[k] | bitrow_mask_before[p & 7];
  while (b == 0xFF && 8 * (k + 1) < end) b = row[++k];
  // This can reach past end - 1 when the run goes on in the last byte, so callers clamp it.
  const int e = 8 * k + bitrow_lead_run[b];
  *pos = uint16_t(e + 1);
  return e;
}

int byterow_next_set(const uint8_t* row, uint16_t* pos, uint16_t end, uint8_t* out) {
  for (int k = *pos; k < end; ++k) {
    if (row[k] != 0 && row[k] != 0xFF) {
      *pos = uint16_t(k);
      *out = row[k];
      return k;
    }
  }
  *pos = end > *pos ? end : *pos;
  return -1;
}

int byterow_next_clear(const uint8_t* row, uint16_t* pos, uint16_t end, uint8_t value) {
  int k = *pos;
  while (k < end && row[k] == value) ++k;
  *pos = uint16_t(k);
  return k - 1;
}

int bitrow_get(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

void bitrow_put(uint8_t* row, int x, int value) {
  if (value) row[x >> 3] |= bitrow_mask_pixel[x & 7];
  else row[x >> 3] &= uint8_t(~bitrow_mask_pixel[x & 7]);
}

void bitrow_set_range(uint8_t* row, int x0, int x1) {
  if (x1 < x0) return;
  const int b0 = x0 >> 3, b1 = x1 >> 3;
  if (b0 == b1) {
    // For x0 = 2 and x1 = 4 the masks are 0x3F and 0xF8, which leave 0x38.
    row[b0] |= bitrow_mask_from[x0 & 7] & bitrow_mask_upto[x1 & 7];
    return;
  }
  row[b0] |= bitrow_mask_from[x0 & 7];
  for (int b = b0 + 1; b < b1; ++b) row[b] = 0xFF;
  row[b1] |= bitrow_mask_upto[x1 & 7];
}

void bitrow_clear_range(uint8_t* row, int x0, int x1) {
  if (x1 < x0) return;
  const int b0 = x0 >> 3, b1 = x1 >> 3;
  if (b0 == b1) {
    row[b0] &= uint8_t(~(bitrow_mask_from[x0 & 7] & bitrow_mask_upto[x1 & 7]));
    return;
  }
  row[b0] &= bitrow_mask_before[x0 & 7];
  for (int b = b0 + 1; b < b1; ++b) row[b] = 0;
  row[b1] &= bitrow_mask_after[x1 & 7];
}
