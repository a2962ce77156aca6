// lists.cpp: the phonebook list control and the phonebook chooser.
//
// Holds: PLSpread (rows of a contents table, selection, group rows) and
// PLFolder (phonebooks of a container in a combo box, open and close).
#include <algorithm>

#include "fxkit/phonebook.h"

// Shows contents tables in two controls and turns clicks there into calls on virtual methods that
// a derived page supplies. PLSpread and PLFolder each keep entry data in vectors parallel to the
// control's lines, so a line index leads back to an entry id. Each sets itself as its control's
// hook and drops its pointer when the control is destroyed. PLSpread needs its control, session
// and saved row before SetTable; PLFolder needs its combo box before SetContainer lists anything.
int PKRDATAIGethInstLib() { return 0x5244; }

PLSpread::~PLSpread() {
  // Clears the hook only while it is still this object, so a hook set later by another owner stays
  // in place.
  if (m_ctl && m_ctl->hook == this) m_ctl->hook = nullptr;
  if (m_table) m_table->Release();
}

int PLSpread::SetSpreadSheet(CWnd*, int, kit_wnd* ctl) {
  if (!ctl || ctl->kind != KIT_SPREAD) return 0;
  m_ctl = ctl;
  ctl->hook = this;
  ctl->multisel = true;
  return 1;
}

int PLSpread::SetMemory(IPL_Memory* session) {
  m_memory = session;
  return session != nullptr;
}

int PLSpread::SetProperties(const uint32_t*, int, int id) {
  m_props_id = id;
  return 1;
}

int PLSpread::SetTable(IPL_Table* table) {
  if (table) {
    if (!m_ctl || !m_memory) return 0;
    // Checks all rows before changing anything, so a refused table leaves the present list as it
    // was. Later code uses each row's entry id without a null test and relies on this.
    for (int i = 0; i < table->GetRowCount(); i++) {
      const pl_row* r = table->GetRow(i);
      const pl_value* id = r ? pl_find(*r, PR_ENTRYID) : nullptr;
      if (!id || id->bin.empty()) return 0;
    }
    // Referenced before the old table is released, so passing the table already shown does not
    // free it.
    table->AddRef();
  }
  if (m_table) m_table->Release();
  m_table = table;
  m_rows.clear();
  m_group.clear();
  if (m_ctl) kit_list_reset(m_ctl);
  if (!table) return 1;
  for (int i = 0; i < table->GetRowCount(); i++) {
    const pl_row& r = *table->GetRow(i);
    m_rows.push_back(r);
    m_group.push_back(IsGroupRow(r));
    const pl_value* n = pl_find(r, PR_DISPLAY_NAME);
    kit_list_add(m_ctl, n ? n->s : std::string());
  }
  // The row selected when the list was last left is selected again, as if
  // clicked.
  if (m_restore_row >= 0 && m_restore_row < (int)m_rows.size()) {
    kit_list_set_sel(m_ctl, m_restore_row);
    on_select(m_ctl, m_restore_row);
  }
  return 1;
}

int PLSpread::SetOpenFolder(const PBuffer& id) {
  m_open = id;
  return 1;
}

int PLSpread::RestoreState(uint32_t, const uint8_t*, int section, int item) {
  int row = -1;
  // Without a saved number the row is -1, which selects nothing. A saved row 5 also selects
  // nothing in a table of 3 rows.
  m_restore_row = pkru_read_number(2, section, item, &row) ? row : -1;
  return 1;
}

void PLSpread::GetSelectedCPBufferList(CPBufferList& out) {
  if (!m_ctl) return;
  // Sorts a copy, leaving the control's own marks in their order.
  std::vector<int> marks = m_ctl->marks;
  std::sort(marks.begin(), marks.end());
  for (int m : marks) {
    if (m < 0 || m >= (int)m_rows.size()) continue;
    PBuffer b;
    b.bytes = pl_find(m_rows[(size_t)m], PR_ENTRYID)->bin;
    out.Add(b);
  }
}

bool PLSpread::RowIsGroup(int row) const {
  return row >= 0 && row < (int)m_group.size() && m_group[(size_t)row];
}

void PLSpread::on_select(kit_wnd*, int index) {
  if (index < 0 || index >= (int)m_rows.size()) return;
  OnRowNotify(index);
  PBuffer b;
  b.bytes = pl_find(m_rows[(size_t)index], PR_ENTRYID)->bin;
  OnEntrySelected(b);
}

void PLSpread::on_destroy(kit_wnd* w) {
  if (m_ctl == w) m_ctl = nullptr;
}

PLFolder::~PLFolder() {
  if (m_combo && m_combo->hook == this) m_combo->hook = nullptr;
  if (m_container) m_container->Release();
}

int PLFolder::SetNewRow(int, void*) { return 1; }

int PLFolder::SetComboBox(CWnd*, int, kit_wnd* combo) {
  if (!combo || combo->kind != KIT_COMBO) return 0;
  m_combo = combo;
  combo->hook = this;
  return 1;
}

int PLFolder::SetMemory(IPL_Memory* session) {
  m_memory = session;
  return session != nullptr;
}

int PLFolder::RestoreState(int section, int item) {
  int saved = 0;
  if (pkru_read_number(2, section, item, &saved)) m_saved = saved;
  return 1;
}

int PLFolder::SetContainer(IPL_Prop* container, int) {
  if (m_open >= 0) {
    // Cleared before the callback, so OnFolderClosed already sees no phonebook open.
    m_open = -1;
    OnFolderClosed();
  }
  if (m_container) m_container->Release();
  m_container = nullptr;
  m_books.clear();
  m_selected = -1;
  if (m_combo) kit_list_reset(m_combo);
  if (!container) return 1;
  container->AddRef();
  m_container = container;
  IPL_Table* t = nullptr;
  if (container->GetContentsTable(0, &t) != PL_OK || !t) return 0;
  for (int i = 0; i < t->GetRowCount(); i++) {
    const pl_row& r = *t->GetRow(i);
    const pl_value* id = pl_find(r, PR_ENTRYID);
    const pl_value* n = pl_find(r, PR_DISPLAY_NAME);
    // A row without an id gets neither a book nor a combo line, which keeps both indexes equal.
    if (!id) continue;
    PBuffer b;
    b.bytes = id->bin;
    m_books.push_back(b);
    kit_list_add(m_combo, n ? n->s : std::string());
  }
  t->Release();
  return 1;
}

int PLFolder::set_selected_folder(int index) {
  if (index < 0 || index >= (int)m_books.size()) return 0;
  m_selected = index;
  kit_list_set_sel(m_combo, index);
  return 1;
}

int PLFolder::open_folder(int, int notify) {
  if (m_selected < 0) return 0;
  // Choosing the open phonebook again also closes and reopens it. With notify 0 it opens silently,
  // yet its later closing is still reported.
  if (m_open >= 0) {
    m_open = -1;
    OnFolderClosed();
  }
  m_open = m_selected;
  if (notify) OnFolderOpened(m_books[(size_t)m_open]);
  return 1;
}

void PLFolder::on_select(kit_wnd*, int index) {
  if (set_selected_folder(index)) open_folder(0, 1);
}

void PLFolder::on_destroy(kit_wnd* w) {
  if (m_combo == w) m_combo = nullptr;
}
