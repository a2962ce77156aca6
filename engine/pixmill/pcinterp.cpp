// pcinterp.cpp: the interpreter of the morphology routines' piece list,
// for machines where the generated code cannot run (another processor, or
// executable memory refused) and for tests.
//
//   pcgen_interpret:       runs one routine call, piece by piece
//   pcgen_interpret_wide:  runs it for many adjacent columns at once
#include "pcgen.h"

#include <pixmill/shros.h>
#include <pixmill/simd.h>

#include <cstring>

namespace {

// Copying through memcpy lets the address have any alignment and keeps the read of PM_WORD data
// through a byte pointer well defined.
inline PM_WORD load_word(const uint8_t* at) {
  PM_WORD w;
  std::memcpy(&w, at, sizeof w);
  return w;
}

}  // namespace

// Runs one column by stepping through the pieces with local variables standing in for the machine
// registers. Both strides are in bytes, because the source and destination are walked as byte
// pointers, while slot indices and window steps count words. The accumulator, the row register and
// the pair start at zero.
void pcgen_interpret(const PCGEN_PROGRAM* program, const PM_WORD* src, PM_WORD* dst,
                     intptr_t src_bpr, intptr_t dst_bpr, const PM_WORD* dst_end,
                     PM_WORD* scratch) {
  const PCGEN_OP* ops = program->ops;
  const int count = program->count;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  uint8_t* d = reinterpret_cast<uint8_t*>(dst);
  const uint8_t* end = reinterpret_cast<const uint8_t*>(dst_end);
  PM_WORD* x = scratch;
  PM_WORD a = 0, w = 0, b = 0;
  uint64_t q = 0;
  bool more = false;

  for (int pc = 0; pc < count;) {
    // The index moves on before the piece runs, so a taken PC_LOOP can simply overwrite it with
    // the op index to continue at.
    const PCGEN_OP& op = ops[pc++];
    const int k = op.arg;
    switch (op.piece) {
      case PC_ROW_UP: s -= src_bpr; break;
      case PC_NEXT_ROW: s += src_bpr; break;
      case PC_LOAD_WORD: w = load_word(s); break;
      case PC_STORE_SLOT: x[k] = w; break;
      case PC_LOAD_ACC: a = x[k]; break;
      case PC_INVERT_ACC: a = ~a; break;
      case PC_LOAD_WORD_SLOT: w = x[k]; break;
      case PC_AND_SLOT: a &= x[k]; break;
      case PC_OR_SLOT: a |= x[k]; break;
      // W itself stays inverted after this piece, not just the value combined into A, so a later
      // store of W would write the inverted word.
      case PC_ANDNOT_WORD:
        w = ~w;
        a &= w;
        break;
      case PC_AND_WORD: a &= w; break;
      case PC_OR_WORD: a |= w; break;
      case PC_TAKE_WORD: a = w; break;
      case PC_WINDOW_STEP: x += k; break;
      case PC_ROW_END:
        std::memcpy(d, &a, sizeof a);
        d += dst_bpr;
        // The test is for equality and comes after the store, so at least one row is written, and
        // dst_end must lie a whole number of destination strides from dst. With a stride of 64
        // bytes and three rows, dst_end is dst plus 192 bytes.
        more = d != end;
        break;
      case PC_LOOP:
        if (more) pc = k;
        break;
      case PC_TAKE_ROW: b = w; break;
      case PC_INVERT_ROW: b = ~b; break;
      case PC_AND_ROW: b &= w; break;
      case PC_OR_ROW: b |= w; break;
      case PC_ANDNOT_ROW:
        w = ~w;
        b &= w;
        break;
      case PC_STORE_ROW: x[k] = b; break;
      case PC_AND_ROW_ACC: a &= b; break;
      case PC_OR_ROW_ACC: a |= b; break;
      // B is a local variable here, so there is no caller's register to keep or give back.
      case PC_SAVE_ROW_REG:
      case PC_RESTORE_ROW_REG: break;
      // The word sits in the low half with its left neighbour above it, so a right shift by n
      // brings the neighbour's low n bits in at the top of the word. This reads four bytes before
      // S.
      case PC_LOAD_PAIR_LEFT: q = uint64_t(load_word(s - 4)) << 32 | load_word(s); break;
      // Here the word is in the high half, so taking the low 32 bits after a right shift by 27
      // gives the word shifted left by 5, filled from the top 5 bits of the right neighbour. This
      // reads four bytes past the word at S.
      case PC_LOAD_PAIR_RIGHT: q = uint64_t(load_word(s)) << 32 | load_word(s + 4); break;
      case PC_PAIR_TAKE: w = static_cast<PM_WORD>(q >> k); break;
      case PC_PAIR_SPREAD_RIGHT_AND: q &= q >> k; break;
      case PC_PAIR_SPREAD_RIGHT_OR: q |= q >> k; break;
      case PC_PAIR_SPREAD_LEFT_AND: q &= q << k; break;
      case PC_PAIR_SPREAD_LEFT_OR: q |= q << k; break;
      // Moves the high word down, so that the row pieces, which read the low 32 bits, pick up that
      // half instead.
      case PC_PAIR_HIGH: q >>= 32; break;
      case PC_TAKE_ROW_PAIR: b = static_cast<PM_WORD>(q); break;
      case PC_AND_ROW_PAIR: b &= static_cast<PM_WORD>(q); break;
      case PC_OR_ROW_PAIR: b |= static_cast<PM_WORD>(q); break;
      case PC_TAKE_ROW_ACC: a = b; break;
      default:  // PC_RETURN and anything unknown end the call
        return;
    }
  }
}


// ---- the wide form: building ----

namespace {

// The translation state: the statement being filled, the term holding the
// word register W, and what the pair Q holds.
struct PC_WIDENER {
  // The caller sizes the three arrays before translation starts; the methods append to them
  // without checking for room.
  PC_WIDE_PROGRAM* out;
  int open = -1;   // index of the open combination, or -1
  int wterm = -1;  // term whose value W holds, or -1
  int q = 0;       // 0 no pair, 1 left pair, 2 right pair
  int q_high = 0;
  int q_nsteps = 0;
  uint8_t q_step[8] = {};
  // Set to the statement count at each loop target. Merging a later move or row end into a
  // statement before this index would put work of the loop body where a jump back does not repeat
  // it.
  int boundary = 0;  // statements before it may not be merged into
  // S stays put while a combination runs. Terms carry this offset instead, and close() turns the
  // total into one real move.
  int rows = 0;      // source rows moved since the open combination began
  bool failed = false;

  // Closing first puts the pending source move ahead of the new statement and keeps statements in
  // the order of their pieces.
  PC_WSTMT& stmt(uint8_t kind, int32_t arg = 0) {
    close();
    PC_WSTMT& s = out->stmts[out->nstmts++];
    s = PC_WSTMT{kind, arg, 0, 0};
    return s;
  }
  // Ends the open combination; the rows its terms moved on follow as one
  // move of the source.
  void close() {
    if (open < 0) return;
    open = -1;
    wterm = -1;
    // Moves that cancel out, such as one row down and one up, leave zero here and need no
    // statement.
    if (rows) {
      const int n = rows;
      rows = 0;
      out->stmts[out->nstmts++] = PC_WSTMT{WS_MOVE, n, 0, 0};
    }
  }
  // A new term in the open combination (opened when none is).
  PC_WTERM& term(uint8_t source) {
    if (open < 0) {
      PC_WSTMT& s = out->stmts[out->nstmts];
      s = PC_WSTMT{WS_COMBINE, 0, out->nterms, 0};
      open = out->nstmts++;
    }
    ++out->stmts[open].count;
    PC_WTERM& t = out->terms[out->nterms++];
    // The defaults make a term that only produces a value: no combination, no store, and the
    // source row reached so far. Callers fill in the rest.
    t = PC_WTERM{source, WO_NONE, WR_A, 0, rows, 0, -1, 0, 1, 0, WO_NONE};
    return t;
  }
  // A new value for W; a W nobody used is dropped.
  PC_WTERM& word(uint8_t source) {
    if (wterm >= 0) {
      PC_WTERM& old = out->terms[wterm];
      // The old term can be taken back only while it is the last one of the open combination.
      // Removing an earlier one would leave a gap in the run of terms that the statement describes
      // by first and count.
      if (old.op == WO_NONE && old.store < 0 && wterm == out->nterms - 1 && open >= 0) {
        --out->nterms;
        --out->stmts[open].count;
      }
    }
    PC_WTERM& t = term(source);
    wterm = int(&t - out->terms);
    return t;
  }
  // W combined into a register.
  void use_word(uint8_t target, uint8_t op) {
    // A term has room for one combination, so a second use of the same W fails the translation.
    // This also covers and-not, which leaves W inverted in the piece list: no later piece gets to
    // see that inverted value.
    if (wterm < 0 || out->terms[wterm].op != WO_NONE) {
      failed = true;
      return;
    }
    out->terms[wterm].target = target;
    out->terms[wterm].op = op;
    if (out->terms[wterm].source == WT_SLOT) merge_slots();
  }
  // A slot combined just after another one into the same register: the
  // two become one WT_SLOTS term, or the slot joins the WT_SLOTS term
  // before it when it continues its stride.
  void merge_slots() {
    // Two terms in the same combination are needed, since the term before the first one belongs to
    // another statement. For example, A := X[0] followed by A &= X[3] becomes slot 0, stride 3,
    // count 2, with take as first_op and AND as op. A following A &= X[6] matches 0 + 2 * 3 and
    // raises the count to 3.
    if (open < 0 || out->stmts[open].count < 2) return;
    PC_WTERM& t = out->terms[out->nterms - 1];
    PC_WTERM& p = out->terms[out->nterms - 2];
    // Terms that store are left apart, because a WT_SLOTS term skips the store step when it runs.
    if (t.source != WT_SLOT || t.store >= 0 || p.store >= 0 || t.target != p.target) return;
    if (t.op != WO_AND && t.op != WO_OR && t.op != WO_ANDNOT) return;
    if (p.source == WT_SLOT && p.op != WO_NONE) {
      p.source = WT_SLOTS;
      p.first_op = p.op;
      p.op = t.op;
      p.stride = t.slot - p.slot;
      p.count = 2;
    } else if (p.source == WT_SLOTS && p.op == t.op && t.slot == p.slot + p.count * p.stride) {
      ++p.count;
    } else {
      return;
    }
    --out->nterms;
    --out->stmts[open].count;
    // The term W referred to may be the one just removed, so W must be loaded again before it is
    // used.
    wterm = -1;
  }
  // A register inverted: folded into the term that just set it.
  void invert(uint8_t target) {
    if (open >= 0 && out->nterms > 0) {
      PC_WTERM& last = out->terms[out->nterms - 1];
      // Only a plain take can absorb the inversion. If the term also stores its value, the slot
      // still gets the uninverted word, as it does when the store piece comes before the
      // inversion. In other cases the register is read back and taken inverted by a term of its
      // own.
      if (last.target == target && last.op == WO_TAKE) {
        last.op = WO_TAKE_NOT;
        return;
      }
    }
    PC_WTERM& t = term(target == WR_A ? WT_REG_A : WT_REG_B);
    t.target = target;
    t.op = WO_TAKE_NOT;
  }
  void reg_term(uint8_t source, uint8_t target, uint8_t op) {
    // B just stored to a slot: the same term combines it.
    if (source == WT_REG_B && open >= 0 && out->stmts[open].count > 0) {
      PC_WTERM& last = out->terms[out->nterms - 1];
      // A B term without a combination comes from PC_STORE_ROW. Since a term stores before it
      // combines, adding the combination to it keeps the order of the two pieces.
      if (last.source == WT_REG_B && last.op == WO_NONE) {
        last.target = target;
        last.op = op;
        return;
      }
    }
    PC_WTERM& t = term(source);
    t.target = target;
    t.op = op;
  }
  // Inside a combination the terms that follow read further rows; else
  // the move joins the move statement before it.
  void move(int n) {
    if (open >= 0) {
      rows += n;
      // W does not carry over a row move: a piece that uses it before the next load makes the
      // translation fail.
      wterm = -1;
      return;
    }
    // At a loop target the last statement lies before the boundary, so a new move is started there
    // and the jump back repeats it.
    if (out->nstmts > boundary && out->stmts[out->nstmts - 1].kind == WS_MOVE) {
      out->stmts[out->nstmts - 1].arg += n;
      return;
    }
    out->stmts[out->nstmts++] = PC_WSTMT{WS_MOVE, n, 0, 0};
  }
  // The row's end; when only moves lie between it and the last
  // combination, that combination stores A itself (arg 1 on both).
  void row_end() {
    close();
    int c = out->nstmts - 1;
    // Source moves and window steps change neither A nor D, so the combination found behind them
    // can store the row early with the same result. The search stops at the boundary, because a
    // combination before the loop target does not run again on each pass.
    while (c >= boundary && (out->stmts[c].kind == WS_MOVE || out->stmts[c].kind == WS_WINDOW))
      --c;
    const bool fused = c >= boundary && out->stmts[c].kind == WS_COMBINE;
    if (fused) out->stmts[c].arg = 1;
    stmt(WS_ROW_END, fused ? 1 : 0);
  }
  void pair(int kind) {
    q = kind;
    q_high = 0;
    q_nsteps = 0;
  }
  void spread(int n, bool left, bool by_or) {
    // Spreads must come before PC_PAIR_HIGH, must fit the eight step bytes of a run, and must
    // shift by 1 to 31. The last rule keeps both k and 32 - k valid as shift counts for 32-bit
    // lanes when the run is executed.
    if (!q || q_high || q_nsteps >= 8 || n < 1 || n > 31) {
      failed = true;
      return;
    }
    // A spread to the left by 4 with OR is stored as 4 + 0x40 + 0x80 = 0xC4.
    q_step[q_nsteps++] = uint8_t(n | (left ? 0x40 : 0) | (by_or ? 0x80 : 0));
  }
  // The pair's low word combined into B.
  void pair_into_b(uint8_t op) {
    if (!q) {
      failed = true;
      return;
    }
    // Each use copies the steps gathered so far into a run of its own, so the pair stays
    // available: its low word can enter B first and its high word after PC_PAIR_HIGH.
    PC_WRUN& r = out->runs[out->nruns];
    r.right = q == 2;
    r.high = uint8_t(q_high);
    r.nsteps = uint8_t(q_nsteps);
    for (int i = 0; i < 8; ++i) r.step[i] = i < q_nsteps ? q_step[i] : 0;
    PC_WTERM& t = term(WT_RUN);
    t.run = out->nruns++;
    t.target = WR_B;
    t.op = op;
  }
};

}  // namespace

// The terms and runs lie in the same block as the statements, so one free gives back all three.
// Resetting the struct marks the form as empty, and a second call then frees nothing.
void pcgen_wide_free(PC_WIDE_PROGRAM* wide) {
  if (wide->stmts) pixmill_free(wide->stmts);
  *wide = PC_WIDE_PROGRAM{};
}

// Translates in one pass over the pieces, with PC_WIDENER gathering neighbouring pieces into
// combinations. The loop targets are collected first, because a combination must be cut where a
// jump lands.
int pcgen_widen(const PCGEN_PROGRAM* program, PC_WIDE_PROGRAM* out) {
  *out = PC_WIDE_PROGRAM{};
  const int n = program->count;
  const PCGEN_OP* ops = program->ops;
  // The loop targets: a statement must start at each.
  int targets[4], target_stmt[4], ntargets = 0;
  for (int i = 0; i < n; ++i)
    if (ops[i].piece == PC_LOOP) {
      // Targets must point back to the loop piece or before it, so that their statement index is
      // known by the time the loop is translated. This return comes before the allocation and
      // leaves the output empty.
      if (ntargets == 4 || ops[i].arg < 0 || ops[i].arg > i) return PCGEN_ERR_CAPACITY;
      targets[ntargets] = ops[i].arg;
      target_stmt[ntargets++] = -1;
    }
  // A piece adds at most one term, one run and one statement; a move gathered inside a combination
  // is counted to its own move piece. The closing WS_END needs one statement more.
  const size_t bytes = sizeof(PC_WSTMT) * size_t(n + 2) + sizeof(PC_WTERM) * size_t(n + 1) +
                       sizeof(PC_WRUN) * size_t(n + 1);
  uint8_t* block = static_cast<uint8_t*>(pcgen_alloc(bytes));
  if (!block) return PIXMILL_ERR_NOMEM;
  out->stmts = reinterpret_cast<PC_WSTMT*>(block);
  // Terms can follow the statements without padding because both structs are aligned to 32-bit
  // fields, and the runs behind them consist of bytes.
  out->terms = reinterpret_cast<PC_WTERM*>(block + sizeof(PC_WSTMT) * size_t(n + 2));
  out->runs = reinterpret_cast<PC_WRUN*>(block + sizeof(PC_WSTMT) * size_t(n + 2) +
                                         sizeof(PC_WTERM) * size_t(n + 1));
  PC_WIDENER b{out};
  bool ended = false;
  for (int i = 0; i < n && !b.failed && !ended; ++i) {
    for (int t = 0; t < ntargets; ++t)
      if (targets[t] == i) {
        // Ending the combination here makes the loop body begin with a statement of its own.
        // Registers A and B keep their values across the cut, but W does not.
        b.close();
        b.boundary = out->nstmts;
        target_stmt[t] = out->nstmts;
      }
    const int k = ops[i].arg;
    switch (ops[i].piece) {
      case PC_ROW_UP: b.move(-1); break;
      case PC_NEXT_ROW: b.move(1); break;
      case PC_LOAD_WORD: b.word(WT_SRC).dx = 0; break;
      case PC_STORE_SLOT:
        // The store must come before the combination, as a term runs them in that order, and a
        // term has room for one slot.
        if (b.wterm < 0 || out->terms[b.wterm].store >= 0 || out->terms[b.wterm].op != WO_NONE)
          b.failed = true;
        else
          out->terms[b.wterm].store = k;
        break;
      case PC_LOAD_ACC: {
        PC_WTERM& t = b.term(WT_SLOT);
        t.slot = k;
        t.op = WO_TAKE;
        b.merge_slots();
        break;
      }
      case PC_INVERT_ACC: b.invert(WR_A); break;
      case PC_LOAD_WORD_SLOT: b.word(WT_SLOT).slot = k; break;
      case PC_AND_SLOT:
      case PC_OR_SLOT: {
        PC_WTERM& t = b.term(WT_SLOT);
        t.slot = k;
        t.op = ops[i].piece == PC_AND_SLOT ? WO_AND : WO_OR;
        b.merge_slots();
        break;
      }
      case PC_ANDNOT_WORD: b.use_word(WR_A, WO_ANDNOT); break;
      case PC_AND_WORD: b.use_word(WR_A, WO_AND); break;
      case PC_OR_WORD: b.use_word(WR_A, WO_OR); break;
      case PC_TAKE_WORD: b.use_word(WR_A, WO_TAKE); break;
      case PC_WINDOW_STEP: b.stmt(WS_WINDOW, k); break;
      case PC_ROW_END: b.row_end(); break;
      case PC_LOOP: {
        int at = -1;
        for (int t = 0; t < ntargets; ++t)
          if (targets[t] == k) at = target_stmt[t];
        if (at < 0) b.failed = true;
        else b.stmt(WS_LOOP, at);
        break;
      }
      // Pieces after the return are not translated.
      case PC_RETURN: ended = true; break;
      case PC_TAKE_ROW: b.use_word(WR_B, WO_TAKE); break;
      case PC_INVERT_ROW: b.invert(WR_B); break;
      case PC_AND_ROW: b.use_word(WR_B, WO_AND); break;
      case PC_OR_ROW: b.use_word(WR_B, WO_OR); break;
      case PC_ANDNOT_ROW: b.use_word(WR_B, WO_ANDNOT); break;
      case PC_STORE_ROW: b.term(WT_REG_B).store = k; break;
      case PC_AND_ROW_ACC: b.reg_term(WT_REG_B, WR_A, WO_AND); break;
      case PC_OR_ROW_ACC: b.reg_term(WT_REG_B, WR_A, WO_OR); break;
      case PC_SAVE_ROW_REG:
      case PC_RESTORE_ROW_REG: break;
      case PC_LOAD_PAIR_LEFT: b.pair(1); break;
      case PC_LOAD_PAIR_RIGHT: b.pair(2); break;
      case PC_PAIR_TAKE:
        // A plain source term cannot express spreads or the high word, so those fail. A left pair
        // taken at 5 gives dx 5. A right pair taken at 27 gives dx -(32 - 27) = -5, the word
        // shifted left by 5.
        if (!b.q || b.q_nsteps || b.q_high || k < 1 || k > 31) b.failed = true;
        else b.word(WT_SRC).dx = int8_t(b.q == 1 ? k : -(32 - k));
        break;
      case PC_PAIR_SPREAD_RIGHT_AND: b.spread(k, false, false); break;
      case PC_PAIR_SPREAD_RIGHT_OR: b.spread(k, false, true); break;
      case PC_PAIR_SPREAD_LEFT_AND: b.spread(k, true, false); break;
      case PC_PAIR_SPREAD_LEFT_OR: b.spread(k, true, true); break;
      case PC_PAIR_HIGH:
        if (!b.q || b.q_high) b.failed = true;
        else b.q_high = 1;
        break;
      case PC_TAKE_ROW_PAIR: b.pair_into_b(WO_TAKE); break;
      case PC_AND_ROW_PAIR: b.pair_into_b(WO_AND); break;
      case PC_OR_ROW_PAIR: b.pair_into_b(WO_OR); break;
      case PC_TAKE_ROW_ACC: b.reg_term(WT_REG_B, WR_A, WO_TAKE); break;
      default: b.failed = true; break;
    }
  }
  if (b.failed) {
    pcgen_wide_free(out);
    return PCGEN_ERR_CAPACITY;
  }
  // This also closes a combination that is still open. A run stops at this statement.
  b.stmt(WS_END);
  return PIXMILL_OK;
}

// ---- the wide form: running ----

namespace {

typedef uint32_t PC_V4 __attribute__((vector_size(16)));
typedef uint32_t PC_V8 __attribute__((vector_size(32)));

// The working arrays for A, B and the current value take three times this many vectors: 15 at five
// per block, within the 16 vector registers of x86-64.
constexpr int kBlock = 5;  // most vectors per block

// A vector from unaligned memory (a statement expression: a function
// returning a 256-bit vector would leave the AVX2 build's registers).
#define PC_LOAD(V, at)                 \
  __extension__({                      \
    V pc_loaded_;                      \
    std::memcpy(&pc_loaded_, (at), sizeof pc_loaded_); \
    pc_loaded_;                        \
  })

// One combination across the block of N vectors at `off` (their column
// offsets in words); a and b are the block's registers. With `row_end`
// the block's A goes to the destination row d at the end.
template <class V, int N>
inline __attribute__((always_inline)) void combine_block(const PC_WIDE_PROGRAM* p,
                                                         const PC_WSTMT& st, const uint8_t* s,
                                                         intptr_t src_bpr, V* x,
                                                         ptrdiff_t slot_vectors,
                                                         const int* off, V* a, V* b,
                                                         uint8_t* d, bool row_end) {
  // Working on local copies of A and B, with N fixed at compile time, lets the compiler hold the
  // block in registers from the first term to the last.
  V ra[N], rb[N], v[N];
  for (int j = 0; j < N; ++j) {
    ra[j] = a[j];
    rb[j] = b[j];
  }
#define PC_APPLY(R, OP)                                                    \
  switch (OP) {                                                            \
    case WO_TAKE: for (int j = 0; j < N; ++j) R[j] = v[j]; break;          \
    case WO_TAKE_NOT: for (int j = 0; j < N; ++j) R[j] = ~v[j]; break;     \
    case WO_AND: for (int j = 0; j < N; ++j) R[j] &= v[j]; break;          \
    case WO_OR: for (int j = 0; j < N; ++j) R[j] |= v[j]; break;           \
    case WO_ANDNOT: for (int j = 0; j < N; ++j) R[j] &= ~v[j]; break;      \
    default: break;                                                        \
  }
  const PC_WTERM* t = p->terms + st.first;
  for (int n = 0; n < st.count; ++n, ++t) {
    switch (t->source) {
      case WT_SRC: {
        const uint8_t* row = s + ptrdiff_t(t->rows) * src_bpr;
        const int dx = t->dx;
        if (dx == 0) {
          for (int j = 0; j < N; ++j) v[j] = PC_LOAD(V, row + 4 * off[j]);
        } else if (dx > 0) {
          // Loading four bytes earlier gives every lane its own left neighbour: the lane of column
          // 8 gets the word of column 7. The first column therefore reads one word before the
          // source row, and a negative dx reads one word after the last column.
          for (int j = 0; j < N; ++j)
            v[j] = PC_LOAD(V, row + 4 * off[j]) >> dx | PC_LOAD(V, row + 4 * off[j] - 4) << (32 - dx);
        } else {
          for (int j = 0; j < N; ++j)
            v[j] = PC_LOAD(V, row + 4 * off[j]) << -dx | PC_LOAD(V, row + 4 * off[j] + 4) >> (32 + dx);
        }
        break;
      }
      case WT_RUN: {
        // The spreads step by step across the block, as the pair pieces do.
        const uint8_t* row = s + ptrdiff_t(t->rows) * src_bpr;
        const PC_WRUN& r = p->runs[t->run];
        // The 64-bit pair is split into two vectors, so every lane holds half of its own column's
        // pair. For a left pair, hi is the neighbour and lo the word; for a right pair, hi is the
        // word and lo the neighbour.
        V hi[N], lo[N];
        const int at = r.right ? 0 : -4;
        for (int j = 0; j < N; ++j) {
          hi[j] = PC_LOAD(V, row + 4 * off[j] + at);
          lo[j] = PC_LOAD(V, row + 4 * off[j] + at + 4);
        }
        // Steps of 1 and then 2 cover shifts 0 to 1 and then 0 to 3, so four neighbouring cells
        // are combined in two steps.
        for (int q = 0; q < r.nsteps; ++q) {
          const int k = r.step[q] & 63;
          switch (r.step[q] & 0xC0) {
            case 0x00:  // right, AND
              for (int j = 0; j < N; ++j) {
                // The low half goes first, because it takes in bits of the high half as they were
                // before this step. The left spreads below go the other way round for the same
                // reason.
                lo[j] &= lo[j] >> k | hi[j] << (32 - k);
                hi[j] &= hi[j] >> k;
              }
              break;
            case 0x80:  // right, OR
              for (int j = 0; j < N; ++j) {
                lo[j] |= lo[j] >> k | hi[j] << (32 - k);
                hi[j] |= hi[j] >> k;
              }
              break;
            case 0x40:  // left, AND
              for (int j = 0; j < N; ++j) {
                hi[j] &= hi[j] << k | lo[j] >> (32 - k);
                lo[j] &= lo[j] << k;
              }
              break;
            default:  // left, OR
              for (int j = 0; j < N; ++j) {
                hi[j] |= hi[j] << k | lo[j] >> (32 - k);
                lo[j] |= lo[j] << k;
              }
              break;
          }
        }
        for (int j = 0; j < N; ++j) v[j] = r.high ? hi[j] : lo[j];
        break;
      }
      case WT_SLOTS: {
        const V* in = x + ptrdiff_t(t->slot) * slot_vectors;
        const ptrdiff_t step = ptrdiff_t(t->stride) * slot_vectors;
#define PC_SLOTS(R)                                                                  \
  for (int j = 0; j < N; ++j) v[j] = in[j];                                          \
  PC_APPLY(R, t->first_op)                                                           \
  switch (t->op) {                                                                   \
    case WO_AND:                                                                     \
      for (int m = 1; m < t->count; ++m)                                             \
        for (int j = 0; j < N; ++j) R[j] &= in[m * step + j];                        \
      break;                                                                         \
    case WO_OR:                                                                      \
      for (int m = 1; m < t->count; ++m)                                             \
        for (int j = 0; j < N; ++j) R[j] |= in[m * step + j];                        \
      break;                                                                         \
    default:                                                                         \
      for (int m = 1; m < t->count; ++m)                                             \
        for (int j = 0; j < N; ++j) R[j] &= ~in[m * step + j];                       \
      break;                                                                         \
  }
        if (t->target == WR_A) {
          PC_SLOTS(ra)
        } else {
          PC_SLOTS(rb)
        }
#undef PC_SLOTS
        // The macro has already combined all the slots, and merged terms carry no store, so the
        // common steps below are skipped.
        continue;
      }
      case WT_SLOT: {
        const V* in = x + ptrdiff_t(t->slot) * slot_vectors;
        for (int j = 0; j < N; ++j) v[j] = in[j];
        break;
      }
      case WT_REG_A:
        for (int j = 0; j < N; ++j) v[j] = ra[j];
        break;
      default:
        for (int j = 0; j < N; ++j) v[j] = rb[j];
        break;
    }
    // The store comes before the combination and uses the value as read, so an inverted take or an
    // and-not does not change what the slot receives.
    if (t->store >= 0) {
      V* to = x + ptrdiff_t(t->store) * slot_vectors;
      for (int j = 0; j < N; ++j) to[j] = v[j];
    }
    if (t->target == WR_A) {
      PC_APPLY(ra, t->op)
    } else {
      PC_APPLY(rb, t->op)
    }
  }
#undef PC_APPLY
  for (int j = 0; j < N; ++j) {
    a[j] = ra[j];
    b[j] = rb[j];
  }
  // A is written while D still points at this row; the WS_ROW_END that follows advances it.
  // Vectors moved back at the right edge overlap others and write the same words twice.
  if (row_end)
    for (int j = 0; j < N; ++j) std::memcpy(d + 4 * off[j], &ra[j], sizeof(V));
}

// Needs at least as many columns as V has lanes, otherwise the offset columns - kLanes would be
// negative. Control follows the statement list as the one-column interpreter follows its pieces,
// but each combination covers all columns before the next statement starts.
template <class V>
inline __attribute__((always_inline)) void run_wide(const PC_WIDE_PROGRAM* p,
                                                    const PM_WORD* src, PM_WORD* dst,
                                                    intptr_t src_bpr, intptr_t dst_bpr,
                                                    const PM_WORD* dst_end, PM_WORD* scratch,
                                                    int columns) {
  constexpr int kLanes = int(sizeof(V) / sizeof(uint32_t));
  constexpr int kMax = (PCGEN_WIDE_COLUMNS + kLanes - 1) / kLanes + kBlock;
  // An even count of vectors; one past the columns repeats the last one.
  const int nv = ((columns + kLanes - 1) / kLanes + 1) / 2 * 2;
  // Ten columns with four lanes need three vectors, rounded up to four, at offsets 0, 4, 6 and 6.
  // Shifting the last ones back keeps loads and stores within the columns, apart from the
  // neighbour words.
  int off[kMax];
  for (int i = 0; i < nv; ++i) off[i] = i * kLanes < columns - kLanes ? i * kLanes : columns - kLanes;
  // The fewest blocks of at most kBlock vectors, as even as can be (two to
  // five each): each term's dispatch then serves as many columns as the
  // registers hold.
  const int nblocks = (nv + kBlock - 1) / kBlock;
  // With 32 vectors there are seven blocks, starting at 0, 4, 9, 13, 18, 22 and 27, which gives
  // sizes of 4 or 5. The even vector count means at least two vectors, so no block of one arises.
  int first[kMax + 1];
  for (int k = 0; k <= nblocks; ++k) first[k] = k * nv / nblocks;
  V a[kMax], b[kMax];
  std::memset(a, 0, sizeof a);
  std::memset(b, 0, sizeof b);
  // Slots are spaced by the rounded width: 40 columns take 64 words, or 16 vectors of four lanes.
  // The caller must size the scratch memory with the same function, and the vector pointer below
  // needs it aligned.
  const ptrdiff_t slot_vectors = pcgen_wide_slot_words(columns) / kLanes;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  uint8_t* d = reinterpret_cast<uint8_t*>(dst);
  const uint8_t* end = reinterpret_cast<const uint8_t*>(dst_end);
  V* x = reinterpret_cast<V*>(scratch);
  bool more = false;
  for (int pc = 0; pc < p->nstmts;) {
    const PC_WSTMT& st = p->stmts[pc++];
    switch (st.kind) {
      case WS_COMBINE:
        // Each block runs through all the terms before the next one starts. Its slots are found by
        // vector index, not column offset, so vectors that repeat columns keep scratch space of
        // their own.
        for (int k = 0; k < nblocks; ++k) {
          const int i = first[k];
#define PC_BLOCK(N)                                                                          \
  combine_block<V, N>(p, st, s, src_bpr, x + i, slot_vectors, off + i, a + i, b + i, d,     \
                      st.arg != 0)
          switch (first[k + 1] - i) {
            case 2: PC_BLOCK(2); break;
            case 3: PC_BLOCK(3); break;
            case 4: PC_BLOCK(4); break;
            default: PC_BLOCK(5); break;
          }
#undef PC_BLOCK
        }
        break;
      case WS_MOVE: s += st.arg * src_bpr; break;
      case WS_WINDOW: x += ptrdiff_t(st.arg) * slot_vectors; break;
      case WS_ROW_END:
        // With arg 1 the combination before has already written this row.
        if (!st.arg)
          for (int i = 0; i < nv; ++i) std::memcpy(d + 4 * off[i], &a[i], sizeof(V));
        d += dst_bpr;
        more = d != end;
        break;
      case WS_LOOP:
        if (more) pc = st.arg;
        break;
      default:
        return;
    }
  }
}

using PC_WIDE_FN = void (*)(const PC_WIDE_PROGRAM*, const PM_WORD*, PM_WORD*, intptr_t,
                            intptr_t, const PM_WORD*, PM_WORD*, int);

void run_wide_base(const PC_WIDE_PROGRAM* p, const PM_WORD* src, PM_WORD* dst,
                   intptr_t src_bpr, intptr_t dst_bpr, const PM_WORD* dst_end,
                   PM_WORD* scratch, int columns) {
  run_wide<PC_V4>(p, src, dst, src_bpr, dst_bpr, dst_end, scratch, columns);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void run_wide_avx2(const PC_WIDE_PROGRAM* p,
                                                    const PM_WORD* src, PM_WORD* dst,
                                                    intptr_t src_bpr, intptr_t dst_bpr,
                                                    const PM_WORD* dst_end, PM_WORD* scratch,
                                                    int columns) {
  // Eight lanes cannot be placed in fewer than eight columns, so narrow runs take the four-lane
  // form.
  if (columns < 8) {
    run_wide_base(p, src, dst, src_bpr, dst_bpr, dst_end, scratch, columns);
    return;
  }
  run_wide<PC_V8>(p, src, dst, src_bpr, dst_bpr, dst_end, scratch, columns);
}
#else
// Elsewhere the name stands for the baseline function, so the table below keeps the same form on
// every processor.
#define run_wide_avx2 run_wide_base
#endif

// Indexed by PM_PATH: the scalar and SSE2 paths share the baseline build.
constexpr PC_WIDE_FN pc_wide_runs[PM_PATH_COUNT] = {run_wide_base, run_wide_base, run_wide_avx2};

#undef PC_LOAD

}  // namespace

// The path chosen at run time picks the build from the table, so pm_path() must return a value
// below PM_PATH_COUNT. The column count is not checked here; the caller keeps it within the stated
// limits.
void pcgen_interpret_wide(const PC_WIDE_PROGRAM* wide, const PM_WORD* src, PM_WORD* dst,
                          intptr_t src_bpr, intptr_t dst_bpr, const PM_WORD* dst_end,
                          PM_WORD* scratch, int columns) {
  pc_wide_runs[pm_path()](wide, src, dst, src_bpr, dst_bpr, dst_end, scratch, columns);
}
