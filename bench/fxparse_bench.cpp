// bench_fxparse: the settings and phonebook parsers on texts of 10 thousand
// and 100 thousand lines. Each line `fxparse_<text> ours=<ns a line at
// 100k> ref=<ns a line at 10k> ratio=...`: a parser whose time grows with
// the lines already read shows a ratio far above 1. Exits non-zero when a
// parse fails or gives other than the text's records, or a ratio passes 4.
#include <cstdio>
#include <string>

#include "bench_util.h"
#include "fxkit/phonebook.h"
#include "fxkit/settings.h"

namespace {

std::string hex4(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

// Settings lines all distinct, or all the same item.
std::string settings_text(int lines, bool repeat) {
  std::string t;
  for (int i = 0; i < lines; i++) {
    const int section = repeat ? 32220 : 1000 + i / 100, item = repeat ? 32221 : i % 100;
    t += std::to_string(section) + " " + std::to_string(item) + " value " + std::to_string(i) + "\n";
  }
  return t;
}

// One book of persons, each with `props` properties after its line.
std::string phonebook_text(int lines, int props) {
  std::string t = "book 0b01 Office\n";
  for (int i = 1; i < lines;) {
    t += "person " + hex4(unsigned(i)) + " Person " + std::to_string(i) + "\n";
    i++;
    for (int k = 0; k < props && i < lines; k++, i++) {
      char tag[16];
      std::snprintf(tag, sizeof tag, "%08X", 0x6000001Eu + (unsigned(k) << 16));
      t += std::string("prop ") + tag + " text " + std::to_string(i) + "\n";
    }
  }
  return t;
}

bool ok = true;

// ns a line of parse(text) at 100k and at 10k lines.
template <class Make, class Parse>
void run(const char* name, Make make, Parse parse) {
  double per[2];
  const int sizes[2] = {100000, 10000};
  for (int s = 0; s < 2; s++) {
    const std::string text = make(sizes[s]);
    const int reps = s == 0 ? 3 : 10;
    per[s] = bench::best_ns([&] { ok = parse(text) && ok; }, reps) / sizes[s];
  }
  bench::report(name, per[0], per[1]);
  if (per[0] > 4 * per[1]) {
    std::printf("%s: a line takes %.1fx longer at 100k lines\n", name, per[0] / per[1]);
    ok = false;
  }
}

bool parse_settings(const std::string& text, size_t want) {
  kit_settings s;
  int bad = 0;
  return kit_settings_parse(&s, text.data(), text.size(), &bad) == KIT_OK && s.items.size() == want;
}

bool parse_phonebook(const std::string& text) {
  IPL_Memory* m = nullptr;
  int bad = 0;
  if (pb_session_parse(text.data(), text.size(), "", &m, &bad) != PL_OK) return false;
  // Every record and property comes back as it was written.
  const bool same = pb_session_text(m) == text;
  m->Release();
  return same;
}

}  // namespace

int main() {
  run("fxparse_settings_distinct", [](int n) { return settings_text(n, false); },
      [](const std::string& t) {
        size_t lines = 0;
        for (char c : t) lines += c == '\n';
        return parse_settings(t, lines);
      });
  run("fxparse_settings_repeated", [](int n) { return settings_text(n, true); },
      [](const std::string& t) { return parse_settings(t, 1); });
  // A record a line would pass the store's 100 thousand records.
  run("fxparse_phonebook_records", [](int n) { return phonebook_text(n, 1); }, parse_phonebook);
  run("fxparse_phonebook_props", [](int n) { return phonebook_text(n, 40); }, parse_phonebook);
  if (!ok) std::printf("bench_fxparse: FAILED\n");
  return ok ? 0 : 1;
}
