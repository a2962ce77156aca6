// server.h: the recognition server krelsvc (private to the server).
//
//   Frame       srv_options, srv_parse_options, srv_main, srv_wndproc,
//               srv_server_dir, srv_startup, srv_message_pump,
//               srv_pump_wait_message, srv_post_ended
//   Log         srv_log, srv_trace, srv_log_in, srv_log_out,
//               srv_log_window_add, srv_log_close, the log page
//   Transport   svc_shm_open, srv_on_rpc_message, svc_dispatch,
//               svc_shm_getargs, svc_shm_freeargs, svc_shm_sendreply,
//               svc_shm_chunk_wait, output blocks, notification
//   Dispatch    svc_row (one per procedure), svc_rows, svc_find_row,
//               svc_api_set (the API function slots)
//   State       context stack, op_status, api_cancel_requested,
//               api_set_error, srv_ips_abort, srv_noop
//   Scanner     the driver lists, loading, the sn_ wrappers, procedures 500-513
//   Host        srv_malloc, srv_calloc, srv_realloc, srv_free, compaction,
//               srv_heap_dump, the big-endian memory XDR stream and the
//               XDR shims, srv_host_install
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/mapping.h"
#include "platform/msgwin.h"
#include "protocol/procs.h"
#include "shm_stream.h"

// ---- frame -------------------------------------------------------------------

enum { SRV_CMDLINE_MAX = 80, SRV_WINMODE_MAX = 80, SRV_DIR_MAX = 120,
       SRV_PAGE_LINES = 100, SRV_PAGE_WIDTH = 80, SRV_CMD_ABOUT = 101 };

// Log destinations (-e).
enum srv_log_dest : int32_t { SRV_LOG_NONE = 0, SRV_LOG_PAGE = 1, SRV_LOG_DEBUG = 2,
                              SRV_LOG_DEBUG_CRLF = 3, SRV_LOG_FILE = 4 };
constexpr const char SRV_LOG_FILE_NAME[] = "krelhost.log";
// The directory when the program's own name does not end in "krelsvc".
constexpr const char SRV_DEFAULT_DIR[] = KREL_SERVER_DEFAULT_DIR;

// The option variables and the frame's own state.
struct srv_options {
  int32_t log_level;                    // -v, default 3
  int32_t trace_level;                  // -s, default 1
  int32_t log_dest;                     // -e, default 0
  char window_mode[SRV_WINMODE_MAX + 1];  // -W: 80 characters and the terminator
};
extern srv_options g_srv;

// One entry of the option table.
enum srv_opt_kind : int32_t { SRV_OPT_INT = 0, SRV_OPT_FLAG = 1, SRV_OPT_STRING = 2 };
struct srv_option {
  char letter;
  int32_t kind;
  void *variable;
};

// srv_parse_options: applies the options of text to the table's
// variables (blank-separated words; "-x value" or "-xvalue"; a later
// occurrence wins; unknown letters and other words are skipped). A
// string takes at most SRV_WINMODE_MAX characters, cut at its first
// blank, and is always terminated. Returns 0.
int32_t srv_parse_options(const char *text, const srv_option *table, int32_t count);
// srv_unknown_option: the first word of text that begins with '-' and
// names no option of the table (values are not options), or nullptr.
const char *srv_unknown_option(const char *text, const srv_option *table, int32_t count);
// The usage lines krelsvc prints for an unknown option or -h.
extern const char srv_usage_text[];
// The four-entry table of -v, -s, -e and -W.
const srv_option *srv_option_table();

// srv_options_reset: the defaults (tests).
void srv_options_reset();

// srv_main: the program entry: options from the command line words,
// window, message loop. Returns the exit code (0 after WM_CLOSE; 2 with
// the usage on standard error for an unknown option).
int srv_main(int argc, char **argv);

// srv_window_create: the server window "ServerWClass" / "KREL Server";
// WM_CREATE runs the start-up. Returns 1, or 0 when it cannot be made.
int32_t srv_window_create();
plat_hwnd srv_window();
// srv_window_mode: 'H' hidden, 'I' minimised, else 0 (shown as started).
char srv_window_mode();

int32_t srv_wndproc(plat_hwnd win, uint32_t msg, uint32_t wparam, uint32_t lparam);

// srv_server_dir: the program's own directory (with its trailing '/')
// when the program's file name ends in "krelsvc", else SRV_DEFAULT_DIR;
// at most SRV_DIR_MAX - 1 characters.
void srv_server_dir(const char *module_path, char *buf);
const char *srv_dir();

// srv_startup: empties the context stack, logs the version (level 0) and
// scans the language packs (a slot: api_lang_scan).
void srv_startup(const char *dir);

// srv_message_pump: mode 0 one sweep of the queue (ends after one client
// call); mode 1 waits for the client's next call other than a status
// poll (or a poll once a cancel is requested). Does nothing when a pump
// runs further up the stack. A quit ends the process with its code.
void srv_message_pump(int32_t mode);

// srv_pump_wait_message: blocks for the next message at any pump depth
// and dispatches it (a quit ends the process). For waits that must not
// spin, such as the fatal wait.
void srv_pump_wait_message();
// 1 while a pump runs (a further pump returns at once).
int32_t srv_pump_active();

// A source of client calls in place of the message queue (the dispatch
// fuzz target serves its requests through it). Where the pump would take
// a message it asks the source, which serves one call itself and returns
// 1, or returns 0 when it has none; a wait (wait 1) must be served. Null
// puts the message queue back.
typedef int32_t (*srv_call_source)(int32_t wait);
void srv_pump_source_set(srv_call_source source);

// srv_post_ended: posts 201 to the current client window (nothing calls it).
void srv_post_ended();

// ---- log -------------------------------------------------------------------

// srv_log: writes text (a trailing line feed dropped; the text itself is
// not changed) to the destination when level is at most the log level.
void srv_log(const char *text, int32_t level);
// srv_logf: srv_log of a formatted line (at most 511 characters).
void srv_logf(int32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void srv_trace(const char *text, int32_t level);
void srv_log_in(int32_t proc, const char *text);
void srv_log_out(int32_t proc, const char *text);
void srv_log_window_add(const char *text);
void srv_log_close();
// The debugger output (standard error here).
void srv_debug_output(const char *text);

// The log page.
struct srv_log_page {
  char lines[SRV_PAGE_LINES][SRV_PAGE_WIDTH + 1];
  uint16_t next;           // next-line index
  uint16_t line_height;
  uint16_t visible;        // lines that fit the window
};
extern srv_log_page g_srv_page;
int32_t srv_last_proc();

// ---- transport ---------------------------------------------------------------

struct svc_shm_transport {
  plat_handle map;        // the block, opened by name on the first request
  int32_t version;        // (3 << 16) + 1
  plat_hwnd client;       // the window of the latest request
  shm_stream stream;
  bool chunk_failed;      // the last chunk wait ended without the client
};
extern svc_shm_transport *g_svc;

// Longest a chunk wait waits for the client's next block, and its slice.
enum { SVC_CHUNK_WAIT_MS = 5000, SVC_CHUNK_SLICE_MS = 50, SVC_OUTPUT_MAX = 19 };

svc_shm_transport *svc_shm_open();
void srv_on_rpc_message(plat_hwnd win, uint32_t wparam, uint32_t lparam);
void svc_dispatch(int32_t proc, svc_shm_transport *t);
bool svc_shm_getargs(svc_shm_transport *t, proc_filter f, void *area);
bool svc_shm_freeargs(svc_shm_transport *t, proc_filter f, void *area);
// record null: the empty reply (101, nothing written).
bool svc_shm_sendreply(svc_shm_transport *t, proc_filter f, void *record);
int svc_shm_chunk_wait(void *transport);
// The error reply of a procedure: its result record with return value -1,
// error 667 and no outputs.
void svc_send_error_reply(svc_shm_transport *t, const proc_entry *e);

void *svc_alloc_output(size_t size, void (*keep)(void *block));
void svc_keep_output(void *block);
void svc_free_outputs();
int32_t svc_outputs_held();
bool svc_last_proc_is_status();
void svc_set_aen_message(int32_t message, int32_t interval);
int32_t svc_sweep_interval();
int32_t tp_enable_aen();
int32_t tp_disable_aen();
int32_t api_send_aen();

// ---- dispatch ------------------------------------------------------------------

// An API function as the stub calls it: the decoded argument record and
// the result record with its outputs in place; returns the return value
// (the server's last API error goes into the record's error word).
typedef int32_t (*svc_api_fn)(void *args, void *res);

// One row of the dispatcher: the procedure's table entry, how its stub
// readies the outputs and echoes arguments, and its API function slot.
struct svc_row {
  int32_t number;
  const char *in_text;    // "tp_get_value() [IN]"
  const char *out_text;
  void (*outputs)(void *args, void *res);  // null: no outputs
  const char *api_name;   // the API function the row calls
};
extern const svc_row svc_rows[PROC_COUNT];
const svc_row *svc_find_row(int32_t number);

// svc_api_set: fills (or empties, with null) the API function slot of a
// procedure. Returns 0, or -1 for a number with no row.
int32_t svc_api_set(int32_t number, svc_api_fn fn);
svc_api_fn svc_api_get(int32_t number);
// The stub: runs the row's steps and returns its (static) result record.
void *svc_stub(const svc_row *row, const proc_entry *e, void *args);

// ---- state ---------------------------------------------------------------------

enum { CONTEXT_MAX = 21 };
enum op_context_code : int32_t { CTX_NONE = 0, CTX_DOCUMENT = 1, CTX_ACQUIRE = 2,
                                 CTX_RECOGNIZE = 3, CTX_TEXTOUT = 4, CTX_PUMP = 5 };
void context_reset(int32_t code);
int32_t context_push(int32_t code);
int32_t context_pop();
int32_t context_top(int32_t *in_pump);
int32_t context_depth();

enum op_context_more : int32_t { CTX_TRAIN_SAVE = 6, CTX_TRAIN_LOAD = 7, CTX_LEX = 8,
                                 CTX_REGIONS = 9, CTX_TAGGED = 10, CTX_FA = 11,
                                 CTX_ORIENT = 12, CTX_DRAW = 13 };
// Region handles with an entry in the pending table: 0 to 255.
enum { OP_REGIONS = 256 };

struct KDL_BYTEBUF;

// The operation status record the frame, the status procedure and the
// reply-first operations share.
struct op_status {
  uint16_t op_cancel;  // a cancel was requested
  uint16_t op_failed;
  int32_t op_error;
  int32_t op_engine_code;
  int32_t op_source;       // 0 scanner, 1 data the client sends
  int32_t op_source_kind;
  int64_t op_page_bytes;   // bytes per row x height; 0 unknown
  int32_t op_acq_percent;
  uint16_t op_image, op_recognize, op_textout, op_region_ready, op_fa_pending, op_page_done;
  uint8_t op_region_pending[OP_REGIONS];
  KDL_BYTEBUF *op_text_buffer;  // the pending text, null when none
  int32_t op_page_number;
  int32_t op_output_kind;
  uint16_t op_draw_pending;
  uint16_t op_busy;        // a language load runs
  int32_t op_orientation[2];
  uint32_t last_state;     // the engine state word last seen
  int32_t progress_calls;
  int32_t last_percent;    // the status block's kept percentage
};
extern op_status g_op;
int32_t api_cancel_requested();
// Frees the pending text buffer (a cancelled operation's).
void api_text_drop();
// Fills the dispatcher's slots of the data transfers, status, documents
// and reply-first operations.
void api_ops_slots_install();

int32_t api_set_error(int32_t ignored, int32_t code);
int32_t api_last_error();
int32_t srv_ips_abort();
int32_t srv_noop(void *stream, const char *format, ...);

// ---- scanner ---------------------------------------------------------------------

// List sizes: ten drivers; registry names and file names of 80
// characters; a full path found in a slot of 260, of which at most 128
// are kept. The blocks procedures 501 and 503 fill hold at most
// SN_VALUE_MAX bytes, the list of 511 at most ten records.
enum { SN_LIST_MAX = 10, SN_NAME_MAX = 80, SN_PATH_SLOT = 260, SN_PATH_MAX = 128,
       SN_VALUE_MAX = 4096 };

// The record the client receives for each installed driver, as is.
struct sn_info {
  sn_inq_msg msg;               // left all zero
  char name[SN_NAME_MAX + 1];   // the display name, terminated
};
static_assert(sizeof(sn_info) == 117, "the client reads 117-byte records");
enum { SN_LIST_BYTES = SN_LIST_MAX * 117 };

// sn_read_registry_list: reads the driver list of a key (string values:
// data the driver file, name its display name; other types skipped; the
// first value that does not fit 80 characters ends the walk; at most
// ten). Returns the entries read, or -1 when the key cannot be opened.
int32_t sn_read_registry_list(plat_handle root, const char *key);
// sn_search_driver: the full path of a driver file along the search
// path into path (SN_PATH_SLOT + 1 bytes), or "" when not found.
void sn_search_driver(const char *file, char *path);
// sn_u_scnr_cnt: the number of installed drivers. The registry is read
// under the key the client named (user, then machine) until a key is
// found; the installed list is built once and kept. A driver not found,
// or whose path is longer than SN_PATH_MAX, is left out.
int32_t sn_u_scnr_cnt();
// sn_u_scnr_list: copies min(installed, size / 117, 10) records. Returns 0.
int32_t sn_u_scnr_list(int32_t size, void *buffer);
// load_sn_drv: loads the driver of an installed index, looks up its entry
// points and initialises it. 0 or -1; a failure leaves nothing loaded.
int32_t load_sn_drv(int32_t index);
// sn_u_load: makes a driver current (0 at once when it already is):
// unloads another, loads, opens with 5. Returns 0, -1, or the driver's
// non-zero answer to sn_open; every failure unloads.
int32_t sn_u_load(int32_t index);
// sn_u_unload: closes and frees the loaded driver, if any. Returns 0.
int32_t sn_u_unload();
// The trace call-back handed to the driver: srv_trace of at most 511
// characters of the text.
void sn_trace_cb(const char *text, int32_t level);
// sn_driver_attach (tests and fuzzing): entry points of a driver linked
// into the process take the place of a loaded library, as index 0;
// sn_u_unload detaches them. -1 when a required entry point is null.
struct sn_driver;
int32_t sn_driver_attach(const sn_driver *entries);
// sn_state_reset (tests): unloads and forgets both lists.
void sn_state_reset();
// 1 while no driver is loaded; the current index (-1 when none).
int32_t sn_no_driver();
int32_t sn_current_driver();

// The wrappers: the driver's entry point when one is loaded (items and
// codes widened from 16 bits), else a line at level 1 and the answer of
// no driver.
int32_t sn_open(int32_t code);
int32_t sn_close();
int32_t sn_error(int32_t code);
int32_t sn_check_paper();
int32_t sn_inq(int32_t item, int32_t length, void *value);
int32_t sn_config(int32_t item, int32_t option, int32_t length, void *value);
int32_t sn_get_config(int32_t item, uint32_t *option, void *value);
int32_t sn_delbuf();
int32_t sn_scanned_buf();
struct sn_scan_buffer;
int32_t sn_addbuf(sn_scan_buffer *buffer);
int32_t sn_start();
int32_t sn_prescan(int32_t value);
int32_t sn_abort();
// The engine's scanner table over these wrappers.
struct KDL_SCANNER;
const KDL_SCANNER *srv_scanner_table();
// Fills the dispatcher's slots of procedures 500 to 513.
void api_scanner_slots_install();

// ---- host -------------------------------------------------------------------------

void *srv_malloc(size_t size);
void *srv_calloc(size_t count, size_t size);
void *srv_realloc(void *block, size_t size);
void srv_free(void *block);
void srv_mem_compact(size_t size);
void srv_mem_compact_request();
void srv_mem_compact_check();
int32_t srv_mem_compact_pending();
void srv_heap_dump();
// The bytes the run-time heap holds in use (the address sanitizer's count
// when it is linked in).
size_t srv_heap_live();
// srv_heap_report (a test option): when $KREL_HEAP_REPORT names a file,
// srv_heap_live is written there, one decimal line in place of what was
// there, after every compaction that follows an operation's end (the pop
// back to the document or to nothing).
void srv_heap_report();
// Tests: the run-time allocator srv_malloc and srv_calloc call (null: the
// C library's), and the compactions run since.
void srv_host_set_allocator(void *(*alloc)(size_t));
int32_t srv_compactions();

// The big-endian memory XDR stream (one static instance) and the shims.
enum srv_xdrmem_op : int32_t { SRV_XDR_ENCODE = 0, SRV_XDR_DECODE = 1, SRV_XDR_FREE = 2 };
bool_t srv_xdrmem_create(XDR **place, char *buffer, uint32_t size, int32_t op);
void srv_xdr_destroy(XDR **place);
uint32_t srv_xdr_getpos(XDR *x);
bool_t srv_xdr_int(XDR *x, int32_t *p);
bool_t srv_xdr_u_int(XDR *x, uint32_t *p);
bool_t srv_xdr_short(XDR *x, int16_t *p);
bool_t srv_xdr_u_short(XDR *x, uint16_t *p);
bool_t srv_xdr_u_char(XDR *x, uint8_t *p);
bool_t srv_xdr_opaque(XDR *x, char *p, uint32_t n);
bool_t srv_xdr_vector(XDR *x, char *array, uint32_t count, uint32_t size, xdrproc_t elem);
// The string itself (not its address); decoding into a null string hands
// back what it allocated through *out when out is given.
bool_t srv_xdr_string(XDR *x, char *s, uint32_t maxlen, char **out);

// srv_host_install: installs the server's memory and stream callbacks in
// the engine. The interaction callback and the XDR shim table are slots.
void srv_host_install();
