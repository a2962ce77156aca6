// ccsweep.h: the component sweep shared by i_bndbox and i_ccruns.
#pragma once
#include <pixmill/shrpixr.h>

// Runs the sweep; with keep_runs each component carries its run list and
// goes to ccruns_fn, otherwise to bndbox_fn. Arguments and results as
// i_bndbox.
int pm_cc_sweep(const void* base, int bpr, int x, int y, int width, int height,
                unsigned min_width, unsigned min_height, int connectivity, void* user,
                PM_BNDBOX_FN bndbox_fn, PM_CCRUNS_FN ccruns_fn, int* stop_value);
