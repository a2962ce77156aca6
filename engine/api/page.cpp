// page.cpp: the current page's descriptor and values.
//
//   instances:  eng_page_image, eng_page_info
//   queries:    eng_page_low_res
#include "api/page.h"

KDL_PAGE_IMAGE eng_page_image;
KDL_PAGE_INFO eng_page_info;

int eng_page_low_res(void) {
  return eng_page_info.x_dpi < 230 || eng_page_info.y_dpi < 230 ? 1 : 0;
}
