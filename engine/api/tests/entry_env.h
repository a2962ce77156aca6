// entry_env.h: an engine started as the server starts it, for the entry
// layer's tests: a scripted host, start-up with a memory maximum large
// enough for the test pages, and a document session; all undone after.
#pragma once
#include "api/acq.h"
#include "api/engine.h"

#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>
#include <format/format.h>
#include <page/band.h>

#include <gtest/gtest.h>

// Start-up with the options given (count 0: the defaults).
inline int entry_startup(int32_t maximum = 64 << 20) {
  TAGOBJ opt{1, maximum, 0, nullptr};
  return D_StartupKrel(maximum > 0 ? 1 : 0, &opt);
}

// The process state after the server ended: nothing started.
inline void entry_teardown() {
  prep_band_frames_free();  // the band passes keep theirs from page to page
  if (eng_status_get(1) & STATE_SESSION) D_EndSession();
  if (eng_status_get(1) & STATE_STARTED) D_ShutdownKrel();
  eng_scanner_set(nullptr);
  mem_destroy_all();
  eng_status_set(1, 0);
  eng_host_set(nullptr);
}

struct EntryEngine : ::testing::Test {
  void SetUp() override {
    host_script_install(nullptr);
    eng_status_set(1, 0);
    ASSERT_EQ(entry_startup(), 0);
    ASSERT_EQ(D_StartSession(1, "doc"), 0);
  }
  void TearDown() override { entry_teardown(); }
};
