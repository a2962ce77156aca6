// Pools and byte buffers: ours against the system allocator and a growing
// std::vector on the same traffic, one line per operation.
#include <core/bytebuf.h>
#include <core/mem.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench_util.h"

namespace {

using bench::best_ns;
using bench::report;

volatile uintptr_t sink;

// Recognition-like churn: 40-byte records, 20000 live, random frees and
// new records in their place.
void bench_pool_churn() {
  constexpr int kLive = 20000, kSteps = 200000;
  std::vector<uint32_t> picks(kSteps);
  std::mt19937 rng(5);
  for (uint32_t& p : picks) p = rng() % kLive;
  std::vector<void*> objs(kLive);
  const int pool = mem_pool_create("bench", MEM_CAT_RECOGNITION, 1, 40, 100, nullptr);
  const double ours = best_ns([&] {
    for (void*& o : objs) o = mem_pool_alloc(pool);
    for (uint32_t p : picks) {
      mem_pool_free(pool, objs[p]);
      objs[p] = mem_pool_alloc(pool);
    }
    for (void* o : objs) mem_pool_free(pool, o);
    sink = reinterpret_cast<uintptr_t>(objs[0]);
  }, 5);
  const double ref = best_ns([&] {
    for (void*& o : objs) o = std::malloc(40);
    for (uint32_t p : picks) {
      std::free(objs[p]);
      objs[p] = std::malloc(40);
    }
    for (void* o : objs) std::free(o);
    sink = reinterpret_cast<uintptr_t>(objs[0]);
  }, 5);
  mem_pool_destroy(pool);
  report("pool_churn_40b", ours, ref);
}

// Variable-size objects of 30 to 2000 bytes, 2000 live, random frees.
void bench_variable_churn() {
  constexpr int kLive = 2000, kSteps = 100000;
  std::vector<uint32_t> picks(kSteps), sizes(kSteps + kLive);
  std::mt19937 rng(6);
  for (uint32_t& p : picks) p = rng() % kLive;
  for (uint32_t& s : sizes) s = 30 + rng() % 1971;
  std::vector<void*> objs(kLive);
  const double ours = best_ns([&] {
    size_t k = 0;
    for (void*& o : objs) o = mem_alloc(sizes[k++]);
    for (uint32_t p : picks) {
      mem_free(objs[p]);
      objs[p] = mem_alloc(sizes[k++]);
    }
    for (void* o : objs) mem_free(o);
    sink = reinterpret_cast<uintptr_t>(objs[0]);
  }, 5);
  const double ref = best_ns([&] {
    size_t k = 0;
    for (void*& o : objs) o = std::malloc(sizes[k++]);
    for (uint32_t p : picks) {
      std::free(objs[p]);
      objs[p] = std::malloc(sizes[k++]);
    }
    for (void* o : objs) std::free(o);
    sink = reinterpret_cast<uintptr_t>(objs[0]);
  }, 5);
  report("pool_variable_churn", ours, ref);
}

// Text output: a million small appends of 1 to 12 bytes; the host takes
// everything pending every 1024 pieces.
void bench_bytebuf_append() {
  constexpr int kPieces = 1000000;
  std::vector<uint8_t> sizes(kPieces);
  std::mt19937 rng(9);
  for (uint8_t& s : sizes) s = uint8_t(1 + rng() % 12);
  const uint8_t text[16] = "abcdefghijklmno";
  uint8_t out[4096];
  const double ours = best_ns([&] {
    KDL_BYTEBUF* b = BytebufNew(4096, 4096, mem_alloc, mem_free);
    for (int i = 0; i < kPieces; i++) {
      BytebufWrite(b, text, sizes[i], 1);
      if ((i & 1023) == 1023)
        while (BytebufRead(b, out, 1, sizeof out) > 0) {
        }
    }
    sink = uintptr_t(b->write - b->read);
    BytebufFree(b);
  }, 5);
  const double ref = best_ns([&] {
    std::vector<uint8_t> v;
    size_t read = 0;
    for (int i = 0; i < kPieces; i++) {
      v.insert(v.end(), text, text + sizes[i]);
      if ((i & 1023) == 1023) {
        while (read < v.size()) {
          const size_t n = std::min(sizeof out, v.size() - read);
          std::memcpy(out, v.data() + read, n);
          read += n;
        }
        v.clear();
        read = 0;
      }
    }
    sink = v.size() - read;
  }, 5);
  report("bytebuf_small_appends", ours, ref);
}

}  // namespace

int main() {
  mem_init(-1, -1);
  bench_pool_churn();
  bench_variable_churn();
  bench_bytebuf_append();
  mem_destroy_all();
  return 0;
}
