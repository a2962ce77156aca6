// settings.cpp: the utility library stand-in.
//
// Holds: the settings store and its file, the ordinal setting calls, packed
// dates and times, dialing locations, dialable numbers, name and number
// break-down, time and date control formats, the dialing set-up.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "fxkit/kit.h"
#include "fxkit/settings.h"
#include "kit_text.h"

namespace {

constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxItems = 100000;

bool read_num(const char* p, const char* end, const char** next, int* out) {
  while (p < end && *p == ' ') p++;
  const char* s = p;
  long long v = 0;
  while (p < end && *p >= '0' && *p <= '9' && p - s < 10) v = v * 10 + (*p++ - '0');
  if (p == s || (p < end && *p != ' ') || v > INT32_MAX) return false;
  *out = (int)v;
  *next = p;
  return true;
}

void copy_bounded(char* dst, size_t size, const std::string& s) {
  if (!dst || size == 0) return;
  size_t n = std::min(s.size(), size - 1);
  std::memcpy(dst, s.data(), n);
  dst[n] = 0;
}

kit_settings* bound_settings() {
  kit_app* app = kit_bound_app();
  return app ? &app->settings : nullptr;
}

uint64_t key_of(int section, int item) {
  return (uint64_t)(uint32_t)section << 32 | (uint32_t)item;
}

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

bool ieq(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return true;
}

// Reads n digits (exactly when exact, else 1..n) at *p.
bool digits(const char** p, int n, bool exact, int* out) {
  int v = 0, k = 0;
  while (k < n && **p >= '0' && **p <= '9') {
    v = v * 10 + (**p - '0');
    (*p)++;
    k++;
  }
  if (k == 0 || (exact && k != n)) return false;
  *out = v;
  return true;
}

}  // namespace

int kit_settings_parse(kit_settings* s, const char* text, size_t len, int* bad) {
  if (bad) *bad = 0;
  if (!s || (!text && len)) return KIT_ERR_ARG;
  std::vector<kit_setting> items;
  std::unordered_map<uint64_t, size_t> index;
  size_t i = 0;
  int line = 0;
  while (i < len) {
    size_t e = i;
    while (e < len && text[e] != '\n') e++;
    line++;
    const char* p = text + i;
    const char* end = text + e;
    i = e + 1;
    while (end > p && end[-1] == '\r') end--;
    if ((size_t)(end - p) > kMaxLine || items.size() >= kMaxItems) {
      if (bad) *bad = line;
      return KIT_ERR_LIMIT;
    }
    const char* q = p;
    while (q < end && *q == ' ') q++;
    if (q == end || *q == '#') continue;
    int section = 0, item = 0;
    if (!read_num(q, end, &q, &section) || !read_num(q, end, &q, &item)) {
      if (bad) *bad = line;
      return KIT_ERR_ARG;
    }
    if (q < end) q++;  // the blank before the value
    std::string value(q, (size_t)(end - q));
    auto at = index.emplace(key_of(section, item), items.size());
    if (at.second)
      items.push_back({section, item, std::move(value)});
    else
      items[at.first->second].value = std::move(value);
  }
  s->items = std::move(items);
  s->index = std::move(index);
  return KIT_OK;
}

int kit_settings_load(kit_settings* s, const char* path) {
  if (!s || !path) return KIT_ERR_ARG;
  s->path = path;
  std::string text;
  switch (kit_read_text(path, 64u << 20, &text)) {
    case KIT_READ_MISSING:
      s->items.clear();
      s->index.clear();
      return KIT_OK;
    case KIT_READ_TOO_LARGE: return KIT_ERR_LIMIT;
    case KIT_READ_ERROR: return KIT_ERR_IO;
    case KIT_READ_OK: break;
  }
  int bad = 0;
  return kit_settings_parse(s, text.data(), text.size(), &bad);
}

std::string kit_settings_text(const kit_settings* s) {
  std::string out;
  for (const auto& it : s->items) {
    std::string v = it.value;
    std::replace(v.begin(), v.end(), '\n', ' ');
    out += std::to_string(it.section) + " " + std::to_string(it.item) + " " + v + "\n";
  }
  return out;
}

int kit_settings_save(const kit_settings* s) {
  if (!s) return KIT_ERR_ARG;
  if (s->path.empty()) return KIT_OK;
  std::string tmp = s->path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return KIT_ERR_IO;
  std::string text = kit_settings_text(s);
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), s->path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return KIT_ERR_IO;
  }
  return KIT_OK;
}

const std::string* kit_settings_get(const kit_settings* s, int section, int item) {
  if (!s) return nullptr;
  auto at = s->index.find(key_of(section, item));
  return at == s->index.end() ? nullptr : &s->items[at->second].value;
}

void kit_settings_set(kit_settings* s, int section, int item, const std::string& value) {
  auto at = s->index.emplace(key_of(section, item), s->items.size());
  if (at.second)
    s->items.push_back({section, item, value});
  else
    s->items[at.first->second].value = value;
}

int pkru_read_yesno(int, int section, int item, int* value) {
  const std::string* v = kit_settings_get(bound_settings(), section, item);
  if (!v || !value) return 0;
  if (ieq(*v, "yes") || *v == "1") *value = 1;
  else if (ieq(*v, "no") || *v == "0") *value = 0;
  else return 0;
  return 1;
}

int pkru_write_yesno(int, int section, int item, int value) {
  kit_settings* s = bound_settings();
  if (!s) return 0;
  kit_settings_set(s, section, item, value ? "1" : "0");
  return kit_settings_save(s) == KIT_OK;
}

int pkru_read_number(int, int section, int item, int* value) {
  const std::string* v = kit_settings_get(bound_settings(), section, item);
  if (!v || !value || v->empty() || v->size() > 11) return 0;
  long long n = 0;
  size_t i = (*v)[0] == '-' ? 1 : 0;
  if (i == v->size()) return 0;
  for (; i < v->size(); i++) {
    if (!std::isdigit((unsigned char)(*v)[i])) return 0;
    n = n * 10 + ((*v)[i] - '0');
  }
  if ((*v)[0] == '-') n = -n;
  if (n < INT32_MIN || n > INT32_MAX) return 0;  // not a 32-bit number
  *value = (int)n;
  return 1;
}

int pkru_write_number(int, int section, int item, int value) {
  kit_settings* s = bound_settings();
  if (!s) return 0;
  kit_settings_set(s, section, item, std::to_string(value));
  return kit_settings_save(s) == KIT_OK;
}

uint16_t pkru_pack_date(int year, int month, int day) {
  year = clampi(year, 1980, 2107);
  month = clampi(month, 1, 12);
  day = clampi(day, 1, 31);
  return (uint16_t)(((year - 1980) << 9) | (month << 5) | day);
}

void pkru_unpack_date(uint16_t packed, int* year, int* month, int* day) {
  *year = 1980 + (packed >> 9);
  *month = (packed >> 5) & 15;
  *day = packed & 31;
}

uint16_t pkru_pack_time(int hour, int minute, int second) {
  hour = clampi(hour, 0, 23);
  minute = clampi(minute, 0, 59);
  second = clampi(second, 0, 59);
  return (uint16_t)(((hour + 1) << 11) | (minute << 5) | (second / 2));
}

void pkru_unpack_time(uint16_t packed, int* hour, int* minute, int* second) {
  *hour = (packed >> 11) - 1;
  *minute = (packed >> 5) & 63;
  *second = (packed & 31) * 2;
}

std::vector<CLocationData> kit_locations(int* current) {
  std::vector<CLocationData> out;
  if (current) *current = -1;
  kit_settings* s = bound_settings();
  if (!s) return out;
  for (int item = 1; item < 1000; item++) {
    const std::string* v = kit_settings_get(s, KIT_SECTION_LOCATIONS, item);
    if (!v) break;
    size_t bar = v->find('|');
    CLocationData d;
    d.name = v->substr(0, bar);
    if (bar != std::string::npos) d.prefix = v->substr(bar + 1);
    out.push_back(d);
  }
  const std::string* cur = kit_settings_get(s, KIT_SECTION_LOCATIONS, 0);
  if (cur && current)
    for (size_t i = 0; i < out.size(); i++)
      if (ieq(out[i].name, *cur)) {
        *current = (int)i;
        break;
      }
  return out;
}

int pkru_load_location(CLocationData* loc) {
  int cur = -1;
  std::vector<CLocationData> all = kit_locations(&cur);
  if (cur < 0 || !loc) return 0;
  *loc = all[(size_t)cur];
  return 1;
}

int kit_select_location(const char* name) {
  kit_settings* s = bound_settings();
  int cur = -1;
  std::vector<CLocationData> all = kit_locations(&cur);
  for (const auto& l : all)
    if (ieq(l.name, name)) {
      kit_settings_set(s, KIT_SECTION_LOCATIONS, 0, l.name);
      kit_settings_save(s);
      return 1;
    }
  return 0;
}

int pkru_dial_number(const char* country, const char* area, const char* local, int flags,
                     char* out, size_t size) {
  std::string c = country ? country : "", a = area ? area : "", l = local ? local : "";
  std::string n;
  if (!(flags & 0x4)) {
    if (!c.empty() || !a.empty()) n = "+";
    if (!c.empty()) n += c + " ";
    if (!a.empty()) n += "(" + a + ") ";
    n += l;
  } else {
    if (flags & 0x20) n += "00" + c;
    else if ((flags & 3) == 2) n += "1";
    if (flags & (0x8 | 0x20)) n += a;
    n += l;
  }
  copy_bounded(out, size, n);
  return (int)std::min(n.size(), size ? size - 1 : 0);
}

void PBBreakDownName(const char* full, char* given, char* surname, size_t size) {
  std::string f = full ? full : "";
  while (!f.empty() && f.back() == ' ') f.pop_back();
  size_t b = f.find_first_not_of(' ');
  f = b == std::string::npos ? std::string() : f.substr(b);
  size_t sp = f.rfind(' ');
  if (sp == std::string::npos) {
    copy_bounded(given, size, f);
    copy_bounded(surname, size, "");
    return;
  }
  std::string g = f.substr(0, sp);
  while (!g.empty() && g.back() == ' ') g.pop_back();
  copy_bounded(given, size, g);
  copy_bounded(surname, size, f.substr(sp + 1));
}

void PBBreakDownNumber(const char* number, char* country, char* area, char* local,
                       char* extension, size_t size) {
  std::string s = number ? number : "", c, a, l, x;
  size_t i = 0;
  auto skip = [&] {
    while (i < s.size() && s[i] == ' ') i++;
  };
  skip();
  if (i < s.size() && s[i] == '+') {
    i++;
    while (i < s.size() && std::isdigit((unsigned char)s[i])) c += s[i++];
    skip();
  }
  if (i < s.size() && s[i] == '(') {
    size_t close = s.find(')', i);
    if (close != std::string::npos) {
      a = s.substr(i + 1, close - i - 1);
      i = close + 1;
      skip();
    }
  }
  size_t xpos = s.find_first_of("xX", i);
  l = s.substr(i, xpos == std::string::npos ? std::string::npos : xpos - i);
  while (!l.empty() && l.back() == ' ') l.pop_back();
  if (xpos != std::string::npos) x = s.substr(xpos + 1);
  copy_bounded(country, size, c);
  copy_bounded(area, size, a);
  copy_bounded(local, size, l);
  copy_bounded(extension, size, x);
}

tbp_format tbp_default_time_format() {
  tbp_format f{};
  f.separator = ':';
  f.seconds = 1;
  return f;
}

tbp_format tbp_default_date_format() {
  tbp_format f{};
  f.order = 0;
  f.separator = '/';
  f.year_digits = 4;
  return f;
}

int tbp_get_time_format(const kit_wnd* ctl, tbp_format* fmt) {
  if (!ctl || ctl->kind != KIT_TIME || !fmt) return 0;
  std::memcpy(fmt, ctl->fmt, sizeof *fmt);
  return 1;
}

int tbp_get_date_format(const kit_wnd* ctl, tbp_format* fmt) {
  if (!ctl || ctl->kind != KIT_DATE || !fmt) return 0;
  std::memcpy(fmt, ctl->fmt, sizeof *fmt);
  return 1;
}

int tbp_format_time(const int32_t hms[3], char* out, const tbp_format* fmt) {
  char sep = fmt && fmt->separator ? fmt->separator : ':';
  int h = clampi(hms[0], 0, 99), m = clampi(hms[1], 0, 99), s = clampi(hms[2], 0, 99);
  if (fmt && fmt->seconds) return std::snprintf(out, 41, "%02d%c%02d%c%02d", h, sep, m, sep, s);
  return std::snprintf(out, 41, "%02d%c%02d", h, sep, m);
}

int tbp_format_date(const int32_t dmy[3], char* out, const tbp_format* fmt) {
  char sep = fmt && fmt->separator ? fmt->separator : '/';
  int d = clampi(dmy[0], 0, 99), m = clampi(dmy[1], 0, 99), y = clampi(dmy[2], 0, 9999);
  bool two = fmt && fmt->year_digits == 2;
  int yy = two ? y % 100 : y;
  const char* yf = two ? "%02d" : "%04d";
  char ys[8];
  std::snprintf(ys, sizeof ys, yf, yy);
  int order = fmt ? fmt->order : 0;
  if (order == 1) return std::snprintf(out, 41, "%02d%c%02d%c%s", d, sep, m, sep, ys);
  if (order == 2) return std::snprintf(out, 41, "%s%c%02d%c%02d", ys, sep, m, sep, d);
  return std::snprintf(out, 41, "%02d%c%02d%c%s", m, sep, d, sep, ys);
}

int tbp_parse_time(const char* text, int32_t hms[3], const tbp_format* fmt) {
  if (!text) return 0;
  char sep = fmt && fmt->separator ? fmt->separator : ':';
  const char* p = text;
  while (*p == ' ') p++;
  int h, m, s = 0;
  if (!digits(&p, 2, false, &h) || *p++ != sep || !digits(&p, 2, false, &m)) return 0;
  if (*p == sep) {
    p++;
    if (!digits(&p, 2, false, &s)) return 0;
  }
  while (*p == ' ') p++;
  if (*p || h > 23 || m > 59 || s > 59) return 0;
  hms[0] = h;
  hms[1] = m;
  hms[2] = s;
  return 1;
}

int tbp_parse_date(const char* text, int32_t dmy[3], const tbp_format* fmt) {
  if (!text) return 0;
  char sep = fmt && fmt->separator ? fmt->separator : '/';
  int order = fmt ? fmt->order : 0;
  const char* p = text;
  while (*p == ' ') p++;
  int v[3];
  for (int k = 0; k < 3; k++) {
    bool year = (order == 2 && k == 0) || (order != 2 && k == 2);
    if (!digits(&p, year ? 4 : 2, false, &v[k])) return 0;
    if (k < 2 && *p++ != sep) return 0;
  }
  while (*p == ' ') p++;
  if (*p) return 0;
  int d, m, y;
  if (order == 1) { d = v[0]; m = v[1]; y = v[2]; }
  else if (order == 2) { y = v[0]; m = v[1]; d = v[2]; }
  else { m = v[0]; d = v[1]; y = v[2]; }
  if (y < 100) y += 2000;  // two-digit years are this century
  if (m < 1 || m > 12 || d < 1 || d > 31) return 0;
  dmy[0] = d;
  dmy[1] = m;
  dmy[2] = y;
  return 1;
}

void doDialingSetup(kit_wnd* parent, int, int) {
  kit_app* app = parent ? parent->app : kit_bound_app();
  if (!app) return;
  kit_action a;
  kit_ui_prompt(app, "[dialing set-up] choose a location with \"dialing NAME\"; any other line"
                     " keeps the current one and is then carried out");
  if (kit_ui_peek(app, &a) && a.verb == "dialing") {
    kit_ui_next(app, &a);
    std::string name = a.rest;
    if (!kit_select_location(name.c_str())) kit_note(app, "no dialing location " + name);
  }
}
