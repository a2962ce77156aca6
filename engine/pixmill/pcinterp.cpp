// pcinterp.cpp: the interpreter of the morphology routines' piece list,
// for machines where the generated code cannot run (another processor, or
// executable memory refused) and for tests.
//
//   pcgen_interpret: runs one routine call, piece by piece
#include "pcgen.h"

#include <cstring>

namespace {

inline PM_WORD load_word(const uint8_t* at) {
  PM_WORD w;
  std::memcpy(&w, at, sizeof w);
  return w;
}

}  // namespace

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
      case PC_SAVE_ROW_REG:
      case PC_RESTORE_ROW_REG: break;
      case PC_LOAD_PAIR_LEFT: q = uint64_t(load_word(s - 4)) << 32 | load_word(s); break;
      case PC_LOAD_PAIR_RIGHT: q = uint64_t(load_word(s)) << 32 | load_word(s + 4); break;
      case PC_PAIR_TAKE: w = static_cast<PM_WORD>(q >> k); break;
      case PC_PAIR_SPREAD_RIGHT_AND: q &= q >> k; break;
      case PC_PAIR_SPREAD_RIGHT_OR: q |= q >> k; break;
      case PC_PAIR_SPREAD_LEFT_AND: q &= q << k; break;
      case PC_PAIR_SPREAD_LEFT_OR: q |= q << k; break;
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
