// host.cpp: the engine's host callbacks and the hosts behind them.
//
//   callbacks:      C_malloc, C_free, C_interact
//   installation:   eng_host_set
//   default host:   malloc / free, interaction does nothing
//   scripted host:  host_script_install, host_script_set, host_script_counts
#include "core/host.h"

#include <cstdlib>
#include <cstring>

#include "core/values.h"

namespace {

void* host_default_malloc(size_t size) { return std::malloc(size ? size : 1); }
void host_default_free(void* block) { std::free(block); }
int host_default_interact(int) { return 0; }

constexpr KDL_HOST host_default = {host_default_malloc, host_default_free,
                                   host_default_interact};
KDL_HOST host_current = host_default;

// Scripted host. Each block carries a 16-byte prefix with its size so the
// live byte count stays exact.
KDL_HOST_SCRIPT script_now;
KDL_HOST_COUNTS script_counts;
int script_mallocs;   // calls since the script was set
int script_waits;     // C_interact(6) calls in the current fatal wait
constexpr size_t kPrefix = 16;

bool script_refuses(void) {
  if (script_now.refuse_from <= 0 || script_mallocs < script_now.refuse_from)
    return false;
  if (script_now.refuse_count < 0) return true;
  int count = script_now.refuse_count < 1 ? 1 : script_now.refuse_count;
  return script_mallocs < script_now.refuse_from + count;
}

void* script_malloc(size_t size) {
  script_counts.mallocs++;
  script_counts.last_size = size;
  script_mallocs++;
  if (script_refuses() || size > SIZE_MAX - kPrefix) {
    script_counts.refused++;
    return nullptr;
  }
  unsigned char* raw = static_cast<unsigned char*>(std::malloc(size + kPrefix));
  if (!raw) {
    script_counts.refused++;
    return nullptr;
  }
  std::memcpy(raw, &size, sizeof size);
  script_counts.live++;
  script_counts.live_bytes += size;
  return raw + kPrefix;
}

void script_free(void* block) {
  if (!block) return;
  unsigned char* raw = static_cast<unsigned char*>(block) - kPrefix;
  size_t size;
  std::memcpy(&size, raw, sizeof size);
  script_counts.frees++;
  script_counts.live--;
  script_counts.live_bytes -= size;
  std::free(raw);
}

int script_stop_after;  // progress calls after which a stop is requested

int script_interact(int code) {
  script_counts.interacts[code >= 0 && code < 8 ? code : 0]++;
  if (code == C_INTERACT_PROGRESS && script_stop_after > 0 &&
      script_counts.interacts[C_INTERACT_PROGRESS] >= script_stop_after)
    eng_status_set(STATUS_STATE, static_cast<int32_t>(STATE_RECOG_STOP));
  if (code == C_INTERACT_FATAL_WAIT) {
    int waits = script_now.fatal_waits < 1 ? 1 : script_now.fatal_waits;
    if (++script_waits >= waits) {
      script_waits = 0;
      script_counts.fatal_rounds++;
      eng_status_set(STATUS_STATE, -static_cast<int32_t>(STATE_FATAL));
    }
  }
  return 0;
}

}  // namespace

void eng_host_set(const KDL_HOST* host) {
  host_current = host ? *host : host_default;
  if (!host_current.malloc_fn) host_current.malloc_fn = host_default_malloc;
  if (!host_current.free_fn) host_current.free_fn = host_default_free;
  if (!host_current.interact_fn) host_current.interact_fn = host_default_interact;
}

void* C_malloc(size_t size) { return host_current.malloc_fn(size); }

void C_free(void* block) {
  if (block) host_current.free_fn(block);
}

int C_interact(int code) { return host_current.interact_fn(code); }

void host_script_install(const KDL_HOST_SCRIPT* script) {
  script_counts = KDL_HOST_COUNTS{};
  host_script_set(script);
  constexpr KDL_HOST scripted = {script_malloc, script_free, script_interact};
  eng_host_set(&scripted);
}

void host_script_set(const KDL_HOST_SCRIPT* script) {
  script_now = script ? *script : KDL_HOST_SCRIPT{};
  script_mallocs = 0;
  script_waits = 0;
}

const KDL_HOST_COUNTS* host_script_counts(void) { return &script_counts; }

void host_script_stop_after(int n) { script_stop_after = n; }
