// pcgen.h: the morphology kernel generators' private side.
//
//   piece list:   PCGEN_PIECE, PCGEN_OP, PCGEN_PROGRAM
//   routines:     PM_ROUTINE (native code and/or the piece list)
//   building:     pcgen_build (pcgen.cpp), shared by pcgenero and pcgendil
//   back ends:    pcgen_emit_size, pcgen_emit (pcemit.cpp, x86-64, one
//                 column); pcgen_wide_lanes, pcgen_emit_wide_size,
//                 pcgen_emit_wide (the wide forms: two columns in 64-bit
//                 registers, four or eight in vectors);
//                 pcgen_interpret (one column), pcgen_interpret_wide
//                 (many columns at once; pcinterp.cpp)
//   exec memory:  pcexec_open, pcexec_close, pcexec_release (shared
//                 chunks, or one mapping each; pcexec.cpp)
//
// A generated routine is a straight-line list of pieces over the source
// pointer S, the destination pointer D, the scratch pointer X, the word
// register W, the 64-bit pair Q of a word and its neighbour, the
// accumulator A and, for elements whose rows are all alike, the row
// register B.
// The native back end turns each piece into one or a few x86-64
// instructions; its wide forms do the same for two adjacent columns in
// 64-bit registers (the scalar path) or for four (SSE2) or eight (AVX2),
// one per 32-bit lane of a vector. The interpreter runs the
// same list; its wide form takes each piece across a whole run of columns,
// so that choosing the piece costs little against its work.
#pragma once
#include <pixmill/shrip.h>

#include <cstddef>
#include <cstdint>

enum PCGEN_PIECE : uint8_t {
  PC_ROW_UP = 0,         // S -= source stride
  PC_NEXT_ROW,           // S += source stride
  PC_LOAD_WORD,          // W := [S]
  PC_STORE_SLOT,         // X[k] := W
  PC_LOAD_ACC,           // A := X[k]
  PC_INVERT_ACC,         // A := ~A
  PC_LOAD_WORD_SLOT,     // W := X[k]
  PC_AND_SLOT,           // A &= X[k]
  PC_OR_SLOT,            // A |= X[k]
  PC_ANDNOT_WORD,        // W := ~W; A &= W
  PC_AND_WORD,           // A &= W
  PC_OR_WORD,            // A |= W
  PC_TAKE_WORD,          // A := W
  PC_WINDOW_STEP,        // X += n words
  PC_ROW_END,            // [D] := A; D += destination stride; Z := D != end
  PC_LOOP,               // when Z: continue at op n
  PC_RETURN,             // done
  // Row combination (elements whose rows are all alike): the row register B
  // gathers one source row's cells, and the window keeps one slot per row.
  PC_TAKE_ROW,           // B := W
  PC_INVERT_ROW,         // B := ~B
  PC_AND_ROW,            // B &= W
  PC_OR_ROW,             // B |= W
  PC_ANDNOT_ROW,         // W := ~W; B &= W
  PC_STORE_ROW,          // X[k] := B
  PC_AND_ROW_ACC,        // A &= B
  PC_OR_ROW_ACC,         // A |= B
  PC_SAVE_ROW_REG,       // keep the caller's register that holds B
  PC_RESTORE_ROW_REG,    // give it back
  // Both neighbours at once: the 64-bit pair Q holds the word and one
  // neighbour, and every shifted word is taken from it independently.
  PC_LOAD_PAIR_LEFT,     // Q := [S - 4] << 32 | [S]
  PC_LOAD_PAIR_RIGHT,    // Q := [S] << 32 | [S + 4]
  PC_PAIR_TAKE,          // W := low 32 bits of Q >> n
  // Runs of hit cells in row mode: the pair is combined with itself,
  // doubling the covered shifts at each step.
  PC_PAIR_SPREAD_RIGHT_AND,  // Q &= Q >> n
  PC_PAIR_SPREAD_RIGHT_OR,   // Q |= Q >> n
  PC_PAIR_SPREAD_LEFT_AND,   // Q &= Q << n
  PC_PAIR_SPREAD_LEFT_OR,    // Q |= Q << n
  PC_PAIR_HIGH,          // Q >>= 32
  PC_TAKE_ROW_PAIR,      // B := low 32 bits of Q
  PC_AND_ROW_PAIR,       // B &= low 32 bits of Q
  PC_OR_ROW_PAIR,        // B |= low 32 bits of Q
  PC_TAKE_ROW_ACC,       // A := B
  PC_PIECE_COUNT
};

// One piece with its patched operand: shift count, slot index, window step
// in words, or the loop target (an op index).
struct PCGEN_OP {
  uint8_t piece;
  uint8_t reserved[3];
  int32_t arg;
};

struct PCGEN_PROGRAM {
  PCGEN_OP* ops;  // pixmill_alloc'd
  int32_t count;
};

// ---- the wide interpreter's form of a program ----
//
// pcgen_widen turns a piece list into statements. A combination statement
// is a list of terms: each takes a value (a shifted source word, a run of
// shifted source words combined by doubling, a slot, or the register A or
// B), may store it to a slot, and may combine it into A or B. The wide
// interpreter runs a statement across a block of columns at a time, its
// terms in order for each block, so a row's worth of pieces costs one pass
// instead of one per piece. Every piece is column-local, which is what lets
// the columns go in blocks.
enum PC_WTERM_SOURCE : uint8_t {
  WT_SRC,    // the source word shifted by dx pixels (dx > 0: towards the
             // right, from the left neighbour; dx < 0: from the right one)
  WT_RUN,    // a pair combined with itself (runs[run])
  WT_SLOT,   // X[slot]
  WT_SLOTS,  // X[slot], X[slot + stride], ... (count slots): the first enters
             // by first_op, the others by op; never stored
  WT_REG_A,  // A
  WT_REG_B,  // B
};
enum PC_WTERM_OP : uint8_t { WO_NONE, WO_TAKE, WO_TAKE_NOT, WO_AND, WO_OR, WO_ANDNOT };
enum PC_WTARGET : uint8_t { WR_A, WR_B };

struct PC_WTERM {
  uint8_t source;  // PC_WTERM_SOURCE
  uint8_t op;      // PC_WTERM_OP: how the value enters the target
  uint8_t target;  // PC_WTARGET
  int8_t dx;       // WT_SRC
  int32_t rows;    // WT_SRC, WT_RUN: source row, relative to the statement's
  int32_t slot;    // WT_SLOT
  int32_t store;   // slot the value is stored to first, or -1
  int32_t run;     // WT_RUN
  int32_t count;   // WT_SLOTS
  int32_t stride;  // WT_SLOTS
  uint8_t first_op;  // WT_SLOTS
};

// A pair and the spreads applied to it (as the pair pieces do): each step
// is n (low six bits), towards the left when bit 6 is set, by OR when bit
// 7 is set, else by AND.
struct PC_WRUN {
  uint8_t right;   // pair of the word and its right neighbour (else left)
  uint8_t high;    // value is the pair's high word (else its low word)
  uint8_t nsteps;
  uint8_t step[8];
};

enum PC_WSTMT_KIND : uint8_t {
  WS_COMBINE,  // terms first .. first + count - 1; arg 1: then [D] := A
  WS_MOVE,     // S += arg rows
  WS_WINDOW,   // X += arg slots
  WS_ROW_END,  // [D] := A (unless arg 1: the combination before stored
               // it); D += destination stride; Z := D != end
  WS_LOOP,     // when Z: continue at statement arg
  WS_END,
};

struct PC_WSTMT {
  uint8_t kind;  // PC_WSTMT_KIND
  int32_t arg;
  int32_t first, count;
};

struct PC_WIDE_PROGRAM {
  PC_WSTMT* stmts;  // all three in one pcgen_alloc'd block (stmts)
  PC_WTERM* terms;
  PC_WRUN* runs;
  int32_t nstmts, nterms, nruns;
};

// Builds the wide form of a program. Returns PIXMILL_OK, PIXMILL_ERR_NOMEM,
// or PCGEN_ERR_CAPACITY when a sequence of pieces has no wide form (*out
// then stays empty and the routine is interpreted column by column).
int pcgen_widen(const PCGEN_PROGRAM* program, PC_WIDE_PROGRAM* out);
void pcgen_wide_free(PC_WIDE_PROGRAM* wide);

// Most columns one pcgen_interpret_wide call takes, and the fewest.
constexpr int PCGEN_WIDE_COLUMNS = 128;
constexpr int PCGEN_WIDE_MIN_COLUMNS = 4;
// Words of one scratch slot of the wide interpreter for `columns` columns
// (rounded up to whole blocks of 32).
inline int pcgen_wide_slot_words(int columns) { return (columns + 31) / 32 * 32; }

// A compiled routine. Both generators fill `program`; `entry` is the
// native code made from it when executable memory could be had (and the
// mode allows it), else null and the interpreter runs the program.
// With native code, `wide_entry` (when not null) runs `lanes` adjacent
// columns per call: the same arguments, with scratch slots of `lanes`
// words, 32-byte aligned.
// Code space of one routine (pcexec_open): written at `write` until
// pcexec_close, run at `exec`. In a shared chunk the two are views of the
// same bytes; alone, one private mapping sealed at close.
struct PCEXEC_CHUNK;
struct PCEXEC_CODE {
  PCEXEC_CHUNK* chunk;  // shared chunk, or null (a mapping of its own)
  uint8_t* write;       // where the code is written; null once closed
  uint8_t* exec;        // where it runs
  size_t mapped;        // bytes taken (the chunk's piece, or the mapping)
};

struct PM_ROUTINE {
  PM_KERNEL entry;       // native entry (one column), or null
  PM_KERNEL wide_entry;  // native vector entry, or null
  int32_t lanes;         // columns per wide_entry call (1 without one)
  PCEXEC_CODE code;      // its executable memory (exec null without)
  size_t code_size;      // bytes of code emitted
  PCGEN_PROGRAM program;
  PC_WIDE_PROGRAM wide;  // interpreted routines: the wide form, or empty
};

// Which operation the piece list is built for.
enum { PCGEN_ERODE = 0, PCGEN_DILATE = 1 };

// pcgen_build: the piece list of the erosion or dilation routine of the
// element (w x h cells, centre cx, cy; cells w * h bytes, 0/1/2).
//   max_ops  capacity of `out` in pieces.
// Returns PIXMILL_OK, PIXMILL_ERR_NOMEM (column table), PCGEN_ERR_TOOLARGE
// (an offset beyond 31, or no usable cell), PCGEN_ERR_CAPACITY.
int pcgen_build(int kind, int w, int h, int cx, int cy, const uint8_t* cells,
                PCGEN_OP* out, int max_ops, int32_t* count);

// Upper bound of the pieces pcgen_build emits for an element of w x h cells.
int pcgen_max_ops(int w, int h);

// Bytes of x86-64 code for the program (0 when a piece is unknown).
size_t pcgen_emit_size(const PCGEN_OP* ops, int count);
// Writes the program's x86-64 code to `code` (emit_size bytes).
void pcgen_emit(const PCGEN_OP* ops, int count, uint8_t* code);

// Columns per call of the wide form of a path (PM_PATH_*), 1 for a path
// without one.
int pcgen_wide_lanes(int path);
// Bytes of the path's wide code for the program (0 without a wide form or
// when a piece is unknown).
size_t pcgen_emit_wide_size(int path, const PCGEN_OP* ops, int count);
// Writes the path's wide code (emit_wide_size bytes).
void pcgen_emit_wide(int path, const PCGEN_OP* ops, int count, uint8_t* code);

// Runs the program with the six routine arguments.
void pcgen_interpret(const PCGEN_PROGRAM* program, const PM_WORD* src, PM_WORD* dst,
                     intptr_t src_bpr, intptr_t dst_bpr, const PM_WORD* dst_end,
                     PM_WORD* scratch);
// Runs the wide form for `columns` adjacent columns
// (PCGEN_WIDE_MIN_COLUMNS .. PCGEN_WIDE_COLUMNS) at once: src, dst and
// dst_end are those of the first column; scratch holds (h + 64) * w slots
// of pcgen_wide_slot_words(columns) words, 32-byte aligned. Takes the AVX2
// build when pm_path() names it and there are eight columns or more, else
// the baseline one. A last block that would reach past the columns is
// moved back to end at the last one (columns are independent, so the ones
// it repeats get the same words).
void pcgen_interpret_wide(const PC_WIDE_PROGRAM* wide, const PM_WORD* src, PM_WORD* dst,
                          intptr_t src_bpr, intptr_t dst_bpr, const PM_WORD* dst_end,
                          PM_WORD* scratch, int columns);

// pcexec_open: code space of `size` bytes into *code; 0, or -1 (refused:
// the routine is interpreted). The piece comes from the shared chunk of
// the moment when it is small enough and chunks can be had, else it is a
// mapping of its own. pcexec_close: the code is written; 0, or -1 when the
// memory could not be made executable (*code is then released).
// pcexec_release: gives the space back; a chunk goes with its last
// routine, in whatever order they are released.
int pcexec_open(size_t size, PCEXEC_CODE* code);
int pcexec_close(PCEXEC_CODE* code);
void pcexec_release(PCEXEC_CODE* code);
// 1 when this build can run x86-64 code it generates.
int pcexec_native_isa(void);
// Test hook: non-zero makes pcexec_open refuse, as a system without
// executable memory would. Returns the previous setting.
int pcexec_refuse(int refuse);
// Test hooks: non-zero makes pcexec_open skip the shared chunks (every
// routine a mapping of its own); returns the previous setting. Chunks
// mapped now.
int pcexec_refuse_shared(int refuse);
int pcexec_live_chunks(void);

// Allocation of the morphology modules (generators, band driver): the
// library's hooks, with a fault injector for tests. pcgen_fail_alloc(n)
// makes the n-th allocation from now fail (n > 0), or none (0); returns
// the previous countdown.
void* pcgen_alloc(size_t size);
void* pcgen_calloc(size_t count, size_t size);
int pcgen_fail_alloc(int nth);

// pcgen_generate: the shared body of pcgenero and pcgendil: builds the
// piece list, checks the code against `capacity` bytes, and makes native
// code when the mode and the machine allow (else the routine is
// interpreted). Arguments and results as pcgenero.
int pcgen_generate(int kind, int capacity, int w, int h, int cx, int cy,
                   const uint8_t* cells, int32_t* step, PM_ROUTINE** routine,
                   int32_t* size);
