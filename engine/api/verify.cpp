// verify.cpp: verification of doubtful words.
//
//   entries:   D_VImageGenerate, D_GetVImage, D_ReadVImageSupplement,
//              D_ReadVResults, D_WriteVResults, D_VerifierCommandRet,
//              D_CancelVerifier
//   engine:    eng_vfy_init, eng_vfy_answer_block, eng_vfy_apply
//   slots:     current, is_current, submit, collect, drop, advance (the
//              verification calls of recognition, vfy.h)
//   workers:   results_build, present, answer_get, lattice_fill, group_settle
//
// One word at most is held: its answer is applied when the next word has
// been answered, when the scheduler submits it, or it is dropped. The
// verifier's calls arrive while the engine waits in C_interact (2) for
// state bit 0x2000 to clear.
#include <api/verify.h>

#include <api/iop.h>

#include <core/host.h>
#include <core/mem.h>
#include <core/recparams.h>
#include <core/values.h>
#include <page/region.h>
#include <recog/box.h>
#include <recog/cluster.h>
#include <recog/estimate.h>
#include <recog/fragment.h>
#include <recog/guess.h>
#include <recog/lexicon.h>
#include <recog/line.h>
#include <recog/span.h>
#include <recog/template.h>
#include <recog/vfy.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kErrState = -120, kErrArg = -100, kErrMem = -130, kErrSize = -500;
constexpr int kFatalInconsistent = 1004;
constexpr uint32_t kWait = STATE_VERIFY_WAIT, kStop = STATE_RECOG_STOP;
constexpr uint32_t kDoubtful = 0x1000, kMerged = 0x4000;
constexpr uint32_t kVerified = 0x80;
constexpr uint16_t kSettled = GSRC_VERIFY;  // the guess flag "settled"
constexpr uint16_t kWordBreak = 0x80, kClearedByVerify = 0x08;
constexpr uint8_t kNoChar = 0x88, kReject = GUESS_REJECT;
constexpr int kResultEntries = 499, kVerifierBytes = 2000;

struct Image {
  int32_t rows, width, margins[4], fx, fy, bpr;
  uint8_t* data;
};

// The record the verifier reads and writes.
struct Record {
  KDL_CLUSTER* word;
  int first, last;  // presented range by box position; last 0: to the end
  size_t image_pos, image_left;
  uint32_t results[2 + kResultEntries];
  size_t result_pos, result_left;
  uint32_t verifier[kVerifierBytes / 4];
  int verifier_count;  // words written
  VFY_CHAR* block;     // the answer block being verified (work area)
  Image image;
  int32_t command, value;
  int ruler;
};
Record R;
// One work area for whichever word is being asked about, so an answer to be kept must be copied
// into H before the next word is built here. The extra record is for the closing zero.
VFY_CHAR work[VFY_MAX_CHARS + 1];

// The word held with its pending answer.
struct Held {
  KDL_CLUSTER* word;
  VFY_CHAR* block;
  int32_t command, value;
};
Held H;

uint32_t state(void) { return uint32_t(eng_status_get(STATUS_STATE)); }
bool waiting(void) { return (state() & kWait) != 0; }

int block_len(const VFY_CHAR* b) {
  int n = 0;
  while (b && b[n].ch) ++n;
  return n;
}

VFY_CHAR* block_copy(const VFY_CHAR* b) {
  const int n = block_len(b);
  auto* c = static_cast<VFY_CHAR*>(mem_alloc(sizeof(VFY_CHAR) * size_t(n + 1)));
  if (!c) return nullptr;
  memcpy(c, b, sizeof(VFY_CHAR) * size_t(n + 1));
  return c;
}

KDL_BOX* box_at(KDL_CLUSTER* w, int position) {
  KDL_BOX* b = w->boxes;
  for (int i = 1; b && i < position; ++i) b = b->next;
  return b;
}

int box_count(const KDL_CLUSTER* w) {
  int n = 0;
  for (const KDL_BOX* b = w->boxes; b; b = b->next) ++n;
  return n;
}

// The box around all boxes of the word and the one around the presented
// range (first to last box position; last 0: to the end). Empty: top above
// bottom.
void word_extents(KDL_CLUSTER* w, KDL_BBOX* all, KDL_BBOX* range) {
  *all = *range = KDL_BBOX{0x7FFF, -0x7FFF, 0x7FFF, -0x7FFF};
  auto grow = [](KDL_BBOX* x, const KDL_BOX* b) {
    x->top = std::min(x->top, b->top);
    x->bottom = std::max(x->bottom, b->bottom);
    x->left = std::min(x->left, b->left);
    x->right = std::max(x->right, b->right);
  };
  const KDL_BOX* first = box_at(w, R.first);
  const KDL_BOX* last = R.last ? box_at(w, R.last) : nullptr;
  bool in = false;
  for (const KDL_BOX* b = w->boxes; b; b = b->next) {
    // The range is switched on before its first box is added and off after its last, so both ends
    // belong to it. With no last box it runs to the end of the word.
    if (b == first) in = true;
    grow(all, b);
    if (in) grow(range, b);
    if (b == last) in = false;
  }
}

// Bit 0 of pos is the doubt mark and the rest the box position from 1: box 3 in doubt has pos 7.
// Position 0 means the character continues the group before it.
int position_of(uint16_t pos) { return pos >> 1; }

bool doubtful_box(const KDL_BOX* b) {
  const KDL_GUESS* g = b->guesses;
  return (b->flags & kDoubtful) || !g || !g->text[0] || g->text[0] == kReject;
}

// ---- results ----

bool add_entry(int* n, uint32_t e) {
  if (*n >= kResultEntries) return false;
  R.results[2 + (*n)++] = e;
  return true;
}

bool word_entries(const KDL_CLUSTER* w, int* n, bool space) {
  // Three sources: the word being presented comes from its work block, the held word from its
  // pending answer, which its boxes do not show yet, and any other word from its first guesses.
  if (w == R.word) {
    const VFY_CHAR* b = R.block;
    for (int i = 0; b && b[i].ch; ++i) {
      // The flags go into the top byte. A doubtful letter A that opens the presented range gets
      // 0x08, 0x10, 0x40 and 0x20, together 0x78, and the entry is 0x78000041.
      uint32_t flags = 0x08;
      if (b[i].pos & 1) flags |= 0x10;
      if (position_of(b[i].pos)) flags |= 0x40;
      if (position_of(b[i].pos) == R.first) flags |= 0x20;
      if (!add_entry(n, b[i].ch | (flags << 24))) return false;
    }
  } else if (w == H.word) {
    for (int i = 0; H.block && H.block[i].ch; ++i)
      if (H.block[i].ch != kReject && !add_entry(n, H.block[i].ch)) return false;
  } else {
    for (const KDL_BOX* b = w->boxes; b; b = b->next) {
      const uint32_t flags = doubtful_box(b) ? 0x10u << 24 : 0;
      for (const uint8_t* t = b->guesses ? b->guesses->text : nullptr; t && *t && t < b->guesses->text + 5; ++t)
        if (*t != kReject && !add_entry(n, *t | flags)) return false;
    }
  }
  return !space || add_entry(n, 0x20);
}

void results_build(void) {
  KDL_CLUSTER* start = R.word;
  // The window is three words and has to contain the presented one: it starts two words back, else
  // one back, else at the word itself, and words after it fill what is left of the three.
  if (start->prev && start->prev->prev)
    start = start->prev->prev;
  else if (start->prev)
    start = start->prev;
  int n = 0;
  bool fit = true;
  const KDL_CLUSTER* w = start;
  for (int k = 0; k < 3 && w && fit; ++k, w = w->next) fit = word_entries(w, &n, true);
  if (!fit) {
    n = 0;
    if (!word_entries(R.word, &n, false)) {
      err_raise(ERR_FATAL, kFatalInconsistent);
      n = 0;
    }
  }
  R.results[0] = 512;
  R.results[1] = uint32_t(n);
  R.result_pos = 0;
  R.result_left = 8 + 4 * size_t(n);
}

// ---- answer blocks ----

// The records of the range's positions, [*from, *to).
void range_records(const VFY_CHAR* b, int first, int last, int* from, int* to) {
  const int n = block_len(b);
  int i = 0;
  while (i < n && position_of(b[i].pos) != first) ++i;
  // Characters with position 0 stay with the group before them: for positions 1, 0, 2, 3 and the
  // range 1 to 2 the records are 0 up to but not including 3. A last of 0 runs to the end.
  int j = i < n ? i + 1 : n;
  while (j < n && !(position_of(b[j].pos) && last && position_of(b[j].pos) > last)) ++j;
  *from = i;
  *to = j;
}

// Rewrites the range with the verifier's characters (or its own joined
// under the first position); false when the block would overflow.
bool range_rewrite(void) {
  VFY_CHAR* b = R.block;
  int from, to;
  range_records(b, R.first, R.last, &from, &to);
  const int n = block_len(b);
  VFY_CHAR repl[VFY_RANGE_CHARS];
  int m = 0;
  int typed = 0;
  while (typed < R.verifier_count && (R.verifier[typed] & 0xFF)) ++typed;
  // Either way the range becomes one group: its first record takes the range's position, the
  // others 0, and the doubt marks go. Typed characters get confidence 100, kept ones their own.
  if (typed) {
    for (int k = 0; k < typed && m < VFY_RANGE_CHARS; ++k) {
      const uint8_t c = uint8_t(R.verifier[k] & 0xFF);
      repl[m++] = VFY_CHAR{uint16_t(m == 0 ? R.first << 1 : 0), c, 100};
    }
  } else {
    for (int k = from; k < to && m < VFY_RANGE_CHARS; ++k) {
      repl[m] = b[k];
      repl[m].pos = uint16_t(m == 0 ? R.first << 1 : 0);
      ++m;
    }
  }
  if (from + m + (n - to) > VFY_MAX_CHARS) return false;
  // The tail moves first, closing record included, because the new characters may be more than the
  // old and would overwrite it: replacing records 1 and 2 by three characters moves record 3 to 4.
  memmove(b + from + m, b + to, sizeof(VFY_CHAR) * size_t(n - to + 1));
  memcpy(b + from, repl, sizeof(VFY_CHAR) * size_t(m));
  return true;
}

void present(KDL_CLUSTER* w, int first, int last) {
  R.word = w;
  R.first = first;
  R.last = last;
  // The results must be ready before the wait bit is set, as the verifier may ask for them as soon
  // as C_interact runs.
  results_build();
  R.verifier_count = 0;
  if (state() & kStop) {
    R.command = 8;
    R.value = 0;
  } else {
    eng_status_set(STATUS_STATE, int32_t(kWait));
    while (waiting()) C_interact(2);
  }
  // Runs whatever the command was, so merely showing a range already joins it; answer_get
  // therefore works out the groups again after presenting.
  if (!range_rewrite()) err_raise(ERR_FATAL, kFatalInconsistent);
}

// Box positions that start characters in the block, in order.
std::vector<int> group_starts(const VFY_CHAR* b) {
  std::vector<int> s;
  for (int i = 0; b[i].ch; ++i)
    if (position_of(b[i].pos)) s.push_back(position_of(b[i].pos));
  return s;
}

// The group holding box position p: [start, end].
void group_of(const std::vector<int>& starts, int boxes, int p, int* start, int* end) {
  *start = starts.empty() ? 1 : starts.front();
  *end = boxes;
  // With groups starting at 1, 3 and 6 in a word of 7 boxes, box 4 gives 3 to 5 and box 6 gives 6
  // to 7.
  for (size_t k = 0; k < starts.size(); ++k) {
    if (starts[k] > p) {
      *end = starts[k] - 1;
      break;
    }
    *start = starts[k];
  }
}

int first_doubtful_box(const VFY_CHAR* b, int after) {
  int cur = 0;
  for (int i = 0; b[i].ch; ++i) {
    if (position_of(b[i].pos)) cur = position_of(b[i].pos);
    if ((b[i].pos & 1) && cur > after) return cur;
  }
  return 0;
}

bool build_into_work(KDL_CLUSTER* w) {
  if (eng_vfy_answer_block(w, work, VFY_MAX_CHARS) < 0) return false;
  R.block = work;
  return true;
}

// The verifier's answer for a word; command -1 when it has no answer block.
void answer_get(KDL_CLUSTER* w) {
  R.command = -1;
  R.value = 0;
  if (!build_into_work(w)) {
    R.block = nullptr;
    return;
  }
  const int boxes = box_count(w);
  if (eng_value_get(12) == 1) {
    // Here the word is one range, and commands that would move or widen a range just present it
    // again.
    do present(w, 1, 0);
    while (R.command != 1 && R.command != 6 && R.command != 7 && R.command != 8);
    return;
  }
  std::vector<int> starts = group_starts(R.block);
  int first, last;
  group_of(starts, boxes, std::max(1, first_doubtful_box(R.block, 0)), &first, &last);
  bool changed = false;
  for (;;) {
    present(w, first, last);
    starts = group_starts(R.block);
    int s, e;
    switch (R.command) {
      // Takes the range as it is and goes on to the next doubtful box after it; the word is done
      // when there is none.
      case 0: {
        const int d = first_doubtful_box(R.block, last);
        if (!d) return;
        group_of(starts, boxes, d, &first, &last);
        break;
      }
      case 1:
      case 7:
      case 8:
        return;
      case 2:
        // The range grows by the whole neighbouring group, and just if the box beside it still has
        // its pieces.
        if (last < boxes && box_at(w, last + 1)->combs) {
          group_of(starts, boxes, last + 1, &s, &e);
          last = e;
        }
        break;
      case 3:
        if (first > 1 && box_at(w, first - 1)->combs) {
          group_of(starts, boxes, first - 1, &s, &e);
          first = s;
        }
        break;
      case 4:
        if (last < boxes) group_of(starts, boxes, last + 1, &first, &last);
        break;
      case 5:
        if (first > 1) group_of(starts, boxes, first - 1, &first, &last);
        break;
      case 6:
        // Going back has two steps: with something changed the block is rebuilt from the boxes and
        // the word starts over; with nothing changed the command is passed to the caller, which
        // goes back to the held word.
        if (!changed) return;
        if (!build_into_work(w)) {
          R.block = nullptr;
          R.command = -1;
          return;
        }
        starts = group_starts(R.block);
        group_of(starts, boxes, std::max(1, first_doubtful_box(R.block, 0)), &first, &last);
        changed = false;
        continue;
      default:
        return;
    }
    changed = true;
  }
}

// ---- the held word ----

void combs_free(KDL_CLUSTER* w) {
  for (KDL_BOX* b = w->boxes; b; b = b->next) {
    for (KDL_COMB* c = b->combs; c;) {
      KDL_COMB* n = c->next;
      rec_comb_free(c);
      c = n;
    }
    b->combs = nullptr;
  }
}

// Writes the pending answer into the word's boxes but leaves H.word set; the callers decide who
// gets the word.
void held_apply(void) {
  if (!H.word) return;
  if (H.block) eng_vfy_apply(H.word, H.block, H.command);
  mem_free(H.block);
  H.block = nullptr;
}

KDL_CLUSTER* current(void) { return H.word; }
// The test for null matters when nothing is held, as a null argument would then compare equal.
int is_current(const KDL_CLUSTER* c) { return c && c == H.word; }

void drop(int destroy) {
  mem_free(H.block);
  H.block = nullptr;
  if (destroy && H.word) {
    KDL_CLUSTER* w = H.word;
    H.word = nullptr;
    clu_destroy(w);
  }
  H.word = nullptr;
}

KDL_CLUSTER* submit(void) {
  KDL_CLUSTER* w = H.word;
  held_apply();
  H.word = nullptr;
  return w;
}

// Asks again about the held word and replaces its answer. There is no earlier word to go back to,
// so a further command 6 repeats the question.
void advance(void) {
  eng_vfy_pending = 0;
  if (!H.word) return;
  do {
    eng_vfy_pending = 0;
    mem_free(H.block);
    H.block = nullptr;
    answer_get(H.word);
    H.block = R.block ? block_copy(R.block) : nullptr;
    H.command = R.command;
    H.value = R.value;
  } while (H.command == 6);
}

// On entry the slot holds the word to ask about; on success it gets the word held before, its
// answer applied, or null when none was held. A word without an answer block stays in the slot and
// the held one stays held.
void collect(KDL_CLUSTER** slot) {
  KDL_CLUSTER* w = *slot;
  if (!w || !w->boxes) return;
  answer_get(w);
  // Going back lets advance ask about the held word again; then this word is built and asked
  // afresh, since both use the same work area.
  while (R.command == 6) {
    R.block = nullptr;
    advance();
    if (!eng_value_get(10)) return;
    answer_get(w);
  }
  if (R.command == -1 && !R.block) {
    combs_free(w);
    return;
  }
  held_apply();
  *slot = H.word;
  clu_sched_unlink(w);
  H.word = w;
  H.block = R.block ? block_copy(R.block) : nullptr;
  H.command = R.command;
  H.value = R.value;
  R.block = nullptr;
  R.word = nullptr;
}

// ---- the alignment ----

int32_t c_of(int s) { return s > 50 ? s / 250 + 1 : 0; }

int64_t sq_gap(const KDL_BOX* a, const KDL_BOX* b) {
  // A left edge 4 past the other's right edge, with shared rows, gives 16; boxes that overlap both
  // ways give 0.
  const int64_t dx = std::max<int64_t>(0, std::max(int64_t(b->left) - a->right, int64_t(a->left) - b->right));
  const int64_t dy = std::max<int64_t>(0, std::max(int64_t(b->top) - a->bottom, int64_t(a->top) - b->bottom));
  return dx * dx + dy * dy;
}

// Cell (i, j) means that the first i boxes have received the first j characters. The cells lie row
// after row, and eng_vfy_apply undoes at() by dividing by C + 1.
struct Lattice {
  int boxes, chars;
  std::vector<uint32_t> cost;
  std::vector<std::vector<int>> preds;  // predecessor cells
  int at(int i, int j) const { return i * (chars + 1) + j; }
};

constexpr uint32_t kUnreachable = 0xFFFFFFFFu;

}  // namespace

int eng_vfy_answer_block(const KDL_CLUSTER* w, VFY_CHAR* out, int cap) {
  int n = 0, position = 0;
  for (const KDL_BOX* b = w->boxes; b; b = b->next) {
    if (++position > VFY_MAX_BOXES) return -1;
    const uint16_t d = doubtful_box(b) ? 1 : 0;
    const KDL_GUESS* g = b->guesses;
    // A strong second guess may stand in for a rejected first one. The doubt mark was taken from
    // the box before this and stays.
    if (g && g->text[0] == kReject && g->next && g->next->score >= 1650) g = g->next;
    const uint8_t conf = uint8_t(g ? std::min(100, g->score / 10) : 0);
    const uint16_t pos = uint16_t(position << 1 | d);
    // A box without text still gets one record, or its position would be missing from the block
    // and it could not stand as a group of its own.
    if (!g || !g->text[0]) {
      if (n >= cap) return -1;
      out[n++] = VFY_CHAR{pos, kNoChar, conf};
      continue;
    }
    for (int k = 0; k < GUESS_TEXT_MAX && g->text[k]; ++k) {
      if (n >= cap) return -1;
      out[n++] = VFY_CHAR{pos, g->text[k], conf};
    }
  }
  out[n] = VFY_CHAR{0, 0, 0};
  return n;
}

// Finds the cheapest way to share the characters out over the boxes, then rewrites the boxes by
// it. The returns of -1 come before the first change to the word.
int eng_vfy_apply(KDL_CLUSTER* word, const VFY_CHAR* block, int32_t command) {
  if (!block) return -1;
  std::vector<VFY_CHAR> a(block, block + block_len(block));
  // A space never owns a box: its position goes to the character after it.
  for (size_t i = 0, cur = 0; i < a.size(); ++i) {
    const int p = position_of(a[i].pos);
    // A space at position 3 followed by a continuing letter becomes a space at 0 and a letter at
    // 3. A space in last place has no successor and keeps its position.
    if (a[i].ch == ' ' && p && size_t(p) != cur && i + 1 < a.size()) {
      a[i + 1].pos = uint16_t((a[i + 1].pos & 1) | (p << 1));
      a[i].pos &= 1;
    } else if (p) {
      cur = size_t(p);
    }
  }
  // A cancelled answer still puts its text into the boxes; what it costs them is their pieces,
  // further down.
  bool cancelled = command == -1 || command == 8;
  const bool whole = eng_value_get(12) == 1;
  std::vector<KDL_BOX*> box;
  for (KDL_BOX* b = word->boxes; b; b = b->next) box.push_back(b);
  const int B = int(box.size()), C = int(a.size());
  if (B == 0) return -1;
  std::vector<int64_t> spacing(size_t(B), 0);
  for (int i = 0; i < B; ++i) {
    int64_t best = -1;
    for (int k = 0; k < B; ++k)
      if (k != i && (best < 0 || sq_gap(box[size_t(i)], box[size_t(k)]) < best)) best = sq_gap(box[size_t(i)], box[size_t(k)]);
    spacing[size_t(i)] = best < 0 ? 0 : best;
  }
  Lattice L{B, C, std::vector<uint32_t>(size_t((B + 1) * (C + 1)), kUnreachable),
            std::vector<std::vector<int>>(size_t((B + 1) * (C + 1)))};
  L.cost[0] = 0;
  // The cost of giving boxes [i, i + di) the characters [j, j + dj); < 0: impossible.
  auto step_cost = [&](int i, int di, int j, int dj) -> int64_t {
    // The block's own positions decide here, and allowed steps cost nothing. With 3 boxes and
    // positions 1 and 3, the first group must take boxes 1 and 2, as no group begins at box 2.
    if (!whole) {
      if (!position_of(a[size_t(j)].pos)) return -1;
      for (int k = j; k < j + dj; ++k) {
        const int p = position_of(a[size_t(k)].pos);
        if (p && p != i + 1) return -1;
      }
      return 0;
    }
    if (di == 1) {
      uint8_t text[6] = {};
      int t = 0;
      for (int k = j; k < j + dj; ++k) {
        const uint8_t ch = a[size_t(k)].ch;
        if (ch == ' ') {
          // A space may only close a group, so one that opens it or stands inside it rules the
          // step out.
          if (k == j) return -1;
          if (k != j + dj - 1) return -1;
          continue;
        }
        if (t < 5) text[t++] = ch;
      }
      const KDL_BOX* b = box[size_t(i)];
      int64_t cost = -1;
      int top = 0;
      for (const KDL_GUESS* g = b->guesses; g; g = g->next) {
        top = std::max<int>(top, g->score);
        // Scores turn into 1 for 51 to 249, then one more for each 250. A matching guess of 300
        // costs 4 - 2 = 2, and one of 800 costs 0; with no match and a best score of 800 the cost
        // is 4 + 4 = 8.
        if (cost < 0 && !memcmp(g->text, text, 6)) cost = std::max<int64_t>(0, 4 - c_of(g->score));
      }
      if (cost < 0) cost = 4 + c_of(top);
      if (t == 0 || (t == 1 && text[0] == kReject)) cost = cost - spacing[size_t(i)] + 2;
      return cost;
    }
    // Merging costs 4 for each box, its squared gap to the nearest box of the group, and more the
    // higher its own guess scored. Two boxes with gap 2 and scores of 300 cost 2 * (4 + 4 + 2) =
    // 20.
    int64_t cost = 0;
    for (int k = i; k < i + di; ++k) {
      cost += 4;
      int64_t near = -1;
      for (int m = i; m < i + di; ++m)
        if (m != k && (near < 0 || sq_gap(box[size_t(k)], box[size_t(m)]) < near)) near = sq_gap(box[size_t(k)], box[size_t(m)]);
      cost += near < 0 ? 0 : near;
      const KDL_GUESS* g = box[size_t(k)]->guesses;
      if (g && g->text[0] != kReject) cost += c_of(g->score);
    }
    return cost;
  };
  // Cells are visited by i + j. A step raises i by at least 1, so by the time a cell is expanded
  // its cost is final.
  for (int d = 0; d <= B + C; ++d)
    for (int i = 0; i <= B; ++i) {
      const int j = d - i;
      if (j < 0 || j > C || L.cost[size_t(L.at(i, j))] == kUnreachable) continue;
      const uint32_t here = L.cost[size_t(L.at(i, j))];
      for (int di = 1; di <= B - i && (!whole || di <= 3); ++di)
        for (int dj = (whole && di == 1) ? 0 : 1; dj <= 5 && dj <= C - j; ++dj) {
          const int64_t c = step_cost(i, di, j, dj);
          if (c < 0) continue;
          const int64_t total = int64_t(here) + c;
          if (total >= int64_t(kUnreachable)) continue;
          const size_t to = size_t(L.at(i + di, j + dj));
          // A cheaper way replaces the predecessors, an equal one joins them; a second entry is
          // what later shows that the best path is not the only one.
          if (uint32_t(total) < L.cost[to]) {
            L.cost[to] = uint32_t(total);
            L.preds[to].assign(1, L.at(i, j));
          } else if (uint32_t(total) == L.cost[to]) {
            L.preds[to].push_back(L.at(i, j));
          }
        }
    }
  const size_t end = size_t(L.at(B, C));
  if (L.cost[end] == kUnreachable) return -1;
  // An average above 4 for each box counts as cancelled: with 5 boxes a cost of 20 gives 40 and
  // passes, while 21 gives 42 and does not.
  if (whole && B > 1 && int64_t(L.cost[end]) * 10 / B > 40) cancelled = true;
  // The path through the first predecessors; more than one best path when
  // a cell on it has two.
  std::vector<int> path;
  bool many = false;
  for (int c = int(end); c != 0; c = L.preds[size_t(c)][0]) {
    path.push_back(c);
    if (L.preds[size_t(c)].size() > 1) many = true;
  }
  path.push_back(0);
  std::reverse(path.begin(), path.end());
  // Groups from the last to the first, so that merged boxes leave the
  // earlier indexes as they were.
  for (size_t k = path.size() - 1; k > 0; --k) {
    const int i0 = path[k - 1] / (C + 1), j0 = path[k - 1] % (C + 1);
    const int i1 = path[k] / (C + 1), j1 = path[k] % (C + 1);
    KDL_BOX* first = box[size_t(i0)];
    // The first box takes over extent and pieces, then the other is unlinked and freed. b->combs
    // is cleared before that, since its pieces now hang on the first box.
    for (int m = i0 + 1; m < i1; ++m) {
      KDL_BOX* b = box[size_t(m)];
      first->top = std::min(first->top, b->top);
      first->bottom = std::max(first->bottom, b->bottom);
      first->left = std::min(first->left, b->left);
      first->right = std::max(first->right, b->right);
      KDL_COMB** tail = &first->combs;
      while (*tail) tail = &(*tail)->next;
      *tail = b->combs;
      b->combs = nullptr;
      first->next = b->next;
      rec_box_free(b);
    }
    if (i1 - i0 > 1) first->flags = kMerged;
    uint8_t text[6] = {};
    int t = 0;
    bool space_end = false;
    for (int m = j0; m < j1; ++m) {
      if (a[size_t(m)].ch == ' ') {
        space_end = m == j1 - 1;
        continue;
      }
      if (t < 5) text[t++] = a[size_t(m)].ch;
    }
    // A group without characters is settled as rejected.
    if (t == 0) text[0] = kReject;
    // Guesses with the same six bytes stay and are raised to the full score, the others are freed.
    // The double pointer lets the head of the list be removed like any other.
    KDL_GUESS** at = &first->guesses;
    bool kept = false;
    while (*at) {
      KDL_GUESS* g = *at;
      if (!memcmp(g->text, text, 6)) {
        g->sources |= kSettled;
        g->score = GUESS_MAX_SCORE;
        g->state &= uint16_t(~kClearedByVerify);
        if (space_end) g->state |= kWordBreak;
        kept = true;
        at = &g->next;
      } else {
        *at = g->next;
        rec_guess_free(g);
      }
    }
    if (!kept) {
      if (KDL_GUESS* g = rec_guess_add(first, text, nullptr, GUESS_MAX_SCORE, kSettled)) {
        g->sources |= kSettled;
        if (space_end) g->state |= kWordBreak;
      }
    }
    if (many || cancelled) {
      for (KDL_COMB* c = first->combs; c;) {
        KDL_COMB* n = c->next;
        rec_comb_free(c);
        c = n;
      }
      first->combs = nullptr;
    }
    first->flags &= ~kDoubtful;
  }
  if (command == 7) {
    uint8_t w[25];
    int n = 0;
    bool long_word = false;
    for (const VFY_CHAR& c : a) {
      if (c.ch >= 0x86 && c.ch <= 0x89) continue;
      // 24 characters fit; a further one marks the word as too long, and it is then not added at
      // all rather than added cut.
      if (n == 24) {
        long_word = true;
        break;
      }
      w[n++] = c.ch;
    }
    w[n] = 0;
    const uint32_t bits = uint32_t(region_get(word->region, 4));
    if (!long_word && n > 0 && bits && !lex_word_known(bits, w)) lex_add_words(w, bits, 0x40000000);
  }
  word->flags |= kVerified;
  return 0;
}

// ---- entries ----

int D_VImageGenerate(int32_t rows, int32_t width, int32_t mode, int32_t whole, int32_t ruler, int32_t* size) {
  if (!waiting() || !R.word) return kErrState;
  if ((rows == 0) != (width == 0) || rows < 0 || width < 0) return kErrArg;
  KDL_CLUSTER* w = R.word;
  const int32_t fx = eng_value_get(3), fy = eng_value_get(4), align = eng_value_get(5);
  // A factor of 0 would divide the scale by zero; rows of another alignment
  // cannot be made.
  if (fx <= 0 || fy <= 0 || (align != 8 && align != 16 && align != 32)) return kErrArg;
  const KDL_BOX* first = box_at(w, R.first);
  const KDL_BOX* last = R.last ? box_at(w, R.last) : nullptr;
  KDL_BBOX all, range;
  word_extents(w, &all, &range);
  KDL_BBOX box = mode > 0 || whole ? all : range;
  if (box.top > box.bottom) return kErrArg;
  auto cover_rows = [&box](int32_t top, int32_t bottom) {
    box.top = int16_t(std::min<int32_t>(box.top, top));
    box.bottom = int16_t(std::max<int32_t>(box.bottom, bottom));
  };
  // Height is taken over the neighbours and, below, the estimated lines as well, so the scale does
  // not depend on the word's own letters alone. Left and right stay as they are.
  cover_rows(w->top, w->bottom);
  if (w->prev) cover_rows(w->prev->top, w->prev->bottom);
  if (w->next) cover_rows(w->next->top, w->next->bottom);
  const KDL_ESTIMATE* e = w->line ? w->line->estimate : nullptr;
  const int16_t mid = int16_t((int32_t(box.left) + box.right) / 2);
  if (e) {
    uint16_t n = 0;
    int32_t y = est_class_at(EST_UPPER, e, mid, &n);
    if (n > 1) cover_rows(y, y);
    y = est_class_at(EST_LOWER, e, mid, &n);
    if (n > 1) cover_rows(y, y);
  }
  const int rw = int16_t(ruler) ? 14 : 0;
  const int32_t box_w = int32_t(box.right) - box.left + 1, box_h = int32_t(box.bottom) - box.top + 1;
  if (rows == 0) {
    rows = box_h;
    width = box_w + rw;
  }
  // Rows are padded to whole units of align bits: 100 columns at 32 take 4 units, 16 bytes.
  const int64_t words = (int64_t(width) + align - 1) / align;
  const int64_t bpr = words * (align / 8);
  if (bpr <= 0 || int64_t(rows) * bpr > 0x7FFFFFFF || width <= rw) return kErrArg;
  mem_free(R.image.data);
  R.image = Image{rows, width, {0, 0, 0, 0}, fx, fy, int32_t(bpr), nullptr};
  R.image.data = static_cast<uint8_t*>(mem_alloc(size_t(rows) * size_t(bpr)));
  if (!R.image.data) return kErrMem;
  memset(R.image.data, 0, size_t(rows) * size_t(bpr));
  *size = int32_t(rows * bpr);
  // The scale, in sixteenths.
  const int64_t xdpi = std::max<int>(1, recog_resolution.x_dpi), ydpi = std::max<int>(1, recog_resolution.y_dpi);
  const int64_t avail_h = rows, avail_w = width - rw;
  int64_t sx = 16, sy = 16;
  bool by_width = false;
  auto scale = [&] {
    const int64_t bw = int64_t(box.right) - box.left + 1, bh = int64_t(box.bottom) - box.top + 1;
    // The direction that fills its room first sets the scale and the other follows by resolution
    // and factor. A box of 200 by 50 in a room of 100 by 100, all else equal, is limited by width:
    // 100 * 16 / 200 = 8, half size.
    by_width = bw * avail_h / xdpi * fx > bh * avail_w / ydpi * fy;
    if (by_width) {
      sx = std::min<int64_t>(80, avail_w * 16 / bw);
      sy = sx * xdpi / ydpi * fy / fx;
    } else {
      sy = std::min<int64_t>(80, avail_h * 16 / bh);
      sx = sy * ydpi / xdpi * fx / fy;
    }
  };
  scale();
  // A range drawn below natural size in a wide word: the box loses a box at
  // each end at a time, never the boxes beside the range.
  if ((mode > 0 || whole) && R.first >= 1) {
    const int n = box_count(w);
    const int f = R.first, l = R.last ? R.last : n;
    int lo = 1, hi = n;
    // In a word of 12 boxes with the range 5 to 6, lo stops at 4 and hi at 7. The loop ends
    // earlier once natural size is reached or height becomes the limit.
    while (by_width && (sx < 16 || sy < 16) && (lo < f - 1 || hi > l + 1)) {
      if (lo < f - 1) ++lo;
      if (hi > l + 1) --hi;
      int16_t left = 0x7FFF, right = -0x7FFF;
      int i = 1;
      for (const KDL_BOX* b = w->boxes; b; b = b->next, ++i)
        if (i >= lo && i <= hi) left = std::min(left, b->left), right = std::max(right, b->right);
      if (left > right) break;
      box.left = left, box.right = right;
      scale();
    }
  }
  sx = std::max<int64_t>(1, sx);
  sy = std::max<int64_t>(1, sy);
  auto fill_run = [&](int64_t row, int64_t x0, int64_t x1, uint8_t fill) {
    if (row < 0 || row >= rows || x0 > x1) return;
    if (x0 < rw || x1 >= width) {
      err_raise(ERR_FATAL, kFatalInconsistent);
      return;
    }
    uint8_t* r = R.image.data + row * bpr;
    // The leftmost pixel is the top bit: x = 10 is bit 0x20 of byte 1. Masking fill with the
    // column's bit keeps a pattern aligned across runs.
    for (int64_t x = x0; x <= x1; ++x) r[x >> 3] |= uint8_t(fill & (0x80 >> (x & 7)));
  };
  auto fill_of = [&](bool in_range, int64_t row) -> uint8_t {
    const uint8_t half = (row % 4) < 2 ? 0x88 : 0x22;
    if (mode == 0) return in_range ? 0xFF : 0;
    if (mode < 0 || mode == 1) return in_range ? 0xFF : half;
    return in_range ? 0 : 0xFF;
  };
  auto px = [&](int32_t x) { return rw + (int64_t(x) - box.left) * sx / 16; };
  auto py = [&](int32_t y) { return (int64_t(y) - box.top) * sy / 16; };
  // Ticks on the rows of every point from the base line.
  if (rw >= 4 && e) {
    uint16_t n = 0;
    const int32_t base = est_class_at(EST_BASE, e, box.left, &n);
    const int64_t per_point = ydpi * 16 / 72;  // sixteenths of a row
    for (int k = -200; k <= 200 && per_point > 0; ++k) {
      const int64_t y16 = (int64_t(base) - box.top) * 16 + k * per_point;
      // Rounded down: a point just above the box's top is not on row 0.
      const int64_t scaled = y16 * sy;
      const int64_t row = scaled >= 0 ? scaled / 256 : -((-scaled + 255) / 256);
      if (row < 0 || row >= rows) continue;
      const int len = k == 0 ? 14 : (k % 5 == 0 ? 7 : 3);
      for (int t = 0; t < (k == 0 ? 2 : 1); ++t)
        if (row + t < rows) {
          uint8_t* r = R.image.data + (row + t) * bpr;
          for (int x = 0; x < len && x < width; ++x) r[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
    }
  }
  bool in = false;
  for (const KDL_BOX* b = w->boxes; b; b = b->next) {
    if (b == first) in = true;
    const bool range = in;
    if (b == last) in = false;
    if (b->right < box.left || b->left > box.right) continue;
    // The right edge is where the next column would start, less 1, so at two and a half times
    // natural size column 0 fills 0 and 1, and column 1 goes on at 2 with no gap.
    const int64_t x0 = std::max<int64_t>(rw, px(b->left)), x1 = std::min<int64_t>(width - 1, px(b->right + 1) - 1);
    const int64_t y0 = std::max<int64_t>(0, py(b->top)), y1 = std::min<int64_t>(rows - 1, py(b->bottom + 1) - 1);
    if (x0 > x1 || y0 > y1) continue;
    // A box with pieces: their pixel runs, clipped to the box.
    bool pieces = false;
    for (const KDL_COMB* c = b->combs; c; c = c->next) {
      const auto* f = static_cast<const KDL_FRAGMENT*>(c->item);
      if (!f || !span_pool.array) continue;
      pieces = true;
      uint32_t prev = 0, guard = 0;
      // guard bounds the walk by the pool's size, so a chain that loops cannot hang it. span_step
      // takes the span before as well as the present one, hence prev.
      for (uint32_t cur = f->first_span; cur && cur <= span_pool.count && guard++ < span_pool.count;) {
        const KDL_SPAN* sp = span_at(cur);
        const int32_t a = std::max<int32_t>(sp->first, b->left), z = std::min<int32_t>(sp->last, b->right);
        if (sp->row >= b->top && sp->row <= b->bottom && a <= z) {
          const int64_t r0 = std::max(y0, py(sp->row)), r1 = std::min(y1, py(sp->row + 1) - 1);
          const int64_t c0 = std::max(x0, px(a)), c1 = std::min(x1, px(z + 1) - 1);
          for (int64_t y = r0; y <= r1; ++y)
            if (const uint8_t fill = fill_of(range, y)) fill_run(y, c0, c1, fill);
        }
        const uint32_t next = span_step(prev, cur);
        prev = cur;
        cur = next;
      }
    }
    if (pieces) continue;
    for (int64_t y = y0; y <= y1; ++y) {
      const uint8_t f = fill_of(range, y);
      if (!f) continue;
      if (y - y0 < 2 || y1 - y < 2) {
        fill_run(y, x0, x1, f);
      } else {
        fill_run(y, x0, std::min(x1, x0 + 1), f);
        fill_run(y, std::max(x0, x1 - 1), x1, f);
      }
    }
  }
  R.image_pos = 0;
  R.image_left = size_t(rows) * size_t(bpr);
  return 0;
}

int D_GetVImage(const KDL_IOP* iop) {
  if (!waiting()) return kErrState;
  if (!iop || !iop->write || !R.image.data || R.image_left == 0) return 0;
  // The writer is offered what is left, up to the largest int32_t, and what it takes moves the
  // position, so repeated calls continue where it stopped.
  const int32_t n = iop->write(R.image.data + R.image_pos, 1, int32_t(std::min<size_t>(R.image_left, 0x7FFFFFFF)), iop->handle);
  if (n > 0) {
    R.image_pos += size_t(n);
    R.image_left -= std::min(size_t(n), R.image_left);
  }
  return 0;
}

int D_ReadVImageSupplement(int32_t out[9]) {
  if (!waiting() || !R.word) return kErrState;
  KDL_CLUSTER* w = R.word;
  KDL_BBOX all, range;
  word_extents(w, &all, &range);
  const KDL_BBOX* boxes[2] = {&all, &range};
  for (int k = 0; k < 2; ++k) {
    out[4 * k] = boxes[k]->left;
    out[4 * k + 1] = boxes[k]->top;
    out[4 * k + 2] = int32_t(boxes[k]->right) - boxes[k]->left + 1;
    out[4 * k + 3] = int32_t(boxes[k]->bottom) - boxes[k]->top + 1;
  }
  out[8] = w->region;
  return 0;
}

int D_ReadVResults(const KDL_IOP* iop) {
  if (!waiting()) return kErrState;
  if (!iop || !iop->write || R.result_left == 0) return 0;
  uint8_t bytes[sizeof R.results];
  // Bytes go out lowest first whatever the host's order: 0x78000041 becomes 41 00 00 78.
  for (size_t i = 0; i < 2 + size_t(R.results[1]); ++i)
    for (int b = 0; b < 4; ++b) bytes[4 * i + size_t(b)] = uint8_t(R.results[i] >> (8 * b));
  const int32_t n = iop->write(bytes + R.result_pos, 1, int32_t(R.result_left), iop->handle);
  if (n > 0) {
    R.result_pos += size_t(n);
    R.result_left -= std::min(size_t(n), R.result_left);
  }
  return 0;
}

int D_WriteVResults(const KDL_IOP* iop) {
  if (!waiting()) return kErrState;
  if (!iop || !iop->read) return kErrArg;
  // The closing 0 word always keeps its place inside the area.
  const int room = kVerifierBytes / 4 - 1 - R.verifier_count;
  if (room > 0) {
    const int32_t n = iop->read(R.verifier + R.verifier_count, 4, room, iop->handle);
    if (n > 0) R.verifier_count += std::min(n, room);
  }
  // Unless the word is presented whole, 5 typed words of one character each are the limit, which
  // is also the most a group can take in eng_vfy_apply.
  if (eng_value_get(12) != 1 && R.verifier_count * 4 > 20) return kErrSize;
  if (iop->empty && iop->empty(iop->handle) == 0) return kErrSize;
  return 0;
}

int D_VerifierCommandRet(int32_t command, int32_t value) {
  if (!waiting()) {
    if (command == 6 && eng_value_get(10)) {
      eng_vfy_pending = 1;
      return 0;
    }
    return kErrState;
  }
  // Starts the presentation over: the results can be read again and the typed words are forgotten,
  // while the engine goes on waiting.
  if (command == 9) {
    R.result_pos = 0;
    R.result_left = 8 + 4 * size_t(R.results[1]);
    R.verifier_count = 0;
    return 0;
  }
  if (command < 0 || command > 8) return kErrArg;
  R.command = command;
  R.value = value;
  // Closes the typed words, since range_rewrite counts up to the first zero. Clearing the wait bit
  // comes last, as it lets the engine go on to read what was stored here.
  R.verifier[std::min(R.verifier_count, kVerifierBytes / 4 - 1)] = 0;
  eng_status_set(STATUS_STATE, -int32_t(kWait));
  return 0;
}

int D_CancelVerifier(void) {
  R.command = 8;
  return 0;
}

// At start-up the memory of an earlier engine is gone with its pools: the
// record is emptied, nothing freed.
int eng_vfy_init(void) {
  R = Record{};
  H = Held{};
  eng_vfy_pending = 0;
  rec_engine_calls.vfy_current = current;
  rec_engine_calls.vfy_is_current = is_current;
  rec_engine_calls.vfy_submit = submit;
  rec_engine_calls.vfy_collect = collect;
  rec_engine_calls.vfy_drop = drop;
  rec_engine_calls.vfy_advance = advance;
  return 0;
}
