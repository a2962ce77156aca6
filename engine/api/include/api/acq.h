// acq.h: acquisition and page loading.
//
//   records:    sn_scan_buffer, KDL_SCANNER, KDL_ACQ (KDL_IMAGE_BLOCK: page.h)
//   entries:    D_ResetAcquisition, D_InspectAcquisition, D_LoadImage,
//               D_GetImage, D_CancelAcquisition
//   blocks:     acq_blocks_loaded, acq_blocks_collapse, acq_page_update
//   life cycle: acq_startup, acq_dpi_clear, acq_buffer_free, acq_end_session,
//               acq_reset
//   scanner:    eng_scanner_set, eng_scanner_get
//
// One page buffer holds the page while it is loaded, prepared and
// recognised: 32 long rows of margin, the page rows, a pad that lets a
// quarter turn stay in place, 32 long rows of margin. The page arrives in
// blocks of whole 32-row runs so that recognition can start on the top of
// a page while later rows still arrive.
#pragma once
#include "api/page.h"

#include <cstddef>
#include <cstdint>

struct KDL_IOP;
struct TAGOBJ;

// The scanner-driver buffer record handed to sn_addbuf: 44 bytes,
// little-endian. The driver owns the bytes not named here.
struct sn_scan_buffer {
  uint8_t bytes[44];
};
enum {
  SN_BUF_CAPACITY = 0,   // 32 bits: capacity in bytes
  SN_BUF_ADDRESS = 4,    // 64 bits: address of the block's first row
  SN_BUF_LINES = 12,     // signed 16 bits: lines the driver filled
  SN_BUF_LINE_BYTES = 18 // signed 16 bits: bytes per line the driver used
};
static_assert(sizeof(sn_scan_buffer) == 44, "the driver's record is 44 bytes");
static_assert(SN_BUF_ADDRESS + 8 <= SN_BUF_LINES, "the address ends before the line count");

// The scanner wrappers the host installs; the engine calls nothing else
// of the driver. Items and codes are 16-bit values widened with their sign.
struct KDL_SCANNER {
  int32_t (*config)(int32_t item, int32_t option, int32_t length, void* value);
  int32_t (*inq)(int32_t item, int32_t length, void* value);
  int32_t (*addbuf)(sn_scan_buffer* buffer);
  int32_t (*delbuf)(void);       // 0 once no buffer is left
  int32_t (*error)(int32_t code);
  int32_t (*start)(void);
  int32_t (*scanned_buf)(void);  // nonzero when a buffer was filled
  int32_t (*abort)(void);
};
// The table stays the caller's; null removes it (a scanner source then
// fails with -700).
void eng_scanner_set(const KDL_SCANNER* scanner);
const KDL_SCANNER* eng_scanner_get(void);

// Page-wide acquisition state.
struct KDL_ACQ {
  int32_t source;           // 0 scanner, 1 host blocks
  int32_t kind;             // compression kind
  int32_t in_bpr;           // input bytes per row
  int32_t prepass;          // block pre-pass flags
  int16_t bit_order;        // 1: an input byte's low bit is its first pixel
  int32_t x_dpi, y_dpi;
  int32_t height, width, depth;
  int32_t x_origin, y_origin;
  int32_t bpr;              // page bytes per row
  int64_t page_bytes;       // height * bytes per row
  int64_t remaining;        // bytes still expected for the page
  int64_t block_bytes;
  int32_t block_rows;       // rows per block
  int64_t margin_bytes;     // one margin of 32 long rows
  int64_t pad_bytes;        // rotation pad
  int64_t buffer_size;      // bytes of the page buffer in use
  int32_t blocks;           // number of blocks
  KDL_IMAGE_BLOCK* head;
  KDL_IMAGE_BLOCK* current;
  int32_t strip_rows;       // rows per strip of the input
  int32_t strip_counter;    // rows left in the current strip
  int32_t range_low, range_high;
  int32_t acq_abort;        // set by D_CancelAcquisition while loading
  int32_t recog_abort;      // set by D_CancelAcquisition while recognising
};
extern KDL_ACQ eng_acq;

// D_ResetAcquisition: announces a page. Every parameter is checked first
// (-100, nothing changed). `percent` is the block height in percent of the
// page height; on return it holds the percentage used. Returns 0, -100,
// -120 (gate), -130 (memory) or -700 (scanner).
int D_ResetAcquisition(int32_t source, int32_t kind, int32_t* percent, int32_t prepass,
                       int32_t x_dpi, int32_t y_dpi, int32_t x_origin, int32_t y_origin,
                       int32_t height, int32_t width, int32_t depth, int32_t in_bpr,
                       int32_t spare, int32_t strip_rows, int32_t range_low,
                       int32_t range_high, int32_t bit_order);

// D_InspectAcquisition: tag 1 x dpi, 2 y dpi, 3 x origin, 4 y origin,
// 5 depth, 6 width, 7 rows loaded, 8 leading blocks loaded, 9 bytes still
// expected, 10 bytes per row. Another tag gives -101; the others are still
// filled.
int D_InspectAcquisition(int32_t count, TAGOBJ* items);

// D_LoadImage: loads the next piece of the current block. *flags: bit 0
// the page's data ended, bit 1 a strip ended. Returns the bytes the block
// still expects (above 0), 0 when it completed, or a negative status
// (-500 after a complete page, -1 from IopCheck, -510 bad data, -700
// scanner, -140 cancelled, -810 and others from the block pre-pass).
int D_LoadImage(KDL_IOP* iop, int32_t* flags);

// D_GetImage: the page's first row, bytes per row, width and height; each
// out-argument may be null.
int D_GetImage(uint8_t** data, int32_t* bpr, int32_t* width, int32_t* height);

// D_CancelAcquisition: stops the scanner; while loading, preprocessing or
// recognising only sets a flag that the running entry acts on.
int D_CancelAcquisition(void);

// Blocks from the head whose rows are complete, up to the first that is not.
int32_t acq_blocks_loaded(void);
// Frees the blocks and leaves the page record as the only block.
void acq_blocks_collapse(void);
// After a turn: the page record takes the descriptor's geometry; flags
// 0x8/0x10 (quarter turns) swap the resolutions, 0x20 drops the pad.
void acq_page_update(const KDL_PAGE_IMAGE* turned, uint32_t flags);
// Stops the scanner, frees the blocks, clears the page record, state bits
// 0x130 and 0x10000 and both abort flags.
void acq_reset(void);

// Life cycle.
int acq_startup(void);       // engine start-up: the pool "image"
void acq_dpi_clear(void);    // start-up and session start
void acq_buffer_free(void);  // shutdown
void acq_end_session(void);  // session end

// Block geometry for a page: rows per block and the percentage written
// back, from the percentage asked, the height and the zone maps' vertical
// cell shift. Exposed for the tests.
struct acq_geometry {
  int32_t block_rows;
  int32_t percent;
  int32_t blocks;
  int64_t block_bytes;
  int64_t page_bytes;
};
acq_geometry acq_block_geometry(int32_t kind, int32_t percent, int32_t height, int32_t bpr,
                                int32_t y_shift);
