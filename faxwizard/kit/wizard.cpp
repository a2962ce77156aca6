// wizard.cpp: the wizard sheet of the kit.
//
// Holds: CPkrWizardSheet (window with Back, Next, Finish and Cancel; page
// activation; the modal run on the scripted user) and its window procedure.
#include "fxkit/kit.h"

namespace {

// Passes on only the destroy message, so OnDestroy runs both when DoModal closes the window and
// when the destructor does.
intptr_t sheet_proc(kit_wnd* w, unsigned msg, uintptr_t, intptr_t) {
  auto* s = static_cast<CPkrWizardSheet*>(w->proc_obj);
  if (s && msg == WM_DESTROY) s->OnDestroy();
  return 0;
}

}  // namespace

CPkrWizardSheet::CPkrWizardSheet(int caption_id, CWnd* parent, int start_page, unsigned flags)
    : m_caption(kit_load_string(caption_id)), m_parent(parent), m_start(start_page),
      m_flags(flags) {}

CPkrWizardSheet::~CPkrWizardSheet() {
  if (m_hWnd) kit_destroy_window(m_hWnd);
}

// The sheet keeps the bare pointer and does not delete it in its destructor, so a page must stay
// alive as long as the sheet uses it.
void CPkrWizardSheet::AddPage(CPkrWizardPage* page) {
  page->m_sheet = this;
  m_pages.push_back(page);
}

// The page being left can refuse through OnKillActive before anything has changed. A page's window
// is created on the first visit and only shown or hidden after that. If creation fails, the old
// index is put back and the old page is shown again, so the sheet never points at a page without a
// window.
bool CPkrWizardSheet::SetActivePage(int i) {
  if (i < 0 || i >= GetPageCount() || !m_hWnd) return false;
  if (m_nCurPage >= 0 && m_nCurPage < GetPageCount()) {
    CPkrWizardPage* cur = m_pages[(size_t)m_nCurPage];
    if (!cur->OnKillActive()) return false;
    cur->ShowWindow(false);
  }
  CPkrWizardPage* p = m_pages[(size_t)i];
  int old = m_nCurPage;
  // Set before CreateChild, so code that runs while the page is being created already finds it as
  // the current one.
  m_nCurPage = i;
  if (!p->m_hWnd && !p->CreateChild(m_hWnd)) {
    kit_note(App(), "page " + std::to_string(i) + ": dialog " + std::to_string(p->m_template) +
                        " not found");
    m_nCurPage = old;
    if (old >= 0) m_pages[(size_t)old]->ShowWindow(true);
    return false;
  }
  p->ShowWindow(true);
  p->OnSetActive();
  return true;
}

void CPkrWizardSheet::EnableNextButton(bool on) { kit_enable(GetDlgItem(ID_WIZNEXT), on); }
void CPkrWizardSheet::EnableBackButton(bool on) { kit_enable(GetDlgItem(ID_WIZBACK), on); }
void CPkrWizardSheet::EnableFinishButton(bool on) { kit_enable(GetDlgItem(ID_WIZFINISH), on); }

bool CPkrWizardSheet::IsNextEnabled() const {
  kit_wnd* b = kit_get_item(m_hWnd, ID_WIZNEXT);
  return b && b->enabled;
}
bool CPkrWizardSheet::IsBackEnabled() const {
  kit_wnd* b = kit_get_item(m_hWnd, ID_WIZBACK);
  return b && b->enabled;
}
bool CPkrWizardSheet::IsFinishEnabled() const {
  kit_wnd* b = kit_get_item(m_hWnd, ID_WIZFINISH);
  return b && b->enabled;
}

// A page holds the user back by returning 0 from OnNextPressed. On the last page its handler still
// runs, but there is no page to move to.
void CPkrWizardSheet::GoNext() {
  if (m_nCurPage < 0) return;
  if (!m_pages[(size_t)m_nCurPage]->OnNextPressed()) return;
  if (m_nCurPage + 1 < GetPageCount()) SetActivePage(m_nCurPage + 1);
}

int CPkrWizardSheet::GoBack() {
  if (m_nCurPage <= 0) return 0;
  if (!m_pages[(size_t)m_nCurPage]->OnPrevPressed()) return 0;
  return SetActivePage(m_nCurPage - 1) ? 1 : 0;
}

void CPkrWizardSheet::OnFinishPressed() { EndWizard(1); }

// Only records the result and clears the flag. The window stays until the loop in DoModal sees the
// flag and destroys it, so page code may call this while it is still using its controls.
void CPkrWizardSheet::EndWizard(int result) {
  m_result = result;
  m_running = false;
}

// Returns 1 after Finish, 3 after Cancel or at the end of the script, and -1 if there is no app,
// no page, or the start page cannot be shown.
int CPkrWizardSheet::DoModal() {
  kit_app* app = m_parent && m_parent->m_hWnd ? m_parent->App() : kit_bound_app();
  if (!app || m_pages.empty()) return -1;
  kit_wnd* w = kit_create_window(app, nullptr, KIT_DIALOG, 0, m_caption.c_str(), 0);
  Attach(w);
  w->proc = sheet_proc;
  w->proc_obj = this;
  // The buttons must exist before SetActivePage, because pages switch them by id as they become
  // active.
  kit_create_window(app, w, KIT_BUTTON, ID_WIZBACK, "< &Back", KIT_S_DISABLED);
  kit_create_window(app, w, KIT_BUTTON, ID_WIZNEXT, "&Next >", 0);
  kit_create_window(app, w, KIT_BUTTON, ID_WIZFINISH, "Finish", KIT_S_DISABLED);
  kit_create_window(app, w, KIT_BUTTON, IDCANCEL, "Cancel", 0);
  kit_wnd* prev_active = app->active;
  app->active = w;
  m_running = true;
  m_result = 3;
  if (!SetActivePage(m_start)) {
    m_running = false;
    m_result = -1;
  }
  // A start page may already have ended the wizard while being activated, so the flag is tested
  // again.
  if (m_running && app->out) kit_print_window(app, w);
  while (m_running) {
    kit_action a;
    if (!kit_ui_next(app, &a)) {
      EndWizard(3);  // the script ended: the wizard is closed
      break;
    }
    std::string at = "line " + std::to_string(a.line) + ": ";
    if (a.verb == "next") {
      if (IsNextEnabled()) GoNext();
      else kit_note(app, at + "Next is disabled");
    } else if (a.verb == "back") {
      if (IsBackEnabled()) GoBack();
      else kit_note(app, at + "Back is disabled");
    } else if (a.verb == "finish") {
      if (IsFinishEnabled()) OnFinishPressed();
      else kit_note(app, at + "Finish is disabled");
    } else if (a.verb == "cancel") {
      EndWizard(3);
    } else if (a.verb == "probe") {
      if (app->probe) app->probe(a);
    } else if (a.verb == "show") {
      kit_print_window(app, w);
      // Skips the reprint below, which is meant for a change of page.
      continue;
    } else {
      // At the terminal, what the action changed is shown: the whole page
      // again after a dialog it opened.
      bool echo = app->interactive && app->out;
      std::vector<std::string> before;
      if (echo) before = kit_window_lines(w);
      int runs = app->dialogs_run;
      if (!kit_apply_action(m_pages[(size_t)m_nCurPage]->m_hWnd, a))
        kit_note(app, at + "\"" + a.verb + "\" does not apply to the wizard");
      else if (echo && m_running)
        runs != app->dialogs_run ? kit_print_window(app, w) : kit_print_changes(app, before, w);
      continue;
    }
    if (m_running && app->out && (a.verb == "next" || a.verb == "back"))
      kit_print_window(app, w);
  }
  if (m_hWnd) kit_destroy_window(m_hWnd);
  // Gives the active place back to whatever window held it before the run.
  app->active = prev_active;
  return m_result;
}
