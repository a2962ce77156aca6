// krelocr: recognises the pages of an image file (multi-page TIFF, PCX,
// DCX, BMP) through the client library and the recognition server, and
// writes their text, page by page in file order, to standard output or a
// file (plain kinds end each page with a form feed). Of the system it uses
// nothing but krelapi.h, as any application would.
//
//   krelocr [-o FILE] [-k KIND] [-q] IMAGE
//
//   Options   usage, kind_of, options_parse
//   Reports   reason_of, report, progress_draw, progress_clear
//   Pages     page_count (krelocr_pages.cpp for TIFF)
//   Session   session_open, operation_run, language_load
//   Main      recognise_file, main
//
// Exit codes: 0 every page recognised; 2 usage; 3 the file cannot be read;
// 4 not an image file the library reads, or a damaged one; 5 a page the
// system cannot recognise (not 1 bit deep, too large); 6 the server failed
// or ended; 7 anything else.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "krelapi.h"
#include "krelocr_pages.h"

namespace {

const char kProgram[] = "krelocr";

// The preprocessing setting's bit that asks for zoning.
constexpr uint32_t kPrepZone = 0x8;

enum exit_code {
  EXIT_DONE = 0, EXIT_USAGE = 2, EXIT_UNREADABLE = 3, EXIT_NOT_IMAGE = 4,
  EXIT_BAD_PAGE = 5, EXIT_SERVER = 6, EXIT_OTHER = 7
};

// ---- options -------------------------------------------------------------

struct output_kind {
  const char *name;
  int32_t kind;  // the document's output kind
  const char *what;
};

constexpr output_kind kKinds[] = {
    {"plain", 102, "plain text on a grid of character columns (the default)"},
    {"fields", 103, "plain text with each zone framed by its field markers"},
    {"tagged", 1, "tagged document text, mode E"},
    {"tagged-l", 3, "tagged document text, mode L"},
    {"fa", 2, "format-analysis tagged text"},
};

struct options {
  const char *input = nullptr;
  const char *output = nullptr;  // null: standard output
  const output_kind *kind = &kKinds[0];
  bool quiet = false;
  int32_t heap_kb = 512 * 1024;
};

void usage(FILE *to) {
  std::fprintf(to,
               "usage: %s [-o FILE] [-k KIND] [-q] IMAGE\n"
               "Recognises each page of IMAGE (TIFF, PCX, DCX or BMP, 1 bit deep) in\n"
               "file order and writes its text to standard output or FILE.\n"
               "  -o FILE   write the text to FILE\n"
               "  -k KIND   the kind of text:\n",
               kProgram);
  for (const output_kind &k : kKinds)
    std::fprintf(to, "              %-9s %s\n", k.name, k.what);
  std::fprintf(to,
               "  -q        no progress bar (it is drawn only when standard error is\n"
               "            a terminal)\n");
}

const output_kind *kind_of(const char *name) {
  for (const output_kind &k : kKinds)
    if (std::strcmp(k.name, name) == 0)
      return &k;
  return nullptr;
}

// 0, or the exit code when the program is to stop (help: EXIT_DONE + 100).
int options_parse(int argc, char **argv, options *o) {
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
      usage(stdout);
      return 100;
    }
    if (std::strcmp(a, "-q") == 0) {
      o->quiet = true;
    } else if (std::strcmp(a, "-o") == 0 || std::strcmp(a, "-k") == 0) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s: %s needs a value\n", kProgram, a);
        return EXIT_USAGE;
      }
      const char *v = argv[++i];
      if (a[1] == 'o') {
        o->output = v;
      } else if ((o->kind = kind_of(v)) == nullptr) {
        std::fprintf(stderr, "%s: unknown kind \"%s\" (plain, fields, tagged, tagged-l, fa)\n",
                     kProgram, v);
        return EXIT_USAGE;
      }
    } else if (a[0] == '-' && a[1] != '\0') {
      std::fprintf(stderr, "%s: unknown option %s\n", kProgram, a);
      usage(stderr);
      return EXIT_USAGE;
    } else if (o->input != nullptr) {
      std::fprintf(stderr, "%s: one image file at a time\n", kProgram);
      return EXIT_USAGE;
    } else {
      o->input = a;
    }
  }
  if (o->input == nullptr) {
    usage(stderr);
    return EXIT_USAGE;
  }
  return 0;
}

// ---- reports ---------------------------------------------------------------

struct reason_row {
  int32_t error;
  const char *reason;
  exit_code exit;
};

// The library's error numbers as a reader of this program should see them.
constexpr reason_row kReasons[] = {
    {667, "the call failed", EXIT_OTHER},
    {669, "the page is over 32767 pixels on a side, or its header is bad", EXIT_BAD_PAGE},
    {671, "cannot open the file", EXIT_UNREADABLE},
    {673, "not an image file krelocr reads, or a damaged one", EXIT_NOT_IMAGE},
    {675, "unsupported image (pages must be 1 bit deep)", EXIT_BAD_PAGE},
    {677, "the language pack was refused", EXIT_OTHER},
    {680, "the server refused the page", EXIT_BAD_PAGE},
    {683, "out of memory", EXIT_OTHER},
    {685, "the recognition server is not available or has ended", EXIT_SERVER},
    {687, "the file holds no page", EXIT_NOT_IMAGE},
    {688, "not allowed in the server's present state", EXIT_OTHER},
    {692, "the page image is unusable", EXIT_BAD_PAGE},
    {696, "out of memory", EXIT_OTHER},
    {703, "the server did not answer in time", EXIT_SERVER},
    {704, "the server speaks another protocol version", EXIT_SERVER},
    {706, "cancelled", EXIT_OTHER},
    {707, "the file is cut short", EXIT_NOT_IMAGE},
    {708, "the page could not be acquired", EXIT_BAD_PAGE},
};

const reason_row *reason_of(int32_t error) {
  static const reason_row other{0, "failed", EXIT_OTHER};
  for (const reason_row &r : kReasons)
    if (r.error == error)
      return &r;
  return &other;
}

bool g_bar_shown = false;

void progress_clear() {
  if (g_bar_shown)
    std::fprintf(stderr, "\r\033[K");
  g_bar_shown = false;
}

// One line, redrawn in place: page n of m and the two percentages of the
// status block.
void progress_draw(int page, int pages, int32_t received, int32_t recognised) {
  constexpr int kWidth = 30;
  if (received < 0) received = 0;
  if (received > 100) received = 100;
  if (recognised < 0) recognised = 0;
  if (recognised > 100) recognised = 100;
  char bar[kWidth + 1];
  int filled = recognised * kWidth / 100;
  for (int i = 0; i < kWidth; i++)
    bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = '\0';
  char line[160];
  if (pages > 0)
    std::snprintf(line, sizeof line, "page %d of %d [%s] received %3d%% recognised %3d%%", page,
                  pages, bar, int(received), int(recognised));
  else
    std::snprintf(line, sizeof line, "page %d [%s] received %3d%% recognised %3d%%", page, bar,
                  int(received), int(recognised));
  // Drawn again only when it changes.
  static char shown[160];
  if (g_bar_shown && std::strcmp(line, shown) == 0)
    return;
  std::snprintf(shown, sizeof shown, "%s", line);
  std::fprintf(stderr, "\r%s", line);
  std::fflush(stderr);
  g_bar_shown = true;
}

// The one line a failure gets: file, page (0: none), reason and number.
exit_code report(const char *file, int page, int32_t error) {
  progress_clear();
  const reason_row *r = reason_of(error);
  if (page > 0)
    std::fprintf(stderr, "%s: %s: page %d: %s (error %d)\n", kProgram, file, page, r->reason,
                 int(error));
  else
    std::fprintf(stderr, "%s: %s: %s (error %d)\n", kProgram, file, r->reason, int(error));
  return r->exit;
}

// ---- pages -----------------------------------------------------------------

bool file_read_at(void *context, uint64_t offset, void *buffer, size_t n) {
  FILE *f = static_cast<FILE *>(context);
  return offset <= uint64_t(INT64_MAX) && fseeko(f, off_t(offset), SEEK_SET) == 0 &&
         std::fread(buffer, 1, n, f) == n;
}

// The pages the file holds, for the progress line; 0 when unknown. A
// TIFF file's directories are walked here: the library's page handles
// name reduced-resolution images and masks too, which are not read as
// pages.
int page_count(const char *file, int32_t format) {
  switch (format) {
  case KREL_FMT_TIFF: {
    FILE *f = std::fopen(file, "rb");
    if (f == nullptr)
      return 0;
    int n = krelocr_tiff_pages({f, file_read_at});
    std::fclose(f);
    return n;
  }
  case KREL_FMT_DCX:
    return 0;  // the library tells no page count: "page n" alone
  default:
    return 1;  // PCX and BMP hold one page
  }
}

// ---- session ---------------------------------------------------------------

session_record *session_open(int32_t heap_kb) {
  krel_init_record r{};
  r.app_window = 0;  // the library makes its own
  r.heap_kb = heap_kb;
  r.sweep_interval = 1;
  r.timeout = 60;
  return krel_initialize(&r);
}

struct run_state {
  int page = 0, pages = 0;
  bool bar = false;
  FILE *out = nullptr;
  int32_t sink = -1;  // the view token the page text arrives through
  std::vector<char> buffer = std::vector<char>(8192);
  bool write_failed = false;
};

// Drives the running operation through the status loop to its end,
// passing page text on as it arrives. 0, or the API error.
int32_t operation_run(session_record *s, run_state *st) {
  int idle = 0;
  for (;;) {
    status_block b{};
    int32_t r = krel_get_status(s, &b);
    if (r < 0) {
      // The library's own error; or, when the server holds one, its error.
      int32_t e = krel_get_errno(s);
      return e != 0 ? e : 667;
    }
    if (st->bar && st->page > 0)  // not while the language loads
      progress_draw(st->page, st->pages, b.percent, krel_get_percent_recognized(s));
    const bool ended = r == 0 && (b.state == 0 || b.state == 1);
    if (b.text_bytes > 0 && st->sink >= 0) {
      int32_t want = b.text_bytes < int32_t(st->buffer.size()) ? b.text_bytes
                                                               : int32_t(st->buffer.size());
      int32_t got = krel_get_data(s, st->sink, st->buffer.data(), want);
      if (got < 0)
        return krel_get_errno(s);
      if (got > 0 && std::fwrite(st->buffer.data(), 1, size_t(got), st->out) != size_t(got))
        st->write_failed = true;
      // The operation had ended and its last text is out: nothing is left
      // to ask about.
      if (ended && got == b.text_bytes)
        return 0;
      idle = 0;
      continue;
    }
    if (r == 1) {
      idle = 0;
      continue;
    }
    if (ended && b.text_bytes == 0)
      return 0;
    // Busy: poll again soon, more slowly the longer it takes.
    std::this_thread::sleep_for(std::chrono::microseconds(idle < 100 ? 200 : 2000));
    idle++;
  }
}

// ---- main --------------------------------------------------------------------

// The language the server lists first (the packs beside it), loaded.
int32_t language_load(session_record *s, run_state *st) {
  int32_t ids[31] = {};
  int32_t count = 0;
  if (krel_get_langs(s, ids, &count) != 0)
    return krel_get_errno(s);
  if (count < 1)
    return 677;
  if (krel_load_language(s, ids[0]) != 0)
    return krel_get_errno(s);
  return operation_run(s, st);
}

int recognise_file(session_record *s, const options &o, run_state *st) {
  const char *file = o.input;
  int32_t in = krel_make_io_token(s, KREL_TOKEN_FILE_READ, file);
  if (in < 0)
    return report(file, 0, krel_get_errno(s));
  int32_t format = krel_get_im_format(s, in);
  if (format < 0)
    return report(file, 0, krel_get_errno(s));
  st->pages = page_count(file, format);
  // The page is zoned before recognition (preprocessing bit 0x8).
  krel_set_preprocessing(s, kPrepZone);
  // The whole page height in one block.
  if (krel_image_source(s, format, in, 100) != 0)
    return report(file, 0, krel_get_errno(s));
  if (krel_start_document(s, o.kind->kind, file) != 0)
    return report(file, 0, krel_get_errno(s));
  st->sink = krel_make_io_token(s, KREL_TOKEN_VIEW, nullptr);
  if (st->sink < 0 || krel_text_sink(s, st->sink) != 0)
    return report(file, 0, krel_get_errno(s));
  for (int page = 1;; page++) {
    st->page = page;
    if (krel_read_image(s, 0, page) != 0) {
      int32_t e = krel_get_errno(s);
      if (e == 687 && page > 1)
        break;  // past the last page
      return report(file, page, e);
    }
    krel_recognize(s);  // its failures show in the status loop
    int32_t e = operation_run(s, st);
    if (e != 0) {
      exit_code c = report(file, page, e);
      if (c != EXIT_SERVER)
        krel_cancel(s);
      return c;
    }
    // Plain kinds part their pages with a form feed; the tagged kinds
    // carry their own page records.
    if (o.kind->kind >= 100 && std::fputc('\f', st->out) == EOF)
      st->write_failed = true;
    // Each page's text goes out as soon as the page is done.
    if (std::fflush(st->out) != 0)
      st->write_failed = true;
    if (st->write_failed) {
      progress_clear();
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, o.output ? o.output : "standard output",
                   std::strerror(errno));
      return EXIT_OTHER;
    }
  }
  progress_clear();
  krel_end_document(s);
  return EXIT_DONE;
}

}  // namespace

int main(int argc, char **argv) {
  options o;
  int rc = options_parse(argc, argv, &o);
  if (rc == 100)
    return EXIT_DONE;
  if (rc != 0)
    return rc;
  run_state st;
  st.bar = !o.quiet && isatty(STDERR_FILENO) == 1;
  st.out = stdout;
  if (o.output != nullptr && (st.out = std::fopen(o.output, "wb")) == nullptr) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, o.output, std::strerror(errno));
    return EXIT_UNREADABLE;
  }
  session_record *s = session_open(o.heap_kb);
  if (s == KREL_NO_SESSION) {
    rc = report(o.input, 0, krel_get_errno(nullptr));
  } else {
    int32_t e = language_load(s, &st);
    if (e != 0) {
      progress_clear();
      std::fprintf(stderr, "%s: no language pack could be loaded: %s (error %d)\n", kProgram,
                   reason_of(e)->reason, int(e));
      rc = reason_of(e)->exit == EXIT_SERVER ? EXIT_SERVER : EXIT_OTHER;
    } else {
      rc = recognise_file(s, o, &st);
    }
    krel_destroy(s);
  }
  if (st.out != stdout && std::fclose(st.out) != 0 && rc == EXIT_DONE) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, o.output, std::strerror(errno));
    rc = EXIT_OTHER;
  } else if (st.out == stdout && std::fflush(stdout) != 0 && rc == EXIT_DONE) {
    rc = EXIT_OTHER;
  }
  return rc;
}
