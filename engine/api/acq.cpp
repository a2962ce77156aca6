// acq.cpp: acquisition and page loading.
//
//   entries:    D_ResetAcquisition, D_InspectAcquisition, D_LoadImage,
//               D_GetImage, D_CancelAcquisition
//   blocks:     acq_block_geometry, acq_blocks_loaded, acq_blocks_collapse,
//               acq_page_update
//   life cycle: acq_startup, acq_dpi_clear, acq_buffer_free, acq_end_session,
//               acq_reset
//   scanner:    eng_scanner_set, eng_scanner_get
#include "api/acq.h"

#include "api/iop.h"
#include "api/prepctl.h"

#include <core/host.h>
#include <core/mem.h>
#include <core/recparams.h>
#include <core/values.h>
#include <format/format.h>
#include <page/blob.h>
#include <page/decode.h>
#include <page/prep.h>
#include <page/region.h>
#include <page/zonemap.h>

#include <cstring>
#include <utility>

// Shared by the whole acquisition: D_ResetAcquisition lays out the page here, D_LoadImage moves
// current along the block list and lowers remaining, and acq_reset drops the list again.
KDL_ACQ eng_acq;

namespace {

// Borrowed, not copied: the driver table must outlive its use here. Null means no driver, and
// single entries may be null too.
const KDL_SCANNER* scanner;

int image_pool;          // the pool "image": page buffers, oom handler does nothing
uint8_t* page_buffer;    // the page buffer, reused while it is large enough
int64_t page_buffer_size;

enum : int32_t { SIDE_MAX = 32767, KIND_ONE_MIB = 9 };

// Both helpers expect values that are not negative. For 101, ceil_div by 32 gives 4 and ceil32
// gives 128.
int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }
int64_t ceil32(int64_t v) { return (v + 31) / 32 * 32; }

// The copy avoids an unaligned read from the byte array and takes the value in the machine's own
// byte order.
int16_t get16(const sn_scan_buffer* b, int at) {
  int16_t v;
  std::memcpy(&v, b->bytes + at, 2);
  return v;
}

// With no driver or no error entry the answer is -15, which callers read as failure. That also
// stops load_scanner before it touches a null scanner.
int32_t sn_error(int32_t code) { return scanner && scanner->error ? scanner->error(code) : -15; }

// Deletes every buffer the driver holds.
void sn_delete_all(void) {
  if (!scanner || !scanner->delbuf) return;
  // A driver answers 0 once none is left; one that never does is not
  // followed beyond the buffers the engine registered.
  for (int32_t n = 0; n <= eng_acq.blocks && scanner->delbuf() != 0; n++) {
  }
}

// The scan is aborted before its buffers are withdrawn. Source 0 is also the zeroed state, so this
// can run when no scan was started.
void scanner_stop(void) {
  if (eng_acq.source != 0) return;
  if (scanner && scanner->abort) scanner->abort();
  sn_delete_all();
  sn_error(1);
}

void blocks_free(void) {
  for (KDL_IMAGE_BLOCK* b = eng_acq.head; b;) {
    KDL_IMAGE_BLOCK* next = b->next;
    // After acq_blocks_collapse the list consists of the static page record, which must not be
    // freed. The pixels are not freed here either: they belong to the page buffer.
    if (b != &eng_page_block) {
      if (b->scan) mem_free(b->scan);
      mem_free(b);
    }
    b = next;
  }
  eng_acq.head = eng_acq.current = nullptr;
}

// The drop of a page before its last block: the decoder's state goes too.
void decoder_discard(void) {
  for (KDL_IMAGE_BLOCK* b = eng_acq.head; b; b = b->next)
    if (b->image.carry) prep_image_discard(&b->image, eng_acq.kind);
  if (eng_page_block.image.carry) prep_image_discard(&eng_page_block.image, eng_acq.kind);
}

// The zone maps' vertical cell shift at the page's resolution.
int32_t zone_y_shift(void) {
  int xs = 4, ys = 4;
  zone_map_shifts(&xs, &ys);
  return ys;
}

bool kind_ok(int32_t kind) { return kind >= 0 && kind <= 11; }

// The first block of the page descriptor: whole page, nothing loaded.
void page_record_start(uint8_t* first_row) {
  KDL_PAGE_IMAGE& p = eng_page_block.image;
  p = KDL_PAGE_IMAGE{};
  // Data and end being equal means nothing is loaded. D_LoadImage derives the page's row count
  // from their distance.
  p.data = p.end = p.row = first_row;
  p.bpr = eng_acq.bpr;
  p.width = eng_acq.width;
  p.x_origin = eng_acq.x_origin;
  p.y_origin = eng_acq.y_origin;
  p.phase = PAGE_PHASE_FIRST;
  p.depth = eng_acq.depth;
  // The cast cannot overflow, because D_ResetAcquisition refuses a page whose buffer would exceed
  // INT32_MAX bytes.
  p.expected = int32_t(eng_acq.page_bytes);
  eng_page_block.scan = nullptr;
  eng_page_block.next = nullptr;
  eng_page_block.flags = 0;
}

// Sets up the block after `done`, which just completed.
void next_block_setup(const KDL_IMAGE_BLOCK* done) {
  KDL_IMAGE_BLOCK* n = done->next;
  if (!n) return;
  sn_scan_buffer* scan = n->scan;
  KDL_IMAGE_BLOCK* after = n->next;
  n->image = done->image;  // the decoder's phase and carry continue
  // The caller must already have taken the finished block's bytes off remaining. For a page of
  // 50000 bytes in blocks of 19200, remaining is 30800 for the second block, which expects 19200,
  // and 11600 for the third, which expects just that.
  n->image.expected = int32_t(eng_acq.remaining < eng_acq.block_bytes ? eng_acq.remaining
                                                                       : eng_acq.block_bytes);
  // Starting where the finished block ended keeps the page one unbroken run of bytes.
  n->image.data = n->image.end = n->image.row = done->image.end;
  n->image.y_origin = done->image.y_origin + eng_acq.block_rows;
  n->image.rows = 0;
  // In the same example the second block has more set, since 30800 exceeds 19200, and the third
  // has it clear.
  n->image.more = after && eng_acq.remaining > eng_acq.block_bytes ? 1 : 0;
  n->scan = scan;
  n->next = after;
  n->flags = 0;
  // The carry moved on with the copy; the finished block keeps none.
  const_cast<KDL_IMAGE_BLOCK*>(done)->image.carry = 0;
}

}  // namespace

void eng_scanner_set(const KDL_SCANNER* s) { scanner = s; }
const KDL_SCANNER* eng_scanner_get(void) { return scanner; }

// Blocks are whole rows, and height and bpr must be above 0 because both are divisors. With 10
// percent of 3300 rows, bpr 320 and shift 4, 330 rows round up to 352: 112640 bytes per block,
// 1056000 per page, 10 blocks, and a reported percent of 10.
acq_geometry acq_block_geometry(int32_t kind, int32_t percent, int32_t height, int32_t bpr,
                                int32_t y_shift) {
  acq_geometry g{};
  // This kind is one fixed block whose size does not depend on percent or bpr.
  if (kind == KIND_ONE_MIB) {
    g.page_bytes = g.block_bytes = 1 << 20;
    g.percent = 100;
    g.block_rows = height;
    g.blocks = 1;
    return g;
  }
  // A block spans at least two vertical zone-map cells, capped at 96 rows: shift 4 gives 32, shift
  // 6 would give 128 and is held to 96.
  int64_t smallest = int64_t(1) << (y_shift + 1);
  if (smallest > 96) smallest = 96;
  int64_t rows = ceil_div(int64_t(percent) * height, 100);
  if (rows < smallest) rows = smallest;
  rows = ceil32(rows);
  // Rounding to 32 can pass the end of a small page: all of a 50-row page becomes 64 rows and is
  // cut back to 50.
  if (rows > height) rows = height;
  g.block_rows = int32_t(rows);
  g.block_bytes = rows * bpr;
  g.page_bytes = int64_t(height) * bpr;
  g.percent = int32_t(rows * 100 / height);
  g.blocks = int32_t(ceil_div(g.page_bytes, g.block_bytes));
  return g;
}

// The order matters. The driver must give up its buffers before their records are freed, and the
// decoder's carry is found by walking the block list. The page buffer itself is kept for the next
// page.
void acq_reset(void) {
  scanner_stop();
  decoder_discard();
  blocks_free();
  std::memset(&eng_page_block, 0, sizeof eng_page_block);
  // A page whose last block failed its pre-pass leaves nothing behind to
  // be read as a page image.
  eng_status_set(1, -int32_t(STATE_ACQUISITION | STATE_LOADING | STATE_PREPROCESSING | STATE_PAGE_IMAGE));
  // A flag left set here would make the next load stop at once.
  eng_acq.acq_abort = eng_acq.recog_abort = 0;
}

// Each stage runs only while rc is 0, and the tail cleans up for all of them. After any nonzero
// result, refused arguments included, no block list remains. On success percent is overwritten
// with the share actually used.
int D_ResetAcquisition(int32_t source, int32_t kind, int32_t* percent, int32_t prepass,
                       int32_t x_dpi, int32_t y_dpi, int32_t x_origin, int32_t y_origin,
                       int32_t height, int32_t width, int32_t depth, int32_t in_bpr,
                       int32_t /*spare*/, int32_t strip_rows, int32_t range_low,
                       int32_t range_high, int32_t bit_order) {
  int rc = eng_state_gate(40);
  if (rc == 0) {
    // The null test on percent has to precede its use. Prepass may hold bits 0x1, 0x40 and 0x100
    // only, so 0x41 passes and 0x2 gives -100. Height and width must pass even for a scanner,
    // whose own sizes replace them later.
    const bool ok = (source == 0 || source == 1) && kind_ok(kind) && percent && *percent >= 1 &&
                    *percent <= 100 && (prepass & ~(0x1 | 0x40 | 0x100)) == 0 && x_dpi > 0 &&
                    y_dpi > 0 && height > 0 && height <= SIDE_MAX && width > 0 &&
                    width <= SIDE_MAX && x_origin >= 0 && x_origin <= width && y_origin >= 0 &&
                    y_origin <= height && (depth == 0 || depth == 1) && in_bpr >= width / 8 &&
                    strip_rows >= 0 && strip_rows <= height && range_high >= 0 &&
                    range_low >= 0 && range_low <= range_high;
    if (!ok) rc = -100;
  }
  if (rc == 0) {
    eng_acq.source = source;
    eng_acq.kind = kind;
    eng_acq.in_bpr = in_bpr;
    eng_acq.bit_order = int16_t(bit_order & 1);

    // What the previous page left.
    region_purge(263);
    region_purge(264);
    doc_page_release();
    eng_zone_maps_free();
    prep_zoned_clear();
    prep_fresh_run_set();
    // rec_line_pieces_free: recognition's line-piece lists.

    acq_reset();
    mem_imlife_create();
    eng_status_set(1, -int32_t(STATE_PAGE_IMAGE));

    if (source == 0) {
      // Zeroed so that a driver without an inquiry entry yields a size of 0, which is refused
      // below with -700.
      uint8_t answer[8] = {};
      if (scanner && scanner->config) scanner->config(24, 4, 0, nullptr);
      if (scanner && scanner->inq) scanner->inq(38, 8, answer);
      int16_t h, w;
      // Height comes from bytes 4 and 5 and width from bytes 6 and 7, each as a signed 16-bit
      // value.
      std::memcpy(&h, answer + 4, 2);
      std::memcpy(&w, answer + 6, 2);
      height = h;
      width = w;
      // The driver's sizes meet the checks the host's do.
      if (!scanner || height <= 0 || width <= 0 || x_origin > width || y_origin > height ||
          strip_rows > height)
        rc = -700;
    }
  }
  if (rc == 0) {
    eng_acq.x_dpi = x_dpi;
    eng_acq.y_dpi = y_dpi;
    eng_acq.depth = depth;
    eng_acq.height = height;
    eng_acq.width = width;
    eng_acq.x_origin = x_origin;
    eng_acq.y_origin = y_origin;
    eng_acq.range_low = range_low;
    eng_acq.range_high = range_high;
    // Bitmap rows are padded to whole 32-bit words: 2550 pixels take 80 words, or 320 bytes. A
    // page without bitmap stores one 10-byte record per row.
    eng_acq.bpr = depth == 1 ? int32_t(ceil_div(width, 32) * 4) : 10;
    eng_status_set(20, 0);
    recog_resolution.x_dpi = uint16_t(x_dpi);
    recog_resolution.y_dpi = uint16_t(y_dpi);
    recog_resolution.orientation = 0;
    // The size in hundredths of an inch: 2550 pixels at 300 dpi give 850.
    recog_resolution.width_100 = uint16_t(int64_t(width) * 100 / x_dpi);
    recog_resolution.height_100 = uint16_t(int64_t(height) * 100 / y_dpi);
    eng_page_info.x_dpi = x_dpi;
    eng_page_info.y_dpi = y_dpi;
    eng_page_info.height = height;
    eng_page_info.bpr_width = width;
    eng_page_info.double_rows = eng_page_info.double_cols = 0;
    eng_page_info.range_low = range_low;
    eng_page_info.range_high = range_high;
    eng_acq.prepass = prepass;
    // Rows per strip of 0 would never let a row be decoded: the page is
    // one strip then.
    eng_acq.strip_rows = eng_acq.strip_counter = strip_rows > 0 ? strip_rows : height;

    const acq_geometry g = acq_block_geometry(kind, *percent, height, eng_acq.bpr, zone_y_shift());
    *percent = g.percent;
    eng_acq.block_rows = g.block_rows;
    eng_acq.block_bytes = g.block_bytes;
    eng_acq.page_bytes = g.page_bytes;
    eng_acq.blocks = g.blocks;
    // Margins and padding are measured along the longer side, so they are as large for a page
    // turned by a quarter. For 2550 by 3300 a long row is 416 bytes and each margin 13312.
    const int64_t long_row = ceil_div(width > height ? width : height, 32) * 4;
    eng_acq.margin_bytes = 32 * long_row;
    const int64_t wpad = ceil32(width) - width, hpad = ceil32(height) - height;
    // Padding makes room for rounding the sides up to multiples of 32. For 2550 by 3300 the gaps
    // are 10 and 28, so 28 long rows, or 11648 bytes, are added.
    eng_acq.pad_bytes = kind == KIND_ONE_MIB ? 0 : long_row * (wpad > hpad ? wpad : hpad);
    const int64_t need = 2 * eng_acq.margin_bytes + eng_acq.page_bytes + eng_acq.pad_bytes;
    // Buffer size and expected byte counts are stored as 32-bit integers elsewhere, so a larger
    // total is refused before anything is allocated.
    if (need > INT32_MAX) rc = -130;
    if (rc == 0 && need > page_buffer_size) {
      // The old buffer goes first, so the two never take up memory together. Pointer and size are
      // cleared before the new request, so a failure leaves an empty pair and the next page starts
      // afresh.
      if (page_buffer) mem_free(page_buffer);
      page_buffer = nullptr;
      page_buffer_size = 0;
      page_buffer = static_cast<uint8_t*>(mem_pool_alloc_size(image_pool, size_t(need)));
      if (!page_buffer) rc = -130;
      else page_buffer_size = need;
    }
    if (rc == 0) {
      eng_acq.buffer_size = need;
      // All of the buffer is cleared, not just the part this page needs, so margins and padding
      // hold nothing from an earlier, larger page.
      std::memset(page_buffer, 0, size_t(page_buffer_size));
      eng_page_info.buffer = page_buffer;
      eng_page_info.buffer_size = int32_t(page_buffer_size);
      page_record_start(page_buffer + eng_acq.margin_bytes);
      eng_acq.remaining = eng_acq.page_bytes;
    }
  }
  if (rc == 0) {
    // The block list: consecutive runs of block bytes of the one buffer.
    KDL_IMAGE_BLOCK** link = &eng_acq.head;
    for (int32_t i = 0; i < eng_acq.blocks && rc == 0; i++) {
      auto* b = static_cast<KDL_IMAGE_BLOCK*>(mem_alloc_nonfatal(sizeof(KDL_IMAGE_BLOCK)));
      if (!b) {
        rc = -130;
        break;
      }
      *b = eng_page_block;
      // The copied page record supplies the common fields; the pointers are then moved to this
      // block's own stretch of the buffer.
      b->image.data = b->image.end = b->image.row =
          eng_page_block.image.data + int64_t(i) * eng_acq.block_bytes;
      b->next = nullptr;
      *link = b;
      // Linked before its scan record is allocated, so that blocks_free reaches this block too if
      // that allocation fails. Its scan pointer is still null then.
      link = &b->next;
      if (source == 0) {
        b->scan = static_cast<sn_scan_buffer*>(mem_alloc_nonfatal(sizeof(sn_scan_buffer)));
        if (!b->scan) {
          rc = -130;
          break;
        }
        std::memset(b->scan, 0, sizeof *b->scan);
        // The last block holds only the page's remaining rows: a driver
        // that fills its whole capacity stays inside the page buffer.
        const int64_t left = eng_acq.page_bytes - int64_t(i) * eng_acq.block_bytes;
        const uint32_t cap = uint32_t(left < eng_acq.block_bytes ? left : eng_acq.block_bytes);
        const uint64_t addr = uint64_t(uintptr_t(b->image.data));
        std::memcpy(b->scan->bytes + SN_BUF_CAPACITY, &cap, 4);
        std::memcpy(b->scan->bytes + SN_BUF_ADDRESS, &addr, 8);
        if (scanner->addbuf) scanner->addbuf(b->scan);
        // The driver is asked after each buffer. On an error the ones it already took are
        // withdrawn here, before the tail frees the memory they point to.
        if (sn_error(0) != 0) {
          sn_delete_all();
          rc = -700;
        }
      }
    }
    if (rc == 0) {
      KDL_IMAGE_BLOCK* h = eng_acq.head;
      h->image.expected = int32_t(eng_acq.block_bytes < eng_acq.remaining ? eng_acq.block_bytes
                                                                           : eng_acq.remaining);
      h->image.more = eng_acq.blocks > 1 ? 1 : 0;
      // Loading begins at the head, and D_LoadImage moves on only when a block expects nothing
      // more.
      eng_acq.current = h;
    } else if (source == 0 && rc == -130) {
      // The -700 path has already withdrawn its buffers; running out of memory partway leaves that
      // to this branch.
      sn_delete_all();
    }
  }
  if (rc == 0) {
    eng_new_page_reset();
    prep_text_limits_reset();
    prep_blob_class_reset();
    eng_value_set(16, 2);
    eng_status_set(23, 0);
    eng_status_set(1, int32_t(STATE_ACQUISITION));
    if (source == 0) {
      if (scanner->start) scanner->start();
      // The answer is judged by its low 16 bits as a signed number, so 0xFFFF counts as -1 and
      // fails.
      if (int16_t(sn_error(0)) < 0) {
        sn_delete_all();
        rc = -700;
      }
    }
  }
  if (rc != 0) {
    // Only the block list is freed. A page buffer obtained above stays for the next attempt.
    if (eng_acq.head) blocks_free();
    eng_status_set(1, -int32_t(STATE_ACQUISITION));
  }
  eng_page_info.deskew = 0;
  eng_page_prepass = 0;
  eng_page_analysed_clear();
  // zone_kinds_mark_present: text and graphics marked changed for the next
  // zoning (zone maps).
  return rc;
}

int32_t acq_blocks_loaded(void) {
  int32_t n = 0;
  // Blocks are loaded in list order, so counting can stop at the first one not yet marked.
  for (const KDL_IMAGE_BLOCK* b = eng_acq.head; b && (b->flags & ACQ_BLOCK_LOADED); b = b->next)
    n++;
  return n;
}

int D_InspectAcquisition(int32_t count, TAGOBJ* items) {
  const int gate = eng_state_gate(24);
  if (gate != 0) return gate;
  int rc = 0;
  // A null item array skips the loop and returns 0, whatever the count.
  for (int32_t i = 0; i < count && items; i++) {
    int32_t v;
    switch (items[i].tag) {
      case 1: v = eng_acq.x_dpi; break;
      case 2: v = eng_acq.y_dpi; break;
      case 3: v = eng_acq.x_origin; break;
      case 4: v = eng_acq.y_origin; break;
      case 5: v = eng_acq.depth; break;
      case 6: v = eng_acq.width; break;
      case 7: v = eng_page_block.image.rows; break;
      case 8: v = acq_blocks_loaded(); break;
      case 9: v = int32_t(eng_acq.remaining); break;
      case 10: v = eng_acq.bpr; break;
      // An unknown tag leaves its value untouched and the loop goes on, so the other items are
      // still filled although the result is -101.
      default: rc = -101; continue;
    }
    items[i].value = v;
  }
  return rc;
}

namespace {

// Loads from the scanner into the block: the bytes produced, or -700.
int64_t load_scanner(KDL_IMAGE_BLOCK* b) {
  for (;;) {
    if (int16_t(sn_error(1)) < 0) return -700;
    if (scanner->scanned_buf && scanner->scanned_buf() != 0) break;
    C_interact(1);
    // D_CancelAcquisition only sets this flag while a load runs, so the block is still valid here.
    // The 0 returned becomes -140 in D_LoadImage.
    if (eng_acq.acq_abort) return 0;
  }
  const int64_t lines = get16(b->scan, SN_BUF_LINES);
  const int64_t line_bytes = get16(b->scan, SN_BUF_LINE_BYTES);
  int64_t produced = lines > 0 && line_bytes > 0 ? lines * line_bytes : 0;
  // A driver that claims more than the block holds is held to the block.
  if (produced > b->image.expected) produced = b->image.expected > 0 ? b->image.expected : 0;
  // Rows are counted with the page's own row length, not with the one the driver reports.
  b->image.rows = int32_t(produced / eng_acq.bpr);
  b->image.end += produced;
  b->image.expected -= int32_t(produced);
  return produced;
}

// Loads 10-byte records of a page without bitmap, never past its rows.
int64_t load_records(KDL_IMAGE_BLOCK* b, KDL_IOP* iop) {
  int64_t produced = 0;
  // The expected count is tested before each read, so a record is fetched only when a full 10
  // bytes of room are left.
  while (b->image.expected >= 10 && iop->read(b->image.end, 10, 1, iop->handle) == 1) {
    b->image.end += 10;
    b->image.expected -= 10;
    produced += 10;
  }
  // Expecting nothing more completes the block in this one call, however few records arrived.
  b->image.expected = 0;
  return produced;
}

}  // namespace

// Each call does one step on the current block. A positive result is the number of bytes the block
// still lacks; once it lacks none, the result is that of its pre-pass. A negative result past the
// opening checks means the acquisition has been dropped.
int D_LoadImage(KDL_IOP* iop, int32_t* flags) {
  if (eng_status_get(1) & STATE_PAGE_IMAGE) return -500;
  int rc = eng_state_gate(30);
  if (rc != 0) return rc;
  rc = IopCheck(iop);
  if (rc != 0) return rc;
  int32_t out = 0;
  eng_status_set(1, int32_t(STATE_LOADING));
  KDL_IMAGE_BLOCK* b = eng_acq.current;
  KDL_PAGE_IMAGE& page = eng_page_block.image;
  bool cut = false;
  int64_t produced = 0;
  if (!b) {
    rc = -500;
  } else if (eng_acq.source == 0) {
    produced = load_scanner(b);
    if (produced < 0) rc = int(produced);
  } else if (eng_acq.depth == 1) {
    const int r = prep_image_decode(&b->image, eng_acq.kind, eng_acq.in_bpr,
                                    &eng_acq.strip_counter, iop, eng_acq.bit_order);
    if (r < 0) rc = r;
    else produced = r;
  } else {
    produced = load_records(b, iop);
    // What was read counts as the whole page, so the end test below finds nothing left.
    eng_acq.remaining = produced;
  }
  bool ended = false;
  if (rc == 0 && b && eng_acq.source == 1) {
    const bool eof = iop->eof(iop->handle) != 0;
    // End of stream together with new bytes does not end the page yet; the next call, which
    // produces nothing, does. A full page ends at once, whether or not the stream has more.
    if ((eof && produced == 0) || eng_acq.remaining - produced <= 0) {
      ended = true;
      out |= 1;
      // The stream ended before the page did: the page is the rows it got.
      cut = eof;
    }
    // Bit 2 reports a finished strip. The page's end closes a short last strip too, but a call
    // that produced nothing reports none.
    if (produced > 0 && (eng_acq.strip_counter <= 0 || ended)) {
      eng_acq.strip_counter = eng_acq.strip_rows;
      out |= 2;
    }
  }
  if (rc == 0 && b) {
    // Blocks lie one after another, so the end of the current block is also the end of the page so
    // far.
    page.end = b->image.end;
    page.rows = int32_t((page.end - page.data) / eng_acq.bpr);
    eng_acq.remaining = ended ? 0 : eng_acq.remaining - produced;
    if (eng_acq.remaining < 0) eng_acq.remaining = 0;
    if (cut) {
      // If 1000 rows of 320 bytes arrived for a page of 3300, the distance is 320000 bytes and the
      // height becomes 1000.
      eng_acq.height = page.rows;
      eng_page_info.height = page.rows;
      eng_acq.page_bytes = int64_t(page.rows) * eng_acq.bpr;
    }
    // When the page ended early remaining is 0, which brings this to 0 as well and lets the
    // unfilled block count as complete.
    if (b->image.expected > eng_acq.remaining) b->image.expected = int32_t(eng_acq.remaining);
    rc = b->image.expected;
    C_interact(1);
  }
  if (rc == 0 && b && b->image.expected == 0) {
    b->flags = ACQ_BLOCK_LOADED;
    eng_acq.current = b->next;
    eng_status_set(1, -int32_t(STATE_LOADING));
    if (eng_acq.remaining == 0) {
      eng_page_block.flags = ACQ_BLOCK_LOADED;
      eng_status_set(1, int32_t(STATE_PAGE_IMAGE));
      page.phase = PAGE_PHASE_DONE;
      page.expected = 0;
    } else {
      // Runs before the finished block's pre-pass, so the next block takes over the state as the
      // decoder left it. It relies on remaining having been lowered above.
      next_block_setup(b);
    }
    // A page without a bitmap has no rows of whole 32-bit words to prepare.
    rc = eng_acq.depth == 0 ? -810 : prep_block_prepass(b, uint32_t(eng_acq.prepass));
    if (eng_acq.remaining == 0) eng_status_set(1, -int32_t(STATE_ACQUISITION | STATE_LOADING));
  }
  if (rc < 0 || eng_acq.acq_abort) {
    // A cancelled load reports the stop, also when its block still
    // expected bytes: the acquisition is gone either way.
    if (rc >= 0) rc = -140;
    // This also clears acq_abort, so one cancel stops one load.
    acq_reset();
  }
  // Written on failure too, but not when one of the opening checks returned early.
  if (flags) *flags = out;
  return rc;
}

// Any output pointer may be null. The data pointer leads into the shared page buffer, so the
// caller must not free it, and it goes stale when a larger page or acq_buffer_free replaces that
// buffer.
int D_GetImage(uint8_t** data, int32_t* bpr, int32_t* width, int32_t* height) {
  const int gate = eng_state_gate(13);
  if (gate != 0) return gate;
  if (data) *data = eng_page_block.image.data;
  if (bpr) *bpr = eng_page_block.image.bpr;
  if (width) *width = eng_page_block.image.width;
  if (height) *height = eng_page_info.height;
  return 0;
}

// While recognition or loading runs, only a flag is raised, because that code still uses the
// blocks; D_LoadImage does the reset itself when it sees its flag. With nothing running, the page
// is dropped here.
int D_CancelAcquisition(void) {
  const int gate = eng_state_gate(4);
  if (gate != 0) return gate;
  scanner_stop();
  const uint32_t state = uint32_t(eng_status_get(1));
  if (state & STATE_RECOG_RUNNING) {
    eng_acq.recog_abort = 1;
  } else if (state & (STATE_LOADING | STATE_PREPROCESSING)) {
    eng_acq.acq_abort = 1;
  } else {
    acq_reset();
  }
  return 0;
}

void acq_blocks_collapse(void) {
  if (!eng_acq.head) return;
  // No pixels move: the blocks were consecutive parts of the buffer the page record already
  // covers. Calling this again does no harm, since blocks_free spares that record.
  blocks_free();
  eng_page_block.next = nullptr;
  eng_acq.head = eng_acq.current = &eng_page_block;
}

// Sizes and origins are taken over, but not the data pointer: the changed pixels must already
// start at the page record's own address.
void acq_page_update(const KDL_PAGE_IMAGE* t, uint32_t flags) {
  KDL_PAGE_IMAGE& p = eng_page_block.image;
  p.width = t->width;
  p.rows = t->rows;
  p.bpr = t->bpr;
  p.x_origin = t->x_origin;
  p.y_origin = t->y_origin;
  eng_acq.width = t->width;
  eng_acq.height = t->rows;
  eng_acq.bpr = t->bpr;
  // The page counts as a single block from here on, in line with acq_blocks_collapse.
  eng_acq.page_bytes = eng_acq.block_bytes = int64_t(t->rows) * t->bpr;
  p.end = p.data + eng_acq.page_bytes;
  eng_page_info.height = t->rows;
  eng_page_info.bpr_width = t->width;
  // Either bit swaps the resolutions, and both together swap them once: 200 by 100 dpi becomes 100
  // by 200 in all three records.
  if (flags & (0x8 | 0x10)) {
    std::swap(eng_acq.x_dpi, eng_acq.y_dpi);
    std::swap(eng_page_info.x_dpi, eng_page_info.y_dpi);
    std::swap(recog_resolution.x_dpi, recog_resolution.y_dpi);
  }
  if (flags & 0x20) eng_acq.pad_bytes = 0;
}

// Pointers are cleared without being freed, so a buffer from an earlier run must be gone before
// this. The pool's handler ignores a lack of memory, which is why D_ResetAcquisition tests for
// null.
int acq_startup(void) {
  eng_acq = KDL_ACQ{};
  page_buffer = nullptr;
  page_buffer_size = 0;
  image_pool = mem_pool_create("image", MEM_CAT_IMAGE, 0, -1, -1, mem_oom_ignore);
  return 0;
}

void acq_dpi_clear(void) {
  eng_acq.x_dpi = eng_acq.y_dpi = 0;
  eng_page_info.x_dpi = eng_page_info.y_dpi = 0;
}

// Blocks and the page record still point into the freed memory afterwards, so they must be dropped
// or cleared before anyone reads them, as acq_end_session does.
void acq_buffer_free(void) {
  if (page_buffer) mem_free(page_buffer);
  page_buffer = nullptr;
  page_buffer_size = 0;
  eng_page_info.buffer = nullptr;
  eng_page_info.buffer_size = 0;
}

void acq_end_session(void) {
  // This comes first because it needs both the block list and the kind, which the following lines
  // free or wipe.
  decoder_discard();
  acq_buffer_free();
  blocks_free();
  std::memset(&eng_page_block, 0, sizeof eng_page_block);
  // Source and kind are carried across the wipe; everything else in the acquisition state returns
  // to zero.
  const int32_t source = eng_acq.source, kind = eng_acq.kind;
  eng_acq = KDL_ACQ{};
  eng_acq.source = source;
  eng_acq.kind = kind;
  eng_page_info.x_dpi = eng_page_info.y_dpi = eng_page_info.height = 0;
  eng_page_info.bpr_width = eng_page_info.deskew = 0;
}
