// classify.cpp: the prototype classifier.
//
//   features:    cell spread, raster preparation (thicken, reduce),
//                cls_feature_grid, cls_pack_cells
//   tree:        leaf queue, child probabilities
//   matching:    distance, acceptance, cls_match_score
//   search:      cls_search_set, finishing the list, cls_features_and_search
//   offering:    offer_text, cls_classify_char, cls_classify_char_pieces
//   tables:      level parameters, italic thresholds
#include "recog/classify.h"
#include "classify_int.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/mem.h"
#include "core/values.h"
#include "page/region.h"
#include "recog/box.h"
#include "recog/cluster.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/lang.h"
#include "recog/net.h"
#include "recog/span.h"

// Optional hook that gives the line size for a cluster. It may be null; cls_features_and_search
// tests it and goes on without a line size.
int (*cls_line_size)(const KDL_CLUSTER* cluster, CLS_LINE_SIZE* out);

namespace {

// Search effort: slack is added to a prototype's distance threshold, always is the number of
// leaves searched regardless of matches, at_most the number while nothing matches, and ratio the
// lowest leaf score as 512ths of the first leaf's.
struct LEVEL {
  int slack, always, at_most, ratio;
};
constexpr LEVEL kLevels[6] = {
    {0, 2, 5, 51}, {4, 3, 5, 51}, {8, 4, 5, 51}, {10, 5, 6, 26}, {16, 7, 7, 26}, {20, 8, 8, 26},
};

constexpr uint32_t kValueMode = 16;
// Class 45 is the hyphen's character code. The other two are not offered as text; classify turns
// them into reason 1 and reason 2.
constexpr int kClassHyphen = 45, kClassTakeNext = 140, kClassMergeBefore = 141;

// ---- cell spread ----

// The cells pixel i of n covers: [lo, hi].
void cell_span(int i, int n, int* lo, int* hi) {
  if (n >= 12) {
    *lo = *hi = (12 * i + 11 + n - 1) / n - 1;
    return;
  }
  *hi = (12 * i + 11) / n;
  *lo = i == 0 ? 0 : (12 * (i - 1) + 11) / n + 1;
}

// ---- raster ----

}  // namespace

// Draws the box's fragments into one byte per pixel, clipped to the box. On success the caller
// owns px and must release it with mem_free; on failure px is null.
bool cls_raster_draw(const KDL_BOX* box, CLS_RASTER* r) {
  r->w = box->right - box->left + 1;
  r->h = box->bottom - box->top + 1;
  r->px = nullptr;
  if (r->w <= 0 || r->h <= 0) return false;
  r->px = static_cast<uint8_t*>(mem_alloc_nonfatal(size_t(r->w) * size_t(r->h)));
  if (!r->px) return false;
  std::memset(r->px, 0, size_t(r->w) * size_t(r->h));
  for (const KDL_COMB* c = box->combs; c; c = c->next) {
    const auto* f = static_cast<const KDL_FRAGMENT*>(c->item);
    uint32_t prev = 0, cur = f->first_span;
    // A fragment has no more spans than pixels, so the guard ends the walk even if the chain
    // should loop.
    for (uint32_t guard = f->pixels + 1; cur && guard; guard--) {
      const KDL_SPAN* s = span_at(cur);
      const int y = s->row - box->top;
      if (y >= 0 && y < r->h)
        for (int x = std::max<int>(s->first, box->left); x <= std::min<int>(s->last, box->right); x++)
          r->px[size_t(y) * size_t(r->w) + size_t(x - box->left)] = 1;
      const uint32_t next = span_step(prev, cur);
      prev = cur;
      cur = next;
    }
  }
  return true;
}

namespace {

// Gives pixels of thin strokes a higher value so that they survive the half-full test in
// cls_feature_grid. In a 60 pixel wide raster a cell is 5 wide and tw is 2: a stem 2 pixels wide
// then counts as 4 of 5 columns instead of 2, and its cells turn black.
void raster_thicken(CLS_RASTER* r) {
  const int w = r->w, h = r->h;
  // With cells under two pixels in both directions there is nothing to strengthen.
  if (w / 12 < 2 && h / 12 < 2) return;
  int tw = (w / 12) / 2 + (w / 12 < 4 ? 1 : 0);
  int th = (h / 12) / 2;
  if (th < 2) th++;
  auto at = [&](int x, int y) -> uint8_t& { return r->px[size_t(y) * size_t(w) + size_t(x)]; };
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w;) {
      if (!at(x, y)) {
        x++;
        continue;
      }
      int e = x;
      while (e + 1 < w && at(e + 1, y)) e++;
      if (e - x + 1 <= tw)
        for (int k = x; k <= e; k++) at(k, y) = static_cast<uint8_t>(std::max<int>(at(k, y), tw));
      x = e + 1;
    }
  // The vertical pass can run on the changed raster because values only rise: black pixels stay
  // nonzero, and max keeps the larger weight.
  for (int x = 0; x < w; x++)
    for (int y = 0; y < h;) {
      if (!at(x, y)) {
        y++;
        continue;
      }
      int e = y;
      while (e + 1 < h && at(x, e + 1)) e++;
      if (e - y + 1 <= th)
        for (int k = y; k <= e; k++) at(x, k) = static_cast<uint8_t>(std::max<int>(at(x, k), th));
      y = e + 1;
    }
}

// Straightens and shortens a tall narrow raster. False when no memory.
bool raster_reduce(CLS_RASTER* r) {
  const int w = r->w, h = r->h;
  // Rasters less than 8/3 as high as wide are left alone, and that counts as success.
  if (3 * h < 8 * w) return true;
  std::vector<int> first(size_t(h), -1), longest(size_t(h), 0);
  for (int y = 0; y < h; y++) {
    int run = 0;
    for (int x = 0; x < w; x++) {
      if (r->px[size_t(y) * size_t(w) + size_t(x)]) {
        if (first[size_t(y)] < 0) first[size_t(y)] = x;
        longest[size_t(y)] = std::max(longest[size_t(y)], ++run);
      } else {
        run = 0;
      }
    }
  }
  int s = 0, summed = 0;
  for (int y = 10; y < h; y++) {
    if (first[size_t(y)] < 0 || first[size_t(y - 10)] < 0) continue;
    const int d = first[size_t(y - 10)] - first[size_t(y)];
    // Lean is measured from the left edge over steps of ten rows. Larger jumps come from the
    // letter's shape rather than its slope and are left out. A positive sum means the edge moves
    // left going down.
    if (d >= -1 && d <= 1) s += d, summed++;
  }
  int period = 0, total = 0;
  if (s != 0) {
    // period is the number of rows per pixel of sideways shift. With 100 steps summing to 10 it is
    // 110, so a raster 200 high is straightened by one pixel. A total above a sixteenth of the
    // width is dropped altogether.
    period = std::max(1, 11 * summed / std::abs(s));
    total = h / period;
    if (total * 16 > w) total = 0;
  }
  int wide = 0;
  for (int y = 0; y < h; y++) wide += longest[size_t(y)] > w / 2 - w / 16;
  // Rows with a long run, such as crossbars, are kept whole unless they make up more than a third
  // of the height; then they are thinned like the rest.
  const bool use_wide = wide <= h / 3;
  if (!use_wide) wide = 0;
  // Sets the thinning so that about 60 in 100 of the rows go. With h 100 and no wide rows K is
  // 166, and the accumulator keeps about two rows in five. With 20 wide rows K is 133: three
  // quarters of the other 80 go, which again leaves about 40.
  const int K = (h - wide) * 100 / 60;
  const int nw = w - total;
  std::vector<int> kept;
  for (int y = 0, acc = h; y < h; y++) {
    if (use_wide && longest[size_t(y)] > w / 2 - w / 16) {
      kept.push_back(y);
    } else if (acc < K) {
      kept.push_back(y);
      acc += h;
    } else {
      acc += h - K;
    }
  }
  if (nw <= 0 || kept.empty()) return true;
  auto* px = static_cast<uint8_t*>(mem_alloc_nonfatal(size_t(nw) * kept.size()));
  if (!px) return false;
  std::memset(px, 0, size_t(nw) * kept.size());
  for (size_t k = 0; k < kept.size(); k++) {
    const int y = kept[k];
    // The shift follows the original row number, not the kept one, because the lean was measured
    // before thinning. When the edge moves left going down, the top rows need the larger shift.
    const int shift = total ? (s > 0 ? total - y / period : y / period) : 0;
    for (int x = 0; x < w; x++) {
      const int nx = x - std::clamp(shift, 0, total);
      if (nx >= 0 && nx < nw) px[k * size_t(nw) + size_t(nx)] |= r->px[size_t(y) * size_t(w) + size_t(x)];
    }
  }
  // The old raster is released only once the new one is complete, so after a failure r still owns
  // a valid raster for the caller to free.
  mem_free(r->px);
  r->px = px;
  r->w = nw;
  r->h = static_cast<int>(kept.size());
  return true;
}

// The aspect test: h' in horizontal pixels; false when too elongated.
bool aspect_test(int w, int h, CLS_FEATURES* f) {
  const int xdpi = rec_page_res.x_dpi, ydpi = rec_page_res.y_dpi;
  // Height is converted to horizontal pixels so that shapes compare on unequal resolutions: 20
  // rows at 300 by 200 dpi become 30.
  const int hh = ydpi > 0 ? (h * xdpi + ydpi / 2) / ydpi : h;
  if (w <= 0 || hh <= 0 || hh > 16 * w || w > 16 * hh) return false;
  f->small = hh <= 11;
  // A square gives 128, and twice as wide as high is held at 255. match_proto compares this in
  // steps of 16.
  f->aspect = static_cast<uint8_t>(std::min(255, 128 * w / hh));
  return true;
}

// ---- tree ----

const int16_t* act() { return cls_act_table(); }

// Probability (0..1024) of an inner node's first child.
int first_child_probability(const CLS_TREE_NODE* n, const CLS_FEATURES* f) {
  // A black cell adds 127 less its weight; white cells have no part in x.
  int64_t x = 127 * int64_t(f->black);
  for (int i = 0; i < f->black; i++) x -= n->weights[f->black_list[i]];
  const int64_t a = static_cast<int32_t>(n->a), b = static_cast<int32_t>(n->b);
  if (n->flags & TREE_TWO_VALUE) {
    int64_t q;
    if (a == 0)
      q = b - x >= 0 ? 1000 : 0;
    else
      q = std::clamp<int64_t>(500 + 500 * (b - x) / a, 0, 1000);
    // Squaring both sides sharpens the decision: q 750 becomes 562500 against 62500, nine tenths,
    // or 921 of 1024. The divisor cannot be zero, since q and 1000 - q are not both zero.
    const int64_t q2 = q * q, r2 = (1000 - q) * (1000 - q);
    return static_cast<int>(1024 * q2 / (q2 + r2));
  }
  // The table is read at the absolute value and added to or taken from 500. The two tests that
  // follow keep the index at 511 or below.
  const int64_t y = 2 * (x + a);
  if (y > 511) return 1024;
  if (y < -511) return 0;
  if (y >= 0) return static_cast<int>(1024 * (500 + act()[y]) / 1000);
  return static_cast<int>(1024 * (500 - act()[-y]) / 1000);
}

void queue_insert(CLS_TREE_NODE** head, CLS_TREE_NODE* n) {
  CLS_TREE_NODE** link = head;
  while (*link && (*link)->score > n->score) link = &(*link)->queue;
  n->queue = *link;
  *link = n;
}

// The next leaf, best first; null when the queue is empty.
CLS_TREE_NODE* next_leaf(CLS_TREE_NODE** queue, const CLS_FEATURES* f) {
  while (CLS_TREE_NODE* n = *queue) {
    *queue = n->queue;
    n->queue = nullptr;
    if (n->flags & TREE_LEAF) return n;
    const int p = first_child_probability(n, f);
    const int prob[2] = {p, 1024 - p};
    for (int c = 0; c < 2; c++) {
      // Branches of about a tenth or less are cut. A node at 100000 with p 768 queues children at
      // 75000 and 25000.
      if (!n->child[c] || prob[c] <= 100) continue;
      n->child[c]->score = static_cast<int32_t>(int64_t(n->score) * prob[c] / 1024);
      queue_insert(queue, n->child[c]);
    }
  }
  return nullptr;
}

// ---- matching ----

uint16_t word_at(const uint8_t* bytes, int i) {
  uint16_t v;
  std::memcpy(&v, bytes + 2 * i, 2);  // machine order: the table is built for it
  return v;
}

// State of one search of one set. list and best point to the caller's variables and gather results
// over several sets, while matched starts afresh and steers how many leaves are read.
struct SEARCH {
  const CLS_FEATURES* f;
  int slack;
  int box_width, line_h;
  CLS_MATCH** list;
  int* best;
  bool matched;
};

void match_proto(SEARCH& s, const KDL_PROTOTYPE* p) {
  const uint8_t* table = cls_lang.distance_table;
  if (!table) return;
  const int limit = s.slack + p->threshold;
  int d = 0;
  // The middle blocks of the 3 by 3 layout come first, the four corners after. Table entries are
  // unsigned, so the sum cannot fall and a prototype over the limit here can be dropped early.
  for (int i : {1, 3, 4, 5, 7}) d += table[word_at(s.f->bytes, i) ^ word_at(p->features, i)];
  if (d > limit) return;
  for (int i : {0, 2, 6, 8}) d += table[word_at(s.f->bytes, i) ^ word_at(p->features, i)];
  if (d > limit) return;
  const uint16_t code = static_cast<uint16_t>(p->class_be[0] << 8 | p->class_be[1]);
  // A box narrower than a quarter of the line height is not taken for a hyphen; with a line of 40
  // that means under 10 pixels. Without a line height the bound is 5.
  if ((code & 0x7FF) == kClassHyphen && s.box_width < (s.line_h ? s.line_h / 4 : 5)) return;
  const int a = s.f->aspect / 16;
  // The low four bits of shape are the expected aspect step, and bits 4 to 6 can widen the
  // tolerance. Shape 0x68 expects step 8, a square, and allows 6 steps either way. Extreme
  // aspects, or bit 0x80, start from 3 instead of 5.
  int tol = (a > 2 && a < 15 && !(p->shape & 0x80)) ? 5 : 3;
  tol = std::max(tol, (p->shape >> 4) & 7);
  if (std::abs(a - (p->shape & 15)) > tol) return;
  auto* m = static_cast<CLS_MATCH*>(mem_alloc_nonfatal(sizeof(CLS_MATCH)));
  if (!m) return;
  m->proto = p;
  m->code = code;
  m->distance = d;
  m->score = cls_match_score(d, p->threshold, s.slack);
  m->next = *s.list;
  *s.list = m;
  s.matched = true;
  *s.best = std::max(*s.best, m->score);
}

void match_leaf(SEARCH& s, CLS_PROTO_SET& set, const CLS_TREE_NODE* leaf) {
  for (int i = 0; i < leaf->count; i++) {
    const uint16_t k = leaf->protos[i];
    // A prototype may be listed in several leaves; the stamp lets it through once per search, so
    // it cannot match twice.
    if (k >= set.count || set.marks[k] == set.stamp) continue;
    set.marks[k] = set.stamp;
    match_proto(s, &set.protos[k]);
  }
}

// Sorts by score, best first, stable; the list is reversed arrival order.
CLS_MATCH* sort_matches(CLS_MATCH* list) {
  std::vector<CLS_MATCH*> v;
  for (CLS_MATCH* m = list; m; m = m->next) v.push_back(m);
  std::reverse(v.begin(), v.end());
  std::stable_sort(v.begin(), v.end(), [](const CLS_MATCH* a, const CLS_MATCH* b) { return a->score > b->score; });
  CLS_MATCH* head = nullptr;
  for (auto it = v.rbegin(); it != v.rend(); ++it) {
    (*it)->next = head;
    head = *it;
  }
  return head;
}

// Takes over the list and returns what remains: sorted, without characters too tall for the box,
// and with one match per class. It may return null.
CLS_MATCH* finish_matches(CLS_MATCH* list, int box_height) {
  list = sort_matches(list);
  // Letters and digits need at least 6 pixels of height, or more if the small-object height is
  // larger. Below 4 pixels just the full stop and the hyphen stay.
  const int low = std::max<int>(6, rec_small_object_height);
  CLS_MATCH** link = &list;
  while (CLS_MATCH* m = *link) {
    const uint8_t low_byte = static_cast<uint8_t>(m->code & 0xFF);
    const bool drop = (box_height < low && (cls_char_class(low_byte) & CHAR_ALNUM)) ||
                      (box_height < 4 && low_byte != '.' && low_byte != '-');
    if (drop) {
      *link = m->next;
      mem_free(m);
    } else {
      link = &m->next;
    }
  }
  if (!list) return nullptr;
  // The window is a quarter of the best score but at least 800: 1000 for a best of 4000, 800 for
  // 2000.
  const int best = list->score, window = std::max(800, best / 4);
  for (CLS_MATCH* m = list; m; m = m->next) {
    CLS_MATCH** l = &m->next;
    while (CLS_MATCH* n = *l) {
      // The list is sorted, so of the matches that share the low 11 code bits the best one is met
      // first and stays; those that differ only in the high style bits go.
      if ((n->code & 0x7FF) == (m->code & 0x7FF) || best - n->score > window) {
        *l = n->next;
        mem_free(n);
      } else {
        l = &n->next;
      }
    }
  }
  return list;
}

// ---- offering ----

struct OFFER {
  KDL_BOX* box;
  int pieces;
  int threshold;
  int best;
  int8_t attr[2];
  bool low;  // lower than the small-object height
};

// attrs holds two bytes per character, the usual number of pieces and then the flags. Without the
// table one piece is expected.
int expected_pieces(uint8_t c) { return cls_lang.attrs ? cls_lang.attrs[2 * c] : 1; }

void offer_text(OFFER& o, const uint8_t* text, int score, int expected) {
  // A wrong number of pieces costs a sixteenth, 3200 becoming 3000, before the threshold is
  // applied.
  if (expected != o.pieces) score -= score / 16;
  if (score < o.threshold || !text[0]) return;
  if (o.low) {
    const uint16_t cc = cls_char_class(text[0]), gc = cls_guess_class(text[0]);
    if (cc & CHAR_ALNUM) return;
    if ((gc & 0x0600) && !(gc & 0x4800) && (gc & 0x3000)) return;
  }
  // best rises only when the guess was taken, so classify returns the best score that actually
  // reached the box.
  if (rec_guess_add(o.box, text, o.attr, score, GSRC_CLASSIFIER)) o.best = std::max(o.best, score);
}

void offer_code(OFFER& o, uint8_t c, int score) {
  const uint8_t t[2] = {c, 0};
  offer_text(o, t, score, expected_pieces(c));
}

void offer_entry(OFFER& o, const CLS_ALT_ENTRY& e, int score) {
  // The entry's four bytes may all be letters; the fifth stays zero and ends the text.
  uint8_t t[5] = {};
  std::memcpy(t, e.text, 4);
  offer_text(o, t, score, e.pieces);
}

bool pieces_touch(const KDL_BOX* box) { return box->gap_or_refs == 0; }

int classify(KDL_BOX* box, const KDL_CLUSTER* cluster, int level, int* reason) {
  *reason = 0;
  int pieces = 0;
  bool flagged = false;
  for (const KDL_COMB* c = box->combs; c; c = c->next) {
    pieces++;
    if (static_cast<const KDL_FRAGMENT*>(c->item)->flags & 0x0008) flagged = true;
  }
  CLS_FEATURES f;
  CLS_MATCH* list = nullptr;
  const int best = cls_features_and_search(box, &list, cluster, level, &f);
  // Matches down to a quarter, or at least 800 points, below the best are offered: from 3000 for a
  // best of 4000. For a best of 600 the threshold is 0. The list is sorted, so the loop can stop
  // at the first match below it.
  OFFER o{box, pieces, std::max(0, best - std::max(best / 4, 800)), 0, {0, 0},
          box->bottom - box->top + 1 < rec_small_object_height};
  for (CLS_MATCH* m = list; m && m->score >= o.threshold; m = m->next) {
    int cls = m->code & 0x7FF;
    // A control class ends the offering, but guesses from better matches before it stay in the
    // box.
    if (cls == kClassTakeNext || cls == kClassMergeBefore) {
      *reason = cls == kClassTakeNext ? 1 : 2;
      break;
    }
    if (cls > 288) cls -= 128;
    // Just one of the two style bits set decides upright (-1) or italic (1). With both or neither,
    // the measured slant decides, unless the class has no threshold, marked by 127.
    const bool up = (m->code & 0x8000) && !(m->code & 0x4000);
    const bool it = (m->code & 0x4000) && !(m->code & 0x8000);
    o.attr[1] = 0;
    if (up) {
      o.attr[1] = -1;
    } else if (it) {
      o.attr[1] = 1;
    } else if (cls < 384) {
      const int t = cls_italic_threshold(cls);
      if (t != 127) o.attr[1] = f.slant > t ? 1 : -1;
    }
    int score = m->score;
    if (cls < 256) {
      const uint8_t c = static_cast<uint8_t>(cls);
      offer_code(o, c, score);
      const uint8_t flags = cls_lang.attrs ? cls_lang.attrs[2 * c + 1] : 0;
      // Forced readings go in one point above the best so far, before any loss for pieces, so they
      // outrank the plain reading. The table is in order of source, which lets the loop stop
      // early.
      if (flagged && (flags & ATTR_FORCED))
        for (uint32_t i = 0; i < cls_lang.forced_count && cls_lang.forced[i].source <= c; i++)
          if (cls_lang.forced[i].source == c) offer_entry(o, cls_lang.forced[i], o.best + 1);
      // Derived readings lose 8 points one after another, so from 4000 they get 3992, 3984 and so
      // on and keep their order. The range tests stop the character code from wrapping.
      if ((flags & ATTR_MINUS32) && c >= 32) offer_code(o, static_cast<uint8_t>(c - 32), score -= 8);
      if ((flags & ATTR_PLUS32) && c < 224) offer_code(o, static_cast<uint8_t>(c + 32), score -= 8);
      if (flags & ATTR_LISTED)
        for (uint32_t i = 0; i < cls_lang.listed_count && cls_lang.listed[i].source <= c; i++)
          if (cls_lang.listed[i].source == c) offer_entry(o, cls_lang.listed[i], score -= 8);
      if ((flags & ATTR_UNIVERSAL) && cls_lang.universal)
        for (uint32_t i = 0; i < cls_lang.universal_len && cls_lang.universal[i]; i++)
          offer_code(o, cls_lang.universal[i], score -= 8);
    } else if (pieces_touch(box) && uint32_t(cls - 256) < cls_lang.expansion_count) {
      // Classes from 256 up stand for rows of longer texts, at most 12 to a row and ended by an
      // empty one. They are used only while the pieces have no gap.
      const CLS_EXPANSION_ROW& row = cls_lang.expansion[cls - 256];
      for (int i = 0; i < 12 && row.item[i].text[0]; i++) {
        uint8_t t[5] = {};
        std::memcpy(t, row.item[i].text, 4);
        offer_text(o, t, score -= 8, row.item[i].pieces_be[0] << 8 | row.item[i].pieces_be[1]);
      }
    }
  }
  cls_match_free(list);
  return o.best;
}

}  // namespace

// ---- features ----

void cls_pack_cells(CLS_FEATURES* f) {
  std::memset(f->vec, 0, sizeof f->vec);
  f->black = 0;
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 12; x++) {
      if (!f->cells[12 * y + x]) continue;
      // The grid becomes nine words of 4 by 4 cells, the top left cell in the highest bit. Cell x
      // 5, y 2 goes to word 1, bit 0x8000 >> 9 = 0x0040, and is number 29 in black_list.
      f->vec[3 * (y / 4) + x / 4] |= static_cast<uint16_t>(0x8000 >> (4 * (y % 4) + x % 4));
      f->black_list[f->black++] = static_cast<uint8_t>(12 * y + x);
    }
  for (int i = 0; i < 9; i++) {
    f->bytes[2 * i] = static_cast<uint8_t>(f->vec[i] >> 8);
    f->bytes[2 * i + 1] = static_cast<uint8_t>(f->vec[i]);
  }
}

// Returns 0 when the box is too elongated, too large or empty, or when memory runs out; f is then
// not usable. When both reduce and thicken are asked for, just the reduction is done.
int cls_feature_grid(const KDL_BOX* box, CLS_FEATURES* f, int thicken, int reduce) {
  std::memset(f, 0, sizeof *f);
  int w = box->right - box->left + 1, h = box->bottom - box->top + 1;
  if (!aspect_test(w, h, f)) return 0;
  CLS_RASTER r{0, 0, nullptr};
  if (reduce || thicken) {
    if (!cls_raster_draw(box, &r)) return 0;
    if (reduce) {
      // The aspect is taken again because reduction changed the shape; size and aspect must
      // describe the raster that fills the cells.
      if (!raster_reduce(&r) || !aspect_test(r.w, r.h, f)) {
        mem_free(r.px);
        return 0;
      }
    } else {
      raster_thicken(&r);
    }
    w = r.w, h = r.h;
  }
  // Each cell row and column: the pixels that fall in it.
  int row_lo[4096], row_hi[4096];
  // The range arrays hold 4096 entries, so larger sizes must be turned away before they are
  // filled.
  if (w > 4096 || h > 4096) {
    mem_free(r.px);
    return 0;
  }
  int rows_in[12] = {}, cols_in[12] = {};
  for (int y = 0; y < h; y++) {
    cell_span(y, h, &row_lo[y], &row_hi[y]);
    for (int c = row_lo[y]; c <= row_hi[y]; c++) rows_in[c]++;
  }
  int col_lo[4096], col_hi[4096];
  for (int x = 0; x < w; x++) {
    cell_span(x, w, &col_lo[x], &col_hi[x]);
    for (int c = col_lo[x]; c <= col_hi[x]; c++) cols_in[c]++;
  }
  int count[144] = {};
  // A pixel goes into each cell it covers, which is several when the box is smaller than the grid.
  // v is the pixel's weight after thickening, otherwise 1.
  auto add = [&](int x, int y, int v) {
    for (int cy = row_lo[y]; cy <= row_hi[y]; cy++)
      for (int cx = col_lo[x]; cx <= col_hi[x]; cx++) count[12 * cy + cx] += v;
  };
  if (r.px) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        if (int v = r.px[size_t(y) * size_t(w) + size_t(x)]) add(x, y, v);
    mem_free(r.px);
  } else {
    for (const KDL_COMB* c = box->combs; c; c = c->next) {
      const auto* fr = static_cast<const KDL_FRAGMENT*>(c->item);
      uint32_t prev = 0, cur = fr->first_span;
      for (uint32_t guard = fr->pixels + 1; cur && guard; guard--) {
        const KDL_SPAN* s = span_at(cur);
        const int y = s->row - box->top;
        if (y >= 0 && y < h)
          for (int x = std::max<int>(s->first, box->left); x <= std::min<int>(s->last, box->right); x++)
            add(x - box->left, y, 1);
        const uint32_t next = span_step(prev, cur);
        prev = cur;
        cur = next;
      }
    }
  }
  const bool large = h > 12 || w > 12;
  for (int cy = 0; cy < 12; cy++)
    for (int cx = 0; cx < 12; cx++) {
      const int n = count[12 * cy + cx];
      // In a large box a cell is black from half its pixels: 3 rows by 5 columns need 8 of 15.
      // When both sides are 12 or less one pixel is enough.
      f->cells[12 * cy + cx] = large ? n >= (rows_in[cy] * cols_in[cx] + 1) / 2 && n > 0 : n != 0;
    }
  cls_pack_cells(f);
  if (f->black == 0) return 0;
  auto ends = [&](int y, int* l, int* r2) {
    *l = *r2 = 0;
    bool any = false;
    for (int x = 0; x < 12; x++)
      if (f->cells[12 * y + x]) {
        if (!any) *l = x;
        any = true;
        *r2 = x;
      }
  };
  int l0, r0, l1, r1, l10, r10, l11, r11;
  ends(0, &l0, &r0);
  ends(1, &l1, &r1);
  ends(10, &l10, &r10);
  ends(11, &l11, &r11);
  const int L1 = std::min(l0, l1), R1 = std::max(r0, r1), L2 = std::min(l10, l11), R2 = std::max(r10, r11);
  // Compares twice the middle of the top two cell rows with that of the bottom two; 22 means
  // upright and the range is 0 to 44. A top from 4 to 9 over a bottom from 2 to 7 gives 13 - 9 +
  // 22 = 26, leaning right.
  f->slant = static_cast<int16_t>((L1 + R1) - (L2 + R2) + 22);
  return 1;
}

// ---- scores and search ----

int cls_match_score(int d, int t, int slack) {
  if (t > d) return 5000 - 3800 * d / t;
  if (d == t) return 1200;
  return 1200 - 600 * (d - t) / (slack + 1);
}

int cls_search_slack(int level) { return kLevels[std::clamp(level, 0, 5)].slack; }

void cls_search_set(int set_index, int level, const CLS_FEATURES* f, int box_width, int line_h,
                    CLS_MATCH** list, int* best) {
  if (set_index < 0 || set_index > 2) return;
  CLS_PROTO_SET& set = cls_lang.sets[set_index];
  if (!set.protos || !set.count) return;
  const LEVEL& lv = kLevels[std::clamp(level, 0, 5)];
  SEARCH s{f, lv.slack, box_width, line_h, list, best, false};
  // Raising the stamp makes old marks invalid without clearing them. When it wraps to 0 the marks
  // must be cleared, or ones left from long ago would look current.
  if (++set.stamp == 0) {
    set.stamp = 1;
    std::memset(set.marks, 0, set.count);
  }
  // Levels above 5, reached through level_rise, test the whole set instead of the likeliest
  // leaves.
  if (!set.tree || level > 5) {
    for (int i = 0; i < set.count; i++) match_proto(s, &set.protos[i]);
    return;
  }
  CLS_TREE_NODE* queue = set.tree;
  set.tree->score = 100000;
  set.tree->queue = nullptr;
  CLS_TREE_NODE* leaf = next_leaf(&queue, f);
  if (!leaf) return;
  // Leaves far less likely than the first are not read: with a first leaf of 80000 and ratio 51
  // the cutoff is 7968.
  const int64_t cutoff = int64_t(leaf->score) * lv.ratio / 512;
  int examined = 0;
  for (; leaf; leaf = next_leaf(&queue, f)) {
    if (examined > 0 && leaf->score < cutoff) break;
    match_leaf(s, set, leaf);
    examined++;
    // Level 1 reads 3 leaves in any case and up to 5 while this set has given no match.
    if (!(examined < lv.always || (!s.matched && examined < lv.at_most))) break;
  }
  // Nodes still queued leave the queue for the next search.
  for (CLS_TREE_NODE* n = queue; n;) {
    CLS_TREE_NODE* next = n->queue;
    n->queue = nullptr;
    n = next;
  }
}

CLS_PREP cls_prep_rule(const CLS_LINE_SIZE* line, int box_height, int32_t attr2, int32_t attr7, int mode) {
  CLS_PREP p{0, 0, 0, 0, 0};
  const int H = line ? line->height : 0, W = line ? line->width : 0;
  // 11/72 inch in pixels, 45 at 300 dpi. Lines from that height are thickened; from twice that,
  // 90, they are searched two levels higher, and reduced if more than three times as high as wide.
  const int T11 = 11 * rec_page_res.y_dpi / 72;
  p.thicken = (line && T11 > 0 && H >= T11) || attr2 == 4;
  p.reduce = line && T11 > 0 && H >= 2 * T11 && 3 * W < H;
  p.small_text = mode == 3;
  // Lines of at most 11 pixels count as small text in other modes too, unless the box is twice the
  // line height or more.
  if (!p.small_text && line && H <= 11 && box_height < 2 * H) p.small_text = p.mark_small = 1;
  if (p.small_text && attr7 != 0) p.level_rise = 3;
  if (!p.small_text && line && T11 > 0 && H >= 2 * T11) p.level_rise = 2;
  return p;
}

// Chooses the preparation, builds the features and searches the sets that suit the size. The
// caller owns *list and frees it with cls_match_free; it is null when the features fail or no
// match is left.
int cls_features_and_search(const KDL_BOX* box, CLS_MATCH** list, const KDL_CLUSTER* cluster,
                            int level, CLS_FEATURES* f) {
  *list = nullptr;
  CLS_LINE_SIZE size{0, 0};
  const bool has_line = cluster && cls_line_size && cls_line_size(cluster, &size);
  const int32_t attr2 = cluster && region_record(cluster->region) ? region_get(cluster->region, 2) : 0;
  const int32_t attr7 = cluster && region_record(cluster->region) ? region_get(cluster->region, 7) : 0;
  const int mode = eng_value_get(kValueMode);
  const int bh = box->bottom - box->top + 1;
  const CLS_PREP prep = cls_prep_rule(has_line ? &size : nullptr, bh, attr2, attr7, mode);
  if (!cls_feature_grid(box, f, prep.thicken, prep.reduce)) return 0;
  if (prep.mark_small) f->small = 1;
  level += prep.level_rise;
  const int H = has_line ? size.height : 0;
  int best = 0;
  const int bw = box->right - box->left + 1;
  // Small shapes start with set 1 and others with set 0. Further sets are tried only while the
  // best score is low, and their matches join the same list, so duplicates are left to
  // finish_matches.
  if (f->small) {
    cls_search_set(1, level, f, bw, H, list, &best);
    if (prep.small_text) {
      if (best < 1500) cls_search_set(0, level, f, bw, H, list, &best);
      if (best < 2000) cls_search_set(2, level, f, bw, H, list, &best);
    }
  } else {
    cls_search_set(0, level, f, bw, H, list, &best);
    if (mode == 3 && best < 2000) cls_search_set(2, level, f, bw, H, list, &best);
  }
  *list = finish_matches(*list, bh);
  return *list ? (*list)->score : 0;
}

void cls_match_free(CLS_MATCH* list) {
  while (list) {
    CLS_MATCH* next = list->next;
    mem_free(list);
    list = next;
  }
}

int cls_classify_char(KDL_BOX* box, const KDL_CLUSTER* cluster, int level, int, int* reason) {
  int dummy;
  if (!reason) reason = &dummy;
  *reason = 0;
  if (!box || !box->combs || !cls_lang_ready()) return 0;
  return classify(box, cluster, level, reason);
}

// Classifies the box as if it consisted of the given pieces. Its edges are not recomputed, so
// features are still measured against the full box. The box's own pieces are put back before
// returning, and ownership does not change.
int cls_classify_char_pieces(KDL_BOX* box, const KDL_CLUSTER* cluster, int level, int ignored,
                             KDL_COMB* pieces, int* reason) {
  KDL_COMB* own = box->combs;
  box->combs = pieces;
  const int r = cls_classify_char(box, cluster, level, ignored, reason);
  box->combs = own;
  return r;
}

// ---- italic thresholds ----

int cls_italic_threshold(int cls) { return cls >= 0 && cls < 384 ? cls_italic_values[cls] : 127; }
