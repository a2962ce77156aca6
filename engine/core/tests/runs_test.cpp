// Run statistics tests: class histograms, longest runs and the library
// histogram wrappers against runs read pixel by pixel in the test.
#include <gtest/gtest.h>
#include <core/frame.h>
#include <core/mem.h>
#include <core/runs.h>

#include <random>
#include <vector>

#include "frame_support.h"

namespace {

// Writes visible rows as bytes from the first visible pixel.
void put_rows(FrameHolder& fr, const std::vector<std::vector<uint8_t>>& rows) {
  KDL_FRAME* f = fr.f;
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t i = 0; i < rows[y].size(); ++i)
      f->data[size_t(f->top + y) * f->bytes_per_row + f->left / 8 + i] = rows[y][i];
}

// Alternating white/black run lengths of a line, beginning with white.
std::vector<int> run_list(const std::vector<int>& line) {
  // The list starts with a white run of length 0, so even entries are white and odd ones black
  // whatever the line begins with: 1 1 0 gives 0, 2, 1.
  std::vector<int> runs{0};
  int colour = 0;
  for (int p : line) {
    if (p != colour) {
      runs.push_back(0);
      colour = p;
    }
    ++runs.back();
  }
  return runs;
}

// Class counts by the definition: black runs joined across gaps < t.
void class_counts(const std::vector<int>& line, int t, std::vector<uint32_t>& count) {
  std::vector<int> r = run_list(line);
  int acc = 0;
  bool open = false;
  // Only the odd entries, the black runs, are visited; the white gap after each is looked at from
  // there.
  for (size_t i = 1; i < r.size(); i += 2) {
    acc += r[i];
    open = true;
    const bool another = i + 2 < r.size();
    // White after the last black run is no gap between runs, so it neither closes nor lengthens
    // the class; the count is made after the loop.
    if (!another) break;
    // A gap of at least t ends the class. A shorter one is added to the length: runs 5, 2, 5 give
    // one class of 12 for t = 3 but two of 5 for t = 1.
    if (r[i + 1] >= t) {
      ++count[size_t(acc)];
      acc = 0;
      open = false;
    } else {
      acc += r[i + 1];
    }
  }
  // open stays false on a line without black, which keeps class 0 from being counted.
  if (open) ++count[size_t(acc)];
}

// Reads only the first n pixels, as the row histogram covers whole bytes and may stop before the
// visible width.
std::vector<int> hline(const KDL_FRAME* f, int y, int n) {
  std::vector<int> v;
  for (int x = 0; x < n; ++x) v.push_back(frame_pixel(f, x, y));
  return v;
}

std::vector<int> vline(const KDL_FRAME* f, int x) {
  std::vector<int> v;
  for (int y = 0; y < f->height; ++y) v.push_back(frame_pixel(f, x, y));
  return v;
}

// Frees the histogram at the end of the scope, also when an ASSERT leaves the test early.
struct RunHistHolder {
  KDL_RUNHIST* h = nullptr;
  ~RunHistHolder() { frame_runhist_free(h); }
};

TEST(RunsClass, RandomFramesMatchTheDefinition) {
  const int32_t thr[6] = {1, 2, 3, 4, 5, 6};
  // The same frames run without and with the tables from frame_runs_init, and both passes must
  // agree with the definition.
  for (bool tables : {false, true}) {
    if (tables) frame_runs_init();
    for (uint32_t seed = 1; seed <= 5; ++seed) {
      FrameHolder fr(61 + int(seed) * 17, 23 + int(seed) * 5);  // partial last bytes
      fr.fill_random(seed, 20 + int(seed) * 12);
      // The full row and column give runs as long as a line can hold, so the last class of each
      // histogram is used.
      for (int x = 0; x < fr.f->width; ++x) fr.set(x, 3);     // a line of ink
      for (int y = 0; y < fr.f->height; ++y) fr.set(9, y);
      // Pixels of a partial last byte are not counted: a width of 78 gives 9 bytes, 72 pixels and
      // 73 classes. The column histogram leaves out the same pixels.
      const int nb = fr.f->width / 8;
      RunHistHolder h, v;
      ASSERT_EQ(frame_runhist_h(fr.f, thr, 6, &h.h), 0);
      ASSERT_EQ(frame_runhist_v(fr.f, thr, 6, &v.h), 0);
      ASSERT_EQ(h.h->len, nb * 8 + 1);
      ASSERT_EQ(v.h->len, fr.f->height + 1);
      for (int k = 0; k < 6; ++k) {
        // One class per possible length plus class 0, so the count for a line full of ink stays
        // inside the vector.
        std::vector<uint32_t> wh(size_t(h.h->len)), wv(size_t(v.h->len));
        for (int y = 0; y < fr.f->height; ++y) class_counts(hline(fr.f, y, nb * 8), thr[k], wh);
        for (int x = 0; x < nb * 8; ++x) class_counts(vline(fr.f, x), thr[k], wv);
        EXPECT_EQ(std::vector<uint32_t>(h.h->counts[k], h.h->counts[k] + h.h->len), wh) << k;
        EXPECT_EQ(std::vector<uint32_t>(v.h->counts[k], v.h->counts[k] + v.h->len), wv) << k;
      }
    }
    if (tables) frame_runs_term();
  }
}

TEST(RunsClass, ByteRunsAndBridgedGaps) {
  FrameHolder fr(16, 3);
  // Row 0: 0x0F 0xF0 (white 4, black 8, white 4). Row 1: black from pixel
  // 0. Row 2: 5 black, 2 white, 5 black, 4 white.
  put_rows(fr, {{0x0F, 0xF0}, {0xE0, 0x00}, {0xF9, 0xF0}});
  // Threshold 1 joins nothing, since a gap is at least one pixel long; threshold 3 bridges the gap
  // of 2 in row 2.
  const int32_t thr[2] = {1, 3};
  RunHistHolder h;
  ASSERT_EQ(frame_runhist_h(fr.f, thr, 2, &h.h), 0);
  EXPECT_EQ(h.h->counts[0][8], 1u);
  EXPECT_EQ(h.h->counts[0][3], 1u);
  EXPECT_EQ(h.h->counts[0][5], 2u);
  // The bridged gap counts towards the length: 5 + 2 + 5 = 12, and the two single runs of 5
  // disappear from this histogram.
  EXPECT_EQ(h.h->counts[1][12], 1u);
  EXPECT_EQ(h.h->counts[1][5], 0u);
  // Each class counts times its length: 1 * 8 + 1 * 3 + 2 * 5 = 21.
  EXPECT_EQ(frame_runhist_wsum(h.h->counts[0], 0, h.h->len - 1), 8u + 3u + 10u);
}

TEST(RunsClass, WhiteFrameCountsNothingAndBadArguments) {
  FrameHolder fr(64, 20);
  const int32_t thr[1] = {1};
  RunHistHolder h, v;
  ASSERT_EQ(frame_runhist_h(fr.f, thr, 1, &h.h), 0);
  ASSERT_EQ(frame_runhist_v(fr.f, thr, 1, &v.h), 0);
  EXPECT_EQ(frame_runhist_wsum(h.h->counts[0], 0, h.h->len - 1), 0u);
  EXPECT_EQ(frame_runhist_wsum(v.h->counts[0], 0, v.h->len - 1), 0u);
  // The weighted sum gives class 0 no weight, so a wrong count there would pass the sums above;
  // this loop looks at each class.
  for (int i = 0; i < h.h->len; ++i) ASSERT_EQ(h.h->counts[0][i], 0u);
  KDL_RUNHIST* none = nullptr;
  // thr holds a single value, so a count of 11 has to be refused before the thresholds are read.
  EXPECT_EQ(frame_runhist_h(fr.f, thr, 11, &none), -100);
  EXPECT_EQ(frame_runhist_h(fr.f, thr, 0, &none), -100);
  EXPECT_EQ(frame_runhist_v(nullptr, thr, 1, &none), -100);
  EXPECT_EQ(none, nullptr);
}

TEST(RunsClass, WeightedSum) {
  std::vector<uint32_t> c(40, 0);
  c[25] = 1;
  c[10] = 1;
  // Both ends of the range are included. Starting at 20 leaves out class 10, and a reversed range
  // sums to 0.
  EXPECT_EQ(frame_runhist_wsum(c.data(), 20, 39), 25u);
  EXPECT_EQ(frame_runhist_wsum(c.data(), 0, 39), 35u);
  EXPECT_EQ(frame_runhist_wsum(c.data(), 30, 20), 0u);
}

// ---- longest runs ----

struct SetHolder {
  KDL_RUNHIST_SET* s;
  explicit SetHolder(KDL_RUNHIST_SET* x) : s(x) {}
  ~SetHolder() { frame_runhist_set_free(s); }
};

TEST(RunsLongest, RowsAndColumnsMatchAPixelScan) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    FrameHolder fr(120, 50);
    fr.fill_random(seed, 50 + int(seed) * 6);
    // The order is top, bottom, left, right, all inclusive. Seed 1 gives rows 4 to 40 and columns
    // 8 to 91.
    const KDL_BBOX box = {int16_t(3 + seed), int16_t(40), int16_t(5 + 3 * seed),
                          int16_t(90 + seed)};
    for (int colour : {0, 1}) {
      // The third argument chooses rows (1) or columns (0). arrays[0] holds the run lengths and
      // arrays[1] their starts relative to the box.
      SetHolder rows(frame_longest_runs(fr.f, colour, 1, &box));
      SetHolder cols(frame_longest_runs(fr.f, colour, 0, &box));
      ASSERT_NE(rows.s, nullptr);
      ASSERT_NE(cols.s, nullptr);
      ASSERT_EQ(rows.s->len, box.bottom - box.top + 1);
      ASSERT_EQ(cols.s->len, box.right - box.left + 1);
      // Rows: runs over the bytes holding the box's columns.
      const int b0 = (fr.f->left + box.left) / 8 * 8 - fr.f->left;
      const int b1 = (fr.f->left + box.right) / 8 * 8 + 7 - fr.f->left;
      for (int i = 0; i < rows.s->len; ++i) {
        int best = 0, bs = 0;
        for (int x = b0; x <= b1;) {
          if (frame_pixel(fr.f, x, box.top + i) != colour) {
            ++x;
            continue;
          }
          int e = x;
          while (e + 1 <= b1 && frame_pixel(fr.f, e + 1, box.top + i) == colour) ++e;
          // The strict comparison keeps the first of several runs of equal length.
          if (e - x + 1 > best) best = e - x + 1, bs = x;
          x = e + 1;
        }
        // A run reaching the right column is cut to box.right - bs: one starting at 80 with the
        // right edge at 92 counts 12. Starting at or beyond the edge gives 0, and the start is
        // then 0 as well.
        if (best && bs + best - 1 >= box.right) best = std::max(0, box.right - bs);
        // A run that begins left of the box reports start 0 but keeps its whole length.
        const int start = best ? std::max(0, bs - box.left) : 0;
        ASSERT_EQ(rows.s->arrays[0][i], best) << seed << " row " << i;
        ASSERT_EQ(rows.s->arrays[1][i], start) << seed << " row " << i;
      }
      for (int i = 0; i < cols.s->len; ++i) {
        int best = 0, bs = 0;
        // Columns are scanned exactly from top to bottom, with no widening and no cut at the end.
        for (int y = box.top; y <= box.bottom;) {
          if (frame_pixel(fr.f, box.left + i, y) != colour) {
            ++y;
            continue;
          }
          int e = y;
          while (e + 1 <= box.bottom && frame_pixel(fr.f, box.left + i, e + 1) == colour) ++e;
          if (e - y + 1 > best) best = e - y + 1, bs = y - box.top;
          y = e + 1;
        }
        ASSERT_EQ(cols.s->arrays[0][i], best) << seed << " col " << i;
        ASSERT_EQ(cols.s->arrays[1][i], best ? bs : 0) << seed << " col " << i;
      }
    }
  }
}

TEST(RunsLongest, RunStartingLeftOfTheBoxKeepsItsLength) {
  FrameHolder fr(64, 4);
  // Pixels 9 to 19 are set and the box starts at 12. The scan begins at the byte holding column
  // 12, so the whole run is seen and its length stays 11.
  for (int x = 9; x < 20; ++x) fr.set(x, 1);  // 11 long, 3 left of the box
  const KDL_BBOX box = {0, 3, 12, 40};
  SetHolder rows(frame_longest_runs(fr.f, 1, 1, &box));
  ASSERT_NE(rows.s, nullptr);
  EXPECT_EQ(rows.s->arrays[0][1], 11);
  EXPECT_EQ(rows.s->arrays[1][1], 0);
  EXPECT_EQ(rows.s->arrays[0][0], 0);
  // The frame has rows 0 to 3, so a bottom of 4 is outside and no set is returned.
  const KDL_BBOX outside = {0, 4, 0, 10};
  EXPECT_EQ(frame_longest_runs(fr.f, 1, 1, &outside), nullptr);
}

// ---- the library wrappers ----

// Pixel reference of the library histogram over a frame's visible area.
std::vector<uint32_t> rnhst_reference(const KDL_FRAME* f, bool vertical, int largest, int step,
                                      int mode, int edge, int tail, int weight) {
  const int extent = vertical ? f->height : f->width;
  std::vector<uint64_t> count(size_t(extent) + 1);
  auto line_count = [&](const std::vector<int>& line) {
    const auto r = run_list(line);
    int pos = 0, prev_black = -1;
    for (size_t i = 0; i < r.size(); ++i) {
      const int colour = int(i & 1), len = r[i];
      // Only the leading white entry can be empty; it is skipped so that it is not counted as a
      // run of length 0.
      if (len) {
        // A run touching either end of the line may go on beyond it, so it counts only when edge
        // is set.
        const bool cut = pos == 0 || pos + len == int(line.size());
        if (mode < 2 && colour == mode && (edge || !cut)) ++count[size_t(len)];
        if (mode == 2 && colour == 1) {
          // Mode 2 counts distances between the starts of neighbouring black runs. A run starting
          // at pixel 0 gives no distance to the next: starts at 0, 5 and 9 count only 4.
          if (prev_black > 0) ++count[size_t(pos - prev_black)];
          prev_black = pos;
        }
      }
      pos += len;
    }
  };
  if (!vertical) {
    for (int y = 0; y < f->height; y += step) line_count(hline(f, y, f->width));
  } else {
    for (int x = 0; x < f->width; ++x)
      if ((x / 8) % step == 0) line_count(vline(f, x));
  }
  std::vector<uint32_t> h(size_t(largest) + 1);
  for (int L = 0; L <= extent; ++L) {
    // The product is formed in 64 bits and then reduced to the 32 bits of a histogram entry.
    const uint32_t v = uint32_t(weight ? count[L] * uint64_t(L) : count[L]);
    // Lengths above largest are gathered in the last entry when tail is set and dropped otherwise:
    // with largest 20, a run of 25 goes to entry 20.
    if (L <= largest) h[size_t(L)] += v;
    else if (tail) h[size_t(largest)] += v;
  }
  return h;
}

TEST(RunsLibrary, WrappersMatchThePixelReferenceAndKeepTheFrame) {
  // 64 fills whole words, 40 whole bytes only, and 97 leaves one pixel in its last byte.
  for (int w : {64, 40, 97}) {
    FrameHolder fr(w, 37);
    fr.fill_random(uint32_t(w), 45);
    const std::vector<uint8_t> before(fr.f->data,
                                      fr.f->data + size_t(fr.f->bytes_per_row) * fr.f->rows);
    for (bool vertical : {false, true})
      for (int mode : {0, 1, 2})
        for (int step : {1, 2})
          for (int edge : {0, 1}) {
            // This pair is left out because the library refuses it, as LibraryRefusalBecomesMinus8
            // expects.
            if (mode == 2 && edge) continue;
            std::vector<uint32_t> h(21, 0);
            const int rc = vertical ? frame_rnhst_v(fr.f, h.data(), 20, step, mode, edge, 1, 0)
                                    : frame_rnhst_h(fr.f, h.data(), 20, step, mode, edge, 1, 0);
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(h, rnhst_reference(fr.f, vertical, 20, step, mode, edge, 1, 0))
                << "w " << w << " vertical " << vertical << " mode " << mode << " step " << step
                << " edge " << edge;
          }
    // The whole buffer is compared, margins included, after all the calls on this frame.
    EXPECT_EQ(std::vector<uint8_t>(fr.f->data,
                                   fr.f->data + size_t(fr.f->bytes_per_row) * fr.f->rows),
              before);
  }
}

TEST(RunsLibrary, LibraryRefusalBecomesMinus8) {
  FrameHolder fr(64, 8);
  std::vector<uint32_t> h(5, 0);
  // Mode 2 together with edge, and mode 3 below, are refused with -8; a null frame gives -100
  // instead.
  EXPECT_EQ(frame_rnhst_h(fr.f, h.data(), 4, 1, 2, 1, 0, 0), -8);
  EXPECT_EQ(frame_rnhst_v(fr.f, h.data(), 4, 1, 3, 0, 0, 0), -8);
  EXPECT_EQ(frame_rnhst_h(nullptr, h.data(), 4, 1, 1, 0, 0, 0), -100);
}

}  // namespace

namespace {

TEST(RunsRecords, EveryObjectIsReturned) {
  FrameHolder fr(130, 40);
  fr.fill_random(77, 40);
  // Taken after the frame exists, so the frame itself does not count as a difference later.
  const int32_t before = mem_count_live(MEM_CAT_ALL);
  const int32_t thr[3] = {1, 2, 3};
  // A second round shows that nothing the first one left behind changes the balance.
  for (int round = 0; round < 2; ++round) {  // with the tables built for the call
    KDL_RUNHIST *h = nullptr, *v = nullptr;
    ASSERT_EQ(frame_runhist_h(fr.f, thr, 3, &h), 0);
    ASSERT_EQ(frame_runhist_v(fr.f, thr, 3, &v), 0);
    frame_runhist_free(h);
    frame_runhist_free(v);
    const KDL_BBOX box = {2, 30, 5, 100};
    frame_runhist_set_free(frame_longest_runs(fr.f, 1, 1, &box));
    frame_runhist_set_free(frame_longest_runs(fr.f, 0, 0, &box));
    std::vector<uint32_t> hist(11);
    ASSERT_EQ(frame_rnhst_h(fr.f, hist.data(), 10, 1, 1, 0, 1, 0), 0);
    ASSERT_EQ(frame_rnhst_v(fr.f, hist.data(), 10, 2, 0, 1, 1, 1), 0);
  }
  EXPECT_EQ(mem_count_live(MEM_CAT_ALL), before);
  frame_runs_init();
  // The tables stay allocated between init and term, so the count must rise here and return to the
  // starting value after frame_runs_term.
  const int32_t with_tables = mem_count_live(MEM_CAT_ALL);
  EXPECT_GT(with_tables, before);
  frame_runs_term();
  EXPECT_EQ(mem_count_live(MEM_CAT_ALL), before);
}

}  // namespace
