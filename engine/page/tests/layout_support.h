// layout_support.h: what the layout test programs share.
//   blocks:   lay_test_block (a block of a kind with its reach at its box)
//   fixture:  LayoutPage (a started session, the region store, an A4 page
//             at 300 dpi, the text limits reset)
#pragma once
#include <gtest/gtest.h>
#include <api/page.h>
#include <core/host.h>
#include <core/values.h>
#include <page/layout.h>
#include <page/prep.h>
#include <page/region.h>

inline KDL_LAYOUT_BLOCK lay_test_block(int top, int left, int bottom, int right, uint32_t kind = LAY_KIND_BODY,
                                       uint16_t id = 1) {
  KDL_LAYOUT_BLOCK b{};
  lay_block_init(&b, id);
  b.source = kind == LAY_KIND_GRAPHIC ? 264 : 263;
  b.kind = kind;
  b.top = top, b.left = left, b.bottom = bottom, b.right = right;
  b.reach_left = left, b.reach_right = right;
  return b;
}

class LayoutPage : public ::testing::Test {
 protected:
  void SetUp() override {
    eng_status_set(STATUS_STATE, 0);
    eng_status_set(STATUS_STATE, STATE_STARTED | STATE_SESSION);
    ASSERT_EQ(region_init(), 0);
    eng_page_info.x_dpi = eng_page_info.y_dpi = 300;
    eng_page_image.width = 2480;
    eng_page_image.rows = 3508;
    prep_text_limits_reset();
  }
  void TearDown() override {
    host_script_set(nullptr);
    region_remove_list(REG_EVERY, 0);
    prep_text_limits_reset();
  }
};
