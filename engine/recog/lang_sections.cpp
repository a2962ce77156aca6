// lang_sections.cpp: the eight section readers of a language pack.
//
//   'm'  lex_load_section (lex_lang.cpp)
//   'a'  cls_load_attrs
//   's'  cls_load_prototypes, cls_free_prototype_sets
//   't'  cls_load_altmap
//   'c'  cls_load_chartables
//   'x'  cls_load_xdata
//   'f'  cls_load_fset
//   'n'  cls_load_confidence_nets, cls_free_confidence_nets
//
// Each reader consumes exactly its section's bytes. Indexes that later
// readers follow are checked here, so recognition never needs to.
#include <algorithm>
#include <cstring>

#include "api/iop.h"
#include "core/errors.h"
#include "core/mem.h"
#include "recog/lang.h"
#include "recog/net.h"

namespace {

constexpr uint32_t kAltMapMagic = 71387;
constexpr int kAltMapError = 18;
constexpr int kMaxTreeNodes = 2000;
constexpr int kClassLimit = 384;       // classes after lowering
constexpr uint32_t kMaxPairs = 65536;  // one per pair of codes
constexpr int kBoxInputs = 29;         // confidence inputs of a box
constexpr int kClusterInputs = 31;     // confidence inputs of a cluster

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

int read_u8(KDL_IOP* iop, uint8_t* v) { return cls_read_bytes(v, 1, iop); }

// ---- 's' ----

// A set's tree lives in few blocks: its nodes in one array (the root
// first, in the order they are stored), the 144 weights of its inner nodes
// in a second, its leaves' prototype numbers in chained blocks of about
// kLeafBlock bytes. A full tree of n nodes has (n - 1) / 2 inner ones.
constexpr size_t kLeafBlock = 32 * 1024;
constexpr size_t kWeights = 144;

struct LEAF_BLOCK {
  LEAF_BLOCK* next;
  size_t used, size;  // bytes of numbers taken and held after the record
};

void leaf_blocks_free(void* first) {
  for (LEAF_BLOCK* b = static_cast<LEAF_BLOCK*>(first); b;) {
    LEAF_BLOCK* next = b->next;
    cls_lang_free(b);
    b = next;
  }
}

// Room for n prototype numbers in the set's leaf blocks, or null.
uint16_t* leaf_room(CLS_PROTO_SET& s, size_t n) {
  const size_t bytes = 2 * n;
  auto* b = static_cast<LEAF_BLOCK*>(s.leaf_blocks);
  if (!b || b->size - b->used < bytes) {
    const size_t size = std::max(kLeafBlock, bytes);
    auto* nb = static_cast<LEAF_BLOCK*>(cls_lang_alloc(sizeof(LEAF_BLOCK) + size));
    if (!nb) return nullptr;
    nb->next = b;
    nb->used = 0;
    nb->size = size;
    s.leaf_blocks = nb;
    b = nb;
  }
  auto* p = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(b + 1) + b->used);
  b->used += bytes;
  return p;
}

struct TREE_READ {
  KDL_IOP* iop;
  CLS_PROTO_SET& set;
  int nodes;   // nodes read so far
  int limit;   // the section's node count
  int inner;   // inner nodes read so far
};

int tree_read(TREE_READ& t, CLS_TREE_NODE** out) {
  *out = nullptr;
  if (t.nodes >= t.limit) return LANG_ERR_PROTO;  // more nodes than declared
  uint8_t flags;
  if (!read_u8(t.iop, &flags)) return LANG_ERR_PROTO;
  CLS_TREE_NODE* n = t.set.tree + t.nodes++;
  std::memset(n, 0, sizeof *n);
  n->flags = flags;
  *out = n;
  if (flags & TREE_LEAF) {
    uint16_t k;
    if (cls_read_be16(&k, 1, t.iop) != 1) return LANG_ERR_PROTO;
    if (k > 0) {
      n->protos = leaf_room(t.set, k);
      if (!n->protos) return KDL_ERR_NOMEM;
      if (!cls_read_bytes(n->protos, 2 * size_t(k), t.iop)) return LANG_ERR_PROTO;
    }
    n->count = k;
    for (int i = 0; i < k; i++) n->protos[i] = be16(reinterpret_cast<uint8_t*>(&n->protos[i]));
    return KDL_OK;
  }
  // More inner nodes than a full tree of the declared size has.
  if (t.inner >= (t.limit - 1) / 2) return LANG_ERR_PROTO;
  n->weights = t.set.weights + kWeights * size_t(t.inner++);
  if (!cls_read_bytes(n->weights, kWeights, t.iop)) return LANG_ERR_PROTO;
  if (cls_read_be32(&n->a, 1, t.iop) != 1) return LANG_ERR_PROTO;
  if ((flags & TREE_TWO_VALUE) && cls_read_be32(&n->b, 1, t.iop) != 1) return LANG_ERR_PROTO;
  for (int c = 0; c < 2; c++) {
    int rc = tree_read(t, &n->child[c]);
    if (rc != 0) return rc;
  }
  return KDL_OK;
}

// Every prototype number of the set's leaves lies below p: the numbers
// of all leaves, block by block.
bool leaf_numbers_below(const CLS_PROTO_SET& s, uint16_t p) {
  for (const LEAF_BLOCK* b = static_cast<const LEAF_BLOCK*>(s.leaf_blocks); b; b = b->next) {
    const auto* n = reinterpret_cast<const uint16_t*>(b + 1);
    uint16_t high = 0;
    for (size_t i = 0; i < b->used / 2; i++) high = std::max(high, n[i]);
    if (b->used > 0 && high >= p) return false;
  }
  return true;
}

void set_free(CLS_PROTO_SET& s) {
  cls_lang_free(s.tree);
  cls_lang_free(s.weights);
  leaf_blocks_free(s.leaf_blocks);
  cls_lang_free(s.protos);
  cls_lang_free(s.marks);
  s = CLS_PROTO_SET{};
}

int set_read(KDL_IOP* iop, CLS_PROTO_SET& s) {
  uint8_t flag[2];
  if (!cls_read_bytes(flag, 2, iop)) return LANG_ERR_PROTO;
  if (flag[0]) {
    uint8_t grid[3];
    uint16_t nodes;
    if (!cls_read_bytes(grid, 3, iop)) return LANG_ERR_PROTO;
    if (grid[0] != 12 || grid[1] != 12) return LANG_ERR_PROTO;
    if (cls_read_be16(&nodes, 1, iop) != 1 || nodes > kMaxTreeNodes) return LANG_ERR_PROTO;
    if (nodes == 0) return LANG_ERR_PROTO;
    s.tree = static_cast<CLS_TREE_NODE*>(cls_lang_alloc(sizeof(CLS_TREE_NODE) * nodes));
    if (!s.tree) return KDL_ERR_NOMEM;
    if (nodes > 1) {
      s.weights = static_cast<uint8_t*>(cls_lang_alloc(kWeights * ((nodes - 1) / 2)));
      if (!s.weights) return KDL_ERR_NOMEM;
    }
    TREE_READ t{iop, s, 0, nodes, 0};
    CLS_TREE_NODE* root;
    int rc = tree_read(t, &root);
    if (rc != 0) return rc;
    if (t.nodes != nodes) return LANG_ERR_PROTO;  // fewer nodes than declared
    s.nodes = nodes;
  }
  uint16_t p;
  if (cls_read_be16(&p, 1, iop) != 1) return LANG_ERR_PROTO;
  void* protos;
  int rc = cls_read_grow(iop, sizeof(KDL_PROTOTYPE), p, 0, &protos);
  if (rc != 0) return rc == KDL_ERR_NOMEM ? rc : int(LANG_ERR_PROTO);
  s.protos = static_cast<KDL_PROTOTYPE*>(protos);
  s.count = p;
  if (!leaf_numbers_below(s, p)) return LANG_ERR_PROTO;
  for (int i = 0; i < p; i++) {
    int cls = be16(s.protos[i].class_be) & 0x7FF;
    if (cls > 288) cls -= 128;
    if (cls >= kClassLimit) return LANG_ERR_PROTO;
  }
  if (p > 0) {
    s.marks = static_cast<uint8_t*>(cls_lang_alloc(p));
    if (!s.marks) return KDL_ERR_NOMEM;
    std::memset(s.marks, 0, p);
  }
  return KDL_OK;
}

// ---- 'n' ----

int net_check(const KDL_NET* n) {
  // The cluster inputs start at the header value and must fit the inputs.
  const bool fits = n->header + kClusterInputs <= n->inputs && n->inputs >= kBoxInputs;
  return fits ? 0 : int(LANG_ERR_DATA);
}

}  // namespace

// ---- 'a' ----

int cls_load_attrs(KDL_IOP* iop) {
  uint32_t n;
  void* p;
  int rc;
  if (cls_read_be32(&n, 1, iop) != 1) return LANG_ERR_DATA;
  // The stored string ends in a NUL; one more keeps it ended whatever came.
  if ((rc = cls_read_grow(iop, 1, n, 1, &p)) != 0) return rc;
  cls_lang.universal = static_cast<uint8_t*>(p);
  cls_lang.universal_len = n;
  CLS_ALT_ENTRY** lists[2] = {&cls_lang.listed, &cls_lang.forced};
  uint32_t* counts[2] = {&cls_lang.listed_count, &cls_lang.forced_count};
  for (int l = 0; l < 2; l++) {
    if (cls_read_be32(&n, 1, iop) != 1) return LANG_ERR_DATA;
    if ((rc = cls_read_grow(iop, sizeof(CLS_ALT_ENTRY), n, 0, &p)) != 0) return rc;
    *lists[l] = static_cast<CLS_ALT_ENTRY*>(p);
    *counts[l] = n;
  }
  if (cls_read_be32(&n, 1, iop) != 1) return LANG_ERR_DATA;
  if ((rc = cls_read_grow(iop, sizeof(CLS_EXPANSION_ROW), n, 0, &p)) != 0) return rc;
  cls_lang.expansion = static_cast<CLS_EXPANSION_ROW*>(p);
  cls_lang.expansion_count = n;
  cls_lang.attrs = static_cast<uint8_t*>(cls_lang_alloc(512));
  if (!cls_lang.attrs) return KDL_ERR_NOMEM;
  if (!cls_read_bytes(cls_lang.attrs, 512, iop)) return LANG_ERR_DATA;
  return KDL_OK;
}

// ---- 's' ----

void cls_free_prototype_sets(void) {
  for (CLS_PROTO_SET& s : cls_lang.sets) set_free(s);
}

int cls_load_prototypes(KDL_IOP* iop) {
  uint32_t version, count;
  if (cls_read_be32(&version, 1, iop) != 1 || version != 5) return LANG_ERR_PROTO;
  if (cls_read_be32(&count, 1, iop) != 1) return LANG_ERR_PROTO;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t index;
    if (cls_read_be32(&index, 1, iop) != 1 || index > 2) return LANG_ERR_PROTO;
    CLS_PROTO_SET& s = cls_lang.sets[index];
    set_free(s);
    int rc = set_read(iop, s);
    if (rc != 0) return rc;  // what was read stays for the release
  }
  return KDL_OK;
}

// ---- 't' ----

int cls_load_altmap(KDL_IOP* iop) {
  uint32_t magic;
  // Short reads raise the alternative-map error and fail the section: the
  // data has ended, so nothing after it can be trusted.
  if (cls_read_be32(&magic, 1, iop) != 1) {
    err_raise(ERR_FATAL, kAltMapError);
    return LANG_ERR_DATA;
  }
  if (magic != kAltMapMagic) err_raise(ERR_FATAL, kAltMapError);
  uint8_t raw[512];
  if (!cls_read_bytes(raw, sizeof raw, iop)) {
    err_raise(ERR_FATAL, kAltMapError);
    return LANG_ERR_DATA;
  }
  int16_t handlers[256];
  for (int c = 0; c < 256; c++) {
    handlers[c] = static_cast<int16_t>(be16(raw + 2 * c));
    if (handlers[c] < -1 || handlers[c] >= ALT_HANDLER_COUNT) return LANG_ERR_DATA;
  }
  uint16_t count;
  if (cls_read_be16(&count, 1, iop) != 1) {
    err_raise(ERR_FATAL, kAltMapError);
    return LANG_ERR_DATA;
  }
  if (count == 0) return LANG_ERR_DATA;
  void* p;
  int rc = cls_read_grow(iop, 8, count, 0, &p);
  if (rc == LANG_ERR_DATA) err_raise(ERR_FATAL, kAltMapError);
  if (rc != 0) return rc;
  auto* e = static_cast<CLS_ALTMAP_ENTRY*>(cls_lang_alloc(sizeof(CLS_ALTMAP_ENTRY) * count));
  if (!e) {
    cls_lang_free(p);
    return KDL_ERR_NOMEM;
  }
  const uint8_t* r = static_cast<const uint8_t*>(p);
  for (int i = 0; i < count; i++, r += 8) {
    e[i].handler = static_cast<int16_t>(be16(r));
    std::memcpy(e[i].text, r + 2, 6);
    e[i].text[6] = 0;
    if (e[i].handler < -1 || e[i].handler >= ALT_HANDLER_COUNT) {
      cls_lang_free(p);
      cls_lang_free(e);
      return LANG_ERR_DATA;
    }
  }
  cls_lang_free(p);
  std::memcpy(cls_lang.handlers, handlers, sizeof handlers);
  cls_lang.altmap = e;
  cls_lang.altmap_count = count;
  return KDL_OK;
}

// ---- 'c' ----

int cls_load_chartables(KDL_IOP* iop) {
  uint8_t raw[512];
  uint16_t* words[3] = {cls_lang.char_class, cls_lang.guess_class, cls_lang.char_font_code};
  for (int t = 0; t < 3; t++) {
    if (!cls_read_bytes(raw, sizeof raw, iop)) return LANG_ERR_DATA;
    for (int c = 0; c < 256; c++) words[t][c] = be16(raw + 2 * c);
    if (t == 1 && !cls_read_bytes(cls_lang.char_fold, 256, iop)) return LANG_ERR_DATA;
  }
  if (!cls_read_bytes(cls_lang.defaults, 6, iop)) return LANG_ERR_DATA;
  return KDL_OK;
}

// ---- 'x' ----

int cls_load_xdata(KDL_IOP* iop) {
  uint8_t text[9] = {};
  if (!cls_read_bytes(text, 8, iop)) return LANG_ERR_DATA;
  // Decimal text: leading blanks, a sign, digits up to the first other byte.
  int i = 0;
  while (i < 8 && text[i] == ' ') i++;
  bool negative = false;
  if (i < 8 && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint32_t n = 0;
  for (; i < 8 && text[i] >= '0' && text[i] <= '9'; i++) n = n * 10 + (text[i] - '0');
  if ((negative && n != 0) || n > kMaxPairs) return LANG_ERR_DATA;
  void* p;
  int rc = cls_read_grow(iop, 4, n, 4, &p);
  if (rc != 0) return rc;
  cls_lang.pairs = static_cast<uint8_t*>(p);
  cls_lang.pair_count = n;
  return KDL_OK;
}

// ---- 'f' ----

int cls_load_fset(KDL_IOP* iop) {
  uint8_t b;
  if (!read_u8(iop, &b)) return LANG_ERR_DATA;
  const int count = static_cast<int8_t>(b);
  if (count < 1 || count > 126) return LANG_ERR_DATA;
  std::memset(cls_lang.fset, 0, sizeof cls_lang.fset);
  if (!cls_read_bytes(cls_lang.fset, static_cast<size_t>(count), iop)) return LANG_ERR_DATA;
  return KDL_OK;
}

// ---- 'n' ----

void cls_free_confidence_nets(void) {
  cls_nn_free(cls_lang.net_a);
  cls_nn_free(cls_lang.net_b);
  if (cls_lang.net_scratch) mem_free(cls_lang.net_scratch);
  cls_lang.net_a = cls_lang.net_b = nullptr;
  cls_lang.net_scratch = nullptr;
}

int cls_load_confidence_nets(KDL_IOP* iop) {
  if (cls_lang.net_a) return KDL_OK;
  uint8_t skip[2];
  if (!cls_read_bytes(skip, 2, iop)) return LANG_ERR_DATA;
  int rc = cls_net_read(iop, &cls_lang.net_a);
  if (rc == 0) rc = net_check(cls_lang.net_a);
  if (rc == 0) rc = cls_net_read(iop, &cls_lang.net_b);
  if (rc == 0) rc = net_check(cls_lang.net_b);
  if (rc != 0) return rc;
  // One scratch vector serves both networks: it fits the larger.
  const size_t inputs = std::max(cls_lang.net_a->inputs, cls_lang.net_b->inputs);
  cls_lang.net_scratch = static_cast<uint8_t*>(mem_alloc(4 * inputs));
  return cls_lang.net_scratch ? KDL_OK : KDL_ERR_NOMEM;
}
