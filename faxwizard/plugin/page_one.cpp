// page_one.cpp: the recipient page.
//
// Holds: CPageOne (initialisation, data exchange, typing and re-evaluation,
// leaving the page, dialing set-up, window destruction, dial flags), the
// phonebook chooser CPhonebookFolder, the phonebook list CPhonebookSpread,
// the prefix edit CPrefixEdit and the number notice CNumberNoticeDlg.
#include <algorithm>
#include <cctype>

#include "wizard.h"

namespace {

// Set while a newly opened phonebook's rows are handed to the list.
int g_loading = 0;

// An edit in one of these fields turns a picked phonebook entry back into a typed recipient; the
// name field 26915 counts as well as the number fields.
constexpr int kNumberEdits[] = {26918, 26915, 26931, 26932, 26933};

// Compares without regard to case. The casts matter because tolower is undefined for negative char
// values.
bool ieq(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return true;
}

intptr_t prefix_thunk(kit_wnd* w, unsigned msg, uintptr_t wp, intptr_t lp) {
  return static_cast<CPrefixEdit*>(w->proc_obj)->WindowProc(msg, wp, lp);
}

}  // namespace

CFxWizSheet* CPageOne::Sheet() const { return static_cast<CFxWizSheet*>(m_sheet); }

CPageOne::~CPageOne() {
  delete m_folder;
  delete m_list;
}

// Cuts the prefix only where the number really starts with it: with prefix "9,", "9,5551234"
// becomes "5551234", while "5551234" stays as it is.
std::string CPageOne::NumberWithoutPrefix(const std::string& number, const std::string& prefix) {
  if (number.compare(0, prefix.size(), prefix) == 0 && number.size() >= prefix.size())
    return number.substr(prefix.size());
  return number;
}

void CPageOne::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, 26918, m_number);
  DDV_MaxChars(dx, m_number, 78);
  DDX_Text(dx, 26915, m_to);
  DDX_Text(dx, 26931, m_country);
  DDX_Text(dx, 26932, m_area);
  DDX_Text(dx, 26933, m_local);
  DDX_Control(dx, 26916, m_add);
}

// Writing the fields can raise the same edit notification as typing. The flag makes OnCommand
// ignore it, since otherwise m_kind would fall back to 0 and the pick would be lost.
void CPageOne::Fill() {
  m_filling = true;
  UpdateData(false);
  m_filling = false;
}

// The list is made before the phonebook chooser because OnFolderOpened hands the opened book's
// rows to m_list. The prefix is set up last, as it depends on whether the number is split into
// three fields.
int CPageOne::OnInitDialog() {
  m_created = 1;
  m_filling = true;
  CPkrWizardPage::OnInitDialog();
  m_filling = false;
  if (m_session) {
    m_list = new CPhonebookSpread(m_session);
    if (m_list->SetSpreadSheet(this, 26912, GetDlgItem(26912)) && m_list->SetMemory(m_session))
      m_list->SetProperties(nullptr, PKRDATAIGethInstLib(), 21000);
    m_list->m_page = this;
    SetupFolder();
    int split = 0;
    pkru_read_yesno(2, SECTION_GENERAL, ITEM_SPLIT_NUMBER, &split);
    m_split = split;
    if (m_split) {
      kit_show(GetDlgItem(26918), false);
      for (int id : {26931, 26932, 26933}) kit_show(GetDlgItem(id), true);
    }
  }
  CFxWizSheet* sheet = Sheet();
  m_prefix_required = sheet && sheet->m_job ? sheet->m_job->PrefixRequired() : 0;
  // A prefix is kept only for the single number field. In split mode m_prefix is emptied, so code
  // that measures or adds it needs no extra case.
  if (m_prefix_required && !m_split) {
    m_prefix = sheet->m_job->GetPrefix();
    kit_wnd* edit = GetDlgItem(26918);
    m_filling = true;
    kit_set_text(edit, m_prefix);
    m_filling = false;
    if (edit) edit->limit = 78;
    m_edit.Subclass(this, edit);
  } else {
    m_prefix.clear();
  }
  return 1;
}

// OnFolderOpened and OnFolderClosed use m_page without a check, so it is set before a folder can
// open. If the root or its phonebook container cannot be had, the chooser object exists but gets
// no combo box and no container.
void CPageOne::SetupFolder() {
  m_folder = new CPhonebookFolder();
  m_folder->m_page = this;
  IPL_Prop* root = nullptr;
  uint32_t type = 0;
  if (m_session->OpenEntry(0, nullptr, IID_PLContainer, 0, &type, &root) < 0 || !root) return;
  IPL_Prop* books = nullptr;
  if (root->QueryInterface(IID_PLABContainer, &books) == PL_OK && books) {
    m_folder->m_show_fax_only = 1;
    m_folder->SetNewRow(0, nullptr);
    m_folder->SetComboBox(this, 26911, GetDlgItem(26911));
    m_folder->SetMemory(m_session);
    m_folder->RestoreState(30004, 65535);
    m_folder->SetContainer(books, 0);
    m_folder->set_selected_folder(0);
    m_folder->open_folder(0, 1);
    books->Release();
  }
  root->Release();
}

// Decides whether the m_add box can be ticked: the open phonebook must carry flag 0x100, the
// recipient must be typed (m_kind 0), and both name and number must be filled in. With no
// phonebook open the flag is not asked for. The box is also unticked whenever it is disabled, so a
// hidden choice cannot linger. Finish is re-evaluated in each case.
void CPageOne::RefreshRecipient() {
  bool may_offer = true;
  if (m_container) {
    pl_value* v = nullptr;
    int st = PDL_GetOnePropz(m_container, PR_BOOK_FLAGS, &v);
    // A flag that cannot be read counts as not set.
    may_offer = st == PL_OK && v && (v->l & 0x100);
    if (v) m_container->FreeBuffer(v);
  }
  if (!may_offer || m_kind != 0) {
    m_add.SetCheck(0);
    m_add.EnableWindow(false);
  } else {
    int t = (int)kit_text(GetDlgItem(26915)).size();
    // The prefix alone is not a number: with prefix "9,", a field holding "9," gives 0 and "9,555"
    // gives 3.
    int n = m_split ? (int)kit_text(GetDlgItem(26933)).size()
                    : (int)kit_text(GetDlgItem(26918)).size() - (int)m_prefix.size();
    if (t > 0 && n > 0) {
      m_add.EnableWindow(true);
    } else {
      m_add.SetCheck(0);
      m_add.EnableWindow(false);
    }
  }
  if (CFxWizSheet* s = Sheet()) s->UpdateFinishButton();
}

bool CPageOne::OnCommand(int id, int code) {
  if (code == EN_UPDATE) {
    for (int e : kNumberEdits)
      if (e == id) {
        if (!m_filling) {
          m_kind = 0;
          RefreshRecipient();
        }
        return true;
      }
  }
  if (id == 26917 && code == BN_CLICKED) {
    DialingSetup();
    return true;
  }
  return CPkrWizardPage::OnCommand(id, code);
}

// Lets the user go on at once if the sheet's recipient flag is set or the notice has been switched
// off. Otherwise only OK in the notice moves on; its other buttons keep the page and put the focus
// on the name field.
int CPageOne::OnNextPressed() {
  CFxWizSheet* sheet = Sheet();
  if (sheet->m_recipient_flag) return 1;
  int suppress = 0;
  pkru_read_number(2, SECTION_SUPPRESS_WARNINGS, ITEM_NO_NUMBER_NOTICE, &suppress);
  if (suppress == 1) return 1;
  CNumberNoticeDlg notice(sheet, kit_load_string(26824));
  int go_on = notice.DoModal() == IDOK ? 1 : 0;
  pkru_write_number(2, SECTION_SUPPRESS_WARNINGS, ITEM_NO_NUMBER_NOTICE, notice.m_box);
  kit_set_focus(GetDlgItem(26915));
  return go_on;
}

void CPageOne::DialingSetup() {
  kit_app* app = App();
  doDialingSetup(app && app->active ? app->active : m_hWnd, 1, m_split ? 1 : 0);
  if (m_split) return;
  CSendFaxDriver* job = Sheet()->m_job;
  if (job->PrefixRequired() == m_prefix_required && job->GetPrefix() == m_prefix) return;
  // The old prefix has to come off before m_prefix is overwritten. With m_number "9,5551234" and a
  // new prefix "8,", the result is "8,5551234".
  std::string number = NumberWithoutPrefix(m_number, m_prefix);
  m_prefix_required = job->PrefixRequired();
  m_prefix = job->GetPrefix();
  m_number = m_prefix + number;
  kit_set_text(GetDlgItem(26918), m_number);
}

// The chooser goes before the list because OnFolderClosed still uses m_list. Clearing both
// pointers keeps the destructor from deleting them a second time.
void CPageOne::OnDestroy() {
  CPkrWizardPage::OnDestroy();
  if (m_folder) {
    m_folder->SetContainer(nullptr, 0);
    delete m_folder;
    m_folder = nullptr;
  }
  delete m_list;
  m_list = nullptr;
}

// Works out the dialing flags of an entry for the current location. The four properties are
// parallel arrays with one element per location name. A mode of 0, a missing property, unequal
// lengths or no matching name gives 0. Otherwise the base is 4, or 12 if area is set, plus 0x20 if
// country is set, plus 1 or 2 for modes 1 and 2. Mode 1 with both set gives 12 + 32 + 1 = 45; mode
// 2 with neither gives 6.
int CPageOne::DialFlags(IPL_Prop* entry) {
  pl_value *names = nullptr, *mode = nullptr, *area = nullptr, *country = nullptr;
  int flags = 0;
  // The chain stops at the first failure and leaves the later pointers null, which is why each one
  // is tested before it is freed below.
  bool read = PDL_GetOnePropz(entry, PR_LOCATION_NAMES, &names) == PL_OK &&
              PDL_GetOnePropz(entry, PR_LOCATION_MODE, &mode) == PL_OK &&
              PDL_GetOnePropz(entry, PR_LOCATION_AREA, &area) == PL_OK &&
              PDL_GetOnePropz(entry, PR_LOCATION_COUNTRY, &country) == PL_OK;
  CLocationData here;
  // The loop indexes all arrays by the position in names, so the lengths must agree first.
  if (read && names->mvs.size() == mode->mvi.size() && mode->mvi.size() == area->mvi.size() &&
      area->mvi.size() == country->mvi.size() && pkru_load_location(&here)) {
    std::string name = here;
    for (size_t i = 0; i < names->mvs.size(); i++) {
      if (!ieq(names->mvs[i], name)) continue;
      int m = mode->mvi[i];
      if (m != 0) {
        flags = 4;
        if (area->mvi[i]) flags = 12;
        if (country->mvi[i]) flags += 0x20;
        if (m == 1) flags += 1;
        if (m == 2) flags += 2;
      }
      // The first matching name decides, even when its mode is 0; later duplicates are not looked
      // at.
      break;
    }
  }
  for (pl_value* v : {names, mode, area, country})
    if (v) entry->FreeBuffer(v);
  return flags;
}

// ---- phonebook chooser and list ----

int CPhonebookFolder::OnFolderOpened(const PBuffer& id) {
  CPageOne* page = m_page;
  IPL_Prop* book = nullptr;
  uint32_t type = 0;
  if (page->m_session->OpenEntry(id.GetLength(), id.GetData(), IID_PLContainer, 0, &type, &book) <
          0 ||
      !book) {
    if (page->m_list) page->m_list->SetTable(nullptr);
    return 1;
  }
  // The new book is already open when the old one is released. m_book owns the reference, and the
  // page's m_container is the same pointer without one of its own, so the two must change
  // together.
  if (m_book) m_book->Release();
  m_book = book;
  IPL_Table* table = nullptr;
  book->GetContentsTable(0, &table);
  page->m_container = book;
  if (!page->m_list) {
    if (table) table->Release();
    return 1;
  }
  page->m_list->SetOpenFolder(id);
  page->m_list->RestoreState(id.GetLength(), id.GetData(), 30008, 30009);
  // While this is set, OnEntrySelected returns at once, so a row selected during loading does not
  // overwrite the recipient fields. Both ways out below must clear it.
  g_loading = 1;
  if (!page->m_list->SetTable(table)) {
    g_loading = 0;
    if (table) table->Release();
    return 0;
  }
  // Needs the new m_container, whose flags decide whether the m_add box is offered.
  page->RefreshRecipient();
  g_loading = 0;
  if (table) table->Release();
  return 1;
}

int CPhonebookFolder::OnFolderClosed() {
  // Entries picked from this phonebook leave the list with it; what the
  // fields show is then a typed recipient, not an empty pick.
  if (m_page->m_kind != 0) m_page->m_kind = 0;
  // The list lets go of the table before the book it came from is released.
  if (m_page->m_list) m_page->m_list->SetTable(nullptr);
  if (m_book) m_book->Release();
  m_book = nullptr;
  m_page->m_container = nullptr;
  return 1;
}

// A row without an object type counts as no group.
int CPhonebookSpread::IsGroupRow(const pl_row& row) {
  const pl_value* t = pl_find(row, PR_OBJECT_TYPE);
  return t && t->l == (int32_t)PL_GROUP ? 1 : 0;
}

// Copies the picked entry into the recipient fields. A person sets m_kind to 1 and brings a
// number; a group sets it to 2 and empties the number fields. An empty id, a load in progress or
// an entry that cannot be opened changes nothing.
int CPhonebookSpread::OnEntrySelected(const PBuffer& id) {
  if (id.GetLength() == 0 || g_loading) return 1;
  IPL_Prop* obj = nullptr;
  uint32_t type = 0;
  if (m_session->OpenEntry(id.GetLength(), id.GetData(), IID_PLUnknown, 0, &type, &obj) < 0 || !obj)
    return 1;
  CPageOne* p = m_page;
  if (type == PL_PERSON) {
    IPL_Prop* user = nullptr;
    if (obj->QueryInterface(IID_PLMailUser, &user) == PL_OK && user) {
      p->m_kind = 1;
      PString name, local, area, country;
      PDL_GetOnePropPString(user, PR_DISPLAY_NAME, name);
      PDL_GetOnePropPString(user, PR_LOCAL_NUMBER, local);
      PDL_GetOnePropPString(user, PR_AREA_CODE, area);
      PDL_GetOnePropPString(user, PR_COUNTRY_CODE, country);
      p->m_to = name;
      if (p->m_split) {
        p->m_country = country;
        p->m_area = area;
        p->m_local = local;
      } else {
        int flags = p->DialFlags(user);
        // Room for the 78 characters the number field accepts and the terminating zero.
        char dial[79] = {};
        pkru_dial_number(country.c_str(), area.c_str(), local.c_str(), flags, dial, sizeof dial);
        p->m_number = p->m_prefix_required ? p->m_prefix + dial : std::string(dial);
      }
      // Fill shields m_kind from the edit notifications; RefreshRecipient then sees a picked entry
      // and turns the m_add box off.
      p->Fill();
      p->RefreshRecipient();
      user->Release();
    }
  } else if (type == PL_GROUP) {
    IPL_Prop* group = nullptr;
    if (obj->QueryInterface(IID_PLDistList, &group) == PL_OK && group) {
      p->m_kind = 2;
      PString name;
      PDL_GetOnePropPString(group, PR_DISPLAY_NAME, name);
      p->m_to = name;
      if (p->m_split) {
        p->m_country.clear();
        p->m_area.clear();
        p->m_local.clear();
      } else {
        p->m_number.clear();
      }
      p->Fill();
      p->RefreshRecipient();
      group->Release();
    }
  }
  obj->Release();
  return 1;
}

// ---- prefix edit ----

void CPrefixEdit::Subclass(CPageOne* page, kit_wnd* ctl) {
  if (!ctl) return;
  m_page = page;
  Attach(ctl);
  // The earlier window procedure is kept, and Default hands it whatever this class does not handle
  // itself.
  m_saved = kit_subclass(ctl, prefix_thunk, this);
}

intptr_t CPrefixEdit::Default(unsigned msg, uintptr_t wp, intptr_t lp) {
  return m_saved ? m_saved(m_hWnd, msg, wp, lp) : 0;
}

// Reads the page's prefix afresh each time, so a change made in DialingSetup applies at once.
int CPrefixEdit::prefix_length() const {
  return m_page ? (int)m_page->m_prefix.size() : m_prefix_len;
}

// Keeps the caret and selection behind the prefix while m_active is set. Keys that would move into
// the prefix or delete from it are swallowed, and a flag per key makes the matching WM_KEYUP
// vanish too. Other messages go to the control's earlier procedure.
intptr_t CPrefixEdit::WindowProc(unsigned msg, uintptr_t wp, intptr_t lp) {
  if (msg == WM_SETFOCUS) {
    // Taken over at each focus, so a changed prefix requirement takes effect the next time the
    // field is entered.
    if (m_page) m_active = m_page->m_prefix_required;
    if (!m_active) return Default(msg, wp, lp);
    int p = prefix_length();
    // Redraw is off while the control handles the focus itself.
    Default(WM_SETREDRAW, 0, 0);
    intptr_t r = Default(msg, wp, lp);
    Default(WM_SETREDRAW, 1, 0);
    int s, e;
    GetSel(s, e);
    // With a prefix of 2 characters, a selection of 0 to 9 becomes 2 to 9, and a caret at 0 moves
    // to 2.
    SetSel(p, std::max(e, p));
    Default(EM_SCROLLCARET, 0, 0);
    return r;
  }
  if (!m_active) return Default(msg, wp, lp);
  int p = prefix_length();
  int s, e;
  GetSel(s, e);
  switch (msg) {
    case WM_KEYDOWN:
      switch ((int)wp) {
        case VK_BACK:
          if (s <= p) {
            // A selection reaching into the prefix keeps only its part behind it.
            if (s < p) SetSel(p, std::max(e, p));
            m_swallow_back = 1;
            return 0;
          }
          break;
        case VK_HOME:
          // Home goes to the first place behind the prefix. The key is not passed on, because the
          // control would then move to position 0.
          SetSel(p, p);
          Default(EM_SCROLLCARET, 0, 0);
          m_swallow_home = 1;
          return 0;
        case VK_LEFT:
        case VK_UP:
          if (s <= p) {
            if (s < p) SetSel(p, std::max(e, p));
            if ((int)wp == VK_LEFT) m_swallow_left = 1;
            else m_swallow_up = 1;
            return 0;
          }
          break;
        case VK_DELETE:
          // With a prefix of 3 characters, selections 0 to 2 and 0 to 3 lie wholly inside it and
          // are ignored, while 1 to 5 is narrowed to 3 to 5. A caret at 3 passes and deletes the
          // character after it.
          if (e < p || (s < p && e == p)) {
            m_swallow_delete = 1;
            return 0;
          }
          if (s < p) SetSel(p, e);  // delete only what lies behind the prefix
          break;
        default:
          break;
      }
      return Default(msg, wp, lp);
    case WM_KEYUP: {
      int* flag = nullptr;
      switch ((int)wp) {
        case VK_HOME: flag = &m_swallow_home; break;
        case VK_LEFT: flag = &m_swallow_left; break;
        case VK_UP: flag = &m_swallow_up; break;
        case VK_BACK: flag = &m_swallow_back; break;
        case VK_DELETE: flag = &m_swallow_delete; break;
        default: break;
      }
      if (flag && *flag) {
        *flag = 0;
        return 0;
      }
      return Default(msg, wp, lp);
    }
    case WM_CHAR:
      // Backspace also arrives as a character after its key-down, so that must be dropped as well.
      // The flag lasts until the key is released, which covers repeats of a held key.
      if (wp == VK_BACK && m_swallow_back) return 0;
      if (s < p) SetSel(p, std::max(e, p));  // typed text goes behind the prefix
      return Default(msg, wp, lp);
    case WM_LBUTTONUP: {
      // The control finishes its own mouse selection first; only then can both ends be moved
      // behind the prefix.
      intptr_t r = Default(msg, wp, lp);
      GetSel(s, e);
      SetSel(std::max(s, p), std::max(e, p));
      return r;
    }
    default:
      return Default(msg, wp, lp);
  }
}

// ---- number notice ----

int CNumberNoticeDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  kit_set_text(GetDlgItem(26982), "icon 32515");
  kit_set_text(GetDlgItem(26981), m_text);
  UpdateData(false);
  return 1;
}

void CNumberNoticeDlg::DoDataExchange(CDataExchange* dx) { DDX_Check(dx, 26983, m_box); }

bool CNumberNoticeDlg::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return false;
  // Both buttons read the check box, but OnNextPressed goes on only for IDOK. Cancel leaves m_box
  // as it was, and that value is what gets stored.
  if (id == IDOK || id == 26949) {
    UpdateData(true);
    EndDialog(id);
    return true;
  }
  if (id == IDCANCEL) {
    EndDialog(IDCANCEL);
    return true;
  }
  return false;
}
