// masks_env.cpp: the mask passes' view of the band driver.
//
//   prep_mask_env  fills a PREP_MASK_ENV from the page's classes and the
//                  driver's level and mask frames
#include <page/masks.h>

#include "band_int.h"

int prep_mask_env(PREP_MASK_ENV* env) {
  BAND_CLASS c = {};
  const int rc = band_class_get(&c);
  env->work_x = rc == 0 ? c.work_x : 0;
  env->work_y = rc == 0 ? c.work_y : 0;
  env->large_elements = uint16_t(band_large_elements() ? 1 : 0);
  env->page_l1 = prep_page_l1;
  env->work_l2 = prep_work_l2;
  env->picture_mask = prep_picture_mask;
  env->text_mask = prep_text_mask;
  env->text_mask2 = prep_text_mask2;
  env->hline_mask = prep_hline_mask;
  env->vline_mask = prep_vline_mask;
  return rc;
}
