// Golden paragraph dumps: small regions through the page analysis. The
// same pages are seeds of the analysis fuzz target.
#include "para_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// The name becomes part of the golden's and the seed's file name, so it must be unique in the
// table and valid in a path: "flush" gives para_flush.txt and para_flush_01.
struct GoldenPage {
  const char* name;
  std::vector<TaggedLine> lines;
};

const std::vector<GoldenPage>& golden_pages() {
  // Lines of nine words are 520 units (20 cells of font 0) wide.
  const std::string full = "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii";
  // Same words as the full line except for the capital that opens a paragraph.
  const std::string first = "Aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii";
  static const std::vector<GoldenPage> pages = {
      {"flush", {{first}, {full}, {full}, {full}, {full}, {full}, {"aaaa bbbb."}}},
      {"ragged",
       {{"Aaaa bbbb cccc dddd eeee ffff"}, {"aaaa bbbb cc dddd eeee ffff gggg hh"}, {"aaaa bbbb cccc ddd"},
        {"aa bbbb cccc dddd eeee ffff gggg"}, {"aaaa bb cccc dd eeee"}, {"aaaa bbbb."}}},
      {"indented",
       {{"Aaaa bbbb cccc dddd eeee ffff gggg hhhh", 160}, {full}, {full}, {"aaaa bbbb."},
        {"Aaaa bbbb cccc dddd eeee ffff gggg hhhh", 160}, {full}, {"aaaa."}}},
      {"list", {{"1. Alpha item"}, {"2. Beta item"}, {"3. Gamma item"}, {"4. Delta item"}, {"5. Omega item"}}},
      {"centred_title",
       {{"The Title", 310}, {first, 100, 200}, {full, 100, 250}, {full, 100, 300}, {full, 100, 350},
        {"aaaa bbbb.", 100, 400}}},
      {"hanging_indent",
       {{"Note aaaa bbbb cccc dddd eeee ffff gggg", 100, 0, 60}, {"eeee ffff gggg hhhh iiii jjjj kkkk", 200},
        {"iiii jjjj.", 200}, {"Next aaaa bbbb cccc dddd eeee ffff gggg", 100, 300, 60},
        {"eeee ffff gggg hhhh.", 200, 350}}},
  };
  return pages;
}

// A file that cannot be opened reads as an empty string, so a missing golden shows up as a
// mismatch with the dump, not as an error of its own.
std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(ParagraphGoldens, DumpsOfSmallRegions) {
  CharClasses classes;
  // Both variables name existing directories, since a stream creates none and a failed write goes
  // unreported. Unset, nothing is written.
  const char* out = std::getenv("KREL_GOLDEN_OUT");
  const char* seeds = std::getenv("KREL_SEED_OUT");
  for (const GoldenPage& p : golden_pages()) {
    session_begin();
    const std::string tagged = para_tagged(p.lines);
    ASSERT_EQ(tagged_load(tagged), -2) << p.name;
    fa_analyse_page(doc_page, 0);
    const std::string dump = tree_dump();
    // Written before the comparison, so a differing dump is still saved. The temporary stream
    // closes at the end of the statement; with the golden directory as target, the comparison
    // below therefore reads back this very dump and passes.
    if (out) {
      std::ofstream(std::string(out) + "/para_" + p.name + ".txt") << dump;
    }
    if (seeds) {
      // Binary mode keeps the leading byte and the tagged text exactly as they were loaded above.
      std::ofstream(std::string(seeds) + "/para_" + p.name + "_01", std::ios::binary) << '\x01' << tagged;
    }
    EXPECT_EQ(dump, read_file(std::string(PARA_GOLDEN_DIR) + "/para_" + p.name + ".txt")) << p.name;
    const KDL_DOC_REGION* g = page_region(1);
    // Stops the whole test, later pages included, because the checks below dereference the region.
    ASSERT_NE(g, nullptr);
    EXPECT_NE(g->format_flags & 0x02, 0) << p.name;
    EXPECT_EQ(coverage_fault(g), "") << p.name;
    end_session_pool_empty();
  }
}

}  // namespace
