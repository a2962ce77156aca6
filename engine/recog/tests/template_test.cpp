// Learned templates: glyphs rendered with a real font (DejaVu Sans, 12
// points at 300 dpi) are learned and fresh renderings read best with the
// right text; the Part's cases (size limits, weights, keys, soft hyphen),
// pruning, the training-input check, and nothing left after the session.
// KREL_RECOG_DUMP=<dir> writes the learned templates as a PGM sheet of
// their maps with a text list of their alternatives.
#include <core/recparams.h>
#include <recog/cellgrid.h>
#include <recog/lang.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "glyphs.h"
#include "recog_support.h"

namespace {

const bool registered = recog_env_register();

// The page at 300 dpi and an empty current set of its resolution.
struct LearnPage {
  LearnPage() {
    template_page_300();
  }
  ~LearnPage() {
    tmpl_end_session();
    recog_resolution.x_dpi = recog_resolution.y_dpi = 0;
    rec_set_resolution(0, 0);
  }
};

// A character box over a rendered glyph: its fragments are kept with it.
struct GlyphBox {
  Bitmap bm;
  Fragments* frags = nullptr;
  KDL_BOX* box = nullptr;
  GlyphBox(uint32_t code, int shift_64) : bm(120, 120) {
    GLYPH_IMAGE g;
    if (glyph_render(glyph_font_path(), code, 50, shift_64, &g) != 0) return;
    for (int y = 0; y < g.height && y + 20 < 120; ++y)
      for (int x = 0; x < g.width && x + 20 < 120; ++x)
        if (g.get(x, y)) bm.set(x + 20, y + 20 + (40 - g.baseline));
    frags = new Fragments(bm);
    box = box_over(frags->list);
    if (box) rec_box_stroke_width(box);
  }
  ~GlyphBox() {
    rec_box_free(box);
    delete frags;
  }
  KDL_GUESS* read_as(const char* text) {
    return rec_guess_add(box, reinterpret_cast<const uint8_t*>(text), nullptr, 4000, 0);
  }
};

// The text of the nearest template's first alternative, "" when none.
std::string best_reading(KDL_BOX* box) {
  KDL_MPD* t[3];
  uint32_t d[3];
  const int n = word_match_templates(box, 450, 3, word_score_consts.score_area, t, d);
  if (!n) return "";
  tmpl_data_free(box->tmpl);
  box->tmpl = nullptr;
  return reinterpret_cast<const char*>(t[0]->alternatives->text);
}

void dump_sheet(const char* dir) {
  // One row of cells per template: its four maps side by side, 8 pixels a
  // cell, grey by count; and a line per template with its alternatives.
  std::vector<KDL_MPD*> all;
  for (KDL_MPD* b : tmpl_current->buckets)
    for (KDL_MPD* t = b; t; t = t->next) all.push_back(t);
  const int cell = 8, row_h = 12 * cell, width = 4 * 12 * cell;
  std::vector<uint8_t> grey(size_t(width) * row_h * std::max<size_t>(all.size(), 1), 255);
  std::string list;
  for (size_t i = 0; i < all.size(); ++i) {
    const KDL_OBJECT_DESC* d = static_cast<const KDL_OBJECT_DESC*>(all[i]->data);
    for (int m = 0; m < 4; ++m) {
      const KDL_CELL_MAP map = word_desc_map(d, m);
      for (int r = 0; r < map.rows && r < 12; ++r)
        for (int c = 0; c < map.columns && c < 12; ++c) {
          const int v = 255 - std::min(255, map.cells[r * map.columns + c] * 255 / 25);
          for (int y = 0; y < cell; ++y)
            for (int x = 0; x < cell; ++x)
              grey[(i * row_h + size_t(r * cell + y)) * width + size_t(m * 12 * cell + c * cell + x)] = uint8_t(v);
        }
    }
    char line[160];
    std::snprintf(line, sizeof line, "%zu: %dx%d uses %d:", i, all[i]->width, all[i]->height, all[i]->uses);
    list += line;
    for (const KDL_ALTER* a = all[i]->alternatives; a; a = a->next) {
      std::snprintf(line, sizeof line, " \"%s\" w%d k%d", reinterpret_cast<const char*>(a->text), a->weight, a->key);
      list += line;
    }
    list += "\n";
  }
  const std::string base = std::string(dir) + "/templates";
  if (FILE* f = std::fopen((base + ".pgm").c_str(), "wb")) {
    std::fprintf(f, "P5\n%d %zu\n255\n", width, grey.size() / size_t(width));
    std::fwrite(grey.data(), 1, grey.size(), f);
    std::fclose(f);
  }
  if (FILE* f = std::fopen((base + ".txt").c_str(), "w")) {
    std::fputs(list.c_str(), f);
    std::fclose(f);
  }
}

TEST(Templates, LearnedGlyphsReadFreshRenderingsRight) {
  ASSERT_STRNE(glyph_font_path(), "") << "DejaVu Sans is not installed";
  LearnPage page;
  const char* letters = "abcdeghkmnopqsuvwxyz23456789ABCDEFGHKLMNPRSTUVWXYZ";
  for (const char* p = letters; *p; ++p) {
    GlyphBox g(uint8_t(*p), 0);
    ASSERT_NE(g.box, nullptr) << *p;
    const char text[2] = {*p, 0};
    KDL_GUESS* guess = g.read_as(text);
    tmpl_learn(g.box, guess, 2, 0);
    EXPECT_TRUE(guess->state & GSTATE_LEARNED) << *p;
    EXPECT_FALSE(guess->state & 0x0010) << *p;
  }
  int right = 0, total = 0;
  std::string wrong;
  for (const char* p = letters; *p; ++p)
    for (int shift : {21, 43}) {
      GlyphBox g(uint8_t(*p), shift);
      const std::string got = best_reading(g.box);
      ++total;
      if (got == std::string(1, *p)) {
        ++right;
      } else {
        wrong += std::string(1, *p) + "->" + (got.empty() ? "none" : got) + " ";
      }
    }
  EXPECT_GE(right * 100, total * 95) << wrong;
  if (const char* dir = std::getenv("KREL_RECOG_DUMP")) dump_sheet(dir);
}

TEST(Templates, SizeLimitsWeightsKeysAndSoftHyphen) {
  LearnPage page;
  // A bar 400 wide is never learned; 399 is.
  for (int w : {400, 399}) {
    Bitmap bm(420, 30);
    bm.fill(5, 5, 5 + w - 1, 20);
    Fragments f(bm);
    KDL_BOX* box = box_over(f.list);
    KDL_GUESS* g = rec_guess_add(box, reinterpret_cast<const uint8_t*>("_"), nullptr, 4000, 0);
    tmpl_learn(box, g, 2, 0);
    EXPECT_EQ(bool(g->state & GSTATE_LEARNED), w == 399) << w;
    rec_box_free(box);
  }
  // Confirmed readings of one shape: 60, then 64, 68, ... up to 100.
  GlyphBox a('a', 0);
  std::vector<int> weights;
  for (int i = 0; i < 13; ++i) {
    KDL_GUESS* g = a.read_as("a");
    g->source = nullptr;
    tmpl_learn(a.box, g, 2, 0);
    ASSERT_NE(g->source, nullptr);
    weights.push_back(static_cast<KDL_MPD*>(g->source)->alternatives->weight);
    rec_guess_free_list(a.box->guesses);
    a.box->guesses = nullptr;
  }
  EXPECT_EQ(weights, (std::vector<int>{60, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100, 100, 100}));
  // Two readings of one shape with different word keys: key -1, weight 30
  // ('e' a lower-case letter, so its key counts).
  const uint16_t e_class = cls_lang.char_class[uint8_t('e')];
  cls_lang.char_class[uint8_t('e')] = 0x1000;
  GlyphBox e('e', 0);
  for (int32_t key : {11, 12}) {
    KDL_GUESS* g = e.read_as("e");
    tmpl_learn(e.box, g, 1, key);
    rec_guess_free_list(e.box->guesses);
    e.box->guesses = nullptr;
  }
  const KDL_MPD* te = tmpl_current->buckets[(e.box->right - e.box->left + 1) / 4];
  while (te && std::strcmp(reinterpret_cast<const char*>(te->alternatives->text), "e")) te = te->next;
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(te->alternatives->key, -1);
  EXPECT_EQ(te->alternatives->weight, 30);
  cls_lang.char_class[uint8_t('e')] = e_class;
  // A soft hyphen is learned as '-' and stays a soft hyphen in the reading.
  Bitmap bm(60, 30);
  bm.fill(10, 12, 30, 16);
  Fragments hf(bm);
  KDL_BOX* hb = box_over(hf.list);
  const uint8_t soft[] = {0xAD, 0};
  KDL_GUESS* g = rec_guess_add(hb, soft, nullptr, 4000, 0);
  tmpl_learn(hb, g, 2, 0);
  EXPECT_EQ(g->text[0], 0xAD);
  const KDL_MPD* th = static_cast<const KDL_MPD*>(g->source);
  ASSERT_NE(th, nullptr);
  EXPECT_EQ(th->alternatives->text[0], '-');
  rec_box_free(hb);
}

TEST(Templates, PruneAndEndSessionLeaveNothing) {
  const int32_t before = mem_count_live(MEM_CAT_TRAINING);
  {
    LearnPage page;
    // Level-0 readings (weight 0) of many shapes: above 300 held, the
    // light ones go and their templates with them.
    for (int i = 0; i < 320; ++i) {
      Bitmap bm(80, 80);
      bm.fill(5, 5, 10 + i % 40, 10 + i / 40 * 6);
      Fragments f(bm);
      KDL_BOX* box = box_over(f.list);
      char text[4];
      std::snprintf(text, sizeof text, "%c", 'a' + i % 26);
      KDL_GUESS* g = rec_guess_add(box, reinterpret_cast<const uint8_t*>(text), nullptr, 4000, 0);
      tmpl_learn(box, g, i < 10 ? 2 : 0, 0);
      rec_box_free(box);
    }
    EXPECT_GT(tmpl_current->held, TMPL_PRUNE_LIMIT);
    tmpl_prune();
    // Light duplicates went, every template kept has an alternative, and
    // the held count is what is left.
    int templates = 0, alternatives = 0;
    std::map<std::string, int> light;
    for (KDL_MPD* b : tmpl_current->buckets)
      for (KDL_MPD* t = b; t; t = t->next) {
        ++templates;
        EXPECT_NE(t->alternatives, nullptr);
        for (KDL_ALTER* a = t->alternatives; a; a = a->next) {
          ++alternatives;
          if (a->weight < 30) ++light[reinterpret_cast<const char*>(a->text)];
        }
      }
    EXPECT_EQ(alternatives, int(tmpl_current->held));
    for (auto [text, n] : light) EXPECT_EQ(n, 1) << text;
    EXPECT_LE(templates, 26 + 10);
    EXPECT_GT(templates, 0);
  }
  EXPECT_EQ(mem_count_live(MEM_CAT_TRAINING), before);
}

TEST(Templates, SetSelectTakesTheFittingOrAFreeSlot) {
  tmpl_slots_reset();
  const int32_t mode = eng_value_get(16);
  EXPECT_EQ(tmpl_set_select(300, 300), 0);
  EXPECT_EQ(tmpl_current, &tmpl_sets[0]);
  EXPECT_EQ(tmpl_set_select(200, 200), 0);
  EXPECT_EQ(tmpl_current, &tmpl_sets[0]);  // nothing held: the first free slot again
  // Slots holding templates of other combinations: a new one takes the
  // first free slot; with all four in use it is refused.
  for (int i = 0; i < TMPL_SLOTS; ++i) {
    tmpl_sets[i].held = 1;
    tmpl_sets[i].mode = uint16_t(mode);
    tmpl_sets[i].x_dpi = tmpl_sets[i].y_dpi = uint16_t(100 + i);
  }
  tmpl_sets[2].held = 0;
  EXPECT_EQ(tmpl_set_select(400, 400), 0);
  EXPECT_EQ(tmpl_current, &tmpl_sets[2]);
  EXPECT_EQ(tmpl_set_select(101, 101), 0);
  EXPECT_EQ(tmpl_current, &tmpl_sets[1]);
  tmpl_sets[2].held = 1;
  EXPECT_EQ(tmpl_set_select(500, 500), -400);
  tmpl_slots_reset();
  for (KDL_TEMPLATE_SET& s : tmpl_sets) s.held = 0, s.valid = 0, s.mode = 0;
}

TEST(Templates, TrainingInputCheck) {
  LearnPage page;
  Bitmap bm(60, 60);
  bm.fill(10, 10, 30, 40);
  Fragments f(bm);
  KDL_BOX* box = box_over(f.list);
  KDL_OBJECT_DESC* d = word_describe_object(box);
  size_t size = sizeof(KDL_OBJECT_DESC);
  for (const KDL_DESC_MAP& m : d->maps) size += size_t(m.rows) * m.columns;
  KDL_MPD t{};
  t.data = d;
  t.width = 21;
  t.height = 31;
  KDL_ALTER alt{};
  std::memcpy(alt.text, "x", 2);
  t.alternatives = &alt;
  EXPECT_EQ(tmpl_data_check(&t, size), 0);
  struct Case {
    const char* what;
    void (*edit)(KDL_MPD*, KDL_ALTER*, size_t*);
  } cases[] = {
      {"width 0", [](KDL_MPD* m, KDL_ALTER*, size_t*) { m->width = 0; }},
      {"width 400", [](KDL_MPD* m, KDL_ALTER*, size_t*) { m->width = 400; }},
      {"height past the cell limit", [](KDL_MPD* m, KDL_ALTER*, size_t*) { m->height = 501; }},
      {"sizes short of the data", [](KDL_MPD*, KDL_ALTER*, size_t* s) { *s += 1; }},
      {"sizes past the data", [](KDL_MPD*, KDL_ALTER*, size_t* s) { *s -= 1; }},
      {"text without its NUL", [](KDL_MPD*, KDL_ALTER* a, size_t*) { std::memset(a->text, 'x', 6); }},
      {"a map's rows grown",
       [](KDL_MPD* m, KDL_ALTER*, size_t*) { static_cast<KDL_OBJECT_DESC*>(m->data)->maps[3].rows += 1; }},
  };
  for (const Case& c : cases) {
    KDL_MPD copy = t;
    KDL_ALTER a = alt;
    copy.alternatives = &a;
    size_t s = size;
    std::vector<uint8_t> data(static_cast<uint8_t*>(t.data), static_cast<uint8_t*>(t.data) + size);
    data.resize(size + 8);
    copy.data = data.data();
    c.edit(&copy, &a, &s);
    EXPECT_EQ(tmpl_data_check(&copy, s), -100) << c.what;
  }
  tmpl_data_free(d);
  rec_box_free(box);
}

}  // namespace
