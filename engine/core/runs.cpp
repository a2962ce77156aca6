// runs.cpp: run-length statistics of frames.
//
//   tables:       frame_runs_init, frame_runs_term
//   run lists:    runs_of_row, runs_of_byte_column (internal)
//   class runs:   frame_runhist_h, frame_runhist_v, frame_runhist_wsum, frame_runhist_free
//   longest runs: frame_longest_runs, frame_runhist_set_free
//   library:      frame_rnhst_h, frame_rnhst_v
//
// A run list is a 16-bit count and that many 16-bit run lengths, white and
// black in turn, beginning with a white run (0 long when the line begins
// black).
#include <core/errors.h>
#include <core/mem.h>
#include <core/runs.h>
#include <pixmill/shrpixr.h>

#include <cstring>

namespace {

// Horizontal byte table: colours of the first and last pixel and the run
// lengths from left to right, 0-terminated.
struct RunsByte {
  uint8_t first, last;
  // A byte has at most 8 runs, as 0x55 does, so the ninth entry guarantees the ending zero.
  uint8_t runs[9];
};
// Vertical byte table: the set pixel positions, 1 = rightmost .. 8 =
// leftmost, 0-terminated.
struct RunsBits {
  // Nine entries leave room for the ending zero when all 8 bits are set.
  uint8_t pos[9];
};

// Both tables are shared by the whole file without a lock. They are either built once by
// frame_runs_init and kept, or built for a single call through RunsTables.
RunsByte* runs_htable = nullptr;
RunsBits* runs_vtable = nullptr;

bool runs_build_h() {
  if (runs_htable) return true;
  runs_htable = static_cast<RunsByte*>(mem_alloc(256 * sizeof(RunsByte)));
  if (!runs_htable) return false;
  for (int b = 0; b < 256; ++b) {
    RunsByte& e = runs_htable[b];
    std::memset(&e, 0, sizeof e);
    e.first = uint8_t((b >> 7) & 1);
    e.last = uint8_t(b & 1);
    // Starting with the first pixel's own colour prevents a zero-length first run. Byte 0xE7 gives
    // first 1, last 1 and runs 3, 2, 3.
    int n = 0, len = 0, colour = e.first;
    for (int i = 0; i < 8; ++i) {
      const int p = (b >> (7 - i)) & 1;
      if (p != colour) {
        e.runs[n++] = uint8_t(len);
        len = 0;
        colour = p;
      }
      ++len;
    }
    // The loop stores a run only when the colour changes, so the last one is still open here; the
    // cleared entry after it ends the list.
    e.runs[n] = uint8_t(len);
  }
  return true;
}

bool runs_build_v() {
  if (runs_vtable) return true;
  runs_vtable = static_cast<RunsBits*>(mem_alloc(256 * sizeof(RunsBits)));
  if (!runs_vtable) return false;
  for (int b = 0; b < 256; ++b) {
    RunsBits& e = runs_vtable[b];
    std::memset(&e, 0, sizeof e);
    int n = 0;
    // Positions rise from the rightmost pixel, so 0x81 gives 1, 8.
    for (int p = 1; p <= 8; ++p)
      if (b & (1 << (p - 1))) e.pos[n++] = uint8_t(p);
  }
  return true;
}

// Keeps the tables an operation built for itself only for the call.
struct RunsTables {
  // Set only when the table was absent, so the destructor never takes away tables that
  // frame_runs_init built. As a destructor, it also covers the early error returns.
  bool own_h = false, own_v = false;
  bool need(bool h, bool v) {
    if (h && !runs_htable) {
      own_h = true;
      if (!runs_build_h()) return false;
    }
    if (v && !runs_vtable) {
      own_v = true;
      if (!runs_build_v()) return false;
    }
    return true;
  }
  ~RunsTables() {
    if (own_h && runs_htable) {
      mem_free(runs_htable);
      runs_htable = nullptr;
    }
    if (own_v && runs_vtable) {
      mem_free(runs_vtable);
      runs_vtable = nullptr;
    }
  }
};

// The run list of `count` bytes of a row.
void runs_of_row(const uint8_t* bytes, int count, uint16_t* list) {
  // Starting as white is what produces the leading zero-length run: a single byte 0xE7 gives the
  // list 4, 0, 3, 2, 3. Here runs_htable must exist, and list needs count * 8 + 2 entries for
  // alternating pixels that begin black.
  int n = 0, prev = 0;
  uint32_t cur = 0;
  uint16_t* out = list + 1;
  for (int i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    // A byte that is entirely in the current colour only lengthens the open run, so it needs no
    // table lookup.
    if ((b == 0 && prev == 0) || (b == 255 && prev == 1)) {
      cur += 8;
      continue;
    }
    const RunsByte& e = runs_htable[b];
    // When the colour carries over the byte boundary the open run continues instead of being
    // stored. Bytes 0x0F, 0xF0 give 4, 8, 4: the middle run joins 4 pixels from each.
    if (e.first != prev) {
      out[n++] = uint16_t(cur);
      cur = 0;
    }
    cur += e.runs[0];
    for (int k = 1; k < 9 && e.runs[k]; ++k) {
      out[n++] = uint16_t(cur);
      cur = e.runs[k];
    }
    prev = e.last;
  }
  // The open run is 0 only when no bytes were given, and the list is then empty.
  if (cur) out[n++] = uint16_t(cur);
  list[0] = uint16_t(n);
}

// The run lists of the 8 pixel columns of byte column `byte` (buffer byte
// index) over `rows` rows from `first` (a row pointer); lists[c] for pixel
// column c of the byte (0 = leftmost), each with room for rows + 2 entries.
void runs_of_byte_column(const uint8_t* first, int bpr, int byte, int rows,
                         uint16_t* const lists[8]) {
  // Holds the row where each column's open run began. Together with prev 0, a column black in row
  // 0 stores a white run of length 0 first.
  int start[8] = {};
  for (int c = 0; c < 8; ++c) lists[c][0] = 0;
  uint8_t prev = 0;
  for (int r = 0; r < rows; ++r) {
    const uint8_t b = first[size_t(r) * size_t(bpr) + size_t(byte)];
    // The exclusive or marks just the columns that change colour in this row, so a row equal to
    // the one above costs no list work.
    const uint8_t d = b ^ prev;
    prev = b;
    if (!d) continue;
    for (const uint8_t* p = runs_vtable[d].pos; *p; ++p) {
      const int c = 8 - *p;
      uint16_t* l = lists[c];
      // Entry 0 is the count, so the new length goes just after the last one and the count then
      // grows by one.
      l[1 + l[0]++] = uint16_t(r - start[c]);
      start[c] = r;
    }
  }
  for (int c = 0; c < 8; ++c) {
    uint16_t* l = lists[c];
    // Closes the run that reaches the bottom. With 5 rows and black in rows 2 and 3, the column's
    // list is 2, 2, 1.
    l[1 + l[0]++] = uint16_t(rows - start[c]);
  }
}

// Folds a run list into the class histograms.
void runs_fold(const uint16_t* list, const int32_t* thresholds, int n, KDL_RUNHIST* h) {
  const int cnt = list[0];
  const uint16_t* run = list + 1;
  // Fewer than two runs means there is no black run to count.
  if (cnt < 2) return;
  for (int k = 0; k < n; ++k) {
    uint32_t acc = 0;
    // Black runs sit at odd positions. Those separated by a white gap shorter than the threshold
    // are merged, gap included. White 4, black 3, white 2, black 6, white 5 counts one run of 11
    // at threshold 3, but runs of 3 and 6 at threshold 2.
    for (int i = 1; i < cnt; i += 2) {
      // True only while another black run follows, so white at the end of the line never counts as
      // a gap.
      if (i + 2 < cnt) {
        acc += run[i];
        if (int32_t(run[i + 1]) >= thresholds[k]) {
          ++h->counts[k][acc];
          acc = 0;
        } else {
          acc += run[i + 1];
        }
      } else {
        ++h->counts[k][acc + run[i]];
        break;
      }
    }
  }
}

// len must be the longest possible run plus one, since runs_fold uses run lengths directly as
// indexes.
KDL_RUNHIST* runhist_new(int n, int len) {
  auto* h = static_cast<KDL_RUNHIST*>(mem_tempip_alloc(sizeof(KDL_RUNHIST)));
  if (!h) return nullptr;
  std::memset(h, 0, sizeof *h);
  const size_t bytes = size_t(n) * size_t(len) * sizeof(uint32_t);
  auto* block = static_cast<uint32_t*>(mem_tempip_alloc(bytes));
  if (!block) {
    mem_tempip_free(h);
    return nullptr;
  }
  std::memset(block, 0, bytes);
  h->n = n;
  h->len = len;
  // All classes share one cleared block, each len entries after the previous, so counts[0] is the
  // only pointer to free.
  for (int k = 0; k < n; ++k) h->counts[k] = block + size_t(k) * size_t(len);
  return h;
}

const uint8_t* visible_row(const KDL_FRAME* f, int y) {
  return f->data + size_t(f->top + y) * f->bytes_per_row + f->left / 8;
}

bool frame_ok(const KDL_FRAME* f) { return f && f->data; }

}  // namespace

void frame_runs_init(void) {
  // Failures are not reported: an operation that finds a table absent tries again through
  // RunsTables.
  runs_build_h();
  runs_build_v();
}

void frame_runs_term(void) {
  if (runs_htable) mem_free(runs_htable);
  if (runs_vtable) mem_free(runs_vtable);
  runs_htable = nullptr;
  runs_vtable = nullptr;
}

int frame_runhist_h(const KDL_FRAME* frame, const int32_t* thresholds, int n,
                    KDL_RUNHIST** out) {
  if (!out) return KDL_ERR_BADARG;
  *out = nullptr;
  if (!frame_ok(frame) || !thresholds || n < 1 || n > RUNHIST_MAX_CLASSES) return KDL_ERR_BADARG;
  // Only whole bytes are measured: a width of 100 gives 12 bytes, so runs cover the first 96
  // pixels.
  const int nbytes = frame->width / 8;
  KDL_RUNHIST* h = runhist_new(n, nbytes * 8 + 1);
  if (!h) return KDL_ERR_NOMEM;
  RunsTables tables;
  auto* list = static_cast<uint16_t*>(mem_alloc((size_t(nbytes) * 8 + 2) * sizeof(uint16_t)));
  // Either allocation may have failed, so both the list and the histogram are released here; out
  // stays null.
  if (!tables.need(true, false) || !list) {
    if (list) mem_free(list);
    frame_runhist_free(h);
    return KDL_ERR_NOMEM;
  }
  for (int y = 0; y < frame->height; ++y) {
    runs_of_row(visible_row(frame, y), nbytes, list);
    runs_fold(list, thresholds, n, h);
  }
  mem_free(list);
  *out = h;
  return 0;
}

int frame_runhist_v(const KDL_FRAME* frame, const int32_t* thresholds, int n,
                    KDL_RUNHIST** out) {
  if (!out) return KDL_ERR_BADARG;
  *out = nullptr;
  if (!frame_ok(frame) || !thresholds || n < 1 || n > RUNHIST_MAX_CLASSES) return KDL_ERR_BADARG;
  const int rows = frame->height;
  KDL_RUNHIST* h = runhist_new(n, rows + 1);
  if (!h) return KDL_ERR_NOMEM;
  RunsTables tables;
  // A column of alternating pixels that begins black has rows + 1 runs, and the count takes one
  // more entry.
  const size_t per = size_t(rows) + 2;
  auto* buf = static_cast<uint16_t*>(mem_alloc(8 * per * sizeof(uint16_t)));
  if (!tables.need(false, true) || !buf) {
    if (buf) mem_free(buf);
    frame_runhist_free(h);
    return KDL_ERR_NOMEM;
  }
  uint16_t* lists[8];
  for (int c = 0; c < 8; ++c) lists[c] = buf + size_t(c) * per;
  const uint8_t* first = rows ? visible_row(frame, 0) : nullptr;
  // Byte columns are counted from the visible left edge, and the 8 lists are reused because each
  // call resets their counts. With no rows the loop is skipped and the caller gets an empty
  // histogram.
  for (int j = 0; rows && j < frame->width / 8; ++j) {
    runs_of_byte_column(first, frame->bytes_per_row, j, rows, lists);
    for (int c = 0; c < 8; ++c) runs_fold(lists[c], thresholds, n, h);
  }
  mem_free(buf);
  *out = h;
  return 0;
}

// Both ends are included, so to must be a valid index. Counts 2, 0, 1 at lengths 1 to 3 give 2 + 0
// + 3 = 5. The products are 64-bit so that large counts do not overflow.
uint64_t frame_runhist_wsum(const uint32_t* count, int from, int to) {
  uint64_t s = 0;
  if (!count) return 0;
  for (int i = from; i <= to; ++i) s += uint64_t(count[i]) * uint64_t(i);
  return s;
}

void frame_runhist_free(KDL_RUNHIST* hist) {
  if (!hist) return;
  if (hist->counts[0]) mem_tempip_free(hist->counts[0]);
  mem_tempip_free(hist);
}

// The box is inclusive and in visible coordinates. A non-zero direction measures rows and zero
// measures columns; arrays[0] receives the longest lengths and arrays[1] their starts relative to
// the box. The caller releases the set with frame_runhist_set_free.
KDL_RUNHIST_SET* frame_longest_runs(const KDL_FRAME* frame, int colour, int direction,
                                    const KDL_BBOX* box) {
  if (!frame_ok(frame) || !box) return nullptr;
  const int top = box->top, bottom = box->bottom, left = box->left, right = box->right;
  if (top < 0 || left < 0 || top > bottom || left > right || bottom >= frame->height ||
      right >= frame->width)
    return nullptr;
  const int want = colour ? 1 : 0;
  const int len = direction ? bottom - top + 1 : right - left + 1;
  auto* set = static_cast<KDL_RUNHIST_SET*>(mem_tempip_alloc(sizeof(KDL_RUNHIST_SET)));
  if (!set) return nullptr;
  set->n = 2;
  set->len = len;
  set->arrays = static_cast<int32_t**>(mem_tempip_alloc(2 * sizeof(int32_t*)));
  if (!set->arrays) {
    mem_tempip_free(set);
    return nullptr;
  }
  set->arrays[0] = static_cast<int32_t*>(mem_tempip_alloc(size_t(len) * sizeof(int32_t)));
  set->arrays[1] = static_cast<int32_t*>(mem_tempip_alloc(size_t(len) * sizeof(int32_t)));
  // Both pointers are assigned before the test, so the free function never meets an unset one.
  if (!set->arrays[0] || !set->arrays[1]) {
    frame_runhist_set_free(set);
    return nullptr;
  }
  int32_t* lengths = set->arrays[0];
  int32_t* starts = set->arrays[1];
  if (direction) {
    RunsTables tables;
    // Whole buffer bytes covering the box are scanned. With frame left 32 and box columns 5 to 20,
    // bytes 4 to 6 are read and pos starts at visible column 0, before the box.
    const int b0 = (frame->left + left) / 8, b1 = (frame->left + right) / 8;
    const int nbytes = b1 - b0 + 1;
    auto* list = static_cast<uint16_t*>(mem_alloc((size_t(nbytes) * 8 + 2) * sizeof(uint16_t)));
    if (!tables.need(true, false) || !list) {
      if (list) mem_free(list);
      frame_runhist_set_free(set);
      return nullptr;
    }
    for (int i = 0; i < len; ++i) {
      const uint8_t* row = frame->data + size_t(frame->top + top + i) * frame->bytes_per_row;
      runs_of_row(row + b0, nbytes, list);
      int pos = b0 * 8 - frame->left;  // visible column of the run
      int best = 0, best_start = 0;
      for (int k = 0; k < list[0]; ++k) {
        const int l = list[1 + k];
        // Lists begin with white, so an even position is white and an odd one black. The strict
        // comparison keeps the leftmost of equally long runs.
        if ((k & 1) == want && l > best) best = l, best_start = pos;
        pos += l;
      }
      if (best && best_start + best - 1 >= right) best = right - best_start;
      if (best < 0) best = 0;
      int s = best_start - left;
      if (s < 0) s = 0;
      lengths[i] = best;
      starts[i] = best ? s : 0;
    }
    mem_free(list);
  } else {
    for (int i = 0; i < len; ++i) {
      const int x = frame->left + left + i;
      const uint8_t mask = uint8_t(0x80 >> (x & 7));
      int best = 0, best_start = 0, run = 0, run_start = 0;
      // One extra step past the bottom supplies a pixel of the other colour, without reading the
      // frame, so that a run touching the bottom edge is closed and compared too.
      for (int y = top; y <= bottom + 1; ++y) {
        const int p = y <= bottom ? (frame->data[size_t(frame->top + y) * frame->bytes_per_row +
                                                 size_t(x / 8)] & mask) != 0
                                  : !want;
        if (p == want) {
          if (!run) run_start = y;
          ++run;
        } else if (run) {
          // A tie keeps the upper run, and its start is stored relative to the top of the box.
          if (run > best) best = run, best_start = run_start - top;
          run = 0;
        }
      }
      lengths[i] = best;
      starts[i] = best ? best_start : 0;
    }
  }
  return set;
}

void frame_runhist_set_free(KDL_RUNHIST_SET* set) {
  if (!set) return;
  if (set->arrays) {
    for (int i = 0; i < 2; ++i)
      if (set->arrays[i]) mem_tempip_free(set->arrays[i]);
    mem_tempip_free(set->arrays);
  }
  mem_tempip_free(set);
}

// ---- the library's histograms ----

namespace {

using RnhstFn = int (*)(const void*, int, int, int, int, int, uint32_t*, int, int, int, int, int,
                        int);

// Serves both directions through fn. The frame is not const because its bytes may be swapped in
// place during the call.
int frame_rnhst(KDL_FRAME* frame, uint32_t* histogram, int largest, int step, int mode,
                int edge, int tail, int weight, RnhstFn fn, bool swap) {
  // The base pointer moves back 32 rows and 4 bytes, so smaller margins would put it outside the
  // buffer; the two 32s passed to fn tell it where the visible area starts.
  if (!frame_ok(frame) || !histogram || frame->top < 32 || frame->left < 32)
    return KDL_ERR_BADARG;
  uint8_t* base = frame->data + size_t(frame->top - 32) * frame->bytes_per_row +
                  size_t(frame->left - 32) / 8;
  if (swap) frame_swap_bytes(frame);
  // edge, tail and weight count as on only when exactly 1; another non-zero value is passed as
  // false.
  const int code = fn(base, frame->bytes_per_row, 32, 32, frame->width, frame->height, histogram,
                      largest + 1, step, mode, edge == 1, tail == 1, weight == 1);
  // The bytes are restored before the result is examined, so a library failure also leaves the
  // frame in its original order.
  if (swap) frame_swap_bytes(frame);
  return code ? KDL_ERR_LIBRARY : 0;
}

}  // namespace

int frame_rnhst_h(KDL_FRAME* frame, uint32_t* histogram, int largest, int step, int mode,
                  int edge, int tail, int weight) {
  return frame_rnhst(frame, histogram, largest, step, mode, edge, tail, weight, i_rnhst1,
                     frame_byte_order() == 1);
}

int frame_rnhst_v(KDL_FRAME* frame, uint32_t* histogram, int largest, int step, int mode,
                  int edge, int tail, int weight) {
  // Vertical runs do not depend on the order of whole sampled words; only a
  // byte-column step or a partial last word needs library order.
  const bool swap = frame_byte_order() == 1 && frame && (step != 1 || frame->width % 32 != 0);
  return frame_rnhst(frame, histogram, largest, step, mode, edge, tail, weight, i_rnhst2, swap);
}
