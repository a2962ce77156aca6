// host.h: the engine's host interface.
//
// The engine calls its host only through these callbacks. The host installs
// a table of them (`eng_host_set`) before start-up; the server supplies its
// own, tests supply a scriptable one. Until one is installed a plain
// default (malloc/free behind a cache of small blocks given back, no-op
// interaction) serves.
#pragma once
#include <cstddef>

struct KDL_HOST {
  void* (*malloc_fn)(size_t size);  // C_malloc
  void (*free_fn)(void* block);     // C_free
  int (*interact_fn)(int code);     // C_interact; the engine ignores its result
};

// Installs a host table (copied); null restores the default host.
void eng_host_set(const KDL_HOST* host);

// The default host's kept blocks go back to the C library (mem_trim and
// mem_destroy_all call it); host_default_kept: the bytes it keeps.
void host_default_trim(void);
size_t host_default_kept(void);

// The callbacks as the engine calls them.
void* C_malloc(size_t size);
void C_free(void* block);
int C_interact(int code);

// Interaction codes.
enum { C_INTERACT_PROGRESS = 1, C_INTERACT_FATAL_WAIT = 6 };

// ---- scripted host for tests ----
// A host that tests steer: it counts every callback, refuses chosen
// C_malloc calls, and in the fatal wait clears STATE_FATAL after a chosen
// number of C_interact(6) calls, so a test never hangs.

struct KDL_HOST_SCRIPT {
  int refuse_from;   // refuse the Nth C_malloc after installation (1-based); 0 never
  int refuse_count;  // refusals from there on; 0 or 1 one, -1 every later call
  int fatal_waits;   // C_interact(6) calls before the host clears the fatal
                     // bit (values below 1 count as 1)
};

struct KDL_HOST_COUNTS {
  int mallocs;        // C_malloc calls, refused ones included
  int refused;        // C_malloc calls answered with null
  int frees;          // C_free calls with a block
  int live;           // blocks handed out and not yet freed
  size_t live_bytes;  // their bytes
  size_t last_size;   // size of the last C_malloc call
  int interacts[8];   // C_interact calls by code 0..7 (others in [0])
  int fatal_rounds;   // fatal waits the host ended
};

// Installs the scripted host with the script (null: no refusals, one wait)
// and zeroed counters. eng_host_set(nullptr) removes it. Blocks go back to
// the host that gave them: install it before mem_init and remove it after
// the pools are destroyed.
void host_script_install(const KDL_HOST_SCRIPT* script);
// Changes the script of the installed scripted host; the malloc count
// restarts, the other counters stay.
void host_script_set(const KDL_HOST_SCRIPT* script);
// The scripted host's counters.
const KDL_HOST_COUNTS* host_script_counts(void);
// From the Nth progress call (C_interact(1), counted since the host was
// installed) on, each one requests a recognition stop (STATE_RECOG_STOP);
// 0 never.
void host_script_stop_after(int n);
// The Nth progress call (counted since the host was installed) sets the
// page-text cancel bit (STATE_PAGE_TEXT); 0 never.
void host_script_cancel_at(int n);
