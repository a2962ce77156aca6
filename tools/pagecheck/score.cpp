// score.cpp: error rates of a recognised text against its truth.
//
//   pc_from_engine, pc_from_utf8, pc_fold, pc_edit_distance, pc_score
#include "score.h"

#include <algorithm>

namespace {

// A byte 0xAD in the engine's text keeps its value through pc_from_engine, so both readings bring
// the soft hyphen to pc_fold as this code.
constexpr uint32_t kSoftHyphen = 0xAD;

// The no-break space 0xA0 counts as white space, so it folds to a plain space.
bool is_space(uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xA0 || c == '\f' || c == '\v'; }
bool is_line_end(uint32_t c) { return c == '\n' || c == '\r'; }

// Levenshtein with two rows over any sequence of comparable items.
template <typename T, typename Eq>
size_t levenshtein(const std::vector<T>& a, const std::vector<T>& b, Eq eq) {
  // While row i is filled, prev[j] is the distance between the first i - 1 items of a and the
  // first j of b. Two rows are enough because a cell looks only at its left, upper and upper-left
  // neighbours.
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) prev[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      const size_t sub = prev[j - 1] + (eq(a[i - 1], b[j - 1]) ? 0 : 1);
      cur[j] = std::min({sub, prev[j] + 1, cur[j - 1] + 1});
    }
    // The finished row is now in prev, which is why the result is read there. With an empty a the
    // loop never runs and the result is b.size().
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

bool same_char(uint32_t a, uint32_t b) { return a == b && a != PC_REJECT; }

// Splits at ' ' alone, so the text must have been through pc_fold, which leaves no other white
// space.
std::vector<std::vector<uint32_t>> words_of(const std::vector<uint32_t>& folded) {
  std::vector<std::vector<uint32_t>> words;
  std::vector<uint32_t> w;
  for (uint32_t c : folded) {
    if (c == ' ') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w.push_back(c);
    }
  }
  if (!w.empty()) words.push_back(w);
  return words;
}

// A word with a reject in it matches no word.
bool same_word(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  // Equal vectors may both hold PC_REJECT at the same place, so equality alone would let them
  // match.
  return a == b && std::find(a.begin(), a.end(), PC_REJECT) == a.end();
}

// Insertions count as errors, so the rate can pass 100: 5 errors against 2 true characters give
// 250. An empty truth gives 0 or 100 rather than a division by zero.
double percent(size_t errors, size_t of, size_t read) {
  if (of == 0) return read == 0 ? 0.0 : 100.0;
  return 100.0 * double(errors) / double(of);
}

}  // namespace

std::vector<uint32_t> pc_from_engine(const std::string& text) {
  std::vector<uint32_t> out;
  out.reserve(text.size());
  // Taken as unsigned so that codes from 0x80 up reach the cases as positive values.
  for (unsigned char c : text) {
    switch (c) {
      case 0x81: out.push_back(0x2018); break;
      case 0x82: out.push_back(0x2019); break;
      case 0x83: out.push_back(0x201C); break;
      case 0x84: case 0x8B: out.push_back(0x201D); break;
      case 0x85: out.push_back(0x2014); break;
      case 0x86: out.push_back(0x2022); break;
      case 0x8A: out.push_back(0x201A); break;
      case 0x89: out.push_back(PC_REJECT); break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

std::vector<uint32_t> pc_from_utf8(const std::string& text) {
  std::vector<uint32_t> out;
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The count of continuation bytes, or -1 for a byte that cannot start a sequence.
    int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    uint32_t cp = more == 0 ? c : more == 1 ? c & 0x1Fu : more == 2 ? c & 0x0Fu : c & 0x07u;
    // A sequence cut off by the end of the text is malformed too.
    bool ok = more >= 0 && i + size_t(more) < n;
    for (int k = 1; ok && k <= more; k++) {
      const unsigned char d = static_cast<unsigned char>(text[i + size_t(k)]);
      if ((d & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (d & 0x3Fu);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      // Only one byte is skipped, so E2 41 gives U+FFFD and then 'A'.
      i++;
      continue;
    }
    out.push_back(cp);
    i += size_t(more) + 1;
  }
  return out;
}

std::vector<uint32_t> pc_fold(const std::vector<uint32_t>& text) {
  // Marks first, soft hyphens need to see the line ends.
  std::vector<uint32_t> marks;
  marks.reserve(text.size());
  for (uint32_t c : text) {
    switch (c) {
      case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032: marks.push_back('\''); break;
      case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033: marks.push_back('"'); break;
      case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212:
        marks.push_back('-');
        break;
      case 0xFB00: marks.insert(marks.end(), {'f', 'f'}); break;
      case 0xFB01: marks.insert(marks.end(), {'f', 'i'}); break;
      case 0xFB02: marks.insert(marks.end(), {'f', 'l'}); break;
      case 0xFB03: marks.insert(marks.end(), {'f', 'f', 'i'}); break;
      case 0xFB04: marks.insert(marks.end(), {'f', 'f', 'l'}); break;
      case 0xFB05: case 0xFB06: marks.insert(marks.end(), {'s', 't'}); break;
      default: marks.push_back(c); break;
    }
  }
  std::vector<uint32_t> out;
  out.reserve(marks.size());
  // A space is written only when a visible character follows, which collapses runs and drops white
  // space at both ends.
  bool pending_space = false;
  for (size_t i = 0; i < marks.size(); i++) {
    const uint32_t c = marks[i];
    if (c == kSoftHyphen) {
      size_t j = i + 1;
      bool line_end = false;
      while (j < marks.size() && is_space(marks[j])) line_end |= is_line_end(marks[j++]);
      // "exam", soft hyphen, newline, "ple" becomes "example". A soft hyphen that ends the text is
      // dropped as well.
      if (line_end || j == marks.size()) {
        // The word goes on after the white space.
        i = j - 1;
        continue;
      }
      if (pending_space && !out.empty()) out.push_back(' ');
      pending_space = false;
      out.push_back('-');
      continue;
    }
    if (is_space(c)) {
      pending_space = true;
      continue;
    }
    if (pending_space && !out.empty()) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

size_t pc_edit_distance(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  return levenshtein(a, b, same_char);
}

PC_SCORE pc_score(const std::vector<uint32_t>& truth, const std::vector<uint32_t>& read) {
  const std::vector<uint32_t> t = pc_fold(truth), r = pc_fold(read);
  PC_SCORE s;
  s.chars = t.size();
  s.char_errors = pc_edit_distance(t, r);
  s.cer = percent(s.char_errors, s.chars, r.size());
  const auto tw = words_of(t), rw = words_of(r);
  s.words = tw.size();
  // "a cot sat" for "a cat sat" is one character error in 9 but one word error in 3.
  s.word_errors = levenshtein(tw, rw, same_word);
  s.wer = percent(s.word_errors, s.words, rw.size());
  return s;
}
