// recog_support.h: what the recognition test programs share.
//   set-up:     RecogEnv (scripted host, pools, statuses, start-up options,
//               the fragment pools), recog_env_register
//   bitmaps:    Bitmap (packed rows, bytes per row a multiple of 4), block_of
//   fragments:  Frag (a fragment copied out with its runs), collect,
//               set_span_count
//   reference:  to_pix (a reference-library image of a bitmap)
#pragma once
#include <gtest/gtest.h>
#include <api/page.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/recparams.h>
#include <core/values.h>
#include <recog/box.h>
#include <recog/cellgrid.h>
#include <recog/fragment.h>
#include <recog/guess.h>
#include <recog/template.h>
#include <recog/profile.h>
#include <recog/segment.h>
#include <recog/span.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

class RecogEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    host_script_install(nullptr);
    ASSERT_EQ(mem_init(1 << 30, 51200), 0);
    ASSERT_EQ(eng_status_init(), 0);
    eng_opt_reset(eng_startup_options);
    ASSERT_EQ(rec_fragment_pools_init(), 0);
    ASSERT_EQ(rec_extents_init(), 0);
    ASSERT_EQ(seg_pools_init(), 0);
    ASSERT_EQ(rec_guess_pool_init(), 0);
    ASSERT_EQ(tmpl_init(), 0);
    ASSERT_EQ(rec_segment_pool_init(), 0);
    ASSERT_NE(span_pool_reset(), nullptr);
  }
  void TearDown() override {
    span_pool_release();
    mem_destroy_all();
    host_script_install(nullptr);
  }
};

// The page at 300 dpi, the cell grid and object scoring set up for it, and
// an empty current template set of its resolution.
inline void template_page_300() {
  recog_resolution.x_dpi = recog_resolution.y_dpi = 300;
  rec_set_resolution(300, 300);
  word_cell_setup();
  word_score_setup();
  tmpl_slots_reset();
  tmpl_current = &tmpl_sets[0];
  tmpl_buckets = tmpl_current->buckets;
  tmpl_current->x_dpi = tmpl_current->y_dpi = 300;
}

// Registers the environment once per program (call from a global).
inline bool recog_env_register() {
  static bool done = (::testing::AddGlobalTestEnvironment(new RecogEnv), true);
  return done;
}

// Sets start-up option 3 and resets the pool; true when it took.
inline bool set_span_count(int32_t count) {
  TAGOBJ item{3, count, 0, nullptr};
  if (eng_opt_set(&item, eng_startup_options) != 0) return false;
  return span_pool_reset() != nullptr;
}

// A 1-bit image in the page's layout: the leftmost pixel in the top bit.
struct Bitmap {
  int width = 0, height = 0, bpr = 0;
  std::vector<uint8_t> bytes;
  Bitmap() = default;
  Bitmap(int w, int h) : width(w), height(h), bpr(((w + 31) / 32) * 4) {
    bytes.assign(size_t(bpr) * size_t(std::max(h, 1)), 0);
  }
  bool get(int x, int y) const {
    return bytes[size_t(y) * size_t(bpr) + size_t(x / 8)] & (0x80 >> (x % 8));
  }
  void set(int x, int y) { bytes[size_t(y) * size_t(bpr) + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8)); }
  void fill(int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) set(x, y);
  }
  uint8_t* row(int y) { return bytes.data() + size_t(y) * size_t(bpr); }
};

// A block record of rows [from, to) of the bitmap, at page position
// (x0, y0 + from); more = 1 while later blocks follow.
inline KDL_PAGE_IMAGE block_of(Bitmap& b, int from, int to, int more, int x0 = 0, int y0 = 0) {
  KDL_PAGE_IMAGE p{};
  p.data = b.row(from);
  p.end = b.row(from) + size_t(to - from) * size_t(b.bpr);
  p.row = p.data;
  p.rows = to - from;
  p.bpr = b.bpr;
  p.width = b.width;
  p.x_origin = x0;
  p.y_origin = y0 + from;
  p.more = more;
  p.depth = SPAN_KIND_ROWS;
  return p;
}

struct SpanRun {
  int row, first, last;
  bool operator==(const SpanRun&) const = default;
  auto operator<=>(const SpanRun&) const = default;
};

// A fragment as the tests compare it.
struct Frag {
  int top, bottom, left, right;
  uint32_t pixels;
  int holes, flags, region;
  std::vector<SpanRun> runs;  // in chain order
  auto key() const { return std::tie(top, left, bottom, right, pixels); }
};

inline std::vector<SpanRun> chain_runs(uint32_t first) {
  std::vector<SpanRun> out;
  uint32_t prev = 0, cur = first;
  while (cur) {
    const KDL_SPAN* s = span_at(cur);
    out.push_back({s->row, s->first, s->last});
    const uint32_t next = span_step(prev, cur);
    prev = cur;
    cur = next;
  }
  return out;
}

inline Frag frag_of(const KDL_FRAGMENT* f) {
  return {f->box.top,   f->box.bottom, f->box.left,  f->box.right, f->pixels,
          f->holes,     f->flags,      f->region,    chain_runs(f->first_span)};
}

// The outcome of draining a builder: fragments and markers in order.
struct Drain {
  std::vector<Frag> frags;
  std::vector<int> codes;  // every marker in order
  std::vector<int> events; // 0 for a fragment, else the marker's code
};

// Pulls from the builder until a code in `stop` (default: -6) or `limit`
// results; fragments are copied out and freed.
template <class Producer>
Drain drain(KDL_FRAG_BUILDER* b, Producer producer, void* context,
            std::vector<int> stop = {SPAN_PAGE_DONE}, int limit = 10000000) {
  Drain d;
  for (int i = 0; i < limit; ++i) {
    KDL_FRAGMENT* f = nullptr;
    const int code = rec_fragment_next(&f, b, producer, context);
    if (code == 0) {
      d.frags.push_back(frag_of(f));
      d.events.push_back(0);
      rec_fragment_free(f);
      continue;
    }
    d.codes.push_back(code);
    d.events.push_back(code);
    if (std::find(stop.begin(), stop.end(), code) != stop.end()) break;
  }
  return d;
}

// Builder settings with every rule off: no noise, no isolated-run drop,
// no height cut (the height limit is restored at the end of the scope).
struct RulesOff {
  int32_t height = rec_fragment_height_limit;
  RulesOff() { rec_fragment_set_max_height(0x7FFF); }
  ~RulesOff() { rec_fragment_set_max_height(height); }
};
inline void rules_off(KDL_FRAG_BUILDER* b) {
  rec_fragment_set_noise_limits(0, 0, b);
  b->shortest_kept = 0;
}

// The fragments of a whole bitmap through the whole-row source, with the
// noise, isolated-run and height rules off unless `rules` is set.
inline Drain collect(Bitmap& bm, uint32_t connectivity, bool rules = false, int x0 = 0,
                     int y0 = 0) {
  KDL_PAGE_IMAGE block = block_of(bm, 0, bm.height, 0, x0, y0);
  KDL_FRAG_BUILDER b;
  rec_fragment_builder_init(&b, connectivity);
  RulesOff off;
  if (rules) {
    rec_fragment_set_max_height(off.height);
  } else {
    rules_off(&b);
  }
  Drain d;
  if (span_source_start(&block) != 0) return d;
  d = drain(&b, span_source_next, &block);
  rec_fragment_builder_release(&b);
  return d;
}

// The fragments of a bitmap (8-connected, rules off), kept with their
// spans until the end of the scope.
struct Fragments {
  std::vector<KDL_FRAGMENT*> list;
  explicit Fragments(Bitmap& bm) {
    KDL_PAGE_IMAGE block = block_of(bm, 0, bm.height, 0);
    KDL_FRAG_BUILDER b;
    rec_fragment_builder_init(&b, 8);
    rules_off(&b);
    RulesOff off;
    EXPECT_EQ(span_source_start(&block), 0);
    for (;;) {
      KDL_FRAGMENT* f = nullptr;
      if (rec_fragment_next(&f, &b, span_source_next, &block) != 0) break;
      list.push_back(f);
    }
    rec_fragment_builder_release(&b);
  }
  ~Fragments() {
    for (KDL_FRAGMENT* f : list) rec_fragment_free(f);
  }
};

// A box over all the fragments (null when there are none); freed by the
// caller with rec_box_free.
inline KDL_BOX* box_over(const std::vector<KDL_FRAGMENT*>& frags) {
  if (frags.empty()) return nullptr;
  KDL_BOX* b = rec_box_from_fragment(frags[0]);
  for (size_t i = 1; i < frags.size(); ++i) rec_box_add_fragment(b, frags[i]);
  return b;
}

inline std::vector<Frag> sorted(std::vector<Frag> v) {
  std::sort(v.begin(), v.end(), [](const Frag& a, const Frag& b) { return a.key() < b.key(); });
  return v;
}
