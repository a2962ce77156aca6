// enginerun.h: the engine started and ended in this process, for the
// tests, benchmarks and tools that drive its entries without the server.
//
//   record:   ENGINE_RUN
//   entries:  engine_run_start, engine_run_stop, engine_run_language
//
// The host is the C library's heap; its fatal wait ends at once (the
// engine's call then fails), so a run never hangs.
#pragma once
#include <cstdint>

struct ENGINE_RUN {
  int32_t heap_kb;           // memory maximum in kilobytes
  bool as_server;            // also the server's span pool for that heap and
                             // its values after start-up
  const char* language;      // a language pack file loaded and named by
                             // region 0 (whose attributes new regions copy);
                             // null for none
  int32_t session_kind;      // the document session opened last; -1 for none
  const char* session_name;  // its name (null: "")
};

// engine_run_start: installs the host, starts the engine, loads the
// language pack and opens the session, in that order.
//   run   in: what to start (borrowed)
//   what  out (may be null): the step that failed
// Returns 0, or the failing step's code (-1 when the pack's file cannot
// be read or the engine gives it no number).
// Notes:
//   1. The pack's bytes are kept until engine_run_stop.
//   2. A failure leaves the rest undone; engine_run_stop still ends it.
int engine_run_start(const ENGINE_RUN* run, const char** what);

// engine_run_stop: ends the session and the engine, frees every pool and
// frame set aside, clears the state word and removes the host. Safe after
// a failed or no start.
void engine_run_stop(void);

// The number engine_run_start's language pack got; 0 when none.
int32_t engine_run_language(void);
