// session.h: the session record and the recording of API errors
// (private). The session exports themselves live with the API front.
//
//   session_record       the 46-word record the application passes back
//   map_engine_error     translate and record an error
//   session_errno        read a session's error
//   clnt_last_error      the process-wide last error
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
