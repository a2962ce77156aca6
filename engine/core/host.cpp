// host.cpp: the engine's host callbacks and the hosts behind them.
//
//   callbacks:      C_malloc, C_free, C_interact
//   installation:   eng_host_set
//   default host:   malloc / free behind a recycling cache, interaction does
//                   nothing; host_default_trim, host_default_kept
//   scripted host:  host_script_install, host_script_set, host_script_counts
#include "core/host.h"

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/values.h"

#if defined(__SANITIZE_ADDRESS__)
#define KREL_HOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KREL_HOST_ASAN 1
#endif
#endif
#ifdef KREL_HOST_ASAN
#include <sanitizer/asan_interface.h>
#define HOST_POISON(addr, size) ASAN_POISON_MEMORY_REGION(addr, size)
#define HOST_UNPOISON(addr, size) ASAN_UNPOISON_MEMORY_REGION(addr, size)
#else
#define HOST_POISON(addr, size) ((void)(addr), (void)(size))
#define HOST_UNPOISON(addr, size) ((void)(addr), (void)(size))
#endif

namespace {

// The default host keeps blocks of up to kRecycleMax bytes that the engine
// gives back, by size class (multiples of kClassStep), and hands them out
// again before asking the C library: a variable-size pool takes and
// returns one block per object, and the C library's own bins are slower
// than a list pop. A small block is asked of the C library with its class's
// whole size, so the class of a block given back is its usable size /
// kClassStep. Each class keeps at most kRecycleCount blocks and all of them
// at most kRecycleBytes; the rest go back at once. A kept block holds the
// link to the next one in its first word (the rest stays poisoned under
// AddressSanitizer). Like the pools above it, not for concurrent use.
constexpr size_t kClassStep = 64;
constexpr size_t kRecycleMax = 4096 + kClassStep;
constexpr size_t kClasses = kRecycleMax / kClassStep + 1;
constexpr int kRecycleCount = 64;
constexpr size_t kRecycleBytes = size_t{4} << 20;

struct Recycle {
  void* head[kClasses];
  int count[kClasses];
  size_t bytes;
};
Recycle recycle;

void* host_default_malloc(size_t size) {
  if (size > kRecycleMax) return std::malloc(size);
  const size_t c = size <= kClassStep ? 1 : (size + kClassStep - 1) / kClassStep;
  if (void* b = recycle.head[c]) {
    HOST_UNPOISON(b, c * kClassStep);
    recycle.head[c] = *static_cast<void**>(b);
    recycle.count[c]--;
    recycle.bytes -= c * kClassStep;
    return b;
  }
  return std::malloc(c * kClassStep);
}

void host_default_free(void* block) {
  const size_t c = malloc_usable_size(block) / kClassStep;
  if (c < 1 || c >= kClasses || recycle.count[c] >= kRecycleCount ||
      recycle.bytes + c * kClassStep > kRecycleBytes) {
    std::free(block);
    return;
  }
  *static_cast<void**>(block) = recycle.head[c];
  HOST_POISON(static_cast<uint8_t*>(block) + sizeof(void*), c * kClassStep - sizeof(void*));
  recycle.head[c] = block;
  recycle.count[c]++;
  recycle.bytes += c * kClassStep;
}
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
int script_cancel_at;   // the progress call that sets the page-text cancel bit

int script_interact(int code) {
  script_counts.interacts[code >= 0 && code < 8 ? code : 0]++;
  if (code == C_INTERACT_PROGRESS && script_stop_after > 0 &&
      script_counts.interacts[C_INTERACT_PROGRESS] >= script_stop_after)
    eng_status_set(STATUS_STATE, static_cast<int32_t>(STATE_RECOG_STOP));
  if (code == C_INTERACT_PROGRESS && script_cancel_at > 0 &&
      script_counts.interacts[C_INTERACT_PROGRESS] == script_cancel_at)
    eng_status_set(STATUS_STATE, static_cast<int32_t>(STATE_PAGE_TEXT));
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

void host_default_trim(void) {
  for (size_t c = 0; c < kClasses; c++) {
    while (void* b = recycle.head[c]) {
      HOST_UNPOISON(b, c * kClassStep);
      recycle.head[c] = *static_cast<void**>(b);
      std::free(b);
    }
    recycle.count[c] = 0;
  }
  recycle.bytes = 0;
}

size_t host_default_kept(void) { return recycle.bytes; }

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
void host_script_cancel_at(int n) { script_cancel_at = n; }
