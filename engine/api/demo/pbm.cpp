// pbm.cpp: reading P1/P4 bilevel files, writing P4 and P5 files.
//
//   reading:  demo_pbm_parse, demo_pbm_read, demo_pbm_free, demo_pbm_error_text
//   writing:  demo_pbm_write, demo_pgm_write
#include "pbm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A cursor over the file's bytes.
struct pbm_cursor {
  // No read goes past the bytes as long as at never exceeds size, so every function here tests at
  // against size before it reads or advances.
  const uint8_t* p;
  size_t size;
  size_t at;
};

// Skips white space and comments. False when the bytes end.
bool skip_blank(pbm_cursor* c) {
  // A comment stops before its line end, which the next round then skips as white space. After
  // true, p[at] is a readable byte that is neither blank nor '#', and callers read it without
  // another bounds test.
  while (c->at < c->size) {
    const uint8_t b = c->p[c->at];
    if (b == '#') {
      while (c->at < c->size && c->p[c->at] != '\n' && c->p[c->at] != '\r') c->at++;
    } else if (is_space(b)) {
      c->at++;
    } else {
      return true;
    }
  }
  return false;
}

// A header number: DEMO_PBM_OK with *value, DEMO_PBM_E_HEADER when there
// is none, DEMO_PBM_E_SIZE for 0 or a value above the largest side.
int read_side(pbm_cursor* c, int32_t* value) {
  if (!skip_blank(c) || c->p[c->at] < '0' || c->p[c->at] > '9') return DEMO_PBM_E_HEADER;
  int32_t v = 0;
  bool big = false;
  while (c->at < c->size && c->p[c->at] >= '0' && c->p[c->at] <= '9') {
    // Once the value is too big the remaining digits are consumed but not added, so v cannot
    // overflow: the largest it reaches is 32767 * 10 + 9 = 327679. For "99999999" it stops at
    // 99999.
    if (!big) {
      v = v * 10 + (c->p[c->at] - '0');
      if (v > DEMO_PBM_MAX_SIDE) big = true;
    }
    c->at++;
  }
  // A number glued to anything but white space or a comment is no number.
  if (c->at < c->size && !is_space(c->p[c->at]) && c->p[c->at] != '#') return DEMO_PBM_E_HEADER;
  if (big || v == 0) return DEMO_PBM_E_SIZE;
  *value = v;
  return DEMO_PBM_OK;
}

int parse_plain(pbm_cursor* c, DEMO_PBM* img) {
  for (int32_t y = 0; y < img->height; y++) {
    uint8_t* row = img->rows + size_t(y) * size_t(img->stride);
    // Digits need no space between them, so "101" is three pixels. Each row starts on a fresh
    // byte: at width 10, pixel 9 sets 0x80 >> 1 = 0x40 in row[1], and the six pad bits keep the
    // zero they were allocated with.
    for (int32_t x = 0; x < img->width; x++) {
      if (!skip_blank(c)) return DEMO_PBM_E_SHORT;
      const uint8_t b = c->p[c->at++];
      if (b == '1')
        row[x >> 3] = uint8_t(row[x >> 3] | (0x80 >> (x & 7)));
      else if (b != '0')
        return DEMO_PBM_E_DATA;
    }
  }
  return DEMO_PBM_OK;
}

int parse_binary(pbm_cursor* c, DEMO_PBM* img) {
  // Exactly one white-space byte ends the header.
  if (c->at >= c->size) return DEMO_PBM_E_SHORT;
  // Just one byte is taken, because the byte after it may be a pixel byte that happens to equal a
  // blank, such as 0x0A. Calling skip_blank here would eat pixels.
  if (!is_space(c->p[c->at])) return DEMO_PBM_E_HEADER;
  c->at++;
  const size_t need = size_t(img->stride) * size_t(img->height);
  if (c->size - c->at < need) return DEMO_PBM_E_SHORT;
  std::memcpy(img->rows, c->p + c->at, need);
  // Pad bits right of the width are kept clear.
  if (img->width & 7) {
    // Width 10 leaves 2 pixels in the last byte: 0xFF00 >> 2 is 0x3FC0, cut to 0xC0, which keeps
    // the top two bits.
    const uint8_t keep = uint8_t(0xFF00 >> (img->width & 7));
    for (int32_t y = 0; y < img->height; y++)
      img->rows[size_t(y) * size_t(img->stride) + size_t(img->stride) - 1] &= keep;
  }
  return DEMO_PBM_OK;
}

int write_all(const char* path, const char* header, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return DEMO_PBM_E_FILE;
  bool ok = std::fputs(header, f) >= 0 && (size == 0 || std::fwrite(data, 1, size, f) == size);
  // Buffered bytes may reach the disk only at the close, so a failed close counts as a failed
  // write. The file is closed even when a write failed.
  if (std::fclose(f) != 0) ok = false;
  return ok ? DEMO_PBM_OK : DEMO_PBM_E_FILE;
}

}  // namespace

int demo_pbm_parse(const uint8_t* bytes, size_t size, DEMO_PBM* out) {
  if (!out) return DEMO_PBM_E_HEADER;
  *out = DEMO_PBM{};
  if (!bytes || size < 2 || bytes[0] != 'P' || (bytes[1] != '1' && bytes[1] != '4'))
    return DEMO_PBM_E_MAGIC;
  const bool plain = bytes[1] == '1';
  pbm_cursor c = {bytes, size, 2};
  // The magic must end here, so "P12 5" is refused rather than read as P1 with width 2.
  if (c.at < c.size && !is_space(c.p[c.at]) && c.p[c.at] != '#') return DEMO_PBM_E_MAGIC;
  DEMO_PBM img{};
  int rc = read_side(&c, &img.width);
  if (rc == DEMO_PBM_OK) rc = read_side(&c, &img.height);
  if (rc != DEMO_PBM_OK) return rc;
  img.stride = (img.width + 7) / 8;
  // A binary file must hold its pixels; a plain one at least a byte each.
  const size_t pixels_bytes = size_t(img.stride) * size_t(img.height);
  const size_t least = plain ? size_t(img.width) * size_t(img.height) : pixels_bytes;
  // Tested before the allocation, so a few bytes claiming huge sides do not cost up to 4096 *
  // 32767 bytes of memory. The blank that ends a binary header is not counted here, hence the
  // second length test in parse_binary.
  if (size - c.at < least) return DEMO_PBM_E_SHORT;
  // The memory must start zeroed, since parse_plain only ever sets bits.
  img.rows = static_cast<uint8_t*>(std::calloc(pixels_bytes, 1));
  if (!img.rows) return DEMO_PBM_E_MEMORY;
  rc = plain ? parse_plain(&c, &img) : parse_binary(&c, &img);
  if (rc != DEMO_PBM_OK) {
    demo_pbm_free(&img);
    return rc;
  }
  *out = img;
  return DEMO_PBM_OK;
}

int demo_pbm_read(const char* path, DEMO_PBM* out) {
  if (out) *out = DEMO_PBM{};
  if (!path || !out) return DEMO_PBM_E_FILE;
  FILE* f = std::fopen(path, "rb");
  if (!f) return DEMO_PBM_E_FILE;
  // The largest plain file: every pixel a digit and a space, plus a header.
  const size_t cap = size_t(DEMO_PBM_MAX_SIDE) * DEMO_PBM_MAX_SIDE * 2 + 4096;
  size_t used = 0, room = 1 << 16;
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(room));
  int rc = buf ? DEMO_PBM_OK : DEMO_PBM_E_MEMORY;
  while (rc == DEMO_PBM_OK) {
    // room doubles from 65536 and ends at 2147483648, the first power of two above cap
    // (2147356674). A file that fills even that is refused.
    if (used == room) {
      if (room >= cap) {
        rc = DEMO_PBM_E_FILE;
        break;
      }
      room *= 2;
      // A failed realloc leaves the old block allocated, so buf keeps its pointer until the free
      // at the end.
      uint8_t* grown = static_cast<uint8_t*>(std::realloc(buf, room));
      if (!grown) {
        rc = DEMO_PBM_E_MEMORY;
        break;
      }
      buf = grown;
    }
    const size_t n = std::fread(buf + used, 1, room - used, f);
    used += n;
    // At least one byte of room is left at this point, so a count of 0 means end of file or an
    // error, and ferror tells which.
    if (n == 0) {
      if (std::ferror(f)) rc = DEMO_PBM_E_FILE;
      break;
    }
  }
  std::fclose(f);
  // The parser copies the pixels into rows of its own, so buf can be freed whatever the result.
  if (rc == DEMO_PBM_OK) rc = demo_pbm_parse(buf, used, out);
  std::free(buf);
  return rc;
}

void demo_pbm_free(DEMO_PBM* image) {
  if (!image) return;
  std::free(image->rows);
  *image = DEMO_PBM{};
}

const char* demo_pbm_error_text(int result) {
  switch (result) {
    case DEMO_PBM_OK: return "ok";
    case DEMO_PBM_E_MAGIC: return "not a PBM file (P1 or P4)";
    case DEMO_PBM_E_HEADER: return "bad PBM header";
    case DEMO_PBM_E_SIZE: return "image side of 0 or above 32767";
    case DEMO_PBM_E_SHORT: return "pixel data ends early";
    case DEMO_PBM_E_DATA: return "plain PBM pixel other than 0 or 1";
    case DEMO_PBM_E_MEMORY: return "out of memory";
    case DEMO_PBM_E_FILE: return "file cannot be read or written";
    default: return "unknown error";
  }
}

int demo_pbm_write(const char* path, const uint8_t* rows, int width, int height, size_t stride) {
  if (!path || width <= 0 || height <= 0 || !rows) return DEMO_PBM_E_FILE;
  const size_t packed = (size_t(width) + 7) / 8;
  if (stride < packed) return DEMO_PBM_E_FILE;
  uint8_t* out = static_cast<uint8_t*>(std::malloc(packed * size_t(height)));
  if (!out) return DEMO_PBM_E_MEMORY;
  const uint8_t keep = (width & 7) ? uint8_t(0xFF00 >> (width & 7)) : 0xFF;
  for (int y = 0; y < height; y++) {
    // Packing into a copy leaves the caller's rows untouched and drops the bytes between them: at
    // width 10 and stride 4, two bytes of every four are written.
    std::memcpy(out + packed * y, rows + stride * y, packed);
    out[packed * y + packed - 1] &= keep;
  }
  char header[64];
  std::snprintf(header, sizeof header, "P4\n%d %d\n", width, height);
  const int rc = write_all(path, header, out, packed * size_t(height));
  std::free(out);
  return rc;
}

// Grey rows must follow each other without gaps, as there is no stride: pixel (x, y) is grey[y *
// width + x].
int demo_pgm_write(const char* path, const uint8_t* grey, int width, int height) {
  if (!path || width <= 0 || height <= 0 || !grey) return DEMO_PBM_E_FILE;
  char header[64];
  std::snprintf(header, sizeof header, "P5\n%d %d\n255\n", width, height);
  return write_all(path, header, grey, size_t(width) * size_t(height));
}
