// tagged2tree prints, page by page, the trees the document load builds,
// and reports malformed records.
#include "format_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

struct TempFile {
  std::string path;
  explicit TempFile(const std::string& text) {
    char name[] = "/tmp/tagged2tree_XXXXXX";
    int fd = mkstemp(name);
    path = name;
    if (fd >= 0) {
      ssize_t n = write(fd, text.data(), text.size());
      (void)n;
      close(fd);
    }
  }
  ~TempFile() { unlink(path.c_str()); }
};

std::string run(const std::string& path, int* status) {
  std::string cmd = std::string(TAGGED2TREE) + " " + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = p ? pclose(p) : -1;
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

TEST(Tagged2Tree, PrintsEveryPageAsTheLoadBuildsIt) {
  std::string text = golden_page_text() + "\n" + golden_page_order();
  session_begin();
  size_t pos = 0;
  ASSERT_EQ(tagged_load(text, &pos), -2);
  std::string want = tree_dump() + "\n";
  ASSERT_EQ(tagged_load(text, &pos), -2);
  want += tree_dump();
  TempFile f(text);
  int status = 0;
  EXPECT_EQ(run(f.path, &status), want);
  EXPECT_EQ(status, 0);
}

std::string analysed;
void keep_step(const KDL_DOC_PAGE* page, const char* step) {
  analysed += std::string("== ") + step + "\n" + tree_dump(page);
}

// --analyse: the tree after every step of the page analysis, as the
// analysis of the same page here gives them.
TEST(Tagged2Tree, AnalysePrintsEveryStep) {
  session_begin();
  ASSERT_EQ(tagged_load(golden_page_text()), -2);
  analysed.clear();
  fa_step_hook = keep_step;
  fa_analyse_page(doc_page, 1);
  fa_step_hook = nullptr;
  ASSERT_NE(analysed.find("== deskew\n"), std::string::npos);
  ASSERT_NE(analysed.find("== regions\n"), std::string::npos);
  TempFile f(golden_page_text());
  int status = 0;
  EXPECT_EQ(run("--analyse " + f.path, &status), analysed);
  EXPECT_EQ(status, 0);
  doc_page_release();
}

TEST(Tagged2Tree, ReportsMalformedRecords) {
  TempFile f(TaggedPage().page().s + "[c;1]" + TaggedPage().end().s);
  int status = 0;
  std::string out = run(f.path, &status);
  EXPECT_NE(out.find("tagged2tree: error 12\n"), std::string::npos) << out;
  EXPECT_NE(out.find("page 1 P"), std::string::npos) << out;
  EXPECT_EQ(status, 1);
  run("/nonexistent/file", &status);
  EXPECT_EQ(status, 2);
}

}  // namespace

namespace {

struct Pgm {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
  int at(int x10, int y10) const { return px[size_t(y10 / 4) * size_t(w) + size_t(x10 / 4)]; }
};

Pgm read_pgm(const std::string& path) {
  Pgm p;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return p;
  int max = 0;
  if (std::fscanf(f, "P5 %d %d %d", &p.w, &p.h, &max) == 3 && max == 255 && std::fgetc(f) == '\n') {
    p.px.resize(size_t(p.w) * size_t(p.h));
    if (std::fread(p.px.data(), 1, p.px.size(), f) != p.px.size()) p.px.clear();
  }
  std::fclose(f);
  return p;
}

// --draw: the page before and after the layout passes, with the lines at
// their place on the page in both (after the passes they are kept
// relative to their regions).
TEST(Tagged2Tree, DrawWritesThePageBeforeAndAfterTheLayoutPasses) {
  TempFile f(golden_page_text());
  char dir[] = "/tmp/tagged2tree_draw_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string prefix = std::string(dir) + "/page";
  int status = 0;
  const std::string out = run("--draw " + prefix + " " + f.path, &status);
  EXPECT_EQ(status, 0) << out;
  // Lines and rules (black) stand at the same pixels in both; the region
  // frames (grey) moved to the extents the layout pass took from the lines.
  const Pgm before = read_pgm(prefix + "-1-before.pgm"), after = read_pgm(prefix + "-1-after.pgm");
  ASSERT_EQ(before.px.size(), after.px.size());
  size_t black = 0, moved = 0, lost = 0;
  for (size_t i = 0; i < before.px.size(); ++i) {
    lost += (before.px[i] == 0) != (after.px[i] == 0);
    black += before.px[i] == 0;
    moved += (before.px[i] == 128) != (after.px[i] == 128);
  }
  EXPECT_EQ(lost, 0u);
  EXPECT_GT(black, 100u);
  EXPECT_GT(moved, 0u);
  for (const char* when : {"before", "after"}) {
    const std::string path = prefix + "-1-" + when + ".pgm";
    EXPECT_NE(out.find(path), std::string::npos) << out;
    const Pgm p = read_pgm(path);
    ASSERT_EQ(p.w, 2100 / 4 + 1) << when;
    ASSERT_EQ(p.h, 2970 / 4 + 1) << when;
    EXPECT_EQ(p.at(300, 140), 0) << when;    // the first baseline
    EXPECT_EQ(p.at(1200, 950), 0) << when;   // the rule
    EXPECT_EQ(p.at(1400, 600), 220) << when; // inside the graphic
    EXPECT_EQ(p.at(1000, 600), 128) << when; // its edge
    EXPECT_EQ(p.at(100, 2000), 255) << when;
    std::remove(path.c_str());
  }
  rmdir(dir);
}

}  // namespace
