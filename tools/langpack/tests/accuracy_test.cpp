// english.lc on glyphs kept out of its training: the held-out faces at 7,
// 9 and 11 points, every resolution and style, classified by the engine.
// Prints top-1 per class and the look-alike pairs apart; the bars are the
// team's, set from a first measurement and raised as the pack improves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include "api/iop.h"
#include "core/bytebuf.h"
#include "fontglyphs.h"
#include "recog/classify.h"
#include "recog/guess.h"
#include "recog/lang.h"
#include "recog/net.h"

namespace {

std::vector<uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class English : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(glyph_engine_start());
    bytes = read_file(KREL_ENGLISH_LC);
    ASSERT_FALSE(bytes.empty()) << KREL_ENGLISH_LC;
    KDL_BYTEBUF buf;
    BytebufInit(&buf, bytes.data(), int32_t(bytes.size()), int32_t(bytes.size()));
    buf.end = 1;
    KDL_IOP iop;
    SetIop(&iop, &buf, IOP_KIND_BYTEBUF);
    ASSERT_EQ(D_AddLanguage(&iop), 1);
  }
  static void TearDownTestSuite() { glyph_engine_stop(); }
  static std::vector<uint8_t> bytes;
};
std::vector<uint8_t> English::bytes;

struct Tally {
  int right = 0, total = 0;
};

// Misread glyphs, for a person to look at (a PGM sheet in the build tree).
std::vector<GlyphBitmap> misread;

void write_misread(const char* path) {
  const int cell = 48, per_row = 24;
  const int rows = int((misread.size() + per_row - 1) / per_row);
  const int W = cell * per_row, H = cell * std::max(rows, 1);
  std::vector<uint8_t> img(size_t(W) * size_t(H), 255);
  for (size_t k = 0; k < misread.size(); k++) {
    const GlyphBitmap& g = misread[k];
    const int ox = int(k % per_row) * cell, oy = int(k / per_row) * cell;
    for (int y = 0; y < std::min(g.height, cell); y++)
      for (int x = 0; x < std::min(g.width, cell); x++)
        if (g.rows[size_t(y) * size_t(g.bpr) + size_t(x / 8)] & (0x80 >> (x % 8)))
          img[size_t(oy + y) * size_t(W) + size_t(ox + x)] = 0;
  }
  if (FILE* f = std::fopen(path, "wb")) {
    std::fprintf(f, "P5\n%d %d\n255\n", W, H);
    std::fwrite(img.data(), 1, img.size(), f);
    std::fclose(f);
  }
}

// The engine's first candidate for a rendered glyph; 0 when none.
// The glyph stands in a word cluster on a line of its size.
uint8_t read_glyph(FontFace& face, uint8_t ch, int pt, int dpi, const KDL_CLUSTER* cluster) {
  GlyphBitmap g;
  if (!render_glyph(face, ch, pt, dpi, &g)) return 1;
  GlyphBox box;
  if (!box.make(g, dpi)) return 1;
  int reason;
  cls_classify_char(&box.box, cluster, 0, 0, &reason);
  const uint8_t got = box.box.guesses && !box.box.guesses->text[1] ? box.box.guesses->text[0] : 0;
  if (got != ch && misread.size() < 24 * 40) misread.push_back(g);
  return got;
}

// A code as printable text: itself when ASCII, else its hex.
std::string shown(uint8_t c) {
  char t[8];
  if (c >= 32 && c < 127) return std::string(1, char(c));
  std::snprintf(t, sizeof t, "x%02X", c);
  return t;
}

bool look_alike(uint8_t a, uint8_t b) {
  static const std::vector<std::string> groups = {"cC", "oO0", "sS", "l1I|", "vV", "wW", "xX", "zZ", "uU", "pP", "kK", "'\",.", ";:"};
  for (const std::string& g : groups)
    if (g.find(char(a)) != std::string::npos && g.find(char(b)) != std::string::npos) return true;
  return false;
}

TEST_F(English, HeldOutFacesAreRead) {
  std::map<uint8_t, Tally> per_class;
  Tally all, alnum_core[2], accented_core[2];  // look-alikes apart, exact
  int none = 0;
  std::map<std::string, Tally> pairs;
  std::map<std::pair<uint8_t, uint8_t>, int> confusions;
  std::string core_misses;
  for (const FontFile& ff : kHeldOutFaces) {
    FontFace face(ff.path);
    ASSERT_TRUE(face.ok()) << ff.path;
    for (int dpi : {200, 300, 400})
      for (int pt : {7, 9, 10, 11, 12}) {
        // 10 and 12 points only for the aim's letters and digits.
        const bool core_only = pt == 10 || pt == 12;
        if (core_only && (dpi != 300 || ff.style != 0)) continue;
        GlyphLine line;
        ASSERT_TRUE(line.make(face, pt, dpi)) << ff.path << " " << pt << " pt " << dpi << " dpi";
        for (unsigned char ch : kTrainText) {
          const uint8_t got = read_glyph(face, ch, pt, dpi, &line.cluster);
          if (got == 1) continue;
          const bool right = got == ch;
          const bool alike = right || look_alike(got, ch);
          if (!core_only) {
            if (got == 0) none++;
            if (!alike) confusions[{ch, got}]++;
            per_class[ch].total++, per_class[ch].right += right;
            all.total++, all.right += alike;
          }
          const bool alnum = cls_char_class(ch) & CHAR_ALNUM;
          if (alnum && dpi == 300 && pt >= 9 && ff.style == 0) {
            // The aim counts the letters and digits of the ASCII range; the
            // accented letters are reported apart.
            Tally* t = ch < 128 ? alnum_core : accented_core;
            t[0].total++, t[0].right += alike;
            t[1].total++, t[1].right += right;
            if (!alike) {
              char miss[96];
              std::snprintf(miss, sizeof miss, " %s %d pt: %s read %s;", std::strrchr(ff.path, '/') + 1, pt,
                            shown(ch).c_str(), shown(got).c_str());
              core_misses += miss;
            }
          }
          for (const char* pair : {"cC", "oO", "sS", "l1", "lI", "1I", "0O"})
            if (!core_only && (ch == uint8_t(pair[0]) || ch == uint8_t(pair[1]))) {
              Tally& t = pairs[pair];
              t.total++;
              t.right += right;
            }
        }
      }
  }
  std::printf("class top-1 (held-out faces)\n");
  for (auto& [c, t] : per_class) std::printf("  %s %5.1f%% of %d\n", shown(c).c_str(), 100.0 * t.right / t.total, t.total);
  for (auto& [p, t] : pairs) std::printf("pair %s %5.1f%% of %d\n", p.c_str(), 100.0 * t.right / t.total, t.total);
  auto pc = [](const Tally& t) { return 100.0 * t.right / std::max(t.total, 1); };
  const double a = pc(all), core = pc(alnum_core[0]), accented = pc(accented_core[0]);
  std::printf("all glyphs, look-alikes apart: %.1f%% of %d (%d without a candidate)\n", a, all.total, none);
  std::printf("letters and digits, 9-12 pt, 300 dpi, regular, look-alikes apart: %.1f%% of %d (exact %.1f%%); "
              "accented letters %.1f%% of %d (exact %.1f%%)\n",
              core, alnum_core[0].total, pc(alnum_core[1]), accented, accented_core[0].total, pc(accented_core[1]));
  std::vector<std::pair<int, std::pair<uint8_t, uint8_t>>> worst;
  for (auto& [k, n] : confusions) worst.push_back({n, k});
  std::sort(worst.begin(), worst.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::printf("most frequent misreads (look-alikes apart):");
  for (size_t i = 0; i < std::min<size_t>(worst.size(), 40); i++) {
    const auto [c, g] = worst[i].second;
    std::printf(" %s>%s %d", shown(c).c_str(), shown(g).c_str(), worst[i].first);
  }
  std::printf("\nmisread letters and digits, 9-12 pt, 300 dpi, regular:%s\n", core_misses.c_str());
  write_misread(KREL_MISREAD_PGM);
  EXPECT_GE(a, KREL_BAR_ALL);
  EXPECT_GE(core, KREL_BAR_CORE);
  EXPECT_GE(accented, KREL_BAR_ACCENTED);
}

// The position rules tell look-alikes apart by where they stand between
// the lines: every trained character has a top and a bottom class, and
// the pairs that differ only by place have classes that differ. The quote
// characters line analysis falls back on are the engine's quote codes.
TEST_F(English, LookAlikesStandApartByTheirPlace) {
  for (unsigned char ch : kTrainText) {
    EXPECT_NE(cls_guess_class(ch) & 0x0E00, 0) << ch;
    EXPECT_NE(cls_guess_class(ch) & 0x7000, 0) << ch;
  }
  const char* const pairs[] = {"cC", "oO", "o0", "sS", "uU", "vV", "wW", "xX", "zZ", "l'", ".'", ",'", "pP"};
  for (const char* pair : pairs) {
    const uint16_t a = cls_guess_class(uint8_t(pair[0])), b = cls_guess_class(uint8_t(pair[1]));
    EXPECT_NE(a & 0x7E00, b & 0x7E00) << pair;
  }
  EXPECT_EQ(std::vector<int>(cls_lang.defaults, cls_lang.defaults + 6),
            (std::vector<int>{0x81, 0x82, 0x83, 0x84, '.', ','}));
}

TEST_F(English, ConfidenceRisesWithTheScore) {
  KDL_NET* net = cls_lang.net_a;
  ASSERT_NE(net, nullptr);
  std::vector<int32_t> in(net->inputs, 51);
  int last = -1000;
  for (int score = 0; score <= 5000; score += 250) {
    in[0] = score * 512 / 5000;
    ASSERT_EQ(cls_nn_run(in.data(), net), 0);
    const int conf = net->outputs[0] + 500;
    EXPECT_GE(conf, last) << score;
    last = conf;
    if (score == 0) {
      EXPECT_NEAR(conf, 27, 5);
    }
    if (score == 5000) {
      EXPECT_NEAR(conf, 973, 5);
    }
  }
}

// ---- accents and italics ----

// The letters the accent network decides, and the other e and i forms it
// must leave readable.
const std::string kAccented = "\xe8\xed\xef\xc8\xcd\xcf";
const std::string kOtherForms = "e\xe9\xea\xeb" "E\xc9\xca\xcb" "i\xec\xee" "I\xcc\xce";

int accent_output(uint8_t c) {
  switch (c | 0x20) {
    case 0xE8: return 0;
    case 0xED: return 1;
    case 0xEF: return 2;
    default: return 5;
  }
}

// The accent network on e grave, i acute and i diaeresis and their
// capitals in the held-out faces; then these letters and the other e and i
// forms as the engine reads them, by the classifier alone and with the
// accent decision after it.
TEST_F(English, AccentsAreDecidedInHeldOutFaces) {
  std::map<uint8_t, Tally> decided;
  Tally all, before[2], after[2];
  for (const FontFile& ff : kHeldOutFaces) {
    FontFace face(ff.path);
    ASSERT_TRUE(face.ok()) << ff.path;
    for (int dpi : {200, 300, 400})
      for (int pt : {7, 9, 11})
        for (unsigned char ch : kAccented + kOtherForms) {
          GlyphBitmap g;
          GlyphBox box;
          if (!render_glyph(face, ch, pt, dpi, &g) || !box.make(g, dpi)) continue;
          const int group = kAccented.find(char(ch)) == std::string::npos;
          if (group == 0) {
            int32_t out[CLS_ACCENT_OUTPUTS];
            const bool right = cls_accent_run(&box.box, out) == accent_output(ch);
            decided[ch].total++, decided[ch].right += right;
            all.total++, all.right += right;
          }
          int reason;
          cls_classify_char(&box.box, nullptr, 0, 0, &reason);
          auto first = [&] { return box.box.guesses && !box.box.guesses->text[1] ? box.box.guesses->text[0] : 0; };
          before[group].total++, before[group].right += first() == ch;
          EXPECT_EQ(cls_classify_accent(&box.box), 0);
          after[group].total++, after[group].right += first() == ch;
        }
  }
  for (auto& [c, t] : decided) std::printf("  accent of 0x%02X decided right: %5.1f%% of %d\n", c, 100.0 * t.right / t.total, t.total);
  auto pc = [](const Tally& t) { return 100.0 * t.right / t.total; };
  const double rate = pc(all);
  std::printf("accents decided right: %.1f%% of %d\n", rate, all.total);
  std::printf("read right by the classifier, then with the accent decision: e grave, i acute, i diaeresis "
              "%.1f%% -> %.1f%% of %d; the other e and i forms %.1f%% -> %.1f%% of %d\n",
              pc(before[0]), pc(after[0]), before[0].total, pc(before[1]), pc(after[1]), before[1].total);
  EXPECT_GE(rate, KREL_BAR_ACCENT);
  EXPECT_GE(pc(after[0]), KREL_BAR_ACCENT_READ);
  // What the decision puts right and what it takes away about balance (a
  // wrong case is left as it is, and a wrong "no accent" lets the other
  // forms rise): it must not cost more than half a point.
  const int was = before[0].right + before[1].right, now = after[0].right + after[1].right;
  EXPECT_GE(now, was - (before[0].total + before[1].total) / 200);
}

// Letters of the held-out faces told upright or italic by their slant and
// the derived thresholds alone (slant above the threshold: italic).
TEST_F(English, ItalicThresholdsTellHeldOutStyles) {
  Tally t;
  for (const FontFile& ff : kHeldOutFaces) {
    FontFace face(ff.path);
    ASSERT_TRUE(face.ok()) << ff.path;
    for (int dpi : {200, 300, 400})
      for (int pt : {7, 9, 11})
        for (unsigned char ch : kTrainText) {
          if (!(cls_char_class(ch) & (CHAR_UPPER | CHAR_LOWER)) || cls_italic_threshold(ch) == 127) continue;
          GlyphBitmap g;
          GlyphBox box;
          CLS_FEATURES f;
          if (!render_glyph(face, ch, pt, dpi, &g) || !box.make(g, dpi) || !cls_feature_grid(&box.box, &f, 0, 0))
            continue;
          t.total++;
          t.right += (f.slant > cls_italic_threshold(ch)) == (ff.style == 2);
        }
  }
  const double rate = 100.0 * t.right / t.total;
  std::printf("letters told upright or italic by the thresholds: %.1f%% of %d\n", rate, t.total);
  EXPECT_GE(rate, KREL_BAR_ITALIC);
}

TEST(Derived, SourcesAreWrittenAgainFromTheFaces) {
  // The accent network's values and the italic thresholds are committed as
  // sources; training and deriving them again on the faces gives them back.
  const std::string dir = std::string(KREL_DERIVED_OUT);
  const std::string cmd = "mkdir -p " + dir + " && " + KREL_MKPACK + " -g " + dir;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const char* name : {"classify_accent_values.cpp", "classify_italic_values.cpp"}) {
    const std::vector<uint8_t> again = read_file((dir + "/" + name).c_str());
    ASSERT_FALSE(again.empty()) << name;
    EXPECT_EQ(again, read_file((std::string(KREL_DERIVED_SOURCES) + "/" + name).c_str()))
        << name << " differs from what mkpack -g writes now (in " << dir
        << "); after a change to the faces, the fragment builder or the feature grid, "
           "mkpack -g engine/recog writes them again";
  }
}

TEST_F(English, SameFontsSameBytes) {
  // The pack holds nothing of the machine: a second build gives its bytes.
  const std::string again = std::string(KREL_ENGLISH_LC) + ".again";
  const std::string cmd = std::string(KREL_MKPACK) + " -o " + again + " > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_file(again.c_str()), bytes);
  std::remove(again.c_str());
}

}  // namespace
