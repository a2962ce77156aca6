// api_prep.cpp: the page preparation steps of the acquisition.
//
//   Flags        G_private_pp
//   Steps        do_api_preprocessing, api_turn_page, do_text_orient,
//                api_page_split_done, FlipImageVert
//   Scanner      G_scan_improps
//   Memory       api_recognize_memadj
//   Test option  api_page_dump
#include "core/mem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api.h"
#include "api/acq.h"
#include "api/prepctl.h"
#include "api/recogctl.h"
#include "api_ops.h"
#include "core/values.h"
#include "page/region.h"
#include "page/split.h"
#include "protocol/api_errors.h"
#include "server.h"

namespace {

// Tag that log_code puts into its messages, between the line number and the code.
const char kSrc[] = "api_prep";

void log_code(int line, int32_t code, const char* call) {
  srv_logf(1, "%d %s %d %s", line, kSrc, int(code), call);
}

struct pp_bit {
  // api is the bit as a setting carries it, engine the D_Preprocess bit it turns into.
  uint32_t api, engine;
};
// The two numberings differ, so a setting must go through G_private_pp before D_Preprocess sees
// it. 0x40000000 maps to 0: it counts as known but adds no engine step, because
// do_api_preprocessing tests it itself.
const pp_bit kPrivatePP[] = {
    {0x1, 0x1},       {0x2, 0x2},       {0x8, 0x4},        {0x20, 0x8},      {0x40, 0x10},
    {0x80, 0x20},     {0x100, 0x100},   {0x200, 0x80},     {0x400, 0x40},    {0x800, 0x200},
    {0x1000, 0x400},  {0x2000, 0x4000}, {0x4000, 0x1000},  {0x8000, 0x2000}, {0x20000, 0x8000},
    {0x80000, 0x20000}, {0x100000, 0x40000}, {0x40000000, 0},
};

// D_Preprocess with the failure recorded; 0 or -1.
int32_t preprocess(uint32_t flags) {
  int32_t rc = D_Preprocess(flags);
  if (rc < 0) {
    log_code(__LINE__, rc, "D_Preprocess error");
    // The failure is recorded here, so callers just return -1.
    op_fail_code(rc);
    return -1;
  }
  return 0;
}

// Polled between steps. A cancel ends the preparation with -1 but records no error through
// op_fail_code.
int32_t cancelled() {
  if (!g_op.op_cancel) return 0;
  srv_log("Cancel caught in do_api_preprocessing", 3);
  return 1;
}

// The engine maximum that api_recognize_memadj puts back; 0 means no raise is outstanding.
int32_t g_old_maximum = 0;

}  // namespace

// Example: setting 0x28 holds 0x20 and 0x8, which give engine bits 0x8 and 0x4, so the result is
// 0xC. An unknown bit is logged and dropped without failing the call.
uint32_t G_private_pp(uint32_t setting) {
  uint32_t flags = 0;
  // The unsigned shift drops the top bit after 0x80000000, which makes bit 0 and ends the loop.
  for (uint32_t bit = 1; bit != 0; bit <<= 1) {
    if (!(setting & bit)) continue;
    bool known = false;
    for (const pp_bit& b : kPrivatePP)
      if (b.api == bit) flags |= b.engine, known = true;
    if (!known) srv_logf(1, "G_private_pp: unknown flag %d", int(bit));
  }
  return flags;
}

int32_t api_page_split_done() {
  TAGOBJ t{19, 0, 0, nullptr};
  // A failed query reads as 0, the same as a page that has not been split.
  return D_GetStatus(1, &t) < 0 ? 0 : t.value;
}

int32_t do_api_preprocessing(uint32_t setting) {
  const uint32_t flags = G_private_pp(setting);
  const bool split = api_split_pages() && api_page_split_done() == 0;
  // With a split due, the 0x59F8 steps run on the whole image and the others wait until it is
  // divided. For flags 0xC, first is 0x8 and rest is 0x4. Without a split, everything runs at
  // once.
  const uint32_t first = split ? flags & 0x59F8 : flags;
  const uint32_t rest = split ? flags & ~uint32_t(0x59F8) : 0;
  if (first != 0 && preprocess(first) != 0) return -1;
  if (cancelled()) return -1;
  if (split) {
    int32_t rc = D_SplitImageIn2();
    if (rc < 0) {
      log_code(__LINE__, rc, "D_SplitImageIn2 failed");
      op_fail_code(rc);
      return -1;
    }
  }
  if (rest != 0) {
    if (preprocess(rest) != 0) return -1;
    if (cancelled()) return -1;
  }
  // Tested on the raw setting, since this bit leaves no trace in flags.
  if (setting & 0x40000000) {
    int32_t turned = do_text_orient(setting);
    if (turned < 0) return -1;
    // After a rotation in split mode do_text_orient has turned to the other page, which has not
    // had the rest steps yet, so they run on it here.
    if (turned == 1 && api_split_pages()) {
      if (rest & 0x4) D_RemoveRegion(-777);
      if (preprocess(rest) != 0) return -1;
      if (cancelled()) return -1;
    }
  }
  return 0;
}

int32_t api_turn_page(uint32_t setting) {
  int32_t rc = D_TurnPage();
  if (rc < 0) {
    log_code(__LINE__, rc, "D_TurnPage error");
    op_fail_code(rc);
    return -1;
  }
  uint32_t flags = G_private_pp(setting);
  // 0xA607 is the exact complement of 0x59F8 in the low half, so the page turned to gets just the
  // steps that do_api_preprocessing holds back until after the split. The high half passes
  // unchanged.
  flags = (flags & 0xFFFF0000u) | (flags & 0xA607u);
  if (flags != 0 && preprocess(flags) != 0) return -1;
  return 0;
}

// Returns 1 when the page was rotated, 0 when it was left as it is, and -1 on failure or cancel.
// Once the push succeeds, every exit goes through out, which pops the context.
int32_t do_text_orient(uint32_t setting) {
  srv_log("do_text_orient<in>", 3);
  if (context_push(CTX_ORIENT) < 0) {
    op_fail_error(API_ERR_STATE);
    return -1;
  }
  // Values 10 and 6 are set to 0 for this recognition only. Each exit after this point must call
  // restore first, or the zeros would stay in force.
  TAGOBJ kept[2] = {{10, 0, 0, nullptr}, {6, 0, 0, nullptr}};
  D_InspectValues(2, kept);
  TAGOBJ off[2] = {{10, 0, 0, nullptr}, {6, 0, 0, nullptr}};
  D_SetValues(2, off);
  auto restore = [&] {
    TAGOBJ back[2] = {{10, kept[0].value, 0, nullptr}, {6, kept[1].value, 0, nullptr}};
    D_SetValues(2, back);
  };
  auto out = [&](int32_t result) {
    context_pop();
    srv_log("do_text_orient<out>", 3);
    return result;
  };
  // Cleared first, so that a nonzero second word after D_Recognize can only come from this run.
  g_op.op_orientation[0] = g_op.op_orientation[1] = 0;
  int32_t rc = D_ResetRecognition(api_recog_mode());
  if (g_op.op_cancel) {
    srv_log("cancel during D_ResetRecognition", 3);
    D_CancelRecognition();
    D_Recognize();
    restore();
    return out(-1);
  }
  if (rc < 0) {
    if (rc == -120) op_fail_error(API_ERR_STATE);
    else op_fail_code(rc);
    log_code(__LINE__, rc, "D_ResetRecognition failed");
    restore();
    return out(-1);
  }
  api_recognize_memadj(1);
  rc = D_Recognize();
  // The maximum is put back before rc is examined, so a failed recognition does not leave it
  // changed.
  api_recognize_memadj(0);
  // -140 is not treated as a failure here; the orientation check below decides instead.
  if (rc < 0 && rc != -140) {
    log_code(__LINE__, rc, "D_Recognize error");
    op_fail_code(rc);
    restore();
    return out(-1);
  }
  restore();
  if (g_op.op_cancel) return out(-1);
  if (g_op.op_orientation[1] == 0) {
    orientation o{};
    if (api_get_orientation(&o) != 0) {
      srv_log("api_get_orientation failure: after text orient", 0);
      o.value[1] = 0;
    }
    g_op.op_orientation[0] = o.value[0];
    g_op.op_orientation[1] = o.value[1];
    if (o.value[1] == 0) {
      op_fail_error(API_ERR_ORIENTATION);
      return out(-1);
    }
  }
  if (g_op.op_orientation[1] == 4) {
    srv_log("do_text_orient:rotating page", 3);
    uint32_t flags = 0x20;
    // These pairs match kPrivatePP: 0x400 becomes 0x40, and 0x100000 becomes 0x40000. If both are
    // set, 0x400 wins.
    if (setting & 0x400) flags |= 0x40;
    else if (setting & 0x100000) flags |= 0x40000;
    if (preprocess(flags) != 0) return out(-1);
    // Both pages of a split need the rotation, so the other one is turned to and stays current on
    // return.
    if (api_split_pages()) {
      rc = D_TurnPage();
      if (rc < 0) {
        log_code(__LINE__, rc, "D_TurnPage error");
        op_fail_code(rc);
        return out(-1);
      }
      if (preprocess(0x20) != 0) return out(-1);
    }
    return out(1);
  }
  return out(0);
}

int32_t FlipImageVert() {
  srv_log("FlipImageVert", 3);
  uint8_t* data = nullptr;
  int32_t bpr = 0, width = 0, height = 0;
  D_GetImage(&data, &bpr, &width, &height);
  if (data == nullptr || bpr <= 0 || width <= 0 || height <= 0) return 0;
  auto* row = static_cast<uint8_t*>(srv_malloc(size_t(bpr)));
  if (row == nullptr) {
    srv_log("FlipImageVert memory failure!!", 1);
    return -1;
  }
  // Rows are swapped in place from the outside in. With height 5, rows 0 and 4 then 1 and 3 change
  // places, and row 2 stays.
  for (int32_t i = 0; i < height / 2; i++) {
    uint8_t* a = data + size_t(i) * size_t(bpr);
    uint8_t* b = data + size_t(height - 1 - i) * size_t(bpr);
    std::memcpy(row, a, size_t(bpr));
    std::memcpy(a, b, size_t(bpr));
    std::memcpy(b, row, size_t(bpr));
  }
  srv_free(row);
  return 0;
}

int32_t G_scan_improps(acq_params* h) {
  if (h == nullptr) return -1;
  int32_t e = sn_error(0);
  if (e < 0) {
    srv_logf(1, "G_scan_improps: previous error %d occurred.", int(e));
    return -1;
  }
  auto failed = [] {
    srv_logf(1, "G_scan_improps: error %d occurred.", int(sn_error(0)));
    return -1;
  };
  int16_t area[4] = {};
  if (sn_inq(38, 8, area) == 0) return failed();
  // The driver's order is top, left, height, width. The strip height is the full height, so the
  // page is one strip.
  h->y_pos = area[0], h->x_pos = area[1], h->height = area[2], h->width = area[3];
  h->rows_per_strip = area[2];
  int16_t res[2] = {};
  uint32_t option = 0;
  if (sn_get_config(15, &option, res) == 0) return failed();
  h->x_res = res[0], h->y_res = res[1];
  int16_t bpr = 0;
  if (sn_inq(37, 2, &bpr) == 0) return failed();
  h->bytes_per_row = bpr;
  int32_t bits = 0;
  // The result is not tested: if bits stays 0, the depth check below refuses the page.
  sn_inq(16, 4, &bits);
  h->bits_per_sample = bits;
  option = 0;
  if (sn_get_config(27, &option, nullptr) == 0) return failed();
  h->photometric = int32_t(option);
  h->flags = 0;
  // A page the driver describes without a size, or with a depth other
  // than 1 bit, or rows too short for its width, is refused.
  if (h->width <= 0 || h->height <= 0 || h->bytes_per_row <= 0 || h->x_res <= 0 ||
      h->y_res <= 0 || h->bits_per_sample != 1 ||
      int64_t(h->bytes_per_row) * 8 < int64_t(h->width)) {
    // For a width of 1700, 212 bytes hold 1696 pixels and are refused, while 213 hold 1704 and
    // pass.
    srv_log("G_scan_improps: page properties refused.", 1);
    return -1;
  }
  return 0;
}

// Returns 1 when the adjustment is switched off, 0 when done, -1 on failure. One slot keeps the
// old maximum, so each raise needs its restore before the next raise.
int32_t api_recognize_memadj(int32_t on) {
  if (!api_memadj()) return 1;
  if (on == 1) {
    int32_t held = 0, headroom = 0, peak = 0;
    if (D_GetMemUsage(&held, &headroom, &peak) < 0) return -1;
    TAGOBJ t[2] = {{1, 0, 0, nullptr}, {2, 0, 0, nullptr}};
    if (D_InspectMemValues(2, t) < 0) return -1;
    const int64_t old_max = t[0].value;
    // Moves the maximum by the gap between the wanted headroom and the present one. With a maximum
    // of 1000, api_memmax 600 and headroom 400, want is 1200. The sum is 64-bit so the range test
    // sees an overflow.
    const int64_t want = old_max + (int64_t(api_memmax()) - headroom);
    if (want <= 0 || want > INT32_MAX) return -1;
    TAGOBJ set{1, int32_t(want), 0, nullptr};
    if (D_SetMemValues(1, &set) < 0) return -1;
    g_old_maximum = int32_t(old_max);
    srv_logf(3, "KdlMemAdj old:%d, new:%d", int(old_max), int(want));
    return 0;
  }
  // Only a maximum the last successful raise kept is put back.
  if (g_old_maximum <= 0) return -1;
  TAGOBJ set{1, g_old_maximum, 0, nullptr};
  // Cleared before the call, so a kept maximum is used once even if setting it fails.
  g_old_maximum = 0;
  if (D_SetMemValues(1, &set) < 0) return -1;
  srv_logf(3, "KdlMemAdj restored to:%d", int(set.value));
  return 0;
}

int32_t api_page_dump() {
  const char* path = std::getenv("KREL_PAGE_DUMP");
  if (path == nullptr || *path == 0) return 0;
  uint8_t* data = nullptr;
  int32_t bpr = 0, width = 0, height = 0;
  if (D_GetImage(&data, &bpr, &width, &height) != 0 || data == nullptr || width <= 0 ||
      height <= 0 || bpr < (width + 7) / 8)
    return -1;
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return -1;
  std::fprintf(f, "P4\n%d %d\n", int(width), int(height));
  // PBM rows are packed to whole bytes, so padding is left out: width 1700 writes 213 bytes even
  // if bpr is 216.
  const size_t row = size_t(width + 7) / 8;
  bool ok = true;
  for (int32_t y = 0; y < height && ok; y++)
    ok = std::fwrite(data + size_t(y) * size_t(bpr), 1, row, f) == row;
  // Buffered data may only reach the disk on close, so a failure here counts as a failed write.
  if (std::fclose(f) != 0) ok = false;
  return ok ? 0 : -1;
}
