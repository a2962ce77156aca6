// clupass_support.h: what the cluster-pass and line-analysis tests share.
//   set-up:    ClupassEnv (LangEnv with the box pools and the region store)
//   services:  Services (the pass's calls and the waiting list reset for
//              a test)
//   fixtures:  World (lines of words whose boxes each hold one fragment,
//              laid out from text), the pack and lexicon of a test
//   reading:   word_text, word_texts (a line's words as text), dump_line
//              (KREL_RECOG_DUMP=<dir>: each analysed line written out)
#pragma once
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "lang_support.h"
#include "lexwrite.h"
#include "page/region.h"
#include "recog/box.h"
#include "recog/cluster.h"
#include "recog/clupass.h"
#include "recog/estimate.h"
#include "recog/font.h"
#include "recog/fragment.h"
#include "recog/line.h"

class ClupassEnv : public LangEnv {
 public:
  void SetUp() override {
    LangEnv::SetUp();
    ASSERT_EQ(seg_pools_init(), 0);
    ASSERT_EQ(region_init(), 0);
    ASSERT_EQ(font_pool_init(), 0);
    ASSERT_EQ(clu_pool_init(), 0);
    ASSERT_EQ(clu_sched_init(), 0);
  }
};

// The pass's services for one test: the cluster pool and merges are the
// engine's own; line placement stays out (every test line has an
// estimate); the waiting list starts empty.
struct Services {
  static void install() {
    clu_pass_calls = CLU_PASS_CALLS{};
    clu_sched_reset();
  }
};

// One box of a layout: its columns and rows and its candidates.
struct BoxSpec {
  int left, right, top, bottom;
  std::vector<std::pair<std::string, int>> cands;
};

// Lines of words laid out from text. Each word's box holds one fragment of
// the box's extent; the clusters, boxes and fragments come from the
// engine's pools and go back there with the World; the lines and their
// estimates are the World's own.
struct World {
  std::deque<KDL_LINE> lines;
  std::deque<KDL_ESTIMATE> estimates;
  int16_t region = 1;

  // Character boxes: width 8, 2 apart, rows 100..120; '.' and ',' low and
  // small, '-' and '_' flat.
  static BoxSpec char_box(uint8_t ch, int x, int score = 4000, int top = 100) {
    BoxSpec b{x, x + 7, top, top + 20, {{std::string(1, char(ch)), score}}};
    if (ch == '.' || ch == ',') b.top = top + 17, b.right = x + 2;
    if (ch == '-') b.top = top + 10, b.bottom = top + 12;
    if (ch == '\'' || ch == '"') b.bottom = top + 6, b.right = x + 2;
    return b;
  }
  KDL_BOX* make_box(const BoxSpec& s) {
    KDL_BOX* b = rec_box_alloc();
    b->left = int16_t(s.left), b->right = int16_t(s.right), b->top = int16_t(s.top), b->bottom = int16_t(s.bottom);
    KDL_FRAGMENT* f = rec_fragment_alloc();
    *f = KDL_FRAGMENT{};
    f->box = KDL_BBOX{b->top, b->bottom, b->left, b->right};
    f->region = uint16_t(region);
    f->pixels = 20;
    f->flags = FRAG_SIZED;
    b->combs = rec_comb_new(f);
    for (auto& [t, score] : s.cands)
      rec_guess_add(b, reinterpret_cast<const uint8_t*>(t.c_str()), nullptr, score, GSRC_CLASSIFIER);
    return b;
  }
  // A word of the boxes, appended to the line.
  KDL_CLUSTER* word(KDL_LINE* line, const std::vector<BoxSpec>& boxes) {
    KDL_CLUSTER* c = clu_alloc();
    c->region = region;
    c->line = line;
    c->top = c->left = 32767;
    c->bottom = c->right = -32768;
    KDL_BOX** link = &c->boxes;
    KDL_FRAGMENT** ftail = &c->fragments;
    for (const BoxSpec& s : boxes) {
      KDL_BOX* b = make_box(s);
      *link = b;
      link = &b->next;
      *ftail = static_cast<KDL_FRAGMENT*>(b->combs->item);
      ftail = &(*ftail)->next;
      c->top = std::min(c->top, b->top), c->bottom = std::max(c->bottom, b->bottom);
      c->left = std::min(c->left, b->left), c->right = std::max(c->right, b->right);
    }
    c->flags = CLU_WORDS_BUILT | CLU_LEX_DONE;
    c->fragment_flags = FRAG_SIZED;
    c->prev = line->last;
    if (line->last) line->last->next = c;
    else line->first = c;
    line->last = c;
    grow(line, c);
    return c;
  }
  static void grow(KDL_LINE* line, const KDL_CLUSTER* c) {
    if (line->first == c && line->last == c) {
      line->top = c->top, line->bottom = c->bottom, line->left = c->left, line->right = c->right;
      return;
    }
    line->top = std::min(line->top, c->top), line->bottom = std::max(line->bottom, c->bottom);
    line->left = std::min(line->left, c->left), line->right = std::max(line->right, c->right);
  }
  // A word of text from column x: one box per character (a '?' box has no
  // candidates), `gap` pixels apart.
  KDL_CLUSTER* text_word(KDL_LINE* line, const std::string& text, int x, int gap = 2, int top = 100) {
    std::vector<BoxSpec> boxes;
    for (unsigned char ch : text) {
      BoxSpec b = char_box(ch, x, 4000, top);
      if (ch == '?') b.cands.clear();
      boxes.push_back(b);
      x = b.right + 1 + gap;
    }
    return word(line, boxes);
  }
  // Words of a text: a space ends a word and moves the pen by `space`.
  KDL_LINE* text_line(const std::string& text, int x = 40, int space = 14, int top = 100) {
    KDL_LINE* line = new_line();
    std::string w;
    auto flush = [&] {
      if (w.empty()) return;
      KDL_CLUSTER* c = text_word(line, w, x, 2, top);
      x = c->right + 1 + space;
      w.clear();
    };
    for (char ch : text) {
      if (ch == ' ') flush();
      else w += ch;
    }
    flush();
    return line;
  }
  // A new line after the last one, with statistics of 8-pixel characters.
  KDL_LINE* new_line() {
    lines.emplace_back();
    KDL_LINE* l = &lines.back();
    estimates.emplace_back();
    l->estimate = &estimates.back();
    l->size_stats = KDL_SIZE_STATS{2, 8, 10, 4, 8, 20, SPACING_PROPORTIONAL};
    if (lines.size() > 1) {
      KDL_LINE* p = &lines[lines.size() - 2];
      p->next = l;
      l->prev = p;
    }
    return l;
  }
  ~World() {
    for (KDL_LINE& l : lines) {
      if (l.last) l.last->next = nullptr;
      while (l.first) clu_destroy(l.first);
    }
  }
};

// A pack of the latin letters and digits with a lexicon of the words.
inline LcPack clupass_pack(const std::vector<LexWord>& words) {
  LcPack p = lc_minimal_pack(3);
  p.char_class['-'] = 0x0008;
  p.char_class['.'] = 0x0002 | 0x4000;
  p.char_class[','] = 0x0002 | 0x4000;
  p.char_class['\''] = 0x0002;
  p.lexicon = lex_build_image(words).bytes;
  return p;
}

inline void clupass_region(int16_t region, int32_t bit) {
  ASSERT_EQ(region_create_simple(region, 4, bit), region);
  ASSERT_EQ(region_create_simple(region, 5, int32_t(0xFFFFFFFF)), region);
  ASSERT_EQ(region_create_simple(region, 6, 0), region);
  ASSERT_EQ(region_create_simple(region, 7, 1), region);
}

// ---- reading ----

inline std::string word_text(const KDL_CLUSTER* c) {
  std::string s;
  for (const KDL_BOX* b = c->boxes; b; b = b->next) s += b->guesses ? reinterpret_cast<const char*>(b->guesses->text) : "?";
  return s;
}
// The line's words as text, one space between words.
inline std::string word_texts(const KDL_LINE* l) {
  std::string s;
  for (const KDL_CLUSTER* c = l->first; c; c = c == l->last ? nullptr : c->next) {
    if (!s.empty()) s += ' ';
    s += word_text(c);
  }
  return s;
}

// With KREL_RECOG_DUMP set to a directory, appends the line to <dir>/<name>
// as a person reads it: each word's box, texts, flags and underline.
inline void dump_line(const char* name, const KDL_LINE* l) {
  const char* dir = std::getenv("KREL_RECOG_DUMP");
  if (!dir || !*dir) return;
  const std::string path = std::string(dir) + "/" + name + ".txt";
  FILE* f = std::fopen(path.c_str(), "a");
  if (!f) return;
  std::fprintf(f, "line %d..%d x %d..%d\n", l->top, l->bottom, l->left, l->right);
  for (const KDL_CLUSTER* c = l->first; c; c = c == l->last ? nullptr : c->next) {
    std::fprintf(f, "  word %d..%d flags 0x%x fragment flags 0x%x underline %u classes %d:", c->left, c->right,
                 unsigned(c->flags), unsigned(c->fragment_flags),
                 (c->fragment_flags & 0x200) ? unsigned(c->word_hash) : 0u, int(c->lex_classes));
    for (const KDL_BOX* b = c->boxes; b; b = b->next) {
      std::fprintf(f, " [");
      for (const KDL_GUESS* g = b->guesses; g; g = g->next) {
        for (int i = 0; i < 5 && g->text[i]; i++) {
          const unsigned ch = g->text[i];
          if (ch >= 32 && ch < 127) std::fputc(int(ch), f);
          else std::fprintf(f, "\\%u", ch);
        }
        std::fprintf(f, ":%d%s", g->score, g->next ? " " : "");
      }
      std::fprintf(f, "]");
    }
    std::fprintf(f, "\n");
  }
  std::fclose(f);
}
