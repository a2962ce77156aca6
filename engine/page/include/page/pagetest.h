// pagetest.h: whole-page judgements before analysis.
//
//   negative page:  prep_negative_test
//   speckle noise:  prep_noise_test
#pragma once
#include <cstdint>

struct KDL_FRAME;
struct KDL_PAGE_IMAGE;

// prep_negative_test: whether the page holds more set pixels than clear
// ones (white text on black).
//   page   the descriptor copy (borrowed): its first row, bytes per row,
//          width and rows; the whole of every row's bytes is counted,
//          against width x rows pixels;
//   flag   out: 1 negative, 0 not (exactly half is not).
// Engine status 13 := the flag. Returns 0, or -2 (flag and status
// untouched) when no view over the rows can be made.
int prep_negative_test(const KDL_PAGE_IMAGE* page, int16_t* flag);

// prep_noise_test: whether the current page (eng_page_image, eng_page_info
// resolutions) is covered with speckle noise rather than text: its up to 10
// densest inch tiles inside the margins must hold no object above a quarter
// inch, their specks must mostly merge under a small closing, and the
// closing must make no text lines.
//   picture_mask  the band driver's picture mask (borrowed): any picture
//                 inside the margin tiles means no verdict (0).
// Returns 1 for a noisy page, 0 otherwise (also for pages with fewer than
// two tiles, any size it cannot work with, and short memory).
int prep_noise_test(const KDL_FRAME* picture_mask);
