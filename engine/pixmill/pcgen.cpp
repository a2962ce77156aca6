// pcgen.cpp: what the erosion and dilation generators share.
//
//   piece lists:  pcgen_build, pcgen_max_ops (element analysis, preload,
//                 combination of the cached rows, row sequences; row mode
//                 and runs for elements whose rows are alike)
//   routines:     pcgen_generate (one-column code, and the wide code of the
//                 path pm_path() names), pcgen_free, pcgen_run,
//                 pcgen_is_native, pcgen_set_mode, pcgen_get_mode
//   allocation:   pcgen_alloc, pcgen_calloc, pcgen_fail_alloc
//
// A routine computes one 32-pixel destination column for the rows of a
// band. Source row words are loaded once per column, shifted into line
// with each cell column and kept in a scratch window of h - 1 element rows
// of w slots, so that the h - 1 destination rows below reuse them; the
// window moves down w slots per destination row. When all element rows are
// alike, each source row is combined once and the window keeps that one
// word per row.
#include "pcgen.h"

#include <pixmill/shros.h>
#include <pixmill/simd.h>

#include <cstring>

namespace {

int pcgen_mode = PCGEN_MODE_NATIVE;
int fail_countdown = 0;

bool fail_now() {
  if (fail_countdown <= 0) return false;
  return --fail_countdown == 0;
}

// Piece-list writer with a fixed capacity.
struct PC_WRITER {
  PCGEN_OP* ops;
  int max;
  int n;
  bool overflow;

  void put(uint8_t piece, int32_t arg = 0) {
    if (n >= max) {
      overflow = true;
      return;
    }
    PCGEN_OP& op = ops[n++];
    op.piece = piece;
    op.reserved[0] = op.reserved[1] = op.reserved[2] = 0;
    op.arg = arg;
  }
};

// The element as the builder sees it (for dilation: reflected, with miss
// cells dropped and empty rows trimmed; cy may then be negative).
struct PC_ELEM {
  int w, h, cx, cy;
  const uint8_t* cells;
  const uint8_t* cached;  // w flags: column has a cell in a row above the last
  bool dilate;

  int cell(int x, int y) const { return cells[y * w + x]; }
};

// Combination state: of the destination row into A, or (row mode) of one
// source row into B.
struct PC_COMBINE {
  bool started;
  bool row;
};

void combine_slot(PC_WRITER& out, const PC_ELEM& e, PC_COMBINE& c, int slot, int cell) {
  if (!c.started) {
    out.put(PC_LOAD_ACC, slot);
    if (cell == 2) out.put(PC_INVERT_ACC);
    c.started = true;
  } else if (e.dilate) {
    out.put(PC_OR_SLOT, slot);
  } else if (cell == 1) {
    out.put(PC_AND_SLOT, slot);
  } else {
    out.put(PC_LOAD_WORD_SLOT, slot);
    out.put(PC_ANDNOT_WORD);
  }
}

void combine_word(PC_WRITER& out, const PC_ELEM& e, PC_COMBINE& c, int cell) {
  if (c.row) {
    if (!c.started) {
      out.put(PC_TAKE_ROW);
      if (cell == 2) out.put(PC_INVERT_ROW);
      c.started = true;
    } else if (e.dilate) {
      out.put(PC_OR_ROW);
    } else if (cell == 1) {
      out.put(PC_AND_ROW);
    } else {
      out.put(PC_ANDNOT_ROW);
    }
    return;
  }
  if (!c.started) {
    out.put(PC_TAKE_WORD);
    if (cell == 2) out.put(PC_INVERT_ACC);
    c.started = true;
  } else if (e.dilate) {
    out.put(PC_OR_WORD);
  } else if (cell == 1) {
    out.put(PC_AND_WORD);
  } else {
    out.put(PC_ANDNOT_WORD);
  }
}

// The row sequence of element row r with the source pointer on that row:
// loads the column's word and the pairs with its neighbours, stores the shifted word of
// every cached column to slot r * w + x and, when `combine`, combines every
// non-ignored cell of the row from the word register. Leaves the source
// pointer one row down.
//
// In row mode (c.row) every non-ignored cell of the row is combined into B
// and nothing is stored per column; the caller stores B.
void row_sequence(PC_WRITER& out, const PC_ELEM& e, PC_COMBINE& c, int r, bool combine) {
  int left[32], right[32];
  int nleft = 0, nright = 0;
  auto handled = [&](int x) {
    if (c.row) return e.cell(x, r) != 0;
    return e.cached[x] || (combine && e.cell(x, r) != 0);
  };
  for (int x = e.cx - 1; x >= 0; --x)
    if (handled(x)) left[nleft++] = x;
  for (int x = e.cx + 1; x < e.w; ++x)
    if (handled(x)) right[nright++] = x;
  bool centre = handled(e.cx);

  if (!centre && nleft == 0 && nright == 0) {
    out.put(PC_NEXT_ROW);
    return;
  }
  auto store_combine = [&](int x) {
    if (!c.row && e.cached[x]) out.put(PC_STORE_SLOT, r * e.w + x);
    if (combine && e.cell(x, r) != 0) combine_word(out, e, c, e.cell(x, r));
  };

  // Every shifted word comes from the pair on its own (no chain of shifts),
  // so a combination may consume the word register.
  if (centre) {
    out.put(PC_LOAD_WORD);
    store_combine(e.cx);
  }
  if (nleft > 0) {
    out.put(PC_LOAD_PAIR_LEFT);
    for (int i = 0; i < nleft; ++i) {
      out.put(PC_PAIR_TAKE, e.cx - left[i]);
      store_combine(left[i]);
    }
  }
  if (nright > 0) {
    out.put(PC_LOAD_PAIR_RIGHT);
    for (int i = 0; i < nright; ++i) {
      out.put(PC_PAIR_TAKE, 32 - (right[i] - e.cx));
      store_combine(right[i]);
    }
  }
  out.put(PC_NEXT_ROW);
}

// The run of a row: true when the row's non-ignored cells are hits forming
// one run of at least three cells through the centre column (*x0 .. *x1).
bool row_run(const PC_ELEM& e, int r, int* x0, int* x1) {
  int first = -1, last = -1;
  for (int x = 0; x < e.w; ++x) {
    int c = e.cell(x, r);
    if (c == 2) return false;
    if (c == 1) {
      if (first < 0) first = x;
      else if (last != x - 1) return false;
      last = x;
    }
  }
  if (first < 0 || first > e.cx || last < e.cx || last - first < 2) return false;
  *x0 = first;
  *x1 = last;
  return true;
}

// True when every row of the element holds the same cells and either there
// are at least two rows and columns, or the row is a run: then one combined
// word per source row serves every element row.
bool rows_alike(const PC_ELEM& e) {
  for (int y = 1; y < e.h; ++y)
    for (int x = 0; x < e.w; ++x)
      if (e.cell(x, y) != e.cell(x, 0)) return false;
  int x0, x1;
  return (e.w >= 2 && e.h >= 2) || row_run(e, 0, &x0, &x1);
}

// Combines the n shifts 0 .. n - 1 of the pair into itself by doubling.
void spread(PC_WRITER& out, const PC_ELEM& e, bool left, int n) {
  int covered = 1;
  while (covered < n) {
    int step = covered < n - covered ? covered : n - covered;
    if (left) out.put(e.dilate ? PC_PAIR_SPREAD_LEFT_OR : PC_PAIR_SPREAD_LEFT_AND, step);
    else out.put(e.dilate ? PC_PAIR_SPREAD_RIGHT_OR : PC_PAIR_SPREAD_RIGHT_AND, step);
    covered += step;
  }
}

// Row mode, a run x0 .. x1 through the centre: the cells left of the centre
// (with it) come from the left pair shifted right by 0 .. cx - x0, those
// right of it from the right pair shifted left by 0 .. x1 - cx; B := their
// combination. Leaves the source pointer one row down.
void run_sequence(PC_WRITER& out, const PC_ELEM& e, int x0, int x1) {
  bool started = false;
  if (x0 < e.cx) {
    out.put(PC_LOAD_PAIR_LEFT);
    spread(out, e, false, e.cx - x0 + 1);
    out.put(PC_TAKE_ROW_PAIR);
    started = true;
  }
  if (x1 > e.cx) {
    out.put(PC_LOAD_PAIR_RIGHT);
    spread(out, e, true, x1 - e.cx + 1);
    out.put(PC_PAIR_HIGH);
    out.put(!started ? PC_TAKE_ROW_PAIR : e.dilate ? PC_OR_ROW_PAIR : PC_AND_ROW_PAIR);
  }
  out.put(PC_NEXT_ROW);
}

// Row mode: each source row is combined once (into B) and kept in slot
// r * w of the window; a destination row combines h such slots.
void build_rows_routine(PC_WRITER& out, const PC_ELEM& e) {
  int x0 = 0, x1 = 0;
  const bool run = row_run(e, 0, &x0, &x1);
  auto sequence = [&](int r) {
    if (run) {
      run_sequence(out, e, x0, x1);
    } else {
      PC_COMBINE row = {false, true};
      row_sequence(out, e, row, r, true);
    }
  };
  out.put(PC_SAVE_ROW_REG);
  for (int i = 0; i < e.cy; ++i) out.put(PC_ROW_UP);
  for (int i = 0; i < -e.cy; ++i) out.put(PC_NEXT_ROW);
  for (int r = 0; r + 1 < e.h; ++r) {
    sequence(r);
    out.put(PC_STORE_ROW, r * e.w);
  }
  int loop_start = out.n;
  if (e.h >= 2) {
    out.put(PC_LOAD_ACC, 0);
    for (int r = 1; r + 1 < e.h; ++r) out.put(e.dilate ? PC_OR_SLOT : PC_AND_SLOT, r * e.w);
    sequence(e.h - 1);
    out.put(PC_STORE_ROW, (e.h - 1) * e.w);
    out.put(e.dilate ? PC_OR_ROW_ACC : PC_AND_ROW_ACC);
    out.put(PC_WINDOW_STEP, e.w);
  } else {
    sequence(0);
    out.put(PC_TAKE_ROW_ACC);
  }
  out.put(PC_ROW_END);
  out.put(PC_LOOP, loop_start);
  out.put(PC_RESTORE_ROW_REG);
  out.put(PC_RETURN);
}

// The whole routine of an analysed element.
void build_routine(PC_WRITER& out, const PC_ELEM& e) {
  if (rows_alike(e)) {
    build_rows_routine(out, e);
    return;
  }
  for (int i = 0; i < e.cy; ++i) out.put(PC_ROW_UP);
  for (int i = 0; i < -e.cy; ++i) out.put(PC_NEXT_ROW);

  PC_COMBINE c = {false, false};
  for (int r = 0; r + 1 < e.h; ++r) row_sequence(out, e, c, r, false);

  int loop_start = out.n;
  c.started = false;
  for (int r = 0; r + 1 < e.h; ++r)
    for (int x = 0; x < e.w; ++x)
      if (e.cell(x, r) != 0) combine_slot(out, e, c, r * e.w + x, e.cell(x, r));
  row_sequence(out, e, c, e.h - 1, true);
  if (e.h >= 2) out.put(PC_WINDOW_STEP, e.w);
  out.put(PC_ROW_END);
  out.put(PC_LOOP, loop_start);
  out.put(PC_RETURN);
}

}  // namespace

int pcgen_fail_alloc(int nth) {
  int old = fail_countdown;
  fail_countdown = nth > 0 ? nth : 0;
  return old;
}

void* pcgen_alloc(size_t size) { return fail_now() ? nullptr : pixmill_alloc(size); }

void* pcgen_calloc(size_t count, size_t size) {
  return fail_now() ? nullptr : pixmill_calloc(count, size);
}

int pcgen_max_ops(int w, int h) { return 40 + 5 * h + 5 * w * h; }

int pcgen_build(int kind, int w, int h, int cx, int cy, const uint8_t* cells,
                PCGEN_OP* ops, int max_ops, int32_t* count) {
  if (w < 1 || h < 1 || cx < 0 || cy < 0 || cx >= w || cy >= h || cx > 31 || cy > 31 ||
      w - 1 - cx > 31 || h - 1 - cy > 31)
    return PCGEN_ERR_TOOLARGE;

  // Dilation runs as an erosion-shaped OR over the reflected element, miss
  // cells dropped and rows without a hit trimmed at both ends.
  uint8_t* work = nullptr;
  PC_ELEM e = {w, h, cx, cy, cells, nullptr, kind == PCGEN_DILATE};
  int used = 0;
  if (kind == PCGEN_DILATE) {
    work = static_cast<uint8_t*>(pcgen_alloc(static_cast<size_t>(w) * h));
    if (!work) return PIXMILL_ERR_NOMEM;
    int first = -1, last = -1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t v = cells[(h - 1 - y) * w + (w - 1 - x)] == 1 ? 1 : 0;
        work[y * w + x] = v;
        if (v) {
          if (first < 0) first = y;
          last = y;
        }
      }
    if (first < 0) {
      pixmill_free(work);
      return PCGEN_ERR_TOOLARGE;
    }
    e.cells = work + first * w;
    e.h = last - first + 1;
    e.cx = w - 1 - cx;
    e.cy = (h - 1 - cy) - first;
  }
  for (int i = 0; i < e.w * e.h; ++i) used += e.cells[i] != 0;
  if (used == 0) {
    pixmill_free(work);
    return PCGEN_ERR_TOOLARGE;
  }

  uint8_t* cached = static_cast<uint8_t*>(pcgen_calloc(static_cast<size_t>(w), 1));
  if (!cached) {
    pixmill_free(work);
    return PIXMILL_ERR_NOMEM;
  }
  for (int y = 0; y + 1 < e.h; ++y)
    for (int x = 0; x < e.w; ++x)
      if (e.cell(x, y) != 0) cached[x] = 1;
  e.cached = cached;

  PC_WRITER out = {ops, max_ops, 0, false};
  build_routine(out, e);
  pixmill_free(cached);
  pixmill_free(work);
  if (out.overflow) return PCGEN_ERR_CAPACITY;
  *count = out.n;
  return PIXMILL_OK;
}

// ---- routines ----

namespace {

void routine_clear(PM_ROUTINE* r) {
  pcexec_release(&r->code);
  if (r->program.ops) pixmill_free(r->program.ops);
  pcgen_wide_free(&r->wide);
  std::memset(r, 0, sizeof *r);
}

}  // namespace

void pcgen_free(PM_ROUTINE** routine) {
  if (!routine || !*routine) return;
  routine_clear(*routine);
  pixmill_free(*routine);
  *routine = nullptr;
}

int pcgen_set_mode(int mode) {
  int old = pcgen_mode;
  pcgen_mode = mode == PCGEN_MODE_INTERPRET ? PCGEN_MODE_INTERPRET : PCGEN_MODE_NATIVE;
  return old;
}

int pcgen_get_mode(void) { return pcgen_mode; }

int pcgen_is_native(const PM_ROUTINE* routine) { return routine && routine->entry ? 1 : 0; }

void pcgen_run(const PM_ROUTINE* routine, const PM_WORD* src, PM_WORD* dst,
               intptr_t src_bpr, intptr_t dst_bpr, const PM_WORD* dst_end,
               PM_WORD* scratch) {
  if (routine->entry)
    routine->entry(src, dst, src_bpr, dst_bpr, dst_end, scratch);
  else
    pcgen_interpret(&routine->program, src, dst, src_bpr, dst_bpr, dst_end, scratch);
}

// Shared body of pcgenero and pcgendil.
int pcgen_generate(int kind, int capacity, int w, int h, int cx, int cy,
                   const uint8_t* cells, int32_t* step, PM_ROUTINE** routine,
                   int32_t* size) {
  if (w < 1 || h < 1 || cx < 0 || cy < 0 || cx >= w || cy >= h || cx > 31 || cy > 31 ||
      w - 1 - cx > 31 || h - 1 - cy > 31)
    return PCGEN_ERR_TOOLARGE;
  *step = 4;

  if (*routine) {
    routine_clear(*routine);
  } else {
    *routine = static_cast<PM_ROUTINE*>(pcgen_calloc(1, sizeof(PM_ROUTINE)));
    if (!*routine) return PIXMILL_ERR_NOMEM;
  }
  PM_ROUTINE* r = *routine;

  int max_ops = pcgen_max_ops(w, h);
  PCGEN_OP* ops = static_cast<PCGEN_OP*>(pcgen_alloc(sizeof(PCGEN_OP) * max_ops));
  int rc = ops ? PIXMILL_OK : PIXMILL_ERR_NOMEM;
  int32_t count = 0;
  if (rc == PIXMILL_OK) rc = pcgen_build(kind, w, h, cx, cy, cells, ops, max_ops, &count);
  size_t code_size = rc == PIXMILL_OK ? pcgen_emit_size(ops, count) : 0;
  if (rc == PIXMILL_OK && (code_size == 0 || code_size >= static_cast<size_t>(capacity)))
    rc = PCGEN_ERR_CAPACITY;
  if (rc != PIXMILL_OK) {
    if (ops) pixmill_free(ops);
    pcgen_free(routine);
    return rc;
  }

  // Keep an exact-size copy of the piece list when one can be had.
  PCGEN_OP* exact = static_cast<PCGEN_OP*>(pcgen_alloc(sizeof(PCGEN_OP) * count));
  if (exact) {
    std::memcpy(exact, ops, sizeof(PCGEN_OP) * count);
    pixmill_free(ops);
    ops = exact;
  }
  r->program.ops = ops;
  r->program.count = count;

  // Native code when allowed; any refusal leaves the interpreted routine.
  // The one-column code comes first; the wide code of the current path,
  // when it has one, follows from the next 64-byte boundary.
  if (pcgen_mode == PCGEN_MODE_NATIVE && pcexec_native_isa()) {
    const int path = pm_path();
    const size_t wide_size = pcgen_emit_wide_size(path, ops, count);
    const size_t wide_at = (code_size + 63) / 64 * 64;
    const size_t total = wide_size ? wide_at + wide_size : code_size;
    PCEXEC_CODE code;
    if (pcexec_open(total, &code) == 0) {
      pcgen_emit(ops, count, code.write);
      if (wide_size) pcgen_emit_wide(path, ops, count, code.write + wide_at);
      if (pcexec_close(&code) == 0) {
        r->code = code;
        r->code_size = total;
        r->entry = reinterpret_cast<PM_KERNEL>(code.exec);
        if (wide_size) {
          r->wide_entry = reinterpret_cast<PM_KERNEL>(code.exec + wide_at);
          r->lanes = pcgen_wide_lanes(path);
        }
      }
    }
  }
  if (r->lanes < 1) r->lanes = 1;
  // An interpreted routine keeps the wide form of its program too; a
  // program without one runs column by column.
  if (!r->entry && pcgen_widen(&r->program, &r->wide) == PIXMILL_ERR_NOMEM) {
    pcgen_free(routine);
    return PIXMILL_ERR_NOMEM;
  }
  *size = static_cast<int32_t>(r->entry ? r->code_size : sizeof(PCGEN_OP) * count);
  return PIXMILL_OK;
}
