// window.cpp: windows, controls and dialogs of the headless kit.
//
// Holds:
//   window life: kit_create_window, kit_destroy_window, kit_get_item
//   messages: kit_send, kit_post, kit_notify_parent, kit_subclass
//   the default procedures: edit model (keys, characters, mouse, focus,
//     selection), other kinds answer 0
//   list and combo lines
//   the scripted user's control actions (kit_apply_action)
//   CWnd, CDialog (modal run, child creation) and data exchange
#include <algorithm>
#include <cstring>

#include "fxkit/settings.h"
#include "fxkit/kit.h"

namespace {

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void edit_set_sel_raw(kit_wnd* w, int anchor, int caret) {
  int len = (int)w->text.size();
  anchor = clampi(anchor, 0, len);
  caret = clampi(caret, 0, len);
  w->anchor = anchor;
  w->caret = caret;
  w->sel_start = std::min(anchor, caret);
  w->sel_end = std::max(anchor, caret);
}

void edit_delete_range(kit_wnd* w, int s, int e) {
  w->text.erase((size_t)s, (size_t)(e - s));
  edit_set_sel_raw(w, s, s);
  kit_notify_parent(w, EN_UPDATE);
}

intptr_t edit_proc(kit_wnd* w, unsigned msg, uintptr_t wp, intptr_t lp) {
  int len = (int)w->text.size();
  int s = w->sel_start, e = w->sel_end;
  switch (msg) {
    case WM_KEYDOWN:
      switch ((int)wp) {
        case VK_LEFT:
        case VK_UP:
          if (s != e) edit_set_sel_raw(w, s, s);
          else edit_set_sel_raw(w, s - 1, s - 1);
          w->scrolls++;
          return 0;
        case VK_RIGHT:
        case VK_DOWN:
          if (s != e) edit_set_sel_raw(w, e, e);
          else edit_set_sel_raw(w, e + 1, e + 1);
          w->scrolls++;
          return 0;
        case VK_HOME:
          edit_set_sel_raw(w, 0, 0);
          return 0;
        case VK_END:
          edit_set_sel_raw(w, len, len);
          return 0;
        case VK_DELETE:
          if (s != e) edit_delete_range(w, s, e);
          else if (s < len) edit_delete_range(w, s, s + 1);
          return 0;
        default:
          return 0;
      }
    case WM_CHAR: {
      int c = (int)wp;
      if (c == VK_BACK) {
        if (s != e) edit_delete_range(w, s, e);
        else if (s > 0) edit_delete_range(w, s - 1, s);
        return 0;
      }
      if (c == '\r' || c == '\n') {
        if (!w->multiline) return 0;
        c = '\n';
      } else if (c < 32 || c > 255) {
        return 0;
      }
      kit_edit_replace_sel(w, std::string(1, (char)c));
      return 0;
    }
    case WM_LBUTTONDOWN: {
      if (w->app && w->app->focus != w) kit_set_focus(w);
      int pos = clampi((int)lp, 0, (int)w->text.size());
      edit_set_sel_raw(w, pos, pos);
      w->capture = true;
      return 0;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      if (w->capture) {
        edit_set_sel_raw(w, w->anchor, (int)lp);
        if (msg == WM_LBUTTONUP) w->capture = false;
      }
      return 0;
    case WM_SETREDRAW:
      w->redraw = wp != 0;
      return 0;
    case EM_GETSEL:
      if (wp) *reinterpret_cast<int*>(wp) = s;
      if (lp) *reinterpret_cast<int*>(lp) = e;
      return (intptr_t)((uint32_t)s | ((uint32_t)e << 16));
    case EM_SETSEL:
      kit_edit_set_sel(w, (int)(intptr_t)wp, (int)lp);
      return 0;
    case EM_SCROLLCARET:
      w->scrolls++;
      return 0;
    default:
      return 0;
  }
}

void radio_group_check(kit_wnd* r) {
  kit_wnd* p = r->parent;
  if (!p) return;
  auto& ch = p->children;
  auto it = std::find(ch.begin(), ch.end(), r);
  if (it == ch.end()) return;
  auto b = it;
  while (!(*b)->group && b != ch.begin() && (*(b - 1))->kind == KIT_RADIO) b--;
  for (auto k = b; k != ch.end() && (*k)->kind == KIT_RADIO; k++) {
    if (k != b && (*k)->group) break;
    (*k)->check = (*k == r);
  }
}

int vk_of(const std::string& name) {
  static constexpr struct {
    const char* name;
    int vk;
  } keys[] = {{"home", VK_HOME}, {"end", VK_END},     {"left", VK_LEFT},
              {"right", VK_RIGHT}, {"up", VK_UP},     {"down", VK_DOWN},
              {"back", VK_BACK},  {"delete", VK_DELETE}};
  for (const auto& k : keys)
    if (name == k.name) return k.vk;
  return 0;
}

bool parse_index(const std::string& s, int* out) {
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

intptr_t dialog_proc(kit_wnd* w, unsigned msg, uintptr_t wp, intptr_t) {
  CDialog* d = static_cast<CDialog*>(w->proc_obj);
  if (!d) return 0;
  if (msg == WM_COMMAND) return d->OnCommand((int)(wp & 0xFFFF), (int)(wp >> 16)) ? 1 : 0;
  if (msg == WM_DESTROY) d->OnDestroy();
  return 0;
}

kit_wnd* make_dialog(kit_app* app, kit_wnd* parent, const kit_dlg_template* t) {
  kit_wnd* w = kit_create_window(app, parent, KIT_DIALOG, t->id, t->caption, 0);
  w->cx = t->cx;
  w->cy = t->cy;
  for (int i = 0; i < t->nctls; i++) {
    const kit_ctl_template& c = t->ctls[i];
    kit_wnd* k = kit_create_window(app, w, c.kind, c.id, c.text, c.style);
    k->x = c.x;
    k->y = c.y;
    k->cx = c.cx;
    k->cy = c.cy;
  }
  return w;
}

}  // namespace

kit_wnd* kit_create_window(kit_app* app, kit_wnd* parent, int kind, int id, const char* text,
                           unsigned style) {
  kit_wnd* w = new kit_wnd();
  w->app = app;
  w->parent = parent;
  w->kind = kind;
  w->id = id;
  w->text = text ? text : "";
  w->visible = !(style & KIT_S_HIDDEN);
  w->enabled = !(style & KIT_S_DISABLED);
  w->group = (style & KIT_S_GROUP) != 0;
  w->multisel = (style & KIT_S_MULTISEL) != 0;
  w->multiline = (style & KIT_S_MULTILINE) != 0;
  w->proc = kit_default_proc;
  if (kind == KIT_TIME) {
    tbp_format f = tbp_default_time_format();
    std::memcpy(w->fmt, &f, sizeof f);
  } else if (kind == KIT_DATE) {
    tbp_format f = tbp_default_date_format();
    std::memcpy(w->fmt, &f, sizeof f);
  }
  if (parent) parent->children.push_back(w);
  else if (app) app->windows.push_back(w);
  return w;
}

void kit_destroy_window(kit_wnd* w) {
  if (!w || w->destroying) return;
  w->destroying = true;
  kit_send(w, WM_DESTROY, 0, 0);
  while (!w->children.empty()) kit_destroy_window(w->children.back());
  if (w->parent) {
    auto& ch = w->parent->children;
    ch.erase(std::remove(ch.begin(), ch.end(), w), ch.end());
  } else if (w->app) {
    auto& ws = w->app->windows;
    ws.erase(std::remove(ws.begin(), ws.end(), w), ws.end());
  }
  if (w->app) {
    if (w->app->focus == w) w->app->focus = nullptr;
    if (w->app->active == w) w->app->active = nullptr;
  }
  if (w->wrapper && w->wrapper->m_hWnd == w) w->wrapper->m_hWnd = nullptr;
  if (w->hook) w->hook->on_destroy(w);
  delete w;
}

kit_wnd* kit_get_item(kit_wnd* parent, int id) {
  if (!parent) return nullptr;
  for (kit_wnd* c : parent->children)
    if (c->id == id) return c;
  for (kit_wnd* c : parent->children)
    if (kit_wnd* f = kit_get_item(c, id)) return f;
  return nullptr;
}

intptr_t kit_send(kit_wnd* w, unsigned msg, uintptr_t wp, intptr_t lp) {
  if (!w || !w->proc) return 0;
  return w->proc(w, msg, wp, lp);
}

void kit_post(kit_wnd* w, unsigned msg, uintptr_t wp, intptr_t lp) {
  if (w) w->posted.push_back({msg, wp, lp});
}

void kit_notify_parent(kit_wnd* c, int code) {
  if (!c || !c->parent || c->destroying) return;
  kit_send(c->parent, WM_COMMAND, (uintptr_t)(uint16_t)c->id | ((uintptr_t)(uint16_t)code << 16),
           0);
}

kit_wndproc kit_subclass(kit_wnd* w, kit_wndproc proc, void* obj) {
  kit_wndproc old = w->proc;
  w->proc = proc;
  w->proc_obj = obj;
  return old;
}

intptr_t kit_default_proc(kit_wnd* w, unsigned msg, uintptr_t wp, intptr_t lp) {
  if (w->kind == KIT_EDIT || w->kind == KIT_TIME || w->kind == KIT_DATE)
    return edit_proc(w, msg, wp, lp);
  return 0;
}

void kit_set_text(kit_wnd* w, const std::string& text) {
  if (!w) return;
  w->text = text;
  if (w->kind == KIT_EDIT || w->kind == KIT_TIME || w->kind == KIT_DATE) {
    edit_set_sel_raw(w, 0, 0);
    kit_notify_parent(w, EN_UPDATE);
  }
}

const std::string& kit_text(const kit_wnd* w) {
  static const std::string empty;
  return w ? w->text : empty;
}

void kit_enable(kit_wnd* w, bool on) {
  if (w) w->enabled = on;
}

void kit_show(kit_wnd* w, bool on) {
  if (w) w->visible = on;
}

void kit_set_focus(kit_wnd* w) {
  if (!w || !w->app) return;
  kit_wnd* old = w->app->focus;
  if (old == w) return;
  w->app->focus = w;
  if (old) kit_send(old, WM_KILLFOCUS, 0, 0);
  kit_send(w, WM_SETFOCUS, 0, 0);
}

void kit_edit_get_sel(const kit_wnd* w, int* start, int* end) {
  *start = w ? w->sel_start : 0;
  *end = w ? w->sel_end : 0;
}

void kit_edit_set_sel(kit_wnd* w, int a, int b) {
  if (!w) return;
  if (a == -1) {
    edit_set_sel_raw(w, w->caret, w->caret);
    return;
  }
  if (b == -1) b = (int)w->text.size();
  edit_set_sel_raw(w, a, b);
}

void kit_edit_replace_sel(kit_wnd* w, const std::string& text) {
  if (!w) return;
  int s = w->sel_start, e = w->sel_end;
  size_t keep = w->text.size() - (size_t)(e - s);
  if (keep + text.size() > (size_t)w->limit) return;  // over the limit: refused
  w->text.replace((size_t)s, (size_t)(e - s), text);
  int pos = s + (int)text.size();
  edit_set_sel_raw(w, pos, pos);
  kit_notify_parent(w, EN_UPDATE);
}

int kit_list_add(kit_wnd* w, const std::string& text) {
  if (!w) return -1;
  w->items.push_back(text);
  return (int)w->items.size() - 1;
}

int kit_list_delete(kit_wnd* w, int index) {
  if (!w || index < 0 || index >= (int)w->items.size()) return -1;
  w->items.erase(w->items.begin() + index);
  if (w->cur_sel == index) w->cur_sel = -1;
  else if (w->cur_sel > index) w->cur_sel--;
  std::vector<int> m;
  for (int k : w->marks)
    if (k != index) m.push_back(k > index ? k - 1 : k);
  w->marks = m;
  return (int)w->items.size();
}

void kit_list_reset(kit_wnd* w) {
  if (!w) return;
  w->items.clear();
  w->marks.clear();
  w->cur_sel = -1;
}

int kit_list_count(const kit_wnd* w) { return w ? (int)w->items.size() : 0; }

int kit_list_text(const kit_wnd* w, int index, char* buf, size_t size) {
  if (!w || !buf || size == 0 || index < 0 || index >= (int)w->items.size()) return -1;
  const std::string& s = w->items[(size_t)index];
  size_t n = std::min(s.size(), size - 1);
  std::memcpy(buf, s.data(), n);
  buf[n] = 0;
  return (int)n;
}

int kit_list_get_sel(const kit_wnd* w) { return w ? w->cur_sel : -1; }

int kit_list_set_sel(kit_wnd* w, int index) {
  if (!w) return -1;
  if (index < 0 || index >= (int)w->items.size()) {
    w->cur_sel = -1;
    return -1;
  }
  w->cur_sel = index;
  if (w->multisel) {
    if (std::find(w->marks.begin(), w->marks.end(), index) == w->marks.end()) {
      w->marks.push_back(index);
      std::sort(w->marks.begin(), w->marks.end());
    }
  }
  if (w->kind == KIT_COMBO) w->text = w->items[(size_t)index];
  return index;
}

bool kit_apply_action(kit_wnd* dlg, const kit_action& a) {
  static constexpr const char* verbs[] = {"type", "key", "mouse", "focus", "click", "select",
                                          "command"};
  bool known = false;
  for (const char* v : verbs) known = known || a.verb == v;
  if (!known || !dlg) return false;
  kit_app* app = dlg->app;
  if (a.verb == "command") {
    kit_send(dlg, WM_COMMAND, (uintptr_t)(uint16_t)a.id, 0);
    return true;
  }
  kit_wnd* c = kit_get_item(dlg, a.id);
  if (!c) {
    kit_note(app, "line " + std::to_string(a.line) + ": no control " + std::to_string(a.id));
    return true;
  }
  if (!c->enabled || !c->visible) {
    kit_note(app, "line " + std::to_string(a.line) + ": control " + std::to_string(a.id) +
                      (c->visible ? " is disabled" : " is hidden"));
    return true;
  }
  if (a.verb == "type" || a.verb == "focus") {
    kit_send(c, EM_SETSEL, 0, -1);  // as the dialog manager does on tabbing in
    if (app->focus == c) app->focus = nullptr;
    kit_set_focus(c);
    if (a.verb == "type")
      for (unsigned char ch : a.rest) kit_send(c, WM_CHAR, ch == '\n' ? '\r' : ch, 0);
    return true;
  }
  if (a.verb == "key") {
    if (app->focus != c) kit_set_focus(c);
    for (const std::string& k : a.args) {
      int vk = vk_of(k);
      if (!vk) {
        kit_note(app, "line " + std::to_string(a.line) + ": no key " + k);
        continue;
      }
      kit_send(c, WM_KEYDOWN, (uintptr_t)vk, 0);
      if (vk == VK_BACK) kit_send(c, WM_CHAR, VK_BACK, 0);
      kit_send(c, WM_KEYUP, (uintptr_t)vk, 0);
    }
    return true;
  }
  if (a.verb == "mouse") {
    int from = 0, to = 0;
    if (a.args.size() != 2 || !parse_index(a.args[0], &from) || !parse_index(a.args[1], &to)) {
      kit_note(app, "line " + std::to_string(a.line) + ": mouse needs two positions");
      return true;
    }
    kit_send(c, WM_LBUTTONDOWN, 1, from);
    kit_send(c, WM_MOUSEMOVE, 1, to);
    kit_send(c, WM_LBUTTONUP, 0, to);
    return true;
  }
  if (a.verb == "click") {
    if (c->kind == KIT_CHECK) c->check = !c->check;
    else if (c->kind == KIT_RADIO) radio_group_check(c);
    kit_notify_parent(c, BN_CLICKED);
    return true;
  }
  // select
  if (c->kind != KIT_LIST && c->kind != KIT_COMBO && c->kind != KIT_SPREAD) {
    kit_note(app, "line " + std::to_string(a.line) + ": control " + std::to_string(a.id) +
                      " has no lines");
    return true;
  }
  if (c->multisel) c->marks.clear();
  for (const std::string& s : a.args) {
    int idx = 0;
    if (!parse_index(s, &idx) || idx >= (int)c->items.size()) {
      kit_note(app, "line " + std::to_string(a.line) + ": no line " + s);
      continue;
    }
    kit_list_set_sel(c, idx);
    if (c->hook) c->hook->on_select(c, idx);
    else kit_notify_parent(c, LBN_SELCHANGE);
  }
  return true;
}

// ---- wrappers ----

CWnd::~CWnd() {
  if (m_hWnd && m_hWnd->wrapper == this) m_hWnd->wrapper = nullptr;
}

void CWnd::Attach(kit_wnd* w) {
  if (m_hWnd && m_hWnd->wrapper == this) m_hWnd->wrapper = nullptr;
  m_hWnd = w;
  if (w) w->wrapper = this;
}

void DDX_Text(CDataExchange* dx, int id, std::string& value) {
  kit_wnd* c = dx->dlg->GetDlgItem(id);
  dx->last = c;
  if (!c) return;
  if (dx->save) value = c->text;
  else kit_set_text(c, value);
}

void DDV_MaxChars(CDataExchange* dx, const std::string& value, int n) {
  if (!dx->save) {
    if (dx->last) dx->last->limit = n;
    return;
  }
  if (dx->fail || (int)value.size() <= n) return;
  kit_message_box(dx->dlg->m_hWnd, "Enter no more than " + std::to_string(n) + " characters.",
                  "", MB_ICONEXCLAMATION);
  dx->fail = true;
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
  kit_wnd* c = dx->dlg->GetDlgItem(id);
  if (!c) return;
  if (dx->save) value = c->check;
  else c->check = value;
}

void DDX_Radio(CDataExchange* dx, int first_id, int& value) {
  kit_wnd* first = dx->dlg->GetDlgItem(first_id);
  if (!first || !first->parent) return;
  auto& ch = first->parent->children;
  auto it = std::find(ch.begin(), ch.end(), first);
  if (dx->save) value = -1;
  int i = 0;
  for (auto k = it; k != ch.end() && (*k)->kind == KIT_RADIO; k++, i++) {
    if (k != it && (*k)->group) break;
    if (dx->save) {
      if ((*k)->check) value = i;
    } else {
      (*k)->check = (i == value);
    }
  }
}

void DDX_Control(CDataExchange* dx, int id, CWnd& ctl) {
  if (ctl.m_hWnd) return;
  if (kit_wnd* c = dx->dlg->GetDlgItem(id)) ctl.Attach(c);
}

CDialog::~CDialog() {
  if (m_hWnd) kit_destroy_window(m_hWnd);
}

int CDialog::OnInitDialog() {
  UpdateData(false);
  return 1;
}

bool CDialog::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return false;
  if (id == IDOK) {
    OnOK();
    return true;
  }
  if (id == IDCANCEL) {
    OnCancel();
    return true;
  }
  return false;
}

void CDialog::OnOK() {
  if (UpdateData(true)) EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

bool CDialog::UpdateData(bool save) {
  if (!m_hWnd) return false;
  CDataExchange dx{this, save};
  DoDataExchange(&dx);
  return !dx.fail;
}

void CDialog::EndDialog(int result) {
  m_result = result;
  m_ended = true;
}

bool CDialog::CreateChild(kit_wnd* parent) {
  const kit_dlg_template* t = kit_find_dialog(m_template);
  if (!t || !parent) return false;
  kit_wnd* w = make_dialog(parent->app, parent, t);
  w->visible = false;
  Attach(w);
  w->proc = dialog_proc;
  w->proc_obj = this;
  OnInitDialog();
  return m_hWnd != nullptr;
}

int CDialog::DoModal() {
  kit_app* app = m_parent && m_parent->m_hWnd ? m_parent->App() : kit_bound_app();
  const kit_dlg_template* t = kit_find_dialog(m_template);
  if (!t || !app) return -1;
  kit_wnd* w = make_dialog(app, nullptr, t);
  Attach(w);
  w->proc = dialog_proc;
  w->proc_obj = this;
  kit_wnd* prev_active = app->active;
  kit_wnd* prev_focus = app->focus;
  app->active = w;
  m_ended = false;
  m_result = IDCANCEL;
  OnInitDialog();
  if (app->out) kit_print_window(app, w);
  while (!m_ended) {
    kit_action a;
    if (!kit_ui_next(app, &a)) {
      EndDialog(IDCANCEL);  // the script ended: the dialog is closed
      break;
    }
    if (a.verb == "ok" || a.verb == "cancel") {
      kit_wnd* b = GetDlgItem(a.verb == "ok" ? IDOK : IDCANCEL);
      if (b && b->enabled) OnCommand(b->id, BN_CLICKED);
      else if (a.verb == "cancel") EndDialog(IDCANCEL);
      else kit_note(app, "line " + std::to_string(a.line) + ": no OK button here");
    } else if (a.verb == "probe") {
      if (app->probe) app->probe(a);
    } else if (a.verb == "show") {
      kit_print_window(app, w);
    } else {
      // At the terminal, what the action changed is shown.
      bool echo = app->interactive && app->out;
      std::vector<std::string> before;
      if (echo) before = kit_window_lines(w);
      int runs = app->dialogs_run;
      if (!kit_apply_action(w, a))
        kit_note(app, "line " + std::to_string(a.line) + ": \"" + a.verb +
                          "\" does not apply to this dialog");
      else if (echo && !m_ended && m_hWnd)
        runs != app->dialogs_run ? kit_print_window(app, w) : kit_print_changes(app, before, w);
    }
  }
  if (m_hWnd) kit_destroy_window(m_hWnd);
  app->active = prev_active;
  app->focus = prev_focus;
  app->dialogs_run++;
  if (app->interactive && app->out)
    std::fprintf(app->out, "[dialog %d closed with %s]\n", m_template,
                 m_result == IDOK ? "OK" : m_result == IDCANCEL ? "Cancel"
                                                               : std::to_string(m_result).c_str());
  return m_result;
}
