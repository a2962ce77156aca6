// lang.cpp: the language pools, the shared readers, loading and release.
//
//   pools:    cls_lang_pools_init, cls_lang_alloc, cls_lang_free
//   readers:  cls_read_bytes, cls_read_be16, cls_read_be32, cls_read_tag,
//             cls_read_lang_header, cls_read_grow
//   entries:  D_AddLanguage, D_RemoveLanguage, cls_lang_remove_all,
//             cls_lang_release, cls_lang_slot_free, cls_lang_ready
//
// The section readers are in lang_sections.cpp.
#include "recog/lang.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "api/iop.h"
#include "core/errors.h"
#include "core/mem.h"
#include "core/values.h"
#include "recog/classify.h"
#include "recog/lexcheck.h"
#include "recog/lexicon.h"
#include "recog/proto.h"

CLS_LANGUAGE cls_lang;
CLS_LANG_HOOKS cls_lang_hooks = {lex_word_known, lex_cluster_step, cls_accent_net_free};

namespace {

int pool_large, pool_small;

constexpr uint32_t kStatusLanguages = 14;
constexpr uint64_t kReadWhole = uint64_t(8) << 20;  // cls_read_grow's block taken at once
constexpr int kGateAdd = 1, kGateRemove = 45;

// The record as when no language is loaded: zero, no handlers.
void lang_clear() {
  std::memset(&cls_lang, 0, sizeof cls_lang);
  std::fill(std::begin(cls_lang.handlers), std::end(cls_lang.handlers), int16_t(-1));
}

struct SECTION {
  char letter;
  uint32_t mask;
  int (*read)(uint32_t bit, KDL_IOP* iop);
};

int read_m(uint32_t bit, KDL_IOP* iop) { return lex_load_section(bit, iop); }
int read_a(uint32_t, KDL_IOP* iop) { return cls_load_attrs(iop); }
int read_s(uint32_t, KDL_IOP* iop) { return cls_load_prototypes(iop); }
int read_t(uint32_t, KDL_IOP* iop) { return cls_load_altmap(iop); }
int read_c(uint32_t, KDL_IOP* iop) { return cls_load_chartables(iop); }
int read_x(uint32_t, KDL_IOP* iop) { return cls_load_xdata(iop); }
int read_f(uint32_t, KDL_IOP* iop) { return cls_load_fset(iop); }
int read_n(uint32_t, KDL_IOP* iop) { return cls_load_confidence_nets(iop); }

constexpr SECTION kSections[] = {
    {'m', SECT_M, read_m}, {'a', SECT_A, read_a}, {'s', SECT_S, read_s},
    {'t', SECT_T, read_t}, {'c', SECT_C, read_c}, {'x', SECT_X, read_x},
    {'f', SECT_F, read_f}, {'n', SECT_N, read_n},
};

const SECTION* section_of(int32_t letter) {
  for (const SECTION& s : kSections)
    if (s.letter == letter) return &s;
  return nullptr;
}

// Reads sections until every one came, the data ends or one fails.
int load_sections(uint32_t bit, KDL_IOP* iop) {
  uint32_t mask = SECT_ALL;
  int rc = 0;
  while (mask) {
    if (iop->eof(iop->handle)) break;
    int32_t letter;
    if (cls_read_tag(iop, &letter) != 0) break;
    const SECTION* s = section_of(letter);
    // A file carries each section once: a second copy is bad data.
    if (!s || !(mask & s->mask)) {
      rc = LANG_ERR_DATA;
      break;
    }
    rc = s->read(bit, iop);
    mask &= ~s->mask;
    cls_lang.sections |= s->mask;
    if (rc != 0) break;
  }
  return mask ? LANG_ERR_DATA : rc;
}

}  // namespace

// ---- pools ----

int cls_lang_pools_init(void) {
  lang_clear();
  pool_large = mem_pool_create("languages large", MEM_CAT_LANGUAGE, -1, -1, -1, nullptr);
  pool_small = mem_pool_create("languages small", MEM_CAT_LANGUAGE, 0, 16, 120, nullptr);
  return pool_large && pool_small ? KDL_OK : KDL_ERR_NOMEM;
}

void* cls_lang_alloc(size_t n) {
  if (n < 16) return pool_small ? mem_pool_alloc(pool_small) : nullptr;
  return pool_large ? mem_pool_alloc_size(pool_large, n) : nullptr;
}

void cls_lang_free(void* block) {
  if (block) mem_free(block);
}

// ---- readers ----

int cls_read_bytes(void* dst, size_t n, KDL_IOP* iop) {
  uint8_t* p = static_cast<uint8_t*>(dst);
  while (n > 0) {
    int32_t want = static_cast<int32_t>(std::min<size_t>(n, 1 << 20));
    int32_t r = iop->read(p, 1, want, iop->handle);
    if (r <= 0 || r > want) return 0;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return 1;
}

int32_t cls_read_be16(uint16_t* dst, int count, KDL_IOP* iop) {
  int32_t r = 1;
  for (int i = 0; i < count; i++) {
    uint8_t b[2];
    r = iop->read(b, 2, 1, iop->handle);
    if (r != 1) return r;
    dst[i] = static_cast<uint16_t>(b[0] << 8 | b[1]);
  }
  return r;
}

int32_t cls_read_be32(uint32_t* dst, int count, KDL_IOP* iop) {
  int32_t r = 1;
  for (int i = 0; i < count; i++) {
    uint8_t b[4];
    r = iop->read(b, 4, 1, iop->handle);
    if (r != 1) return r;
    dst[i] = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  }
  return r;
}

int cls_read_tag(KDL_IOP* iop, int32_t* dst) {
  uint8_t b[4];
  *dst = 0;
  // A word cut short is the end of the data as much as a missing one.
  if (!cls_read_bytes(b, 4, iop)) return LANG_ERR_DATA;
  *dst = static_cast<int8_t>(b[3]);
  return KDL_OK;
}

int cls_read_lang_header(KDL_IOP* iop, int32_t* dst) {
  int32_t w[6];
  for (int i = 0; i < 6; i++)
    if (cls_read_tag(iop, &w[i]) != 0) return LANG_ERR_DATA;
  if (w[1] != 125 || w[3] != 78) return LANG_ERR_DATA;
  *dst = w[5];
  return KDL_OK;
}

int cls_read_grow(KDL_IOP* iop, size_t item, uint32_t count, size_t extra, void** out) {
  *out = nullptr;
  const uint64_t total = uint64_t(item) * count;
  if (total + extra == 0) return KDL_OK;
  if (total > (uint64_t(1) << 31)) return LANG_ERR_DATA;  // more than any pack holds
  // A block of the size a pack's tables have is taken whole at once (its
  // pages are touched only as the bytes arrive); a larger count must show
  // its bytes first, growing by what has arrived, so a damaged count does
  // not claim memory it never fills.
  size_t cap = static_cast<size_t>(std::min<uint64_t>(total, kReadWhole));
  uint8_t* buf = static_cast<uint8_t*>(cls_lang_alloc(cap + extra));
  if (!buf && cap > 4096) {
    cap = 4096;
    buf = static_cast<uint8_t*>(cls_lang_alloc(cap + extra));
  }
  if (!buf) return KDL_ERR_NOMEM;
  size_t got = 0;
  while (got < total) {
    if (got == cap) {
      // Grow only by what has already arrived.
      size_t ncap = static_cast<size_t>(std::min<uint64_t>(total, uint64_t(cap) * 2));
      uint8_t* nb = static_cast<uint8_t*>(cls_lang_alloc(ncap + extra));
      if (!nb) {
        cls_lang_free(buf);
        return KDL_ERR_NOMEM;
      }
      std::memcpy(nb, buf, got);
      cls_lang_free(buf);
      buf = nb;
      cap = ncap;
    }
    if (!cls_read_bytes(buf + got, cap - got, iop)) {
      cls_lang_free(buf);
      return LANG_ERR_DATA;
    }
    got = cap;
  }
  std::memset(buf + total, 0, extra);
  *out = buf;
  return KDL_OK;
}

// ---- entries ----

int32_t D_AddLanguage(KDL_IOP* iop) {
  int gate = eng_state_gate(kGateAdd);
  if (gate != 0) return gate;
  if (IopCheck(iop) != 0) return LANG_ERR_IOP;
  int32_t number;
  if (cls_read_lang_header(iop, &number) != 0) return LANG_ERR_DATA;
  // Bit 31 would read as a negative result; numbers 0 to 30 are usable.
  if (number < 0 || number > 30) return LANG_ERR_DATA;
  const uint32_t bit = 1u << number;
  if (eng_status_get(kStatusLanguages) != 0 || cls_lang.bit != 0) return LANG_ERR_LOADED;

  // The bit is set before any section is read: a failed load stays under
  // it until D_RemoveLanguage, but only a complete load is ready.
  eng_status_set(kStatusLanguages, static_cast<int32_t>(bit));
  cls_lang.bit = bit;
  int rc = load_sections(bit, iop);
  if (rc == 0) rc = cls_build_distance_table();
  if (rc != 0) return rc;
  eng_status_set(kStatusLanguages, static_cast<int32_t>(bit));
  cls_lang.complete = 1;
  return static_cast<int32_t>(bit);
}

int32_t D_RemoveLanguage(int32_t bit) {
  int gate = eng_state_gate(kGateRemove);
  if (gate != 0) return gate;
  const uint32_t loaded = static_cast<uint32_t>(eng_status_get(kStatusLanguages));
  const uint32_t b = static_cast<uint32_t>(bit);
  // Only the bit of the language held here names it; a half-loaded
  // language whose lexicon cleared its status bit is still held.
  if (b == 0 || (b & (b - 1)) != 0 || !((loaded | cls_lang.bit) & b)) return LANG_ERR_NOT_LOADED;
  cls_lang_release(b);
  return KDL_OK;
}

void cls_lang_release(uint32_t bit) {
  const uint32_t loaded = static_cast<uint32_t>(eng_status_get(kStatusLanguages));
  if (!((loaded | cls_lang.bit) & bit) || bit == 0) return;
  lex_release_language(bit);
  cls_lang_free(cls_lang.universal);
  cls_lang_free(cls_lang.listed);
  cls_lang_free(cls_lang.forced);
  cls_lang_free(cls_lang.expansion);
  cls_lang_free(cls_lang.attrs);
  cls_free_prototype_sets();
  cls_lang_free(cls_lang.altmap);
  cls_lang_free(cls_lang.pairs);
  cls_free_distance_table();
  cls_free_confidence_nets();
  if (cls_lang_hooks.accent_free) cls_lang_hooks.accent_free();
  if (bit < 0x80000000u) eng_status_set(kStatusLanguages, -static_cast<int32_t>(bit));
  lang_clear();
}

void cls_lang_remove_all(void) {
  uint32_t loaded = static_cast<uint32_t>(eng_status_get(kStatusLanguages)) | cls_lang.bit;
  for (int n = 0; n < 31; n++)
    if (loaded & (1u << n)) cls_lang_release(1u << n);
}

bool cls_lang_slot_free(uint32_t) {
  return eng_status_get(kStatusLanguages) == 0 && cls_lang.bit == 0;
}

uint32_t cls_lang_ready(void) { return cls_lang.complete ? cls_lang.bit : 0; }
