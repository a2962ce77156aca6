// Object lists with the built english.lc loaded: in pass kind 2 a box of
// touching letters that no template reads is cut at its thin columns and
// the pieces are read by the prototype classifier.
#include <api/iop.h>
#include <core/bytebuf.h>
#include <recog/classify.h>
#include <recog/cluster.h>
#include <recog/lang.h>
#include <recog/line.h>

#include <fstream>

#include "fontglyphs.h"
#include "olist_support.h"

namespace {

class WithEnglish : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(glyph_engine_start());
    ASSERT_EQ(seg_pools_init(), 0);
    ASSERT_EQ(tmpl_init(), 0);
    std::ifstream in(KREL_ENGLISH_LC, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << KREL_ENGLISH_LC;
    KDL_BYTEBUF buf;
    BytebufInit(&buf, bytes.data(), int32_t(bytes.size()), int32_t(bytes.size()));
    buf.end = 1;
    KDL_IOP iop;
    SetIop(&iop, &buf, IOP_KIND_BYTEBUF);
    ASSERT_EQ(D_AddLanguage(&iop), 1);
  }
  static void TearDownTestSuite() { glyph_engine_stop(); }
  static inline std::vector<uint8_t> bytes;
};

TEST_F(WithEnglish, KindTwoCutsAtThinColumnsAndReadsThePieces) {
  OlistPage page;  // no templates: the object lists read nothing themselves
  REC_OLIST_NEEDS saved = rec_olist_needs;
  rec_olist_needs.height_groups = cheapest_reading;
  KDL_LINE line{};
  line.size_stats.typical_width = 18;
  line.size_stats.typical_height = 24;
  KDL_CLUSTER cluster{};
  cluster.line = &line;
  int read = 0, tried = 0;
  for (const char* word : {"nn", "nm", "mn", "un"}) {
    Ink ink(render_touching(glyph_font_path(), word, 42));
    ASSERT_EQ(ink.pieces(), 1u) << word;
    KDL_BOX* pieces = rec_olist_thin_pieces(&cluster, ink.box);
    int n = 0;
    for (KDL_BOX* p = pieces; p; p = p->next) ++n;
    rec_box_chain_free(pieces);
    ++tried;
    const uint16_t score = rec_word_olists(ink.box, 550, 2, &cluster);
    if (n >= 2) {
      EXPECT_GT(score, 0) << word;
      read += ink.box->guesses && std::string(reinterpret_cast<const char*>(ink.box->guesses->text)) == word;
    } else {
      EXPECT_EQ(score, 0) << word << ": no cut, nothing read";
    }
    // Kind 0 never cuts.
    Ink again(render_touching(glyph_font_path(), word, 42));
    EXPECT_EQ(rec_word_olists(again.box, 550, 0, &cluster), 0) << word;
  }
  EXPECT_GE(read, 2) << "of " << tried;
  rec_olist_needs = saved;
}

}  // namespace
