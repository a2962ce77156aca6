// mem_stream.h: a token data stream over bytes in memory, with the
// buffered file's rules (a seek beyond the end fails; writes extend), and
// a TIFF builder over it for the tests and fuzz targets.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tok.h"

// Stands in for a file token's stream: st carries the four static call-backs and a handle that
// points back to this object, and the call-backs work on data and pos through it. Code under test
// gets &st. The position stays between 0 and the data size, since a seek outside that range fails
// and reads and writes move it within the data.
struct mem_file {
  std::vector<uint8_t> data;
  int64_t pos = 0;
  int64_t fail_writes_after = -1;  // bytes accepted before writes fail (-1 never)
  tok_data_stream st{};

  explicit mem_file(std::vector<uint8_t> d = {}) : data(std::move(d)) {
    tok_stream_init(&st, this, rd, wr, sk, tl);
  }
  // st holds this object's address, so a copied or moved object would have a stream that still
  // works on the old one.
  mem_file(const mem_file &) = delete;
  mem_file &operator=(const mem_file &) = delete;

  static mem_file *of(void *h) { return static_cast<mem_file *>(h); }
  static int32_t rd(void *h, int32_t n, void *buf) {
    mem_file *m = of(h);
    if (n <= 0)
      return 0;
    // A read near the end is cut short: with 3 bytes left, a request for 10 returns 3 and the next
    // one returns 0.
    int64_t left = int64_t(m->data.size()) - m->pos;
    int64_t k = left < n ? left : n;
    if (k <= 0)
      return 0;
    std::memcpy(buf, m->data.data() + m->pos, size_t(k));
    m->pos += k;
    return int32_t(k);
  }
  static int32_t wr(void *h, int32_t n, const void *buf) {
    mem_file *m = of(h);
    if (n <= 0)
      return 0;
    // The allowance runs down across calls. With 10 bytes left, a write of 16 stores 10 and
    // returns 10, and the next write returns 0; both a short write and a full failure can be
    // produced.
    if (m->fail_writes_after >= 0) {
      if (m->fail_writes_after < n)
        n = int32_t(m->fail_writes_after);
      m->fail_writes_after -= n;
      if (n == 0)
        return 0;
    }
    // Grows the data by the part beyond its end and overwrites the rest. As pos is at most the
    // size, no gap can arise.
    if (size_t(m->pos) + size_t(n) > m->data.size())
      m->data.resize(size_t(m->pos) + size_t(n));
    std::memcpy(m->data.data() + m->pos, buf, size_t(n));
    m->pos += n;
    return n;
  }
  static int32_t sk(void *h, int64_t off, int32_t origin) {
    mem_file *m = of(h);
    // Origins are 0 start, 1 current position, 2 end. Any other value gives base -1 and fails.
    int64_t base = origin == 0 ? 0 : origin == 1 ? m->pos : origin == 2 ? int64_t(m->data.size()) : -1;
    if (base < 0)
      return -1;
    int64_t t = base + off;
    // The exact end is a valid position, where reads return 0 and writes append. A failed seek
    // leaves pos unchanged.
    if (t < 0 || t > int64_t(m->data.size()))
      return -1;
    m->pos = t;
    return 0;
  }
  static int64_t tl(void *h) { return of(h)->pos; }
};

// Builds TIFF files entry by entry: values that do not fit an entry are
// placed before their directory; any type, any count, any byte order.
struct tiff_builder {
  enum { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5 };
  struct entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint32_t> vals;  // RATIONAL: numerator, denominator pairs
    bool raw = false;            // value word given as it stands
    uint32_t word = 0;
  };
  bool mm = false;
  std::vector<uint8_t> out;

  // Writes the 8-byte TIFF header: byte order mark, 42, offset of the first directory. That offset
  // is seldom known yet, so callers add strips and a directory and then set it with first().
  explicit tiff_builder(bool motorola = false, uint32_t first = 0) : mm(motorola) {
    out = {uint8_t(mm ? 'M' : 'I'), uint8_t(mm ? 'M' : 'I')};
    put16(42);
    put32(first);
  }

  static entry S(uint16_t tag, std::vector<uint32_t> v) {
    return {tag, SHORT, uint32_t(v.size()), v};
  }
  static entry L(uint16_t tag, std::vector<uint32_t> v) { return {tag, LONG, uint32_t(v.size()), v}; }
  // The count is 1 although vals holds two numbers; ifd() allows for this pair when it works out
  // sizes.
  static entry R(uint16_t tag, uint32_t num, uint32_t den) { return {tag, RATIONAL, 1, {num, den}}; }
  // The count includes the closing zero, as TIFF asks of ASCII values: "ab" has count 3.
  static entry A(uint16_t tag, const std::string &s) {
    entry e{tag, ASCII, uint32_t(s.size() + 1), {}};
    for (char c : s)
      e.vals.push_back(uint8_t(c));
    e.vals.push_back(0);
    return e;
  }
  // An entry whose value word is given (an offset, or values in place).
  static entry raw_entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t word) {
    entry e{tag, type, count, {}};
    e.raw = true;
    e.word = word;
    return e;
  }

  void put16(uint32_t v) {
    if (mm) {
      out.push_back(uint8_t(v >> 8));
      out.push_back(uint8_t(v));
    } else {
      out.push_back(uint8_t(v));
      out.push_back(uint8_t(v >> 8));
    }
  }
  void put32(uint32_t v) {
    if (mm) {
      put16(v >> 16);
      put16(v & 0xFFFF);
    } else {
      put16(v & 0xFFFF);
      put16(v >> 16);
    }
  }
  // Cuts the output at the field, writes the value in the file's byte order and puts the tail
  // back, so no offset moves. The four bytes must already exist.
  void patch32(size_t at, uint32_t v) {
    std::vector<uint8_t> save(out.begin() + long(at) + 4, out.end());
    out.resize(at);
    put32(v);
    out.insert(out.end(), save.begin(), save.end());
  }
  void first(uint32_t off) { patch32(4, off); }

  uint32_t blob(const std::vector<uint8_t> &b) {
    uint32_t at = uint32_t(out.size());
    out.insert(out.end(), b.begin(), b.end());
    return at;
  }
  static size_t unit(uint16_t type) {
    switch (type) {
    case BYTE:
    case ASCII: return 1;
    case SHORT: return 2;
    case LONG: return 4;
    case RATIONAL: return 8;
    default: return 4;
    }
  }
  void put_val(uint16_t type, uint32_t v) {
    if (type == BYTE || type == ASCII)
      out.push_back(uint8_t(v));
    else if (type == SHORT)
      put16(v);
    else
      put32(v);
  }
  // Appends a directory (with its outside values first). Returns its offset.
  uint32_t ifd(const std::vector<entry> &es, uint32_t next = 0) {
    // Runs in two passes: the first writes the values that do not fit an entry and notes their
    // offsets, the second writes the directory. Entries must lie next to each other, so nothing
    // can be placed between them later.
    std::vector<uint32_t> words(es.size());
    for (size_t i = 0; i < es.size(); i++) {
      const entry &e = es[i];
      if (e.raw) {
        words[i] = e.word;
        continue;
      }
      // An entry has room for 4 bytes: two SHORTs stay inside, three take 6 bytes and go outside.
      // A RATIONAL takes 8 bytes and goes outside in any case.
      if (unit(e.type) * e.vals.size() / (e.type == RATIONAL ? 2 : 1) > 4 || e.type == RATIONAL) {
        // TIFF wants values and directories at even offsets, and strips of odd length may precede
        // them.
        while (out.size() & 1)
          out.push_back(0);
        words[i] = uint32_t(out.size());
        for (uint32_t v : e.vals)
          put_val(e.type == RATIONAL ? uint16_t(LONG) : e.type, v);
      }
    }
    while (out.size() & 1)
      out.push_back(0);
    uint32_t at = uint32_t(out.size());
    put16(uint32_t(es.size()));
    for (size_t i = 0; i < es.size(); i++) {
      const entry &e = es[i];
      put16(e.tag);
      put16(e.type);
      put32(e.count);
      // Must be the exact opposite of the test in the first pass, or an entry would be written
      // with an offset that was never set.
      bool inside = !e.raw && e.type != RATIONAL && unit(e.type) * e.vals.size() <= 4;
      if (!inside) {
        put32(words[i]);
        continue;
      }
      size_t start = out.size();
      for (uint32_t v : e.vals)
        put_val(e.type, v);
      // Short values stand at the front of the 4-byte field in either byte order, with the padding
      // behind them.
      while (out.size() < start + 4)
        out.push_back(0);
    }
    put32(next);
    return at;
  }
  // The next-directory field of the directory at `dir`.
  void link(uint32_t dir, uint32_t next) {
    // The entry count is read back in the file's byte order. The link field follows the 2-byte
    // count and n entries of 12 bytes: for 3 entries at offset 100 it is at 138.
    uint32_t n = mm ? uint32_t(out[dir]) << 8 | out[dir + 1] : uint32_t(out[dir + 1]) << 8 | out[dir];
    patch32(dir + 2 + 12 * n, next);
  }
};
