// enginerun.cpp: the engine started and ended in this process.
//
//   host     host_malloc, host_free, host_interact
//   entries  engine_run_start, engine_run_stop, engine_run_language
#include "enginerun.h"

#include <api/engine.h>
#include <api/iop.h>
#include <core/bytebuf.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>
#include <page/band.h>
#include <page/region.h>
#include <recog/lang.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The byte buffer given to D_AddLanguage points into this vector, so it must not grow or be
// cleared while the engine runs.
std::vector<uint8_t> g_pack;
int32_t g_language = 0;

// malloc(0) may return null, which would look like a lack of memory, so at least one byte is asked
// for.
void* host_malloc(size_t n) { return std::malloc(n ? n : 1); }
void host_free(void* b) { std::free(b); }
int host_interact(int code) {
  if (code == C_INTERACT_FATAL_WAIT) eng_status_set(STATUS_STATE, -int32_t(STATE_FATAL));
  return 0;
}

// Passes rc through and names the step only on failure. The name is not copied: for an unreadable
// pack it is the caller's own language string.
int step(const char** what, const char* name, int rc) {
  if (rc != 0 && what != nullptr) *what = name;
  return rc;
}

// An empty file counts as read; only a failed open or a read error gives false, and an error may
// leave part of the file in g_pack.
bool read_pack(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  g_pack.clear();
  uint8_t buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) g_pack.insert(g_pack.end(), buf, buf + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace

int engine_run_start(const ENGINE_RUN* run, const char** what) {
  static const KDL_HOST host = {host_malloc, host_free, host_interact};
  eng_host_set(&host);
  g_language = 0;
  // The products are formed in 64 bits, as heap_kb * 60000 passes the 32-bit range above 35791 KB.
  // The byte count itself must still fit int32_t, so heap_kb may be at most 2097151.
  const int64_t heap = int64_t(run->heap_kb) * 1024;
  TAGOBJ startup[2] = {{1, int32_t(heap), 0, nullptr},
                       {3, int32_t(int64_t(run->heap_kb) * 60000 / 4400), 0, nullptr}};
  int rc = step(what, "D_StartupKrel", D_StartupKrel(run->as_server ? 2 : 1, startup));
  if (rc != 0) return rc;
  if (run->as_server) {
    TAGOBJ after[3] = {{23, 3, 0, nullptr}, {18, 1, 0, nullptr}, {19, 1, 0, nullptr}};
    rc = step(what, "D_SetValues", D_SetValues(3, after));
    if (rc != 0) return rc;
  }
  if (run->language != nullptr) {
    if (!read_pack(run->language)) return step(what, run->language, -1);
    KDL_BYTEBUF bb;
    BytebufInit(&bb, g_pack.data(), int32_t(g_pack.size()), int32_t(g_pack.size()));
    bb.end = 1;
    KDL_IOP iop;
    SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
    const int lang = D_AddLanguage(&iop);
    // A result of 0 is no language number, and returned as it stands it would read as success, so
    // it becomes -1.
    if (lang <= 0) return step(what, "D_AddLanguage", lang < 0 ? lang : -1);
    g_language = lang;
    const TAGOBJ region_lang{4, lang, 0, nullptr};
    rc = D_SetRegion(0, 1, &region_lang, nullptr);
    if (rc < 0) return step(what, "D_SetRegion", rc);
  }
  if (run->session_kind >= 0) {
    rc = D_StartSession(run->session_kind, run->session_name != nullptr ? run->session_name : "");
    if (rc != 0) return step(what, "D_StartSession", rc);
  }
  return 0;
}

void engine_run_stop(void) {
  prep_band_frames_free();
  // Goes by the engine's state word and not by how far the start got, so a partial start is undone
  // too. The session must end before the engine that holds it.
  if (eng_status_get(STATUS_STATE) & STATE_SESSION) D_EndSession();
  if (eng_status_get(STATUS_STATE) & STATE_STARTED) D_ShutdownKrel();
  mem_tempip_destroy();
  mem_destroy_all();
  eng_status_set(STATUS_STATE, 0);
  eng_host_set(nullptr);
  g_language = 0;
  g_pack.clear();
  // clear alone keeps the vector's storage; this asks for it to be given back.
  g_pack.shrink_to_fit();
}

int32_t engine_run_language(void) { return g_language; }
