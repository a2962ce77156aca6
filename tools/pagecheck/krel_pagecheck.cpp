// krel_pagecheck.cpp: pages of known text through the engine as a client
// drives it, scored against their truth and against the reference reader
// on the same TIFF files.
//
//   options:  check_options, options_parse, usage
//   per page: check_page (files, our reading from G4 and from PBM, the
//             reference's reading, the scores), boxes_image
//   report:   the table and the cer_ lines
#include "pages.h"
#include "ref.h"
#include "run.h"
#include "score.h"

#include "pbm.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef KREL_ENGLISH_LC
// Taken only when the build defines no path of its own; being relative, it is then looked up in
// the working directory. The --lc option replaces either one.
#define KREL_ENGLISH_LC "english.lc"
#endif

namespace {

// The defaults are a full run: every regular page, the reference reader and the PNG copies.
// Options only switch parts off or replace a path.
struct check_options {
  std::string out_dir = "build/pagecheck-out";
  std::string lc = KREL_ENGLISH_LC;
  bool ref = true;
  bool png = true;
  // The sample page is not among "all": main reads that one only when its name is in this list.
  std::vector<std::string> pages;  // empty: all
};

void usage(FILE* f) {
  std::fputs(
      "usage: krel_pagecheck [options]\n"
      "Draws pages of known text, reads each with the engine (from its G4 TIFF\n"
      "and from its PBM) and with tesseract (from the same TIFF), and prints\n"
      "character and word error rates and times.\n"
      "  --out DIR     where the pages, texts and box images go\n"
      "                (default build/pagecheck-out)\n"
      "  --lc FILE     the language pack (default the build's english.lc)\n"
      "  --page NAME   only this page (may be given more than once); \"sample\"\n"
      "                is the page scripts/run draws, read only when named\n"
      "  --no-ref      do not run tesseract\n"
      "  --no-png      no PNG copies of the box images\n"
      "  --list        the names of the pages\n"
      "  --help        this text\n",
      f);
}

// 0 to run, 1 when done (help, list), 2 for bad options.
int options_parse(int argc, char** argv, check_options* o) {
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    // A value option that comes last fails its own branch and drops through to the error branch,
    // so a closing "--out" is reported as incomplete. The value is taken as it stands, even when
    // it begins with dashes.
    const bool has_value = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 1;
    } else if (a == "--list") {
      for (const PC_PAGE_SPEC& p : pc_pages()) std::printf("%s\n", p.name);
      return 1;
    } else if (a == "--no-ref") {
      o->ref = false;
    } else if (a == "--no-png") {
      o->png = false;
    } else if (a == "--out" && has_value) {
      o->out_dir = argv[++i];
    } else if (a == "--lc" && has_value) {
      o->lc = argv[++i];
    } else if (a == "--page" && has_value) {
      o->pages.push_back(argv[++i]);
    } else {
      std::fprintf(stderr, "krel_pagecheck: unknown or incomplete option '%s'\n", argv[i]);
      usage(stderr);
      return 2;
    }
  }
  // Names are checked after the whole command line is parsed, so --list or --help still works
  // behind a mistyped --page. The sample page's name passes too, though --list does not print it.
  for (const std::string& name : o->pages) {
    bool known = false;
    for (const PC_PAGE_SPEC& p : pc_pages()) known |= name == p.name;
    known |= name == pc_sample_page().name;
    if (!known) {
      std::fprintf(stderr, "krel_pagecheck: no page '%s' (--list names them)\n", name.c_str());
      return 2;
    }
  }
  return 0;
}

// Makes each parent before its child: "/tmp/x" gives mkdir of "/tmp", then of "/tmp/x". The empty
// prefix before a leading slash is skipped, and a name that exists already counts as made. The
// loop runs one step past the end so that the last part needs no slash after it.
bool make_dirs(const std::string& path) {
  std::string part;
  for (size_t i = 0; i <= path.size(); i++) {
    if (i == path.size() || path[i] == '/') {
      if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    if (i < path.size()) part.push_back(path[i]);
  }
  return true;
}

// Buffered bytes may fail to reach the disk only at the close, so its result counts as well. The
// close stands first in the condition, which closes the file after a short write too.
bool write_text(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// The engine's 8-bit text as UTF-8 for people (the reject as U+FFFD).
std::string engine_to_utf8(const std::string& text) {
  std::string out;
  for (uint32_t c : pc_from_engine(text)) {
    // Replaced before the length is chosen, so the reject takes the three-byte branch and comes
    // out as EF BF BD.
    if (c == PC_REJECT) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      // Two bytes, for example 0xE9: 0xC0 | 3 gives C3, and 0x80 | 0x29 gives A9.
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      // Three bytes reach up to U+FFFF; a larger code would not fit this form.
      out.push_back(char(0xE0 | (c >> 12)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The page in light grey with each recognised line's box in black.
bool boxes_image(const std::string& path, const PC_PAGE& page, const std::vector<PC_LINE_BOX>& lines) {
  std::vector<uint8_t> g(size_t(page.width) * size_t(page.height), 255);
  // Rows are packed with the leftmost pixel in the top bit: x = 10 is byte 1, mask 0x20.
  for (int y = 0; y < page.height; y++)
    for (int x = 0; x < page.width; x++)
      if (page.rows[size_t(y) * size_t(page.stride()) + size_t(x / 8)] & (0x80 >> (x % 8)))
        g[size_t(y) * size_t(page.width) + size_t(x)] = 170;
  // Frames lie up to 5 pixels outside their box, so a line near the page edge would write outside
  // the buffer without this test.
  auto put = [&](int x, int y) {
    if (x >= 0 && y >= 0 && x < page.width && y < page.height) g[size_t(y) * size_t(page.width) + size_t(x)] = 0;
  };
  for (const PC_LINE_BOX& b : lines)
    for (int t = 0; t < 3; t++) {
      // Three nested frames make one thick border. The innermost is 3 pixels out from the box,
      // which leaves two clear pixels between the box and the border.
      for (int x = b.left - 3; x <= b.right + 3; x++) put(x, b.top - 3 - t), put(x, b.bottom + 3 + t);
      for (int y = b.top - 3; y <= b.bottom + 3; y++) put(b.left - 3 - t, y), put(b.right + 3 + t, y);
    }
  return demo_pgm_write(path.c_str(), g.data(), page.width, page.height) == 0;
}

// What the report needs of one page. The defaults matter: main prints a result even when
// check_page gave up early, with whatever was filled in by then.
struct page_result {
  std::string name;
  PC_SCORE ours, ref;
  PC_SCORE words;  // the words in the order recognition handed them out
  // Tells a reference that did not run from one that scored zero; the report prints dashes for the
  // first.
  bool ref_ran = false;
  double ours_ms = 0, ref_ms = 0;
  bool pbm_same = false;
  PC_READ read;
};

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// 0, or 1 when a file could not be written or an entry failed.
int check_page(const check_options& o, const PC_PAGE_SPEC& spec, page_result* r) {
  r->name = spec.name;
  PC_PAGE page;
  if (!pc_page_render(spec, &page)) {
    std::fprintf(stderr, "krel_pagecheck: %s: cannot draw the page (fonts missing?)\n", spec.name);
    return 1;
  }
  const std::string base = o.out_dir + "/" + spec.name;
  if (pc_write_g4((base + ".tif").c_str(), page) != 0 || pc_write_pbm((base + ".pbm").c_str(), page) != 0 ||
      !write_text(base + ".truth.txt", page.truth)) {
    std::fprintf(stderr, "krel_pagecheck: cannot write %s.*\n", base.c_str());
    return 1;
  }
  // Ours: the T.6 strips as a client sends them, from the file.
  std::vector<std::vector<uint8_t>> strips;
  int w = 0, h = 0, rps = 0;
  // The size and rows per strip also come from the file, not from the page in memory, so the
  // reading depends on nothing the TIFF does not carry.
  if (pc_read_g4_strips((base + ".tif").c_str(), &strips, &w, &h, &rps) != 0) {
    std::fprintf(stderr, "krel_pagecheck: cannot read %s.tif back\n", base.c_str());
    return 1;
  }
  // Started after the strips are in memory, so ours_ms leaves out drawing and reading the file.
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = pc_read_g4(strips, w, h, rps, PC_DPI, &r->read);
  r->ours_ms = ms_since(t0);
  if (rc != 0) {
    std::fprintf(stderr, "krel_pagecheck: %s: %s returned %d\n", spec.name, r->read.failed, rc);
    return 1;
  }
  // The same page from its PBM.
  DEMO_PBM pbm{};
  // Kept apart from r->read, which must go on holding the G4 reading for the scores and boxes
  // below.
  PC_READ from_pbm;
  const int prc = demo_pbm_read((base + ".pbm").c_str(), &pbm);
  if (prc != DEMO_PBM_OK) {
    std::fprintf(stderr, "krel_pagecheck: %s.pbm: %s\n", base.c_str(), demo_pbm_error_text(prc));
    return 1;
  }
  const int rrc = pc_read_rows(pbm.rows, pbm.width, pbm.height, PC_DPI, &from_pbm);
  // Freed before the result is looked at, so the error return below does not leak the rows.
  demo_pbm_free(&pbm);
  if (rrc != 0) {
    std::fprintf(stderr, "krel_pagecheck: %s (PBM): %s returned %d\n", spec.name, from_pbm.failed, rrc);
    return 1;
  }
  // An exact comparison of the two texts. A difference shows in the table's last column but does
  // not change the exit status.
  r->pbm_same = from_pbm.text == r->read.text;
  const std::vector<uint32_t> truth = pc_from_utf8(page.truth);
  r->ours = pc_score(truth, pc_from_engine(r->read.text));
  int failed = 0;
  r->words = pc_score(truth, pc_from_engine(r->read.words_text));
  // The chain stops at the first write that fails, so later files of the page may be absent; the
  // reference still runs.
  if (!write_text(base + ".ours.txt", engine_to_utf8(r->read.text)) ||
      !write_text(base + ".words.txt", engine_to_utf8(r->read.words_text)) ||
      !boxes_image(base + ".boxes.pgm", page, r->read.lines))
    failed = 1;
  // The PGM goes only once its PNG copy exists. With --no-png, or when the copy fails, it stays as
  // the only box image.
  if (o.png && pc_png_copy(base + ".boxes.pgm", base + ".boxes.png") == 0) std::remove((base + ".boxes.pgm").c_str());
  if (o.ref) {
    std::string text;
    long long ns = 0;
    if (pc_tesseract(base + ".tif", base + ".ref", &text, &ns) == 0) {
      r->ref_ran = true;
      r->ref_ms = double(ns) / 1e6;
      r->ref = pc_score(truth, pc_from_utf8(text));
    } else {
      std::fprintf(stderr, "krel_pagecheck: tesseract did not run on %s.tif\n", base.c_str());
    }
  }
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  check_options o;
  const int parsed = options_parse(argc, argv, &o);
  // Exit status is 0 for help and the list and 2 for bad options; a failed start or page gives 1.
  if (parsed) return parsed == 1 ? 0 : 2;
  if (!make_dirs(o.out_dir)) {
    std::fprintf(stderr, "krel_pagecheck: cannot make %s\n", o.out_dir.c_str());
    return 1;
  }
  const char* what = "";
  const int started = pc_engine_start(o.lc.c_str(), &what);
  if (started != 0) {
    // The pack's path is added only when loading the pack is the step that failed. The joined
    // string is a temporary that lives until fprintf has returned.
    std::fprintf(stderr, "krel_pagecheck: %s failed (%d)%s\n", what, started,
                 std::strcmp(what, "english.lc") == 0 ? (" reading " + o.lc).c_str() : "");
    pc_engine_stop();
    return 1;
  }
  std::vector<page_result> results;
  int failed = 0;
  // Pointers are enough because the page lists are static and outlive this vector.
  std::vector<const PC_PAGE_SPEC*> specs;
  for (const PC_PAGE_SPEC& spec : pc_pages()) specs.push_back(&spec);
  // Must stay last: the loop below knows the sample page by its position.
  specs.push_back(&pc_sample_page());
  for (const PC_PAGE_SPEC* p : specs) {
    const PC_PAGE_SPEC& spec = *p;
    const bool named = std::find(o.pages.begin(), o.pages.end(), spec.name) != o.pages.end();
    // Without --page only the sample is skipped; with it, every page not named. Pages run in list
    // order, and one named twice is read once.
    if (o.pages.empty() ? p == specs.back() : !named) continue;
    page_result r;
    // One failed page does not end the run; it is still listed, and the exit status remembers it.
    failed |= check_page(o, spec, &r);
    results.push_back(r);
  }
  pc_engine_stop();

  std::printf("%-12s %6s %6s | %8s %8s %8s %8s %8s | %9s %9s | %5s %5s %6s %s\n", "page", "chars",
              "words", "cer_ours", "cer_ref", "wer_ours", "wer_ref", "cer_drv", "ms_ours", "ms_ref", "zones",
              "words", "lines", "pbm");
  for (const page_result& r : results) {
    char ref_cer[16] = "-", ref_wer[16] = "-", ref_ms[16] = "-";
    if (r.ref_ran) {
      std::snprintf(ref_cer, sizeof ref_cer, "%.2f", r.ref.cer);
      std::snprintf(ref_wer, sizeof ref_wer, "%.2f", r.ref.wer);
      std::snprintf(ref_ms, sizeof ref_ms, "%.1f", r.ref_ms);
    }
    std::printf("%-12s %6zu %6zu | %8.2f %8s %8.2f %8s %8.2f | %9.1f %9s | %5d %5d %6zu %s\n",
                r.name.c_str(), r.ours.chars, r.ours.words, r.ours.cer, ref_cer, r.ours.wer, ref_wer,
                r.words.cer, r.ours_ms, ref_ms,
                r.read.regions, r.read.words, r.read.lines.size(), r.pbm_same ? "same" : "differs");
  }
  for (const page_result& r : results) {
    if (!r.ref_ran) {
      std::printf("cer_%s ours=%.2f ref=- ratio=-\n", r.name.c_str(), r.ours.cer);
      continue;
    }
    // The floor of 0.05 avoids a division by zero and keeps tiny rates from giving huge ratios:
    // 0.00 against 0.00 gives 1.00, and 0.20 against 0.00 gives 4.00.
    const double ratio = std::max(r.ours.cer, 0.05) / std::max(r.ref.cer, 0.05);
    std::printf("cer_%s ours=%.2f ref=%.2f ratio=%.2f\n", r.name.c_str(), r.ours.cer, r.ref.cer, ratio);
  }
  // One page that saw the driver is enough to leave the note out.
  bool driver = false;
  for (const page_result& r : results) driver |= r.read.driver;
  if (!results.empty() && !driver)
    std::printf("note: the line driver is not linked in (the producer's line_next slot is empty): "
                "recognition hands out no words\n");
  std::printf("cer_drv: the words in the order recognition hands them out (before format analysis)\n");
  std::printf("files: %s/<page>.{tif,pbm,truth.txt,ours.txt,words.txt,ref.txt,boxes.png}\n",
              o.out_dir.c_str());
  return failed;
}
