/* krelapi.h: the client library's exports, usable from C and C++.
 *
 *   Common     session_record, KREL_API, data kinds, the records exports pass
 *   Sessions   krel_initialize, krel_destroy, krel_get_status, krel_cancel,
 *              krel_get_errno, krel_get_percent_recognized, krel_get_progress,
 *              ocrapi_get_verstr
 *   Values     krel_set_value, krel_get_value, krel_set_value_array,
 *              krel_get_value_array, krel_set_preprocessing,
 *              krel_get_preprocessing
 *   Languages  krel_get_langs, krel_load_language, krel_remove_language,
 *              krel_load_lexicon, krel_remove_lexicon
 *   Documents  krel_start_document, krel_end_document, krel_text_sink,
 *              krel_save_style, krel_recognize, krel_get_orientation,
 *              krel_get_thumbnail, krel_make_pgon, krel_free_pgon
 *   Training and verification
 *              krel_save_training, krel_save_trainingx, krel_load_training,
 *              krel_vim_gen, krel_read_vimage_supp, krel_read_vrecres,
 *              krel_write_vrecres, krel_v_cmdret
 *   Notification  krel_enable_aen, krel_disable_aen, krel_gen_aen
 *   Scanner    krel_sn_instl_keystr, krel_sn_u_scnr_cnt, krel_sn_u_scnr_list,
 *              krel_sn_u_load, krel_sn_u_unload, krel_sn_inq, krel_sn_config,
 *              krel_sn_get_config, krel_sn_check_paper, krel_sn_error
 *   Tokens     krel_make_io_token, krel_free_token
 *   Images     krel_image_dflts, krel_image_source, krel_read_image,
 *              krel_get_im_format, krel_make_view, krel_i2vmp, krel_v2imp,
 *              krel_get_data, krel_set_data, krel_get_valid_im,
 *              krel_set_region, krel_clear_region, krel_reset_region_index,
 *              krel_inspect_region, krel_get_region
 *   TIFF       krel_first_tiff_handle, krel_next_tiff_handle,
 *              krel_get_tifimhdr, krel_free_tifhndl, udGPSPictList,
 *              udGNxtPSPict, udGPSPictInf, udWPSPict, udSoftStrng
 *
 * Every export takes the session first and returns 0, a count or a token
 * number on success and -1 on failure; the reason is the session's API
 * error, read with krel_get_errno. Families are added below in their own
 * sections.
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

/* The records the exports pass. C++ code that sees the protocol's
 * records (the library and its tests) takes them from there: the same
 * layout, with their wire filters. */
#if defined(__cplusplus) && __has_include("protocol/records.h")
}
#include "protocol/records.h"
extern "C" {
#else
typedef struct status_block {
  int32_t state;         /* 0 idle, 1 finished, 2 busy, 3 needs the client, 4 winding up */
  int32_t request;       /* state 3: 0 wants input, 1 offers output, 2 verifier,
                            3 draw record, 4 read the error */
  int32_t data_kind;     /* of request 0 or 1; after krel_get_status: -1, or
                            the number of a token the application serves */
  int32_t text_bytes;    /* bytes of page text waiting */
  int32_t counters[4];   /* recognition counters */
  int32_t percent;       /* percent of the page image received (the library
                            keeps the recognised share: krel_get_percent_recognized) */
  int32_t text_regions;
  int32_t other_regions;
  int32_t max_vertices;
  int32_t region_ready;  /* the region whose output waits */
} status_block;

/* A tag with its integer value or its data. */
typedef struct value_item {
  int32_t tag;
  int32_t value;
  int32_t length;        /* data bytes (a string's terminator included) */
  uint8_t *data;
} value_item;

typedef struct pgon_box { int16_t top, bottom, left, right; } pgon_box;
typedef struct pgon_point { int16_t x, y; } pgon_point;
typedef struct pgon {
  int32_t count;
  pgon_box box;
  pgon_point *vertices;
} pgon;

/* The draw record the server passes on: kind, box and its text. */
typedef struct draw_info {
  int32_t kind, top, bottom, left, right;
  char name[40];
} draw_info;

/* A page image header: position and resolution, size, bytes per row,
 * rows per strip, bits per sample, photometric (1: a 0 bit is black),
 * flags (bit 0 least significant bit first, bit 1 rows bottom-up). */
typedef struct acq_params {
  int32_t x_pos, y_pos, x_res, y_res, width, height;
  int32_t bytes_per_row, rows_per_strip, bits_per_sample, photometric;
  uint32_t flags;
} acq_params;

/* The valid page image area and further acquisition values. */
typedef struct valid_im { int32_t x, y, width, height, extra[3]; } valid_im;

typedef struct orientation { int32_t value[2]; } orientation;
typedef struct vimage_supp { int32_t word[9]; } vimage_supp;
typedef struct vcmd { int32_t command; int32_t argument; } vcmd;
#endif

/* ---- sessions, status and errors ---------------------------------------- */

/* The initialisation record krel_initialize takes, 32-bit words. */
typedef struct krel_init_record {
  int32_t handle_arg;      /* passed to the handle creation (not used) */
  uint32_t app_window;     /* the application's window: replies and the timer go there
                              (0: the library makes one of its own for the session) */
  int32_t notify_message;  /* the application's notification message number */
  int32_t heap_kb;         /* engine heap in kilobytes */
  int32_t sweep_interval;  /* progress sweep interval */
  uint32_t timeout;        /* low byte: the call time-out in seconds (0: none) */
} krel_init_record;

/* The session value of a failed krel_initialize. */
#define KREL_NO_SESSION ((session_record *)(intptr_t)-1)

/* krel_initialize: opens the session: starts or finds the server (one
 * client per machine) and starts its engine with words 2 to 4 of the
 * record, under a 30 s time-out; later calls use word 5's time-out.
 * Returns the session (release with krel_destroy), or KREL_NO_SESSION:
 * 696 no memory, 685 no server (another process holds it), or the
 * engine's start-up error; a failed start closes the server again. The
 * error of a failed call is read with krel_get_errno(NULL). */
KREL_API session_record *krel_initialize(const krel_init_record *init);

/* krel_destroy: ends the engine (3 s), closes the server and frees the
 * session. Returns 0, or -1 for a null or KREL_NO_SESSION session. */
KREL_API int32_t krel_destroy(session_record *session);

/* krel_get_status: one turn of the status loop of a long operation:
 * reads the server's status into *block and moves one piece of data
 * through the bound token the server asks for.
 * Returns 1 when a piece moved (call again), 0 when nothing is owed, -1
 * otherwise: the operation failed (word 1 is 4 when the error is to be
 * read), the server waits for the verifier or a draw record (words 1 2
 * to 5, no error), or a token the application serves itself is asked for
 * (word 2 holds its number). */
KREL_API int32_t krel_get_status(session_record *session, status_block *block);

/* krel_cancel: cancels the running operation and waits for the server
 * to wind it up. Returns 0, or -1 (703 when it does not answer or does
 * not wind up within the call time-out, 30 s when none is set). */
KREL_API int32_t krel_cancel(session_record *session);

/* krel_get_errno: the session's last API error (the process's for a null
 * or KREL_NO_SESSION session); a raw engine code reads as 683 (-130) or
 * 667. */
KREL_API int32_t krel_get_errno(session_record *session);

/* krel_get_percent_recognized: the percentage of the page recognised, as
 * the last status block gave it; -1 without a session. */
KREL_API int32_t krel_get_percent_recognized(session_record *session);

/* krel_get_progress: the waiting draw record into *draw; no record
 * waiting counts as success. Returns 0 or -1. */
KREL_API int32_t krel_get_progress(session_record *session, draw_info *draw);

/* ocrapi_get_verstr: the version text. */
KREL_API const char *ocrapi_get_verstr(void);

/* ---- values ------------------------------------------------------------- */

/* Each forwards one call; the result is the server's, or -1. The arrays
 * have count items; tags that carry no data travel without it (their
 * length and data are cleared in the caller's array). */
KREL_API int32_t krel_set_value(session_record *session, int32_t tag, int32_t value);
KREL_API int32_t krel_get_value(session_record *session, int32_t tag, int32_t *value);
KREL_API int32_t krel_set_value_array(session_record *session, int32_t count, value_item *items);
/* Returned values and data are copied into the items (at most each item's
 * length; the length drops to what arrived). */
KREL_API int32_t krel_get_value_array(session_record *session, int32_t count, value_item *items);
/* The preprocessing setting sent with every acquisition: set returns 0,
 * get writes it to *setting (when given) and returns it. */
KREL_API int32_t krel_set_preprocessing(session_record *session, uint32_t setting);
KREL_API int32_t krel_get_preprocessing(session_record *session, uint32_t *setting);

/* ---- languages and lexicons -------------------------------------------- */

/* ids: room for 31 identifiers. */
KREL_API int32_t krel_get_langs(session_record *session, int32_t *ids, int32_t *count);
/* Replies at once; the loading is followed through krel_get_status. */
KREL_API int32_t krel_load_language(session_record *session, int32_t lang);
KREL_API int32_t krel_remove_language(session_record *session, int32_t lang);
/* krel_load_lexicon: binds a token of kind 1 or 2 as the lexicon source
 * (672 no token, 670 another kind) and loads it. Returns the server's
 * result, or -1. */
KREL_API int32_t krel_load_lexicon(session_record *session, int32_t token);
/* Returns 0, or -1 when the server's result is negative. */
KREL_API int32_t krel_remove_lexicon(session_record *session, int32_t lex);

/* ---- documents and pages ------------------------------------------------ */

KREL_API int32_t krel_start_document(session_record *session, int32_t output_kind,
                                     const char *name);
KREL_API int32_t krel_end_document(session_record *session);
/* krel_text_sink: binds the page-text sink (a view, or a file token of
 * kind 4 or 6), unbinding the session's earlier one. Returns 0, or -1:
 * 672 no token, 670 another kind, 683 no memory. */
KREL_API int32_t krel_text_sink(session_record *session, int32_t token);
/* krel_save_style: binds the style output (an open file token of kind 4,
 * or a view) and starts writing the style once the engine is finished.
 * Returns 0, or -1: 672, 670, 683, 688 (the engine is not finished). */
KREL_API int32_t krel_save_style(session_record *session, int32_t token);
/* krel_recognize: starts recognition and, with a page-text sink bound,
 * the text output. Returns 0; failures show in the status loop. */
KREL_API int32_t krel_recognize(session_record *session);
KREL_API int32_t krel_get_orientation(session_record *session, orientation *out);
/* krel_get_thumbnail: a thumbnail of edge x edge pixels at 8 or 1 bits
 * into buffer: edge * edge bytes at 8 bits, else rows of
 * (edge / 8 + 3) / 4 * 4 bytes. Returns the server's result, or -1 (669
 * for an edge whose size does not fit). */
KREL_API int32_t krel_get_thumbnail(session_record *session, int32_t edge, int32_t bits,
                                    int32_t arg1, int32_t arg2, void *buffer);
/* krel_make_pgon: a rectangle polygon of four vertices (x, y), (right, y),
 * (right, bottom), (x, bottom); null when memory runs out. Release with
 * krel_free_pgon. */
KREL_API pgon *krel_make_pgon(int32_t x, int32_t y, int32_t width, int32_t height);
KREL_API void krel_free_pgon(pgon *polygon);

/* ---- training and verification ------------------------------------------ */

/* krel_save_training: binds a token of kind 4 or 5 as training output and
 * asks for the training data, which then flows through krel_get_status.
 * Returns 0, or -1: 672, 670, 688 (not in this state), or the call's
 * error. krel_save_trainingx returns the data's size instead of 0. */
KREL_API int32_t krel_save_training(session_record *session, int32_t token);
KREL_API int32_t krel_save_trainingx(session_record *session, int32_t token);
/* krel_load_training: binds a token of kind 1 or 2 as training input.
 * Returns 0, or -1: 672, 670, 685 (the call failed), 688 (refused). */
KREL_API int32_t krel_load_training(session_record *session, int32_t token);
/* krel_vim_gen: makes the verification image and a view token for it.
 * Returns the token number, or -1 (701 when the token table is full). */
KREL_API int32_t krel_vim_gen(session_record *session, int32_t v0, int32_t v1, int32_t v2,
                              int32_t v3, int32_t v4, int32_t *word);
KREL_API int32_t krel_read_vimage_supp(session_record *session, vimage_supp *out);
/* The verification results, size bytes (whole words) each way. Return the
 * bytes moved, or the call's nonzero result. */
KREL_API int32_t krel_read_vrecres(session_record *session, void *buffer, int32_t size);
KREL_API int32_t krel_write_vrecres(session_record *session, const void *buffer, int32_t size);
KREL_API int32_t krel_v_cmdret(session_record *session, vcmd *cmd);

/* ---- notification ------------------------------------------------------- */

KREL_API int32_t krel_enable_aen(session_record *session);
KREL_API int32_t krel_disable_aen(session_record *session);
KREL_API int32_t krel_gen_aen(session_record *session);

/* ---- scanner ------------------------------------------------------------ */

/* krel_sn_instl_keystr: names the registry key under which the server
 * finds the scanner drivers. */
KREL_API int32_t krel_sn_instl_keystr(session_record *session, const char *key);
KREL_API int32_t krel_sn_u_scnr_cnt(session_record *session);
/* The driver names, as many bytes as returned, at most length. */
KREL_API int32_t krel_sn_u_scnr_list(session_record *session, int32_t length, void *buffer);
KREL_API int32_t krel_sn_u_load(session_record *session, int32_t index);
KREL_API int32_t krel_sn_u_unload(session_record *session);
/* krel_sn_inq: the value of a scanner item into value (at most length
 * bytes); a length of 0 or no buffer asks for 1 byte into the library's
 * own. Returns the driver's answer, or -1. */
KREL_API int32_t krel_sn_inq(session_record *session, int32_t item, int32_t length, void *value);
/* krel_sn_config: sets an item with its option word and value (length 0
 * or no value: 1 byte of the library's own). */
KREL_API int32_t krel_sn_config(session_record *session, int32_t item, uint32_t option,
                                int32_t length, void *value);
/* krel_sn_get_config: an item's option word and value: 4 bytes for items
 * 15 and 20, 8 for 16 and 18, else 1 (into the library's own byte when
 * value is null). */
KREL_API int32_t krel_sn_get_config(session_record *session, int32_t item, uint32_t *option,
                                    void *value);
KREL_API int32_t krel_sn_check_paper(session_record *session);
KREL_API int32_t krel_sn_error(session_record *session, int32_t code);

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

/* ---- image sources, views, data and regions ----------------------------- */

/* Image format codes: 71 to 74 raw page data (modified Huffman, T.4
 * one-dimensional, T.6, uncompressed; 74 also a scanner's), 75 and 76
 * region output as TIFF in Intel or Motorola order, 77 TIFF (region
 * output: the host's order), 78 tagged document text, 79 PCX, 80 DCX,
 * 81 BMP. */
enum krel_image_format {
  KREL_FMT_RAW_MH = 71, KREL_FMT_RAW_T4 = 72, KREL_FMT_RAW_T6 = 73, KREL_FMT_RAW = 74,
  KREL_FMT_TIFF_II = 75, KREL_FMT_TIFF_MM = 76, KREL_FMT_TIFF = 77, KREL_FMT_TAGGED = 78,
  KREL_FMT_PCX = 79, KREL_FMT_DCX = 80, KREL_FMT_BMP = 81
};

/* krel_image_dflts: the page header sent with raw page data. Returns 0. */
KREL_API int32_t krel_image_dflts(session_record *session, const acq_params *defaults);

/* krel_image_source: binds a token as the session's image source (every
 * other source of the session is unbound) with the reader of its format;
 * block_size is the share of the page height per engine block, 1 to 100.
 * Returns 0 or -1: 669 block size, 672 no such token, 670 a format the
 * token's kind cannot serve; a server-side token returns the server's
 * result. */
KREL_API int32_t krel_image_source(session_record *session, int32_t format, int32_t token,
                                   int32_t block_size);

/* krel_read_image: mode 0 reads the next page from the bound source and
 * starts its acquisition; modes 1 and 2 let the server take the page
 * itself. Returns 0 or -1: 669 mode, 679 no source, 675 a page that is
 * not 1 bit deep, 687 no more pages, or the reader's error. */
KREL_API int32_t krel_read_image(session_record *session, int32_t mode, int32_t page);

/* krel_get_im_format: the format of a file-read token's file (77, 79, 80
 * or 81), its position kept. -1: 672, 670 another kind, 673 unknown. */
KREL_API int32_t krel_get_im_format(session_record *session, int32_t token);

/* krel_make_view: a view of a page area scaled to view_width x
 * view_height (flags must be 0, else 675). Returns the view token, with
 * the view's size and bytes per row, or the server's negative result
 * (both outputs 0). */
KREL_API int32_t krel_make_view(session_record *session, int32_t x, int32_t y, int32_t width,
                                int32_t height, int32_t view_width, int32_t view_height,
                                int32_t flags, int32_t *size, int32_t *bytes_per_row);

/* krel_i2vmp, krel_v2imp: page to view coordinates and back, truncated
 * toward zero. -1: 672 not a view token, 669 a view with a zero side or a
 * result beyond 32 bits. */
KREL_API int32_t krel_i2vmp(session_record *session, int32_t token, int32_t x, int32_t y,
                            int32_t *view_x, int32_t *view_y);
KREL_API int32_t krel_v2imp(session_record *session, int32_t token, int32_t view_x,
                            int32_t view_y, int32_t *x, int32_t *y);

/* krel_get_data: fetches up to size bytes for a view token in pieces of
 * 4096. krel_set_data: sends size bytes of an application-input token
 * (size 0 on image data ends the page). Return the bytes moved or -1. */
KREL_API int32_t krel_get_data(session_record *session, int32_t token, void *buffer, int32_t size);
KREL_API int32_t krel_set_data(session_record *session, int32_t token, const void *data,
                               int32_t size);

KREL_API int32_t krel_get_valid_im(session_record *session, valid_im *out);

/* Regions: the items of tags without data are cleaned before they go. */
KREL_API int32_t krel_set_region(session_record *session, int32_t region, int32_t count,
                                 value_item *items, pgon *polygon);
KREL_API int32_t krel_clear_region(session_record *session, int32_t region);
KREL_API int32_t krel_reset_region_index(session_record *session, int32_t list);
/* krel_inspect_region: without items the count must be 0 (669). */
KREL_API int32_t krel_inspect_region(session_record *session, int32_t region, int32_t count,
                                     value_item *items, pgon *polygon);

/* krel_get_region: takes a region's description and starts its output
 * into a client file (kind 4) or view (kind 5) token. A graphics region
 * with format 75, 76 or 77 becomes the next page of the token's TIFF file
 * (appended pages keep the file's byte order); a text region's bytes go
 * to the file as they come, or to krel_get_data. `info` (may be null)
 * gets the box position, resolutions, size, bytes per row, rows per strip
 * and bits per sample. Returns the region index, or -1: 672 token, 669 a
 * format other than the token's first, 673 a file to append to that
 * cannot be walked, 675 a region the format cannot hold, 696, 707. */
KREL_API int32_t krel_get_region(session_record *session, int32_t region, int32_t token,
                                 int32_t format, acq_params *info);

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
