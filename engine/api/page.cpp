// page.cpp: the current page's descriptor and values.
//
//   instances:  eng_page_block, eng_page_image, eng_page_info
//   queries:    eng_page_low_res
//   page flags: eng_page_analysed, eng_page_analysed_clear, eng_page_analysed_set,
//               eng_page_prepass, eng_page_prepass_flag
//   page notes: eng_page_note_orient, eng_page_note_tiles, eng_page_note_deskewed
#include "api/page.h"

KDL_IMAGE_BLOCK eng_page_block;
KDL_PAGE_IMAGE& eng_page_image = eng_page_block.image;
KDL_PAGE_INFO eng_page_info;

int eng_page_low_res(void) {
  return eng_page_info.x_dpi < 230 || eng_page_info.y_dpi < 230 ? 1 : 0;
}

int16_t eng_page_analysed;

void eng_page_analysed_clear(void) { eng_page_analysed = 0; }

void eng_page_analysed_set(void) { eng_page_analysed = 1; }

int16_t eng_page_prepass;

int16_t eng_page_prepass_flag(void) { return eng_page_prepass; }

int16_t eng_page_orient_note;
int16_t eng_page_tiles_note;
int16_t eng_page_deskewed_note;

void eng_page_note_orient(void) { eng_page_orient_note = 1; }
void eng_page_note_tiles(void) { eng_page_tiles_note = 1; }
void eng_page_note_deskewed(void) { eng_page_deskewed_note = 1; }
