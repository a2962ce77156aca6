// prepctl.cpp: preprocessing control, page flags and reruns.
//
//   entries:  D_Preprocess
//   runs:     prep_page_run, prep_block_prepass, prep_analysis_pass
//   flags:    eng_page_zoned, eng_page_fresh_run, prep_zoned_clear,
//             prep_fresh_run_set
//   steps:    prep_steps, prep_steps_default
#include "api/prepctl.h"

#include "api/acq.h"

#include <core/selem.h>
#include <core/values.h>
#include <page/blob.h>
#include <page/pagerot.h>
#include <page/pagetest.h>
#include <page/prep.h>
#include <page/zonemap.h>

const KDL_PREP_STEPS prep_steps_default = {prep_run_steps, prep_rotate_page, prep_skew_step,
                                           prep_negative_test};
// A copy, so replacing a step here leaves prep_steps_default intact to restore from.
KDL_PREP_STEPS prep_steps = prep_steps_default;

namespace {

int16_t zoned;
// Starts at 1 so that the very first run already counts as fresh.
int16_t fresh_run = 1;

enum : uint32_t {
  // One of these bits is enough to send D_Preprocess down the path with the negative test, turns
  // and reruns; without them it makes a single page run.
  FULL_RUN = 0x6FCFE,
  TURNS = PREP_TURN_A | PREP_TURN_B | PREP_TURN_HALF,
  SKEW = PREP_SKEW_DETECT | PREP_DESKEW,
  // The KEEP_* masks name the flags that survive a rerun for their note.
  KEEP_ORIENT = 0x6A646,
  KEEP_DESKEWED = 0x60246,
  KEEP_TILES = 0x62646,
};

void recog_mode_degraded(void) { eng_value_set(16, 3); }

void preprocessing(bool on) {
  eng_status_set(1, on ? int32_t(STATE_PREPROCESSING) : -int32_t(STATE_PREPROCESSING));
}

// Zone maps freed and made anew for the page.
void zone_maps_renew(void) { zone_maps_create(); }

// After a successful turn the page record takes the turned geometry.
void take_turn(const KDL_PAGE_IMAGE* copy, uint32_t flags) { acq_page_update(copy, flags); }

// The page's per-page state after a turn.
void after_turn(uint32_t flags) {
  // A quarter turn exchanges the axes, so text limits and analysis made for the old rows no longer
  // fit. A half turn alone keeps both.
  if (flags & (PREP_TURN_A | PREP_TURN_B)) {
    prep_text_limits_reset();
    eng_page_analysed_clear();
  }
  // A half turn turns the regions and zone maps with the page
  // (zone_turn_half of the zone maps); without it the per-page state is
  // reset as after a quarter turn.
  if (!(flags & PREP_ZONE)) eng_zone_maps_free();
  eng_new_page_reset();
}

void rerun_prologue(void) {
  eng_zone_maps_free();
  selem_release_code();
}

}  // namespace

int16_t eng_page_zoned(void) { return zoned; }
void prep_zoned_clear(void) { zoned = 0; }
int16_t eng_page_fresh_run(void) { return fresh_run; }
void prep_fresh_run_set(void) { fresh_run = 1; }

int prep_page_run(KDL_PAGE_IMAGE* page, uint32_t flags) {
  const int32_t m = 32 * page->bpr;
  // A block's window never starts above the page's first row.
  const int32_t y0 = eng_page_image.y_origin;
  const bool complete = eng_acq.remaining <= 0;
  page->data -= m;
  page->row = page->data;
  page->rows += 32;
  // The page may be eng_page_image itself, as in prep_analysis_pass. Reading y0 after this line
  // would then yield the lowered origin, and the test after the run would never hold.
  page->y_origin -= 32;
  if (complete) {
    page->rows += 32;
    page->end += m;
  }
  const int rc = prep_steps.run_steps(page, flags);
  page->row = page->data;
  page->rows -= 32;
  page->end -= m;
  // If the steps leave the geometry alone, a complete page of 1000 rows at origin 0 grows to 1064
  // and returns to 1000 here. While data is still arriving it ends at 968, its last 32 rows held
  // back. A later block at origin 500 skips this branch and keeps the window from 468, taking in
  // the 32 rows above it.
  if (page->y_origin < y0) {
    page->y_origin = y0;
    page->rows -= 32;
    page->data += m;
    page->row = page->data;
  }
  return rc;
}

int prep_block_prepass(KDL_IMAGE_BLOCK* block, uint32_t flags) {
  if (flags & ~uint32_t(PREP_CLEAN | PREP_TEXT_LIMITS | PREP_INVERT)) return -810;
  if (flags & (PREP_CLEAN | PREP_TEXT_LIMITS)) recog_mode_degraded();
  // Raised when a round opens with more pieces to follow. It then holds off prep_analysis_pass
  // until D_Preprocess clears it.
  if (fresh_run && block->image.more) eng_page_prepass = 1;
  preprocessing(true);
  const int rc = prep_page_run(&block->image, flags);
  preprocessing(false);
  fresh_run = 0;
  // A failure or the last piece ends the round. Between pieces the flag stays 0 and the selem code
  // is kept for the next block.
  if (rc != 0 || !block->image.more) {
    fresh_run = 1;
    selem_release_code();
  }
  return rc;
}

int prep_analysis_pass(void) {
  if (eng_page_analysed || eng_page_prepass) return 0;
  zone_maps_renew();
  preprocessing(true);
  // Works on the live page record, whereas D_Preprocess hands its runs a copy.
  const int rc = prep_page_run(&eng_page_image, PREP_ANALYSE);
  preprocessing(false);
  fresh_run = 1;
  selem_release_code();
  return rc;
}

int D_Preprocess(uint32_t flags) {
  const int gate = eng_state_gate(35);
  if (gate != 0) return gate;
  eng_page_prepass = 0;
  int rc = 0;
  if (flags & (PREP_CLEAN | PREP_TEXT_LIMITS)) recog_mode_degraded();
  if (flags & PREP_CLEAN) {
    eng_page_analysed_clear();
    flags &= ~uint32_t(PREP_NOISE_TEST);
  }
  if (prep_blob_class_done() && !prep_blob_class_found()) flags &= ~uint32_t(PREP_BLOB_MODE);
  // Fixed here, after the two removals above; later changes to flags don't alter the path.
  const bool full = flags & FULL_RUN;
  eng_page_orient_note = eng_page_deskewed_note = eng_page_tiles_note = 0;
  if (fresh_run && (flags & PREP_ZONE)) zone_maps_renew();
  preprocessing(true);
  // The runs below widen and narrow this copy. In this function its geometry reaches the page
  // record through take_turn, after a successful turn.
  KDL_PAGE_IMAGE copy = eng_page_image;

  if (!full) {
    rc = prep_page_run(&copy, flags);
  } else {
    if (flags & (PREP_NEG_TEST | PREP_AUTO_INVERT)) {
      int16_t negative = 0;
      rc = prep_steps.negative_test(&copy, &negative);
      if (rc == 0 && (flags & PREP_AUTO_INVERT) && negative) {
        flags |= PREP_INVERT;
        eng_page_analysed_clear();
      } else {
        // With either test flag set, the test decides: a PREP_INVERT from the caller is dropped
        // too unless automatic inversion finds the page negative.
        flags &= ~uint32_t(PREP_INVERT);
      }
    }
    if (flags & SKEW) eng_status_set(10, 0);
    if ((flags & TURNS) && rc == 0) {
      rc = prep_steps.rotate_page(&copy, flags);
      if (rc == 0) {
        take_turn(&copy, flags);
        after_turn(flags);
      }
      // Removed so that the page run below doesn't receive the turn a second time.
      flags &= ~uint32_t(TURNS);
    }
    // Skew is handled ahead of the run when no orientation turn, cleaning or inversion is pending;
    // otherwise its bits stay in flags for the run itself.
    if ((flags & SKEW) && !(flags & (PREP_ORIENT_TURN | PREP_CLEAN | PREP_INVERT)) && rc == 0) {
      prep_steps.skew_step(flags);
      flags &= ~uint32_t(SKEW);
    }
    rc = prep_page_run(&copy, flags);
    // Remembers which skew bits were still pending at the first run, because the masks below may
    // remove them.
    const uint32_t first = flags;
    // Each round serves one note, orientation before deskew before tiles, and leaves the others
    // raised for the next round. The limit stops runs that keep raising notes.
    for (int reruns = 0; reruns < 3 &&
                         (eng_page_orient_note || eng_page_deskewed_note || eng_page_tiles_note);
         reruns++) {
      eng_page_analysed_clear();
      if (eng_page_orient_note) {
        // The mask is stored back into flags, so whatever it drops stays dropped in later rounds.
        flags &= KEEP_ORIENT;
        prep_text_limits_reset();
        eng_page_orient_note = 0;
        rc = prep_steps.rotate_page(&copy, PREP_TURN_A);
        if (rc != 0) break;
        take_turn(&copy, PREP_TURN_A);
        if (flags & SKEW) {
          prep_steps.skew_step(flags);
          flags &= ~uint32_t(SKEW);
        }
        rerun_prologue();
        eng_new_page_reset();
        rc = prep_page_run(&copy, flags);
      } else if (eng_page_deskewed_note) {
        flags &= KEEP_DESKEWED;
        eng_page_deskewed_note = 0;
        rerun_prologue();
        eng_new_page_reset();
        rc = prep_page_run(&copy, flags);
      } else {
        recog_mode_degraded();
        flags &= KEEP_TILES;
        eng_page_tiles_note = 0;
        rerun_prologue();
        eng_page_reset_partial();
        // PREP_CLEAN and the remembered skew bits go into this call alone; a further rerun doesn't
        // inherit them from flags.
        rc = prep_page_run(&copy, flags | PREP_CLEAN | (first & SKEW));
      }
    }
  }
  preprocessing(false);
  fresh_run = 1;
  selem_release_code();
  // Tests flags as narrowed by the reruns, so the zone bit must have survived them and the last
  // status must be 0.
  if ((flags & PREP_ZONE) && rc == 0) zoned = 1;
  return rc;
}
