// tagged2tree: prints the document tree of every page of a tagged document
// text. Usage: tagged2tree [--analyse | --draw <prefix>] [file] (standard
// input without one). With --analyse each page is analysed as the page
// text is (the whole page) and its tree printed after every step of the
// analysis, each dump headed by "== <step>". With --draw each page is
// analysed and drawn before and after the layout passes as greyscale PGM
// pictures <prefix>-<page>-before.pgm and <prefix>-<page>-after.pgm, a
// pixel for 4 x 4 tenths of a millimetre: region boxes grey, graphics
// light grey with a grey edge, baselines and rules black; the file names
// are printed.
//
// Each page is read as the engine's document load reads one: character by
// character until the page end or the end of the input, then the
// tokenizer's buffer is released. A malformed record is reported on
// standard error with its engine code and dropped; the exit status is 1
// when any was, 2 when the file cannot be read.
#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>
#include <format/fa_layout.h>
#include <format/format.h>
#include <output/text_out.h>
#include <page/region.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int errors = 0;

void* host_malloc(size_t n) { return malloc(n); }
void host_free(void* p) { free(p); }
// The fatal wait: report the code and let the engine go on.
int host_interact(int code) {
  if (code == C_INTERACT_FATAL_WAIT) {
    fprintf(stderr, "tagged2tree: error %d\n", eng_status_get(STATUS_FATAL_CODE));
    ++errors;
    eng_status_set(STATUS_STATE, -int32_t(STATE_FATAL));
  }
  return 0;
}

void print(void*, const char* text, size_t n) { fwrite(text, 1, n, stdout); }

void print_step(const KDL_DOC_PAGE* page, const char* step) {
  printf("== %s\n", step);
  doc_tree_dump(page, print, nullptr);
}

// ---- drawing ----

constexpr int kScale = 4;  // tenths of a millimetre per pixel

struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
  void set(int x, int y, unsigned char v) {
    x /= kScale, y /= kScale;
    if (x >= 0 && y >= 0 && x < w && y < h) px[size_t(y) * size_t(w) + size_t(x)] = v;
  }
  void hline(int x0, int x1, int y, unsigned char v) {
    if (x0 > x1) std::swap(x0, x1);
    for (int x = x0; x <= x1; x += kScale / 2) set(x, y, v);
    set(x1, y, v);
  }
  void vline(int x, int y0, int y1, unsigned char v) {
    if (y0 > y1) std::swap(y0, y1);
    for (int y = y0; y <= y1; y += kScale / 2) set(x, y, v);
    set(x, y1, v);
  }
  void frame(int l, int t, int r, int b, unsigned char v) {
    hline(l, r, t, v), hline(l, r, b, v), vline(l, t, b, v), vline(r, t, b, v);
  }
  void fill(int l, int t, int r, int b, unsigned char v) {
    for (int y = std::min(t, b); y <= std::max(t, b); y += kScale / 2) hline(l, r, y, v);
  }
};

void draw(const KDL_DOC_PAGE* page, const std::string& path) {
  Picture p;
  const int width = std::max<int>(page->width, 1), height = std::max<int>(page->height, 1);
  p.w = std::min(width / kScale + 1, 4000);
  p.h = std::min(height / kScale + 1, 4000);
  p.px.assign(size_t(p.w) * size_t(p.h), 255);
  for (const KDL_DOC_GRAPHIC* x = page->first_graphic; x; x = x->next) {
    p.fill(x->left, x->top, x->right, x->bottom, 220);
    p.frame(x->left, x->top, x->right, x->bottom, 128);
  }
  for (const KDL_DOC_REGION* g = page->first_region; g; g = g->next) {
    if (g->least_indent_left != -2 && g->greatest_right != -2)
      p.frame(g->least_indent_left, g->top, g->greatest_right, g->bottom, 128);
    // At their page positions, in whichever form the page holds them.
    for (const KDL_DOC_LINE* l = g->first_line; l; l = l->next)
      if (l->first_index >= 0) {
        const FA_LINE_PLACE at = fa_line_place(page, l);
        p.hline(at.left, at.right, at.baseline, 0);
      }
  }
  for (const KDL_DOC_RULE* u = page->first_rule; u; u = u->next) {
    const int half = u->length / 2;
    for (int k = 0; k < std::max<int>(u->width1, 1); k += 2) {
      if (u->horizontal)
        p.hline(u->x - half, u->x + half, u->y - u->width1 / 2 + k, 0);
      else
        p.vline(u->x - u->width1 / 2 + k, u->y - half, u->y + half, 0);
    }
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    perror(path.c_str());
    ++errors;
    return;
  }
  fprintf(f, "P5\n%d %d\n255\n", p.w, p.h);
  fwrite(p.px.data(), 1, p.px.size(), f);
  fclose(f);
  printf("%s\n", path.c_str());
}

std::string draw_prefix;
int draw_page = 0;

void draw_step(const KDL_DOC_PAGE* page, const char* step) {
  const std::string s = step;
  const std::string base = draw_prefix + "-" + std::to_string(draw_page);
  // Before: after the last step ahead of the layout passes (the clean-up
  // when it runs, else the line fonts); after: the page-layout pass.
  if (s == "fonts" || s == "cleanup") draw(page, base + "-before.pgm");
  if (s == "pagelayout") draw(page, base + "-after.pgm");
}

}  // namespace

int main(int argc, char** argv) {
  FILE* in = stdin;
  bool analyse = false, drawing = false;
  if (argc > 1 && std::string(argv[1]) == "--analyse") {
    analyse = true;
    --argc;
    ++argv;
  } else if (argc > 2 && std::string(argv[1]) == "--draw") {
    drawing = true;
    draw_prefix = argv[2];
    argc -= 2;
    argv += 2;
  }
  if (argc > 2) {
    fprintf(stderr, "usage: tagged2tree [--analyse | --draw <prefix>] [file]\n");
    return 2;
  }
  if (argc == 2 && !(in = fopen(argv[1], "rb"))) {
    perror(argv[1]);
    return 2;
  }
  const KDL_HOST host = {host_malloc, host_free, host_interact};
  eng_host_set(&host);
  if (mem_init(-1, -1) != 0 || eng_status_init() != 0 || eng_values_reset() != 0 ||
      region_init() != 0) {
    fprintf(stderr, "tagged2tree: engine start failed\n");
    return 2;
  }
  out_format_hooks_install();
  fa_startup();
  out_session_start(1, argc == 2 ? argv[1] : "stdin");
  int pages = 0;
  int c = 0;
  while (c != EOF) {
    int result = 0;
    bool any = false;
    while (result != -2 && (c = fgetc(in)) != EOF) {
      any = true;
      result = doc_tok_feed(c);
    }
    doc_tok_free();
    if (!any) break;
    if (pages++) fputc('\n', stdout);
    if (analyse) {
      fa_step_hook = print_step;
      fa_analyse_page(doc_page, 1);
      fa_step_hook = nullptr;
    } else if (drawing) {
      draw_page = pages;
      fa_step_hook = draw_step;
      fa_analyse_page(doc_page, 1);
      fa_step_hook = nullptr;
    } else {
      doc_tree_dump(doc_page, print, nullptr);
    }
  }
  if (in != stdin) fclose(in);
  doc_page_release();
  fa_end_session(0);
  mem_destroy_all();
  eng_host_set(nullptr);
  return errors ? 1 : 0;
}
