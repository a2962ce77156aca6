// One small drawn page the whole way: its G4 TIFF and PBM written and read
// back, each through acquisition, preparation with zoning and recognition
// to the page end (not a stop), nothing of recognition left after, the same text from
// both files and, once words come, close to the truth.
#include "pages.h"
#include "run.h"
#include "score.h"

#include "pbm.h"

#include <recog/wordseg.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>
#include <string>

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/pagecheck_XXXXXX";
    path = mkdtemp(t) ? t : "";
  }
  ~TempDir() {
    if (path.empty()) return;
    for (const char* f : {"/small.tif", "/small.pbm"}) unlink((path + f).c_str());
    rmdir(path.c_str());
  }
};

std::vector<std::string> sorted_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  std::sort(words.begin(), words.end());
  return words;
}

TEST(PageCheck, SmallPageFromG4AndPbmToThePageEnd) {
  PC_PAGE page;
  ASSERT_TRUE(pc_page_render(pc_small_page(), &page));
  ASSERT_EQ(page.height % 2, 1);  // rows below the last whole zone cell
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string tif = dir.path + "/small.tif", pbm_path = dir.path + "/small.pbm";
  ASSERT_EQ(pc_write_g4(tif.c_str(), page), 0);
  ASSERT_EQ(pc_write_pbm(pbm_path.c_str(), page), 0);

  std::vector<std::vector<uint8_t>> strips;
  int w = 0, h = 0, rps = 0;
  ASSERT_EQ(pc_read_g4_strips(tif.c_str(), &strips, &w, &h, &rps), 0);
  EXPECT_EQ(w, page.width);
  EXPECT_EQ(h, page.height);
  DEMO_PBM pbm{};
  ASSERT_EQ(demo_pbm_read(pbm_path.c_str(), &pbm), DEMO_PBM_OK);
  EXPECT_EQ(std::vector<uint8_t>(pbm.rows, pbm.rows + size_t(pbm.stride) * size_t(pbm.height)), page.rows);

  const char* what = "";
  ASSERT_EQ(pc_engine_start(KREL_ENGLISH_LC, &what), 0) << what;
  PC_READ g4, rows;
  const int g4_rc = pc_read_g4(strips, w, h, rps, PC_DPI, &g4);
  const int rows_rc = pc_read_rows(pbm.rows, pbm.width, pbm.height, PC_DPI, &rows);
  demo_pbm_free(&pbm);
  pc_engine_stop();

  for (const PC_READ* r : {&g4, &rows}) {
    SCOPED_TRACE(r == &g4 ? "G4" : "PBM");
    EXPECT_EQ(r == &g4 ? g4_rc : rows_rc, 0) << (r->failed ? r->failed : "");
    EXPECT_EQ(r->recognize, 0);
    EXPECT_GT(r->regions, 0);
    EXPECT_EQ(r->runs, 1);
    // A page loaded whole is one block: its spans end with the page.
    EXPECT_TRUE(r->last == -6 || r->last == -8) << r->last;
    EXPECT_FALSE(r->stopped);
    EXPECT_EQ(r->live_after, 0);
  }
  EXPECT_EQ(g4.text, rows.text);
  EXPECT_EQ(g4.words, rows.words);
  // Without the line driver no word comes; with it the text is the truth
  // but for what only a broken path loses.
  if (g4.driver) {
    const PC_SCORE s = pc_score(pc_from_utf8(page.truth), pc_from_engine(g4.text));
    EXPECT_LT(s.cer, 25.0) << g4.text;
    // The page text holds every word recognition handed out, each once.
    EXPECT_GT(g4.page_text, 0);
    EXPECT_EQ(sorted_words(g4.text), sorted_words(g4.words_text)) << g4.text << "\n--\n" << g4.words_text;
  } else {
    EXPECT_EQ(g4.words, 0);
    EXPECT_TRUE(g4.text.empty());
  }
}

// A page drawn and read through the engine: the words of its truth, the
// words read (as many) and the text read.
struct Words {
  std::vector<std::string> want, got;
  std::string text;
};
void read_words(const PC_PAGE_SPEC& spec, Words* out) {
  PC_PAGE page;
  ASSERT_TRUE(pc_page_render(spec, &page));
  PC_READ r;
  ASSERT_EQ(pc_read_rows(page.rows.data(), page.width, page.height, PC_DPI, &r), 0);
  ASSERT_TRUE(r.driver);
  out->text = r.text;
  std::istringstream truth(page.truth), read(r.text);
  for (std::string w; truth >> w;) out->want.push_back(w);
  for (std::string w; read >> w;) out->got.push_back(w);
  ASSERT_EQ(out->got.size(), out->want.size()) << r.text;
}

// Sans faces draw I and l as one bar. Once a page has taught the engine
// the bar as "l", a capital I must still read as I where the word list asks
// for it: what a learned shape reads as carries its look-alikes too. (Words
// the list knows both ways, such as "Is" and "ls", stay a tie the bar alone
// cannot settle.)
TEST(PageCheck, CapitalIReadsRightAfterTheBarWasLearnedAsL) {
  const char* const faces[] = {"/usr/share/fonts/truetype/freefont/FreeSansBold.ttf",
                               "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                               "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
                               "/usr/share/fonts/truetype/freefont/FreeSans.ttf"};
  const char* const text =
      "All the small hills fell still, and the bells in the old mill tolled a little later. "
      "In the hall it was cold. It will fall all day. If the well fills, we will tell all. "
      "Idle, the tall wall fell. In time, all will be well.";
  const char* what = "";
  ASSERT_EQ(pc_engine_start(KREL_ENGLISH_LC, &what), 0) << what;
  for (const char* face : faces) {
    SCOPED_TRACE(face);
    Words r;
    ASSERT_NO_FATAL_FAILURE(read_words({"bars", 1800, 601, 100, {{0, face, 10, false, text}}}, &r));
    const std::vector<std::string>& want = r.want;
    const std::vector<std::string>& got = r.got;
    int capitals = 0;
    for (size_t i = 0; i < want.size(); i++)
      if (want[i][0] == 'I') {
        capitals++;
        EXPECT_EQ(got[i], want[i]) << r.text;
      }
    EXPECT_EQ(capitals, 5);
  }
  pc_engine_stop();
}

// Serif letters drawn into each other (fl, ru, rn, af, ...) can read as one
// letter well inside its prototype's reach: "floor" as "Hoor", "runs" as
// "mns", "flow" as "How". A box read as one letter that may hold two is cut
// on a copy and the cut kept when the word check accepts the word so read
// (and, unless the word was refused in a later pass, the cut reads better
// than the letter). Pages of such words in five faces at 10-12 points, read
// with and without the cut: many more words right with it, none lost.
TEST(PageCheck, TouchingLettersReadAsOneAreCutForTheWord) {
  const char* const faces[] = {"/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf",
                               "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf",
                               "/usr/share/fonts/opentype/urw-base35/C059-Roman.otf",
                               "/usr/share/fonts/opentype/urw-base35/P052-Roman.otf",
                               "/usr/share/fonts/truetype/freefont/FreeSerif.ttf"};
  const char* const text =
      "The flat fields flow into the river, and the rural road runs by the church. "
      "A fresh fruit stall stands in front of the barn; turn left after the first farm. "
      "Her brother was furious, her sister frowned, the children ran for their lives. "
      "Afterwards the curtains were drawn and the parlour was warm and merry.";
  const char* what = "";
  ASSERT_EQ(pc_engine_start(KREL_ENGLISH_LC, &what), 0) << what;
  // The word check goes back into the segmentation's table however the
  // test ends (an assertion returns early), so later tests read with it.
  struct HookBack {
    ~HookBack() { seg_calls.lex_word_accepted = seg_calls_default.lex_word_accepted; }
  } hook_back;
  int right_with = 0, right_without = 0, lost = 0, words = 0;
  for (const char* face : faces)
    for (int pt : {10, 11, 12}) {
      SCOPED_TRACE(std::string(face) + " " + std::to_string(pt));
      const PC_PAGE_SPEC spec = {"touching", 2000, 601, 100, {{0, face, pt, false, text}}};
      PC_PAGE page;
      ASSERT_TRUE(pc_page_render(spec, &page));
      std::istringstream truth(page.truth);
      std::vector<std::string> want;
      for (std::string w; truth >> w;) want.push_back(w);
      std::vector<std::string> got[2];
      for (int with = 0; with < 2; with++) {
        seg_calls.lex_word_accepted = with ? seg_calls_default.lex_word_accepted : nullptr;
        PC_READ r;
        ASSERT_EQ(pc_read_rows(page.rows.data(), page.width, page.height, PC_DPI, &r), 0);
        std::istringstream read(r.text);
        for (std::string w; read >> w;) got[with].push_back(w);
      }
      seg_calls.lex_word_accepted = seg_calls_default.lex_word_accepted;
      if (got[0].size() != want.size() || got[1].size() != want.size()) {
        ADD_FAILURE() << "words apart: " << got[0].size() << " " << got[1].size() << " of " << want.size();
        continue;
      }
      for (size_t i = 0; i < want.size(); i++) {
        words++;
        right_without += got[0][i] == want[i];
        right_with += got[1][i] == want[i];
        if (got[0][i] == want[i] && got[1][i] != want[i]) {
          lost++;
          std::printf("lost \"%s\" read \"%s\"\n", want[i].c_str(), got[1][i].c_str());
        } else if (got[0][i] != want[i] && got[1][i] == want[i]) {
          std::printf("mended \"%s\" (read \"%s\" without the cut)\n", want[i].c_str(), got[0][i].c_str());
        } else if (got[1][i] != want[i]) {
          std::printf("wrong \"%s\" read \"%s\" (%s %d pt)\n", want[i].c_str(), got[1][i].c_str(),
                      std::strrchr(face, '/') + 1, pt);
        }
      }
    }
  pc_engine_stop();
  std::printf("words right: %d without the cut, %d with it, of %d; lost %d\n", right_without, right_with, words,
              lost);
  // Measured: 763 without, 809 with, of 840. Most of what is left is the
  // classifier's: P052's f at 10 points reads as an accented i alone, C059's
  // "fi" and "fl" read as one accented letter the cut does not turn into
  // the word.
  EXPECT_EQ(lost, 0);
  EXPECT_GE(right_with, right_without + 35);
}

// A page learns touching pairs the object lists read in one box ("ru" of
// "runs") as one shape; that shape is one letter off the other pairs
// ("rn" of "turn") at half a letter's distance, and read at that distance
// it made "turu" and "baru" of them. Pages with such pairs first and
// "rn" words after, in six serif faces at 10 to 12 points: every "rn"
// word reads right.
TEST(PageCheck, PairsLearnedAsOneShapeReadNoOtherPair) {
  const char* const faces[] = {"/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf",
                               "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf",
                               "/usr/share/fonts/opentype/urw-base35/C059-Roman.otf",
                               "/usr/share/fonts/opentype/urw-base35/P052-Roman.otf",
                               "/usr/share/fonts/truetype/freefont/FreeSerif.ttf",
                               "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"};
  const char* const text =
      "The flat fields flow into the river, and the rural road runs by the church. "
      "A fresh fruit stall stands in front of the barn; turn left after the first farm. "
      "Her brother was furious, her sister frowned, the children ran for their lives. "
      "Afterwards the curtains were drawn and the parlour was warm and merry. Then turn at the barn, "
      "burn the corn, born and worn, the horn warned, a modern return, learn and earn, a thorn.";
  const char* what = "";
  ASSERT_EQ(pc_engine_start(KREL_ENGLISH_LC, &what), 0) << what;
  int pairs = 0;
  for (const char* face : faces)
    for (int pt : {10, 11, 12}) {
      SCOPED_TRACE(std::string(face) + " " + std::to_string(pt));
      Words r;
      ASSERT_NO_FATAL_FAILURE(read_words({"pairs", 2000, 801, 100, {{0, face, pt, false, text}}}, &r));
      for (size_t i = 0; i < r.want.size(); i++)
        if (r.want[i].find("rn") != std::string::npos) {
          pairs++;
          EXPECT_EQ(r.got[i], r.want[i]) << r.text;
        }
    }
  pc_engine_stop();
  EXPECT_EQ(pairs, 6 * 3 * 15);
}

// A small page of slanted stripes broken by dotted rows reads to its page
// end with nothing left behind: a join walked backward over overlapping
// words, undone, left two words sharing boxes, and one of them freed them.
TEST(PageCheck, StripedSmallPageReadsToItsEnd) {
  static const char kRows[] =
    "f000f000f000f00078007800780078003c003c003c003c001e001e001e001e00"
    "f000f000f000f00078007800780078003c003c003c003c001e001e001e001e00"
    "00f000f000f000f00078007800780078003c003c003c003c001e001e001e001e"
    "00f000f000f000f00078007800780078003c003c003c003c001e001e001e001e"
    "f000f000f000f00078007800780078003c003c003c003c001e001e001e001e00"
    "f000f000f000f00078007800780078003c003c003c003c001e001e001e001e00"
    "00f000f000f000f00078007800780078003c003c003c003c001e001e001e001e"
    "00f000f000f000f00078007800780078003c003c003c003c001e001e001e001e"
    "00010000f000f000f000f00078007800780078003c003c003c003c001e001e00"
    "1e001e00f000f000f000f00078007800780078003c003c003c003c001e001e00"
    "78003c00c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5007800780078007800"
    "3c003c780078003c003c003c003c001e001e001e001e00f000f000f000f00078"
    "007800780078003c003c003c003c001e001e0078003c00c5c5c5c5c5c5c5c5c5"
    "c5c5c5c5c5c5c5c5c5c50078007800780078003c003c003c003c001e001e001e"
    "001e0000f000f100f000f000780078007800780078007800f000f000f000f000"
    "f57800780078007800d2003c003c003c001e001e001e001ef000f000f0000000";
  std::vector<uint8_t> rows(sizeof kRows / 2);
  for (size_t i = 0; i < rows.size(); i++) rows[i] = uint8_t(std::stoi(std::string(kRows + 2 * i, 2), nullptr, 16));
  const char* what = "";
  ASSERT_EQ(pc_engine_start(nullptr, &what), 0) << what;
  PC_READ r;
  ASSERT_EQ(pc_read_rows(rows.data(), 64, 64, PC_DPI, &r), 0);
  if (r.runs > 0) {
    EXPECT_TRUE(r.last == -6 || r.last == -7 || r.last == -8) << r.last;
    EXPECT_FALSE(r.stopped);
  }
  EXPECT_EQ(r.live_after, 0);
  pc_engine_stop();
}

}  // namespace

namespace {

// Lone figures among numbers read as figures, lone letters among words as
// letters, in typewriter and proportional faces ("1" and "l" are nearly one
// shape in several of them). The word list holds every letter as a word.
TEST(PageCheck, LoneFiguresAmongNumbersAndLettersAmongWordsReadRight) {
  const char* const faces[] = {
      "/usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Regular.otf",
      "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
      "/usr/share/fonts/truetype/freefont/FreeMono.ttf",
      "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
      "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
      "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf",
  };
  const char* const text =
      "Typewriter faces give every letter the same width: 1 2 3 4 5 6 7 8 9 0. "
      "The scores were 3 1 4 1 5 and then 9 2 6 5 3 5 for the last rows. "
      "The letter l is thin, and a dot is round; write an l, then 1 2 3 again.";
  const char* what = "";
  ASSERT_EQ(pc_engine_start(KREL_ENGLISH_LC, &what), 0) << what;
  int checked = 0;
  for (const char* face : faces)
    for (int pt : {9, 11}) {
      SCOPED_TRACE(std::string(face) + " " + std::to_string(pt));
      Words r;
      ASSERT_NO_FATAL_FAILURE(read_words({"figures", 2400, 701, 100, {{0, face, pt, false, text}}}, &r));
      const std::vector<std::string>& want = r.want;
      const std::vector<std::string>& got = r.got;
      for (size_t i = 0; i < want.size(); i++) {
        const bool figure = std::isdigit(uint8_t(want[i][0]));
        const bool letter = want[i] == "l" || want[i] == "a";
        if (!figure && !letter) continue;
        checked++;
        EXPECT_EQ(got[i], want[i]) << "word " << i << " of: " << r.text;
      }
    }
  EXPECT_EQ(checked, 16 * 26);
  pc_engine_stop();
}

}  // namespace
