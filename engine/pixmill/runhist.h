// runhist.h: shared parts of the library's run histograms.
#pragma once
#include <pixmill/shrpixr.h>

// Argument check shared by i_rnhst1 and i_rnhst2: PIXMILL_OK or BADARG.
int pm_runhist_check(const void* base, int bpr, int x, int y, int width, int height,
                     const uint32_t* histogram, int bins, int step, int mode, int edge);

// Adds count[0 .. extent] to histogram[0 .. bins - 1] as i_rnhst1 describes.
void pm_runhist_add(const uint32_t* count, int extent, uint32_t* histogram, int bins, int tail,
                    int weight);

// mirnhst1: the runs of one row of the area (columns x .. x + width - 1)
// into count[length] by mode and edge flag.
void mirnhst1(const PM_WORD* row, int x, int width, int mode, int edge, uint32_t* count);
