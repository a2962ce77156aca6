// lexwrite.cpp: the lexicon image builder.
//
//   alphabet:   code assignment (letters, capitals, accented letters)
//   tree:       Trie, insertion, ids of equal subtrees
//   storage:    Emitter (chains inline once, then pointers or references)
//   image:      header, tables area (code map, entries, references), lex_build_image
#include "lexwrite.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace {

constexpr uint8_t kT6 = 4, kT7 = 8, kT8 = 12, kT9 = 32;  // 20 pages at most
constexpr uint8_t kFillerCode = 4;
constexpr uint8_t kFirstCode = 8;

bool is_upper(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7); }
uint8_t lower_of(uint8_t c) { return is_upper(c) ? static_cast<uint8_t>(c + 32) : c; }
bool is_accented(uint8_t c) { return c >= 0xC0; }

struct Alphabet {
  uint8_t code[256];
  uint8_t fillers[256];
  bool valid[256];
  uint8_t n = 0;  // codes, 0 and the filler code included
};

Alphabet make_alphabet(const std::vector<LexWord>& words, const LexOptions& opt) {
  Alphabet a{};
  bool seen[256] = {};
  for (const LexWord& w : words)
    for (unsigned char c : w.text) seen[lower_of(c)] = true;
  for (const std::string* marks : {&opt.leading, &opt.trailing, &opt.closing})
    for (unsigned char c : *marks) seen[lower_of(c)] = true;
  if (opt.numbers) {
    for (int c = '0'; c <= '9'; c++) seen[c] = true;
    for (const std::string* marks : {&opt.number_marks, &opt.number_sign})
      for (unsigned char c : *marks) seen[lower_of(c)] = true;
  }
  uint8_t plain = kFirstCode, accent = kFirstCode;
  for (int c = 1; c < 256; c++) {
    if (!seen[c] || is_upper(static_cast<uint8_t>(c))) continue;
    uint8_t& next = is_accented(static_cast<uint8_t>(c)) ? accent : plain;
    if (next > 252 - 4) continue;
    a.code[c] = next;
    a.fillers[c] = is_accented(static_cast<uint8_t>(c)) ? 2 : 0;
    a.valid[c] = true;
    next = static_cast<uint8_t>(next + 4);
  }
  for (int c = 0; c < 256; c++) {
    const uint8_t l = lower_of(static_cast<uint8_t>(c));
    if (is_upper(static_cast<uint8_t>(c)) && a.valid[l]) {
      a.code[c] = a.code[l];
      a.fillers[c] = static_cast<uint8_t>(a.fillers[l] + 1);
      a.valid[c] = true;
    }
  }
  a.n = static_cast<uint8_t>(std::max(plain, accent) / 4);
  return a;
}

// A node may be the child of several nodes (the punctuation tails).
struct Trie {
  std::map<uint8_t, std::shared_ptr<Trie>> kids;
  uint32_t classes = 0;  // nonzero: a word ends here
  int id = -1;
  double words = -1;     // words ending in the subtree, once counted
  // The punctuation after a word: a chain of its own (one per class set),
  // after the node's other children; a child of the same code comes first
  // and is the one found.
  std::shared_ptr<Trie> marks;
};

// The children a chain holds: its own and, below them, the marks.
std::map<uint8_t, const Trie*> all_kids(const Trie* t) {
  std::map<uint8_t, const Trie*> kids;
  if (t->marks)
    for (auto& [c, k] : t->marks->kids) kids[c] = k.get();
  for (auto& [c, k] : t->kids) kids[c] = k.get();
  return kids;
}

void insert(Trie* t, const std::vector<uint8_t>& codes, uint32_t classes) {
  for (uint8_t c : codes) {
    auto& k = t->kids[c];
    if (!k) k = std::make_shared<Trie>();
    t = k.get();
  }
  t->classes |= classes;
}

// Every word end gets the trailing marks, each leading to a word end of
// the same classes (which may take one closing mark more); the root gets
// the leading marks, each leading to the root's children. Tails of one
// class set are one node.
constexpr uint32_t kNumberClass = 0x80000;
constexpr int kNumberDigits = 12;

// Numbers: a node per length and kind (after a digit, after a mark that
// may end a number, after one that may not), shared by every number.
void add_numbers(Trie* root, const Alphabet& a, const LexOptions& opt) {
  auto code_of = [&](unsigned char c) { return a.valid[c] && !a.fillers[c] ? a.code[c] : 0; };
  std::shared_ptr<Trie> digit_next;  // the nodes after the (k+1)-th character, built backwards
  std::shared_ptr<Trie> mark_next, end_mark_next;
  for (int k = kNumberDigits; k >= 1; k--) {
    auto digit = std::make_shared<Trie>();      // k characters, the last a digit
    auto mark = std::make_shared<Trie>();       // the last a mark inside a number
    auto end_mark = std::make_shared<Trie>();   // the last a period or comma
    digit->classes = kNumberClass;
    end_mark->classes = kNumberClass;
    if (digit_next)
      for (int d = '0'; d <= '9'; d++)
        if (code_of(uint8_t(d))) digit->kids[code_of(uint8_t(d))] = digit_next, mark->kids[code_of(uint8_t(d))] = digit_next,
                                   end_mark->kids[code_of(uint8_t(d))] = digit_next;
    if (mark_next)
      for (unsigned char m : opt.number_marks)
        if (code_of(m)) digit->kids[code_of(m)] = m == '.' || m == ',' ? end_mark_next : mark_next;
    digit_next = digit;
    mark_next = mark;
    end_mark_next = end_mark;
  }
  // digit_next is now the node after one digit; a sign leads to a node
  // that needs a digit.
  auto signed_start = std::make_shared<Trie>();
  for (int d = '0'; d <= '9'; d++) {
    const uint8_t c = code_of(uint8_t(d));
    if (!c) continue;
    signed_start->kids[c] = digit_next;
    if (!root->kids.count(c)) root->kids[c] = digit_next;
  }
  for (unsigned char s : opt.number_sign)
    if (code_of(s) && !root->kids.count(code_of(s))) root->kids[code_of(s)] = signed_start;
}

void add_punctuation(Trie* root, const Alphabet& a, const LexOptions& opt) {
  std::map<uint32_t, std::shared_ptr<Trie>> tails;
  auto code_of = [&](unsigned char c) { return a.valid[c] && !a.fillers[c] ? a.code[c] : 0; };
  std::map<uint32_t, std::shared_ptr<Trie>> chains;
  auto tail_of = [&](uint32_t classes) {
    auto& t = tails[classes];
    if (t) return t;
    auto closing = std::make_shared<Trie>();
    closing->classes = classes;
    t = std::make_shared<Trie>();
    t->classes = classes;
    for (unsigned char c : opt.closing)
      if (code_of(c)) t->kids[code_of(c)] = closing;
    return t;
  };
  auto marks_of = [&](uint32_t classes) {
    auto& m = chains[classes];
    if (m) return m;
    m = std::make_shared<Trie>();
    for (unsigned char c : opt.trailing)
      if (code_of(c)) m->kids[code_of(c)] = tail_of(classes);
    return m;
  };
  std::vector<Trie*> stack = {root};
  std::set<const Trie*> seen;  // a node reached through several parents is done once
  while (!stack.empty()) {
    Trie* t = stack.back();
    stack.pop_back();
    if (!seen.insert(t).second) continue;
    for (auto& [c, k] : t->kids) stack.push_back(k.get());
    if (!t->classes || t == root) continue;
    bool any = false;
    for (unsigned char c : opt.trailing) any = any || code_of(c);
    if (any) t->marks = marks_of(t->classes);
  }
  if (opt.leading.empty()) return;
  auto opened = std::make_shared<Trie>();
  opened->kids = root->kids;
  for (unsigned char c : opt.leading)
    if (code_of(c) && !root->kids.count(code_of(c))) root->kids[code_of(c)] = opened;
}

// Ids: equal subtrees share one (unless tails are not shared).
struct Ids {
  std::map<std::vector<uint32_t>, int> by_signature;
  int next = 0;
  bool share;
  int of(Trie* t) {
    if (t->id >= 0) return t->id;  // reached before through another parent
    std::vector<uint32_t> sig = {t->classes};
    for (auto& [c, k] : t->kids) {
      sig.push_back(c);
      sig.push_back(static_cast<uint32_t>(of(k.get())));
    }
    if (t->marks) {
      sig.push_back(0x100);
      sig.push_back(static_cast<uint32_t>(of(t->marks.get())));
    }
    if (!share) return t->id = next++;
    auto it = by_signature.find(sig);
    if (it != by_signature.end()) return t->id = it->second;
    return t->id = by_signature[sig] = next++;
  }
};

bool has_chain(const Trie* t) { return t->classes || !t->kids.empty() || t->marks; }

struct Emitter {
  std::vector<uint8_t> s;
  const LexOptions& opt;
  std::map<int, uint32_t> chain_at;   // chain id -> position
  std::map<int, int> refs;            // chain id -> reference number (1-byte first)
  std::map<int, int> uses;            // how often each chain is named
  int vf_cycle = 0;

  explicit Emitter(const LexOptions& o) : opt(o) {}

  void count(const Trie* t) {
    for (auto [c, k] : all_kids(t)) {
      if (!has_chain(k)) continue;
      if (uses[k->id]++ == 0) count(k);
    }
    if (t->marks && !dense_chain(t) && uses[t->marks->id]++ == 0) count(t->marks.get());
  }

  void pointer(uint32_t pos) {
    s.push_back(static_cast<uint8_t>(kT8 + (pos >> 16)));
    s.push_back(static_cast<uint8_t>(pos >> 8));
    s.push_back(static_cast<uint8_t>(pos));
    if (!opt.value_fields) return;
    int len = opt.value_field_len ? opt.value_field_len : 1 + 2 * (vf_cycle++ % 3);
    if (len == 1) s.push_back(7);
    if (len == 3) s.insert(s.end(), {0, 9, 9});
    if (len == 5) s.insert(s.end(), {0, 0, 5, 5, 5});
  }

  // The children item of a node whose subtree is t: a pointer or a
  // reference to its chain, or the chain itself when `inline_ok` and it is
  // not written yet.
  void children_item(const Trie* t, bool inline_ok) {
    if (!has_chain(t)) {
      s.push_back(0);
      return;
    }
    auto it = chain_at.find(t->id);
    if (it == chain_at.end()) {
      if (inline_ok) {
        write(t);
        return;
      }
      it = chain_at.find(t->id);
    }
    auto r = refs.find(t->id);
    if (r != refs.end() && r->second < opt.one_byte_refs) {
      s.push_back(static_cast<uint8_t>(kT6 + r->second));
    } else if (r != refs.end()) {
      const int i = r->second - opt.one_byte_refs;
      s.push_back(static_cast<uint8_t>(kT7 + (i >> 8)));
      s.push_back(static_cast<uint8_t>(i & 0xFF));
    } else {
      pointer(it->second);
    }
  }

  // Writes, before t's chain, the chains of all its children but the last
  // (so that a sibling walk steps over pointers, not subtrees), and does
  // the same for the last child's chain, which goes inline.
  // With marks, every child is named by a pointer and the marks' chain is
  // written before.
  void prepare(const Trie* t) {
    if (dense_chain(t)) {
      for (auto [c, kid] : all_kids(t))
        if (has_chain(kid) && !chain_at.count(kid->id)) emit(kid);
      return;
    }
    if (t->marks) emit(t->marks.get());
    // The last child by its code: one node may be the child of several.
    if (t->kids.empty()) return;
    const auto kids = chain_order(t);
    const uint8_t last_code = t->marks ? 0 : kids.back().first;
    const Trie* last = kids.back().second;
    for (auto [c, kid] : kids)
      if ((t->marks || c != last_code) && has_chain(kid) && !chain_at.count(kid->id)) emit(kid);
    if (!t->marks && has_chain(last) && !chain_at.count(last->id)) prepare(last);
  }

  // Words that end in a subtree (paths, so shared tails count each time).
  static double weight(const Trie* t) {
    if (t->words >= 0) return t->words;
    double w = t->classes ? 1 : 0;
    for (auto& [c, kid] : t->kids) w += weight(kid.get());
    if (t->marks) w += weight(t->marks.get());
    const_cast<Trie*>(t)->words = w;
    return w;
  }

  // A chain's children, those with most words last: the last one's chain
  // follows inline (when no marks follow), so the most frequent step of a
  // lookup reads on in the same place.
  std::vector<std::pair<uint8_t, const Trie*>> chain_order(const Trie* t) {
    std::vector<std::pair<uint8_t, const Trie*>> kids;
    for (auto& [c, kid] : t->kids) kids.push_back({c, kid.get()});
    std::stable_sort(kids.begin(), kids.end(),
                     [&](const auto& x, const auto& y) { return weight(x.second) < weight(y.second); });
    return kids;
  }

  // t's chain, wherever it is needed first; returns its position.
  uint32_t emit(const Trie* t) {
    auto it = chain_at.find(t->id);
    if (it != chain_at.end()) return it->second;
    prepare(t);
    write(t);
    return chain_at[t->id];
  }

  uint8_t dense = 0;  // the dense code

  // Marks after a word do not make its node dense: nearly every word end
  // has them.
  bool dense_chain(const Trie* t) const {
    return opt.dense_min > 0 && int(t->kids.size()) >= opt.dense_min;
  }

  // A dense node with its table inline: a slot per code, each the child's
  // node byte and a pointer to its chain (or zeros).
  void write_dense(const Trie* t) {
    s.push_back(static_cast<uint8_t>(kT9 + dense));
    const size_t table = s.size();
    s.resize(s.size() + dense, 0);
    for (uint32_t c = 0; c < dense; c += 4) s[table + c] = static_cast<uint8_t>(kT9 + dense);
    for (auto [c, kid] : all_kids(t)) {
      s[table + c] = static_cast<uint8_t>(kT9 + c + (kid->classes ? 1 : 0));
      if (!has_chain(kid)) continue;
      const uint32_t pos = chain_at[kid->id];
      s[table + c + 1] = static_cast<uint8_t>(kT8 + (pos >> 16));
      s[table + c + 2] = static_cast<uint8_t>(pos >> 8);
      s[table + c + 3] = static_cast<uint8_t>(pos);
    }
  }

  // t's chain written here: its class list, then its children; prepared.
  void write(const Trie* t) {
    chain_at[t->id] = static_cast<uint32_t>(s.size());
    if (dense_chain(t)) {
      if (t->classes) {
        s.push_back(static_cast<uint8_t>(kT9 + 2));
        int left = __builtin_popcount(t->classes);
        for (int b = 0; b < 32; b++) {
          if (!(t->classes & (1u << b))) continue;
          s.push_back(static_cast<uint8_t>(kT9 + 4 * b + 1 + (--left ? 2 : 0)));
          s.push_back(0);
        }
      }
      write_dense(t);
      return;
    }
    const bool marks = t->marks != nullptr;
    const size_t m = t->kids.size() + (t->classes ? 1 : 0) + (marks ? 1 : 0);
    size_t k = 0;
    if (t->classes) {
      s.push_back(static_cast<uint8_t>(kT9 + (++k < m ? 2 : 0)));
      int left = __builtin_popcount(t->classes);
      for (int b = 0; b < 32; b++) {
        if (!(t->classes & (1u << b))) continue;
        s.push_back(static_cast<uint8_t>(kT9 + 4 * b + 1 + (--left ? 2 : 0)));
        s.push_back(0);
      }
    }
    for (auto [c, kid] : chain_order(t)) {
      const bool last = ++k == m;
      s.push_back(static_cast<uint8_t>(kT9 + c + (kid->classes ? 1 : 0) + (last ? 0 : 2)));
      children_item(kid, last);
    }
    if (marks) children_item(t->marks.get(), false);  // the next sibling: the marks' chain
  }

  // An entry's root: its node byte and its children, in a dense node when
  // asked.
  uint32_t root(const Trie* t, uint8_t dense) {
    if (!opt.dense_root) {
      if (has_chain(t)) emit(t);
      const uint32_t at = static_cast<uint32_t>(s.size());
      s.push_back(static_cast<uint8_t>(kT9 + (t->classes ? 1 : 0)));
      children_item(t, false);
      return at;
    }
    const uint32_t at = static_cast<uint32_t>(s.size());
    s.push_back(static_cast<uint8_t>(kT9 + (t->classes ? 1 : 0)));
    s.push_back(static_cast<uint8_t>(kT9 + dense));
    const size_t table = s.size();
    s.resize(s.size() + dense, 0);
    for (uint32_t c = 0; c < dense; c += 4) s[table + c] = static_cast<uint8_t>(kT9 + dense);
    // The class list of the empty word in slot 0, children after the table.
    std::vector<std::pair<uint32_t, uint32_t>> patch;
    if (t->classes) {
      Trie holder;
      holder.classes = t->classes;
      holder.id = -2 - static_cast<int>(table);
      const uint32_t pos = emit(&holder);
      patch.push_back({0, pos + 1});
      s[table] = kT9;
    }
    for (auto& [c, kid] : t->kids) {
      s[table + c] = static_cast<uint8_t>(kT9 + c + (kid->classes ? 1 : 0));
      if (!has_chain(kid.get())) continue;
      patch.push_back({c, emit(kid.get())});
    }
    for (auto [c, pos] : patch) {
      s[table + c + 1] = static_cast<uint8_t>(kT8 + (pos >> 16));
      s[table + c + 2] = static_cast<uint8_t>(pos >> 8);
      s[table + c + 3] = static_cast<uint8_t>(pos);
    }
    return at;
  }
};

void put16(std::vector<uint8_t>& v, size_t at, unsigned x) {
  v[at] = static_cast<uint8_t>(x >> 8);
  v[at + 1] = static_cast<uint8_t>(x);
}

}  // namespace

LexOptions lex_word_list_options() {
  LexOptions opt;
  opt.dense_root = true;  // one slot access for the first letter
  opt.dense_min = 8;      // and for every node of eight children or more
  opt.leading = "(\"'\x81\x83";
  opt.trailing = ".,;:!?)\"'\x82\x84";
  opt.closing = ")\"'\x82\x84";
  opt.numbers = true;
  opt.capitalised = true;
  return opt;
}

bool lex_latin1(const std::string& utf8, std::string* out) {
  out->clear();
  for (size_t i = 0; i < utf8.size(); i++) {
    const uint8_t c = static_cast<uint8_t>(utf8[i]);
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size() && (uint8_t(utf8[i + 1]) & 0xC0) == 0x80) {
      const unsigned v = (c & 0x1F) << 6 | (uint8_t(utf8[i + 1]) & 0x3F);
      if (v > 255 || v < 0x80) return false;
      out->push_back(static_cast<char>(v));
      i++;
    } else {
      return false;
    }
  }
  return true;
}

LexImage lex_build_image(const std::vector<LexWord>& words, const LexOptions& opt) {
  LexImage img;
  const Alphabet a = make_alphabet(words, opt);
  const uint8_t dense = static_cast<uint8_t>(4 * a.n);
  Trie main, names;
  for (const LexWord& w : words) {
    std::vector<uint8_t> codes;
    bool ok = !w.text.empty() && w.classes != 0;
    for (unsigned char ch : w.text) {
      if (!ok || !a.valid[ch]) {
        ok = false;
        break;
      }
      for (int k = 0; k < a.fillers[ch]; k++) codes.push_back(kFillerCode);
      codes.push_back(a.code[ch]);
    }
    if (!ok) {
      img.left_out.push_back(w.text);
      continue;
    }
    insert(&main, codes, w.classes);
    if (opt.entries > 1 && (w.classes & 0x8000)) insert(&names, codes, w.classes);
    const uint8_t first = static_cast<uint8_t>(w.text[0]);
    if (opt.capitalised && !(w.classes & 0x8000) && is_upper(static_cast<uint8_t>(first - 32)) &&
        lower_of(static_cast<uint8_t>(first - 32)) == first) {
      codes.insert(codes.begin(), kFillerCode);  // the capital: one filler more
      insert(&main, codes, w.classes);
    }
    img.words++;
  }
  if (opt.numbers) add_numbers(&main, a, opt);
  add_punctuation(&main, a, opt);
  add_punctuation(&names, a, opt);
  Ids ids{{}, 0, opt.share_tails};
  ids.of(&main);
  ids.of(&names);
  Emitter em(opt);
  em.dense = dense;
  em.count(&main);
  em.count(&names);
  // References go to the chains named most often.
  std::vector<std::pair<int, int>> order;
  for (auto [id, n] : em.uses)
    if (n > 1) order.push_back({-n, id});
  std::sort(order.begin(), order.end());
  const int nrefs = std::min<int>(static_cast<int>(order.size()), opt.one_byte_refs + opt.two_byte_refs);
  for (int i = 0; i < nrefs; i++) em.refs[order[i].second] = i;

  uint32_t roots[2];
  roots[0] = em.root(&main, dense);
  roots[1] = opt.entries > 1 ? em.root(&names, dense) : 0;
  if (em.s.size() > size_t(kT9 - kT8) * 65536) {
    img.bytes.clear();  // more pages than the node bytes leave room for
    return img;
  }
  img.storage_size = static_cast<uint32_t>(em.s.size());
  if (img.storage_size % 65536 == 0) em.s.push_back(0), img.storage_size++;

  // Tables area: code map record and its table, entry list, descriptors,
  // reference tables.
  const size_t header = opt.extended_header ? 92 : 72;
  std::vector<uint8_t> t;
  const size_t map_rec = t.size();
  t.resize(t.size() + 10, 0);
  const size_t map_table = t.size();
  const int width = opt.two_byte_map ? 2 : 1;
  for (int c = 1; c < 256; c++) {
    if (!a.valid[c]) {
      t.push_back(255);
      if (width == 2) t.push_back(0);
    } else if (width == 2) {
      t.push_back(a.code[c]);
      t.push_back(a.fillers[c]);
    } else {
      t.push_back(static_cast<uint8_t>(a.code[c] | a.fillers[c]));
    }
  }
  t[map_rec] = 10;
  t[map_rec + 1] = 255;  // last character
  t[map_rec + 5] = 1;    // first character
  put16(t, map_rec + 6, 255);
  put16(t, map_rec + 8, static_cast<unsigned>(header + map_table));
  const int entries = opt.entries > 1 ? 2 : 1;
  const size_t list = t.size();
  t.resize(t.size() + 2 * entries, 0);
  for (int e = 0; e < entries; e++) {
    const size_t d = t.size();
    t.resize(t.size() + 32, 0);
    put16(t, list + 2 * e, static_cast<unsigned>(header + d));
    t[d + 9] = static_cast<uint8_t>(roots[e] >> 16);
    t[d + 10] = static_cast<uint8_t>(roots[e] >> 8);
    t[d + 11] = static_cast<uint8_t>(roots[e]);
    if (e == 0 && opt.accept_additions) t[d + 19] = 0x02;
  }
  const size_t refs1 = t.size();
  std::vector<std::pair<int, uint32_t>> ref_pos;
  for (auto [id, r] : em.refs) ref_pos.push_back({r, em.chain_at[id]});
  std::sort(ref_pos.begin(), ref_pos.end());
  for (auto [r, pos] : ref_pos) {
    if (r == opt.one_byte_refs) break;
    t.insert(t.end(), {static_cast<uint8_t>(pos >> 16), static_cast<uint8_t>(pos >> 8), static_cast<uint8_t>(pos)});
  }
  const size_t refs2 = t.size();
  for (auto [r, pos] : ref_pos)
    if (r >= opt.one_byte_refs)
      t.insert(t.end(), {static_cast<uint8_t>(pos >> 16), static_cast<uint8_t>(pos >> 8), static_cast<uint8_t>(pos)});

  std::vector<uint8_t> h(header, 0);
  h[4] = a.n;
  h[5] = 3;
  h[6] = kT6, h[7] = kT7, h[8] = kT8, h[9] = kT9;
  put16(h, 12, static_cast<unsigned>(header + refs1));
  put16(h, 14, static_cast<unsigned>(header + refs2));
  put16(h, 18, static_cast<unsigned>(header + t.size()));
  put16(h, 20, static_cast<unsigned>(header + map_rec));
  h[23] = kFillerCode;
  h[32] = static_cast<uint8_t>(header);
  h[34] = static_cast<uint8_t>((opt.value_fields ? 1 : 0) | (opt.two_byte_map ? 2 : 0));
  h[35] = dense;
  put16(h, 42, static_cast<unsigned>(header + list));
  h[47] = static_cast<uint8_t>(entries);
  h[68] = static_cast<uint8_t>(img.storage_size >> 24);
  h[69] = static_cast<uint8_t>(img.storage_size >> 16);
  h[70] = static_cast<uint8_t>(img.storage_size >> 8);
  h[71] = static_cast<uint8_t>(img.storage_size);
  if (opt.extended_header) h[82] = 1;
  img.bytes = h;
  img.bytes.insert(img.bytes.end(), t.begin(), t.end());
  img.bytes.insert(img.bytes.end(), em.s.begin(), em.s.end());
  return img;
}
