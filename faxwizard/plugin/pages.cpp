// pages.cpp: the intro, cover, attachments and summary pages, the Delivery
// Options dialog and the file dialog.
//
// Holds: CPageIntro (texts, the "don't show" box), CPageTwo (subject,
// cover list from the registry, the one-time warning), CPageThree (the
// attachment list and its rules, Delivery...), CPageFour (summary),
// CDeliveryDlg (mode, date and time packing), PKRFileDialog.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/registry.h"
#include "platform/status.h"
#include "wizard.h"

// ---- intro ----

CFxWizSheet* CPageIntro::Sheet() const { return static_cast<CFxWizSheet*>(m_sheet); }

void CPageIntro::DoDataExchange(CDataExchange* dx) { DDX_Control(dx, 26913, m_box); }

// The texts depend on whether the wizard was started for a print job; a page without a sheet is
// treated as if it was not.
int CPageIntro::OnInitDialog() {
  CPkrWizardPage::OnInitDialog();
  bool print = Sheet() && Sheet()->m_print_job;
  kit_set_text(GetDlgItem(26974), kit_load_string(print ? 26820 : 26821));
  kit_set_text(GetDlgItem(26913), kit_load_string(print ? 26822 : 26823));
  return 1;
}

bool CPageIntro::OnCommand(int id, int code) {
  if (id != 26913 || code != BN_CLICKED) return CPkrWizardPage::OnCommand(id, code);
  CFxWizSheet* s = Sheet();
  if (m_box.GetCheck()) {
    // Without a print job, ticking the box lets the user finish straight from here and blocks
    // Next. With one, the buttons stay as they are and only the tick is recorded.
    if (!s->m_print_job) {
      s->EnableNextButton(false);
      s->EnableFinishButton(true);
    }
    s->m_intro_ticked = 1;
  } else {
    s->EnableNextButton(true);
    s->UpdateFinishButton();
    s->m_intro_ticked = 0;
  }
  return true;
}

// ---- subject and cover ----

CFxWizSheet* CPageTwo::Sheet() const { return static_cast<CFxWizSheet*>(m_sheet); }

void CPageTwo::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, 26929, m_covers);
  DDX_Control(dx, 26919, m_send_cover);
  DDX_Text(dx, 26920, m_message);
  DDX_Text(dx, 26921, m_subject);
  DDV_MaxChars(dx, m_subject, 79);
}

int CPageTwo::OnInitDialog() {
  CPkrWizardPage::OnInitDialog();
  m_created = 1;
  m_covers.AddString(kit_load_string(26802));
  // The first row gets an entry here too, so that m_cover_files is filled in step with the rows of
  // the list.
  m_cover_files.assign(1, kit_load_string(26802));
  ReadCoverPages();
  return 1;
}

// Each registry value gives one cover: its data is the text shown and its name goes to
// m_cover_files. If the key cannot be opened, m_cover_missing makes OnCommand warn when the user
// first asks for a cover. A key that opens but holds no values gives no warning.
void CPageTwo::ReadCoverPages() {
  plat_handle key = 0;
  if (plat_reg_open(PLAT_HKEY_CURRENT_USER, kit_load_string(IDS_COVER_KEY), &key) != PLAT_OK) {
    m_cover_missing = 1;
    return;
  }
  for (uint32_t index = 0;; index++) {
    char name[260];
    uint8_t data[260];
    std::memset(name, 0, sizeof name);
    std::memset(data, 0, sizeof data);
    // Both lengths are passed by address, and data_len is then used as the count read, so they are
    // set to the full buffer sizes again on each turn.
    uint32_t name_len = sizeof name, data_len = sizeof data, type = 0;
    if (plat_reg_enum_value(key, index, name, &name_len, &type, data, &data_len) != PLAT_OK) break;
    // Data that is not text may lack its terminator: take what was read.
    const char* text = reinterpret_cast<const char*>(data);
    m_covers.AddString(std::string(text, strnlen(text, data_len)));
    m_cover_files.push_back(std::string(name, strnlen(name, sizeof name)));
  }
  plat_reg_close(key);
  m_cover_missing = 0;
}

bool CPageTwo::OnCommand(int id, int code) {
  if (id != 26919 || code != BN_CLICKED) return CPkrWizardPage::OnCommand(id, code);
  if (m_send_cover.GetCheck()) {
    m_covers.EnableWindow(true);
    kit_enable(GetDlgItem(26920), true);
    m_covers.SetCurSel(0);
    if (m_cover_missing) {
      kit_message_box(m_hWnd, kit_load_string(26805), kit_load_string(26804), MB_ICONEXCLAMATION);
      // Cleared after the message, so ticking the box again does not repeat it.
      m_cover_missing = 0;
    }
  } else {
    m_covers.SetCurSel(0);
    m_covers.EnableWindow(false);
    kit_enable(GetDlgItem(26920), false);
  }
  Sheet()->UpdateFinishButton();
  return true;
}

// ---- attachments and delivery ----

CFxWizSheet* CPageThree::Sheet() const { return static_cast<CFxWizSheet*>(m_sheet); }

void CPageThree::DoDataExchange(CDataExchange* dx) { DDX_Control(dx, 26934, m_list); }

int CPageThree::OnInitDialog() {
  m_date = delivery_value();
  m_time = delivery_value();
  // Mode 0 makes Delivery start from the current time rather than from a stored one.
  m_mode = 0;
  m_created = 1;
  CPkrWizardPage::OnInitDialog();
  if (Sheet() && Sheet()->m_print_job) {
    std::string item = kit_load_string(26815);
    for (char& c : item) c = (char)std::toupper((unsigned char)c);
    // The print job takes row 0. RemoveFile and SelectionChanged rely on that position to keep it
    // from being removed.
    m_list.AddString(item);
    m_list.EnableWindow(true);
    m_list.SetCurSel(0);
  }
  return 1;
}

// Something must be sent: with neither a cover nor an attachment the user gets a message, the
// focus moves to the add button, and the page stays.
int CPageThree::OnNextPressed() {
  CFxWizSheet* s = Sheet();
  if (s->m_cover_flag || s->m_attach_flag) return 1;
  kit_message_box(m_hWnd, kit_load_string(26819), kit_load_string(26818), MB_ICONQUESTION);
  kit_set_focus(GetDlgItem(26924));
  return 0;
}

bool CPageThree::OnCommand(int id, int code) {
  if (id == 26934 && code == LBN_SELCHANGE) {
    SelectionChanged();
    return true;
  }
  if (code != BN_CLICKED) return CPkrWizardPage::OnCommand(id, code);
  switch (id) {
    case 26936: RemoveFile(); return true;
    case 26924: AddFiles(); return true;
    case 26952: Delivery(); return true;
    default: return CPkrWizardPage::OnCommand(id, code);
  }
}

// Appends the chosen files to the list and selects the last one added. The value 0x1204 includes
// 0x1000, which makes the dialog accept existing regular files only.
void CPageThree::AddFiles() {
  std::string filter = std::string(kit_load_string(26807)) + kit_load_string(26808);
  PKRFileDialog dlg(true, nullptr, nullptr, 0x1204, filter, this);
  dlg.m_title = kit_load_string(26806);
  char* names = new char[6500];
  names[0] = 0;
  // The dialog's destructor frees this buffer with delete[], so it must come from new[] and must
  // not be freed here.
  dlg.m_names = names;
  dlg.m_names_size = 6500;
  if (dlg.DoModal() == 1) {
    // GetNextFile writes up to 259 characters and a terminating zero.
    char file[260];
    for (int more = dlg.GetFirstFile(file); more; more = dlg.GetNextFile(file)) {
      int i = m_list.AddString(file);
      m_list.SetCurSel(i);
    }
  }
  if (m_list.GetCount() >= 1) {
    kit_enable(GetDlgItem(26936), true);
    m_list.EnableWindow(true);
    Sheet()->UpdateFinishButton();
  }
}

// Removes the selected row, except the print job's row 0, and then selects a row that remains.
// With a print job and two files, removing one leaves two rows and selects row 1; removing that
// one leaves only row 0, so the remove button is disabled. The list can become empty only without
// a print job.
void CPageThree::RemoveFile() {
  bool print = Sheet()->m_print_job;
  int sel = m_list.GetCurSel();
  if (sel < 0 || (print && sel == 0)) return;
  m_list.DeleteString(sel);
  int left = m_list.GetCount();
  if (left == 0) {
    kit_enable(GetDlgItem(26936), false);
    m_list.EnableWindow(false);
    kit_set_focus(GetDlgItem(26924));
    Sheet()->UpdateFinishButton();
  } else if (left == 1) {
    m_list.SetCurSel(0);
    if (print) kit_enable(GetDlgItem(26936), false);
  } else {
    m_list.SetCurSel(print ? 1 : 0);
  }
}

void CPageThree::SelectionChanged() {
  bool first_of_print = Sheet()->m_print_job && m_list.GetCurSel() == 0;
  kit_enable(GetDlgItem(26936), !first_of_print);
}

// Opens the dialog with the stored date and time if mode 1 was chosen before, and otherwise with
// the current local time. The results are taken over only on OK, so cancelling keeps the earlier
// settings.
void CPageThree::Delivery() {
  CDeliveryDlg dlg(Sheet());
  if (m_mode == 1) {
    dlg.m_packed_date = m_date.packed;
    dlg.m_packed_time = m_time.packed;
  } else {
    std::time_t now = kit_time(App());
    std::tm lt{};
    localtime_r(&now, &lt);
    // localtime_r counts years from 1900 and months from 0: 5 March 2024 arrives as 124, 2, 5 and
    // is packed as 2024, 3, 5.
    dlg.m_packed_date = pkru_pack_date(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    dlg.m_packed_time = pkru_pack_time(lt.tm_hour, lt.tm_min, lt.tm_sec);
  }
  dlg.m_mode = m_mode;
  if (dlg.DoModal() != IDOK) return;
  m_date.packed = dlg.m_packed_date;
  m_mode = dlg.m_mode;
  m_date.text = dlg.m_date_text;
  m_time.packed = dlg.m_packed_time;
  m_time.text = dlg.m_time_text;
}

// ---- summary ----

void CPageFour::DoDataExchange(CDataExchange* dx) { DDX_Control(dx, 26922, m_preview); }

int CPageFour::OnInitDialog() {
  m_created = 1;
  return CPkrWizardPage::OnInitDialog();
}

// Writes the texts on each activation, since the page's window is created only once and the user
// may go back and change something. The members must therefore be up to date before the page is
// activated.
int CPageFour::OnSetActive() {
  int r = CPkrWizardPage::OnSetActive();
  kit_set_text(GetDlgItem(26953), m_to);
  kit_set_text(GetDlgItem(26954), m_number);
  kit_set_text(GetDlgItem(26957), m_subject);
  kit_set_text(GetDlgItem(26956), m_attachments);
  kit_set_text(GetDlgItem(26955), m_delivery);
  return r;
}

// ---- Delivery Options ----

void CDeliveryDlg::DoDataExchange(CDataExchange* dx) { DDX_Radio(dx, 26973, m_mode); }

int CDeliveryDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (kit_wnd* t = GetDlgItem(26969)) {
    int h, m, s;
    pkru_unpack_time(m_packed_time, &h, &m, &s);
    int32_t hms[3] = {h, m, s};
    tbp_format f{};
    tbp_get_time_format(t, &f);
    char text[41];
    tbp_format_time(hms, text, &f);
    t->text = text;  // a control's own text: no edit notification
  }
  if (kit_wnd* d = GetDlgItem(26970)) {
    int y, m, day;
    pkru_unpack_date(m_packed_date, &y, &m, &day);
    // The formatter takes day, month, year, the reverse of the unpacking order: 5 March 2024 is
    // {5, 3, 2024}.
    int32_t dmy[3] = {day, m, y};
    tbp_format f{};
    tbp_get_date_format(d, &f);
    char text[41];
    tbp_format_date(dmy, text, &f);
    d->text = text;
  }
  return 1;
}

bool CDeliveryDlg::OnCommand(int id, int code) {
  if (code == BN_CLICKED && (id == 26973 || id == 26944 || id == 26945 || id == 26943)) {
    // Only this choice uses a date and time of its own, so the two fields are disabled for the
    // other three.
    bool on = id == 26943;
    kit_enable(GetDlgItem(26969), on);
    kit_enable(GetDlgItem(26970), on);
    return true;
  }
  return CDialog::OnCommand(id, code);
}

// Reads the date and time back from the controls as the window goes away, so Delivery finds them
// after DoModal. Each value is packed, unpacked and formatted again, so that the text kept beside
// it shows exactly what was stored.
void CDeliveryDlg::OnDestroy() {
  CDialog::OnDestroy();
  if (kit_wnd* d = GetDlgItem(26970)) {
    // Cut to 40 characters, as many as the 41-byte text buffers here hold.
    std::string text = d->text.substr(0, 40);
    tbp_format f{};
    tbp_get_date_format(d, &f);
    // Text the control cannot read keeps the date it was opened with.
    int y, m, day;
    pkru_unpack_date(m_packed_date, &y, &m, &day);
    int32_t dmy[3] = {day, m, y};
    tbp_parse_date(text.c_str(), dmy, &f);
    // Earlier years are raised, not refused: 5 March 1975 becomes 5 March 1980.
    if (dmy[2] < 1980) dmy[2] = 1980;
    m_packed_date = pkru_pack_date(dmy[2], dmy[1], dmy[0]);
    pkru_unpack_date(m_packed_date, &y, &m, &day);
    int32_t packed[3] = {day, m, y};
    char out[41];
    tbp_format_date(packed, out, &f);
    m_date_text = out;
  }
  if (kit_wnd* t = GetDlgItem(26969)) {
    std::string text = t->text.substr(0, 40);
    tbp_format f{};
    tbp_get_time_format(t, &f);
    int h, m, s;
    pkru_unpack_time(m_packed_time, &h, &m, &s);
    // Starts from the time the dialog was opened with, as the date does above.
    int32_t hms[3] = {h, m, s};
    tbp_parse_time(text.c_str(), hms, &f);
    m_packed_time = pkru_pack_time(hms[0], hms[1], hms[2]);
    pkru_unpack_time(m_packed_time, &h, &m, &s);
    int32_t packed[3] = {h, m, s};
    char out[41];
    tbp_format_time(packed, out, &f);
    m_time_text = out;
  }
}

// ---- file dialog ----

PKRFileDialog::PKRFileDialog(bool, const char*, const char*, unsigned flags,
                             const std::string& filter, CWnd* parent)
    : m_flags(flags), m_filter(filter), m_parent(parent) {}

// The dialog owns the name buffer its caller put into m_names.
PKRFileDialog::~PKRFileDialog() { delete[] m_names; }

// Returns 1 if at least one file was accepted, 2 if nothing was chosen or every name was skipped,
// and 0 if there is no app or the names do not fit. m_names_size must be set before the call,
// because the names are counted against it.
int PKRFileDialog::DoModal() {
  kit_app* app = m_parent ? m_parent->App() : kit_bound_app();
  if (!app) return 0;
  kit_action a;
  kit_ui_prompt(app, "[files] " + m_title +
                         ": choose with \"files NAME...\"; any other line cancels and is then"
                         " carried out");
  // Only looks at the next action. One that is not "files" stays in the queue for the wizard's own
  // loop.
  if (!kit_ui_peek(app, &a) || a.verb != "files") return 2;  // nothing chosen: cancelled
  kit_ui_next(app, &a);
  if (a.args.empty()) return 2;
  m_files.clear();
  // Starts at 1 for the extra zero that ends the whole list. "a.txt" and "b.pdf" need 1 + 6 + 6 =
  // 13 bytes.
  size_t used = 1;
  for (const std::string& f : a.args) {
    // A longer name would not fit the 260-byte buffer that GetNextFile's caller supplies.
    if (f.size() >= 260) {
      kit_note(app, "file name too long: " + f.substr(0, 40) + "...");
      continue;
    }
    struct stat st;
    if ((m_flags & 0x1000) && (stat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
      kit_note(app, "no such file: " + f);  // file must exist
      continue;
    }
    used += f.size() + 1;
    if (used > m_names_size) {
      kit_note(app, "too many files chosen at once");
      return 0;
    }
    m_files.push_back(f);
  }
  // The dialog's name buffer: the names one after the other, each ended by 0.
  if (m_names && m_names_size) {
    size_t at = 0;
    for (const std::string& f : m_files) {
      // The extra byte copies the string's own terminating zero.
      std::memcpy(m_names + at, f.c_str(), f.size() + 1);
      at += f.size() + 1;
    }
    m_names[at] = 0;
  }
  if (app->out) std::fprintf(app->out, "[files] %s: %zu chosen\n", m_title.c_str(), m_files.size());
  m_next = 0;
  return m_files.empty() ? 2 : 1;
}

int PKRFileDialog::GetFirstFile(char* buf) {
  m_next = 0;
  return GetNextFile(buf);
}

// Returns 1 for each name and 0 once they are used up, leaving buf untouched then. The buffer must
// hold 260 bytes.
int PKRFileDialog::GetNextFile(char* buf) {
  if (m_next >= m_files.size()) return 0;
  const std::string& f = m_files[m_next++];
  size_t n = f.size() < 259 ? f.size() : 259;
  std::memcpy(buf, f.data(), n);
  buf[n] = 0;
  return 1;
}
