// The lexicon: built images find their words and only those, in every
// storage form; words added at run time follow a model and go again on
// removal; malformed images are refused and bad walks end.
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <unordered_set>

#include "../lexicon_index.h"
#include "lexwrite.h"
#include "recog/lexicon.h"
#include "lang_support.h"

namespace {

const std::vector<LexWord> kSmall = {
    {"a", 1},        {"an", 1},      {"and", 1},    {"ant", 1},      {"ants", 1},
    {"band", 1},     {"bands", 1},   {"hand", 1},   {"hands", 1},    {"land", 1},
    {"lands", 1},    {"caf\xe9", 1}, {"na\xefve", 2}, {"Paris", 0x8000}, {"Anne", 0x8000},
    {"\xc9mile", 0x8000}, {"don't", 1}, {"it's", 5}, {"sand", 0x11},  {"x", 0x80000000u},
};

// A lexicon made from an image, destroyed at the end of the scope.
struct Lex {
  KDL_LEXICON* lex = nullptr;
  // The index is built at once, as a long run of lookups would build it.
  explicit Lex(const std::vector<uint8_t>& bytes, bool index = true) {
    BufIop in(bytes);
    lex = lex_create(&in.iop);
    if (lex && index) lex_index_build(lex);
  }
  ~Lex() { lex_destroy(lex); }
  // The walk, character by character: the oracle of the lookups.
  int32_t known(const std::string& w) const {
    KDL_LEX_CURSOR c;
    lex_cursor_at(&c, 0, lex);
    for (unsigned char ch : w)
      if (!lex_match(ch, &c)) return 0;
    return lex_word_classes(&c);
  }
  // The whole word at once, through the index where it holds the chains.
  int32_t found(const std::string& w) const {
    KDL_LEX_CURSOR c;
    lex_cursor_at(&c, 0, lex);
    return lex_word_from(&c, reinterpret_cast<const uint8_t*>(w.c_str()));
  }
};

// The node codes a text takes from the root: each character's fillers, then
// its code.
std::vector<uint8_t> codes_of(const KDL_LEXICON* x, const std::string& text) {
  std::vector<uint8_t> codes;
  for (unsigned char ch : text) {
    codes.insert(codes.end(), x->char_fillers[ch], x->filler);
    codes.push_back(x->char_code[ch]);
  }
  return codes;
}

std::vector<std::string> non_words(const std::vector<LexWord>& words, size_t sample, uint32_t seed) {
  std::unordered_set<std::string> all;
  for (const LexWord& w : words) all.insert(w.text);
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  const std::string letters = "abcdefghijklmnopqrstuvwxyz'\xe9";
  for (size_t i = 0; i < sample && !words.empty(); i++) {
    const std::string& w = words[rng() % words.size()].text;
    std::vector<std::string> tries = {w.substr(0, w.size() - 1), w + letters[rng() % letters.size()]};
    std::string edit = w;
    edit[rng() % edit.size()] = letters[rng() % letters.size()];
    tries.push_back(edit);
    for (const std::string& t : tries)
      if (!all.count(t)) out.push_back(t);
  }
  return out;
}

struct FormCase {
  const char* name;
  LexOptions opt;
};

// Each storage form the builder writes.
std::vector<FormCase> storage_forms() {
  std::vector<FormCase> forms = {{"plain", {}}};
  LexOptions o;
  o.value_fields = true;
  o.value_field_len = 0;  // 1, 3 and 5 bytes in turn
  forms.push_back({"value fields", o});
  o = {};
  o.dense_root = true;
  forms.push_back({"dense root", o});
  o = {};
  o.one_byte_refs = 3;
  o.two_byte_refs = 2;
  forms.push_back({"references", o});
  o = {};
  o.extended_header = true;
  o.two_byte_map = true;
  forms.push_back({"92-byte header, 2-byte map", o});
  o = {};
  o.share_tails = false;
  o.entries = 1;
  forms.push_back({"no shared tails, one entry", o});
  o = {};
  o.dense_min = 2;  // every chain of two children or more in a dense node
  forms.push_back({"dense chains", o});
  o = {};
  o.dense_root = true;
  o.dense_min = 3;
  o.value_fields = true;
  o.one_byte_refs = 2;
  o.two_byte_refs = 2;
  o.extended_header = true;
  forms.push_back({"all at once", o});
  return forms;
}

TEST(LexiconImage, EveryStorageFormFindsItsWords) {
  const std::vector<FormCase> forms = storage_forms();
  const auto absent = non_words(kSmall, 200, 1);
  for (const FormCase& f : forms) {
    LexImage img = lex_build_image(kSmall, f.opt);
    ASSERT_EQ(img.words, kSmall.size()) << f.name;
    Lex l(img.bytes);
    ASSERT_NE(l.lex, nullptr) << f.name;
    for (const LexWord& w : kSmall) EXPECT_EQ(uint32_t(l.known(w.text)), w.classes) << f.name << " " << w.text;
    for (const std::string& w : absent) EXPECT_EQ(l.known(w), 0) << f.name << " " << w;
    EXPECT_EQ(l.known(""), 0) << f.name;
  }
  // Shared tails are stored once: "and", "band", "hand", "land", "sand"
  // end alike.
  EXPECT_LT(lex_build_image(kSmall).storage_size, lex_build_image(kSmall, forms[5].opt).storage_size);
}

// Strings near the words of a list: each word and its prefixes, and each
// word with one of `extra` before it, after it or in place of a letter.
std::vector<std::string> near_words(const std::vector<LexWord>& words, const std::string& extra) {
  std::vector<std::string> out = {""};
  for (const LexWord& w : words) {
    for (size_t n = 1; n <= w.text.size(); n++) out.push_back(w.text.substr(0, n));
    for (char c : extra) {
      std::string edit = w.text;
      edit[edit.size() / 2] = c;
      out.insert(out.end(), {w.text + c, c + w.text, edit});
    }
  }
  return out;
}

// Sets c on the node that `codes` lead to from entry 0's root; false when
// one of them is missing.
bool cursor_on(KDL_LEX_CURSOR* c, KDL_LEXICON* lex, const std::vector<uint8_t>& codes) {
  if (!lex_cursor_at(c, 0, lex)) return false;
  for (uint8_t code : codes) {
    lex_cursor_advance(c, 1);
    if (!lex_find_child(code, c)) return false;
  }
  return true;
}

// Whole-word lookups, which take the loaded image's chains from its index,
// answer as the walk character by character: in every storage form, with
// words added at run time (walks that enter the loaded image from the
// added nodes) and after their removal.
TEST(LexiconIndex, WordLookupsAnswerAsTheWalk) {
  std::vector<FormCase> forms = storage_forms();
  LexOptions o = lex_word_list_options();
  forms.push_back({"marks, numbers, capitals", o});
  o.dense_root = false;
  o.dense_min = 0;
  o.value_fields = true;
  forms.push_back({"marks, value fields, no dense node", o});
  const auto asked = near_words(kSmall, "abdnst'\xe9.,()\"AP9$");
  std::mt19937 rng(5);
  for (const FormCase& f : forms) {
    Lex l(lex_build_image(kSmall, f.opt).bytes);
    ASSERT_NE(l.lex, nullptr) << f.name;
    ASSERT_NE(l.lex->index, nullptr) << f.name;
    EXPECT_NE(l.lex->index->filter, nullptr) << f.name;
    auto same = [&](const char* when) {
      for (const std::string& w : asked) ASSERT_EQ(l.found(w), l.known(w)) << f.name << ", " << when << ": " << w;
    };
    same("loaded");
    ASSERT_EQ(lex_begin_additions(l.lex, 0, 4096), 1) << f.name;
    for (int i = 0; i < 400; i++) {
      const std::string& w = asked[rng() % asked.size()];
      const int32_t classes = i % 4 ? int32_t(1u << (rng() % 31)) : 0;
      lex_insert_word(reinterpret_cast<const uint8_t*>(w.c_str()), classes, l.lex, 0);
    }
    same("with added words");
    ASSERT_EQ(lex_truncate(l.lex, 0), 1);
    same("after the removal");
  }
}

// The filter of whole words turns away only what the walk does not find:
// every string the walk finds has its bits, and most near misses of the
// words have not; the word table answers for words of letters. Words entered before the index was built are not in it:
// lookups do without it until the truncation.
TEST(LexiconIndex, TheWordFilterTurnsAwayOnlyNonWords) {
  const std::vector<uint8_t> bytes = lex_build_image(kSmall, lex_word_list_options()).bytes;
  const auto asked = near_words(kSmall, "abdnst'\xe9.,()\"AP9$");
  {
    Lex l(bytes);
    ASSERT_NE(l.lex, nullptr);
    ASSERT_NE(l.lex->index->filter, nullptr);
    size_t absent = 0, turned = 0;
    for (const std::string& w : asked) {
      const bool held = lex_filter_may_hold(l.lex->index, reinterpret_cast<const uint8_t*>(w.c_str()));
      if (l.known(w)) {
        ASSERT_TRUE(held) << w;
      } else {
        absent++;
        turned += !held;
      }
    }
    EXPECT_GT(turned, absent / 2);
    // The word table holds the words of letters and inner apostrophes;
    // the others, and a lookup from another place, go on to the index.
    ASSERT_NE(l.lex->index->words, nullptr);
    for (const char* w : {"don't", "Don't", "it's", "band", "Bands", "caf\xe9", "Caf\xe9", "na\xefve", "x"}) {
      int32_t classes = 7;
      ASSERT_TRUE(lex_index_quick(l.lex->index, reinterpret_cast<const uint8_t*>(w), true, &classes)) << w;
      EXPECT_EQ(classes, l.known(w)) << w;
      EXPECT_NE(classes, 0) << w;
    }
    for (const char* w : {"band'", "'band", "band.", "(band", "bands''", "b4nd"}) {
      int32_t classes;
      const bool settled = lex_index_quick(l.lex->index, reinterpret_cast<const uint8_t*>(w), true, &classes);
      EXPECT_TRUE(!settled || classes == 0) << w;
      EXPECT_EQ(l.found(w), l.known(w)) << w;
    }
    EXPECT_NE(l.found("band'"), 0);
    EXPECT_NE(l.found("(band"), 0);
    int32_t classes;
    EXPECT_FALSE(lex_index_quick(l.lex->index, reinterpret_cast<const uint8_t*>("band"), false, &classes));
  }
  Lex l(bytes, false);
  ASSERT_EQ(lex_begin_additions(l.lex, 0, 4096), 1);
  for (const char* w : {"vocal", "Dent", "bandit's"}) lex_insert_word(reinterpret_cast<const uint8_t*>(w), 4, l.lex, 0);
  ASSERT_EQ(lex_index_build(l.lex), 1);
  ASSERT_NE(l.lex->index, nullptr);
  EXPECT_TRUE(l.lex->index->filter_stale);
  auto same = [&](const char* when) {
    for (const std::string& w : asked) ASSERT_EQ(l.found(w), l.known(w)) << when << ": " << w;
    for (const char* w : {"vocal", "Dent", "bandit's", "Vocal"}) ASSERT_EQ(l.found(w), l.known(w)) << when << ": " << w;
  };
  same("entered before the index");
  EXPECT_EQ(l.found("vocal"), -4);  // a word entered at run time
  lex_insert_word(reinterpret_cast<const uint8_t*>("mad"), 4, l.lex, 0);
  EXPECT_EQ(l.found("mad"), -4);
  ASSERT_EQ(lex_truncate(l.lex, 0), 1);
  EXPECT_FALSE(l.lex->index->filter_stale);
  same("after the removal");
  EXPECT_EQ(l.found("vocal"), 0);
  // Entered once the filter stands: the words' bits are set.
  ASSERT_EQ(lex_begin_additions(l.lex, 0, 4096), 1);
  for (const char* w : {"vocal", "Dent", "bandit's"}) lex_insert_word(reinterpret_cast<const uint8_t*>(w), 4, l.lex, 0);
  EXPECT_FALSE(l.lex->index->filter_stale);
  same("entered after the index");
  EXPECT_EQ(l.found("Dent"), -4);
}

// An image whose words cannot all be keyed gets no filter, and its
// lookups answer as the walk: a word of more codes than a key takes.
TEST(LexiconIndex, AWordLongerThanAKeyLeavesTheImageWithoutFilter) {
  std::vector<LexWord> words = kSmall;
  const std::string longest(300, 'o');
  words.push_back({"l" + longest, 1});
  Lex l(lex_build_image(words, lex_word_list_options()).bytes);
  ASSERT_NE(l.lex, nullptr);
  ASSERT_NE(l.lex->index, nullptr);
  EXPECT_EQ(l.lex->index->filter, nullptr);
  for (const std::string& w : std::vector<std::string>{"l" + longest, "L" + longest, "l" + longest.substr(1), "band", "bandx"})
    EXPECT_EQ(l.found(w), l.known(w)) << w.size();
  EXPECT_NE(l.found("L" + longest), 0);
}

// A chain that names a code twice: the walk takes the first sibling of
// the code, and so must the index, in a short chain and in a long one.
// A loaded image has no index until LEX_INDEX_AFTER whole-word lookups
// have walked it; the answers are the walk's before and after.
TEST(LexiconIndex, IsBuiltOnceManyLookupsHaveWalked) {
  Lex l(lex_build_image(kSmall).bytes, false);
  ASSERT_NE(l.lex, nullptr);
  std::vector<std::string> words = non_words(kSmall, 20, 7);
  for (const LexWord& w : kSmall) words.push_back(w.text);
  for (uint32_t i = 1; i < LEX_INDEX_AFTER; i++) {
    const std::string& w = words[i % words.size()];
    if (i % 997 == 0) ASSERT_EQ(l.found(w), l.known(w)) << w;
    else l.found(w);
  }
  EXPECT_EQ(l.lex->index, nullptr);
  for (const std::string& w : words) EXPECT_EQ(l.found(w), l.known(w)) << w;
  EXPECT_NE(l.lex->index, nullptr);
}

TEST(LexiconIndex, ARepeatedCodeLeadsWhereItsFirstPlaceSays) {
  const std::string letters = "abcdefghijklmnopqrst";
  for (size_t n : {size_t(4), letters.size()}) {
    std::vector<LexWord> words;
    for (size_t i = 0; i < n; i++) words.push_back({std::string{letters[i], letters[(i + 1) % n]}, 1});
    LexImage img = lex_build_image(words);
    Lex l(img.bytes);
    ASSERT_NE(l.lex, nullptr);
    // The root's children, in chain order.
    KDL_LEX_CURSOR c;
    ASSERT_TRUE(lex_cursor_at(&c, 0, l.lex));
    lex_cursor_advance(&c, 1);
    lex_resolve(&c);
    std::vector<uint32_t> nodes = {lex_cursor_position(&c)};
    while (((lex_cursor_byte(&c) - img.bytes[9]) & 2) && lex_next_sibling(&c)) nodes.push_back(lex_cursor_position(&c));
    ASSERT_EQ(nodes.size(), n);
    // The last child takes the first one's code.
    std::vector<uint8_t> b = img.bytes;
    const size_t storage = b.size() - img.storage_size;
    const uint8_t t9 = b[9];
    const uint8_t first = b[storage + nodes[0]];
    uint8_t& last = b[storage + nodes.back()];
    last = static_cast<uint8_t>(t9 + ((first - t9) & 0xFC) + ((last - t9) & 3));
    Lex patched(b);
    ASSERT_NE(patched.lex, nullptr);
    EXPECT_NE(patched.lex->index, nullptr);
    size_t found = 0;
    for (char x : letters)
      for (char y : letters) {
        const std::string w{x, y};
        ASSERT_EQ(patched.found(w), patched.known(w)) << n << " " << w;
        found += patched.known(w) != 0;
      }
    EXPECT_EQ(found, n - 1) << n;  // the last child's word is lost
  }
}

// Nodes whose children the index does not hold (here the children item
// of each is bent to lead past the storage) leave the lookup to the
// walk: from the first code of a word, from its first two, from a later
// code, and from inside a character's codes (a capital takes a filler
// first). The whole-word lookup answers as the walk, before and after
// words are added where the bent pointers lead.
TEST(LexiconIndex, WalksGoOnFromNodesTheIndexDoesNotHold) {
  // Each bent node: a prefix's codes but for the last `short_of`.
  struct Bent {
    std::string prefix;
    size_t short_of;
  };
  const std::vector<Bent> bents = {{"x", 0}, {"yz", 0}, {"aB", 1}, {"abC", 1}, {"abc", 0}, {"dE", 0}};
  std::vector<LexWord> words = kSmall;
  for (const Bent& n : bents)
    for (const char* tail : {"", "a", "b", "at", "Cat"}) words.push_back({n.prefix + tail, 1});
  LexImage img = lex_build_image(words);
  std::vector<uint8_t> b = img.bytes;
  const size_t storage = b.size() - img.storage_size;
  {
    Lex l(img.bytes);
    ASSERT_NE(l.lex, nullptr);
    const KDL_LEXICON* x = l.lex;
    for (const Bent& n : bents) {
      std::vector<uint8_t> codes = codes_of(x, n.prefix);
      codes.resize(codes.size() - n.short_of);
      KDL_LEX_CURSOR c;
      ASSERT_TRUE(cursor_on(&c, l.lex, codes)) << n.prefix;
      uint8_t* item = &b[storage + lex_cursor_position(&c) + 1];
      if (*item >= x->t8 && *item < x->t9) {
        // Into the area words added later take.
        const uint32_t to = img.storage_size + 7 + 13 * uint32_t(&n - bents.data());
        ASSERT_LT(to, 0xFFFFu);
        item[0] = x->t8, item[1] = uint8_t(to >> 8), item[2] = uint8_t(to);
      } else {
        ASSERT_LT(x->t6, x->t7);
        *item = x->t6;  // a reference past its empty table
      }
    }
  }
  Lex l(b);
  ASSERT_NE(l.lex, nullptr);
  ASSERT_NE(l.lex->index, nullptr);
  const auto asked = near_words(words, "abcxyzBCE");
  auto same = [&](const char* when) {
    for (const std::string& w : asked) ASSERT_EQ(l.found(w), l.known(w)) << when << ": " << w;
  };
  same("loaded");
  EXPECT_EQ(l.found("abCat"), 0);
  EXPECT_NE(l.found("band"), 0);
  ASSERT_EQ(lex_begin_additions(l.lex, 0, 4096), 1);
  std::mt19937 rng(3);
  std::vector<LexWord> added = words;
  for (int i = 0; i < 300; i++) {
    std::string w;
    for (int k = 1 + int(rng() % 6); k > 0; k--) w += "abcdtBCE"[rng() % 8];
    added.push_back({w, 1});
  }
  for (const LexWord& w : added) lex_insert_word(reinterpret_cast<const uint8_t*>(w.text.c_str()), 2, l.lex, 0);
  same("with added words");
}

// A chain whose first sibling goes on through a pointer back to the chain
// itself: the index cannot hold it, the walk still finds that first child.
// Lookups through such a chain walk on from its node, also when it lies
// inside a character's codes, and take the index again below.
TEST(LexiconIndex, WalksFindTheChildrenOfChainsTheIndexCannotHold) {
  // Each looped node: a prefix's codes and `fillers` filler codes (the
  // start of a capital's codes).
  struct Looped {
    std::string prefix;
    size_t fillers;
  };
  const std::vector<Looped> loops = {{"q", 0}, {"yz", 0}, {"a", 1}, {"ab", 1}, {"abc", 0}, {"", 1}};
  std::vector<LexWord> words = kSmall;
  for (const Looped& n : loops)
    for (const char* tail : {"Bat", "Be", "Cat", "Dog", "bat", "cab", "dot"}) words.push_back({n.prefix + tail, 1});
  LexImage img = lex_build_image(words);
  std::vector<uint8_t> b = img.bytes;
  const size_t storage = b.size() - img.storage_size;
  {
    Lex l(img.bytes);
    ASSERT_NE(l.lex, nullptr);
    const KDL_LEXICON* x = l.lex;
    for (const Looped& n : loops) {
      std::vector<uint8_t> codes = codes_of(x, n.prefix);
      codes.insert(codes.end(), n.fillers, x->filler);
      KDL_LEX_CURSOR c;
      ASSERT_TRUE(cursor_on(&c, l.lex, codes)) << n.prefix;
      lex_cursor_advance(&c, 1);
      lex_resolve(&c);
      // The chain: a first node and its pointer, then a second node and
      // its pointer or a pointer to the rest; a pointer to the chain
      // takes the place of what follows the first node.
      const uint32_t a = lex_cursor_position(&c);
      uint8_t* p = &b[storage + a];
      auto pointer = [&](uint8_t v) { return v >= x->t8 && v < x->t9; };
      ASSERT_TRUE(p[0] >= x->t9 && ((p[0] - x->t9) & 2) && pointer(p[1])) << n.prefix;
      ASSERT_TRUE(pointer(p[4]) || (p[4] >= x->t9 && pointer(p[5]))) << n.prefix;
      p[4] = uint8_t(x->t8 + (a >> 16)), p[5] = uint8_t(a >> 8), p[6] = uint8_t(a);
    }
  }
  Lex l(b);
  ASSERT_NE(l.lex, nullptr);
  ASSERT_NE(l.lex->index, nullptr);
  size_t found = 0;
  for (const std::string& w : near_words(words, "bqB")) {
    ASSERT_EQ(l.found(w), l.known(w)) << w;
    found += l.known(w) != 0;
  }
  EXPECT_GT(found, kSmall.size() + loops.size());
}

TEST(LexiconImage, FillersAndTheSecondList) {
  LexImage img = lex_build_image(kSmall);
  Lex l(img.bytes);
  ASSERT_NE(l.lex, nullptr);
  uint8_t code, k;
  ASSERT_TRUE(lex_code_map(0xE9, l.lex, &code, &k));
  EXPECT_EQ(k, 2);  // an accented letter: two fillers, then its code
  ASSERT_TRUE(lex_code_map('P', l.lex, &code, &k));
  EXPECT_EQ(k, 1);
  EXPECT_FALSE(lex_code_map('Q', l.lex, &code, &k));  // not in the alphabet
  // Entry 1 holds the names only.
  KDL_LEX_CURSOR c;
  ASSERT_TRUE(lex_cursor_at(&c, 1, l.lex));
  for (unsigned char ch : std::string("Paris")) ASSERT_TRUE(lex_match(ch, &c));
  EXPECT_EQ(lex_word_classes(&c), 0x8000);
  ASSERT_TRUE(lex_cursor_at(&c, 1, l.lex));
  EXPECT_FALSE(lex_match('a', &c));
  EXPECT_FALSE(lex_cursor_at(&c, 2, l.lex));
}

// A word may carry one opening mark and up to two closing marks (the
// second from the closing set) and keeps its classes with them.
TEST(LexiconImage, PunctuationAroundWords) {
  for (bool dense : {false, true}) {
    LexOptions opt;
    opt.dense_root = dense;
    opt.dense_min = dense ? 4 : 0;
    opt.leading = "(\"";
    opt.trailing = ".,)\"";
    opt.closing = ")\"";
    LexImage img = lex_build_image(kSmall, opt);
    Lex l(img.bytes);
    ASSERT_NE(l.lex, nullptr);
    const struct {
      const char* word;
      int32_t classes;
    } cases[] = {
        {"hand", 1},      {"hand.", 1},  {"hand,", 1},    {"(hand", 1},  {"(hand.)", 1},  {"\"hand,\"", 1},
        {"it's.", 5},     {"sand,", 0x11}, {"Paris.", 0x8000}, {"caf\xe9.", 1},
        {"hand..", 0},    {"hand.,", 0}, {"hand).", 0},   {"((hand", 0}, {"ha.nd", 0},   {".", 0},
        {"(", 0},         {"(.", 0},     {"hands.", 1},   {"han.", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(l.known(c.word), c.classes) << c.word << (dense ? " dense" : "");
    for (const LexWord& w : kSmall) EXPECT_EQ(uint32_t(l.known(w.text)), w.classes) << w.text;
    // The names' entry carries them too.
    KDL_LEX_CURSOR cur;
    ASSERT_TRUE(lex_cursor_at(&cur, 1, l.lex));
    for (unsigned char ch : std::string("Paris.")) ASSERT_TRUE(lex_match(ch, &cur));
    EXPECT_EQ(lex_word_classes(&cur), 0x8000);
  }
  // Without them a mark ends the word.
  Lex plain(lex_build_image(kSmall).bytes);
  EXPECT_EQ(plain.known("hand."), 0);
}

std::vector<LexWord> system_list(std::vector<std::string>* raw = nullptr) {
  std::ifstream in("/usr/share/dict/american-english");
  std::vector<LexWord> words;
  std::string line, text;
  while (std::getline(in, line)) {
    if (!lex_latin1(line, &text) || text.empty()) continue;
    const unsigned char f = static_cast<unsigned char>(text[0]);
    words.push_back({text, (f >= 'A' && f <= 'Z') || (f >= 0xC0 && f <= 0xDE) ? 0x8000u : 1u});
    if (raw) raw->push_back(line);
  }
  return words;
}

// The words an image built with `capitalised` knows: the list, and each
// word of a small first letter (not a name) with that letter a capital.
std::vector<LexWord> with_capitals(const std::vector<LexWord>& words) {
  std::vector<LexWord> out = words;
  for (const LexWord& w : words) {
    const unsigned char f = static_cast<unsigned char>(w.text[0]);
    const bool small = (f >= 'a' && f <= 'z') || (f >= 0xE0 && f <= 0xFE && f != 0xF7);
    if (!small || (w.classes & 0x8000)) continue;
    std::string t = w.text;
    t[0] = static_cast<char>(f - 32);
    out.push_back({t, w.classes});
  }
  return out;
}

TEST(LexiconImage, CapitalisedWordsAreFoundWithTheirClasses) {
  const std::vector<LexWord> list = {{"survey", 1},         {"ships", 1}, {"bill", 1}, {"Bill", 0x8000},
                                     {"\xe9t\xe9", 4},       {"Paris", 0x8000}, {"x", 0x80000000u}};
  LexOptions opt = lex_word_list_options();
  Lex l(lex_build_image(list, opt).bytes);
  ASSERT_NE(l.lex, nullptr);
  const struct {
    const char* text;
    int32_t classes;
  } cases[] = {
      {"survey", 1},    {"Survey", 1},        {"Ships.", 1},  {"(Survey)", 1}, {"SUrvey", 0},
      {"SURVEY", 0},    {"sUrvey", 0},        {"Bill", 0x8001}, {"bill", 1},   {"Paris", 0x8000},
      {"paris", 0},     {"\xc9t\xe9", 4},     {"\xe9t\xe9", 4}, {"X", int32_t(0x80000000u)},
  };
  for (const auto& c : cases) EXPECT_EQ(l.known(c.text), c.classes) << c.text;
  // Without the option only the list's own forms.
  opt.capitalised = false;
  Lex plain(lex_build_image(list, opt).bytes);
  EXPECT_EQ(plain.known("Survey"), 0);
  EXPECT_EQ(plain.known("Bill"), 0x8000);
}

TEST(LexiconImage, TheSystemWordList) {
  const auto list = system_list();
  if (list.empty()) GTEST_SKIP() << "no american-english word list";
  const LexOptions opt = lex_word_list_options();  // as mklex builds it
  LexImage img = lex_build_image(list, opt);
  ASSERT_FALSE(img.bytes.empty());
  EXPECT_EQ(img.words + img.left_out.size(), list.size());
  Lex l(img.bytes);
  ASSERT_NE(l.lex, nullptr);
  const auto words = with_capitals(list);
  std::map<std::string, uint32_t> classes;
  for (const LexWord& w : words) classes[w.text] |= w.classes;
  // Every word of the list, and every fifth of the rest (the capitalised).
  std::unordered_set<std::string> listed;
  for (const LexWord& w : list) listed.insert(w.text);
  size_t k = 0;
  for (const auto& [w, c] : classes)
    if (listed.count(w) || k++ % 5 == 0) {
      ASSERT_EQ(uint32_t(l.known(w)), c) << w;
      ASSERT_EQ(uint32_t(l.found(w)), c) << w;
    }
  // With the marks around them, unless the marks are letters of a word.
  size_t i = 0;
  for (const auto& [w, c] : classes)
    if (i++ % 7 == 0) {
      if (!classes.count(w + ".")) {
        ASSERT_EQ(uint32_t(l.known(w + ".")), c) << w;
        ASSERT_EQ(uint32_t(l.found(w + ".")), c) << w;
      }
      if (!classes.count("(" + w + ")")) {
        ASSERT_EQ(uint32_t(l.known("(" + w + ")")), c) << w;
        ASSERT_EQ(uint32_t(l.known(w + ",\"")), c) << w;
        ASSERT_EQ(uint32_t(l.found(w + ",\"")), c) << w;
      }
    }
  auto ends_in_a_mark = [&](const std::string& w) {
    return !w.empty() && (opt.trailing.find(w.back()) != std::string::npos ||
                          opt.leading.find(w.front()) != std::string::npos);
  };
  for (const std::string& w : non_words(words, 3000, 7))
    if (!ends_in_a_mark(w)) {
      ASSERT_EQ(l.known(w), 0) << w;
      ASSERT_EQ(l.found(w), 0) << w;
    }
  // Numbers, with their marks and sign.
  const struct {
    const char* text;
    int32_t classes;
  } numbers[] = {
      {"120", 0x80000},        {"12/03/2024", 0x80000}, {"$0.35", 0x80000}, {"555-0142", 0x80000},
      {"4417,", 0x80000},      {"(30", 0x80000},        {"1.", 0x80000},    {"123456789012", 0x80000},
      {"1234567890123", 0},    {"12a", 0},              {"1..2", 0},        {"$", 0},
      {"12-", 0},              {"$-1", 0},
  };
  for (const auto& n : numbers) {
    EXPECT_EQ(l.known(n.text), n.classes) << n.text;
    EXPECT_EQ(l.found(n.text), n.classes) << n.text;
  }
  // The whole list goes into the filter and the word table.
  ASSERT_NE(l.lex->index, nullptr);
  EXPECT_NE(l.lex->index->filter, nullptr);
  EXPECT_NE(l.lex->index->words, nullptr);
}

// ---- the language's lexicon ----

LcPack pack_with_lexicon(const LexImage& img) {
  LcPack p = lc_minimal_pack(3);
  p.lexicon = img.bytes;
  return p;
}

std::vector<uint8_t> loaded_storage() {
  KDL_LEXICON* lex = lex_language(8)->lexicon;
  std::vector<uint8_t> s;
  for (uint32_t p = 0; p <= (lex->loaded_size - 1) >> 16; p++) {
    const uint32_t n = std::min<uint32_t>(lex->loaded_size - (p << 16), 65536);
    s.insert(s.end(), lex->pages[p], lex->pages[p] + n);
  }
  return s;
}

TEST(Lexicon, RandomAdditionsFollowAModel) {
  LexImage img = lex_build_image(kSmall);
  LoadedPack lp(pack_with_lexicon(img));
  ASSERT_EQ(lp.rc, 8);
  const auto before = loaded_storage();
  std::map<std::string, int32_t> loaded;
  for (const LexWord& w : kSmall) loaded[w.text] = static_cast<int32_t>(w.classes);
  std::mt19937 rng(28);
  const std::string letters = "abdnst'\xe9";
  for (int round = 0; round < 3; round++) {
    std::map<std::string, int32_t> model = loaded;  // what lex_word_known answers
    std::vector<std::string> asked;
    for (const auto& [w, c] : loaded) asked.push_back(w);
    const int steps = round == 2 ? 9000 : 400;  // the last round passes 64 KB
    for (int s = 0; s < steps; s++) {
      std::string w;
      const int kind = int(rng() % 10);
      if (kind < 2) {
        w = kSmall[rng() % kSmall.size()].text;
      } else {
        const int len = 1 + int(rng() % (round == 2 ? 12 : 6));
        for (int i = 0; i < len; i++) w += letters[rng() % letters.size()];
        if (rng() % 5 == 0) w[0] = 'A';
      }
      const int32_t classes = kind == 9 || kind == 0 ? 0 : int32_t(1u << (rng() % 31));
      ASSERT_EQ(D_AddToLexicon(reinterpret_cast<const uint8_t*>(w.c_str()), 8, classes), 0) << w;
      if (s == 0) {
        // The new root's first-letter index names each code's slot: the
        // code's node, or the dense code for a code without words.
        KDL_LEXICON* lex = lex_language(8)->lexicon;
        const uint8_t* index = lex->entries[0].added_index;
        ASSERT_NE(index, nullptr);
        for (uint32_t i = 0; 4 * i < lex->dense; i++) {
          const uint32_t slot = uint32_t(index[3 * i]) << 16 | uint32_t(index[3 * i + 1]) << 8 | index[3 * i + 2];
          EXPECT_EQ(slot, lex->entries[0].root + 2 + 4 * i);
          KDL_LEX_CURSOR c;
          lex_cursor_seek(slot, lex, &c);
          const uint8_t code = uint8_t((lex_cursor_byte(&c) - lex->t9) & 0xFC);
          EXPECT_TRUE(code == 4 * i || code == lex->dense) << i;
        }
      }
      if (classes == 0)
        model.erase(w);
      else
        model[w] = -classes;
      asked.push_back(w);
      if (s % (round == 2 ? 1500 : 50) == 0 || s + 1 == steps)
        for (const std::string& a : asked) {
          auto it = model.find(a);
          ASSERT_EQ(lex_word_known(8, reinterpret_cast<const uint8_t*>(a.c_str())),
                    it == model.end() ? 0 : it->second)
              << round << " " << s << " " << a;
        }
    }
    if (round == 2) {
      EXPECT_GT(lex_language(8)->lexicon->size, img.storage_size + 65536);
    }
    ASSERT_EQ(D_RemoveLexicon(8), 0);
    EXPECT_EQ(lex_language(8)->lexicon->entries[0].added_index, nullptr);
    for (const std::string& a : asked) {
      auto it = loaded.find(a);
      ASSERT_EQ(lex_word_known(8, reinterpret_cast<const uint8_t*>(a.c_str())),
                it == loaded.end() ? 0 : it->second)
          << a;
    }
    EXPECT_EQ(loaded_storage(), before);
  }
  EXPECT_EQ(D_RemoveLexicon(8), 0);  // nothing added: nothing changes
  EXPECT_EQ(D_RemoveLexicon(12), LANG_ERR_DATA);
  EXPECT_EQ(D_AddToLexicon(reinterpret_cast<const uint8_t*>("x"), 12, 1), LANG_ERR_DATA);
  EXPECT_EQ(D_AddToLexicon(reinterpret_cast<const uint8_t*>("x"), 16, 1), LANG_ERR_NOT_LOADED);
}

TEST(Lexicon, EntryCasesOfTheLanguage) {
  LoadedPack lp(pack_with_lexicon(lex_build_image(kSmall)));
  ASSERT_EQ(lp.rc, 8);
  auto known = [](const char* w) { return lex_word_known(8, reinterpret_cast<const uint8_t*>(w)); };
  auto add = [](const char* w, int32_t c) { return D_AddToLexicon(reinterpret_cast<const uint8_t*>(w), 8, c); };
  EXPECT_EQ(known("hand"), 1);
  EXPECT_EQ(known("it's"), 5);
  EXPECT_EQ(known("x"), int32_t(0x80000000u));
  EXPECT_EQ(lex_word_known(8 | 64, reinterpret_cast<const uint8_t*>("hand")), 1);  // lowest language
  EXPECT_EQ(add("hand", 0), 0);  // a loaded word removed
  EXPECT_EQ(known("hand"), 0);
  EXPECT_EQ(known("hands"), 1);
  EXPECT_EQ(add("zz", 0), 0);  // removing an absent word succeeds
  EXPECT_EQ(add("ants", 6), 0);
  EXPECT_EQ(add("ants", 2), 0);  // the second set of classes replaces the first
  EXPECT_EQ(known("ants"), -2);
  EXPECT_EQ(known("ant"), 1);
  EXPECT_EQ(add("", 4), 0);  // the empty word, on the root
  EXPECT_EQ(known(""), -4);
  EXPECT_EQ(known("a"), 1);
  EXPECT_EQ(add("Q", 1), KDL_ERR_NOMEM);  // outside the alphabet
  EXPECT_EQ(D_RemoveLexicon(8), 0);
  EXPECT_EQ(known("hand"), 1);
  EXPECT_EQ(known("ants"), 1);
  EXPECT_EQ(known(""), 0);
  // The state gate refuses additions while recognition runs.
  eng_status_set(STATUS_STATE, STATE_FATAL);
  EXPECT_EQ(add("q", 1), KDL_ERR_STATE);
  eng_status_set(STATUS_STATE, -static_cast<int32_t>(STATE_FATAL));
}

TEST(Lexicon, FailedFirstAdditionReleasesTheWholeLanguage) {
  LexOptions o;
  o.accept_additions = false;
  {
    LcPack p = pack_with_lexicon(lex_build_image(kSmall, o));
    ASSERT_EQ(load_pack(lc_write_pack(p)), 8);
  }
  EXPECT_EQ(D_AddToLexicon(reinterpret_cast<const uint8_t*>("new"), 8, 1), KDL_ERR_NOMEM);
  EXPECT_EQ(eng_status_get(14), 0);
  EXPECT_EQ(cls_lang_ready(), 0u);
  EXPECT_EQ(lex_language(8), nullptr);
  EXPECT_EQ(mem_count_live(MEM_CAT_LANGUAGE), 0);
  LoadedPack lp(pack_with_lexicon(lex_build_image(kSmall)));
  EXPECT_EQ(lp.rc, 8);
  EXPECT_EQ(lex_word_known(8, reinterpret_cast<const uint8_t*>("band")), 1);
  EXPECT_NE(cls_lang.net_b, nullptr);
}

// ---- malformed images ----

void set16(std::vector<uint8_t>& b, size_t at, unsigned v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}

TEST(LexiconImage, MalformedImagesAreRefused) {
  const std::vector<uint8_t> good = lex_build_image(kSmall).bytes;
  const unsigned tables_end = good[18] << 8 | good[19];
  struct Bad {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;
  };
  const std::vector<Bad> bad = {
      {"code-map offset 0", [](auto& b) { set16(b, 20, 0); }},
      {"code-map record size 0", [](auto& b) { b[72] = 0; }},
      {"map table past the area", [tables_end](auto& b) { set16(b, 72 + 8, tables_end - 4); }},
      {"entry list past the area", [tables_end](auto& b) { set16(b, 42, tables_end); }},
      {"no entries", [](auto& b) { b[47] = 0; }},
      {"T7 below T6", [](auto& b) { b[7] = 2; }},
      {"T9 below T8", [](auto& b) { b[9] = 11; }},
      {"more pages than T9 - T8", [](auto& b) { b[69] = 30; }},
      {"a storage of whole pages", [](auto& b) { b[69] = 1, b[70] = 0, b[71] = 0; }},
      {"tables end inside the header", [](auto& b) { set16(b, 18, 60); }},
      {"root past the storage", [](auto& b) {
         const unsigned list = b[42] << 8 | b[43];
         const unsigned d = b[list] << 8 | b[list + 1];
         b[d + 9] = 0x7F;
       }},
  };
  for (const Bad& c : bad) {
    std::vector<uint8_t> b = good;
    c.edit(b);
    Lex l(b);
    EXPECT_EQ(l.lex, nullptr) << c.name;
    LcPack p = lc_minimal_pack(3);
    p.lexicon = b;
    EXPECT_EQ(load_pack(lc_write_pack(p, "asctxfnm")), KDL_ERR_NOMEM) << c.name;
    EXPECT_EQ(D_RemoveLanguage(8), 0) << c.name;
    EXPECT_EQ(mem_count_live(MEM_CAT_LANGUAGE), 0) << c.name;
  }
  // Cut in the header, the tables area and the storage.
  for (size_t n : {size_t(10), size_t(71), size_t(80), size_t(tables_end), good.size() - 1}) {
    Lex l({good.begin(), good.begin() + static_cast<long>(n)});
    EXPECT_EQ(l.lex, nullptr) << n;
  }
}

TEST(LexiconImage, BadWalksEndWithNotFound) {
  LexImage img = lex_build_image(kSmall);
  const size_t storage = img.bytes.size() - img.storage_size;
  const unsigned list = img.bytes[42] << 8 | img.bytes[43];
  const unsigned d = img.bytes[list] << 8 | img.bytes[list + 1];
  const unsigned root = img.bytes[d + 10] << 8 | img.bytes[d + 11];
  struct Case {
    const char* name;
    std::vector<uint8_t> item;  // written after the root's node byte
  };
  const std::vector<Case> cases = {
      {"pointer to itself", {12, uint8_t((root + 1) >> 8), uint8_t(root + 1)}},
      {"pointer past the short last page", {12, 0xFF, 0xF0}},
      {"pointer to a missing page", {15, 0, 0}},
      {"1-byte reference past its table", {7}},
      {"2-byte reference past its table", {11, 0xFF}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = img.bytes;
    std::copy(c.item.begin(), c.item.end(), b.begin() + static_cast<long>(storage + root + 1));
    Lex l(b);
    ASSERT_NE(l.lex, nullptr) << c.name;
    for (const LexWord& w : kSmall) {
      EXPECT_EQ(l.known(w.text), 0) << c.name << " " << w.text;
      EXPECT_EQ(l.found(w.text), 0) << c.name << " " << w.text;
    }
    // Added words may lie where a bad pointer of the loaded image leads:
    // the whole-word lookup still answers as the walk.
    ASSERT_EQ(lex_begin_additions(l.lex, 0, 4096), 1) << c.name;
    for (const LexWord& w : kSmall) lex_insert_word(reinterpret_cast<const uint8_t*>(w.text.c_str()), 2, l.lex, 0);
    for (const std::string& w : near_words(kSmall, "ant")) EXPECT_EQ(l.found(w), l.known(w)) << c.name << " " << w;
  }
  // A sibling chain that loops: the root's first child points back at it.
  std::vector<uint8_t> b = img.bytes;
  const size_t first = storage + root + 1;
  b[first] = static_cast<uint8_t>(b[first] | 2);
  Lex l(b);
  ASSERT_NE(l.lex, nullptr);
  EXPECT_EQ(l.known("tttt"), 0);
  EXPECT_EQ(l.found("tttt"), 0);
}

}  // namespace
