// page.h: the current page's image descriptor and page values.
//
//   records:    KDL_PAGE_IMAGE, KDL_IMAGE_BLOCK, KDL_PAGE_INFO, the decode phases PAGE_PHASE_*
//   instances:  eng_page_block (the page record), eng_page_image, eng_page_info
//   queries:    eng_page_low_res
//   page flags: eng_page_analysed, eng_page_analysed_clear, eng_page_analysed_set,
//               eng_page_prepass, eng_page_prepass_flag
//
// The page buffer holds 32 reserve rows before the first row and after the
// last one; decoders append rows at `end`.
#pragma once
#include <cstdint>

// The page image descriptor. 64-bit: the address words (data, end, row)
// and the decoder's carry word are pointer-sized, so the record is not
// sixteen 32-bit words; the order is kept.
struct KDL_PAGE_IMAGE {
  uint8_t* data;      // first row
  uint8_t* end;       // end of the rows written so far (write position)
  uint8_t* row;       // start of the row being filled
  intptr_t carry;     // decoder state: a record pointer, or a PackBits header
  int32_t expected;   // bytes still expected, decreased by every byte written
  int32_t rows;       // rows present
  int32_t bpr;        // bytes per row, a multiple of 4
  int32_t width;      // width in pixels
  int32_t reserved9;
  int32_t x_origin;   // the two per-axis words a quarter turn exchanges
  int32_t y_origin;
  int32_t more;       // 1 while further pieces of the page follow
  int32_t reserved13;
  int32_t reserved14;
  int32_t phase;      // PAGE_PHASE_*
  int32_t depth;      // bits per pixel of the input
};

enum {
  PAGE_PHASE_DONE = 0,   // the page is finished
  PAGE_PHASE_FIRST = 1,  // before the first block
  PAGE_PHASE_CALLED = 2, // a call is done
  PAGE_PHASE_BUSY = 3,   // decoding a block
};

// One image block of a page being loaded: a descriptor narrowed to a run
// of page rows, then the scanner's buffer record of the block (null for
// host blocks), the next block and the flags ACQ_BLOCK_*.
struct sn_scan_buffer;
struct KDL_IMAGE_BLOCK {
  KDL_PAGE_IMAGE image;
  sn_scan_buffer* scan;
  KDL_IMAGE_BLOCK* next;
  int32_t flags;
};
enum { ACQ_BLOCK_LOADED = 0x1, ACQ_BLOCK_RECOGNISED = 0x4 };

// The page values kept beside the descriptor.
struct KDL_PAGE_INFO {
  int32_t x_dpi;        // 0 at start-up and session start
  int32_t y_dpi;
  int32_t height;       // total rows of the page
  int32_t bpr_width;    // width behind the bytes per row (twice it when columns double)
  int32_t buffer_size;  // page buffer bytes
  int32_t deskew;       // total deskew angle, 1/32768 turn
  int32_t range_low;    // the page's pixel range, as acquisition was told
  int32_t range_high;
  int16_t double_rows;  // the loader doubles the rows after decoding
  int16_t double_cols;  // the loader doubles the columns after decoding
  // This build's own: the start of the page buffer whose size is
  // buffer_size (null while unknown), so that a turn can tell how much of
  // the buffer lies behind the first row.
  uint8_t* buffer;
};

// The page record: the block that describes the whole page; its
// descriptor is eng_page_image.
extern KDL_IMAGE_BLOCK eng_page_block;
extern KDL_PAGE_IMAGE& eng_page_image;
extern KDL_PAGE_INFO eng_page_info;

// 1 when the page's x or y resolution is below 230 dpi, else 0.
int eng_page_low_res(void);

// The 16-bit page-analysed flag: 1 once the band passes analysed the page
// as it stands; every change of the page image clears it.
extern int16_t eng_page_analysed;
// eng_page_analysed := 0 (eng_page_analysed_clear) or 1 (eng_page_analysed_set).
void eng_page_analysed_clear(void);
void eng_page_analysed_set(void);

// The 16-bit pre-pass flag: 1 while the page is being prepared during
// loading (set by the loading entry at the start of a preparation round
// while the page still arrives), 0 otherwise.
extern int16_t eng_page_prepass;
// The pre-pass flag; no side effect.
int16_t eng_page_prepass_flag(void);

// The three 16-bit page notes the band passes raise before they end early:
// the page should be turned (orientation), cleaned (tiles of speckle
// noise) or was deskewed. Each setter sets its note to 1.
extern int16_t eng_page_orient_note;
extern int16_t eng_page_tiles_note;
extern int16_t eng_page_deskewed_note;
void eng_page_note_orient(void);
void eng_page_note_tiles(void);
void eng_page_note_deskewed(void);
