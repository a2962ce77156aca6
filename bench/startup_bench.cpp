// bench_startup: engine start-up and shutdown in this process.
//
//   engine_startup  ours: D_StartupKrel with the server's start-up values
//                   for a 64 MB session, then D_ShutdownKrel, the generated
//                   morphology routines packed into shared code chunks.
//                   ref: the same with every routine in a mapping of its
//                   own (written, sealed, unmapped one by one).
//   selem_routines  the registered elements' routines made and released
//                   in a started engine, the same two ways.
//
// Both must end with native routines: the bench fails when a side made
// none or the chunks are left mapped.
#include "bench_util.h"

#include <api/engine.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/selem.h>
#include <core/values.h>

#include "pcgen.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kHeapKb = 65536;
constexpr int kReps = 15;

void* host_malloc(size_t n) { return std::malloc(n ? n : 1); }
void host_free(void* b) { std::free(b); }
int host_interact(int) { return 0; }

bool engine_start() {
  static const KDL_HOST host = {host_malloc, host_free, host_interact};
  eng_host_set(&host);
  TAGOBJ startup[2] = {{1, kHeapKb * 1024, 0, nullptr},
                       {3, int32_t(int64_t(kHeapKb) * 60000 / 4400), 0, nullptr}};
  return D_StartupKrel(2, startup) == 0;
}

void engine_stop() {
  if (eng_status_get(STATUS_STATE) & STATE_STARTED) D_ShutdownKrel();
  mem_tempip_destroy();
  mem_destroy_all();
  eng_status_set(STATUS_STATE, 0);
  eng_host_set(nullptr);
}

// Starts the engine the given way and says whether its routines were
// native and (shared) packed into chunks.
bool check_start(bool shared) {
  const int old = pcexec_refuse_shared(shared ? 0 : 1);
  bool ok = engine_start();
  ok = ok && (pcexec_live_chunks() > 0) == shared;
  engine_stop();
  pcexec_refuse_shared(old);
  return ok && pcexec_live_chunks() == 0;
}

// f run with the shared chunks allowed (refuse 0) or refused (1).
template <class F>
auto sharing(int refuse, F f) {
  return [refuse, f] {
    const int old = pcexec_refuse_shared(refuse);
    f();
    pcexec_refuse_shared(old);
  };
}

}  // namespace

int main() {
  if (!pcexec_native_isa()) {
    std::fprintf(stderr, "bench_startup: no native routines on this machine\n");
    return 0;
  }
  if (!check_start(true) || !check_start(false)) {
    std::fprintf(stderr, "bench_startup: start-up did not make its routines as asked\n");
    return 1;
  }
  auto cycle = [] {
    engine_start();
    engine_stop();
  };
  bench::report("engine_startup", bench::interleaved(sharing(0, cycle), sharing(1, cycle), 1,
                                                     1, kReps));

  if (!engine_start()) return 1;
  auto routines = [] {
    selem_compile_registered();
    selem_release_code();
  };
  bench::report("selem_routines", bench::interleaved(sharing(0, routines), sharing(1, routines),
                                                     1, 1, kReps));
  engine_stop();
  return 0;
}
