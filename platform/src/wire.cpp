// wire.cpp: the bytes a window leaves for other processes.
//
//   Datagrams     mw_dgram_encode, mw_dgram_decode
//   Entry files   mw_entry_format, mw_entry_parse
#include <cstdio>
#include <cstring>

#include "plat_internal.h"

// Turns window messages into fixed binary datagrams and window entries into short text files, and
// reads both back. A datagram is five 32-bit words in the machine's own byte order, copied with
// memcpy so that buffers need no alignment. The readers return 1 only when the whole input fits
// the form, and 0 otherwise.
static void put32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
static uint32_t get32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// out needs room for 20 bytes, as the last word starts at offset 16.
void mw_dgram_encode(const plat_msg *m, uint8_t *out) {
  put32(out, MW_DGRAM_MAGIC);
  put32(out + 4, m->window);
  put32(out + 8, m->msg);
  put32(out + 12, m->wparam);
  put32(out + 16, m->lparam);
}

int mw_dgram_decode(const uint8_t *buf, size_t len, plat_hwnd expect,
                    plat_msg *m) {
  if (buf == nullptr || len != MW_DGRAM_SIZE) return 0;
  if (get32(buf) != MW_DGRAM_MAGIC) return 0;
  // Zero is no valid window. All checks come before the first write to m, so a refused datagram
  // leaves it unchanged.
  if (get32(buf + 4) != expect || expect == 0) return 0;
  m->window = expect;
  m->msg = get32(buf + 8);
  m->wparam = get32(buf + 12);
  m->lparam = get32(buf + 16);
  return 1;
}

// Entry file: four lines, "krelwin", "pid=<decimal>", "class=<text>",
// "title=<text>", each ended by a line feed.
std::string mw_entry_format(const plat_win_entry *e) {
  // Class and title must hold no line feed: it would end the line early and mw_entry_parse would
  // refuse the file.
  std::string s = "krelwin\npid=";
  s += std::to_string(e->pid);
  s += "\nclass=";
  s += e->cls;
  s += "\ntitle=";
  s += e->title;
  s += "\n";
  return s;
}

// Reads "<key><text>\n" at *pos into out (room cap, terminator included).
static int entry_field(const char *buf, size_t len, size_t *pos,
                       const char *key, char *out, size_t cap) {
  size_t klen = strlen(key);
  if (len - *pos < klen || memcmp(buf + *pos, key, klen) != 0) return 0;
  size_t start = *pos + klen;
  const void *nl = memchr(buf + start, '\n', len - start);
  if (nl == nullptr) return 0;
  size_t n = static_cast<size_t>(static_cast<const char *>(nl) - (buf + start));
  if (n >= cap) return 0;
  // A 0 inside would cut the text short for anyone reading it as a C string.
  if (memchr(buf + start, '\0', n) != nullptr) return 0;
  memcpy(out, buf + start, n);
  out[n] = '\0';
  *pos = start + n + 1;
  return 1;
}

// Leaves e->window unset, and on failure may already have changed the class or title.
int mw_entry_parse(const char *buf, size_t len, plat_win_entry *e) {
  if (buf == nullptr) return 0;
  size_t pos = 0;
  char magic[2];
  char pid[12];
  if (!entry_field(buf, len, &pos, "krelwin", magic, sizeof magic)) return 0;
  if (!entry_field(buf, len, &pos, "pid=", pid, sizeof pid)) return 0;
  if (!entry_field(buf, len, &pos, "class=", e->cls, sizeof e->cls)) return 0;
  if (!entry_field(buf, len, &pos, "title=", e->title, sizeof e->title))
    return 0;
  // Bytes after the title line are refused; an empty title is allowed.
  if (pos != len || e->cls[0] == '\0') return 0;
  // The pid: 1..2^31-1, digits only.
  if (pid[0] == '\0') return 0;
  // 64 bits wide, so the step past 2^31-1 is still exact when it is tested.
  int64_t v = 0;
  for (const char *p = pid; *p != '\0'; p++) {
    if (*p < '0' || *p > '9') return 0;
    v = v * 10 + (*p - '0');
    if (v > 0x7FFFFFFF) return 0;
  }
  if (v == 0) return 0;
  e->pid = static_cast<int32_t>(v);
  return 1;
}
