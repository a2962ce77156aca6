// pcemit.cpp: the template pieces of the morphology routines as x86-64
// code, and the emitter that copies and patches them.
//
//   table:    pc_pieces (bytes, length and patch form of every piece)
//   emitter:  pcgen_emit_size, pcgen_emit
//
// Register use (System V arguments, all caller-saved, no stack):
//   rdi  source pointer S (argument 1)     rsi  destination pointer D (2)
//   rdx  source stride (3)                 rcx  destination stride (4)
//   r8   destination end (5)               r9   scratch pointer X (6)
//   eax  accumulator A    r10d  word register W    r11  pair Q
//   ebx  row register B (saved and restored around the routine)
#include "pcgen.h"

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
