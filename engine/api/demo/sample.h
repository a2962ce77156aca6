// sample.h: the demo's own sample page.
//
//   demo_sample_page
#pragma once
#include "pbm.h"

// demo_sample_page: draws an A4 page at `dpi` (75..600): a heading, two
// columns of text lines (words of letter blocks, some with ascenders and
// descenders), a ruled table and a halftone picture, turned by
// `skew_degrees` (positive: lines rise to the right) about the page centre.
// With `pages` 2 the sheet holds two such pages side by side, as a scan of
// two facing pages.
// The drawing is the same for every call with the same arguments.
// Returns DEMO_PBM_OK with *out owned by the caller, DEMO_PBM_E_SIZE for a
// resolution outside 75..600 or pages other than 1 and 2, or
// DEMO_PBM_E_MEMORY.
int demo_sample_page(int dpi, double skew_degrees, int pages, DEMO_PBM* out);
