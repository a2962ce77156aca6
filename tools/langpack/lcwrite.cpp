// lcwrite.cpp: the language-pack writer.
//
//   bytes:     put8, put16, put32, put_bytes
//   sections:  one writer per letter, lc_section
//   packs:     lc_header, lc_tag, lc_write_pack,
//              lc_confidence_net, lc_minimal_pack
#include "lcwrite.h"

#include "lexwrite.h"

#include <cstdio>
#include <cstring>

namespace {

using Bytes = std::vector<uint8_t>;

void put8(Bytes& o, unsigned v) { o.push_back(static_cast<uint8_t>(v)); }
// High byte first whatever the host's byte order; put8 keeps only the low eight bits of what it is
// given, so no mask is needed.
void put16(Bytes& o, unsigned v) {
  put8(o, v >> 8);
  put8(o, v);
}
// Two big-endian halves: 71387 (0x000116DB) goes out as 00 01 16 DB.
void put32(Bytes& o, uint32_t v) {
  put16(o, v >> 16);
  put16(o, v & 0xFFFF);
}
// Copies memory as it lies, with no byte swapping, so multi-byte fields of a struct must already
// be in file order. With n of 0, p is not read, so an empty vector's data() will do.
void put_bytes(Bytes& o, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; i++) o.push_back(b[i]);
}

Bytes write_m(const LcPack& p) { return p.lexicon.empty() ? lex_build_image({}).bytes : p.lexicon; }

Bytes write_a(const LcPack& p) {
  Bytes o;
  // The length counts the closing zero byte: a string of one character is written as length 2, the
  // character, 0.
  put32(o, static_cast<uint32_t>(p.universal.size() + 1));
  put_bytes(o, p.universal.c_str(), p.universal.size() + 1);
  for (const auto* list : {&p.listed, &p.forced}) {
    put32(o, static_cast<uint32_t>(list->size()));
    // The entries go out as their in-memory image, so the struct's size and padding are part of
    // the format.
    put_bytes(o, list->data(), list->size() * sizeof(CLS_ALT_ENTRY));
  }
  put32(o, static_cast<uint32_t>(p.expansion.size()));
  put_bytes(o, p.expansion.data(), p.expansion.size() * sizeof(CLS_EXPANSION_ROW));
  put_bytes(o, p.attrs.data(), p.attrs.size());
  return o;
}

Bytes write_s(const LcPack& p) {
  Bytes o;
  put32(o, p.proto_version);
  put32(o, static_cast<uint32_t>(p.sets.size()));
  for (const LcSet& s : p.sets) {
    put32(o, s.index);
    put8(o, s.tree ? 1 : 0);
    put8(o, 0);
    if (s.tree) {
      put8(o, s.grid_w);
      put8(o, s.grid_h);
      put8(o, 0);
      // node_count replaces only the written number; the loop below still writes all of s.nodes,
      // so a count can be made to disagree with the nodes that follow.
      put16(o, s.node_count >= 0 ? unsigned(s.node_count) : unsigned(s.nodes.size()));
      for (const LcNode& n : s.nodes) {
        put8(o, n.flags);
        // The flags byte decides the layout of the rest of the node. No child links are written,
        // so the preorder of s.nodes is the only record of the tree's shape.
        if (n.flags & TREE_LEAF) {
          put16(o, static_cast<unsigned>(n.protos.size()));
          for (uint16_t v : n.protos) put16(o, v);
        } else {
          // The weight count is fixed at 144 (12 x 12) and does not follow grid_w and grid_h.
          put_bytes(o, n.weights.data(), 144);
          put32(o, n.a);
          if (n.flags & TREE_TWO_VALUE) put32(o, n.b);
        }
      }
    }
    put16(o, static_cast<unsigned>(s.protos.size()));
    put_bytes(o, s.protos.data(), s.protos.size() * sizeof(KDL_PROTOTYPE));
  }
  return o;
}

Bytes write_t(const LcPack& p) {
  Bytes o;
  put32(o, p.altmap_magic);
  // 256 words with no count before them; an entry left at -1 is written as FF FF.
  for (int16_t h : p.handlers) put16(o, static_cast<uint16_t>(h));
  put16(o, static_cast<unsigned>(p.altmap.size()));
  for (const auto& [handler, text] : p.altmap) {
    put16(o, static_cast<uint16_t>(handler));
    uint8_t t[6] = {};
    // At most five bytes are copied into six zeroed ones, so a zero always ends the text: "fl"
    // becomes 66 6C 00 00 00 00.
    std::memcpy(t, text.data(), std::min<size_t>(text.size(), 5));
    put_bytes(o, t, 6);
  }
  return o;
}

// Fixed-size tables without counts: 512 + 512 + 256 + 512 + 6 = 1798 bytes.
Bytes write_c(const LcPack& p) {
  Bytes o;
  for (uint16_t v : p.char_class) put16(o, v);
  for (uint16_t v : p.guess_class) put16(o, v);
  put_bytes(o, p.fold.data(), 256);
  for (uint16_t v : p.font_code) put16(o, v);
  put_bytes(o, p.defaults.data(), 6);
  return o;
}

// The count is eight characters of text, not a binary word: one pair gives seven spaces and '1'. A
// given pair_count_text is padded on the right or cut to eight, and need not match the pairs
// written.
Bytes write_x(const LcPack& p) {
  Bytes o;
  char text[16];
  if (p.pair_count_text.empty())
    std::snprintf(text, sizeof text, "%8zu", p.pairs.size());
  else
    std::snprintf(text, sizeof text, "%-8.8s", p.pair_count_text.c_str());
  put_bytes(o, text, 8);
  for (const auto& e : p.pairs) put_bytes(o, e.data(), 4);
  return o;
}

Bytes write_f(const LcPack& p) {
  Bytes o;
  // The count is a single byte, so fset may hold at most 255 codes.
  put8(o, static_cast<unsigned>(p.fset.size()));
  put_bytes(o, p.fset.data(), p.fset.size());
  return o;
}

// The bytes written come from the vectors' sizes, not from `inputs` and `outputs`. The caller must
// keep them in step: `outputs` biases, `outputs` x `inputs` weights, and one label per output of
// the last layer.
void write_net(Bytes& o, const LcNet& n) {
  put8(o, static_cast<unsigned>(n.layers.size()));
  put8(o, n.header);
  for (const LcLayer& l : n.layers) {
    put8(o, l.tag);
    put8(o, l.inputs);
    put8(o, l.outputs);
    put_bytes(o, l.biases.data(), l.biases.size());
    put_bytes(o, l.weights.data(), l.weights.size());
    put16(o, l.scale);
  }
  put_bytes(o, n.labels.data(), n.labels.size());
}

Bytes write_n(const LcPack& p) {
  Bytes o;
  put16(o, 0);
  write_net(o, p.net_a);
  write_net(o, p.net_b);
  return o;
}

}  // namespace

std::vector<uint8_t> lc_tag(char letter) { return {0, 0, 0, static_cast<uint8_t>(letter)}; }

std::vector<uint8_t> lc_header(int32_t language) {
  Bytes o;
  for (int v : {0x4B, 125, 0x44, 78, 0x4C}) put32(o, static_cast<uint32_t>(v));
  // Only the low byte of the language number is kept. The header is 24 bytes in all, so the first
  // tag word lies at offset 24.
  put32(o, static_cast<uint32_t>(language) & 0xFF);
  return o;
}

std::vector<uint8_t> lc_section(const LcPack& pack, char letter) {
  switch (letter) {
    case 'm': return write_m(pack);
    case 'a': return write_a(pack);
    case 's': return write_s(pack);
    case 't': return write_t(pack);
    case 'c': return write_c(pack);
    case 'x': return write_x(pack);
    case 'f': return write_f(pack);
    case 'n': return write_n(pack);
    // An unknown letter gives an empty body, so lc_write_pack writes just its tag word and reports
    // a size of 4.
    default: return {};
  }
}

std::vector<uint8_t> lc_write_pack(const LcPack& pack, const std::string& order,
                                   std::vector<LcSection>* where) {
  Bytes o = lc_header(pack.language);
  if (where) where->clear();
  for (char letter : order) {
    // Taken before the tag is added, so offset and size both include the four tag bytes, and each
    // section ends where the next begins.
    const size_t at = o.size();
    Bytes tag = lc_tag(letter), body = lc_section(pack, letter);
    o.insert(o.end(), tag.begin(), tag.end());
    o.insert(o.end(), body.begin(), body.end());
    if (where) where->push_back({letter, at, o.size() - at});
  }
  return o;
}

LcNet lc_confidence_net(uint8_t inputs, uint8_t hidden) {
  LcNet n;
  n.header = 29;
  LcLayer l0{0, inputs, hidden, std::vector<int8_t>(hidden, 0),
             std::vector<int8_t>(size_t(hidden) * inputs, 0), 6};
  LcLayer l1{1, hidden, 1, std::vector<int8_t>(1, 0), std::vector<int8_t>(hidden, 0), 6};
  // The weights cycle through -3 to 3, the cast to int8_t bringing the unsigned difference back to
  // a negative value.
  for (size_t i = 0; i < l0.weights.size(); i++) l0.weights[i] = static_cast<int8_t>(i % 7 - 3);
  // Distinct values per hidden unit: four units give 10, 11, 12, 13.
  for (size_t i = 0; i < l1.weights.size(); i++) l1.weights[i] = static_cast<int8_t>(10 + i);
  n.layers = {l0, l1};
  n.labels = {'#'};
  return n;
}

LcPack lc_minimal_pack(int32_t language) {
  LcPack p;
  p.language = language;
  for (int c = 'A'; c <= 'Z'; c++) {
    p.char_class[c] = CHAR_UPPER;
    p.char_class[c + 32] = CHAR_LOWER;
    // Both cases fold to the small letter, while font_code below takes both to the capital.
    p.fold[c] = p.fold[c + 32] = static_cast<uint8_t>(c + 32);
    p.font_code[c] = p.font_code[c + 32] = static_cast<uint16_t>(c);
  }
  for (int c = '0'; c <= '9'; c++) p.char_class[c] = CHAR_DIGIT, p.fold[c] = static_cast<uint8_t>(c);
  // Accented Latin-1 letters: small ones at 0xE0 to 0xFE, their capitals 32 lower. Skipping 0xF7
  // (the division sign) also leaves out 0xD7 (the multiplication sign).
  for (int c = 0xE0; c <= 0xFE; c++) {
    if (c == 0xF7) continue;
    p.char_class[c] = CHAR_LOWER;
    p.char_class[c - 32] = CHAR_UPPER;
  }
  p.char_class['-'] = 0x0004;
  p.char_class['.'] = 0x0002;
  for (int c : {'i', 'j', ':', ';', '=', '%'}) p.guess_class[c] = 0x0001;
  p.defaults = {'~', '^', '|', '#', '?', '*'};
  p.universal.assign(1, static_cast<char>(0x89));
  // attrs holds two bytes per character code: this sets the first of each pair, and the ATTR_
  // flags below go into the second.
  for (int c = 0; c < 256; c++) p.attrs[2 * c] = 1;
  p.attrs[2 * 'i'] = 2;
  p.attrs[2 * 'j'] = 2;
  p.attrs[2 * 'c' + 1] = ATTR_MINUS32;
  p.attrs[2 * 'C' + 1] = ATTR_PLUS32;
  p.attrs[2 * 'l' + 1] = ATTR_LISTED;
  p.listed = {{{'1', 0, 0, 0}, 'l', 1}, {{'I', 0, 0, 0}, 'l', 1}};
  p.forced = {{{'r', 'n', 0, 0}, 'm', 2}};
  CLS_EXPANSION_ROW row{};
  // Copies the two letters without a terminator; row{} has already zeroed the rest.
  std::memcpy(row.item[0].text, "fi", 2);
  row.item[0].pieces_be[1] = 2;
  std::memcpy(row.item[1].text, "ff", 2);
  row.item[1].pieces_be[1] = 2;
  p.expansion = {row};
  // Set 0: three prototypes under a tree of one inner node and two leaves.
  LcSet s0;
  s0.index = 0;
  s0.tree = true;
  LcNode root;
  // Replaces the default TREE_LEAF, so write_s takes the inner-node branch and writes b as well as
  // a. The two nodes below keep the default and are written as leaves.
  root.flags = TREE_TWO_VALUE;
  root.weights.fill(127);
  root.a = 100;
  root.b = 50;
  LcNode left, right;
  // Leaf numbers index s0.protos, filled below: 0 and 1 are 'o' and 'l', 2 is '1'.
  left.protos = {0, 1};
  right.protos = {2};
  s0.nodes = {root, left, right};
  const char* classes = "ol1";
  for (int i = 0; i < 3; i++) {
    KDL_PROTOTYPE pr{};
    // Each prototype gets its own run of features: the first 0x11 to 0x22, the second 0x22 to
    // 0x33, the third 0x33 to 0x44.
    for (int b = 0; b < 18; b++) pr.features[b] = static_cast<uint8_t>(0x11 * (i + 1) + b);
    pr.class_be[1] = static_cast<uint8_t>(classes[i]);
    pr.threshold = 20;
    pr.shape = 0x28;
    s0.protos.push_back(pr);
  }
  LcSet s1;
  // `tree` stays false, so write_s goes from the two bytes after the index straight to the
  // prototype count.
  s1.index = 1;
  KDL_PROTOTYPE small{};
  small.class_be[0] = 0x01;  // class 256: the first expansion row
  small.threshold = 16;
  s1.protos = {small};
  p.sets = {s0, s1};
  // Indexed by character code; the entries not set here keep the -1 from LcPack's constructor.
  p.handlers['o'] = 3;
  p.handlers['O'] = 2;
  p.handlers['s'] = 5;
  p.handlers['e'] = 15;
  p.handlers['a'] = 14;
  p.altmap = {{10, "fl"}, {11, "fi"}};
  p.pairs = {{'c', 'l', 'd', 0}};
  p.fset = {'e', 'a', 'o'};
  p.lexicon = lex_build_image({{"house", 1}, {"hand", 1}, {"and", 1}, {"Anne", 0x8000}}).bytes;
  p.net_a = lc_confidence_net(60, 4);
  p.net_b = lc_confidence_net(62, 3);
  return p;
}
