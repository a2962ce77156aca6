// wire.h: test helpers. A unit builder in host byte order, a generator
// that writes valid wire bytes from a small layout description (written
// from the procedure table, independent of the filters), and decode and
// encode runners over the host-order memory stream.
//
// Layout description, tokens separated by blanks:
//   R       reserved word: random with lowest byte 0
//   L       any 32-bit unit          S  short, sign-extended
//   C       unsigned char unit       c  signed char, sign-extended
//   K<v>    the constant unit v
//   N       count unit n (random 0..5); n becomes the current count
//   ON      optional count: absent (current count 0) or present N
//   A{..}   array: the current count, then that many of the contents
//   Y       byte string of the current count, zero padded
//   Z       string of random length without zero bytes, zero padded
//   O{..}   optional: 0, or 1 and the contents
//   V<n>{..} the contents n times
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostmem.h"
#include "protocol/procs.h"

struct wire {
  std::vector<uint8_t> b;

  wire &unit(int32_t v) {
    uint8_t u[4];
    std::memcpy(u, &v, 4);
    b.insert(b.end(), u, u + 4);
    return *this;
  }
  wire &units(std::initializer_list<int32_t> vs) {
    for (int32_t v : vs)
      unit(v);
    return *this;
  }
  // Bytes, then zero bytes up to a multiple of 4.
  wire &bytes(const void *p, size_t n) {
    const uint8_t *q = static_cast<const uint8_t *>(p);
    b.insert(b.end(), q, q + n);
    while (b.size() % 4 != 0)
      b.push_back(0);
    return *this;
  }
  size_t size() const { return b.size(); }
};

class wire_gen {
public:
  explicit wire_gen(uint32_t seed) : rng_(seed) {}

  // Appends one instance of `desc` to out.
  void run(const std::string &desc, wire &out) {
    size_t pos = 0;
    seq(desc, pos, out, false);
  }

private:
  std::mt19937 rng_;
  uint32_t count_ = 0;

  uint32_t pick(uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_);
  }

  static void skip_blanks(const std::string &d, size_t &pos) {
    while (pos < d.size() && d[pos] == ' ')
      pos++;
  }

  static long number(const std::string &d, size_t &pos) {
    size_t used = 0;
    long v = std::stol(d.substr(pos), &used);
    pos += used;
    return v;
  }

  // Runs tokens until the end or a closing brace (consumed) when nested.
  void seq(const std::string &d, size_t &pos, wire &out, bool nested) {
    for (;;) {
      skip_blanks(d, pos);
      if (pos >= d.size())
        return;
      if (d[pos] == '}') {
        if (nested)
          pos++;
        return;
      }
      token(d, pos, out);
    }
  }

  // The contents of a {...} group starting at pos (at '{'), `times` times.
  void group(const std::string &d, size_t &pos, wire &out, uint32_t times) {
    pos++;  // '{'
    size_t start = pos;
    if (times == 0) {
      wire scratch;
      seq(d, pos, scratch, true);  // parse only
      return;
    }
    for (uint32_t i = 0; i < times; i++) {
      pos = start;
      seq(d, pos, out, true);
    }
  }

  void token(const std::string &d, size_t &pos, wire &out) {
    char t = d[pos++];
    switch (t) {
    case 'R': out.unit(int32_t(pick(0, 1) ? 0 : pick(0, 0xFFFFFF) << 8)); break;
    case 'L': out.unit(int32_t(pick(0, 0xFFFFFFFF))); break;
    case 'S': out.unit(int16_t(pick(0, 0xFFFF))); break;
    case 'C': out.unit(int32_t(pick(0, 255))); break;
    case 'c': out.unit(int8_t(pick(0, 255))); break;
    case 'K': out.unit(int32_t(number(d, pos))); break;
    case 'N':
      count_ = pick(0, 5);
      out.unit(int32_t(count_));
      break;
    case 'O':
      if (d[pos] == 'N') {
        pos++;
        if (pick(0, 3) == 0) {
          out.unit(0);
          count_ = 0;
        } else {
          count_ = pick(0, 5);
          out.unit(1).unit(int32_t(count_));
        }
      } else {
        bool present = pick(0, 2) != 0;
        out.unit(present ? 1 : 0);
        group(d, pos, out, present ? 1 : 0);
      }
      break;
    case 'A': {
      uint32_t n = count_;
      out.unit(int32_t(n));
      group(d, pos, out, n);
      break;
    }
    case 'V': {
      long n = number(d, pos);
      group(d, pos, out, uint32_t(n));
      break;
    }
    case 'Y': {
      std::vector<uint8_t> v(count_);
      for (auto &c : v)
        c = uint8_t(pick(0, 255));
      out.unit(int32_t(count_)).bytes(v.data(), v.size());
      break;
    }
    case 'Z': {
      std::vector<uint8_t> v(pick(0, 9));
      for (auto &c : v)
        c = uint8_t(pick(1, 255));
      out.unit(int32_t(v.size())).bytes(v.data(), v.size());
      break;
    }
    default:
      throw std::invalid_argument(std::string("bad layout token ") + t);
    }
  }
};

// A zeroed, aligned record area big enough for any procedure record.
struct record_area {
  alignas(16) unsigned char bytes[512];
  record_area() { std::memset(bytes, 0, sizeof bytes); }
  void *get() { return bytes; }
};

struct decode_result {
  bool ok;
  u_int consumed;
};

// Decodes `in` with `filter` into rec over the host-order stream.
inline decode_result decode_with(proc_filter filter, const std::vector<uint8_t> &in,
                                 void *rec, bool tell_left = true) {
  std::vector<uint8_t> copy(in);
  hostmem m;
  hostmem_create(&m, copy.data(), u_int(copy.size()), XDR_DECODE, tell_left);
  bool ok = filter(&m.xdr, rec) != 0;
  return {ok, m.pos};
}

// Encodes rec with `filter`; on success *out holds the bytes written.
inline bool encode_with(proc_filter filter, void *rec, std::vector<uint8_t> *out,
                        size_t room = 1 << 16) {
  out->assign(room, 0xAA);
  hostmem m;
  hostmem_create(&m, out->data(), u_int(room), XDR_ENCODE);
  bool ok = filter(&m.xdr, rec) != 0;
  out->resize(m.pos);
  return ok;
}

// Typed filter to the table's shape, for the shared records.
template <class T, bool_t (*F)(XDR *, T *)>
bool_t as_filter(XDR *xdrs, void *p) {
  return F(xdrs, static_cast<T *>(p));
}
