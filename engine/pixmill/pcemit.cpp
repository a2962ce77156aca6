// pcemit.cpp: the template pieces of the morphology routines as x86-64
// code, and the emitter that copies and patches them.
//
//   tables:   pc_pieces (one column, bytes, length and patch form of every
//             piece); pc_pieces_gpr2 (two columns in 64-bit registers),
//             pc_pieces_sse2, pc_pieces_avx2 (four and eight columns in
//             vectors); pc_wide_backs (the wide tables by PM_PATH)
//   emitter:  pcgen_emit_size, pcgen_emit (one column);
//             pcgen_wide_lanes, pcgen_emit_wide_size, pcgen_emit_wide
//
// Register use (System V arguments, all caller-saved, no stack):
//   rdi  source pointer S (argument 1)     rsi  destination pointer D (2)
//   rdx  source stride (3)                 rcx  destination stride (4)
//   r8   destination end (5)               r9   scratch pointer X (6)
//   eax  accumulator A    r10d  word register W    r11  pair Q
//   ebx  row register B (saved and restored around the routine)
//
// The two-column form (the scalar path) holds a pair of columns in 64-bit
// registers in pixel order (the left column's word in the high half): A in
// rax, W in r10, B in rbx, and the pair Q as 128 bits whose high part r11
// holds just the neighbour word (or the left column's word, for the right
// pair) and whose low part r12 the two words beside it, and r13 for a
// temporary; rbx, r12 and r13 are saved and restored. (Shifts of the pair
// are two shifts and an OR: the double shifts are slow on some
// processors.) Every piece is then the 128-bit form of its
// one-column self, and words go to memory order with a 32-bit rotation.
//
// The vector forms keep the pointers and strides and hold one column per
// 32-bit lane: A in xmm0/ymm0, W in 1, B in 2, the pair Q as its high
// word in 3 and its low word in 4 (the word and its left neighbour, or
// the right neighbour and the word), 5 and 6 for temporaries and 7 for all
// ones. Every shift of the pair takes its two halves apart and ORs them.
// Scratch slots are one vector each (16 or 32 bytes, aligned) and
// always addressed with a 32-bit displacement, so every piece has one
// length. ANDNOT_WORD leaves W undefined (the generator never reads it
// after).
#include "pcgen.h"

#include <pixmill/simd.h>

#include <cstring>

namespace {

enum PC_PATCH : uint8_t {
  PATCH_NONE = 0,
  PATCH_IMM8,    // shift count: one byte appended
  PATCH_SLOT,    // [r9 + 4k]: ModRM at the last byte, no / 8-bit / 32-bit displacement
  PATCH_WINDOW,  // add r9, 4n: 8-bit immediate (83 /0) or 32-bit (81 /0)
  PATCH_REL32,   // jne rel32 to an op's position
  PATCH_MID8,    // shift count: the byte at offset 6 of the piece
};

struct PC_PIECE_CODE {
  uint8_t len;        // bytes copied from `bytes`
  uint8_t patch;      // PC_PATCH
  uint8_t bytes[10];
};

// Indexed by PCGEN_PIECE.
constexpr PC_PIECE_CODE pc_pieces[PC_PIECE_COUNT] = {
    /* PC_ROW_UP          sub rdi, rdx           */ {3, PATCH_NONE, {0x48, 0x29, 0xD7}},
    /* PC_NEXT_ROW        add rdi, rdx           */ {3, PATCH_NONE, {0x48, 0x01, 0xD7}},
    /* PC_LOAD_WORD       mov r10d, [rdi]        */ {3, PATCH_NONE, {0x44, 0x8B, 0x17}},
    /* PC_STORE_SLOT      mov [r9 + 4k], r10d    */ {3, PATCH_SLOT, {0x45, 0x89, 0x11}},
    /* PC_LOAD_ACC        mov eax, [r9 + 4k]     */ {3, PATCH_SLOT, {0x41, 0x8B, 0x01}},
    /* PC_INVERT_ACC      not eax                */ {2, PATCH_NONE, {0xF7, 0xD0}},
    /* PC_LOAD_WORD_SLOT  mov r10d, [r9 + 4k]    */ {3, PATCH_SLOT, {0x45, 0x8B, 0x11}},
    /* PC_AND_SLOT        and eax, [r9 + 4k]     */ {3, PATCH_SLOT, {0x41, 0x23, 0x01}},
    /* PC_OR_SLOT         or eax, [r9 + 4k]      */ {3, PATCH_SLOT, {0x41, 0x0B, 0x01}},
    /* PC_ANDNOT_WORD     not r10d; and eax, r10d */
    {6, PATCH_NONE, {0x41, 0xF7, 0xD2, 0x44, 0x21, 0xD0}},
    /* PC_AND_WORD        and eax, r10d          */ {3, PATCH_NONE, {0x44, 0x21, 0xD0}},
    /* PC_OR_WORD         or eax, r10d           */ {3, PATCH_NONE, {0x44, 0x09, 0xD0}},
    /* PC_TAKE_WORD       mov eax, r10d          */ {3, PATCH_NONE, {0x44, 0x89, 0xD0}},
    /* PC_WINDOW_STEP     add r9, 4n             */ {3, PATCH_WINDOW, {0x49, 0x83, 0xC1}},
    /* PC_ROW_END         mov [rsi], eax; add rsi, rcx; cmp rsi, r8 */
    {8, PATCH_NONE, {0x89, 0x06, 0x48, 0x01, 0xCE, 0x4C, 0x39, 0xC6}},
    /* PC_LOOP            jne rel32              */ {2, PATCH_REL32, {0x0F, 0x85}},
    /* PC_RETURN          ret                    */ {1, PATCH_NONE, {0xC3}},
    /* PC_TAKE_ROW        mov ebx, r10d          */ {3, PATCH_NONE, {0x44, 0x89, 0xD3}},
    /* PC_INVERT_ROW      not ebx                */ {2, PATCH_NONE, {0xF7, 0xD3}},
    /* PC_AND_ROW         and ebx, r10d          */ {3, PATCH_NONE, {0x44, 0x21, 0xD3}},
    /* PC_OR_ROW          or ebx, r10d           */ {3, PATCH_NONE, {0x44, 0x09, 0xD3}},
    /* PC_ANDNOT_ROW      not r10d; and ebx, r10d */
    {6, PATCH_NONE, {0x41, 0xF7, 0xD2, 0x44, 0x21, 0xD3}},
    /* PC_STORE_ROW       mov [r9 + 4k], ebx     */ {3, PATCH_SLOT, {0x41, 0x89, 0x19}},
    /* PC_AND_ROW_ACC     and eax, ebx           */ {2, PATCH_NONE, {0x21, 0xD8}},
    /* PC_OR_ROW_ACC      or eax, ebx            */ {2, PATCH_NONE, {0x09, 0xD8}},
    /* PC_SAVE_ROW_REG    push rbx               */ {1, PATCH_NONE, {0x53}},
    /* PC_RESTORE_ROW_REG pop rbx                */ {1, PATCH_NONE, {0x5B}},
    /* PC_LOAD_PAIR_LEFT  mov r11, [rdi - 4]; rol r11, 32 */
    {8, PATCH_NONE, {0x4C, 0x8B, 0x5F, 0xFC, 0x49, 0xC1, 0xC3, 0x20}},
    /* PC_LOAD_PAIR_RIGHT mov r11, [rdi]; rol r11, 32 */
    {7, PATCH_NONE, {0x4C, 0x8B, 0x1F, 0x49, 0xC1, 0xC3, 0x20}},
    /* PC_PAIR_TAKE       mov r10, r11; shr r10, n */
    {6, PATCH_IMM8, {0x4D, 0x89, 0xDA, 0x49, 0xC1, 0xEA}},
    /* PC_PAIR_SPREAD_RIGHT_AND  mov r10, r11; shr r10, n; and r11, r10 */
    {10, PATCH_MID8, {0x4D, 0x89, 0xDA, 0x49, 0xC1, 0xEA, 0x00, 0x4D, 0x21, 0xD3}},
    /* PC_PAIR_SPREAD_RIGHT_OR   mov r10, r11; shr r10, n; or r11, r10 */
    {10, PATCH_MID8, {0x4D, 0x89, 0xDA, 0x49, 0xC1, 0xEA, 0x00, 0x4D, 0x09, 0xD3}},
    /* PC_PAIR_SPREAD_LEFT_AND   mov r10, r11; shl r10, n; and r11, r10 */
    {10, PATCH_MID8, {0x4D, 0x89, 0xDA, 0x49, 0xC1, 0xE2, 0x00, 0x4D, 0x21, 0xD3}},
    /* PC_PAIR_SPREAD_LEFT_OR    mov r10, r11; shl r10, n; or r11, r10 */
    {10, PATCH_MID8, {0x4D, 0x89, 0xDA, 0x49, 0xC1, 0xE2, 0x00, 0x4D, 0x09, 0xD3}},
    /* PC_PAIR_HIGH       shr r11, 32            */ {4, PATCH_NONE, {0x49, 0xC1, 0xEB, 0x20}},
    /* PC_TAKE_ROW_PAIR   mov ebx, r11d          */ {3, PATCH_NONE, {0x44, 0x89, 0xDB}},
    /* PC_AND_ROW_PAIR    and ebx, r11d          */ {3, PATCH_NONE, {0x44, 0x21, 0xDB}},
    /* PC_OR_ROW_PAIR     or ebx, r11d           */ {3, PATCH_NONE, {0x44, 0x09, 0xDB}},
    /* PC_TAKE_ROW_ACC    mov eax, ebx           */ {2, PATCH_NONE, {0x89, 0xD8}},
};

// Bytes of one op; 0 for an unknown piece.
size_t op_size(const PCGEN_OP& op) {
  if (op.piece >= PC_PIECE_COUNT) return 0;
  const PC_PIECE_CODE& p = pc_pieces[op.piece];
  switch (p.patch) {
    case PATCH_IMM8: return p.len + 1u;
    case PATCH_SLOT: return p.len + (op.arg == 0 ? 0u : op.arg < 32 ? 1u : 4u);
    case PATCH_WINDOW: return p.len + (op.arg < 32 ? 1u : 4u);
    case PATCH_REL32: return p.len + 4u;
    default: return p.len;
  }
}

void put32(uint8_t* at, int32_t v) { std::memcpy(at, &v, 4); }

// ---- wide forms ----

enum PC_VPATCH : uint8_t {
  VP_SLOT = 1,    // 32-bit displacement: slot k * vector bytes
  VP_WINDOW,      // 32-bit immediate: n slots * vector bytes
  VP_SHIFT,       // shift count n (one byte)
  VP_SHIFT_REST,  // shift count 32 - n (one byte)
  VP_SHIFT_REST64,  // shift count 64 - n (one byte)
  VP_REL32,       // jne rel32 to an op's position: four bytes appended
};

struct PC_VPATCH_AT {
  uint8_t at;    // offset in the piece
  uint8_t kind;  // PC_VPATCH
};

struct PC_VPIECE_CODE {
  uint8_t len;     // bytes copied from `bytes`
  uint8_t npatch;  // entries of `patch`
  PC_VPATCH_AT patch[3];
  uint8_t bytes[40];
};

// Indexed by PCGEN_PIECE: 128-bit vectors, four columns.
constexpr PC_VPIECE_CODE pc_pieces_sse2[PC_PIECE_COUNT] = {
    // PC_ROW_UP: sub rdi, rdx
    {3, 0, {}, {0x48, 0x29, 0xD7}},
    // PC_NEXT_ROW: add rdi, rdx
    {3, 0, {}, {0x48, 0x01, 0xD7}},
    // PC_LOAD_WORD: movdqu xmm1, [rdi]
    {4, 0, {}, {0xF3, 0x0F, 0x6F, 0x0F}},
    // PC_STORE_SLOT: movdqa [r9+slot], xmm1
    {9, 1, {{5, VP_SLOT}}, {0x66, 0x41, 0x0F, 0x7F, 0x89, 0x78, 0x56, 0x34, 0x12}},
    // PC_LOAD_ACC: movdqa xmm0, [r9+slot]
    {9, 1, {{5, VP_SLOT}}, {0x66, 0x41, 0x0F, 0x6F, 0x81, 0x78, 0x56, 0x34, 0x12}},
    // PC_INVERT_ACC: pcmpeqd xmm7, xmm7; pxor xmm0, xmm7
    {8, 0, {}, {0x66, 0x0F, 0x76, 0xFF, 0x66, 0x0F, 0xEF, 0xC7}},
    // PC_LOAD_WORD_SLOT: movdqa xmm1, [r9+slot]
    {9, 1, {{5, VP_SLOT}}, {0x66, 0x41, 0x0F, 0x6F, 0x89, 0x78, 0x56, 0x34, 0x12}},
    // PC_AND_SLOT: pand xmm0, [r9+slot]
    {9, 1, {{5, VP_SLOT}}, {0x66, 0x41, 0x0F, 0xDB, 0x81, 0x78, 0x56, 0x34, 0x12}},
    // PC_OR_SLOT: por xmm0, [r9+slot]
    {9, 1, {{5, VP_SLOT}}, {0x66, 0x41, 0x0F, 0xEB, 0x81, 0x78, 0x56, 0x34, 0x12}},
    // PC_ANDNOT_WORD: pandn xmm1, xmm0; movdqa xmm0, xmm1
    {8, 0, {}, {0x66, 0x0F, 0xDF, 0xC8, 0x66, 0x0F, 0x6F, 0xC1}},
    // PC_AND_WORD: pand xmm0, xmm1
    {4, 0, {}, {0x66, 0x0F, 0xDB, 0xC1}},
    // PC_OR_WORD: por xmm0, xmm1
    {4, 0, {}, {0x66, 0x0F, 0xEB, 0xC1}},
    // PC_TAKE_WORD: movdqa xmm0, xmm1
    {4, 0, {}, {0x66, 0x0F, 0x6F, 0xC1}},
    // PC_WINDOW_STEP: add r9, window
    {7, 1, {{3, VP_WINDOW}}, {0x49, 0x81, 0xC1, 0x21, 0x43, 0x65, 0x07}},
    // PC_ROW_END: movdqu [rsi], xmm0; add rsi, rcx; cmp rsi, r8
    {10, 0, {}, {0xF3, 0x0F, 0x7F, 0x06, 0x48, 0x01, 0xCE, 0x4C, 0x39, 0xC6}},
    // PC_LOOP: jne rel32
    {2, 1, {{2, VP_REL32}}, {0x0F, 0x85}},
    // PC_RETURN: ret
    {1, 0, {}, {0xC3}},
    // PC_TAKE_ROW: movdqa xmm2, xmm1
    {4, 0, {}, {0x66, 0x0F, 0x6F, 0xD1}},
    // PC_INVERT_ROW: pcmpeqd xmm7, xmm7; pxor xmm2, xmm7
    {8, 0, {}, {0x66, 0x0F, 0x76, 0xFF, 0x66, 0x0F, 0xEF, 0xD7}},
    // PC_AND_ROW: pand xmm2, xmm1
    {4, 0, {}, {0x66, 0x0F, 0xDB, 0xD1}},
    // PC_OR_ROW: por xmm2, xmm1
    {4, 0, {}, {0x66, 0x0F, 0xEB, 0xD1}},
    // PC_ANDNOT_ROW: pandn xmm1, xmm2; movdqa xmm2, xmm1
    {8, 0, {}, {0x66, 0x0F, 0xDF, 0xCA, 0x66, 0x0F, 0x6F, 0xD1}},
    // PC_STORE_ROW: movdqa [r9+slot], xmm2
    {9, 1, {{5, VP_SLOT}}, {0x66, 0x41, 0x0F, 0x7F, 0x91, 0x78, 0x56, 0x34, 0x12}},
    // PC_AND_ROW_ACC: pand xmm0, xmm2
    {4, 0, {}, {0x66, 0x0F, 0xDB, 0xC2}},
    // PC_OR_ROW_ACC: por xmm0, xmm2
    {4, 0, {}, {0x66, 0x0F, 0xEB, 0xC2}},
    // PC_SAVE_ROW_REG: (nothing)
    {0, 0, {}, {}},
    // PC_RESTORE_ROW_REG: (nothing)
    {0, 0, {}, {}},
    // PC_LOAD_PAIR_LEFT: movdqu xmm3, [rdi-4]; movdqu xmm4, [rdi]
    {9, 0, {}, {0xF3, 0x0F, 0x6F, 0x5F, 0xFC, 0xF3, 0x0F, 0x6F, 0x27}},
    // PC_LOAD_PAIR_RIGHT: movdqu xmm3, [rdi]; movdqu xmm4, [rdi+4]
    {9, 0, {}, {0xF3, 0x0F, 0x6F, 0x1F, 0xF3, 0x0F, 0x6F, 0x67, 0x04}},
    // PC_PAIR_TAKE: movdqa xmm1, xmm4; psrld xmm1, n; movdqa xmm5, xmm3; pslld xmm5, 32-n;
    //   por xmm1, xmm5
    {22, 2, {{8, VP_SHIFT}, {17, VP_SHIFT_REST}}, {0x66, 0x0F, 0x6F, 0xCC, 0x66, 0x0F, 0x72,
      0xD1, 0x11, 0x66, 0x0F, 0x6F, 0xEB, 0x66, 0x0F, 0x72, 0xF5, 0x2E, 0x66, 0x0F, 0xEB, 0xCD}},
    // PC_PAIR_SPREAD_RIGHT_AND: movdqa xmm5, xmm4; psrld xmm5, n; movdqa xmm6, xmm3;
    //   pslld xmm6, 32-n; por xmm5, xmm6; pand xmm4, xmm5; movdqa xmm5, xmm3; psrld xmm5, n;
    //   pand xmm3, xmm5
    {39, 3, {{8, VP_SHIFT}, {17, VP_SHIFT_REST}, {34, VP_SHIFT}}, {0x66, 0x0F, 0x6F, 0xEC,
      0x66, 0x0F, 0x72, 0xD5, 0x11, 0x66, 0x0F, 0x6F, 0xF3, 0x66, 0x0F, 0x72, 0xF6, 0x2E, 0x66,
      0x0F, 0xEB, 0xEE, 0x66, 0x0F, 0xDB, 0xE5, 0x66, 0x0F, 0x6F, 0xEB, 0x66, 0x0F, 0x72, 0xD5,
      0x11, 0x66, 0x0F, 0xDB, 0xDD}},
    // PC_PAIR_SPREAD_RIGHT_OR: movdqa xmm5, xmm4; psrld xmm5, n; movdqa xmm6, xmm3;
    //   pslld xmm6, 32-n; por xmm5, xmm6; por xmm4, xmm5; movdqa xmm5, xmm3; psrld xmm5, n;
    //   por xmm3, xmm5
    {39, 3, {{8, VP_SHIFT}, {17, VP_SHIFT_REST}, {34, VP_SHIFT}}, {0x66, 0x0F, 0x6F, 0xEC,
      0x66, 0x0F, 0x72, 0xD5, 0x11, 0x66, 0x0F, 0x6F, 0xF3, 0x66, 0x0F, 0x72, 0xF6, 0x2E, 0x66,
      0x0F, 0xEB, 0xEE, 0x66, 0x0F, 0xEB, 0xE5, 0x66, 0x0F, 0x6F, 0xEB, 0x66, 0x0F, 0x72, 0xD5,
      0x11, 0x66, 0x0F, 0xEB, 0xDD}},
    // PC_PAIR_SPREAD_LEFT_AND: movdqa xmm5, xmm3; pslld xmm5, n; movdqa xmm6, xmm4;
    //   psrld xmm6, 32-n; por xmm5, xmm6; pand xmm3, xmm5; movdqa xmm5, xmm4; pslld xmm5, n;
    //   pand xmm4, xmm5
    {39, 3, {{8, VP_SHIFT}, {17, VP_SHIFT_REST}, {34, VP_SHIFT}}, {0x66, 0x0F, 0x6F, 0xEB,
      0x66, 0x0F, 0x72, 0xF5, 0x11, 0x66, 0x0F, 0x6F, 0xF4, 0x66, 0x0F, 0x72, 0xD6, 0x2E, 0x66,
      0x0F, 0xEB, 0xEE, 0x66, 0x0F, 0xDB, 0xDD, 0x66, 0x0F, 0x6F, 0xEC, 0x66, 0x0F, 0x72, 0xF5,
      0x11, 0x66, 0x0F, 0xDB, 0xE5}},
    // PC_PAIR_SPREAD_LEFT_OR: movdqa xmm5, xmm3; pslld xmm5, n; movdqa xmm6, xmm4;
    //   psrld xmm6, 32-n; por xmm5, xmm6; por xmm3, xmm5; movdqa xmm5, xmm4; pslld xmm5, n;
    //   por xmm4, xmm5
    {39, 3, {{8, VP_SHIFT}, {17, VP_SHIFT_REST}, {34, VP_SHIFT}}, {0x66, 0x0F, 0x6F, 0xEB,
      0x66, 0x0F, 0x72, 0xF5, 0x11, 0x66, 0x0F, 0x6F, 0xF4, 0x66, 0x0F, 0x72, 0xD6, 0x2E, 0x66,
      0x0F, 0xEB, 0xEE, 0x66, 0x0F, 0xEB, 0xDD, 0x66, 0x0F, 0x6F, 0xEC, 0x66, 0x0F, 0x72, 0xF5,
      0x11, 0x66, 0x0F, 0xEB, 0xE5}},
    // PC_PAIR_HIGH: movdqa xmm4, xmm3; pxor xmm3, xmm3
    {8, 0, {}, {0x66, 0x0F, 0x6F, 0xE3, 0x66, 0x0F, 0xEF, 0xDB}},
    // PC_TAKE_ROW_PAIR: movdqa xmm2, xmm4
    {4, 0, {}, {0x66, 0x0F, 0x6F, 0xD4}},
    // PC_AND_ROW_PAIR: pand xmm2, xmm4
    {4, 0, {}, {0x66, 0x0F, 0xDB, 0xD4}},
    // PC_OR_ROW_PAIR: por xmm2, xmm4
    {4, 0, {}, {0x66, 0x0F, 0xEB, 0xD4}},
    // PC_TAKE_ROW_ACC: movdqa xmm0, xmm2
    {4, 0, {}, {0x66, 0x0F, 0x6F, 0xC2}},
};

// Indexed by PCGEN_PIECE: 256-bit vectors, eight columns.
constexpr PC_VPIECE_CODE pc_pieces_avx2[PC_PIECE_COUNT] = {
    // PC_ROW_UP: sub rdi, rdx
    {3, 0, {}, {0x48, 0x29, 0xD7}},
    // PC_NEXT_ROW: add rdi, rdx
    {3, 0, {}, {0x48, 0x01, 0xD7}},
    // PC_LOAD_WORD: vmovdqu ymm1, [rdi]
    {4, 0, {}, {0xC5, 0xFE, 0x6F, 0x0F}},
    // PC_STORE_SLOT: vmovdqa [r9+slot], ymm1
    {9, 1, {{5, VP_SLOT}}, {0xC4, 0xC1, 0x7D, 0x7F, 0x89, 0x78, 0x56, 0x34, 0x12}},
    // PC_LOAD_ACC: vmovdqa ymm0, [r9+slot]
    {9, 1, {{5, VP_SLOT}}, {0xC4, 0xC1, 0x7D, 0x6F, 0x81, 0x78, 0x56, 0x34, 0x12}},
    // PC_INVERT_ACC: vpcmpeqd ymm7, ymm7, ymm7; vpxor ymm0, ymm0, ymm7
    {8, 0, {}, {0xC5, 0xC5, 0x76, 0xFF, 0xC5, 0xFD, 0xEF, 0xC7}},
    // PC_LOAD_WORD_SLOT: vmovdqa ymm1, [r9+slot]
    {9, 1, {{5, VP_SLOT}}, {0xC4, 0xC1, 0x7D, 0x6F, 0x89, 0x78, 0x56, 0x34, 0x12}},
    // PC_AND_SLOT: vpand ymm0, ymm0, [r9+slot]
    {9, 1, {{5, VP_SLOT}}, {0xC4, 0xC1, 0x7D, 0xDB, 0x81, 0x78, 0x56, 0x34, 0x12}},
    // PC_OR_SLOT: vpor ymm0, ymm0, [r9+slot]
    {9, 1, {{5, VP_SLOT}}, {0xC4, 0xC1, 0x7D, 0xEB, 0x81, 0x78, 0x56, 0x34, 0x12}},
    // PC_ANDNOT_WORD: vpandn ymm0, ymm1, ymm0
    {4, 0, {}, {0xC5, 0xF5, 0xDF, 0xC0}},
    // PC_AND_WORD: vpand ymm0, ymm0, ymm1
    {4, 0, {}, {0xC5, 0xFD, 0xDB, 0xC1}},
    // PC_OR_WORD: vpor ymm0, ymm0, ymm1
    {4, 0, {}, {0xC5, 0xFD, 0xEB, 0xC1}},
    // PC_TAKE_WORD: vmovdqa ymm0, ymm1
    {4, 0, {}, {0xC5, 0xFD, 0x6F, 0xC1}},
    // PC_WINDOW_STEP: add r9, window
    {7, 1, {{3, VP_WINDOW}}, {0x49, 0x81, 0xC1, 0x21, 0x43, 0x65, 0x07}},
    // PC_ROW_END: vmovdqu [rsi], ymm0; add rsi, rcx; cmp rsi, r8
    {10, 0, {}, {0xC5, 0xFE, 0x7F, 0x06, 0x48, 0x01, 0xCE, 0x4C, 0x39, 0xC6}},
    // PC_LOOP: jne rel32
    {2, 1, {{2, VP_REL32}}, {0x0F, 0x85}},
    // PC_RETURN: vzeroupper; ret
    {4, 0, {}, {0xC5, 0xF8, 0x77, 0xC3}},
    // PC_TAKE_ROW: vmovdqa ymm2, ymm1
    {4, 0, {}, {0xC5, 0xFD, 0x6F, 0xD1}},
    // PC_INVERT_ROW: vpcmpeqd ymm7, ymm7, ymm7; vpxor ymm2, ymm2, ymm7
    {8, 0, {}, {0xC5, 0xC5, 0x76, 0xFF, 0xC5, 0xED, 0xEF, 0xD7}},
    // PC_AND_ROW: vpand ymm2, ymm2, ymm1
    {4, 0, {}, {0xC5, 0xED, 0xDB, 0xD1}},
    // PC_OR_ROW: vpor ymm2, ymm2, ymm1
    {4, 0, {}, {0xC5, 0xED, 0xEB, 0xD1}},
    // PC_ANDNOT_ROW: vpandn ymm2, ymm1, ymm2
    {4, 0, {}, {0xC5, 0xF5, 0xDF, 0xD2}},
    // PC_STORE_ROW: vmovdqa [r9+slot], ymm2
    {9, 1, {{5, VP_SLOT}}, {0xC4, 0xC1, 0x7D, 0x7F, 0x91, 0x78, 0x56, 0x34, 0x12}},
    // PC_AND_ROW_ACC: vpand ymm0, ymm0, ymm2
    {4, 0, {}, {0xC5, 0xFD, 0xDB, 0xC2}},
    // PC_OR_ROW_ACC: vpor ymm0, ymm0, ymm2
    {4, 0, {}, {0xC5, 0xFD, 0xEB, 0xC2}},
    // PC_SAVE_ROW_REG: (nothing)
    {0, 0, {}, {}},
    // PC_RESTORE_ROW_REG: (nothing)
    {0, 0, {}, {}},
    // PC_LOAD_PAIR_LEFT: vmovdqu ymm3, [rdi-4]; vmovdqu ymm4, [rdi]
    {9, 0, {}, {0xC5, 0xFE, 0x6F, 0x5F, 0xFC, 0xC5, 0xFE, 0x6F, 0x27}},
    // PC_LOAD_PAIR_RIGHT: vmovdqu ymm3, [rdi]; vmovdqu ymm4, [rdi+4]
    {9, 0, {}, {0xC5, 0xFE, 0x6F, 0x1F, 0xC5, 0xFE, 0x6F, 0x67, 0x04}},
    // PC_PAIR_TAKE: vpsrld ymm1, ymm4, n; vpslld ymm5, ymm3, 32-n; vpor ymm1, ymm1, ymm5
    {14, 2, {{4, VP_SHIFT}, {9, VP_SHIFT_REST}}, {0xC5, 0xF5, 0x72, 0xD4, 0x11, 0xC5, 0xD5,
      0x72, 0xF3, 0x2E, 0xC5, 0xF5, 0xEB, 0xCD}},
    // PC_PAIR_SPREAD_RIGHT_AND: vpsrld ymm5, ymm4, n; vpslld ymm6, ymm3, 32-n;
    //   vpor ymm5, ymm5, ymm6; vpand ymm4, ymm4, ymm5; vpsrld ymm5, ymm3, n;
    //   vpand ymm3, ymm3, ymm5
    {27, 3, {{4, VP_SHIFT}, {9, VP_SHIFT_REST}, {22, VP_SHIFT}}, {0xC5, 0xD5, 0x72, 0xD4, 0x11,
      0xC5, 0xCD, 0x72, 0xF3, 0x2E, 0xC5, 0xD5, 0xEB, 0xEE, 0xC5, 0xDD, 0xDB, 0xE5, 0xC5, 0xD5,
      0x72, 0xD3, 0x11, 0xC5, 0xE5, 0xDB, 0xDD}},
    // PC_PAIR_SPREAD_RIGHT_OR: vpsrld ymm5, ymm4, n; vpslld ymm6, ymm3, 32-n;
    //   vpor ymm5, ymm5, ymm6; vpor ymm4, ymm4, ymm5; vpsrld ymm5, ymm3, n;
    //   vpor ymm3, ymm3, ymm5
    {27, 3, {{4, VP_SHIFT}, {9, VP_SHIFT_REST}, {22, VP_SHIFT}}, {0xC5, 0xD5, 0x72, 0xD4, 0x11,
      0xC5, 0xCD, 0x72, 0xF3, 0x2E, 0xC5, 0xD5, 0xEB, 0xEE, 0xC5, 0xDD, 0xEB, 0xE5, 0xC5, 0xD5,
      0x72, 0xD3, 0x11, 0xC5, 0xE5, 0xEB, 0xDD}},
    // PC_PAIR_SPREAD_LEFT_AND: vpslld ymm5, ymm3, n; vpsrld ymm6, ymm4, 32-n;
    //   vpor ymm5, ymm5, ymm6; vpand ymm3, ymm3, ymm5; vpslld ymm5, ymm4, n;
    //   vpand ymm4, ymm4, ymm5
    {27, 3, {{4, VP_SHIFT}, {9, VP_SHIFT_REST}, {22, VP_SHIFT}}, {0xC5, 0xD5, 0x72, 0xF3, 0x11,
      0xC5, 0xCD, 0x72, 0xD4, 0x2E, 0xC5, 0xD5, 0xEB, 0xEE, 0xC5, 0xE5, 0xDB, 0xDD, 0xC5, 0xD5,
      0x72, 0xF4, 0x11, 0xC5, 0xDD, 0xDB, 0xE5}},
    // PC_PAIR_SPREAD_LEFT_OR: vpslld ymm5, ymm3, n; vpsrld ymm6, ymm4, 32-n;
    //   vpor ymm5, ymm5, ymm6; vpor ymm3, ymm3, ymm5; vpslld ymm5, ymm4, n;
    //   vpor ymm4, ymm4, ymm5
    {27, 3, {{4, VP_SHIFT}, {9, VP_SHIFT_REST}, {22, VP_SHIFT}}, {0xC5, 0xD5, 0x72, 0xF3, 0x11,
      0xC5, 0xCD, 0x72, 0xD4, 0x2E, 0xC5, 0xD5, 0xEB, 0xEE, 0xC5, 0xE5, 0xEB, 0xDD, 0xC5, 0xD5,
      0x72, 0xF4, 0x11, 0xC5, 0xDD, 0xEB, 0xE5}},
    // PC_PAIR_HIGH: vmovdqa ymm4, ymm3; vpxor ymm3, ymm3, ymm3
    {8, 0, {}, {0xC5, 0xFD, 0x6F, 0xE3, 0xC5, 0xE5, 0xEF, 0xDB}},
    // PC_TAKE_ROW_PAIR: vmovdqa ymm2, ymm4
    {4, 0, {}, {0xC5, 0xFD, 0x6F, 0xD4}},
    // PC_AND_ROW_PAIR: vpand ymm2, ymm2, ymm4
    {4, 0, {}, {0xC5, 0xED, 0xDB, 0xD4}},
    // PC_OR_ROW_PAIR: vpor ymm2, ymm2, ymm4
    {4, 0, {}, {0xC5, 0xED, 0xEB, 0xD4}},
    // PC_TAKE_ROW_ACC: vmovdqa ymm0, ymm2
    {4, 0, {}, {0xC5, 0xFD, 0x6F, 0xC2}},
};

// Indexed by PCGEN_PIECE: two columns in 64-bit registers.
constexpr PC_VPIECE_CODE pc_pieces_gpr2[PC_PIECE_COUNT] = {
    // PC_ROW_UP: sub rdi, rdx
    {3, 0, {}, {0x48, 0x29, 0xD7}},
    // PC_NEXT_ROW: add rdi, rdx
    {3, 0, {}, {0x48, 0x01, 0xD7}},
    // PC_LOAD_WORD: mov r10, [rdi]; rol r10, 32
    {7, 0, {}, {0x4C, 0x8B, 0x17, 0x49, 0xC1, 0xC2, 0x20}},
    // PC_STORE_SLOT: mov [r9+slot], r10
    {7, 1, {{3, VP_SLOT}}, {0x4D, 0x89, 0x91, 0x78, 0x56, 0x34, 0x12}},
    // PC_LOAD_ACC: mov rax, [r9+slot]
    {7, 1, {{3, VP_SLOT}}, {0x49, 0x8B, 0x81, 0x78, 0x56, 0x34, 0x12}},
    // PC_INVERT_ACC: not rax
    {3, 0, {}, {0x48, 0xF7, 0xD0}},
    // PC_LOAD_WORD_SLOT: mov r10, [r9+slot]
    {7, 1, {{3, VP_SLOT}}, {0x4D, 0x8B, 0x91, 0x78, 0x56, 0x34, 0x12}},
    // PC_AND_SLOT: and rax, [r9+slot]
    {7, 1, {{3, VP_SLOT}}, {0x49, 0x23, 0x81, 0x78, 0x56, 0x34, 0x12}},
    // PC_OR_SLOT: or rax, [r9+slot]
    {7, 1, {{3, VP_SLOT}}, {0x49, 0x0B, 0x81, 0x78, 0x56, 0x34, 0x12}},
    // PC_ANDNOT_WORD: not r10; and rax, r10
    {6, 0, {}, {0x49, 0xF7, 0xD2, 0x4C, 0x21, 0xD0}},
    // PC_AND_WORD: and rax, r10
    {3, 0, {}, {0x4C, 0x21, 0xD0}},
    // PC_OR_WORD: or rax, r10
    {3, 0, {}, {0x4C, 0x09, 0xD0}},
    // PC_TAKE_WORD: mov rax, r10
    {3, 0, {}, {0x4C, 0x89, 0xD0}},
    // PC_WINDOW_STEP: add r9, window
    {7, 1, {{3, VP_WINDOW}}, {0x49, 0x81, 0xC1, 0x21, 0x43, 0x65, 0x07}},
    // PC_ROW_END: rol rax, 32; mov [rsi], rax; add rsi, rcx; cmp rsi, r8
    {13, 0, {}, {0x48, 0xC1, 0xC0, 0x20, 0x48, 0x89, 0x06, 0x48, 0x01, 0xCE, 0x4C, 0x39, 0xC6}},
    // PC_LOOP: jne rel32
    {2, 1, {{2, VP_REL32}}, {0x0F, 0x85}},
    // PC_RETURN: pop r13; pop r12; pop rbx; ret
    {6, 0, {}, {0x41, 0x5D, 0x41, 0x5C, 0x5B, 0xC3}},
    // PC_TAKE_ROW: mov rbx, r10
    {3, 0, {}, {0x4C, 0x89, 0xD3}},
    // PC_INVERT_ROW: not rbx
    {3, 0, {}, {0x48, 0xF7, 0xD3}},
    // PC_AND_ROW: and rbx, r10
    {3, 0, {}, {0x4C, 0x21, 0xD3}},
    // PC_OR_ROW: or rbx, r10
    {3, 0, {}, {0x4C, 0x09, 0xD3}},
    // PC_ANDNOT_ROW: not r10; and rbx, r10
    {6, 0, {}, {0x49, 0xF7, 0xD2, 0x4C, 0x21, 0xD3}},
    // PC_STORE_ROW: mov [r9+slot], rbx
    {7, 1, {{3, VP_SLOT}}, {0x49, 0x89, 0x99, 0x78, 0x56, 0x34, 0x12}},
    // PC_AND_ROW_ACC: and rax, rbx
    {3, 0, {}, {0x48, 0x21, 0xD8}},
    // PC_OR_ROW_ACC: or rax, rbx
    {3, 0, {}, {0x48, 0x09, 0xD8}},
    // PC_SAVE_ROW_REG: (nothing)
    {0, 0, {}, {}},
    // PC_RESTORE_ROW_REG: (nothing)
    {0, 0, {}, {}},
    // PC_LOAD_PAIR_LEFT: mov r11d, [rdi-4]; mov r12, [rdi]; rol r12, 32
    {11, 0, {}, {0x44, 0x8B, 0x5F, 0xFC, 0x4C, 0x8B, 0x27, 0x49, 0xC1, 0xC4, 0x20}},
    // PC_LOAD_PAIR_RIGHT: mov r11d, [rdi]; mov r12, [rdi+4]; rol r12, 32
    {11, 0, {}, {0x44, 0x8B, 0x1F, 0x4C, 0x8B, 0x67, 0x04, 0x49, 0xC1, 0xC4, 0x20}},
    // PC_PAIR_TAKE: mov r10, r12; shr r10, n; mov r13, r11; shl r13, 64-n; or r10, r13
    {17, 2, {{6, VP_SHIFT}, {13, VP_SHIFT_REST64}}, {0x4D, 0x89, 0xE2, 0x49, 0xC1, 0xEA, 0x11,
      0x4D, 0x89, 0xDD, 0x49, 0xC1, 0xE5, 0x3F, 0x4D, 0x09, 0xEA}},
    // PC_PAIR_SPREAD_RIGHT_AND: mov r10, r12; shr r10, n; mov r13, r11; shl r13, 64-n;
    //   or r10, r13; and r12, r10; mov r10, r11; shr r10, n; and r11, r10
    {30, 3, {{6, VP_SHIFT}, {13, VP_SHIFT_REST64}, {26, VP_SHIFT}}, {0x4D, 0x89, 0xE2, 0x49,
      0xC1, 0xEA, 0x11, 0x4D, 0x89, 0xDD, 0x49, 0xC1, 0xE5, 0x3F, 0x4D, 0x09, 0xEA, 0x4D, 0x21,
      0xD4, 0x4D, 0x89, 0xDA, 0x49, 0xC1, 0xEA, 0x11, 0x4D, 0x21, 0xD3}},
    // PC_PAIR_SPREAD_RIGHT_OR: mov r10, r12; shr r10, n; mov r13, r11; shl r13, 64-n;
    //   or r10, r13; or r12, r10; mov r10, r11; shr r10, n; or r11, r10
    {30, 3, {{6, VP_SHIFT}, {13, VP_SHIFT_REST64}, {26, VP_SHIFT}}, {0x4D, 0x89, 0xE2, 0x49,
      0xC1, 0xEA, 0x11, 0x4D, 0x89, 0xDD, 0x49, 0xC1, 0xE5, 0x3F, 0x4D, 0x09, 0xEA, 0x4D, 0x09,
      0xD4, 0x4D, 0x89, 0xDA, 0x49, 0xC1, 0xEA, 0x11, 0x4D, 0x09, 0xD3}},
    // PC_PAIR_SPREAD_LEFT_AND: mov r10, r11; shl r10, n; mov r13, r12; shr r13, 64-n;
    //   or r10, r13; and r11, r10; mov r10, r12; shl r10, n; and r12, r10
    {30, 3, {{6, VP_SHIFT}, {13, VP_SHIFT_REST64}, {26, VP_SHIFT}}, {0x4D, 0x89, 0xDA, 0x49,
      0xC1, 0xE2, 0x11, 0x4D, 0x89, 0xE5, 0x49, 0xC1, 0xED, 0x3F, 0x4D, 0x09, 0xEA, 0x4D, 0x21,
      0xD3, 0x4D, 0x89, 0xE2, 0x49, 0xC1, 0xE2, 0x11, 0x4D, 0x21, 0xD4}},
    // PC_PAIR_SPREAD_LEFT_OR: mov r10, r11; shl r10, n; mov r13, r12; shr r13, 64-n;
    //   or r10, r13; or r11, r10; mov r10, r12; shl r10, n; or r12, r10
    {30, 3, {{6, VP_SHIFT}, {13, VP_SHIFT_REST64}, {26, VP_SHIFT}}, {0x4D, 0x89, 0xDA, 0x49,
      0xC1, 0xE2, 0x11, 0x4D, 0x89, 0xE5, 0x49, 0xC1, 0xED, 0x3F, 0x4D, 0x09, 0xEA, 0x4D, 0x09,
      0xD3, 0x4D, 0x89, 0xE2, 0x49, 0xC1, 0xE2, 0x11, 0x4D, 0x09, 0xD4}},
    // PC_PAIR_HIGH: shr r12, 32; shl r11, 32; or r12, r11; xor r11d, r11d
    {14, 0, {}, {0x49, 0xC1, 0xEC, 0x20, 0x49, 0xC1, 0xE3, 0x20, 0x4D, 0x09, 0xDC, 0x45, 0x31,
      0xDB}},
    // PC_TAKE_ROW_PAIR: mov rbx, r12
    {3, 0, {}, {0x4C, 0x89, 0xE3}},
    // PC_AND_ROW_PAIR: and rbx, r12
    {3, 0, {}, {0x4C, 0x21, 0xE3}},
    // PC_OR_ROW_PAIR: or rbx, r12
    {3, 0, {}, {0x4C, 0x09, 0xE3}},
    // PC_TAKE_ROW_ACC: mov rax, rbx
    {3, 0, {}, {0x48, 0x89, 0xD8}},
};
// Before the first piece: the registers the routine borrows.
constexpr uint8_t pc_gpr2_prologue[] = {0x53, 0x41, 0x54, 0x41, 0x55};  // push rbx; push r12; push r13

// A wide back end: its table, lanes, bytes of one slot and the code placed
// before the first piece.
struct PC_WIDE_BACK {
  const PC_VPIECE_CODE* pieces;
  int lanes;
  int vector_bytes;
  const uint8_t* prologue;
  int prologue_len;
};

// Indexed by PM_PATH: the scalar path takes two columns in 64-bit
// registers, SSE2 four and AVX2 eight in vectors.
constexpr PC_WIDE_BACK pc_wide_backs[PM_PATH_COUNT] = {
    {pc_pieces_gpr2, 2, 8, pc_gpr2_prologue, int(sizeof pc_gpr2_prologue)},
    {pc_pieces_sse2, 4, 16, nullptr, 0},
    {pc_pieces_avx2, 8, 32, nullptr, 0},
};

const PC_WIDE_BACK* wide_back(int path) {
  if (path < 0 || path >= PM_PATH_COUNT || !pc_wide_backs[path].pieces) return nullptr;
  return &pc_wide_backs[path];
}

size_t wide_op_size(const PC_VPIECE_CODE* pieces, const PCGEN_OP& op) {
  if (op.piece >= PC_PIECE_COUNT) return 0;
  const PC_VPIECE_CODE& p = pieces[op.piece];
  return p.len + (op.piece == PC_LOOP ? 4u : 0u);
}

}  // namespace

size_t pcgen_emit_size(const PCGEN_OP* ops, int count) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    size_t n = op_size(ops[i]);
    if (n == 0) return 0;
    total += n;
  }
  return total;
}

void pcgen_emit(const PCGEN_OP* ops, int count, uint8_t* code) {
  // Positions of the ops, for the loop displacement.
  size_t pos = 0;
  size_t loop_target = 0;
  for (int i = 0; i < count; ++i) {
    if (ops[i].piece == PC_LOOP && ops[i].arg >= 0 && ops[i].arg < count) {
      size_t at = 0;
      for (int j = 0; j < ops[i].arg; ++j) at += op_size(ops[j]);
      loop_target = at;
    }
  }
  for (int i = 0; i < count; ++i) {
    const PCGEN_OP& op = ops[i];
    const PC_PIECE_CODE& p = pc_pieces[op.piece];
    uint8_t* at = code + pos;
    std::memcpy(at, p.bytes, p.len);
    switch (p.patch) {
      case PATCH_IMM8:
        at[p.len] = static_cast<uint8_t>(op.arg);
        break;
      case PATCH_MID8:
        at[6] = static_cast<uint8_t>(op.arg);
        break;
      case PATCH_SLOT:
        if (op.arg == 0) break;
        if (op.arg < 32) {
          at[p.len - 1] |= 0x40;
          at[p.len] = static_cast<uint8_t>(4 * op.arg);
        } else {
          at[p.len - 1] |= 0x80;
          put32(at + p.len, 4 * op.arg);
        }
        break;
      case PATCH_WINDOW:
        if (op.arg < 32) {
          at[p.len] = static_cast<uint8_t>(4 * op.arg);
        } else {
          at[1] = 0x81;
          put32(at + p.len, 4 * op.arg);
        }
        break;
      case PATCH_REL32: {
        size_t end = pos + op_size(op);
        put32(at + p.len, static_cast<int32_t>(static_cast<int64_t>(loop_target) -
                                               static_cast<int64_t>(end)));
        break;
      }
      default:
        break;
    }
    pos += op_size(op);
  }
}

int pcgen_wide_lanes(int path) {
  const PC_WIDE_BACK* back = wide_back(path);
  return back ? back->lanes : 1;
}

size_t pcgen_emit_wide_size(int path, const PCGEN_OP* ops, int count) {
  const PC_WIDE_BACK* back = wide_back(path);
  if (!back) return 0;
  size_t total = size_t(back->prologue_len);
  for (int i = 0; i < count; ++i) {
    if (ops[i].piece >= PC_PIECE_COUNT) return 0;
    total += wide_op_size(back->pieces, ops[i]);
  }
  return total;
}

void pcgen_emit_wide(int path, const PCGEN_OP* ops, int count, uint8_t* code) {
  const PC_WIDE_BACK* back = wide_back(path);
  if (!back) return;
  const PC_VPIECE_CODE* pieces = back->pieces;
  const size_t start = size_t(back->prologue_len);
  if (start) std::memcpy(code, back->prologue, start);
  size_t loop_target = start;
  for (int i = 0; i < count; ++i)
    if (ops[i].piece == PC_LOOP && ops[i].arg >= 0 && ops[i].arg < count) {
      loop_target = start;
      for (int j = 0; j < ops[i].arg; ++j) loop_target += wide_op_size(pieces, ops[j]);
    }
  size_t pos = start;
  for (int i = 0; i < count; ++i) {
    const PCGEN_OP& op = ops[i];
    const PC_VPIECE_CODE& p = pieces[op.piece];
    uint8_t* at = code + pos;
    const size_t size = wide_op_size(pieces, op);
    std::memcpy(at, p.bytes, p.len);
    for (int k = 0; k < p.npatch; ++k) {
      uint8_t* where = at + p.patch[k].at;
      switch (p.patch[k].kind) {
        case VP_SLOT:
        case VP_WINDOW: put32(where, op.arg * back->vector_bytes); break;
        case VP_SHIFT: *where = static_cast<uint8_t>(op.arg); break;
        case VP_SHIFT_REST: *where = static_cast<uint8_t>(32 - op.arg); break;
        case VP_SHIFT_REST64: *where = static_cast<uint8_t>(64 - op.arg); break;
        case VP_REL32:
          put32(where, static_cast<int32_t>(static_cast<int64_t>(loop_target) -
                                            static_cast<int64_t>(pos + size)));
          break;
        default: break;
      }
    }
    pos += size;
  }
}
