// text_out.h: text out of the engine: the byte sink every writer emits
// through, the page-text and document-load entries, region text, the
// writers by output kind and the state they share.
//
//   sink:      out_putc, out_text_buffer, out_byte_proc
//   kinds:     out_page_kind, out_session_reset, OUT_WRITER, out_writer_table,
//              out_writer_of
//   entries:   D_GetPageText, D_CancelPageText, D_LoadDocument
//   regions:   out_region_mark (with region_out.h's out_region_* calls)
//   shared:    out_reset, out_header_pending, out_line_written,
//              out_line_written_set, out_text_copy
//   slots:     OUT_FORMAT_CALLS, out_format_calls
//   hooks:     out_format_hooks_install
#pragma once
#include <cstdint>

struct KDL_BYTEBUF;
struct KDL_IOP;
struct KDL_DOC_PAGE;
struct KDL_DOC_REGION;
struct KDL_DOC_LINE;

// ---- byte sink ----

// The routine the field writers hand each output byte to; every writer
// stores out_putc here on entry and puts the previous routine back on exit.
typedef int (*out_byte_fn)(int byte);
extern out_byte_fn out_byte_proc;

// The pending text: made by the first out_putc (2,000 bytes, growing by
// 1,000, from the format-analysis pool), freed once the text is copied,
// cancelled or dropped. While a region is written it is that region's
// buffer.
extern KDL_BYTEBUF* out_text_buffer;

// out_putc: appends one byte (any value) to out_text_buffer; 0. When the
// buffer cannot be made the engine's fatal error 6 is raised and the byte
// dropped (-1).
int out_putc(int byte);

// Frees out_text_buffer (nothing when there is none).
void out_text_buffer_free(void);

// out_text_copy: the unread bytes of out_text_buffer into iop through its
// write procedure, byte 0 included. The count, -590 when nothing was
// pending, -104 when the record stops taking bytes before the end (the
// bytes it took stay written).
int32_t out_text_copy(const KDL_IOP* iop);

// ---- output kinds and writers ----

// The output kind format analysis sees while page text is prepared.
extern int32_t out_page_kind;

// out_session_reset: out_page_kind := kind (-1: the session kind, which
// takes engine value 22 when it names no writer's kind), frees the pending
// text. 0, or -100 for a kind outside 0, 1, 2, 3, 13, 102, 103, -1.
int out_session_reset(int32_t kind);

// One output kind's writers: the page writer (the page record) and the
// region writer (one document region, or null for every region of the
// current page). Either may be null: that kind writes nothing there.
struct OUT_WRITER {
  void (*page)(KDL_DOC_PAGE* page);
  void (*region)(KDL_DOC_REGION* region);
};

// The writers by slot; out_writer_of maps a kind to its slot.
enum {
  OUT_SLOT_KPAG_E = 0,   // kind 1
  OUT_SLOT_FA = 1,       // kind 2
  OUT_SLOT_KPAG_L = 2,   // kind 3
  OUT_SLOT_PS = 3,       // kind 13
  OUT_SLOT_FIELD = 4,    // kinds 102, 103
  OUT_WRITER_SLOTS = 5,
};
extern OUT_WRITER out_writer_table[OUT_WRITER_SLOTS];
// The writers of an output kind; null for 0 and any kind without writers.
const OUT_WRITER* out_writer_of(int32_t kind);
// 1 for 0, 1, 2, 3, 13, 102, 103.
int out_kind_known(int32_t kind);

// ---- shared writer state ----

// 1 while the session's header records are still to be written.
extern int out_header_pending;

// out_reset: the header becomes pending (not for flag 2), the writers'
// work buffers are forgotten and every line of the current page loses its
// written mark.
void out_reset(int flag);

// The written mark of a line (set when a writer has written it).
int out_line_written(const KDL_DOC_LINE* line);
void out_line_written_set(KDL_DOC_LINE* line, int on);

// ---- entries ----

// D_GetPageText: format analysis of the current page, then the writer of
// the session kind into iop. kind -1: engine value 22. The bytes written;
// 0 for kind 0 (page dropped); -590 nothing produced or stopped; -104 the
// record took fewer bytes than the page text; -100 a kind outside the
// table; -120 from the gate.
int32_t D_GetPageText(const KDL_IOP* iop, int32_t kind, int16_t page_number);
// D_CancelPageText: stops the running page or region text (state 0x8) or
// drops the page. 0 or -120.
int32_t D_CancelPageText(void);
// D_LoadDocument: one block of tagged document text from iop's getc into
// the document tree. *flags := 1 (block used up) or 2 (page complete). 0,
// -500 when a page exists and no loading is under way, -100 for a null
// record or flags word, -120 from the gate.
int32_t D_LoadDocument(const KDL_IOP* iop, int32_t* flags);

// out_region_mark: the document region(s) of an engine region marked for
// output and their lines' written marks cleared.
void out_region_mark(int handle);

// ---- slots ----

// Calls into parts of format analysis and the record stream that other
// modules fill; a null entry is skipped (no analysis, no stream entries).
struct OUT_FORMAT_CALLS {
  // fa_analyse_page (page, full): format analysis of a page.
  int (*analyse_page)(KDL_DOC_PAGE* page, int full);
  // doc_stream_region_entry: the record stream's entry of an engine
  // region: its document region (null: no entry or none named) and the
  // entry's finished word.
  KDL_DOC_REGION* (*stream_region)(int handle, uint16_t** finished);
};
extern OUT_FORMAT_CALLS out_format_calls;

// Installs out_reset and the byte-procedure clear into the document model
// (fa_output_hooks_set). Engine start-up calls it before fa_startup.
void out_format_hooks_install(void);
