// kit_text.h (private): text helpers the kit's libraries share: reading a
// whole text file with a size limit, and bytes as lower-case hex.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum kit_read_result { KIT_READ_OK, KIT_READ_MISSING, KIT_READ_TOO_LARGE, KIT_READ_ERROR };

// *text := the whole file at path; refused once it passes max_bytes. A read
// that fails part way is an error, never a shorter text.
inline kit_read_result kit_read_text(const char* path, size_t max_bytes, std::string* text) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return KIT_READ_MISSING;
  text->clear();
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    text->append(buf, n);
    if (text->size() > max_bytes) {
      std::fclose(f);
      return KIT_READ_TOO_LARGE;
    }
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    text->clear();
    return KIT_READ_ERROR;
  }
  return KIT_READ_OK;
}

// Two lower-case hex digits a byte.
inline std::string kit_hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string o;
  for (uint8_t x : b) {
    o += d[x >> 4];
    o += d[x & 15];
  }
  return o;
}
