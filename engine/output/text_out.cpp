// text_out.cpp: page and region text out of the engine.
//
//   sink:      out_putc, out_text_buffer_free, out_text_copy
//   kinds:     out_session_reset, out_writer_of, out_kind_known
//   entries:   D_GetPageText, D_CancelPageText, D_LoadDocument
//   regions:   out_region_reset, out_region_process, out_region_get,
//              out_region_text_free, out_region_mark
//   shared:    out_reset, out_line_written, out_line_written_set
//   hooks:     out_format_hooks_install
//
// The session kind (out_kind) selects the writer; around format analysis
// and region writing it is swapped for the kind asked for and put back.
#include <output/text_out.h>

#include <output/fa_out.h>
#include <output/field.h>
#include <output/kpag.h>
#include <output/ps_out.h>
#include <output/region_out.h>

#include <api/iop.h>
#include <core/bytebuf.h>
#include <core/errors.h>
#include <core/mem.h>
#include <core/values.h>
#include <format/format.h>
#include <page/region.h>

// Turns the page in doc_page into bytes: format writers send them through out_putc into
// out_text_buffer, and the entries copy that buffer into the caller's I/O record. D_GetPageText
// analyses, writes, copies and drops the page in one call. Region output lends its own buffer to
// the same sink while it writes, and out_region_get drains it in pieces later. STATE_REGION_TEXT
// tells D_CancelPageText that page output is under way, and STATE_PAGE_TEXT is the stop request
// checked after analysis.
out_byte_fn out_byte_proc = nullptr;
KDL_BYTEBUF* out_text_buffer = nullptr;
int32_t out_page_kind = 0;
int out_header_pending = 1;
namespace {
int analyse_page(KDL_DOC_PAGE* page, int full) {
  fa_analyse_page(page, full);
  return 0;
}
}  // namespace
OUT_FORMAT_CALLS out_format_calls = {analyse_page, doc_stream_region_entry};

// Entries stand in the order of the OUT_SLOT_ indexes out_writer_of uses, so a new row needs its
// slot and its case there.
OUT_WRITER out_writer_table[OUT_WRITER_SLOTS] = {
    {out_kpag_page, out_kpag_region},  // kind 1
    {out_fa_page, out_fa_region},      // kind 2
    {out_kpag_l_page, out_kpag_l_region},  // kind 3
    {out_ps_page, nullptr},            // kind 13: a drawing has no region writer
    {out_field_page, out_field_region},  // kinds 102, 103
};

namespace {

constexpr int kErrNoBuffer = 6;
constexpr int32_t kShortWrite = -104;
constexpr int32_t kBadKind = -350;
constexpr int32_t kPageExists = -500;
// Still 32767 after the int16_t cast on out_kind, so out_writer_of finds no writer for it.
constexpr int32_t kNoKind = 0x7FFF;  // a region record whose kind was refused
constexpr int kGateGetPageText = 15, kGateCancel = 5, kGateLoad = 29;
constexpr uint32_t kStatusPageNumber = 7;
constexpr int32_t kRegionLastLines = 0x8000;

void* buf_alloc(size_t n) { return fa_alloc(n); }
void buf_free(void* p) { mem_free(p); }

uint32_t state_word(void) { return static_cast<uint32_t>(eng_status_get(STATUS_STATE)); }
bool state_has(uint32_t bits) { return (state_word() & bits) != 0; }
void state_set(uint32_t bits) { eng_status_set(STATUS_STATE, int32_t(bits)); }
// The sign selects the operation: a positive value raises the bits, the negated value clears them.
void state_clear(uint32_t bits) { eng_status_set(STATUS_STATE, -int32_t(bits)); }

int32_t unread(const KDL_BYTEBUF* b) { return b ? int32_t(b->write - b->read) : -1; }

// Copies at most n unread bytes of b into iop. Stops when the record is
// exhausted or takes no byte; the count copied, *short_write when it
// stopped before n.
int32_t copy_bytes(KDL_BYTEBUF* b, int32_t n, const KDL_IOP* iop, bool* short_write) {
  int32_t done = 0;
  *short_write = false;
  if (!iop || !iop->write) {
    *short_write = n > 0;
    return 0;
  }
  while (done < n) {
    if (iop->exhausted && iop->exhausted(iop->handle)) break;
    uint8_t byte = *b->read;
    // The read pointer moves only after the record took the byte, so a refused byte stays unread.
    // With 3005 bytes and a record of 100, done ends at 100 and *short_write is true.
    if (iop->write(&byte, 1, 1, iop->handle) < 1) break;
    b->read++;
    done++;
  }
  *short_write = done < n;
  return done;
}

// The session kind, replaced by engine value 22 when it names no writer's
// kind; *replaced tells which.
void session_kind_check(bool region, bool* replaced) {
  // out_kind is unsigned, so the cast brings back a stored -1 (65535) as -1. Kind 13 counts as
  // known for pages but not for regions, where its table row has no writer.
  const int32_t k = int16_t(out_kind);
  *replaced = !out_kind_known(k) || (region && k == 13);
  if (*replaced) out_kind = uint16_t(eng_value_get(22));
}

void page_drop(void) {
  doc_page_release();
  out_text_buffer_free();
}

void page_write(void) {
  // Kind 0 and unknown kinds give no writer; the buffer then stays unset and out_text_copy answers
  // KDL_ERR_NOMORE.
  const OUT_WRITER* w = out_writer_of(int16_t(out_kind));
  if (w && w->page) w->page(doc_page);
}

int32_t page_text_write(const KDL_IOP* iop) {
  if (state_has(STATE_PAGE_TEXT)) {
    page_drop();
    state_clear(STATE_PAGE_TEXT);
    return KDL_ERR_NOMORE;
  }
  if (doc_page->first_region) {
    // Only the analysis runs under the kind asked for; the writer is chosen by the session kind.
    // Under session kind 0 with kind 1 asked for, analysis sees 1 and nothing is written.
    const uint16_t saved = out_kind;
    out_kind = uint16_t(out_page_kind);
    // With this bit up, a cancel arriving during analysis raises STATE_PAGE_TEXT and leaves the
    // page standing; the drop waits until analysis has returned.
    state_set(STATE_REGION_TEXT);
    if (out_format_calls.analyse_page) out_format_calls.analyse_page(doc_page, 1);
    out_kind = saved;
    if (state_has(STATE_PAGE_TEXT)) {
      page_drop();
      state_clear(STATE_PAGE_TEXT | STATE_REGION_TEXT);
      return KDL_ERR_NOMORE;
    }
    page_write();
    doc_page_release();
  }
  const int32_t r = out_text_copy(iop);
  // The text goes whatever the copy returned, so a short write cannot be resumed by a second call.
  page_drop();
  state_clear(STATE_REGION_TEXT);
  return r;
}

// ---- regions ----

bool has_unwritten(const KDL_DOC_REGION* g) {
  for (KDL_DOC_LINE* l = fa_first_live(g); l; l = fa_next_live(l))
    if (!out_line_written(l)) return true;
  return false;
}

void lines_unwritten(KDL_DOC_REGION* g) {
  // Walks the whole list, not just the live lines that has_unwritten looks at.
  for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) out_line_written_set(l, 0);
}

// How many characters after `from` the region's owner changes to handle;
// -1 when it never does.
int32_t owner_distance(const KDL_DOC_REGION* g, int16_t from, int handle) {
  // Returns the first match in list order. From position 10, a change to handle at 14 gives 4; a
  // change at 10 itself does not count.
  for (const KDL_DOC_CHANGE* c = g->first_element_change; c; c = c->next)
    if (c->position > from && c->value == handle) return c->position - from;
  return -1;
}

// The document region of the current page to write for an engine region,
// then its writer.
void region_write(int handle) {
  KDL_DOC_REGION* best = nullptr;
  int32_t best_distance = -1;
  for (KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next) {
    KDL_DOC_LINE* l = fa_first_live(g);
    while (l && out_line_written(l)) l = fa_next_live(l);
    if (!l) continue;
    // A region whose first unwritten line already belongs to the handle wins at once. Otherwise
    // the smallest distance to a change of owner wins: 4 beats 9, and a tie keeps the earlier
    // region.
    if (fa_region_id_at_pos(g, l->first_index) == handle) {
      best = g;
      break;
    }
    const int32_t d = owner_distance(g, l->first_index, handle);
    if (d < 0) continue;
    if (!best || d < best_distance) {
      best = g;
      best_distance = d;
    }
  }
  const OUT_WRITER* w = out_writer_of(int16_t(out_kind));
  if (best && w && w->region) w->region(best);
}

bool fonts_in_use(void) {
  for (int i = 1; i < FA_FONTS; ++i)
    if (fa_fonts[i].flags & 0x1) return true;
  return false;
}

int region_text_prepare(KDL_REGION* region, int handle, int32_t kind) {
  bool replaced;
  session_kind_check(true, &replaced);
  auto* out = static_cast<KDL_REGION_OUTPUT*>(region->output);
  if (!out) {
    out = static_cast<KDL_REGION_OUTPUT*>(mem_alloc_nonfatal(sizeof(KDL_REGION_OUTPUT)));
    if (!out) return KDL_ERR_NOMEM;
    *out = KDL_REGION_OUTPUT{};
    out->kind = REG_KIND_TEXT;
    region->output = out;
  } else {
    BytebufFree(out->buf);
  }
  out->buf = BytebufNew(1024, 512, buf_alloc, buf_free);
  out->handle = handle;
  if (out_kind_known(kind)) {
    // A session kind that can write regions stays in force. Under session kind 13 with kind 1
    // asked for, out_kind first takes engine value 22 and then becomes 1.
    if (replaced) out_kind = uint16_t(kind);
    out->output_kind = kind;
    return 0;
  }
  if (kind == -1) {
    if (replaced) out_kind = uint16_t(eng_value_get(22));
    out->output_kind = int16_t(out_kind);
    return 0;
  }
  out->output_kind = kNoKind;
  return kBadKind;
}

// Writes the stream entry's document region through a working copy of the
// page that holds only a copy of that region; what the analysis and the
// writer change in the copy goes back into the region.
void region_entry_write(KDL_REGION_OUTPUT* out, KDL_DOC_REGION* g) {
  KDL_DOC_PAGE* real = doc_page;
  KDL_DOC_PAGE page = *real;
  KDL_DOC_REGION copy = *g;
  copy.next = nullptr;
  page.first_region = page.last_region = &copy;
  // Lines point back to their region, so they follow the copy while it is worked on. They must be
  // turned back to g before this function returns, as copy lives on the stack.
  for (KDL_DOC_LINE* l = copy.first_line; l; l = l->next) l->region = &copy;
  if (!fonts_in_use()) {
    copy.first_font_change = copy.last_font_change = nullptr;
    copy.first_element_change = copy.last_element_change = nullptr;
    copy.start_font = 0;
  }
  const bool any = has_unwritten(&copy);
  doc_page = &page;
  if (any && out_format_calls.analyse_page) out_format_calls.analyse_page(&page, 0);
  // Read before anything is written: after a stop the writer must not run, and the region is first
  // put back together so that the release below works on the real page.
  const bool stopped = state_has(STATE_PAGE_TEXT);
  if (!stopped && any) region_write(out->handle);
  // Must come before doc_page_release, which would otherwise find the stack copy as the current
  // page.
  doc_page = real;
  // The change lists were only hidden from the copy; the region keeps its own.
  copy.first_font_change = g->first_font_change, copy.last_font_change = g->last_font_change;
  copy.first_element_change = g->first_element_change;
  copy.last_element_change = g->last_element_change;
  copy.start_font = g->start_font;
  copy.next = g->next;
  *g = copy;
  for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) l->region = g;
  // The release takes g with the page, so this path returns before the loop that marks its lines.
  if (stopped) {
    doc_page_release();
    BytebufFree(out->buf);
    out->buf = nullptr;
    out_text_buffer = nullptr;
    state_clear(STATE_PAGE_TEXT);
    return;
  }
  // Lines are marked even when no writer ran, so a later pass finds nothing new until
  // out_region_mark clears the marks.
  for (KDL_DOC_LINE* l = fa_first_live(g); l; l = fa_next_live(l)) out_line_written_set(l, 1);
}

}  // namespace

// ---- sink ----

int out_putc(int byte) {
  // The buffer is made on the first byte, so output that writes nothing leaves it null.
  if (!out_text_buffer) {
    out_text_buffer = BytebufNew(2000, 1000, buf_alloc, buf_free);
    if (!out_text_buffer) {
      err_raise(ERR_FATAL, kErrNoBuffer);
      return -1;
    }
  }
  KDL_BYTEBUF* b = out_text_buffer;
  // Room is counted from data, not from read. At capacity 2000 with 1999 bytes written, this byte
  // is stored directly and the next goes through BytebufPutc.
  if (b->capacity - (b->write - b->data) > 0) {
    *b->write++ = uint8_t(byte);
    return 0;
  }
  return BytebufPutc(b, byte & 0xFF);
}

void out_text_buffer_free(void) {
  BytebufFree(out_text_buffer);
  out_text_buffer = nullptr;
}

int32_t out_text_copy(const KDL_IOP* iop) {
  const int32_t n = unread(out_text_buffer);
  if (n <= 0) return KDL_ERR_NOMORE;
  bool short_write;
  const int32_t done = copy_bytes(out_text_buffer, n, iop, &short_write);
  return short_write ? kShortWrite : done;
}

// ---- kinds ----

int out_kind_known(int32_t kind) {
  switch (kind) {
    // Kind 0 is accepted although it has no writer: it asks for no text.
    case 0: case 1: case 2: case 3: case 13: case 102: case 103: return 1;
    default: return 0;
  }
}

const OUT_WRITER* out_writer_of(int32_t kind) {
  switch (kind) {
    case 1: return &out_writer_table[OUT_SLOT_KPAG_E];
    case 2: return &out_writer_table[OUT_SLOT_FA];
    case 3: return &out_writer_table[OUT_SLOT_KPAG_L];
    case 13: return &out_writer_table[OUT_SLOT_PS];
    case 102: case 103: return &out_writer_table[OUT_SLOT_FIELD];
    default: return nullptr;
  }
}

int out_session_reset(int32_t kind) {
  bool replaced;
  session_kind_check(false, &replaced);
  out_text_buffer_free();
  if (out_kind_known(kind)) {
    // A known session kind is left alone: with session kind 1 and kind 3 asked for, out_kind stays
    // 1 and only out_page_kind becomes 3.
    if (replaced) out_kind = uint16_t(kind);
    out_page_kind = kind;
    return 0;
  }
  if (kind == -1) {
    if (replaced) out_kind = uint16_t(eng_value_get(22));
    out_page_kind = int16_t(out_kind);
    return 0;
  }
  return KDL_ERR_BADARG;
}

// ---- shared state ----

int out_line_written(const KDL_DOC_LINE* line) { return (line->line_flags & DOC_LINE_WRITTEN) != 0; }

void out_line_written_set(KDL_DOC_LINE* line, int on) {
  if (on)
    line->line_flags |= DOC_LINE_WRITTEN;
  else
    line->line_flags &= ~uint32_t(DOC_LINE_WRITTEN);
}

void out_reset(int flag) {
  // Flag 2 leaves the header state as it is; the written marks are cleared for every flag.
  if (flag != 2) out_header_pending = 1;
  for (KDL_DOC_REGION* g = doc_page ? doc_page->first_region : nullptr; g; g = g->next)
    lines_unwritten(g);
}

// ---- entries ----

int32_t D_GetPageText(const KDL_IOP* iop, int32_t kind, int16_t page_number) {
  if (eng_state_gate(kGateGetPageText)) return KDL_ERR_STATE;
  if (kind == -1) kind = eng_value_get(22);
  doc_stream_page_reset();
  // The page gets 0 for a number below 1, while the status keeps the number as given: -3 gives
  // page 0 and status -3.
  doc_page->page_number = page_number > 0 ? page_number : 0;
  eng_status_set(kStatusPageNumber, page_number);
  if (kind == 0) {
    doc_page_release();
    return out_session_reset(0);
  }
  const int rc = out_session_reset(kind);
  if (rc != 0) {
    // A refused kind also costs the page; it has to be loaded again before another request.
    doc_page_release();
    doc_stream_free();
    return rc;
  }
  return page_text_write(iop);
}

int32_t D_CancelPageText(void) {
  if (eng_state_gate(kGateCancel)) return KDL_ERR_STATE;
  if (state_has(STATE_REGION_TEXT)) {
    state_set(STATE_PAGE_TEXT);
  } else {
    doc_stream_page_reset();
    doc_page_release();
    state_clear(STATE_PAGE_TEXT);
  }
  out_text_buffer_free();
  return 0;
}

int32_t D_LoadDocument(const KDL_IOP* iop, int32_t* flags) {
  if (eng_state_gate(kGateLoad)) return KDL_ERR_STATE;
  if (!iop || !iop->getc || !flags) return KDL_ERR_BADARG;
  // STATE_LOADING tells a further block of the same load from a new load over a standing page.
  if (doc_page->orientation != 0 && !state_has(STATE_LOADING)) return kPageExists;
  state_set(STATE_LOADING);
  *flags = 0;
  for (;;) {
    const int c = iop->getc(iop->handle);
    // The block ran out before the page's end. STATE_LOADING and the tokenizer's state stay, so
    // the next block may go on in the middle of a record.
    if (c < 0) {
      *flags |= 1;
      return 0;
    }
    // A discard ('Z', -3) drops the page begun so far; the block reads on.
    if (doc_tok_feed(c & 0xFF) == -2) break;
  }
  doc_tok_free();
  *flags |= 2;
  state_clear(STATE_LOADING | STATE_ACQUISITION);
  return 0;
}

// ---- region text ----

int out_region_reset(int handle, KDL_REGION* region, int32_t output_kind) {
  if (!region) return 0;
  out_region_mark(handle);
  out_region_text_free(handle);
  // The result is not passed on: a refused kind shows up later, when out_region_process finds no
  // writer and so no bytes.
  region_text_prepare(region, handle, output_kind);
  return 0;
}

void out_region_mark(int handle) {
  uint16_t* finished = nullptr;
  KDL_DOC_REGION* g =
      out_format_calls.stream_region ? out_format_calls.stream_region(handle, &finished) : nullptr;
  // The open stream's region comes first; the page is searched only without one, and there every
  // region with this id is marked.
  if (g) {
    g->region_flags |= DOC_REGION_TO_WRITE;
    lines_unwritten(g);
    return;
  }
  for (g = doc_page->first_region; g; g = g->next) {
    if (g->region_id != handle) continue;
    g->region_flags |= DOC_REGION_TO_WRITE;
    lines_unwritten(g);
  }
}

int out_region_process(KDL_REGION_OUTPUT* out) {
  if (state_has(STATE_PAGE_TEXT) || !out || !out->buf) return KDL_ERR_NOOUTPUT;
  KDL_BYTEBUF* saved_buffer = out_text_buffer;
  const uint16_t saved_kind = out_kind;
  // Lends the region's buffer to out_putc; the page's own buffer and the session kind are put back
  // below.
  out_text_buffer = out->buf;
  out_kind = uint16_t(out->output_kind);
  uint16_t* finished = nullptr;
  const bool open = doc_info.page_open != 0;
  KDL_DOC_REGION* g = open && out_format_calls.stream_region
                          ? out_format_calls.stream_region(out->handle, &finished)
                          : nullptr;
  if (g && !(finished && *finished)) {
    region_entry_write(out, g);
  }
  // Counts bytes left from earlier passes too, so undrained text is reported again.
  const int32_t n = out->buf ? unread(out->buf) : 0;
  out_text_buffer = saved_buffer;
  out_kind = saved_kind;
  if (n > 0) {
    if (region_has_flags(out->handle, kRegionLastLines) > 0 && finished) *finished = 1;
    return n;
  }
  // No bytes now: KDL_ERR_NOOUTPUT says none will follow, while 0 tells the caller to ask again,
  // as when recognition is still running.
  if (state_has(STATE_PAGE_TEXT) || (finished && *finished) ||
      (open && !state_has(STATE_RECOG_RUNNING)))
    return KDL_ERR_NOOUTPUT;
  return 0;
}

int32_t out_region_get(KDL_REGION_OUTPUT* out, int32_t count, const KDL_IOP* iop) {
  if (!out) return KDL_ERR_NOMORE;
  if (count <= 0 || !out->buf) return 0;
  int32_t n = unread(out->buf);
  if (n > count) n = count;
  bool short_write;
  // A short write is not an error here, since the rest stays for the next call. With 25 bytes,
  // asking for 10, 100 and 100 gives 10, 15 and 0.
  return copy_bytes(out->buf, n, iop, &short_write);
}

void out_region_text_free(int handle) {
  KDL_REGION* r = region_record(handle);
  if (!r || !r->output) return;
  auto* out = static_cast<KDL_REGION_OUTPUT*>(r->output);
  BytebufFree(out->buf);
  mem_free(out);
  r->output = nullptr;
}

// ---- hooks ----

namespace {
void byte_proc_clear(void) { out_byte_proc = nullptr; }
}  // namespace

void out_format_hooks_install(void) {
  // Static, so the table outlives this call.
  static const FA_OUTPUT_HOOKS hooks = {out_reset, byte_proc_clear, nullptr};
  fa_output_hooks_set(&hooks);
}
