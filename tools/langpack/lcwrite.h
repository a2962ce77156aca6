// lcwrite.h: writing language packs from tables in memory.
//
//   tables:    LcNode, LcSet, LcLayer, LcNet, LcPack
//   writing:   lc_header, lc_section, lc_write_pack, LcSection
//   packs:     lc_minimal_pack, lc_confidence_net
//
// Every section is written exactly as the engine's readers consume it, so
// a pack written here and loaded holds the same tables. lc_write_pack
// reports where each section's tag word lies, for tests that cut or
// reorder packs.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "recog/lang.h"

// A decision tree node, in preorder: a leaf holds prototype numbers, an
// inner node its 144 cell weights, A and (two-value nodes) B.
struct LcNode {
  uint8_t flags = TREE_LEAF;
  std::vector<uint16_t> protos;
  std::array<uint8_t, 144> weights{};
  uint32_t a = 0, b = 0;
};

struct LcSet {
  uint32_t index = 0;
  bool tree = false;
  uint8_t grid_w = 12, grid_h = 12;
  int node_count = -1;          // written node count; -1: nodes.size()
  std::vector<LcNode> nodes;    // preorder
  std::vector<KDL_PROTOTYPE> protos;
};

struct LcLayer {
  uint8_t tag = 0, inputs = 0, outputs = 0;
  std::vector<int8_t> biases, weights;  // outputs; outputs x inputs
  uint16_t scale = 6;
};

struct LcNet {
  uint8_t header = 0;
  std::vector<LcLayer> layers;
  std::vector<uint8_t> labels;  // one per output of the last layer
};

struct LcPack {
  int32_t language = 0;
  // 'm': the lexicon image (an image of no words when empty)
  std::vector<uint8_t> lexicon;
  // 'a'
  std::string universal;
  std::vector<CLS_ALT_ENTRY> listed, forced;
  std::vector<CLS_EXPANSION_ROW> expansion;
  std::array<uint8_t, 512> attrs{};
  // 's'
  uint32_t proto_version = 5;
  std::vector<LcSet> sets;
  // 't'
  uint32_t altmap_magic = 71387;
  std::array<int16_t, 256> handlers;
  std::vector<std::pair<int16_t, std::string>> altmap;
  // 'c'
  std::array<uint16_t, 256> char_class{}, guess_class{}, font_code{};
  std::array<uint8_t, 256> fold{};
  std::array<uint8_t, 6> defaults{};
  // 'x': the count text is the entries' count unless given
  std::vector<std::array<uint8_t, 4>> pairs;
  std::string pair_count_text;
  // 'f'
  std::vector<uint8_t> fset;
  // 'n'
  LcNet net_a, net_b;

  LcPack() { handlers.fill(-1); }
};

// Where one section lies in a written pack: its tag word's offset and the
// bytes up to the next tag word.
struct LcSection {
  char letter;
  size_t offset, size;
};

// The six header words for a language number.
std::vector<uint8_t> lc_header(int32_t language);
// One section's bytes after its tag word.
std::vector<uint8_t> lc_section(const LcPack& pack, char letter);
// A tag word for a letter.
std::vector<uint8_t> lc_tag(char letter);
// The header and the sections in `order` (letters of "masctxfn"); the
// sections' places in *where when given.
std::vector<uint8_t> lc_write_pack(const LcPack& pack, const std::string& order = "masctxfn",
                                   std::vector<LcSection>* where = nullptr);

// A small complete pack: letters and digits classed, a few alternatives,
// two prototype sets (one with a tree), a pair rule, a code list, a
// lexicon of four words and two
// confidence networks (29 box inputs, 31 cluster inputs).
LcPack lc_minimal_pack(int32_t language);
// A confidence network: header 29, `inputs` inputs, one hidden layer.
LcNet lc_confidence_net(uint8_t inputs, uint8_t hidden);
