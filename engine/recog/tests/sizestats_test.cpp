// Size statistics: lines of equal blobs at known spacings give their sizes
// and a word gap between the spacings; fixed pitch and fixed gaps; the
// Part's cases.
#include <recog/cluster.h>
#include <recog/sizestats.h>

#include <cstring>

#include "recog_support.h"

namespace {

const bool registered = recog_env_register();

struct Blob {
  int left, width, top, height;
};

// Clusters holding the blobs' fragments (boxes only), one cluster per word.
struct Words {
  std::vector<KDL_CLUSTER> clusters;
  std::vector<KDL_FRAGMENT*> frags;
  explicit Words(const std::vector<std::vector<Blob>>& words) : clusters(words.size()) {
    for (size_t w = 0; w < words.size(); ++w) {
      std::memset(&clusters[w], 0, sizeof(KDL_CLUSTER));
      KDL_FRAGMENT** tail = &clusters[w].fragments;
      for (const Blob& b : words[w]) {
        KDL_FRAGMENT* f = rec_fragment_alloc();
        std::memset(f, 0, sizeof *f);
        f->box = {int16_t(b.top), int16_t(b.top + b.height - 1), int16_t(b.left),
                  int16_t(b.left + b.width - 1)};
        *tail = f;
        tail = &f->next;
        frags.push_back(f);
      }
      if (w) clusters[w - 1].next = &clusters[w];
    }
  }
  ~Words() {
    for (KDL_FRAGMENT* f : frags) rec_fragment_record_free(f);
  }
  KDL_SIZE_STATS stats() {
    KDL_SIZE_STATS s{};
    word_size_stats(&clusters.front(), &clusters.back(), &s);
    return s;
  }
};

struct Page300 {
  Page300() {
    rec_set_resolution(300, 300);
    rec_small_object_height = 9;
    rec_min_segment_height = 300 / 44;
  }
  ~Page300() {
    rec_set_resolution(0, 0);
    rec_small_object_height = 0;
    rec_min_segment_height = 0;
  }
};

// Words of `letters` blobs of the widths given in turn, letter gap and
// word gap in pixels, on one line.
std::vector<std::vector<Blob>> line_of(int words, int letters, std::vector<int> widths, int height,
                                       int letter_gap, int word_gap) {
  std::vector<std::vector<Blob>> out;
  int x = 100;
  size_t k = 0;
  for (int w = 0; w < words; ++w) {
    std::vector<Blob> word;
    for (int l = 0; l < letters; ++l) {
      const int bw = widths[k++ % widths.size()];
      word.push_back({x, bw, 200, height});
      x += bw + letter_gap;
    }
    x += word_gap - letter_gap;
    out.push_back(word);
  }
  return out;
}

TEST(SizeStats, EqualBlobsGiveTheirSizesAndAWordGapBetweenTheSpacings) {
  Page300 page;
  const struct {
    int width, height, letter_gap, word_gap;
  } cases[] = {{20, 30, 3, 24}, {16, 25, 4, 30}, {24, 36, 2, 20}, {12, 20, 3, 18}};
  for (const auto& c : cases) {
    Words words(line_of(12, 5, {c.width}, c.height, c.letter_gap, c.word_gap));
    const KDL_SIZE_STATS s = words.stats();
    EXPECT_EQ(s.typical_width, c.width - 1) << c.width;
    EXPECT_EQ(s.typical_height, c.height - 1) << c.width;
    EXPECT_EQ(s.char_gap, c.letter_gap + 1) << c.width;  // gap = left - right of the run before
    EXPECT_GT(s.word_gap, c.letter_gap + 1) << c.width;
    EXPECT_LE(s.word_gap, c.word_gap + 1) << c.width;
    EXPECT_EQ(s.upper_word_gap, s.word_gap + (s.word_gap + 4) / 8 + 1);
    EXPECT_GT(s.lower_word_gap, s.char_gap);
  }
}

TEST(SizeStats, FixedPitchAndFixedGaps) {
  Page300 page;
  // Fixed pitch: centres 24 apart, widths varying.
  std::vector<std::vector<Blob>> pitch;
  const int widths[] = {10, 18, 14, 20, 12, 16};
  for (int w = 0; w < 10; ++w) {
    std::vector<Blob> word;
    for (int l = 0; l < 6; ++l) {
      const int centre = 100 + 24 * (w * 7 + l), bw = widths[(w + l) % 6];
      word.push_back({centre - bw / 2, bw, 200, 28});
    }
    pitch.push_back(word);
  }
  EXPECT_EQ(Words(pitch).stats().spacing, SPACING_FIXED);
  // Fixed gaps of 3 between blobs of varying widths.
  Words gaps(line_of(10, 6, {10, 18, 14, 20, 12, 16, 11}, 28, 3, 25));
  EXPECT_EQ(gaps.stats().spacing, SPACING_PROPORTIONAL);
}

TEST(SizeStats, PartCases) {
  Page300 page;
  {
    // No usable fragments: the record stays all zero.
    std::vector<KDL_CLUSTER> none(2);
    std::memset(none.data(), 0, sizeof(KDL_CLUSTER) * 2);
    none[0].next = &none[1];
    KDL_SIZE_STATS s{};
    word_size_stats(&none[0], &none[1], &s);
    const KDL_SIZE_STATS zero{};
    EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0);
  }
  {
    // A single small fragment: its width, height 0, no gap levels.
    Words one({{{50, 6, 10, 5}}});
    const KDL_SIZE_STATS s = one.stats();
    EXPECT_EQ(s.typical_width, 5);
    EXPECT_EQ(s.typical_height, 0);
    EXPECT_EQ(s.word_gap, 0);
    EXPECT_EQ(s.char_gap, 0);
  }
  {
    // Gaps 1, 1, 2, 2, 2, 9, 9 (left minus the right before): the word gap
    // lies in the empty stretch between 2 and 9.
    const int gaps[] = {1, 1, 2, 2, 2, 9, 9};
    std::vector<Blob> blobs;
    int x = 100;
    blobs.push_back({x, 15, 200, 30});
    for (int g : gaps) {
      x += 14 + g;
      blobs.push_back({x, 15, 200, 30});
    }
    Words w({blobs});
    const KDL_SIZE_STATS s = w.stats();
    EXPECT_GT(s.word_gap, 2);
    EXPECT_LE(s.word_gap, 9);
  }
  {
    // Many runs 1.5 heights wide: zero gaps pull the character gap down.
    Words wide(line_of(8, 4, {80}, 30, 6, 30));
    Words plain(line_of(8, 4, {20}, 30, 6, 30));
    EXPECT_LT(wide.stats().char_gap, plain.stats().char_gap);
  }
}

}  // namespace
