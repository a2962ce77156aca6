// pcgen.h: the morphology kernel generators' private side.
//
//   piece list:   PCGEN_PIECE, PCGEN_OP, PCGEN_PROGRAM
//   routines:     PM_ROUTINE (native code and/or the piece list)
//   building:     pcgen_build (pcgen.cpp), shared by pcgenero and pcgendil
//   back ends:    pcgen_emit_size, pcgen_emit (pcemit.cpp, x86-64),
//                 pcgen_interpret (pcinterp.cpp)
//   exec memory:  pcexec_map, pcexec_seal, pcexec_unmap (pcexec.cpp)
//
// A generated routine is a straight-line list of pieces over the source
// pointer S, the destination pointer D, the scratch pointer X, the word
// register W, the 64-bit pair Q of a word and its neighbour, the
// accumulator A and, for elements whose rows are all alike, the row
// register B.
// The native back end turns each piece into one or a few x86-64
// instructions; the interpreter runs the same list.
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

// A compiled routine. Both generators fill `program`; `entry` is the
// native code made from it when executable memory could be had (and the
// mode allows it), else null and the interpreter runs the program.
struct PM_ROUTINE {
  PM_KERNEL entry;     // native entry, or null
  void* code;          // executable mapping (pcexec), or null
  size_t code_size;    // bytes of code emitted
  size_t code_mapped;  // bytes mapped
  PCGEN_PROGRAM program;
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

// Runs the program with the six routine arguments.
void pcgen_interpret(const PCGEN_PROGRAM* program, const PM_WORD* src, PM_WORD* dst,
                     intptr_t src_bpr, intptr_t dst_bpr, const PM_WORD* dst_end,
                     PM_WORD* scratch);

// Writable anonymous memory of at least `size` bytes (page-rounded size in
// *mapped), or null. pcexec_seal makes it read+execute (never writable and
// executable at once); 0 on success. pcexec_unmap releases it.
void* pcexec_map(size_t size, size_t* mapped);
int pcexec_seal(void* block, size_t mapped);
void pcexec_unmap(void* block, size_t mapped);
// 1 when this build can run x86-64 code it generates.
int pcexec_native_isa(void);
// Test hook: non-zero makes pcexec_map refuse, as a system without
// executable memory would. Returns the previous setting.
int pcexec_refuse(int refuse);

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
