/* krelapi.h: the client library's exports, usable from C and C++.
 *
 *   Common     session_record, KREL_API, data kinds
 *   Tokens     krel_make_io_token, krel_free_token
 *   TIFF       krel_first_tiff_handle, krel_next_tiff_handle,
 *              krel_get_tifimhdr, krel_free_tifhndl, udGPSPictList,
 *              udGNxtPSPict, udGPSPictInf, udWPSPict, udSoftStrng
 *
 * Every export takes the session first and returns 0, a count or a token
 * number on success and -1 on failure; the reason is the session's API
 * error. Families are added below in their own sections.
 */
#ifndef KRELAPI_H
#define KRELAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KREL_API __attribute__((visibility("default")))

/* ---- common ------------------------------------------------------------ */

/* The session record the library allocates and the application passes
 * back to every export (opaque to the application). */
typedef struct session_record session_record;

/* Data kinds a token is bound for. */
enum krel_data_kind {
  KREL_DATA_IMAGE = 1,        /* image data */
  KREL_DATA_TEXT = 2,         /* page text out, tagged text in */
  KREL_DATA_STYLE = 3,        /* style output */
  KREL_DATA_TRAINING = 4,     /* training data */
  KREL_DATA_VIEW = 5,         /* view data */
  KREL_DATA_VIMAGE = 6,       /* verification image */
  KREL_DATA_VRESULTS = 8,     /* verification results */
  KREL_DATA_REGION = 9,       /* region output */
  KREL_DATA_LEXICON = 10      /* lexicon words */
};

/* ---- tokens ------------------------------------------------------------ */

/* Token kinds. */
enum krel_token_kind {
  KREL_TOKEN_FILE_READ = 1,    /* client file to read */
  KREL_TOKEN_APP_INPUT = 2,    /* the application sends the data itself */
  KREL_TOKEN_SCANNER = 3,      /* scanner source */
  KREL_TOKEN_FILE_CREATE = 4,  /* client file to create */
  KREL_TOKEN_VIEW = 5,         /* the application fetches the data itself */
  KREL_TOKEN_FILE_APPEND = 6,  /* client file to append to (kept as kind 4) */
  KREL_TOKEN_SERVER_READ = 7,  /* server-side file to read */
  KREL_TOKEN_SERVER_CREATE = 8,
  KREL_TOKEN_SERVER_APPEND = 9
};

/* krel_make_io_token: makes a token.
 *   session  in: the session (kinds 7 to 9 ask its server for a token)
 *   kind     in: a krel_token_kind
 *   name     in: the file name for kinds 1, 4, 6 to 9
 * Returns the token number (0 to 255), or -1: 701 when all 256 tokens are
 * in use, 671 when the file cannot be opened; kinds 7 to 9 return the
 * server's negative result as it is. A failed call leaves no token. */
KREL_API int32_t krel_make_io_token(session_record *session, int32_t kind, const char *name);

/* krel_free_token: frees a token, closing its file (kinds 1, 4, 6) or its
 * server-side token (kinds 7 to 9) and releasing its buffer.
 * Returns 0, or -1 with 672 for a number that names no token in use. */
KREL_API int32_t krel_free_token(session_record *session, int32_t token);

/* ---- TIFF pages and sub-pictures -------------------------------------- */

/* A TIFF page handle (opaque): the file and its current page. */
typedef struct tiff_handle tiff_handle;

/* A page's image header. */
typedef struct tifimhdr_t {
  int32_t x_pos, y_pos;     /* position in pixels */
  int32_t x_res, y_res;     /* dots per inch */
  int32_t width, length;    /* pixels, rows */
  int32_t bytes_per_row;
  int32_t rows_per_strip;
  int32_t bits_per_sample;
  int32_t photometric;      /* 0 white is zero, 1 black is zero */
  uint32_t flags;           /* bit 0: bits run from the least significant */
} tifimhdr_t;

/* krel_first_tiff_handle: opens a TIFF file and reads its first page.
 * Returns the handle (release with krel_free_tifhndl), or null: 683 no
 * memory, 671 the file does not open, 687 no page, 673 not a TIFF file,
 * 675 an unsupported image, 667 bad file contents. Every directory of the
 * chain is a page here, reduced-resolution images and masks included. */
KREL_API tiff_handle *krel_first_tiff_handle(session_record *session, const char *name);

/* krel_next_tiff_handle: moves to the next page. Returns 1, or 0 with the
 * error (687 when there is no further page). */
KREL_API int32_t krel_next_tiff_handle(session_record *session, tiff_handle *handle);

/* krel_get_tifimhdr: the current page's image header. Returns 0. */
KREL_API int32_t krel_get_tifimhdr(session_record *session, tiff_handle *handle,
                                   tifimhdr_t *header);

/* krel_free_tifhndl: closes the file and frees the handle. Returns 0. */
KREL_API int32_t krel_free_tifhndl(session_record *session, tiff_handle *handle);

/* Sub-pictures of the current page of a TIFF image source token (a file
 * token read as an image source; 672 before its first page was read). */

/* udGPSPictList: lists the page's sub-pictures (its SubIFDs). Returns 0,
 * 1 when the page has none, or -1. */
KREL_API int32_t udGPSPictList(session_record *session, int32_t token);

/* udGNxtPSPict: reads the next sub-picture (a chained one first). Returns
 * 0, or -1 with 687 past the last (the next call starts over). */
KREL_API int32_t udGNxtPSPict(session_record *session, int32_t token);

/* udGPSPictInf: the current sub-picture's x and y position (pixels),
 * horizontal and vertical resolution (dpi), width and height in
 * values[0..5], and 1 in *jpeg for an old-style JPEG picture. Right after
 * udGPSPictList it reports the page itself. Returns 0 or -1 (672). */
KREL_API int32_t udGPSPictInf(session_record *session, int32_t token, int32_t *values,
                              int32_t *jpeg);

/* udWPSPict: writes the current sub-picture into a file-create token's
 * file as a TIFF file of its own (an old-style JPEG picture as its JPEG
 * stream). Returns 0 or -1. */
KREL_API int32_t udWPSPict(session_record *session, int32_t source, int32_t destination);

/* udSoftStrng: copies at most `capacity` bytes of the page's Software
 * string as stored (with its terminating zero when it fits). Returns 0 or
 * -1. */
KREL_API int32_t udSoftStrng(session_record *session, int32_t token, char *buffer,
                             int32_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* KRELAPI_H */
