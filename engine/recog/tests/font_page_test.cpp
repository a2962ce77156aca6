// Font classes of rendered pages: for each of three font families one page
// with two lines in every face (sans, serif and mono; regular, bold and
// italic) at 9 and 12 points, 300 dpi. Every word goes through the
// font-class step, then the finish describes the classes; the oracle is the
// face and size each line was drawn in. The page's fragments come from the
// fragment builder; each character's box and reading come from the
// renderer, and so does each line's pitch.
//
// KREL_RECOG_DUMP=<dir> writes the classes found on each page to
// <dir>/font_classes.txt and every word's own measurements to
// <dir>/font_words.txt, for a person.
#include <recog/cluster.h>
#include <recog/font.h>
#include <recog/lang.h>
#include <recog/line.h>
#include <recog/sizestats.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "glyphs.h"
#include "recog_support.h"

namespace {

const bool registered = recog_env_register();

#define DJV "/usr/share/fonts/truetype/dejavu/"
#define LIB "/usr/share/fonts/truetype/liberation2/"
#define URW "/usr/share/fonts/opentype/urw-base35/"

struct Face {
  const char* path;
  bool bold, italic, serif, fixed;
  // 0 DejaVu, 1 Liberation, 2 URW: one page each.
  int family() const { return std::strstr(path, "dejavu") ? 0 : std::strstr(path, "liberation") ? 1 : 2; }
};

const Face kFaces[] = {
    {DJV "DejaVuSans.ttf", false, false, false, false},
    {DJV "DejaVuSans-Bold.ttf", true, false, false, false},
    {DJV "DejaVuSans-Oblique.ttf", false, true, false, false},
    {DJV "DejaVuSerif.ttf", false, false, true, false},
    {DJV "DejaVuSerif-Bold.ttf", true, false, true, false},
    {DJV "DejaVuSerif-Italic.ttf", false, true, true, false},
    {DJV "DejaVuSansMono.ttf", false, false, false, true},
    {DJV "DejaVuSansMono-Bold.ttf", true, false, false, true},
    {DJV "DejaVuSansMono-Oblique.ttf", false, true, false, true},
    {LIB "LiberationSans-Regular.ttf", false, false, false, false},
    {LIB "LiberationSans-Bold.ttf", true, false, false, false},
    {LIB "LiberationSans-Italic.ttf", false, true, false, false},
    {LIB "LiberationSerif-Regular.ttf", false, false, true, false},
    {LIB "LiberationSerif-Bold.ttf", true, false, true, false},
    {LIB "LiberationSerif-Italic.ttf", false, true, true, false},
    {LIB "LiberationMono-Regular.ttf", false, false, false, true},
    {LIB "LiberationMono-Bold.ttf", true, false, false, true},
    {LIB "LiberationMono-Italic.ttf", false, true, false, true},
    {URW "NimbusSans-Regular.otf", false, false, false, false},
    {URW "NimbusSans-Bold.otf", true, false, false, false},
    {URW "NimbusSans-Italic.otf", false, true, false, false},
    {URW "NimbusRoman-Regular.otf", false, false, true, false},
    {URW "NimbusRoman-Bold.otf", true, false, true, false},
    {URW "NimbusRoman-Italic.otf", false, true, true, false},
    {URW "NimbusMonoPS-Regular.otf", false, false, true, true},
    {URW "NimbusMonoPS-Bold.otf", true, false, true, true},
    {URW "NimbusMonoPS-Italic.otf", false, true, true, true},
};
const int kSizes[] = {9, 12};
constexpr int kDpi = 300;

// Two lines in each face and size; the fixed-pitch faces come first, so
// that a line's neighbours are lines of its own pitch.
const char* const kTexts[] = {
    "Minimum Hamlet illumine Dunlin humble Linden Hilbert nimbly",
    "Hinder limbed Illumined bundle Nimble Humid Unbind Dublin",
};

// Character tables for the rendered letters, as a language pack would give
// them: height and width groups, shape groups.
struct Tables {
  Tables() {
    clear();
    for (int c = 'a'; c <= 'z'; c++) set(c, 0x1000, 0x0010, 0);
    for (int c = 'A'; c <= 'Z'; c++) set(c, 0x0800, 0x0220, 0x0001);
    for (int c : {'b', 'd', 'h', 'k', 'l', 'f'}) cls_lang.guess_class[c] = 0x2010;
    for (int c : {'g', 'p', 'q', 'y', 'j', 'i', 't'}) cls_lang.guess_class[c] = 0x3010;
    for (int c : {'i', 'l', 'j', 't', 'f', 'r'}) cls_lang.guess_class[c] |= 0x0008;
    cls_lang.guess_class[uint8_t('I')] |= 0x0008;
    // Shape groups: stems lean with the face; heads and feet where a stem
    // ends free (not in an arch, a bowl or a bar: not the heads of n, m, h,
    // r and b) show serifs. Italic serif faces end n, m, h and r in tails,
    // not serifs: their feet also go to the correction.
    const uint16_t stem = 0x0001, tb = 0x0002, ledge = 0x0004, heads = 0x0008, feet = 0x0010,
                   redge = 0x0020, tails = 0x0200;
    // Fixed-pitch faces widen i, l and I with bars, serif or not: their
    // ends say nothing of the face.
    for (int c : {'l', 'I'}) cls_lang.char_font_code[c] = stem | tb | ledge | redge;
    cls_lang.char_font_code[uint8_t('i')] = stem | ledge | redge;
    for (int c : {'n', 'm', 'r'}) cls_lang.char_font_code[c] = stem | feet | tails;
    cls_lang.char_font_code[uint8_t('h')] = stem | feet | tails;
    cls_lang.char_font_code[uint8_t('H')] = stem | heads | feet;
    for (int c : {'u', 'd', 'k'}) cls_lang.char_font_code[c] = stem | heads;
    cls_lang.char_font_code[uint8_t('b')] = stem;
    for (int c : {'L', 'E', 'D', 'B', 'N', 'M'}) cls_lang.char_font_code[c] = stem | ledge;
  }
  ~Tables() { clear(); }
  static void clear() {
    for (int c = 0; c < 256; c++) cls_lang.char_class[c] = cls_lang.guess_class[c] = cls_lang.char_font_code[c] = 0;
  }
  static void set(int c, uint16_t cc, uint16_t gc, uint16_t fc) {
    cls_lang.char_class[c] = cc, cls_lang.guess_class[c] = gc, cls_lang.char_font_code[c] = fc;
  }
};

struct DrawnLine {
  int face, pt;
  int top;  // page row of the line image's top
  GLYPH_LINE line;
};

struct WordRec {
  KDL_CLUSTER w{};
  int line = 0;
};

// The page: lines drawn one below the other, their fragments, and the
// words and lines recognition would have made of them.
struct Page {
  std::vector<DrawnLine> drawn;
  Bitmap bm;
  std::unique_ptr<Fragments> frags;
  std::vector<std::unique_ptr<WordRec>> words;
  std::vector<KDL_LINE> lines;
  std::vector<int> stats_spacing;  // what the size statistics said of each line

  // The faces of one family, two lines in each face and size.
  bool draw(int family) {
    int rows = 10, width = 0;
    for (bool fixed : {true, false})
      for (int f = 0; f < int(std::size(kFaces)); f++) {
        if (kFaces[f].fixed != fixed || kFaces[f].family() != family) continue;
        for (int pt : kSizes)
          for (const char* text : kTexts) {
            DrawnLine d{f, pt, rows, {}};
            if (glyph_text_line(kFaces[f].path, text, pt, kDpi, 4, &d.line) != 0) return false;
            rows += d.line.height + 6;
            width = std::max(width, d.line.width + 20);
            drawn.push_back(std::move(d));
          }
      }
    bm = Bitmap(width, rows + 10);
    for (const DrawnLine& d : drawn)
      for (int y = 0; y < d.line.height; y++)
        for (int x = 0; x < d.line.width; x++)
          if (d.line.get(x, y)) bm.set(10 + x, d.top + y);
    frags = std::make_unique<Fragments>(bm);
    return !frags->list.empty();
  }

  // Words from the drawn characters: a box per character with the
  // fragments it overlaps, a reading of its code; lines with their words'
  // size statistics.
  void build() {
    lines.assign(drawn.size(), KDL_LINE{});
    std::vector<KDL_FRAGMENT*> by_top = frags->list;
    std::sort(by_top.begin(), by_top.end(),
              [](const KDL_FRAGMENT* a, const KDL_FRAGMENT* b) { return a->box.top < b->box.top; });
    auto top_below = [](const KDL_FRAGMENT* f, int row) { return f->box.top < row; };
    for (size_t li = 0; li < drawn.size(); li++) {
      const DrawnLine& d = drawn[li];
      KDL_LINE* line = &lines[li];
      line->prev = li ? &lines[li - 1] : nullptr;
      line->next = li + 1 < drawn.size() ? &lines[li + 1] : nullptr;
      WordRec* cur = nullptr;
      KDL_BOX** tail = nullptr;
      std::set<KDL_FRAGMENT*> taken;
      for (const GLYPH_LINE_CHAR& ch : d.line.chars) {
        if (ch.code == ' ' || ch.right < ch.left) {
          cur = nullptr;
          continue;
        }
        if (!cur) {
          words.push_back(std::make_unique<WordRec>());
          cur = words.back().get();
          cur->line = int(li);
          cur->w.line = line;
          tail = &cur->w.boxes;
          if (!line->first) line->first = &cur->w;
          if (line->last) {
            line->last->next = &cur->w;
            cur->w.prev = line->last;
          }
          line->last = &cur->w;
        }
        KDL_BOX* b = rec_box_alloc();
        b->left = int16_t(10 + ch.left), b->right = int16_t(10 + ch.right);
        b->top = int16_t(d.top + ch.top), b->bottom = int16_t(d.top + ch.bottom);
        KDL_COMB** link = &b->combs;
        for (auto it = std::lower_bound(by_top.begin(), by_top.end(), d.top, top_below);
             it != by_top.end() && (*it)->box.top < d.top + d.line.height; ++it) {
          KDL_FRAGMENT* f = *it;
          if (f->box.right < b->left || f->box.left > b->right || f->box.bottom < b->top || f->box.top > b->bottom)
            continue;
          *link = rec_comb_new(f);
          link = &(*link)->next;
          taken.insert(f);
        }
        const uint8_t text[2] = {ch.code, 0};
        rec_guess_add(b, text, nullptr, 3000, GSRC_CLASSIFIER);
        rec_box_stroke_width(b);
        *tail = b;
        tail = &b->next;
      }
      // Each word's fragments, left to right, for the size statistics.
      std::vector<KDL_FRAGMENT*> sorted_frags(taken.begin(), taken.end());
      std::sort(sorted_frags.begin(), sorted_frags.end(),
                [](const KDL_FRAGMENT* a, const KDL_FRAGMENT* b) { return a->box.left < b->box.left; });
      for (KDL_CLUSTER* w = line->first; w; w = w->next) {
        KDL_FRAGMENT** link = &w->fragments;
        for (KDL_FRAGMENT* f : sorted_frags) {
          bool mine = false;
          for (const KDL_BOX* b = w->boxes; b && !mine; b = b->next)
            for (const KDL_COMB* c = b->combs; c && !mine; c = c->next) mine = c->item == f;
          if (!mine) continue;
          *link = f;
          link = &f->next;
        }
        *link = nullptr;
      }
      if (line->first) word_size_stats(line->first, line->last, &line->size_stats);
      // The spacing word is the renderer's: the size statistics judge pitch
      // on their own (the dump shows what they said), the font classes are
      // tested with a line that is right about it.
      stats_spacing.push_back(line->size_stats.spacing);
      line->size_stats.spacing = int16_t(kFaces[d.face].fixed ? SPACING_FIXED : SPACING_PROPORTIONAL);
    }
  }

  ~Page() {
    for (auto& w : words) {
      rec_box_chain_free(w->w.boxes);
      for (KDL_FRAGMENT* f = w->w.fragments; f;) {
        KDL_FRAGMENT* next = f->next;
        f->next = nullptr;
        f = next;
      }
    }
  }
};

std::string flag_text(uint16_t f) {
  std::string s;
  for (auto [bit, name] : std::initializer_list<std::pair<uint16_t, const char*>>{
           {FONT_UPRIGHT, "upright"}, {FONT_ITALIC, "italic"}, {FONT_BOLD, "bold"},
           {FONT_SERIF, "serif"}, {FONT_SANS, "sans"}, {FONT_FIXED, "fixed"}})
    if (f & bit) s += std::string(s.empty() ? "" : ",") + name;
  return s;
}

const char* base_name(const char* path) {
  const char* s = std::strrchr(path, '/');
  return s ? s + 1 : path;
}

void dump(const Page& p, const std::map<std::pair<int, int>, std::set<int>>& found, int family) {
  const char* dir = std::getenv("KREL_RECOG_DUMP");
  if (!dir || !*dir) return;
  const std::string path = std::string(dir) + "/font_classes.txt";
  FILE* f = std::fopen(path.c_str(), family ? "a" : "w");
  if (!f) return;
  std::fprintf(f, "%spage %d\n", family ? "\n" : "", family + 1);
  std::fprintf(f, "%-5s %-5s %-28s %-5s %-6s %s\n", "class", "size", "flags", "name", "words", "drawn in");
  for (int k = 1; k <= FONT_LAST_CLASS; k++) {
    const KDL_FONT_CLASS* c = font_class_table[k];
    if (!c) continue;
    int words = 0;
    for (const auto& w : p.words) words += w->w.font_class == k;
    std::string drawn;
    for (const auto& [key, classes] : found)
      if (classes.count(k)) drawn += std::string(drawn.empty() ? "" : ", ") + base_name(kFaces[key.first].path) + " " + std::to_string(key.second) + "pt";
    std::fprintf(f, "%-5d %-5d %-28s %-5s %-6d %s\n", k, c->size, flag_text(c->flags).c_str(), c->name, words,
                 drawn.c_str());
  }
  std::fprintf(f, "\n%-28s %-3s %-8s %-5s %s\n", "drawn in", "pt", "classes", "size", "flags");
  for (const auto& [key, classes] : found) {
    std::string ks, flags;
    int size = 0;
    for (int k : classes) {
      ks += std::string(ks.empty() ? "" : ",") + std::to_string(k);
      if (const KDL_FONT_CLASS* c = k > 0 && k < FONT_TABLE_SIZE ? font_class_table[k] : nullptr) {
        size = c->size;
        flags += std::string(flags.empty() ? "" : " | ") + flag_text(c->flags);
      }
    }
    std::fprintf(f, "%-28s %-3d %-8s %-5d %s\n", base_name(kFaces[key.first].path), key.second, ks.c_str(), size,
                 flags.c_str());
  }
  std::fclose(f);
  // Each word measured alone, as the step measures it, for a person.
  const std::string wpath = std::string(dir) + "/font_words.txt";
  FILE* g = std::fopen(wpath.c_str(), family ? "a" : "w");
  if (!g) return;
  std::fprintf(g, "%-28s %-3s %-3s %-5s %-9s %-9s %-9s %-7s %-7s %-7s\n", "face", "pt", "sp", "class", "slant",
               "serif", "pitch", "capital", "small", "stroke");
  for (const auto& w : p.words) {
    const DrawnLine& d = p.drawn[size_t(w->line)];
    KDL_FONT_CLASS t;
    font_class_init(&t);
    font_word_measure(&w->w, &t);
    int c1 = 0, h = 0;
    for (const KDL_BOX* b = w->w.boxes; b; b = b->next) {
      c1 += b->guesses && b->guesses->score >= FONT_MIN_SCORE;
      h = std::max(h, b->bottom - b->top + 1);
    }
    font_class_stats(&w->w, &t, c1, h);
    auto votes = [](const KDL_VOTES& v) { return std::to_string(v.first) + "/" + std::to_string(v.second) + "/" + std::to_string(v.total); };
    std::fprintf(g, "%-28s %-3d %-3d %-5d %-9s %-9s %-9s %-7d %-7d %-7.2f\n", base_name(kFaces[d.face].path), d.pt,
                 p.stats_spacing[size_t(w->line)], w->w.font_class, votes(t.slant_votes).c_str(),
                 votes(t.serif_votes).c_str(), votes(t.pitch_votes).c_str(), t.capital.mean, t.small.mean,
                 t.stroke.mean / 1024.0);
  }
  std::fclose(g);
}

// The size a face's proportions give at pt points: the capital height
// (of 'H') and the small height (of 'x') as the renderer draws them, each
// scaled to a body size by the proportions recognition assumes (a capital
// 69 % of the body, a small letter 48 %), weighted by how many capitals
// and small letters the page's text has.
double nominal_points(const Face& face, int pt) {
  GLYPH_LINE cap, small;
  if (glyph_text_line(face.path, "H", pt, kDpi, 0, &cap) != 0 || glyph_text_line(face.path, "x", pt, kDpi, 0, &small) != 0)
    return 0;
  const int c = cap.chars[0].bottom - cap.chars[0].top + 1, x = small.chars[0].bottom - small.chars[0].top + 1;
  int capitals = 0, smalls = 0;
  for (const char* text : kTexts)
    for (const char* p = text; *p; p++) {
      const uint16_t g = cls_lang.guess_class[uint8_t(*p)];
      if (*p == ' ' || (g & 0x7000)) continue;
      if ((g & 0x0E00) == 0x0200) capitals++;
      else if (!(g & 0x0E00)) smalls++;
    }
  return (1.45 * c * capitals + 2.1 * x * smalls) / (capitals + smalls) * 72.0 / kDpi;
}

// One family's page through the step and the finish, then the oracle.
void check_family(int family) {
  font_class_free_all();
  Page page;
  ASSERT_TRUE(page.draw(family)) << "fonts missing";
  page.build();
  for (int mode : {1, 2})
    for (auto& w : page.words) {
      KDL_CLUSTER* slot = &w->w;
      font_class_step(&slot, mode);
    }
  font_classes_finish();

  std::map<std::pair<int, int>, std::set<int>> found;
  std::map<int, std::set<std::pair<int, int>>> held;  // class -> faces and sizes
  for (const auto& w : page.words) {
    const DrawnLine& d = page.drawn[size_t(w->line)];
    found[{d.face, d.pt}].insert(w->w.font_class);
    held[w->w.font_class].insert({d.face, d.pt});
  }
  dump(page, found, family);
  for (const auto& [key, classes] : found) {
    const Face& face = kFaces[key.first];
    const int pt = key.second;
    const std::string what = std::string(base_name(face.path)) + " " + std::to_string(pt) + "pt";
    EXPECT_EQ(classes.size(), 1u) << what << ": words in several classes";
    const int k = *classes.begin();
    if (!font_class_exists(k)) {
      ADD_FAILURE() << what << ": no class";
      continue;
    }
    const uint16_t flags = font_class_table[k]->flags;
    EXPECT_EQ(flags & (FONT_ITALIC | FONT_UPRIGHT), face.italic ? FONT_ITALIC : FONT_UPRIGHT) << what;
    EXPECT_EQ(flags & (FONT_SERIF | FONT_SANS), face.serif ? FONT_SERIF : FONT_SANS) << what;
    EXPECT_EQ((flags & FONT_FIXED) != 0, face.fixed) << what;
    // Within a point of what the face's proportions give, and of what the
    // grouping of sizes within 11 % may add.
    const double nominal = nominal_points(face, pt);
    EXPECT_NEAR(font_size_value(k), nominal, 1.0 + 0.11 * nominal) << what;
    if (pt == kSizes[1]) {
      const auto smaller = found.find({key.first, kSizes[0]});
      if (smaller != found.end() && font_class_exists(*smaller->second.begin())) {
        EXPECT_GT(font_size_value(k), font_size_value(*smaller->second.begin())) << what;
      }
    }
    // A class holds one size, and bold is decided where its faces agree.
    bool bold = false, regular = false;
    for (const auto& [f, size] : held[k]) {
      EXPECT_EQ(size, pt) << what << " shares class " << k << " with " << base_name(kFaces[f].path) << " " << size << "pt";
      (kFaces[f].bold ? bold : regular) = true;
    }
    if (bold != regular) {
      EXPECT_EQ((flags & FONT_BOLD) != 0, face.bold) << what;
    }
  }
  font_class_free_all();
}

TEST(FontPage, ClassesOfRenderedFacesMatchTheFaceAndSizeDrawn) {
  Tables tables;
  ASSERT_TRUE(set_span_count(2000000));
  rec_set_resolution(kDpi, kDpi);
  for (int family = 0; family < 3; family++) {
    SCOPED_TRACE(family == 0 ? "DejaVu" : family == 1 ? "Liberation" : "URW");
    check_family(family);
  }
  ASSERT_TRUE(set_span_count(60000));
}

}  // namespace
