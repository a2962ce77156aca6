// masks.h: the picture, text and line mask passes of the band driver and
// the level-2 despeckling.
//
//   record:     PREP_MASK_ENV, prep_mask_env
//   pictures:   prep_find_graphics, prep_refine_graphics
//   text:       prep_find_text, prep_text_vgap_peak, prep_text_hgap_peak,
//               prep_stroke_q92
//   rules:      prep_find_lines, prep_text_line_ink, prep_despeckle_l2
//
// The passes work on 1-bit frames in memory byte order with 32-pixel
// margins. Every frame operation they run is checked: the first failure
// (a frame that cannot be made gives -2, other codes are the operation's
// own) ends the pass and is its result, and the output masks are then not
// to be used. The structuring elements (selem_build_all) and the lookup
// tables of the halvings and doublings (frame_lut_build) must exist.
#pragma once
#include <core/frame.h>

#include <cstdint>

// What the passes read of the page preparation state and of the band
// driver's frames. The driver fills it from its own state before a pass;
// tests fill it directly. Frames are borrowed.
struct PREP_MASK_ENV {
  int32_t work_x;  // working resolution, dpi
  int32_t work_y;
  uint16_t large_elements;  // prep_large_elements
  KDL_FRAME* page_l1;       // prep_page_l1: level 1 (working resolution)
  KDL_FRAME* work_l2;       // prep_work_l2: level-2 scratch
  KDL_FRAME* picture_mask;  // the five level-2 mask frames of the driver
  KDL_FRAME* text_mask;
  KDL_FRAME* text_mask2;
  KDL_FRAME* hline_mask;
  KDL_FRAME* vline_mask;
};

// prep_mask_env: *env := the working resolution of the page's class,
// prep_large_elements and the band driver's frames as they are now.
// Returns 0, or -1 when the page resolution is not accepted (the
// resolution words are then 0).
int prep_mask_env(PREP_MASK_ENV* env);

// ---- pictures ----

// prep_find_graphics: finds picture cores in the level-3 pair and builds
// the picture mask.
//   dense, light  level-3 frames of one size; both are overwritten;
//   mask          level-2 frame (twice their size) receiving the mask;
//   found         out: 1 when the page has picture cores, else 0.
// Returns 0, or the first failing operation's code (-2 when a frame cannot
// be made). The mask is written only when found is 1 and the result is 0;
// otherwise it is left as it was.
int prep_find_graphics(const PREP_MASK_ENV* env, KDL_FRAME* dense, KDL_FRAME* light,
                       KDL_FRAME* mask, uint16_t* found);

// prep_refine_graphics: drops from the picture mask the stripes along the
// page edges and what is joined to them, keeps the areas with a solid
// core, and paints the picture areas left over into the level-2 page.
//   mask   in/out, level 2;  page  in/out, level-2 page of the mask's size.
// Returns 0 (nothing changes when no edge stripe is found), or the first
// failing operation's code; after a failure both frames may be partly
// changed.
int prep_refine_graphics(const PREP_MASK_ENV* env, KDL_FRAME* mask, KDL_FRAME* page);

// ---- text ----

// prep_find_text: builds env->text_mask and env->text_mask2 from the
// level-2 page.
//   page     level-2 page, read only;
//   picture  the picture mask when pictures were found, else null;
//   found    out: 1 when the page holds any set pixel.
// Reads env->page_l1, the line masks and env->picture_mask; uses
// env->work_l2 as scratch. Returns 0 (also for an empty page, which leaves
// the masks as they were), or the first failing operation's code.
int prep_find_text(const PREP_MASK_ENV* env, KDL_FRAME* page, KDL_FRAME* picture, uint16_t* found);

// The page measures of the text pass, from run-length histograms of set
// pixels (runs touching the frame's edge not counted). Each returns its
// length, or a negative code when the histogram cannot be taken (-130 no
// memory for the counts, -100 / -8 from the histogram).
//   prep_text_vgap_peak: peak of the vertical runs, 2..18;
//   prep_text_hgap_peak: peak of the horizontal runs, 2..15;
//   prep_stroke_q92:     92 % quantile of the vertical runs, 1..15.
int prep_text_vgap_peak(KDL_FRAME* frame);
int prep_text_hgap_peak(KDL_FRAME* frame);
int prep_stroke_q92(KDL_FRAME* frame);

// ---- rules ----

// prep_find_lines: builds env->hline_mask and env->vline_mask (level 2)
// from the level-1 page and clears every rule pixel from it.
//   l1          level-1 page, in/out;  work  level-1 scratch;
//   horizontal, vertical  out: 1 when the mask held a pixel after its
//               first construction.
// Returns 0 or the first failing operation's code (the masks and the page
// may then be partly built).
int prep_find_lines(const PREP_MASK_ENV* env, KDL_FRAME* l1, KDL_FRAME* work, uint16_t* horizontal,
                    uint16_t* vertical);

// prep_text_line_ink: the ink of the level-1 page that belongs to text
// lines, as a new level-2 frame (owned by the caller), or null when the
// ink test does not hold. *status := 0, or the first failing operation's
// code (the result is then null).
KDL_FRAME* prep_text_line_ink(const PREP_MASK_ENV* env, KDL_FRAME* l1, int* status);

// prep_despeckle_l2: removes one-pixel fragments beside horizontal rules
// and keeps only ink of smeared text and rule blocks, in place. Reads the
// line masks of env. Returns 0 or the first failing operation's code (the
// page is then left as it was).
int prep_despeckle_l2(const PREP_MASK_ENV* env, KDL_FRAME* page);
