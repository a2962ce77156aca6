// lineanal.cpp: line analysis.
//
//   state:      line_analysis_init
//   entry:      line_analyse
//   quotes:     line_quote_chars, line_fix_quotes, line_fuse_pair,
//               fuse_across (two boxes' characters)
//   underlines: line_find_underline, line_mark_underline, line_underline_ref
//   rules:      RULE (a piece with its ends in column order),
//               line_rule_row_at, line_rule_is_border, line_rule_at_frame,
//               line_rule_near_edge
//   hyphens:    line_end_hyphen
//   gaps:       line_rules_in_gaps, gap_walk, gap_after_last, line_fill_gap
#include "recog/lineanal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "api/page.h"
#include "core/values.h"
#include "page/region.h"
#include "recog/box.h"
#include "recog/cluster.h"
#include "recog/clupass.h"
#include "recog/guess.h"
#include "recog/lang.h"
#include "recog/line.h"
#include "recog/rulestroke.h"

// Finishes a recognised line: settles its quotes, ties horizontal rules to words as underlines,
// turns some final hyphens soft and fills gaps that a rule spans with underscores. line_analyse
// runs these steps in that order, and the gap step reads the underline marks left by the earlier
// one. A marked word has kUnderlined in fragment_flags and its rule's number from
// line_underline_ref in word_hash. Limits on distance scale with the line's typical character
// width and height. Filling a gap adds or merges words, so the walks there go on from the word
// handed back to them.
LINE_ANALYSIS_STATE line_analysis_state;

namespace {

constexpr uint8_t kLongDash = 133, kSoftHyphen = 173;
constexpr uint16_t kUnderlined = 0x200;

uint16_t cc(uint8_t c) { return cls_char_class(c); }
int text_len(const KDL_GUESS* g) { return int(strnlen(reinterpret_cast<const char*>(g->text), GUESS_TEXT_MAX)); }

void remove_char(KDL_GUESS* g, int i) {
  // The count takes the byte at GUESS_TEXT_MAX along, so the text needs GUESS_TEXT_MAX + 1 bytes.
  // Removing index 1 of "abc" leaves "ac".
  std::memmove(g->text + i, g->text + i + 1, size_t(GUESS_TEXT_MAX - i));
  g->text[GUESS_TEXT_MAX] = 0;
}

// A word of the line, walking from first to last.
KDL_CLUSTER* next_in(const KDL_LINE* line, const KDL_CLUSTER* w) { return w == line->last ? nullptr : w->next; }

// The rule's ends in column order.
struct RULE {
  int x1, y1, x2, y2;
};
RULE ends(const KDL_PIECE* p) {
  if (p->x1 <= p->x2) return {p->x1, p->y1, p->x2, p->y2};
  return {p->x2, p->y2, p->x1, p->y1};
}

// The region's box; the default band across and no rows when it cannot
// be read.
bool region_box(int region, KDL_BBOX* box) {
  const KDL_REGION* r = region_record(region);
  if (r && r->polygon && r->polygon->box.left <= r->polygon->box.right && r->polygon->box.top <= r->polygon->box.bottom) {
    *box = r->polygon->box;
    return true;
  }
  *box = KDL_BBOX{-32768, 32767, line_analysis_state.band_left, line_analysis_state.band_right};
  return false;
}

bool underlines(const KDL_CLUSTER* w, uint32_t ref) {
  // Number 0 means the rule is not in the list, so it matches no word. word_hash is compared only
  // under kUnderlined.
  return w && ref && (w->fragment_flags & kUnderlined) && w->word_hash == ref;
}
void set_underline(KDL_CLUSTER* w, KDL_PIECE* rule) {
  w->word_hash = line_underline_ref(rule);
  w->fragment_flags |= kUnderlined;
}
bool marked(const KDL_CLUSTER* w) { return (w->fragment_flags & kUnderlined) || (w->flags & 0x200); }

// The vertical test of a rule below a gap: just under the words, or a
// little into them.
bool near_below(int d, int lim) { return (d > 0 && d < lim) || (-(lim / 4) < d && d <= 0); }

// Fuses the previous box's character into box b's first: the earlier box
// goes when it held only that character.
void fuse_across(KDL_BOX** link_prev, KDL_BOX* prev, int prev_index, KDL_BOX* b, uint8_t code) {
  b->guesses->text[0] = code;
  KDL_GUESS* pg = prev->guesses;
  // An earlier box with more characters only loses the fused one; its box, combs and other
  // readings stay put.
  if (text_len(pg) > 1) {
    remove_char(pg, prev_index);
    return;
  }
  b->top = std::min(b->top, prev->top);
  b->bottom = std::max(b->bottom, prev->bottom);
  b->left = std::min(b->left, prev->left);
  b->right = std::max(b->right, prev->right);
  // The earlier box's combs go in front, which keeps them in reading order. Its own pointer is
  // then cleared, so freeing that box cannot reach them.
  if (prev->combs) {
    KDL_COMB* tail = prev->combs;
    while (tail->next) tail = tail->next;
    tail->next = b->combs;
    b->combs = prev->combs;
    prev->combs = nullptr;
  }
  // The fused reading stands for the earlier box's best; its other
  // readings join the later box in score order.
  prev->guesses = pg->next;
  rec_guess_free(pg);
  rec_guess_insert(b, prev->guesses);
  prev->guesses = nullptr;
  *link_prev = b;
  prev->next = nullptr;
  rec_box_free(prev);
}

// Rules in gaps, steps 2.1 to 2.7 for one word; returns the word the walk
// goes on after.
KDL_CLUSTER* gap_walk(KDL_LINE* line, KDL_PIECE* rule, KDL_CLUSTER* w, int h, int lim, int tw) {
  const RULE r = ends(rule);
  KDL_CLUSTER* p = w == line->first ? nullptr : w->prev;
  const int prev_right = p ? p->right : 0;
  const int prev_bottom = std::min<int>(p ? p->bottom : line->first->bottom, line->bottom);
  if (line_rule_is_border(rule, line, w->region)) return w;
  // g1 is the space from the previous word to the rule's start, g2 from the rule's end to this
  // word; negative means overlap. Before the first word the left side counts as column 0.
  const int g1 = r.x1 - prev_right, g2 = w->left - r.x2;
  const int d = line_rule_row_at(rule, (w->left + prev_right) / 2) - (prev_bottom + std::min(w->bottom, line->bottom)) / 2;
  const uint32_t ref = line_underline_ref(rule);
  // A rule already tied to either neighbour skips the height test; otherwise it must run close to
  // the mean of the two bottoms at the middle of the gap.
  if (!underlines(w, ref) && !underlines(p, ref) && !near_below(d, lim)) return w;
  if (!(w->left > r.x1 && prev_right < r.x2)) return w;
  auto merge = [](KDL_CLUSTER** a, KDL_CLUSTER** b) { clu_merge_keep_font(a, b); };
  // The rule reaches both words. A gap under three character widths between unmarked words joins
  // them with underscores into one word; otherwise a single underscore word stands between them.
  if (g1 < h && g2 < h) {
    KDL_CLUSTER* made = nullptr;
    if (p && w->left - prev_right < 3 * tw && !(p->fragment_flags & kUnderlined) && !(w->fragment_flags & kUnderlined))
      made = line_fill_gap(rule, p, w, 0);
    if (!made) {
      line_fill_gap(rule, p, w, 32);
      return w;
    }
    merge(&p, &made);
    merge(&p, &w);
    // Both pieces were merged into p, so the walk must go on from p and not from w.
    return p;
  }
  // The rule touches just one word here, and that word is already marked: it takes this rule's
  // number and no underscores are added.
  if (g1 < h && p && marked(p)) {
    set_underline(p, rule);
  } else if (g2 < h && marked(w)) {
    set_underline(w, rule);
  } else if (g1 > -h && g2 > -h) {
    // At most one end is near a word now. The underscores join that word, or stand alone when
    // neither end is near.
    KDL_CLUSTER* made = line_fill_gap(rule, p, w, 0);
    if (!made) return w;
    if (p && g1 < h) {
      merge(&p, &made);
    } else if (g2 < h) {
      merge(&made, &w);
      // made has taken in w, so it is the word to go on from.
      return made;
    }
  }
  return w;
}

// Rules in gaps, step 3: the rule running on after the line's last word.
void gap_after_last(KDL_LINE* line, KDL_PIECE* rule, int h, int lim) {
  KDL_CLUSTER* p = line->last;
  const RULE r = ends(rule);
  const int g1 = r.x1 - p->right;
  // The rule must run more than h past the last word; a shorter overhang is ignored.
  if (r.x2 - std::max<int>(p->right, r.x1) <= h) return;
  const int d = line_rule_row_at(rule, p->right) - std::min(p->bottom, line->bottom);
  if (!near_below(d, lim) || line_rule_is_border(rule, line, p->region)) return;
  if (g1 < h && marked(p)) {
    p->fragment_flags |= kUnderlined;
  } else if (g1 > -h) {
    KDL_CLUSTER* made = line_fill_gap(rule, p, nullptr, 0);
    if (made && g1 < h) clu_merge_keep_font(&p, &made);
  }
}

}  // namespace

void line_analysis_init(void) {
  line_analysis_state.band_left = 0;
  line_analysis_state.band_right = int16_t(std::clamp<int32_t>(eng_page_image.width, 0, 32767));
}

void line_analyse(KDL_LINE* line) {
  if (!line || !line->first) return;
  const int tw = line->size_stats.typical_width;
  for (KDL_CLUSTER* w = line->first; w; w = next_in(line, w)) {
    line_fix_quotes(w, tw, tw * 3 / 4);
    line_find_underline(w);
  }
  // Runs before the gap step, which can put an underscore word last and so hide the hyphen.
  line_end_hyphen(line);
  line_rules_in_gaps(line);
}

// ---- quotes and pairs ----

void line_quote_chars(uint8_t out[4]) {
  for (int i = 0; i < 4; i++) {
    // The order is single opening, single closing, double opening, double closing. A setting that
    // is null or empty falls back to the language's default.
    const char* s = reinterpret_cast<const char*>(eng_value_get_ptr(uint32_t(31 + i)));
    out[i] = s && s[0] ? uint8_t(s[0]) : cls_lang.defaults[i];
  }
}

uint8_t line_fuse_pair(uint8_t a, uint8_t b, const uint8_t q[4]) {
  if (a == q[0] && b == q[0]) return q[2];
  if (a == q[1] && b == q[1]) return q[3];
  if (cls_guess_class(255)) {
    if (a == 220 && b == 'I') return 219;
    if (a == 252 && b == 'i') return 251;
  }
  if (a == '>' && b == '>') return 187;
  if (a == '<' && b == '<') return 171;
  if (a == 138 && b == 138) return 139;
  return 0;
}

// A quote becomes an opening one until the word has shown a letter or digit, and a closing one
// after that. A lone hyphen in a box wider than w becomes the long dash. With a typical width of
// 20 the caller passes 20 for w and 15 for near. Only each box's first guess is changed.
void line_fix_quotes(KDL_CLUSTER* word, int w, int near) {
  uint8_t q[4];
  line_quote_chars(q);
  bool seen = false;
  KDL_BOX* prev = nullptr;      // box of the previous character, null when none
  KDL_BOX** prev_link = nullptr;  // the link that names prev
  int prev_index = -1;
  for (KDL_BOX** link = &word->boxes; *link;) {
    KDL_BOX* b = *link;
    KDL_GUESS* g = b->guesses;
    if (!g) {
      // A box without guesses breaks the pairing: characters on either side of it are not fused.
      prev = nullptr;
      link = &b->next;
      continue;
    }
    const bool dash = g->text[0] == '-' && !g->text[1];
    for (int i = 0; i < GUESS_TEXT_MAX && g->text[i];) {
      uint8_t ch = g->text[i];
      if (cc(ch) & CHAR_ALNUM) seen = true;
      if (ch == q[0] || ch == q[1] || ch == 130 || ch == 129 || ch == '\'') ch = seen ? q[1] : q[0];
      else if (ch == q[2] || ch == q[3] || ch == 132 || ch == 131 || ch == '"') ch = seen ? q[3] : q[2];
      else if (dash && b->right - b->left > w) ch = kLongDash;
      g->text[i] = ch;
      const uint8_t fused = prev ? line_fuse_pair(prev->guesses->text[prev_index], ch, q) : 0;
      if (fused && prev == b) {
        g->text[prev_index] = fused;
        remove_char(g, i);
        // i stays, since the next character has moved into this place; it may pair with the fused
        // one in turn.
        continue;
      }
      // Across boxes only the first character of this box can pair with the last of the previous
      // one, and only when the boxes are closer than near.
      if (fused && i == 0 && b->left - prev->right < near) {
        const bool whole = text_len(prev->guesses) == 1;
        fuse_across(prev_link, prev, prev_index, b, fused);
        // When the earlier box is gone the walk goes on from its link.
        if (whole) link = prev_link;
      }
      prev = b;
      prev_index = i;
      prev_link = link;
      i++;
    }
    // *link is b here even after a fusion freed the earlier box, because link was moved back to
    // the pointer that now names b.
    link = &(*link)->next;
  }
}

// ---- underlines ----

uint32_t line_underline_ref(const KDL_PIECE* rule) {
  uint32_t n = 0, at = 0;
  for (const KDL_PIECE* p = rec_pieces_h; p; p = p->next) {
    n++;
    if (p == rule) at = n;
  }
  // Counts from the tail of the list, so adding rules at the head leaves older numbers unchanged.
  // Of five rules the first has number 5 and the last 1; a rule that is not listed gives 0.
  return at ? n - at + 1 : 0;
}

int line_rule_row_at(const KDL_PIECE* rule, int x) {
  const RULE r = ends(rule);
  // A rule with no width would divide by zero below. Otherwise the row is interpolated in 64 bits,
  // and columns beyond the ends extrapolate: from (100,50) to (300,60), column 200 gives row 55.
  if (r.x1 == r.x2) return rule->y1;
  return r.y1 + int((int64_t(r.y2) - r.y1) * (int64_t(x) - r.x1) / (int64_t(r.x2) - r.x1));
}

void line_mark_underline(KDL_CLUSTER* word, KDL_PIECE* rule) {
  const RULE r = ends(rule);
  set_underline(word, rule);
  rule->flags |= PIECE_UNDERLINE;
  // The mark spreads left and right over neighbours lying wholly within the rule and stops at the
  // first that does not, or at the line's ends.
  auto within = [&](const KDL_CLUSTER* w) { return w->left >= r.x1 && w->right <= r.x2; };
  const KDL_LINE* line = word->line;
  for (KDL_CLUSTER* w = line && word == line->first ? nullptr : word->prev; w && within(w);
       w = line && w == line->first ? nullptr : w->prev)
    set_underline(w, rule);
  for (KDL_CLUSTER* w = line && word == line->last ? nullptr : word->next; w && within(w);
       w = line && w == line->last ? nullptr : w->next)
    set_underline(w, rule);
}

void line_find_underline(KDL_CLUSTER* word) {
  // Words that line_mark_underline reached from an earlier neighbour are passed over here.
  if ((word->fragment_flags & kUnderlined) || word->region < 0 || word->region > 249 || !word->line) return;
  const int mid = (word->left + word->right) / 2, width = word->right - word->left;
  const int below = 5 * word->line->size_stats.typical_height / 8;
  for (KDL_PIECE* p = rec_pieces_h; p; p = p->next) {
    if (p->flags & PIECE_CUT) continue;
    const RULE r = ends(p);
    if (mid < r.x1 || mid > r.x2) continue;
    const int row = line_rule_row_at(p, mid);
    if (row <= word->top) continue;
    // The rule must cover three quarters of the word's width: 60 columns of a word 80 wide.
    if (std::min(r.x2, int(word->right)) - std::max(r.x1, int(word->left)) < width * 3 / 4) continue;
    // There is no matching limit upwards except the word's top, so a rule running through the word
    // passes as well. At a typical height of 32, the limit below is 20 rows.
    if (row - word->bottom > below) continue;
    if (line_rule_is_border(p, word->line, word->region)) continue;
    line_mark_underline(word, p);
    return;
  }
}

int line_rule_at_frame(const KDL_PIECE* rule, int region) {
  const RULE r = ends(rule);
  KDL_BBOX box;
  const bool rows = region_box(region, &box);
  // The slack is a quarter of the rule's own length: a rule 400 long counts as frame once it
  // sticks out more than 100 columns on either side. The row test needs a real region box.
  const int quarter = (r.x2 - r.x1) / 4;
  if (rows && (std::max(r.y1, r.y2) < box.top || std::min(r.y1, r.y2) > box.bottom)) return 1;
  return r.x1 < box.left - quarter || r.x2 > box.right + quarter;
}

int line_rule_near_edge(const KDL_PIECE* rule, const KDL_LINE* line, int region) {
  const RULE r = ends(rule);
  KDL_BBOX box;
  // Only the columns are used, so the default band will do when the region has no box.
  region_box(region, &box);
  const int quarter = (box.right - box.left) / 4;
  if (!(r.x1 - box.left < quarter && box.right - r.x2 < quarter)) return 0;
  int64_t covered = 0;
  for (const KDL_CLUSTER* w = line->first; w; w = next_in(line, w))
    if (w->region == region) covered += w->right - w->left;
  // The rule nearly spans the region, yet the words cover under 60% of it. For a rule 800 long,
  // that means less than 480 columns of words from this region.
  return covered * 100 < 60 * int64_t(r.x2 - r.x1);
}

int line_rule_is_border(const KDL_PIECE* rule, const KDL_LINE* line, int region) {
  if (line_rule_at_frame(rule, region) || line_rule_near_edge(rule, line, region)) return 1;
  const KDL_CLUSTER *first = nullptr, *last = nullptr;
  for (const KDL_CLUSTER* w = line->first; w; w = next_in(line, w))
    if (w->region == region) {
      if (!first) first = w;
      last = w;
    }
  if (!first) return 0;
  const RULE r = ends(rule);
  const int tw = line->size_stats.typical_width;
  // The last test: the rule overhangs the region's words in this line by more than a character
  // width at both ends.
  return r.x1 < first->left - tw && r.x2 > last->right + tw;
}

// ---- the hyphen at the line's end ----

void line_end_hyphen(KDL_LINE* line) {
  KDL_CLUSTER* w = line->last;
  if (!w || !w->boxes) return;
  int letters = 0;
  for (const KDL_BOX* b = w->boxes; b; b = b->next)
    for (int i = 0; b->guesses && i < GUESS_TEXT_MAX && b->guesses->text[i]; i++) {
      const uint16_t k = cc(b->guesses->text[i]);
      // A digit anywhere in the word keeps the hyphen hard, as does a word with no letters.
      if (k & CHAR_DIGIT) return;
      if (k & CHAR_LETTER) letters++;
    }
  KDL_BOX* last = w->boxes;
  while (last->next) last = last->next;
  KDL_GUESS* g = last->guesses;
  if (!letters || !g) return;
  const int n = text_len(g);
  if (!n || g->text[n - 1] != '-') return;
  const KDL_CLUSTER* next_first = line->next ? line->next->first : nullptr;
  // The hyphen stays hard only when this word is accepted and so is the first word of the next
  // line, if there is one.
  if (!(w->flags & CLU_ACCEPTED) || (next_first && !(next_first->flags & CLU_ACCEPTED))) g->text[n - 1] = kSoftHyphen;
}

// ---- rules in gaps ----

void line_rules_in_gaps(KDL_LINE* line) {
  if (!line->first) return;
  const int th = line->size_stats.typical_height, tw = line->size_stats.typical_width;
  const int h = tw / 2, lim = 5 * th / 8;
  for (KDL_PIECE* rule = rec_pieces_h; rule; rule = rule->next) {
    const RULE r = ends(rule);
    // The line's top and bottom are read afresh for each rule because line_fill_gap can grow them.
    if ((rule->flags & PIECE_CUT) || r.y1 <= line->top || r.y1 >= line->bottom + lim) continue;
    for (KDL_CLUSTER* w = line->first; w;) w = next_in(line, gap_walk(line, rule, w, h, lim, tw));
    gap_after_last(line, rule, h, lim);
  }
}

KDL_CLUSTER* line_fill_gap(KDL_PIECE* rule, KDL_CLUSTER* prev, KDL_CLUSTER* next, int mode) {
  const RULE r = ends(rule);
  KDL_LINE* line = prev ? prev->line : next ? next->line : nullptr;
  if (!line) return nullptr;
  const int left = prev ? std::max(r.x1, prev->right + 1) : r.x1;
  const int right = next ? std::min(r.x2, next->left - 1) : r.x2;
  // u is the pitch of one underscore: a word gap of 10 and a typical width of 20 give 25.
  const int u = line->size_stats.word_gap / 2 + line->size_stats.typical_width;
  const int span = right - left + 1;
  const int space = prev && next ? next->left - prev->right : u / 2;
  // A pitch of 0 would divide by zero in the next step. Between two words the span is always less
  // than the space, so the test comes to a span of at least u / 2 in either case.
  if (u <= 0 || span < std::min(u / 2, space)) return nullptr;
  // Rounds to the nearest whole count: a span of 60 at pitch 25 gives (60 + 12) / 25 = 2
  // underscores. Mode 32 asks for exactly one.
  const int n = mode == 32 ? 1 : (span + u / 2) / u;
  if (n < 1 || n > 100) return nullptr;
  const int half = rule->width / 2;
  auto rows = [&](int a, int b, int16_t* top, int16_t* bottom) {
    const int ya = line_rule_row_at(rule, a), yb = line_rule_row_at(rule, b);
    int t = std::min(ya, yb) - half, btm = std::max(ya, yb) + half;
    // Keeps a thin level rule from giving an empty box: width 1 at row 50 becomes rows 49 to 50.
    if (btm - t < 1) t = btm - 1;
    *top = int16_t(t);
    *bottom = int16_t(btm);
  };
  // Nothing in the line has changed up to here, so a null return leaves it as it was.
  KDL_CLUSTER* c = clu_alloc();
  if (!c) return nullptr;
  KDL_BOX** tail = &c->boxes;
  for (int i = 0; i < n; i++) {
    KDL_BOX* b = rec_box_alloc();
    if (!b) break;
    b->left = int16_t(std::min(left + i * u, 32767));
    b->right = int16_t(std::min(left + (i + 1) * u - 1, 32767));
    rows(b->left, b->right, &b->top, &b->bottom);
    const uint8_t text[2] = {'_', 0};
    rec_guess_add(b, text, nullptr, GUESS_MAX_SCORE, GSRC_CODE_LIST);
    *tail = b;
    tail = &b->next;
  }
  c->left = int16_t(left);
  c->right = int16_t(right);
  rows(left, right, &c->top, &c->bottom);
  const KDL_CLUSTER* from = prev ? prev : next;
  c->flags = from->flags;
  c->region = from->region;
  c->font_class = from->font_class;
  // The modes passed here are 0 and 32, neither of which holds kUnderlined, so underlines() does
  // not match this word although word_hash names the rule.
  c->fragment_flags = uint16_t(mode);
  c->word_hash = line_underline_ref(rule);
  c->line = line;
  c->prev = prev;
  c->next = prev ? prev->next : next;
  if (prev) prev->next = c;
  else line->first = c;
  if (next) next->prev = c;
  // Walks of the line end at line->last, so a word added at the end must become it or it would not
  // be visited.
  if (!next) line->last = c;
  line->top = std::min(line->top, c->top);
  line->bottom = std::max(line->bottom, c->bottom);
  line->left = std::min(line->left, c->left);
  line->right = std::max(line->right, c->right);
  rule->flags |= PIECE_UNDERLINE;
  return c;
}
