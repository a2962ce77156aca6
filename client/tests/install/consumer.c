/* consumer.c: a program built against an installed krelapi, as an
 * application would build it: it opens a session (which starts the
 * installed krelsvc), reads the first page of a TIFF file, zoned, and
 * writes the page's plain text to a file.
 *
 *   consumer PAGE.tif OUT.txt
 *
 * Exit 0; else 1 with the failing step and its API error on stderr. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <time.h>

#include <krelapi.h>

/* The status loop until the operation ends: 0 done, -1 failed. */
static int finish(session_record *s) {
  const struct timespec ms = {0, 1000000};
  for (long i = 0; i < 600000; i++) {
    status_block b;
    int32_t r = krel_get_status(s, &b);
    if (r < 0)
      return -1;
    if (r == 0 && (b.state == 0 || b.state == 1) && b.text_bytes == 0)
      return 0;
    if (r == 0)
      nanosleep(&ms, NULL);
  }
  return -1;
}

static int failed(session_record *s, const char *step) {
  fprintf(stderr, "consumer: %s failed: API error %d\n", step, (int)krel_get_errno(s));
  if (s != KREL_NO_SESSION)
    krel_destroy(s);
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: consumer PAGE.tif OUT.txt\n");
    return 2;
  }
  printf("%s\n", ocrapi_get_verstr());
  krel_init_record init = {0};
  init.heap_kb = 65536;
  init.sweep_interval = 1;
  init.timeout = 60;
  session_record *s = krel_initialize(&init);
  if (s == KREL_NO_SESSION)
    return failed(NULL, "krel_initialize");
  if (krel_load_language(s, 1) != 0 || finish(s) != 0)
    return failed(s, "krel_load_language");
  if (krel_start_document(s, 102, "page") != 0)
    return failed(s, "krel_start_document");
  int32_t page = krel_make_io_token(s, KREL_TOKEN_FILE_READ, argv[1]);
  int32_t text = krel_make_io_token(s, KREL_TOKEN_FILE_CREATE, argv[2]);
  if (page < 0 || text < 0)
    return failed(s, "krel_make_io_token");
  /* The page is zoned before recognition (preprocessing bit 0x8). */
  if (krel_set_preprocessing(s, 0x8) != 0 || krel_image_source(s, KREL_FMT_TIFF, page, 100) != 0 ||
      krel_text_sink(s, text) != 0)
    return failed(s, "binding the tokens");
  if (krel_read_image(s, 0, 1) != 0 || krel_recognize(s) != 0 || finish(s) != 0)
    return failed(s, "recognising the page");
  krel_free_token(s, text);
  krel_free_token(s, page);
  if (krel_end_document(s) != 0)
    return failed(s, "krel_end_document");
  return krel_destroy(s) == 0 ? 0 : 1;
}
