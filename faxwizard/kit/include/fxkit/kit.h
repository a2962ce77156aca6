// kit.h: the headless window kit the send-fax plug-in is written against.
//
// Holds:
//   the application context (kit_app): scripted user, message boxes, posted
//     messages, automation class list, settings, clock
//   windows and controls by id (kit_wnd) with their default procedures:
//     edit model with caret and selection, buttons, list and combo boxes
//   the scripted user (kit_action, kit_ui_*): one action per script line
//   resources registered by a module (dialog templates, strings)
//   the C++ wrappers the plug-in derives from: CWnd, CButton, CEdit,
//     CListBox, CComboBox, CDialog with data exchange, CPkrWizardPage,
//     CPkrWizardSheet (Back, Next, Finish)
//
// No state is kept in globals except the resource modules and the bound
// application (kit_bind_app), so a plug-in that carries its own copy of the
// kit works on the host's objects through the parent window it is given.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fxkit/settings.h"

struct kit_app;
struct kit_wnd;
class CWnd;
class CDialog;
class IDispatch;

// ---- status codes of the kit ----
enum {
  KIT_OK = 0,
  KIT_ERR_ARG = -1,      // bad argument or malformed input
  KIT_ERR_NOTFOUND = -2, // no such item (window, class, value)
  KIT_ERR_IO = -3,       // file could not be read or written
  KIT_ERR_LIMIT = -4,    // input exceeds a fixed limit
  KIT_ERR_REFUSED = -5,  // the object refused the call
};

// ---- messages and codes (Windows values) ----
enum : unsigned {
  WM_DESTROY = 0x0002, WM_SETFOCUS = 0x0007, WM_KILLFOCUS = 0x0008,
  WM_SETREDRAW = 0x000B, WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101,
  WM_CHAR = 0x0102, WM_INITDIALOG = 0x0110, WM_COMMAND = 0x0111,
  WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202,
  EM_GETSEL = 0x00B0, EM_SETSEL = 0x00B1, EM_SCROLLCARET = 0x00B7,
};
enum : int {
  VK_BACK = 0x08, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26,
  VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_DELETE = 0x2E,
};
enum : int { BN_CLICKED = 0, LBN_SELCHANGE = 1, CBN_SELCHANGE = 1, EN_UPDATE = 0x0400 };
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDYES = 6, IDNO = 7 };
enum : unsigned {
  MB_OK = 0x00, MB_ICONHAND = 0x10, MB_ICONQUESTION = 0x20, MB_ICONEXCLAMATION = 0x30,
};
enum : int { ID_WIZBACK = 0x3023, ID_WIZNEXT = 0x3024, ID_WIZFINISH = 0x3025 };

// ---- windows ----
enum kit_kind {
  KIT_MAIN, KIT_DIALOG, KIT_FRAME, KIT_LABEL, KIT_EDIT, KIT_BUTTON, KIT_CHECK,
  KIT_RADIO, KIT_COMBO, KIT_LIST, KIT_SPREAD, KIT_TIME, KIT_DATE, KIT_ICON,
};
// Template style bits.
enum : unsigned {
  KIT_S_HIDDEN = 0x1, KIT_S_DISABLED = 0x2, KIT_S_GROUP = 0x4,
  KIT_S_MULTISEL = 0x8, KIT_S_MULTILINE = 0x10, KIT_S_DEFAULT = 0x20,
};

using kit_wndproc = intptr_t (*)(kit_wnd* w, unsigned msg, uintptr_t wp, intptr_t lp);

// A control that reports selections to an object (the list and folder views).
struct kit_hook {
  virtual ~kit_hook() = default;
  virtual void on_select(kit_wnd* w, int index) = 0;
  // The control is being destroyed; the hook lets go of it.
  virtual void on_destroy(kit_wnd* w) = 0;
};

struct kit_msg {
  unsigned msg;
  uintptr_t wp;
  intptr_t lp;
};

// One window. Controls keep the state of every kind in one record; a kind
// uses the members that concern it.
struct kit_wnd {
  kit_app* app = nullptr;
  kit_wnd* parent = nullptr;
  int id = 0;
  int kind = KIT_LABEL;
  std::string text;
  bool enabled = true;
  bool visible = true;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::vector<kit_wnd*> children;  // owned
  kit_wndproc proc = nullptr;      // current window procedure
  void* proc_obj = nullptr;        // object behind proc (dialog or subclass)
  // edit: selection [sel_start, sel_end), caret at one end, anchor for drags
  int sel_start = 0, sel_end = 0, caret = 0, anchor = 0;
  int limit = 30000;
  bool multiline = false, redraw = true, capture = false;
  int scrolls = 0;  // scroll-caret requests (the headless view does not scroll)
  // buttons
  int check = 0;
  bool group = false;
  // list box, combo box, spread
  std::vector<std::string> items;
  std::vector<int> marks;  // multi-selection: selected indexes, ascending
  int cur_sel = -1;
  bool multisel = false;
  kit_hook* hook = nullptr;  // borrowed
  // time and date controls: their 16-byte format record
  unsigned char fmt[16] = {};
  // messages posted to this window, oldest first
  std::vector<kit_msg> posted;
  CWnd* wrapper = nullptr;  // C++ object attached to this window, if any
  bool destroying = false;
};

// Creates a window (child of parent when given). Owned by the parent, or by
// the caller (free with kit_destroy_window) when it has none.
kit_wnd* kit_create_window(kit_app* app, kit_wnd* parent, int kind, int id,
                           const char* text, unsigned style);
// Sends WM_DESTROY to w and then to its children, unlinks and frees them.
void kit_destroy_window(kit_wnd* w);
// Child with the given id (searched depth first), or null.
kit_wnd* kit_get_item(kit_wnd* parent, int id);
// Calls w's window procedure. A null w answers 0.
intptr_t kit_send(kit_wnd* w, unsigned msg, uintptr_t wp, intptr_t lp);
// Queues a message on w (nothing runs).
void kit_post(kit_wnd* w, unsigned msg, uintptr_t wp, intptr_t lp);
// Sends WM_COMMAND (id, code) from control c to its parent.
void kit_notify_parent(kit_wnd* c, int code);
// Replaces w's procedure; returns the previous one.
kit_wndproc kit_subclass(kit_wnd* w, kit_wndproc proc, void* obj);
// Default procedure of a window's kind (what a subclass falls back to).
intptr_t kit_default_proc(kit_wnd* w, unsigned msg, uintptr_t wp, intptr_t lp);
// Registered message number for a name: 0xC000 + FNV-1a(name) mod 0x4000.
unsigned kit_register_message(const char* name);

void kit_set_text(kit_wnd* w, const std::string& text);  // edits notify EN_UPDATE
const std::string& kit_text(const kit_wnd* w);
void kit_enable(kit_wnd* w, bool on);
void kit_show(kit_wnd* w, bool on);
// Moves the focus: WM_KILLFOCUS to the old window, WM_SETFOCUS to w.
void kit_set_focus(kit_wnd* w);

// Edit model. Selection positions are character indexes, 0..length.
void kit_edit_get_sel(const kit_wnd* w, int* start, int* end);
// Selects [a, b) with the caret at b; b == -1 means the end, a == -1 clears.
void kit_edit_set_sel(kit_wnd* w, int a, int b);
// Replaces the selection with text as typed (respects the limit, notifies).
void kit_edit_replace_sel(kit_wnd* w, const std::string& text);

// List box, combo box and spread lines.
int kit_list_add(kit_wnd* w, const std::string& text);
int kit_list_delete(kit_wnd* w, int index);  // remaining count, or -1
void kit_list_reset(kit_wnd* w);
int kit_list_count(const kit_wnd* w);
// Copies line index into buf (at most size-1 bytes, always terminated).
// Returns the copied length or -1 for a bad index.
int kit_list_text(const kit_wnd* w, int index, char* buf, size_t size);
int kit_list_get_sel(const kit_wnd* w);
int kit_list_set_sel(kit_wnd* w, int index);  // -1 clears; returns index or -1

// ---- resources ----
struct kit_ctl_template {
  int id;  // -1: a control without id
  int kind;
  const char* text;
  int x, y, cx, cy;
  unsigned style;
};
struct kit_dlg_template {
  int id;
  const char* caption;
  int cx, cy;
  const kit_ctl_template* ctls;
  int nctls;
};
struct kit_string {
  int id;
  const char* text;
};
struct kit_module {
  const char* name;
  const kit_dlg_template* dialogs;
  int ndialogs;
  const kit_string* strings;
  int nstrings;
};
// Makes a module's resources findable (once per module; repeats are ignored).
void kit_module_register(const kit_module* m);
const kit_dlg_template* kit_find_dialog(int id);
// The string or "" when no module has it.
const char* kit_load_string(int id);

// ---- the scripted user ----
// One line of a script: a verb, an optional control id and the rest.
//   type ID TEXT      focus ID (selects all) and type TEXT
//   key ID NAME...    press keys: home end left right up down back delete
//   mouse ID A B      drag with the left button from position A to B
//   focus ID          give ID the focus (selects all)
//   click ID          click a button, check box or radio button
//   select ID I...    select lines I... of a list, combo or spread
//   command ID        send WM_COMMAND ID to the active dialog
//   next back finish cancel ok    wizard and dialog buttons
//   answer N          answers the next message box with N
//   files NAME...     answers the next file dialog (none: cancel)
//   dialing NAME      answers the next dialing set-up with a location
//   show              prints the active window
//   help              prints kit_script_help (interactive input only)
//   probe ...         calls app->probe (test harnesses)
struct kit_action {
  std::string verb;
  int id = 0;
  std::vector<std::string> args;  // blank-separated words after the id
  std::string rest;               // text after the id, unsplit
  int line = 0;
};
// Parses one line. Blank and '#' lines give KIT_ERR_NOTFOUND (skip them);
// a malformed line gives KIT_ERR_ARG. Lines above 4096 bytes are refused.
int kit_parse_action(const char* line, size_t len, kit_action* out);

struct kit_box {
  std::string text, caption;
  unsigned flags;
  int answer;
};

struct kit_class {
  std::string progid;
  IDispatch* (*create)(kit_app* app, void* ctx);
  void* ctx;
  std::shared_ptr<void> owner;  // keeps ctx alive while the class is listed
};

// The fax application as the plug-in sees it.
struct kit_app {
  kit_settings settings;
  // scripted user: queued lines, then the input stream when one is set
  std::vector<std::string> script;
  size_t script_pos = 0;
  FILE* in = nullptr;         // borrowed
  bool interactive = false;   // prompt on out before each line read from in
  FILE* out = nullptr;        // borrowed; trace of the run, may be null
  int line = 0;
  bool have_peek = false;
  kit_action peeked;
  std::vector<kit_box> boxes;           // every message box shown
  std::vector<std::string> trace;       // kit notes (refused actions, faults)
  std::vector<kit_class> classes;       // automation classes by ProgID
  IDispatch* last_object = nullptr;     // newest object created (referenced)
  std::time_t now = 0;                  // 0: the real clock
  kit_wnd* focus = nullptr;
  kit_wnd* active = nullptr;            // window the script addresses
  std::vector<kit_wnd*> windows;        // top-level windows alive
  int dialogs_run = 0;                  // modal dialogs ended so far
  // Called for "probe" lines while a wizard or dialog runs (test harnesses
  // look at or drive the running window through it).
  std::function<void(const kit_action&)> probe;
};

// Creates the application; settings are kept in memory until a path is
// given to kit_settings_load. Free with kit_app_free.
kit_app* kit_app_new();
void kit_app_free(kit_app* app);
// Queues script text (lines separated by '\n') before any input stream.
void kit_ui_script(kit_app* app, const std::string& text);
// Next action (true) or end of the script (false). Malformed lines are
// noted in the trace and skipped.
bool kit_ui_next(kit_app* app, kit_action* out);
bool kit_ui_peek(kit_app* app, kit_action* out);
void kit_note(kit_app* app, const std::string& text);
// Prints the window's controls on app->out.
void kit_print_window(kit_app* app, const kit_wnd* w);
// The print-out of the window's controls, one line each.
std::vector<std::string> kit_window_lines(const kit_wnd* w);
// Prints the lines of w that differ from before (an earlier
// kit_window_lines); the whole window when its layout changed.
void kit_print_changes(kit_app* app, const std::vector<std::string>& before, const kit_wnd* w);
// The next line will be typed at the terminal (interactive, nothing queued).
bool kit_ui_waiting(const kit_app* app);
// Prints text on app->out when kit_ui_waiting: tells the user what the
// next line answers before it is read.
void kit_ui_prompt(kit_app* app, const std::string& text);
// What the script lines are (the "help" line prints it at the terminal).
const char* kit_script_help();
// Current calendar time (app->now when set).
std::time_t kit_time(const kit_app* app);

// Binds the application the context-free calls (settings, dialing
// locations, automation creation) use; returns the previous binding.
kit_app* kit_bind_app(kit_app* app);
kit_app* kit_bound_app();

// Shows a message box: recorded in app->boxes, answered by a pending
// "answer N" line, else by the default button (IDOK).
int kit_message_box(kit_wnd* owner, const std::string& text, const std::string& caption,
                    unsigned flags);

// Applies a control action (type, key, mouse, focus, click, select,
// command) to a control of dlg. Returns false when it is not one of them.
bool kit_apply_action(kit_wnd* dlg, const kit_action& a);

// ---- C++ wrappers ----
class CWnd {
 public:
  CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;
  virtual ~CWnd();  // detaches from its window
  // Attaches this wrapper to w (a window has at most one).
  void Attach(kit_wnd* w);
  kit_wnd* m_hWnd = nullptr;
  kit_wnd* GetDlgItem(int id) const { return kit_get_item(m_hWnd, id); }
  void EnableWindow(bool on) { kit_enable(m_hWnd, on); }
  void ShowWindow(bool on) { kit_show(m_hWnd, on); }
  void SetWindowText(const std::string& t) { kit_set_text(m_hWnd, t); }
  std::string GetWindowText() const { return m_hWnd ? m_hWnd->text : std::string(); }
  int GetWindowTextLength() const { return m_hWnd ? (int)m_hWnd->text.size() : 0; }
  void SetFocus() { kit_set_focus(m_hWnd); }
  kit_app* App() const { return m_hWnd ? m_hWnd->app : nullptr; }
};

class CButton : public CWnd {
 public:
  int GetCheck() const { return m_hWnd ? m_hWnd->check : 0; }
  void SetCheck(int v) {
    if (m_hWnd) m_hWnd->check = v;
  }
};

class CEdit : public CWnd {
 public:
  void GetSel(int& s, int& e) const { kit_edit_get_sel(m_hWnd, &s, &e); }
  void SetSel(int s, int e) { kit_edit_set_sel(m_hWnd, s, e); }
  void LimitText(int n) {
    if (m_hWnd) m_hWnd->limit = n;
  }
};

class CListBox : public CWnd {
 public:
  int GetCount() const { return kit_list_count(m_hWnd); }
  int AddString(const std::string& s) { return kit_list_add(m_hWnd, s); }
  int DeleteString(int i) { return kit_list_delete(m_hWnd, i); }
  int GetText(int i, char* buf, size_t size) const { return kit_list_text(m_hWnd, i, buf, size); }
  int GetCurSel() const { return kit_list_get_sel(m_hWnd); }
  int SetCurSel(int i) { return kit_list_set_sel(m_hWnd, i); }
};
using CComboBox = CListBox;

struct CDataExchange {
  CDialog* dlg;
  bool save;     // true: controls to members
  bool fail = false;
  kit_wnd* last = nullptr;  // control of the last exchange
};
void DDX_Text(CDataExchange* dx, int id, std::string& value);
// Saving: refuses (with the standard message) a text longer than n.
// Loading: limits the last exchanged edit to n characters.
void DDV_MaxChars(CDataExchange* dx, const std::string& value, int n);
void DDX_Check(CDataExchange* dx, int id, int& value);
void DDX_Radio(CDataExchange* dx, int first_id, int& value);
void DDX_Control(CDataExchange* dx, int id, CWnd& ctl);

class CDialog : public CWnd {
 public:
  CDialog(int template_id, CWnd* parent) : m_template(template_id), m_parent(parent) {}
  ~CDialog() override;
  virtual int OnInitDialog();
  virtual void DoDataExchange(CDataExchange*) {}
  // WM_COMMAND; true when handled.
  virtual bool OnCommand(int id, int code);
  virtual void OnOK();
  virtual void OnCancel();
  virtual void OnDestroy() {}
  bool UpdateData(bool save);
  // Runs the dialog modally on the scripted user. Returns the EndDialog
  // result, IDCANCEL at the end of the script, -1 without a template.
  int DoModal();
  void EndDialog(int result);
  // Creates the dialog window as a child of parent (pages). false: no template.
  bool CreateChild(kit_wnd* parent);
  int m_template;
  CWnd* m_parent;
  bool m_ended = false;
  int m_result = 0;
};

class CPkrWizardSheet;

class CPkrWizardPage : public CDialog {
 public:
  CPkrWizardPage(int dialog, int bitmap, int picture, int w1, int w2)
      : CDialog(dialog, nullptr), m_bitmap(bitmap), m_picture(picture), m_w1(w1), m_w2(w2) {}
  virtual int OnSetActive() { return 1; }
  virtual int OnKillActive() { return UpdateData(true) ? 1 : 0; }
  virtual int OnNextPressed() { return 1; }
  virtual int OnPrevPressed() { return 1; }
  CPkrWizardSheet* m_sheet = nullptr;
  int m_bitmap, m_picture, m_w1, m_w2;
};

class CPkrWizardSheet : public CWnd {
 public:
  CPkrWizardSheet(int caption_id, CWnd* parent, int start_page, unsigned flags);
  ~CPkrWizardSheet() override;
  void AddPage(CPkrWizardPage* page);
  // Runs the wizard on the scripted user: 1 ended by Finish, 3 cancelled
  // (or the script ended), -1 when no window could be made. The window is
  // destroyed (WM_DESTROY, OnDestroy) before it returns.
  int DoModal();
  virtual void DoDataExchange(CDataExchange*) {}
  virtual void GoNext();
  virtual int GoBack();
  virtual void OnFinishPressed();  // ends the run with 1
  virtual void OnDestroy() {}
  // Shows page i, creating it the first time (OnInitDialog), then OnSetActive.
  bool SetActivePage(int i);
  void EnableNextButton(bool on);
  void EnableBackButton(bool on);
  void EnableFinishButton(bool on);
  bool IsNextEnabled() const;
  bool IsBackEnabled() const;
  bool IsFinishEnabled() const;
  int GetPageCount() const { return (int)m_pages.size(); }
  CPkrWizardPage* GetPage(int i) const { return m_pages[(size_t)i]; }
  void EndWizard(int result);

  std::string m_caption;
  CWnd* m_parent;
  int m_start;
  unsigned m_flags;
  int m_nCurPage = -1;
  std::vector<CPkrWizardPage*> m_pages;  // borrowed
  bool m_running = false;
  int m_result = 0;
};
