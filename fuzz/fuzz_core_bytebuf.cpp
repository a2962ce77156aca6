// fuzz_core_bytebuf: drives one byte buffer with operations read from the
// input and checks it against a plain byte queue after every step.
//
// Input: byte 0 the buffer kind (low 2 bits: 0 growable, 1 owned without
// growth, 2 or 3 fixed over an exact-size block; bits 2-7 the size), byte 1 the
// growth step, then operations of 3 bytes: op, a, b
// (0 write a-sized records b times, 1 read, 2 getc, 3 putc a, 4 seek,
// 5 can-write, 6 refuse the next allocation, 7 set the end flag).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "core/bytebuf.h"

namespace {

bool refuse;
int live;

void* fz_alloc(size_t size) {
  if (refuse) {
    refuse = false;
    return nullptr;
  }
  live++;
  return std::malloc(size);
}

void fz_free(void* block) {
  if (!block) return;
  live--;
  std::free(block);
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int kind = data[0] & 3;
  const int32_t initial = 1 + (data[0] >> 2);
  const int32_t step = data[1];
  refuse = false;
  live = 0;
  KDL_BYTEBUF fixed;
  uint8_t* block = nullptr;
  KDL_BYTEBUF* b;
  if (kind == 2 || kind == 3) {
    block = static_cast<uint8_t*>(std::malloc(size_t(initial)));
    BytebufInit(&fixed, block, initial, 0);
    b = &fixed;
  } else {
    b = BytebufNew(initial, kind == 0 ? step : 0, fz_alloc, fz_free);
    if (!b) return 0;
  }
  std::deque<uint8_t> model;
  std::vector<uint8_t> scratch;
  uint8_t next = 0;
  for (size_t i = 2; i + 3 <= size; i += 3) {
    const uint8_t op = data[i] % 8, a = data[i + 1], c = data[i + 2];
    switch (op) {
      case 0: {
        const int32_t rs = a % 17, count = c % 9;
        scratch.assign(size_t(rs) * count, 0);
        for (uint8_t& x : scratch) x = next++;
        const uint8_t* before = b->data;
        const int32_t cap = b->capacity;
        const uint32_t err = b->error;
        const int32_t n = BytebufWrite(b, scratch.data(), rs, count);
        check(n >= 0 && n <= count);
        model.insert(model.end(), scratch.begin(), scratch.begin() + size_t(n) * rs);
        if (n < count && b->error != err) check(b->data == before && b->capacity == cap);
        break;
      }
      case 1: {
        const int32_t rs = a % 17, count = c % 9;
        scratch.assign(size_t(rs) * count + 1, 0xA5);
        const int32_t n = BytebufRead(b, scratch.data(), rs, count);
        const int32_t want = rs > 0 && count > 0 ? std::min<int32_t>(count, int32_t(model.size()) / rs) : 0;
        check(n == want);
        for (size_t k = 0; k < size_t(n) * rs; k++) {
          check(scratch[k] == model.front());
          model.pop_front();
        }
        check(scratch[size_t(n) * rs] == 0xA5);
        break;
      }
      case 2: {
        const int ch = BytebufGetc(b);
        if (model.empty()) {
          check(ch == -1);
        } else {
          check(ch == model.front());
          model.pop_front();
        }
        break;
      }
      case 3:
        if (BytebufPutc(b, a) == 0) model.push_back(a);
        break;
      case 4: {
        // Seeks move positions over bytes the model cannot follow; resync.
        const int32_t offset = int32_t(int8_t(c)) * (a & 0x80 ? 97 : 1);
        const int32_t pos = BytebufSeek(b, a & 1, offset, (a >> 1) % 4);
        check(pos >= -1 && pos <= b->capacity);
        model.assign(b->read, b->write);
        break;
      }
      case 5:
        check(BytebufCanWrite(b) == (b->write - b->read < b->capacity || (b->step > 0)));
        break;
      case 6:
        refuse = true;
        break;
      case 7:
        b->end = 1;
        check(BytebufAtEnd(b) == (model.empty() ? 1 : 0));
        break;
    }
    check(b->data <= b->read && b->read <= b->write && b->write <= b->data + b->capacity);
    check(size_t(b->write - b->read) == model.size());
  }
  if (block) {
    std::free(block);
  } else {
    BytebufFree(b);
    check(live == 0);
  }
  return 0;
}
