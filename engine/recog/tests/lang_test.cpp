// Language packs: written packs load and hold what was written, in any
// section order; bad packs get their codes and leave nothing behind.
#include <algorithm>
#include <cstring>
#include <functional>

#include "recog/net.h"
#include "recog/proto.h"
#include "lexwrite.h"
#include "lang_support.h"

namespace {

constexpr uint32_t kLanguages = 14;

// One bit per language, 1 << number. A load that failed midway can leave its bit here while
// cls_lang_ready() still gives 0.
uint32_t loaded_bits() { return static_cast<uint32_t>(eng_status_get(kLanguages)); }

// Everything the loaded language holds, as bytes, for comparing loads.
std::string lang_digest() {
  // Contents are copied and pointers left out, so two loads at different addresses give equal
  // digests. Both networks are dereferenced, so a language must be loaded. Of the trees only the
  // node counts go in, not their nodes.
  const CLS_LANGUAGE& l = cls_lang;
  std::string d;
  auto put = [&](const void* p, size_t n) { d.append(static_cast<const char*>(p), n); };
  put(&l.bit, 4);
  put(l.universal, l.universal_len + 1);
  put(l.listed, l.listed_count * sizeof(CLS_ALT_ENTRY));
  put(l.forced, l.forced_count * sizeof(CLS_ALT_ENTRY));
  put(l.expansion, l.expansion_count * sizeof(CLS_EXPANSION_ROW));
  put(l.attrs, 512);
  for (const CLS_PROTO_SET& s : l.sets) {
    put(&s.count, 2);
    put(s.protos, s.count * sizeof(KDL_PROTOTYPE));
    put(&s.nodes, 2);
  }
  put(l.handlers, sizeof l.handlers);
  for (uint32_t i = 0; i < l.altmap_count; i++) put(&l.altmap[i], sizeof(CLS_ALTMAP_ENTRY));
  put(l.char_class, 512);
  put(l.guess_class, 512);
  put(l.char_fold, 256);
  put(l.char_font_code, 512);
  put(l.defaults, 6);
  // Four bytes for each pair, and four more for the zero entry that ends the list.
  put(l.pairs, l.pair_count * 4 + 4);
  put(l.fset, 128);
  for (const KDL_NET* n : {l.net_a, l.net_b}) {
    put(&n->layers_n, 1);
    put(&n->header, 1);
    for (int i = 0; i < n->layers_n; i++) {
      const KDL_NN_LAYER& y = n->layers[i];
      put(&y.tag, 1);
      put(y.biases, y.outputs_n);
      put(y.weights, size_t(y.outputs_n) * y.inputs);
      put(&y.scale, 2);
    }
    put(n->labels, n->outputs_n);
  }
  return d;
}

// A tree's nodes in preorder, as flags and leaf numbers.
void tree_shape(const CLS_TREE_NODE* n, std::string& out) {
  // An inner node prints its flags and (a/b) before its children; a leaf prints its flags, its
  // numbers and a semicolon. A null child prints nothing.
  if (!n) return;
  out += char('0' + n->flags);
  if (n->flags & TREE_LEAF) {
    for (int i = 0; i < n->count; i++) out += "," + std::to_string(n->protos[i]);
    out += ';';
    return;
  }
  out += "(" + std::to_string(n->a) + "/" + std::to_string(n->b) + ")";
  tree_shape(n->child[0], out);
  tree_shape(n->child[1], out);
}

TEST(LanguageLoad, WrittenPackHoldsWhatWasWritten) {
  // 30 is the highest number a pack may have. The load returns the language bit as a signed value,
  // and bit 31 would make it negative like the error codes.
  for (int language : {0, 5, 30}) {
    LcPack p = lc_minimal_pack(language);
    LoadedPack lp(p);
    ASSERT_EQ(lp.rc, 1 << language);
    EXPECT_EQ(loaded_bits(), 1u << language);
    EXPECT_EQ(cls_lang_ready(), 1u << language);
    const CLS_LANGUAGE& l = cls_lang;
    EXPECT_STREQ(reinterpret_cast<const char*>(l.universal), p.universal.c_str());
    ASSERT_EQ(l.listed_count, p.listed.size());
    EXPECT_EQ(std::memcmp(l.listed, p.listed.data(), 12), 0);
    ASSERT_EQ(l.forced_count, 1u);
    EXPECT_EQ(l.forced[0].source, 'm');
    ASSERT_EQ(l.expansion_count, 1u);
    EXPECT_EQ(std::memcmp(l.expansion, p.expansion.data(), 72), 0);
    EXPECT_EQ(std::memcmp(l.attrs, p.attrs.data(), 512), 0);
    EXPECT_EQ(std::memcmp(l.char_class, p.char_class.data(), 512), 0);
    EXPECT_EQ(std::memcmp(l.guess_class, p.guess_class.data(), 512), 0);
    EXPECT_EQ(std::memcmp(l.char_fold, p.fold.data(), 256), 0);
    EXPECT_EQ(std::memcmp(l.char_font_code, p.font_code.data(), 512), 0);
    EXPECT_EQ(std::memcmp(l.defaults, p.defaults.data(), 6), 0);
    ASSERT_EQ(l.sets[0].count, 3);
    EXPECT_EQ(std::memcmp(l.sets[0].protos, p.sets[0].protos.data(), 66), 0);
    std::string shape;
    tree_shape(l.sets[0].tree, shape);
    // The root has flags 4 with values 100 and 50; its first leaf holds prototypes 0 and 1, the
    // second holds prototype 2.
    EXPECT_EQ(shape, "4(100/50)1,0,1;1,2;");
    EXPECT_EQ(l.sets[1].count, 1);
    EXPECT_EQ(l.sets[1].tree, nullptr);
    EXPECT_EQ(l.sets[2].count, 0);
    EXPECT_EQ(std::memcmp(l.handlers, p.handlers.data(), 512), 0);
    ASSERT_EQ(l.altmap_count, 2u);
    EXPECT_EQ(l.altmap[1].handler, 11);
    EXPECT_STREQ(reinterpret_cast<const char*>(l.altmap[1].text), "fi");
    ASSERT_EQ(l.pair_count, 1u);
    // The one pair takes four bytes, and the four zero bytes after it are the end of the list.
    EXPECT_EQ(std::memcmp(l.pairs, "cld\0\0\0\0\0", 8), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(l.fset), "eao");
    ASSERT_NE(l.net_a, nullptr);
    EXPECT_EQ(l.net_a->inputs, 60);
    EXPECT_EQ(l.net_a->outputs_n, 1);
    EXPECT_EQ(l.net_a->header, 29);
    EXPECT_EQ(l.net_a->labels[0], '#');
    EXPECT_EQ(std::memcmp(l.net_a->layers[0].weights, p.net_a.layers[0].weights.data(), 240), 0);
    EXPECT_EQ(l.net_a->layers[1].scale, 6);
    EXPECT_EQ(l.net_b->inputs, 62);
    ASSERT_NE(l.distance_table, nullptr);
  }
  // Each pass of the loop ended with the LoadedPack destructor removing the language, so neither a
  // bit nor a block of memory may remain.
  EXPECT_EQ(loaded_bits(), 0u);
  EXPECT_EQ(mem_count_live(MEM_CAT_LANGUAGE), 0);
}

// A full tree of `nodes` nodes in preorder (nodes odd): inner nodes with
// weights and values of their own, leaves with 0 to 40 numbers below
// `protos`, and one leaf longer than a leaf block.
std::vector<LcNode> full_tree(int nodes, uint16_t protos) {
  std::vector<LcNode> out;
  int leaf = 0;
  // The size of out before a push is the node's preorder index, and the inner nodes derive their
  // flags, weights and values from it, so a node loaded into the wrong place shows up as a
  // mismatch.
  std::function<void(int)> grow = [&](int n) {
    LcNode node;
    if (n == 1) {
      // Leaf 0 is empty, leaf 5 has 35 numbers and leaf 6 wraps to 42 % 41 = 1. Leaf 7 is the long
      // one; its numbers wrap at `protos` to stay valid prototype indexes.
      const int k = leaf == 7 ? 20000 : (leaf * 7) % 41;
      for (int i = 0; i < k; i++) node.protos.push_back(static_cast<uint16_t>((leaf * 131 + i) % protos));
      leaf++;
      out.push_back(node);
      return;
    }
    node.flags = out.size() % 3 == 0 ? TREE_TWO_VALUE : 0;
    for (size_t i = 0; i < node.weights.size(); i++) node.weights[i] = static_cast<uint8_t>(out.size() + i);
    node.a = static_cast<uint32_t>(out.size() * 1000 + 7);
    // A node without the second value gets b = 0, and expect_tree wants that zero back.
    node.b = node.flags ? static_cast<uint32_t>(out.size()) : 0;
    out.push_back(node);
    // For 1999 nodes this gives 999 on each side, for 5 it gives 3 and 1. An even count would
    // leave an even right side, which never ends at n == 1, hence the demand for odd sizes.
    const int left = ((n - 1) / 2) | 1;  // odd sizes on both sides
    grow(left);
    grow(n - 1 - left);
  };
  grow(nodes);
  return out;
}

// The loaded tree walked in preorder against the written nodes.
void expect_tree(const CLS_TREE_NODE* n, const std::vector<LcNode>& nodes, size_t& at) {
  ASSERT_NE(n, nullptr);
  ASSERT_LT(at, nodes.size());
  const LcNode& w = nodes[at++];
  ASSERT_EQ(n->flags, w.flags) << at;
  if (n->flags & TREE_LEAF) {
    ASSERT_EQ(n->count, w.protos.size()) << at;
    for (size_t i = 0; i < w.protos.size(); i++) ASSERT_EQ(n->protos[i], w.protos[i]) << at;
    return;
  }
  ASSERT_EQ(std::memcmp(n->weights, w.weights.data(), 144), 0) << at;
  ASSERT_EQ(n->a, w.a) << at;
  ASSERT_EQ(n->b, w.b) << at;
  expect_tree(n->child[0], nodes, at);
  expect_tree(n->child[1], nodes, at);
}

// Trees of the largest size a pack holds, and of one node, come back node
// for node; prototypes past the readers' first block come back whole.
TEST(LanguageLoad, LargeTreesHoldWhatWasWritten) {
  // A tree whose inner nodes have two children each has an odd number of nodes, so 1999 is the
  // largest under the limit that refuses 2001. The single-node tree is just leaf 0, which has no
  // numbers.
  for (int nodes : {1999, 1}) {
    SCOPED_TRACE(nodes);
    LcPack p = lc_minimal_pack(3);
    LcSet& s = p.sets[0];
    const uint16_t protos = 9000;
    s.protos.resize(protos);
    for (uint16_t i = 0; i < protos; i++) {
      KDL_PROTOTYPE& pr = s.protos[i];
      for (int b = 0; b < 18; b++) pr.features[b] = static_cast<uint8_t>(i * 7 + b);
      // Only the low byte of the class is set, to a letter from a to z, since a class out of range
      // would make the load fail. The features and the threshold simply wrap at 256.
      pr.class_be[1] = static_cast<uint8_t>('a' + i % 26);
      pr.threshold = static_cast<uint8_t>(i);
    }
    s.nodes = full_tree(nodes, protos);
    LoadedPack lp(p);
    ASSERT_EQ(lp.rc, 8);
    const CLS_PROTO_SET& set = cls_lang.sets[0];
    ASSERT_EQ(set.count, protos);
    EXPECT_EQ(std::memcmp(set.protos, s.protos.data(), protos * sizeof(KDL_PROTOTYPE)), 0);
    ASSERT_EQ(set.nodes, nodes);
    size_t at = 0;
    expect_tree(set.tree, s.nodes, at);
    // The walk checks only the nodes it reaches; this shows that none of the written ones were
    // left over.
    EXPECT_EQ(at, s.nodes.size());
  }
  EXPECT_EQ(mem_count_live(MEM_CAT_LANGUAGE), 0);
}

TEST(LanguageLoad, SectionOrderDoesNotMatter) {
  LcPack p = lc_minimal_pack(3);
  std::string reference;
  {
    LoadedPack lp(p);
    ASSERT_EQ(lp.rc, 8);
    reference = lang_digest();
  }
  for (const char* order : {"nfxctsam", "smantcxf", "cxnmfsat", "tmsnacfx"}) {
    ASSERT_EQ(load_pack(lc_write_pack(p, order)), 8) << order;
    EXPECT_EQ(lang_digest(), reference) << order;
    EXPECT_EQ(D_RemoveLanguage(8), 0);
  }
}

TEST(LanguageLoad, DistanceTableFollowsTheFormula) {
  LoadedPack lp(lc_minimal_pack(0));
  ASSERT_GT(lp.rc, 0);
  // The table is indexed by the pattern as it lies in memory, so under this byte order the halves
  // are swapped: pattern 0x8000 is found at 0x0080. cls_distance_entry takes the pattern
  // unswapped.
  const bool swap = eng_status_get(STATUS_BYTE_ORDER) == 1;
  for (unsigned x = 0; x < 65536; x++) {
    // The slow obvious way: each differing cell, each adjacent pair.
    int cost = 0;
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++) {
        // Bit 15 is the top left cell, and the cells run along the rows from there.
        auto on = [&](int rr, int cc) { return (x >> (15 - (4 * rr + cc))) & 1; };
        if (!on(r, c)) continue;
        cost++;
        // Looking only down and right counts each adjacent pair once. The bounds come first,
        // because column 4 of a row would read the first cell of the next.
        if (r + 1 < 4 && on(r + 1, c)) cost++;
        if (c + 1 < 4 && on(r, c + 1)) cost++;
      }
    const unsigned at = swap ? ((x & 0xFF) << 8 | x >> 8) : x;
    ASSERT_EQ(cls_lang.distance_table[at], cost) << std::hex << x;
  }
  // The full top row costs 4 cells plus 3 adjacent pairs, and the left column 0x8888 the same. A
  // lone cell has no pair and costs 1.
  EXPECT_EQ(cls_distance_entry(0xF000), 7);
  EXPECT_EQ(cls_distance_entry(0x8888), 7);
  EXPECT_EQ(cls_distance_entry(0x8000), 1);
}

// ---- bad packs ----

struct BadPack {
  const char* name;
  // A function rather than the bytes, so each pack is built only when its case runs.
  std::function<std::vector<uint8_t>()> bytes;
  int32_t code;
  // False for the cases with a bad header word or language number, which are refused before the
  // bit is set.
  bool bit_left;  // the language bit is set after the failure
};

// Language 2, so a pack that loads returns 4. The order string gives the sections one letter each;
// leaving a letter out leaves out its section.
std::vector<uint8_t> pack_with(const std::function<void(LcPack&)>& edit,
                               const std::string& order = "masctxfn") {
  LcPack p = lc_minimal_pack(2);
  edit(p);
  return lc_write_pack(p, order);
}

// The minimal pack with its bytes at `at` replaced.
std::vector<uint8_t> patched(std::vector<uint8_t> b, size_t at, std::vector<uint8_t> with) {
  // The new bytes overwrite existing ones and must fit inside b, as the copy does not make it
  // longer.
  std::copy(with.begin(), with.end(), b.begin() + static_cast<long>(at));
  return b;
}

// The cases that damage section s put it last to get LANG_ERR_PROTO; the same fault earlier in the
// pack comes back as LANG_ERR_DATA, as the first two cases show.
std::vector<BadPack> bad_packs() {
  auto none = [](LcPack&) {};
  return {
      {"s version 4, last", [] { return pack_with([](LcPack& p) { p.proto_version = 4; }, "matcxfns"); },
       LANG_ERR_PROTO, true},
      {"s version 4, not last", [] { return pack_with([](LcPack& p) { p.proto_version = 4; }); },
       LANG_ERR_DATA, true},
      {"t count 0", [] { return pack_with([](LcPack& p) { p.altmap.clear(); }, "masxcfnt"); },
       LANG_ERR_DATA, true},
      {"f count 0", [] { return pack_with([](LcPack& p) { p.fset.clear(); }, "mastcxnf"); },
       LANG_ERR_DATA, true},
      {"f count 127", [] { return pack_with([](LcPack& p) { p.fset.assign(127, 'a'); }, "mastcxnf"); },
       LANG_ERR_DATA, true},
      {"unknown letter", [none] {
         // Section n is left out and the unknown tag takes its place, so the pack still has eight
         // tags.
         auto b = pack_with(none, "mastcxf");
         auto tag = lc_tag('q');
         b.insert(b.end(), tag.begin(), tag.end());
         return b;
       }, LANG_ERR_DATA, true},
      {"duplicate section", [none] { return pack_with(none, "mastcfxfn"); }, LANG_ERR_DATA, true},
      {"language 31", [] { return pack_with([](LcPack& p) { p.language = 31; }); }, LANG_ERR_DATA, false},
      {"language 32", [] { return pack_with([](LcPack& p) { p.language = 32; }); }, LANG_ERR_DATA, false},
      {"language -1", [] { return pack_with([](LcPack& p) { p.language = 255; }); }, LANG_ERR_DATA, false},
      {"header word 2", [none] { return patched(pack_with(none), 7, {124}); }, LANG_ERR_DATA, false},
      {"header word 4", [none] { return patched(pack_with(none), 15, {77}); }, LANG_ERR_DATA, false},
      {"handler 39", [] { return pack_with([](LcPack& p) { p.handlers['x'] = 39; }, "mascxfnt"); },
       LANG_ERR_DATA, true},
      {"handler -2", [] { return pack_with([](LcPack& p) { p.handlers['x'] = -2; }, "mascxfnt"); },
       LANG_ERR_DATA, true},
      {"text handler 40", [] { return pack_with([](LcPack& p) { p.altmap[0].first = 40; }, "mascxfnt"); },
       LANG_ERR_DATA, true},
      {"leaf number not below p",
       [] { return pack_with([](LcPack& p) { p.sets[0].nodes[2].protos = {3}; }, "matcxfns"); },
       LANG_ERR_PROTO, true},
      {"more nodes than counted",
       [] { return pack_with([](LcPack& p) { p.sets[0].node_count = 2; }, "matcxfns"); },
       LANG_ERR_PROTO, true},
      {"fewer nodes than counted",
       [] { return pack_with([](LcPack& p) { p.sets[0].node_count = 4; }, "matcxfns"); },
       LANG_ERR_PROTO, true},
      {"more inner nodes than a tree of the count has",
       [] {
         return pack_with([](LcPack& p) {
           // Three inner nodes down the left side, then leaves: five
           // nodes counted hold at most two inner ones.
           LcNode inner;
           inner.flags = 0;
           p.sets[0].nodes.assign(3, inner);
           // Three inner nodes and four leaves form a complete tree of seven, so only the count is
           // wrong: five nodes allow (5 - 1) / 2 = 2 inner ones.
           p.sets[0].nodes.resize(7, LcNode{});
           p.sets[0].node_count = 5;
         }, "matcxfns");
       },
       LANG_ERR_PROTO, true},
      {"node count 2001",
       [] { return pack_with([](LcPack& p) { p.sets[0].node_count = 2001; }, "matcxfns"); },
       LANG_ERR_PROTO, true},
      {"grid 13", [] { return pack_with([](LcPack& p) { p.sets[0].grid_h = 13; }, "matcxfns"); },
       LANG_ERR_PROTO, true},
      {"set index 3", [] { return pack_with([](LcPack& p) { p.sets[1].index = 3; }, "matcxfns"); },
       LANG_ERR_PROTO, true},
      {"class 512 lowers to 384",
       [] { return pack_with([](LcPack& p) { p.sets[1].protos[0].class_be[0] = 2; }, "matcxfns"); },
       LANG_ERR_PROTO, true},
      {"network header + 31 above its inputs",
       [] { return pack_with([](LcPack& p) { p.net_b.header = 32; }, "matcxfsn"); }, LANG_ERR_DATA, true},
      {"network of 3 layers",
       [] { return pack_with([](LcPack& p) { p.net_a.layers.resize(3); }, "matcxfsn"); }, LANG_ERR_DATA, true},
      {"x count negative",
       [] { return pack_with([](LcPack& p) { p.pair_count_text = "  -5"; }, "matcfnsx"); }, LANG_ERR_DATA, true},
      {"x count overlong",
       [] { return pack_with([](LcPack& p) { p.pair_count_text = "99999999"; }, "matcfnsx"); },
       LANG_ERR_DATA, true},
      {"m tables end inside its header",
       [] {
         return pack_with([](LcPack& p) {
           // The image is built from an empty word list and then one byte is changed. This failure
           // comes back as KDL_ERR_NOMEM, unlike the other cases, which give a LANG_ERR code.
           p.lexicon = lex_build_image({}).bytes;
           p.lexicon[19] = 10;
         }, "satcxfnm");
       }, KDL_ERR_NOMEM, true},
  };
}

// A failed load leaves at most its own bit, which D_RemoveLanguage clears
// with every byte of it; the next load works.
void expect_clean_after_failure(const char* what, bool bit_left) {
  const uint32_t bits = loaded_bits();
  EXPECT_EQ(bits != 0, bit_left) << what;
  // The bit alone does not mean the language is usable; after a failure the ready mask has to be
  // empty even if the bit is set.
  EXPECT_EQ(cls_lang_ready(), 0u) << what;
  if (bits) {
    EXPECT_EQ(D_RemoveLanguage(static_cast<int32_t>(bits)), 0) << what;
  }
  EXPECT_EQ(loaded_bits(), 0u) << what;
  EXPECT_EQ(mem_count_live(MEM_CAT_LANGUAGE), 0) << what;
}

TEST(LanguageLoad, BadPacksGetTheirCodes) {
  for (const BadPack& b : bad_packs()) {
    // The cleanup has to follow each load, since a bit left behind would turn the next case into
    // LANG_ERR_LOADED.
    EXPECT_EQ(load_pack(b.bytes()), b.code) << b.name;
    expect_clean_after_failure(b.name, b.bit_left);
  }
  // A good pack with the same language number must still load after the whole series of failures.
  LoadedPack lp(lc_minimal_pack(2));
  EXPECT_EQ(lp.rc, 4);
}

TEST(LanguageLoad, WrongAltMapMagicRaisesAndLoads) {
  auto b = pack_with([](LcPack& p) { p.altmap_magic = 71386; });
  // The counter runs on across tests, so only its change counts. The wrong magic raises one fatal
  // error with code 18, yet the load carries on and returns the language bit.
  const int before = host_script_counts()->fatal_rounds;
  ASSERT_EQ(load_pack(b), 4);
  EXPECT_EQ(host_script_counts()->fatal_rounds, before + 1);
  EXPECT_EQ(eng_status_get(STATUS_FATAL_CODE), 18);
  EXPECT_EQ(D_RemoveLanguage(4), 0);
}

TEST(LanguageLoad, HeaderWordsCountOnlyTheirLastByte) {
  auto none = [](LcPack&) {};
  // Bytes 4 to 6 and 12 to 14 are the upper bytes of two header words. Their last bytes, 7 and 15,
  // stay as written; the bad packs change exactly those and are refused.
  auto b = patched(pack_with(none), 4, {0xFF, 0xFF, 0xFF});
  b = patched(b, 12, {0x12, 0x34, 0x56});
  ASSERT_EQ(load_pack(b), 4);
  EXPECT_EQ(D_RemoveLanguage(4), 0);
}

TEST(LanguageLoad, CutsAtEveryByteNeverSucceed) {
  const auto whole = pack_with([](LcPack&) {});
  // Each length from nothing to one byte short of the whole is loaded once. The shortest cuts fail
  // before the language bit is set, so removal is called only when there is a bit.
  for (size_t n = 0; n < whole.size(); n++) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(n));
    const int32_t rc = load_pack(cut);
    ASSERT_LT(rc, 0) << n;
    const uint32_t bits = loaded_bits();
    if (bits) {
      ASSERT_EQ(D_RemoveLanguage(static_cast<int32_t>(bits)), 0) << n;
    }
    ASSERT_EQ(mem_count_live(MEM_CAT_LANGUAGE), 0) << n;
  }
  // The pack ends after its header, and after seven of the eight sections.
  std::vector<LcSection> where;
  lc_write_pack(lc_minimal_pack(2), "masctxfn", &where);
  // The header takes 24 bytes. Cut there, the pack has already set its bit, which is why the
  // removal succeeds.
  EXPECT_EQ(load_pack({whole.begin(), whole.begin() + 24}), LANG_ERR_DATA);
  EXPECT_EQ(D_RemoveLanguage(4), 0);
  // where[7] is the eighth section, so a cut at its offset leaves seven whole sections and no part
  // of the last.
  EXPECT_EQ(load_pack({whole.begin(), whole.begin() + static_cast<long>(where[7].offset)}), LANG_ERR_DATA);
  EXPECT_EQ(D_RemoveLanguage(4), 0);
  EXPECT_EQ(load_pack(whole), 4);
  EXPECT_EQ(D_RemoveLanguage(4), 0);
}

TEST(LanguageLoad, SecondLoadAndUnloadedRemoval) {
  const auto b = pack_with([](LcPack&) {});
  ASSERT_EQ(load_pack(b), 4);
  EXPECT_EQ(load_pack(b), LANG_ERR_LOADED);
  // Only one language fits at a time, so a different number is refused as well. The refusals leave
  // the first language in place, as its later removal shows.
  EXPECT_EQ(load_pack(lc_write_pack(lc_minimal_pack(7))), LANG_ERR_LOADED);
  EXPECT_EQ(D_RemoveLanguage(8), LANG_ERR_NOT_LOADED);
  EXPECT_EQ(D_RemoveLanguage(0), LANG_ERR_NOT_LOADED);
  EXPECT_EQ(D_RemoveLanguage(4), 0);
  EXPECT_EQ(D_RemoveLanguage(4), LANG_ERR_NOT_LOADED);
  EXPECT_FALSE(cls_lang_slot_free(4) && loaded_bits() != 0);
  EXPECT_TRUE(cls_lang_slot_free(4));
}

TEST(LanguageLoad, IncompleteIopAndRefusedGate) {
  KDL_IOP iop{};
  EXPECT_EQ(D_AddLanguage(&iop), LANG_ERR_IOP);
  EXPECT_EQ(D_AddLanguage(nullptr), LANG_ERR_IOP);
  // While this state is set, both loading and removing are refused before they look at the pack or
  // the bit.
  eng_status_set(STATUS_STATE, STATE_RECOG_RUNNING);
  EXPECT_EQ(load_pack(pack_with([](LcPack&) {})), KDL_ERR_STATE);
  EXPECT_EQ(D_RemoveLanguage(4), KDL_ERR_STATE);
  // Setting the negated value takes the state off again; left on, it would refuse the loads of the
  // tests that follow.
  eng_status_set(STATUS_STATE, -static_cast<int32_t>(STATE_RECOG_RUNNING));
  EXPECT_EQ(loaded_bits(), 0u);
}

TEST(LanguageLoad, RefusedAllocationNeverSucceeds) {
  const auto b = pack_with([](LcPack&) {});
  // Pools keep blocks between loads; empty them so every load asks the host.
  bool succeeded = false;
  // Each turn moves the refused allocation one further, so the failure hits every point of the
  // load in turn. The loop ends with the first load that meets no refusal, which must succeed.
  for (int n = 1; n < 400 && !succeeded; n++) {
    mem_trim();
    KDL_HOST_SCRIPT script{n, 1, 1};
    host_script_set(&script);
    const int refused_before = host_script_counts()->refused;
    const int32_t rc = load_pack(b);
    const bool refused = host_script_counts()->refused > refused_before;
    if (refused) {
      EXPECT_LT(rc, 0) << n;
    }
    if (!refused) {
      EXPECT_EQ(rc, 4) << n;
      succeeded = true;
    }
    const uint32_t bits = loaded_bits();
    if (bits) {
      // Even a load that succeeded is removed here, so the memory check below holds for both
      // outcomes.
      EXPECT_EQ(D_RemoveLanguage(static_cast<int32_t>(bits)), 0);
    }
    EXPECT_EQ(mem_count_live(MEM_CAT_LANGUAGE), 0) << n;
  }
  host_script_set(nullptr);
  // Without this, a load needing 400 allocations or more would end the loop with its later ones
  // untested and still pass.
  EXPECT_TRUE(succeeded);
}

}  // namespace
