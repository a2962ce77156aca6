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

using bench::report;

// Rounds of ours and the reference, alternating; the best of each counts.
constexpr int kRounds = 7;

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
  // Each new record is stamped with its step; the stamps of the records
  // freed add up to the same sum on both sides.
  uint64_t sum_ours = 0, sum_ref = 0;
  auto churn = [&](auto alloc, auto release, uint64_t* sum) {
    *sum = 0;
    uint32_t step = 0;
    auto make = [&] {
      void* o = alloc();
      if (o) *static_cast<uint32_t*>(o) = ++step;
      return o;
    };
    auto drop = [&](void* o) {
      if (o) *sum += *static_cast<uint32_t*>(o);
      release(o);
    };
    for (void*& o : objs) o = make();
    for (uint32_t p : picks) {
      drop(objs[p]);
      objs[p] = make();
    }
    for (void* o : objs) drop(o);
    sink = reinterpret_cast<uintptr_t>(objs[0]);
  };
  const bench::Timing t = bench::interleaved(
      [&] {
        churn([&] { return mem_pool_alloc(pool); }, [&](void* o) { mem_pool_free(pool, o); },
              &sum_ours);
      },
      [&] { churn([] { return std::malloc(40); }, [](void* o) { std::free(o); }, &sum_ref); },
      1, 1, kRounds);
  mem_pool_destroy(pool);
  bench::expect_same(sum_ours == sum_ref && sum_ref > 0, "pool_churn_40b: the records' stamps differ");
  report("pool_churn_40b", t);
}

// Variable-size objects of 30 to 2000 bytes, 2000 live, random frees.
void bench_variable_churn() {
  constexpr int kLive = 2000, kSteps = 100000;
  std::vector<uint32_t> picks(kSteps), sizes(kSteps + kLive);
  std::mt19937 rng(6);
  for (uint32_t& p : picks) p = rng() % kLive;
  for (uint32_t& s : sizes) s = 30 + rng() % 1971;
  std::vector<void*> objs(kLive);
  // Each object holds its size in its first and last bytes; the frees add
  // them up, the same on both sides.
  uint64_t sum_ours = 0, sum_ref = 0;
  auto churn = [&](auto alloc, auto release, uint64_t* sum) {
    *sum = 0;
    size_t k = 0;
    auto make = [&] {
      const uint32_t n = sizes[k++];
      auto* o = static_cast<uint8_t*>(alloc(n));
      if (o) o[0] = o[n - 1] = uint8_t(n);
      return static_cast<void*>(o);
    };
    auto drop = [&](void* o, uint32_t n) {
      if (o) *sum += static_cast<uint8_t*>(o)[0] + static_cast<uint8_t*>(o)[n - 1];
      release(o);
    };
    std::vector<uint32_t> size_of(kLive);
    for (int i = 0; i < kLive; i++) {
      size_of[size_t(i)] = sizes[k];
      objs[size_t(i)] = make();
    }
    for (uint32_t p : picks) {
      drop(objs[p], size_of[p]);
      size_of[p] = sizes[k];
      objs[p] = make();
    }
    for (int i = 0; i < kLive; i++) drop(objs[size_t(i)], size_of[size_t(i)]);
    sink = reinterpret_cast<uintptr_t>(objs[0]);
  };
  const bench::Timing t = bench::interleaved([&] { churn(mem_alloc, mem_free, &sum_ours); },
                                              [&] { churn(std::malloc, std::free, &sum_ref); },
                                              1, 1, kRounds);
  bench::expect_same(sum_ours == sum_ref && sum_ref > 0, "pool_variable_churn: the objects' bytes differ");
  report("pool_variable_churn", t);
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
  // What the host takes, summed by byte and position, and what is left.
  uint64_t sum_ours = 0, sum_ref = 0, left_ours = 0, left_ref = 0;
  auto take = [&](size_t n, uint64_t* sum, uint64_t* at) {
    for (size_t i = 0; i < n; i++) *sum += out[i] * (++*at % 251);
  };
  auto ours = [&] {
    uint64_t at = 0;
    sum_ours = 0;
    KDL_BYTEBUF* b = BytebufNew(4096, 4096, mem_alloc, mem_free);
    for (int i = 0; i < kPieces; i++) {
      BytebufWrite(b, text, sizes[i], 1);
      if ((i & 1023) == 1023) {
        int32_t n;
        while ((n = BytebufRead(b, out, 1, sizeof out)) > 0) take(size_t(n), &sum_ours, &at);
      }
    }
    left_ours = uint64_t(b->write - b->read);
    sink = uintptr_t(left_ours);
    BytebufFree(b);
  };
  auto ref = [&] {
    uint64_t at = 0;
    sum_ref = 0;
    std::vector<uint8_t> v;
    size_t read = 0;
    for (int i = 0; i < kPieces; i++) {
      v.insert(v.end(), text, text + sizes[i]);
      if ((i & 1023) == 1023) {
        while (read < v.size()) {
          const size_t n = std::min(sizeof out, v.size() - read);
          std::memcpy(out, v.data() + read, n);
          take(n, &sum_ref, &at);
          read += n;
        }
        v.clear();
        read = 0;
      }
    }
    left_ref = v.size() - read;
    sink = left_ref;
  };
  const bench::Timing t = bench::interleaved(ours, ref, 1, 1, kRounds);
  bench::expect_same(sum_ours == sum_ref && left_ours == left_ref && sum_ref > 0,
                     "bytebuf_small_appends: the bytes taken differ");
  report("bytebuf_small_appends", t);
}

}  // namespace

int main() {
  mem_init(-1, -1);
  bench_pool_churn();
  bench_variable_churn();
  bench_bytebuf_append();
  mem_destroy_all();
  return bench::exit_code();
}
