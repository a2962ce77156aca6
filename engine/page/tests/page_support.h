// page_support.h: what several page test programs share.
//   set-up:       PageEnv, page_env_register (host, pools, statuses and the
//                 steps a program needs, undone in reverse at its end)
//   page buffer:  PageBuffer (rows between 32-row reserves, the band
//                 driver's descriptor), band_new_page
//   frames:       Frame (a library frame owned for one scope)
//   polygons:     Poly (vertices owned with their polygon record), rect,
//                 skyline_outline
#pragma once
#include <gtest/gtest.h>
#include <core/frame.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/morph.h>
#include <core/reduce.h>
#include <core/runs.h>
#include <core/selem.h>
#include <core/values.h>
#include <page/band.h>
#include <page/geom.h>
#include <page/pagerot.h>
#include <api/page.h>
#include <page/prep.h>
#include <page/region.h>
#include <page/region_output.h>
#include <output/region_out.h>
#include <page/zonemap.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

// Steps beyond the pools and the statuses.
enum PageEnvStep : unsigned {
  PAGE_ENV_TEMPIP = 1u << 0,       // the "tempIPmisc" pool
  PAGE_ENV_VALUES = 1u << 1,       // the values reset
  PAGE_ENV_CHAIN = 1u << 2,        // the start-up and shutdown chains
  PAGE_ENV_MORPH = 1u << 3,        // element sets and routines, run tools, without the chain
  PAGE_ENV_LUT = 1u << 4,          // the halving tables
  PAGE_ENV_ROTATION = 1u << 5,     // the page-turn worker
  PAGE_ENV_BAND_FRAMES = 1u << 6,  // band-driver frames left by a test freed at the end
};

struct PageEnvSetup {
  unsigned steps;
  int32_t pool_bytes = 1 << 30, pool_block = 51200;  // mem_init's arguments
  const KDL_HOST* host = nullptr;                     // nullptr: the scripted host
};

class PageEnv : public ::testing::Environment {
 public:
  explicit PageEnv(const PageEnvSetup& setup) : s_(setup) {}
  void SetUp() override {
    if (s_.host)
      eng_host_set(s_.host);
    else
      host_script_install(nullptr);
    ASSERT_EQ(mem_init(s_.pool_bytes, s_.pool_block), 0);
    out_region_install();
    if (has(PAGE_ENV_TEMPIP)) mem_tempip_create();
    ASSERT_EQ(eng_status_init(), 0);
    if (has(PAGE_ENV_VALUES)) {
      ASSERT_EQ(eng_values_reset(), 0);
    }
    if (has(PAGE_ENV_CHAIN)) {
      ASSERT_EQ(eng_init_chain(), 0);
    }
    if (has(PAGE_ENV_MORPH)) {
      ASSERT_EQ(frame_morph_select(), 0);
      bitrow_init();
      selem_init();
      ASSERT_EQ(selem_build_all(), 0);
      ASSERT_EQ(selem_compile_registered(), 0);
    }
    if (has(PAGE_ENV_LUT)) {
      ASSERT_EQ(frame_lut_build(), 0);
    }
    if (has(PAGE_ENV_MORPH)) frame_runs_init();
    if (has(PAGE_ENV_ROTATION)) {
      ASSERT_EQ(prep_rotation_init(), 0);
    }
  }
  void TearDown() override {
    if (has(PAGE_ENV_BAND_FRAMES)) prep_band_frames_free();
    zone_maps_free();
    if (has(PAGE_ENV_MORPH)) frame_runs_term();
    if (has(PAGE_ENV_MORPH) || has(PAGE_ENV_LUT)) frame_lut_free();
    if (has(PAGE_ENV_MORPH)) selem_free_all();
    if (has(PAGE_ENV_CHAIN)) eng_shutdown_chain();
    if (has(PAGE_ENV_TEMPIP)) mem_tempip_destroy();
    mem_destroy_all();
    region_output_set(nullptr);
    eng_host_set(nullptr);
  }

 private:
  bool has(unsigned step) const { return (s_.steps & step) != 0; }
  PageEnvSetup s_;
};

// Registers the set-up for every test of the program; call it once, from
// a namespace-scope initialiser. The framework owns the environment.
inline ::testing::Environment* page_env_register(const PageEnvSetup& setup) {
  return ::testing::AddGlobalTestEnvironment(new PageEnv(setup));
}

// A page buffer of exactly 32 + rows + 32 rows, as the loader keeps it;
// the width is the whole row (bpr x 8).
struct PageBuffer {
  int bpr, height;
  std::vector<uint8_t> buf;
  PageBuffer(int bpr_, int height_)
      : bpr(bpr_), height(height_), buf(size_t(bpr_) * (height_ + 64), 0) {}
  uint8_t* row(int y) { return buf.data() + size_t(y + 32) * bpr; }
  int width() const { return bpr * 8; }
  void set(int x, int y) { row(y)[x / 8] |= uint8_t(0x80 >> (x % 8)); }
  // The widened descriptor (reserves included) with `present` page rows;
  // rows still to come when present < height.
  KDL_PAGE_IMAGE descriptor(int present) {
    KDL_PAGE_IMAGE d{};
    d.data = buf.data();
    d.bpr = bpr;
    d.width = width();
    d.more = present < height ? 1 : 0;
    d.rows = present + 32 + (d.more ? 0 : 32);
    return d;
  }
};

// A new page of the given resolution and rows for the band driver: the
// cleanup set-up, the band reset, the zone maps and the morphology set-up.
// With bpr (bytes per row of the page buffer) the page record takes the
// page's width, so the zone maps fit the masks, and the region store is
// emptied: zoning can run on the page.
inline void band_new_page(int x_dpi, int y_dpi, int height, int bpr = 0) {
  eng_page_info.x_dpi = x_dpi;
  eng_page_info.y_dpi = y_dpi;
  eng_page_info.height = height;
  if (bpr > 0) {
    eng_page_image.bpr = bpr;
    eng_page_image.width = bpr * 8;
    eng_page_image.rows = height;
    ASSERT_EQ(region_init(), 0);
  }
  ASSERT_EQ(prep_clean_setup(), 0);
  ASSERT_EQ(prep_bands_reset(), 0);
  ASSERT_EQ(zone_maps_create(), 0);
  ASSERT_EQ(prep_morph_reset(), 0);
}

// A library frame of w x h pixels (the library's margins unless given),
// released when the scope ends.
struct Frame {
  KDL_FRAME* f = nullptr;
  Frame() = default;
  Frame(int w, int h, const KDL_MARGINS& m = FRAME_MARGINS_LIB) : f(frame_create(w, h, &m)) {}
  ~Frame() { frame_release(&f); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  int px(int x, int y) const { return frame_pixel(f, x, y); }
};

// A polygon over its own vertices; the box is taken from the vertices
// (BBOX_EMPTY for none). A copy has vertices of its own.
struct Poly {
  std::vector<KDL_POINT> v;
  KDL_POLYGON p{};
  explicit Poly(std::vector<KDL_POINT> pts) : v(std::move(pts)) { sync(); }
  Poly(const Poly& o) : Poly(o.v) {}
  void sync() {
    p.count = static_cast<int32_t>(v.size());
    p.vertices = v.data();
    p.box = BBOX_EMPTY;
    zone_pgon_bbox(&p);
  }
  const KDL_POLYGON* operator&() const { return &p; }
};

// The clockwise rectangle with corners (x0, y0) and (x1, y1).
inline Poly rect(int x0, int y0, int x1, int y1) {
  return Poly({{int16_t(x0), int16_t(y0)},
               {int16_t(x1), int16_t(y0)},
               {int16_t(x1), int16_t(y1)},
               {int16_t(x0), int16_t(y1)}});
}

// A random skyline, clockwise from its first top-left corner: 1 to
// `max_cols` columns, each 1 to `max_step` wide with a top of 0 to
// `max_top` (neighbours differ, so edges alternate), over `bottom`.
inline std::vector<KDL_POINT> skyline_outline(std::mt19937& rng, int max_cols, int max_step,
                                              int max_top, int bottom) {
  std::uniform_int_distribution<int> cols(1, max_cols), step(1, max_step), top(0, max_top);
  const int k = cols(rng);
  std::vector<int> xs{0}, tops;
  for (int i = 0; i < k; i++) xs.push_back(xs.back() + step(rng));
  for (int i = 0; i < k; i++) {
    int t = top(rng);
    while (i > 0 && t == tops.back()) t = top(rng);
    tops.push_back(t);
  }
  std::vector<KDL_POINT> v;
  for (int i = 0; i < k; i++) {
    v.push_back({int16_t(xs[i]), int16_t(tops[i])});
    v.push_back({int16_t(xs[i + 1]), int16_t(tops[i])});
  }
  v.push_back({int16_t(xs[k]), int16_t(bottom)});
  v.push_back({int16_t(xs[0]), int16_t(bottom)});
  return v;
}
