/* krelapi.h: the client library's exports, usable from C and C++.
 *
 *   Common     session_record, KREL_API, data kinds
 *   Tokens     krel_make_io_token, krel_free_token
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

#ifdef __cplusplus
}
#endif

#endif /* KRELAPI_H */
