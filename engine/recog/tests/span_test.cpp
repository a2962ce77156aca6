// Span pool and span sources: the whole-row source against a per-pixel
// run finder, the pool's lists, run bytes, and the blocks no source takes.
#include "recog_support.h"

#include <algorithm>
#include <deque>
#include <random>

namespace {

const bool registered = recog_env_register();

// The spans of a list walked from one of its ends.
std::vector<uint32_t> walk_list(uint32_t end) {
  std::vector<uint32_t> walk;
  for (uint32_t prev = 0, cur = end; cur;) {
    walk.push_back(cur);
    const uint32_t next = span_step(prev, cur);
    prev = cur;
    cur = next;
  }
  return walk;
}

// Every run of the block, the slow way: pixel by pixel, inside the width.
std::vector<SpanRun> pixel_runs(const Bitmap& bm, int from, int to, int x0, int y0) {
  std::vector<SpanRun> out;
  for (int y = from; y < to; ++y)
    for (int x = 0; x < bm.width;) {
      if (!bm.get(x, y)) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < bm.width && bm.get(x, y)) ++x;
      out.push_back({y + y0, start + x0, x - 1 + x0});
    }
  return out;
}

// Every span a started source hands out, each freed again; the end code.
std::vector<SpanRun> source_runs(KDL_PAGE_IMAGE* block, int* end_code) {
  std::vector<SpanRun> out;
  for (;;) {
    KDL_SPAN* s = nullptr;
    uint16_t region = 0;
    const int code = span_source_next(&s, &region, block);
    if (code != 0) {
      *end_code = code;
      return out;
    }
    EXPECT_EQ(s->link, 0u);
    out.push_back({s->row, s->first, s->last});
    span_free(s);
  }
}

// A bitmap whose pad bits past the width are all set: no run may use them.
Bitmap padded(int w, int h) {
  Bitmap bm(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = w; x < bm.bpr * 8; ++x) bm.bytes[size_t(y) * bm.bpr + x / 8] |= uint8_t(0x80 >> (x % 8));
  return bm;
}

struct RowCase {
  const char* what;
  int width;
  std::vector<std::pair<int, int>> ink;  // inclusive pixel ranges of row 0
  std::vector<SpanRun> runs;
};

TEST(SpanRows, PartCasesGiveTheirRuns) {
  const RowCase cases[] = {
      {"run ends at a byte's last bit, next byte starts white", 24, {{2, 7}, {9, 10}},
       {{0, 2, 7}, {0, 9, 10}}},
      {"run across several all-black bytes is one span", 48, {{5, 40}}, {{0, 5, 40}}},
      {"last byte partly outside the width", 13, {{10, 12}}, {{0, 10, 12}}},
      {"run reaching the last pixel ends at width - 1", 20, {{16, 19}}, {{0, 16, 19}}},
      {"whole row black", 32, {{0, 31}}, {{0, 0, 31}}},
      {"single pixels at both ends", 17, {{0, 0}, {16, 16}}, {{0, 0, 0}, {0, 16, 16}}},
      {"run from an all-black byte into a partial one", 30, {{8, 27}}, {{0, 8, 27}}},
  };
  for (const RowCase& c : cases) {
    Bitmap bm = padded(c.width, 2);
    for (auto [a, b] : c.ink)
      for (int x = a; x <= b; ++x) bm.set(x, 0);
    bm.set(0, 1);  // the next run comes from the next row
    KDL_PAGE_IMAGE block = block_of(bm, 0, 2, 0);
    ASSERT_EQ(span_source_start(&block), 0) << c.what;
    int end = 0;
    std::vector<SpanRun> want = c.runs;
    want.push_back({1, 0, 0});
    EXPECT_EQ(source_runs(&block, &end), want) << c.what;
    EXPECT_EQ(end, SPAN_PAGE_DONE) << c.what;
  }
}

TEST(SpanRows, RandomRowsEqualThePixelRunFinder) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 300; ++trial) {
    const int w = 1 + int(rng() % 130), h = 1 + int(rng() % 12);
    Bitmap bm = padded(w, h);
    const int mode = trial % 3;  // sparse, dense, whole black bytes
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool on = mode == 0 ? rng() % 5 == 0 : mode == 1 ? rng() % 3 != 0 : (x / 8 + y) % 3 != 0;
        if (on) bm.set(x, y);
      }
    const int x0 = int(rng() % 3000), y0 = int(rng() % 3000);
    KDL_PAGE_IMAGE block = block_of(bm, 0, h, 0, x0, y0);
    ASSERT_EQ(span_source_start(&block), 0);
    int end = 0;
    ASSERT_EQ(source_runs(&block, &end), pixel_runs(bm, 0, h, x0, y0 + 0)) << "trial " << trial;
    EXPECT_EQ(end, SPAN_PAGE_DONE);
    EXPECT_EQ(span_pool.free_count, span_pool.count);
  }
}

TEST(SpanRows, WhiteBlockEndsByTheMoreFlagAndThePageImageBit) {
  Bitmap bm(40, 5);
  struct {
    int more;
    bool page_present;
    int code;
  } cases[] = {{1, false, SPAN_BLOCK_DONE}, {0, false, SPAN_PAGE_DONE}, {1, true, SPAN_PAGE_DONE}};
  for (const auto& c : cases) {
    if (c.page_present) eng_status_set(STATUS_STATE, int32_t(STATE_PAGE_IMAGE));
    KDL_PAGE_IMAGE block = block_of(bm, 0, 5, c.more);
    ASSERT_EQ(span_source_start(&block), 0);
    int end = 0;
    EXPECT_TRUE(source_runs(&block, &end).empty());
    EXPECT_EQ(end, c.code);
    EXPECT_EQ(block.reserved13, SPAN_STATE_DONE);
    eng_status_set(STATUS_STATE, -int32_t(STATE_PAGE_IMAGE));
  }
}

TEST(SpanRows, EmptyFreeListGivesMinusOneAndReadingGoesOn) {
  ASSERT_TRUE(set_span_count(5));
  Bitmap bm(64, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 64; x += 4) bm.set(x, y);  // 16 runs a row
  KDL_PAGE_IMAGE block = block_of(bm, 0, 4, 0);
  ASSERT_EQ(span_source_start(&block), 0);
  std::vector<KDL_SPAN*> held;
  std::vector<SpanRun> got;
  int shortages = 0;
  for (;;) {
    KDL_SPAN* s = nullptr;
    uint16_t region = 0;
    const int code = span_source_next(&s, &region, &block);
    if (code == SPAN_NO_FREE) {
      ++shortages;
      ASSERT_EQ(span_pool.free_count, 0u);
      for (KDL_SPAN* h : held) span_free(h);
      held.clear();
      continue;
    }
    if (code != 0) break;
    got.push_back({s->row, s->first, s->last});
    held.push_back(s);
  }
  for (KDL_SPAN* h : held) span_free(h);
  EXPECT_EQ(got, pixel_runs(bm, 0, 4, 0, 0));
  EXPECT_GT(shortages, 10);
  EXPECT_EQ(span_pool.free_count, 5u);
  ASSERT_TRUE(set_span_count(60000));
}

TEST(SpanPool, FreshPoolWalksInOrderAndFreeingAddsItsCount) {
  ASSERT_TRUE(set_span_count(1000));
  EXPECT_EQ(span_pool.size, 1000u * sizeof(KDL_SPAN));
  EXPECT_EQ(span_pool.low_water, 3200u);
  uint32_t far = 0;
  EXPECT_EQ(span_chain_count(span_free_head(), &far), 1000u);
  EXPECT_EQ(far, span_free_tail());
  // From the head in array order, from the tail in reverse.
  uint32_t prev = 0, cur = span_free_head();
  for (uint32_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(span_at(cur), span_pool.array + i);
    const uint32_t next = span_step(prev, cur);
    prev = cur;
    cur = next;
  }
  prev = 0, cur = span_free_tail();
  for (uint32_t i = 1000; i-- > 0;) {
    ASSERT_EQ(span_at(cur), span_pool.array + i);
    const uint32_t next = span_step(prev, cur);
    prev = cur;
    cur = next;
  }
  // Take k, chain them, free the chain: the count comes back by k.
  for (uint32_t k : {1u, 2u, 17u, 400u}) {
    uint32_t head = 0, tail = 0;
    for (uint32_t i = 0; i < k; ++i) span_chain_append(&head, &tail, span_number(span_take()));
    EXPECT_EQ(span_pool.free_count, 1000u - k);
    span_free_chain(head, tail);
    EXPECT_EQ(span_pool.free_count, 1000u);
    EXPECT_EQ(span_chain_count(span_free_head(), nullptr), 1000u);
  }
  span_free_chain(0, 0);
  EXPECT_EQ(span_pool.free_count, 1000u);
  ASSERT_TRUE(set_span_count(60000));
}

// The free list against a plain queue of numbers (array order at the reset,
// takes from the front, frees at the back), over pools that span several
// of the batches the links are written in: every take gives the queue's
// front, and after each round the whole list walks as the queue does,
// from either end.
TEST(SpanPool, TakesAndFreesFollowAQueueAcrossTheLazyThreading) {
  std::mt19937 rng(11);
  for (int32_t count : {2, 3, 4096, 4097, 4098, 13001}) {
    ASSERT_TRUE(set_span_count(count)) << count;
    std::deque<uint32_t> model;
    for (uint32_t i = 1; i <= uint32_t(count); ++i) model.push_back(i);
    std::vector<uint32_t> held;
    for (int round = 0; round < 6; ++round) {
      const uint32_t takes = rng() % (uint32_t(count) / 2 + 2);
      for (uint32_t k = 0; k < takes && !model.empty(); ++k) {
        KDL_SPAN* s = span_take();
        ASSERT_NE(s, nullptr) << count;
        ASSERT_EQ(span_number(s), model.front()) << count << " round " << round;
        EXPECT_EQ(s->link, 0u);
        model.pop_front();
        held.push_back(span_number(s));
      }
      std::shuffle(held.begin(), held.end(), rng);
      // Free some one by one and some as a chain.
      const size_t singles = held.size() / 3, chained = held.size() / 3;
      for (size_t i = 0; i < singles; ++i) {
        span_free(span_at(held.back()));
        model.push_back(held.back());
        held.pop_back();
      }
      uint32_t head = 0, tail = 0;
      for (size_t i = 0; i < chained; ++i) {
        span_chain_append(&head, &tail, held.back());
        model.push_back(held.back());
        held.pop_back();
      }
      span_free_chain(head, tail);
      ASSERT_EQ(span_pool.free_count, model.size()) << count;
      if (round % 2 == 1 || model.size() == size_t(count)) {
        ASSERT_EQ(walk_list(span_free_head()), std::vector<uint32_t>(model.begin(), model.end())) << count;
        ASSERT_EQ(walk_list(span_free_tail()), std::vector<uint32_t>(model.rbegin(), model.rend())) << count;
      }
    }
    // Everything taken: the list runs dry, then refills.
    while (!model.empty()) {
      KDL_SPAN* s = span_take();
      ASSERT_NE(s, nullptr);
      ASSERT_EQ(span_number(s), model.front());
      model.pop_front();
      held.push_back(span_number(s));
    }
    EXPECT_EQ(span_take(), nullptr);
    EXPECT_EQ(span_pool.free_count, 0u);
    for (uint32_t n : held) span_free(span_at(n));
    EXPECT_EQ(span_pool.free_count, uint32_t(count));
    EXPECT_EQ(span_number(span_take()), held.front());
  }
  ASSERT_TRUE(set_span_count(60000));
}

// A fresh pool's spans come out cleared in array order from the row source
// too, past the first batch of links.
TEST(SpanPool, RowSourceTakesAFreshPoolInArrayOrder) {
  ASSERT_TRUE(set_span_count(9000));
  Bitmap bm(64, 700);
  for (int y = 0; y < 700; ++y)
    for (int x = 0; x < 64; x += 8) bm.set(x, y);  // 8 runs a row, 5600 in all
  KDL_PAGE_IMAGE block = block_of(bm, 0, 700, 0);
  ASSERT_EQ(span_source_start(&block), 0);
  std::vector<KDL_SPAN*> got;
  for (;;) {
    KDL_SPAN* s = nullptr;
    uint16_t region = 0;
    if (span_source_next(&s, &region, &block) != 0) break;
    got.push_back(s);
  }
  ASSERT_EQ(got.size(), 5600u);
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], span_pool.array + i);
    ASSERT_EQ(got[i]->row, i / 8);
    ASSERT_EQ(got[i]->first, (i % 8) * 8);
  }
  EXPECT_EQ(span_pool.free_count, 9000u - 5600u);
  // The rest is still cleared and in order.
  for (uint32_t i = 5600; i < 9000; ++i) {
    KDL_SPAN* s = span_take();
    ASSERT_EQ(s, span_pool.array + i);
    ASSERT_EQ(s->row | s->first | s->last, 0);
  }
  for (KDL_SPAN* s : got) span_free(s);
  ASSERT_TRUE(set_span_count(60000));
}

TEST(SpanPool, CountsThatCannotBeThreadedFailTheReset) {
  for (int32_t count : {1, 0, -5, 0x7FFFFFFF}) {
    EXPECT_FALSE(set_span_count(count)) << count;
    EXPECT_EQ(span_pool.array, nullptr);
    EXPECT_EQ(span_pool.free_count, 0u);
    EXPECT_EQ(span_take(), nullptr);
  }
  EXPECT_TRUE(set_span_count(2));
  EXPECT_EQ(span_chain_count(span_free_head(), nullptr), 2u);
  ASSERT_TRUE(set_span_count(60000));
}

TEST(SpanSource, BlocksNoSourceTakesGetMinus230) {
  Bitmap bm(64, 10);
  struct Case {
    const char* what;
    void (*edit)(KDL_PAGE_IMAGE*);
  } cases[] = {
      {"wider than 8 x bytes per row", [](KDL_PAGE_IMAGE* p) { p->width = p->bpr * 8 + 1; }},
      {"rows past the end", [](KDL_PAGE_IMAGE* p) { p->rows += 1; }},
      {"negative rows", [](KDL_PAGE_IMAGE* p) { p->rows = -1; }},
      {"negative origin", [](KDL_PAGE_IMAGE* p) { p->x_origin = -1; }},
      {"columns past 32767", [](KDL_PAGE_IMAGE* p) { p->x_origin = 32767 - 62; }},
      {"rows past 32767", [](KDL_PAGE_IMAGE* p) { p->y_origin = 32767 - 8; }},
      {"no data", [](KDL_PAGE_IMAGE* p) { p->data = nullptr; }},
      {"unknown kind", [](KDL_PAGE_IMAGE* p) { p->depth = 8; }},
      {"run bytes through a zone map", [](KDL_PAGE_IMAGE* p) { p->depth = 0, p->carry = 1; }},
      {"run bytes read position past the end", [](KDL_PAGE_IMAGE* p) { p->depth = 0, p->row = p->end + 1; }},
  };
  for (const Case& c : cases) {
    KDL_PAGE_IMAGE block = block_of(bm, 0, 10, 0);
    c.edit(&block);
    EXPECT_EQ(span_source_start(&block), SPAN_ERR_NO_SOURCE) << c.what;
    EXPECT_EQ(span_producer_installed, nullptr) << c.what;
  }
  EXPECT_EQ(span_source_start(nullptr), SPAN_ERR_NO_SOURCE);
  // The largest block that fits still starts.
  KDL_PAGE_IMAGE edge = block_of(bm, 0, 10, 0, 32767 - 63, 32767 - 9);
  EXPECT_EQ(span_source_start(&edge), 0);
}

TEST(SpanBytes, RunBytesStopShortAndSkipRunsOutOfOrder) {
  const uint8_t bytes[] = {
      3, 1, 4,     // kept
      3, 6, 5,     // first > last: skipped
      3, 4, 9,     // overlaps the run before: skipped
      3, 8, 9,     // kept
      2, 0, 0,     // a row above: skipped
      5, 0, 255,   // kept
      7, 7,        // two bytes left: the stream ends
  };
  for (int more : {0, 1}) {
    KDL_PAGE_IMAGE block{};
    block.data = const_cast<uint8_t*>(bytes);
    block.end = const_cast<uint8_t*>(bytes) + sizeof bytes;
    block.depth = SPAN_KIND_BYTES;
    block.more = more;
    ASSERT_EQ(span_source_start(&block), 0);
    int end = 0;
    EXPECT_EQ(source_runs(&block, &end), (std::vector<SpanRun>{{3, 1, 4}, {3, 8, 9}, {5, 0, 255}}));
    EXPECT_EQ(end, more ? SPAN_BLOCK_DONE : SPAN_PAGE_DONE);
    EXPECT_EQ(block.row, bytes + 18);
  }
}

}  // namespace
