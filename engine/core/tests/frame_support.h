// frame_support.h: what the frame tests share: an owned frame, the frame's
// bytes, and the engine set-up of the frame tests.
#pragma once
#include <gtest/gtest.h>
#include <core/frame.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>

#include <cstdint>
#include <random>
#include <vector>

constexpr KDL_MARGINS kLib = FRAME_MARGINS_LIB;

// An owned frame, released at scope end: taken over from frame_create, or
// made here (w x h, library margins).
struct FrameHolder {
  KDL_FRAME* f = nullptr;
  explicit FrameHolder(KDL_FRAME* p) : f(p) {}
  FrameHolder(int w, int h) : f(frame_create(w, h, &FRAME_MARGINS_LIB)) {}
  ~FrameHolder() { frame_release(&f); }
  FrameHolder(const FrameHolder&) = delete;
  FrameHolder& operator=(const FrameHolder&) = delete;
  KDL_FRAME* operator->() const { return f; }
  KDL_FRAME* get() const { return f; }
  // Sets visible pixel (x, y).
  void set(int x, int y) { frame_set_pixel(f, f->left + x, f->top + y, 1); }
  // Sets each visible pixel with `percent` per cent chance.
  void fill_random(uint32_t seed, int percent) {
    std::mt19937 rng(seed);
    for (int y = 0; y < f->height; ++y)
      for (int x = 0; x < f->width; ++x)
        if (int(rng() % 100) < percent) set(x, y);
  }
};

// Every byte of a frame's buffer, margins included.
inline std::vector<uint8_t> frame_bytes(const KDL_FRAME* f) {
  return {f->data, f->data + size_t(f->bytes_per_row) * f->rows};
}

// A scripted host, pools with room for the largest frames, "tempIPmisc",
// and the statuses (byte order 1). The caller checks HasFatalFailure().
inline void frame_env_setup() {
  host_script_install(nullptr);
  ASSERT_EQ(mem_init(1 << 30, 51200), 0);
  mem_tempip_create();
  ASSERT_EQ(eng_status_init(), 0);
  ASSERT_EQ(eng_status_get(STATUS_BYTE_ORDER), 1);
}

inline void frame_env_teardown() {
  mem_tempip_destroy();
  mem_destroy_all();
  eng_host_set(nullptr);
}
