// tagged2tree: prints the document tree of every page of a tagged document
// text. Usage: tagged2tree [--analyse] [file] (standard input without one).
// With --analyse each page is analysed as the page text is (the whole
// page) and its tree printed after every step of the analysis, each dump
// headed by "== <step>".
//
// Each page is read as the engine's document load reads one: character by
// character until the page end or the end of the input, then the
// tokenizer's buffer is released. A malformed record is reported on
// standard error with its engine code and dropped; the exit status is 1
// when any was, 2 when the file cannot be read.
#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>
#include <format/format.h>
#include <output/text_out.h>
#include <page/region.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  FILE* in = stdin;
  bool analyse = false;
  if (argc > 1 && std::string(argv[1]) == "--analyse") {
    analyse = true;
    --argc;
    ++argv;
  }
  if (argc > 2) {
    fprintf(stderr, "usage: tagged2tree [--analyse] [file]\n");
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
