// Object lists: the time per box of reading touching letter pairs
// (corners_olists_<n>) and of one corner question (corners_match_<n>)
// with 100, 300 and 1000 learned templates, against the same reading with
// every corner question answered by the plain exhaustive matcher. The
// answers and the cheapest readings are compared before the clock starts.
#include <api/page.h>
#include <core/mem.h>
#include <core/recparams.h>
#include <core/values.h>
#include <recog/box.h>
#include <recog/cellgrid.h>
#include <recog/fragment.h>
#include <recog/guess.h>
#include <recog/olist.h>
#include <recog/profile.h>
#include <recog/span.h>
#include <recog/template.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "glyphs.h"
#include "olist_plain.h"

namespace {

// A 1-bit image, leftmost pixel in the top bit, rows a multiple of 4 bytes.
struct Bits {
  int width, height, bpr;
  std::vector<uint8_t> bytes;
  // Rows are rounded up to 32 bits, so a width of 33 gives 8 bytes. The bytes start at zero, and
  // set only adds ink.
  Bits(int w, int h) : width(w), height(h), bpr(((w + 31) / 32) * 4), bytes(size_t(bpr) * h) {}
  void set(int x, int y) { bytes[size_t(y) * bpr + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8)); }
};

// The letters at px pixels, each `gap` + 1 columns after the one before.
Bits render(const char* font, const char* text, int px, int gap) {
  std::vector<GLYPH_IMAGE> gs;
  std::vector<std::pair<int, int>> ink;
  int width = 0, above = 0, below = 0;
  for (const char* p = text; *p; ++p) {
    GLYPH_IMAGE g;
    if (glyph_render(font, uint8_t(*p), px, 0, &g) != 0) continue;
    // The inked columns l to r are found first, so that gap counts from ink to ink and not between
    // the glyphs' own margins. An r still at -1 means that the glyph has no ink, and it is
    // skipped.
    int l = g.width, r = -1;
    for (int y = 0; y < g.height; ++y)
      for (int x = 0; x < g.width; ++x)
        if (g.get(x, y)) l = std::min(l, x), r = std::max(r, x);
    if (r < 0) continue;
    width += r - l + 1 + (gs.empty() ? 0 : gap + 1);
    above = std::max(above, g.baseline);
    below = std::max(below, g.height - g.baseline);
    gs.push_back(g);
    ink.push_back({l, r});
  }
  // Leaves 12 blank pixels on each side; the loop below starts at column and row 12 to match.
  Bits b(width + 24, above + below + 24);
  int x0 = 12;
  for (size_t i = 0; i < gs.size(); ++i) {
    for (int y = 0; y < gs[i].height; ++y)
      for (int x = ink[i].first; x <= ink[i].second; ++x)
        if (gs[i].get(x, y)) b.set(x0 + x - ink[i].first, 12 + above - gs[i].baseline + y);
    // Gap 0 leaves one blank column between the letters, -1 puts them side by side, and -4 makes
    // them share three columns, where their ink is merged. The width summed above must follow the
    // same rule.
    x0 += ink[i].second - ink[i].first + 1 + gap + 1;
  }
  return b;
}

// The fragments of an image and a box over them.
struct Ink {
  // An Ink owns its fragments and its box. It must not be copied, since both copies would free the
  // same pointers; main therefore keeps them by pointer.
  std::vector<KDL_FRAGMENT*> frags;
  KDL_BOX* box = nullptr;
  explicit Ink(Bits& b) {
    KDL_PAGE_IMAGE page{};
    page.data = page.row = b.bytes.data();
    page.end = b.bytes.data() + b.bytes.size();
    page.rows = b.height;
    page.bpr = b.bpr;
    page.width = b.width;
    page.depth = SPAN_KIND_ROWS;
    KDL_FRAG_BUILDER fb;
    rec_fragment_builder_init(&fb, 1);
    rec_fragment_set_noise_limits(0, 0, &fb);
    fb.shortest_kept = 0;
    if (span_source_start(&page) != 0) return;
    for (;;) {
      KDL_FRAGMENT* f = nullptr;
      if (rec_fragment_next(&f, &fb, span_source_next, &page) != 0) break;
      frags.push_back(f);
    }
    rec_fragment_builder_release(&fb);
    // Without fragments box stays null, which learn_to tests before using it.
    if (frags.empty()) return;
    box = rec_box_from_fragment(frags[0]);
    for (size_t i = 1; i < frags.size(); ++i) rec_box_add_fragment(box, frags[i]);
    rec_box_stroke_width(box);
  }
  ~Ink() {
    rec_box_free(box);
    for (KDL_FRAGMENT* f : frags) rec_fragment_free(f);
  }
};

// Counts by walking each bucket's chain in the current set, so tmpl_current must be set first.
int template_count() {
  int n = 0;
  for (KDL_MPD* b : tmpl_current->buckets)
    for (KDL_MPD* t = b; t; t = t->next) ++n;
  return n;
}

// Learns isolated letters in turn until the set holds n templates.
void learn_to(int n, const std::vector<const char*>& fonts) {
  const char* letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Goes through sizes 30 to 198, the fonts and 62 characters, counting again before each letter
  // because a learned letter need not add a template. When the sizes run out the set can hold
  // fewer than n, which main reports.
  for (int px = 30; px < 200 && template_count() < n; px += 3)
    for (const char* font : fonts)
      for (const char* p = letters; *p && template_count() < n; ++p) {
        const char text[2] = {*p, 0};
        Bits b = render(font, text, px, 0);
        Ink ink(b);
        if (!ink.box) continue;
        KDL_GUESS* g = rec_guess_add(ink.box, reinterpret_cast<const uint8_t*>(text), nullptr, 4000, 0);
        tmpl_learn(ink.box, g, 2, 0);
      }
}

// The cheapest reading of the last graph, as the benchmark's combination.
std::string last_reading;
// Called through rec_olist_needs.height_groups, set in main, with the graph that rec_word_olists
// built. It walks the paths from first, with alt as the other choices at a place and next as the
// continuation, and leaves the cheapest in last_reading. If r costs 300, n 250 and a single m 600,
// the result is "rn:550".
int cheapest(KDL_BOX* box, KDL_BOX* first, int, int, int) {
  std::string best;
  uint32_t best_cost = 0xFFFFFFFF;
  auto walk = [&](auto&& self, const KDL_BOX* chain, std::string text, uint32_t cost, int depth) -> void {
    for (const KDL_BOX* n = chain; n; n = n->alt) {
      // Boxes without guesses or reaching outside the box's columns end their path here, as does a
      // path longer than nine boxes.
      if (!n->guesses || n->left < box->left || n->right > box->right || depth > 8) continue;
      const KDL_GUESS* c = n->guesses;
      for (const KDL_GUESS* g = n->guesses; g; g = g->next)
        if (g->source_value < c->source_value) c = g;
      const std::string t = text + reinterpret_cast<const char*>(c->text);
      // A reading is complete only where no further box follows within the columns. Equal totals
      // keep the path found first.
      if (n->next && n->next->left >= box->left && n->next->right <= box->right)
        self(self, n->next, t, cost + c->source_value, depth + 1);
      else if (cost + c->source_value < best_cost)
        best = t, best_cost = cost + c->source_value;
    }
  };
  walk(walk, first, "", 0, 0);
  last_reading = best + ":" + std::to_string(best_cost);
  return 0;
}

std::string reading_of(KDL_BOX* box) {
  // Cleared first, so that a call which never reaches cheapest gives an empty text and not the
  // previous box's reading.
  last_reading.clear();
  rec_word_olists(box, 550, 0, nullptr);
  return last_reading;
}

// Writes the guesses in list order as text/value, so two answers match only when texts, values and
// order all agree.
std::string answer_text(const KDL_GUESS* g) {
  std::string s;
  for (; g; g = g->next)
    s += std::string(reinterpret_cast<const char*>(g->text)) + "/" + std::to_string(g->source_value) + " ";
  return s;
}

}  // namespace

int main() {
  if (mem_init(1 << 30, 51200) != 0 || eng_status_init() != 0) return 1;
  eng_opt_reset(eng_startup_options);
  if (rec_fragment_pools_init() != 0 || seg_pools_init() != 0 || rec_guess_pool_init() != 0 ||
      tmpl_init() != 0 || rec_olist_init() != 0 || !span_pool_reset())
    return 1;
  rec_fragment_set_max_height(0x7FFF);
  recog_resolution.x_dpi = recog_resolution.y_dpi = 300;
  rec_set_resolution(300, 300);
  word_cell_setup();
  word_score_setup();
  tmpl_slots_reset();
  // template_count and learn_to work on tmpl_current, so it must point at a set before anything is
  // learned.
  tmpl_current = &tmpl_sets[0];
  tmpl_buckets = tmpl_current->buckets;
  tmpl_current->x_dpi = tmpl_current->y_dpi = 300;
  // Must be set before the first reading_of, which gets its result from this callback.
  rec_olist_needs.height_groups = cheapest;

  const std::vector<const char*> fonts = {glyph_font_path(),
                                          "/usr/share/fonts/truetype/freefont/FreeSerif.ttf",
                                          "/usr/share/fonts/truetype/freefont/FreeSans.ttf",
                                          "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"};
  std::vector<Bits> images;
  for (const char* font : {fonts[0], fonts[1]})
    for (const char* pair : {"rn", "cl", "nn", "ri", "an", "ox"})
      for (int gap = 0; gap >= -4; --gap) {
        Bits b = render(font, pair, 42, gap);
        Ink probe(b);
        // Moves the letters closer until the pair forms one fragment and keeps the first such
        // image. At gap -4 the image is taken in any case, so each font and pair gives exactly
        // one: 12 in all.
        if (probe.frags.size() == 1 || gap == -4) {
          images.push_back(b);
          break;
        }
      }
  std::vector<Ink*> boxes;
  for (Bits& b : images) boxes.push_back(new Ink(b));

  const uint32_t area = word_score_consts.olist_area;
  // The sizes must ascend: templates are only added, and each round continues with the set of the
  // round before.
  for (int n : {100, 300, 1000}) {
    learn_to(n, fonts);
    const int have = template_count();
    // The questions: every corner of every box, with the box's budget.
    struct Question {
      KDL_BOX* root;
      KDL_BBOX part;
      KDL_CORNER corner;
      uint16_t budget;
    };
    std::vector<Question> questions;
    for (Ink* ink : boxes) {
      KDL_BOX* b = ink->box;
      KDL_PROFILE_ENTRY* p = rec_object_profile(b);
      const KDL_BBOX part{b->top, b->bottom, b->left, b->right};
      KDL_CORNER set[4];
      rec_object_corners(b, &part, p, set);
      // Four corners a box, each stored with its own copy of the part and budget, so both matchers
      // get identical arguments.
      for (const KDL_CORNER& k : set) questions.push_back({b, part, k, rec_olist_budget(b, 0)});
      rec_profile_free(p);
    }
    for (const Question& q : questions) {
      KDL_GUESS* a = rec_corner_match(q.root, &q.part, q.budget, &q.corner, 0, area);
      KDL_GUESS* r = plain_lookup(q.root, &q.part, q.budget, &q.corner, 0, area);
      bench::expect_same(answer_text(a) == answer_text(r), "corner answer " + answer_text(a) + "| " + answer_text(r));
      rec_guess_free_list(a);
      rec_guess_free_list(r);
    }
    for (Ink* ink : boxes) {
      const std::string ours = reading_of(ink->box);
      // rec_olist_question is a global that rec_word_olists asks through. It must be put back
      // after the reference reading, or the next box would be read by the plain matcher on both
      // sides.
      rec_olist_question = plain_lookup;
      const std::string ref = reading_of(ink->box);
      rec_olist_question = rec_olist_lookup;
      bench::expect_same(ours == ref, "reading " + ours + " against " + ref);
    }
    // Frees each answer within the timed call, so both sides include that cost.
    auto all_questions = [&](auto ask) {
      for (const Question& q : questions)
        rec_guess_free_list(ask(q.root, &q.part, q.budget, &q.corner, 0, area));
    };
    const bench::Timing m = bench::interleaved([&] { all_questions(rec_corner_match); },
                                               [&] { all_questions(plain_lookup); }, 3, 3, 3);
    const double per_q = double(questions.size());
    bench::report("corners_match_" + std::to_string(n), m.ours / per_q, m.ref / per_q);
    auto all_boxes = [&](rec_olist_question_fn ask) {
      // Set on each call because the two sides alternate, and restored afterwards for the next
      // round's comparisons.
      rec_olist_question = ask;
      for (Ink* ink : boxes) rec_word_olists(ink->box, 550, 0, nullptr);
      rec_olist_question = rec_olist_lookup;
    };
    const bench::Timing o = bench::interleaved([&] { all_boxes(rec_olist_lookup); },
                                               [&] { all_boxes(plain_lookup); }, 3, 3, 3);
    const double per_box = double(boxes.size());
    bench::report("corners_olists_" + std::to_string(n), o.ours / per_box, o.ref / per_box);
    // The lines above carry the size asked for, so this notes when the set was really smaller.
    if (have < n) std::fprintf(stderr, "olist bench: only %d templates could be learned for %d\n", have, n);
  }
  for (Ink* ink : boxes) delete ink;
  return bench::exit_code();
}
