// recparams.h: the recognition records that engine values are published
// into (eng_values_apply). Recognition reads them from here, never from
// the value table.
//
//   records:  KDL_RESOLUTION, KDL_PAGE_PARAMS, KDL_RECOG_PARAMS
//   globals:  recog_resolution, recog_page_params, recog_params
#pragma once
#include <cstdint>

// Resolution recognition works with; a nonzero orientation swaps the axes.
struct KDL_RESOLUTION {
  uint16_t x_dpi;
  uint16_t y_dpi;
  uint16_t orientation;
  uint16_t width_100;   // page width in hundredths of an inch
  uint16_t height_100;  // page height in hundredths of an inch
};

// Page parameters of recognition and the document writer.
struct KDL_PAGE_PARAMS {
  int16_t min_char_size;  // engine value 1
  int16_t max_char_size;  // engine value 2, points
};

// Recognition parameters; verification and the cluster scheduler read the
// control word.
struct KDL_RECOG_PARAMS {
  uint16_t pre_control;  // cleared with every publish
  uint16_t control;      // engine value 10
};

extern KDL_RESOLUTION recog_resolution;
extern KDL_PAGE_PARAMS recog_page_params;
extern KDL_RECOG_PARAMS recog_params;
