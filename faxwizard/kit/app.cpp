// app.cpp: the application context and the scripted user.
//
// Holds: kit_app_new/free, the bound application, script lines and their
// parser, message boxes, the window print-out, the clock, registered
// message numbers, resource modules.
#include <cstring>

#include "fxkit/automation.h"
#include "fxkit/kit.h"

namespace {

// Fallback for code that is handed no kit_app, such as a message box without an owner or
// COleDispatchDriver. The pointer is borrowed, so kit_app_free clears it when the bound
// application is deleted.
kit_app* g_bound = nullptr;
// Kept in registration order, and the lookups at the end return the first match. The pointers are
// stored as given, so a module must outlive the lookups.
std::vector<const kit_module*> g_modules;

// Longer lines are refused by kit_parse_action. read_line keeps one byte more than this, so an
// overlong line is refused with KIT_ERR_LIMIT instead of passing as a shortened one.
constexpr size_t kMaxLine = 4096;

// The kind is used directly as an index, so the names must keep the order of the kind constants. A
// number outside the table gives "?".
const char* kind_name(int kind) {
  static constexpr const char* names[] = {"main", "dialog", "frame", "label", "edit",
                                          "button", "check", "radio", "combo", "list",
                                          "spread", "time", "date", "icon"};
  return kind >= 0 && kind < (int)(sizeof names / sizeof names[0]) ? names[kind] : "?";
}

// Accepts an optional minus sign and decimal digits, nothing else, and leaves *out alone on
// failure. Eleven characters are enough for "-2147483648" and keep v from overflowing before the
// range check.
bool parse_int(const std::string& s, int* out) {
  if (s.empty() || s.size() > 11) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '-') {
    neg = true;
    i = 1;
  }
  if (i == s.size()) return false;
  long long v = 0;
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (neg) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = (int)v;
  return true;
}

// Verbs that take a control id first.
bool verb_takes_id(const std::string& v) {
  // A verb in this list must be followed by a number or the line is refused. For other verbs the
  // text after the verb is passed on whole.
  static constexpr const char* with_id[] = {"type", "key", "mouse", "focus", "click",
                                            "select", "command"};
  for (const char* w : with_id)
    if (v == w) return true;
  return false;
}

// Takes queued script lines first and turns to app->in when they are used up. A last line without
// a newline still counts, because reading one character sets any.
bool read_line(kit_app* app, std::string* line) {
  if (app->script_pos < app->script.size()) {
    *line = app->script[app->script_pos++];
    return true;
  }
  if (!app->in) return false;
  if (app->interactive && app->out) {
    std::fputs("> ", app->out);
    std::fflush(app->out);
  }
  line->clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(app->in)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line->size() < kMaxLine + 1) line->push_back((char)c);
  }
  return any;
}

}  // namespace

kit_app* kit_app_new() { return new kit_app(); }

// Windows go first, while the application they belong to still exists; the loop relies on
// kit_destroy_window taking the window off app->windows. Deleting the application comes last and
// drops the class entries with the data they own.
void kit_app_free(kit_app* app) {
  if (!app) return;
  while (!app->windows.empty()) kit_destroy_window(app->windows.back());
  if (app->last_object) app->last_object->Release();
  if (g_bound == app) g_bound = nullptr;
  delete app;
}

// Returns the former binding so that a caller can switch applications briefly and put the old one
// back, as the send-fax object does around pkru_load_location.
kit_app* kit_bind_app(kit_app* app) {
  kit_app* old = g_bound;
  g_bound = app;
  return old;
}

kit_app* kit_bound_app() { return g_bound; }

// A now of 0 means that no fixed clock is set, so the system time is used.
std::time_t kit_time(const kit_app* app) {
  if (app && app->now) return app->now;
  return std::time(nullptr);
}

// The note goes into trace even when app->out is null, so a quiet run can still list it
// afterwards.
void kit_note(kit_app* app, const std::string& text) {
  if (!app) return;
  app->trace.push_back(text);
  if (app->out) std::fprintf(app->out, "[note] %s\n", text.c_str());
}

// Writes *out only on success. Blank and comment lines give KIT_ERR_NOTFOUND, which kit_ui_peek
// skips silently, while other errors are noted. For "type 26915  Alice" with two spaces, verb is
// "type", id is 26915, rest is " Alice" and args holds "Alice": one space separates the id from
// the text, and further ones belong to the text.
int kit_parse_action(const char* line, size_t len, kit_action* out) {
  if (!line || !out) return KIT_ERR_ARG;
  if (len > kMaxLine) return KIT_ERR_LIMIT;
  std::string s(line, len);
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
  if (i == s.size() || s[i] == '#') return KIT_ERR_NOTFOUND;
  kit_action a;
  size_t j = s.find_first_of(" \t", i);
  a.verb = s.substr(i, j == std::string::npos ? std::string::npos : j - i);
  std::string tail = j == std::string::npos ? std::string() : s.substr(j + 1);
  if (verb_takes_id(a.verb)) {
    size_t k = 0;
    while (k < tail.size() && tail[k] == ' ') k++;
    size_t e = tail.find(' ', k);
    std::string idtext = tail.substr(k, e == std::string::npos ? std::string::npos : e - k);
    // A missing id leaves idtext empty, which parse_int refuses as well. Only spaces end the id
    // here, so a tab right after it makes the line unreadable.
    if (!parse_int(idtext, &a.id)) return KIT_ERR_ARG;
    tail = e == std::string::npos ? std::string() : tail.substr(e + 1);
  }
  a.rest = tail;
  // "\n" in a typed text stands for a line end.
  std::string unescaped;
  // Other backslashes stay as they are, and there is no escape for the backslash itself: two of
  // them followed by n give one backslash and a line end.
  for (size_t k = 0; k < a.rest.size(); k++) {
    if (a.rest[k] == '\\' && k + 1 < a.rest.size() && a.rest[k + 1] == 'n') {
      unescaped.push_back('\n');
      k++;
    } else {
      unescaped.push_back(a.rest[k]);
    }
  }
  a.rest = unescaped;
  // The arguments are cut from tail, not from the unescaped text. A run of spaces counts as one
  // separator, so no empty argument arises.
  size_t k = 0;
  while (k < tail.size()) {
    while (k < tail.size() && tail[k] == ' ') k++;
    if (k == tail.size()) break;
    size_t e = tail.find(' ', k);
    a.args.push_back(tail.substr(k, e == std::string::npos ? std::string::npos : e - k));
    k = e == std::string::npos ? tail.size() : e;
  }
  *out = a;
  return KIT_OK;
}

// Appends to the lines already queued. Text ending in a newline adds one empty last line ("a\n"
// queues "a" and ""), which the parser later skips as blank.
void kit_ui_script(kit_app* app, const std::string& text) {
  size_t i = 0;
  while (i <= text.size()) {
    size_t e = text.find('\n', i);
    if (e == std::string::npos) e = text.size();
    app->script.push_back(text.substr(i, e - i));
    i = e + 1;
  }
}

// Leaves the action in app->peeked, so repeated calls give the same one until kit_ui_next consumes
// it. Returns false when the input has ended; out may be null.
bool kit_ui_peek(kit_app* app, kit_action* out) {
  if (!app->have_peek) {
    std::string line;
    for (;;) {
      if (!read_line(app, &line)) return false;
      // Counted before parsing, so blank, comment and unreadable lines keep the number in step
      // with the input.
      app->line++;
      kit_action a;
      int st = kit_parse_action(line.data(), line.size(), &a);
      if (st == KIT_ERR_NOTFOUND) continue;
      // At a terminal "help" is answered here and never reaches the page; in a script it is
      // returned like other actions.
      if (st == KIT_OK && a.verb == "help" && app->interactive) {
        if (app->out) std::fputs(kit_script_help(), app->out);
        continue;
      }
      if (st != KIT_OK) {
        kit_note(app, "line " + std::to_string(app->line) + ": cannot read \"" +
                          line.substr(0, 80) + "\"");
        continue;
      }
      a.line = app->line;
      app->peeked = a;
      app->have_peek = true;
      break;
    }
  }
  if (out) *out = app->peeked;
  return true;
}

bool kit_ui_next(kit_app* app, kit_action* out) {
  if (!kit_ui_peek(app, out)) return false;
  app->have_peek = false;
  return true;
}

// Consumes the next action only if it is "answer". Anything else stays peeked for the page, and
// the box counts as answered with OK, as it does at the end of the input. The flags are recorded
// but do not affect the answer.
int kit_message_box(kit_wnd* owner, const std::string& text, const std::string& caption,
                    unsigned flags) {
  kit_app* app = owner ? owner->app : kit_bound_app();
  if (!app) return IDOK;
  int answer = IDOK;
  kit_action a;
  // Must be asked before kit_ui_peek, which sets have_peek and so turns the result of
  // kit_ui_waiting to false.
  bool prompted = kit_ui_waiting(app);
  kit_ui_prompt(app, "[box] " + caption + ": " + text +
                         "\n  answer with \"answer N\" (1 OK, 2 Cancel, 6 Yes, 7 No);"
                         " any other line answers OK and is then carried out");
  if (kit_ui_peek(app, &a) && a.verb == "answer") {
    kit_ui_next(app, &a);
    int v = 0;
    if (!a.args.empty() && parse_int(a.args[0], &v)) answer = v;
  }
  app->boxes.push_back({text, caption, flags, answer});
  if (app->out && prompted) std::fprintf(app->out, "[box answered %d]\n", answer);
  else if (app->out)
    std::fprintf(app->out, "[box] %s: %s -> %d\n", caption.c_str(), text.c_str(), answer);
  return answer;
}

// Hashes the name with 32-bit FNV-1a and folds it into 0xC000 to 0xFFFF. Host and plug-in get the
// same number for the same name without sharing a table; two different names could still meet on
// one number.
unsigned kit_register_message(const char* name) {
  uint32_t h = 2166136261u;
  for (const char* p = name; *p; p++) {
    h ^= (uint8_t)*p;
    h *= 16777619u;
  }
  return 0xC000u + (h % 0x4000u);
}

namespace {

// Also the mark by which kit_print_changes tells list items from controls. A control line has two
// spaces and then its kind name, so it cannot match.
constexpr char kItemIndent[] = "         ";

// Line ends in a control's text shown as \n, so each control keeps one line.
std::string one_line(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '\n') o += "\\n";
    else if (c != '\r') o += c;
  }
  return o;
}

}  // namespace

// Visible child dialogs are expanded in place by recursion, and hidden ones are left out. Hidden
// controls are listed with a mark.
std::vector<std::string> kit_window_lines(const kit_wnd* w) {
  std::vector<std::string> out;
  if (!w) return out;
  out.push_back("== " + std::string(kind_name(w->kind)) + " " + std::to_string(w->id) + " \"" +
                w->text + "\"");
  for (const kit_wnd* c : w->children) {
    if (c->kind == KIT_DIALOG) {
      if (c->visible) {
        std::vector<std::string> sub = kit_window_lines(c);
        out.insert(out.end(), sub.begin(), sub.end());
      }
      continue;
    }
    char head[32];
    // At most 2 + 6 + 1 + 11 + 1 = 21 characters, so head cannot be cut short.
    std::snprintf(head, sizeof head, "  %-6s %6d ", kind_name(c->kind), c->id);
    std::string line = head;
    line += '"';
    line += one_line(c->text);
    line += '"';
    if (!c->enabled) line += " disabled";
    if (!c->visible) line += " hidden";
    if (c->kind == KIT_CHECK || c->kind == KIT_RADIO) line += c->check ? " [x]" : " [ ]";
    if (c->kind == KIT_EDIT)
      line += " sel=" + std::to_string(c->sel_start) + ".." + std::to_string(c->sel_end);
    out.push_back(line);
    for (size_t i = 0; i < c->items.size(); i++) {
      bool mark = (int)i == c->cur_sel;
      // An item is starred when it is the current selection or is among the marks of a multiple
      // selection.
      for (int m : c->marks) mark = mark || m == (int)i;
      out.push_back(std::string(kItemIndent) + (mark ? '*' : ' ') + " " + std::to_string(i) +
                    ": " + one_line(c->items[i]));
    }
  }
  return out;
}

void kit_print_window(kit_app* app, const kit_wnd* w) {
  if (!app || !app->out || !w) return;
  for (const std::string& l : kit_window_lines(w)) std::fprintf(app->out, "%s\n", l.c_str());
}

// Expects before to be an earlier kit_window_lines result for the page. A different header or
// number of lines means the two cannot be matched line by line, so the whole page is printed.
void kit_print_changes(kit_app* app, const std::vector<std::string>& before, const kit_wnd* w) {
  if (!app || !app->out || !w) return;
  std::vector<std::string> after = kit_window_lines(w);
  if (after.size() != before.size() || after.empty() || after[0] != before[0]) {
    kit_print_window(app, w);
    return;
  }
  // A changed line of a list comes with the line of its control.
  size_t owner = 0, shown = 0;
  for (size_t i = 0; i < after.size(); i++) {
    bool item = after[i].compare(0, sizeof kItemIndent - 1, kItemIndent) == 0;
    if (!item) owner = i;
    if (after[i] == before[i]) continue;
    if (item && owner != shown && after[owner] == before[owner])
      std::fprintf(app->out, "%s\n", after[owner].c_str());
    std::fprintf(app->out, "%s\n", after[i].c_str());
    shown = owner;
  }
}

// True only when the next action has to be typed by the user. Peeked or queued lines would be used
// first, and then no prompt is due.
bool kit_ui_waiting(const kit_app* app) {
  return app && app->interactive && app->out && !app->have_peek &&
         app->script_pos >= app->script.size();
}

void kit_ui_prompt(kit_app* app, const std::string& text) {
  if (!kit_ui_waiting(app)) return;
  std::fprintf(app->out, "%s\n", text.c_str());
}

const char* kit_script_help() {
  return "Script lines (controls are named by their number, the second column when\n"
         "a page is printed; '#' starts a comment):\n"
         "  next | back | finish | cancel   the wizard's buttons\n"
         "  ok | cancel        the buttons of a dialog (Delivery Options, the notice)\n"
         "  type ID TEXT       type TEXT into edit ID, replacing what it holds\n"
         "                     (\\n in TEXT starts a new line)\n"
         "  click ID           click button, check box or radio button ID\n"
         "  select ID I...     select line(s) I of list ID, counted from 0\n"
         "  key ID KEY...      press keys in ID: home end left right up down back delete\n"
         "  focus ID           give ID the focus (selects its text)\n"
         "  mouse ID A B       drag the mouse in edit ID from position A to B\n"
         "  command ID         send command ID to the page\n"
         "  files NAME...      answer the file dialog that \"Add File\" opens\n"
         "  answer N           answer a message box (1 OK, 2 Cancel, 6 Yes, 7 No)\n"
         "  dialing NAME       answer the dialing set-up with a location\n"
         "  show               print the current page again\n"
         "  help               this list (at the terminal)\n";
}

// Registering the same pointer twice has no effect, so InitSENDPILOT may repeat what loading the
// library already did.
void kit_module_register(const kit_module* m) {
  for (const kit_module* x : g_modules)
    if (x == m) return;
  g_modules.push_back(m);
}

const kit_dlg_template* kit_find_dialog(int id) {
  for (const kit_module* m : g_modules)
    for (int i = 0; i < m->ndialogs; i++)
      if (m->dialogs[i].id == id) return &m->dialogs[i];
  return nullptr;
}

// An unknown id gives an empty string, not null, so the result can be used without a check.
const char* kit_load_string(int id) {
  for (const kit_module* m : g_modules)
    for (int i = 0; i < m->nstrings; i++)
      if (m->strings[i].id == id) return m->strings[i].text;
  return "";
}
