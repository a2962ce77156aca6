// session.h: the session record, the recording of API errors and the
// helpers the exports share (private). The exports are in krelapi.h.
//
//   session_record       the 46-word record the application passes back
//   map_engine_error     translate and record an error
//   session_errno        read a session's error
//   clnt_last_error      the process-wide last error
//   is_server_unavailable
//   clnt_clean_items     drop the data of tags that carry none
//   clnt_cancel_*        the cancel budget and its wind-up limit
#pragma once

#include <cstdint>

#include "krelapi.h"
#include "protocol/records.h"

struct clnt_shm_handle;

// Words 0 to 45; word 0 is a pointer in the 64-bit build.
struct session_record {
  clnt_shm_handle *handle;      // word 0: the client handle
  uint32_t preprocessing;       // word 1: sent with every acquisition
  acq_params image_defaults;    // words 2 to 12: raw page data
  int32_t api_error;            // word 13: last api_error of the session
  int32_t reserved[31];         // words 14 to 44
  int32_t percent_recognized;   // word 45
};

// map_engine_error: translates code (engine status codes into API error
// numbers; anything else unchanged) and records it globally and, when s
// is a session (not null, not -1), in its word 13. Returns 0.
int32_t map_engine_error(session_record *s, int32_t code);

// session_errno: the session's error, or the global last error for a
// null or -1 session; a raw -130 reads as 683, any other negative as 667.
int32_t session_errno(const session_record *s);

// The process-wide last API error, and its setter (records raw).
int32_t clnt_last_error();
void clnt_set_last_error(int32_t e);

// True for a usable session pointer (not null, not -1).
bool session_valid(const session_record *s);

// True for 685 (server unavailable).
bool is_server_unavailable(int32_t error);

// Tag families of clnt_clean_items.
enum clnt_item_family : int32_t {
  CLNT_ITEMS_VALUE = 0,   // data tags 17 to 25 and 0x10000001
  CLNT_ITEMS_REGION = 1,  // data tags 21 to 23
  CLNT_ITEMS_NONE2 = 2,   // families 2 and 3 carry no data
  CLNT_ITEMS_NONE3 = 3,
};

// The class of the window the library makes when the application gives
// none (krel_initialize with word 1 of 0).
#define CLNT_OWN_WINDOW_CLASS "KrelClientWindow"

// The scanner registry key's value tag (carries data).
constexpr int32_t CLNT_TAG_SCANNER_KEY = 0x10000001;

// True when tag carries data in the family.
bool clnt_tag_has_data(int32_t family, int32_t tag);

// clnt_clean_items: for each of count items whose tag carries no data in
// the family, clears a set length or data pointer (in the caller's
// array). A null array or a count below 1 does nothing.
void clnt_clean_items(int32_t family, int32_t count, value_item *items);

// The cancel budget: time-outs krel_cancel may still take (3 after every
// tp_cancel that succeeds), and the longest it polls a server winding up
// when no call time-out is set.
enum { CLNT_CANCEL_ATTEMPTS = 3, CLNT_CANCEL_DEFAULT_LIMIT_MS = 30000,
       CLNT_CANCEL_FIRST_PAUSE_MS = 1, CLNT_CANCEL_MAX_PAUSE_MS = 100 };
int32_t clnt_cancel_budget();
void clnt_cancel_reset();  // tests: a fresh budget
