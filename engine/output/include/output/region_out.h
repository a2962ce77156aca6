// region_out.h: region-by-region output as the region store drives it, and
// the byte tables of the region image writer.
//
//   record:        KDL_REGION_OUTPUT
//   text:          out_region_reset, out_region_process, out_region_get,
//                  out_region_text_free
//   graphics:      out_region_output_new, out_region_image_write,
//                  out_region_image_get, out_region_output_free
//   store:         out_region_ops, out_region_install
//   tables:        out_bitrun_tables_init, out_bitrun_tables_free,
//                  out_bitrun_first, out_bitrun_last, out_bitrun_rest
//
// Region text is text_out.cpp's (the document region of the engine
// region written by the session's region writer). Graphics output:
// output/region_image.h. The calls, results and ownership stay as declared
// here.
#pragma once
#include <cstdint>

struct KDL_BYTEBUF;
struct KDL_REGION_OUTPUT_OPS;
struct KDL_IOP;
struct KDL_REGION;

// The output record of one region, or the head of a graphics region's
// (KDL_REGION_IMAGE). The region store keeps only its address (the
// region's output word) and touches none of its fields.
struct KDL_REGION_OUTPUT {
  int32_t kind;         // 263 text, 264 graphics
  int32_t handle;       // the region's handle
  int32_t output_kind;  // text: the output kind the region asked for
  KDL_BYTEBUF* buf;     // pending output bytes (owned)
};

// out_region_reset: starts a text region's output: marks its document
// region for output again (out_region_mark), frees its pending text output,
// then stores a new record (new byte buffer, handle, output kind; -1 the
// session kind) in the region's output word. Returns 0, also when the
// record cannot be made (the output word then stays null) or the kind names
// no writer (the record then writes nothing).
int out_region_reset(int handle, KDL_REGION* region, int32_t output_kind);

// out_region_process: writes the lines of the region not yet written into
// the record's buffer (format analysis of the region alone, then the region
// writer of the record's kind). The bytes waiting (> 0); 0 while
// recognition may still deliver lines; -240 when the region is done, has no
// record or buffer, or output was stopped (state 0x8: the page and the
// region's text are dropped).
int out_region_process(KDL_REGION_OUTPUT* out);

// out_region_get: hands at most `count` waiting bytes (byte 0 included) to
// iop's write procedure, stopping early when the record's exhausted
// procedure answers nonzero or a write takes no byte; the rest waits for
// the next call. Result: the bytes handed over (0 when none wait or count
// is 0), -590 for a null record.
int32_t out_region_get(KDL_REGION_OUTPUT* out, int32_t count, const KDL_IOP* iop);

// out_region_text_free: frees the text output record of region `handle`
// and its buffer, and clears the region's output word; nothing for a
// region without one.
void out_region_text_free(int handle);

// out_region_output_new: builds the output record of a graphics region and
// stores it in the region's output word (an earlier one is freed first).
// 0; -1010 when the graphics zone map holds no run of the region; -1000
// when its attributes cannot be read or the map's check field is not 0;
// -100 for a page without bitmap rows or grey output the coder cannot
// make; -130 when memory is short. Every failure leaves the word clear.
int out_region_output_new(int handle, KDL_REGION* region);

// out_region_image_write: codes the next strip of the picture. The bytes
// waiting in the record (a strip's rows for direct output); -590 when no
// rows are left; -130 when memory is short (the record codes no further
// strip); -240 for a record without coder.
int out_region_image_write(KDL_REGION_OUTPUT* out);

// out_region_image_get: hands at most `count` encoded bytes to iop's write
// procedure. The bytes handed over; -590 when nothing is left (or a null
// record); -104 when the write takes fewer bytes than it was given; -100
// for a null or incomplete I/O record.
int32_t out_region_image_get(KDL_REGION_OUTPUT* out, int32_t count, const KDL_IOP* iop);

// out_region_output_free: frees the graphics output record of region
// `handle` and clears its output word; nothing for a region without one.
void out_region_output_free(int handle);

// The operations above as the region store's table (page/region_output.h),
// and its installation into the store. The start-up chain then builds the
// byte tables below and the shutdown chain frees them.
const KDL_REGION_OUTPUT_OPS* out_region_ops(void);
void out_region_install(void);

// The region image writer's byte tables: for every byte, the position of
// its first set bit from the most significant (8 when none), the last set
// bit of the run that starts there, and the byte with that run cleared.
// Built by out_bitrun_tables_init (start-up), freed by
// out_bitrun_tables_free; null while not built.
extern uint8_t* out_bitrun_first;
extern uint8_t* out_bitrun_last;
extern uint8_t* out_bitrun_rest;

// Builds the three tables once (later calls keep them). A refused
// allocation leaves them null.
void out_bitrun_tables_init(void);
// Frees the tables.
void out_bitrun_tables_free(void);
