// sheet.cpp: the wizard sheet and the dispatch driver.
//
// Holds: CSendFaxDriver's member calls; CFxWizSheet: set-up of the job
// (CreateFaxJob), Next and Back, the summary texts, the Finish-button
// rule, number composition, the filling of the job at Finish, the new
// phonebook entry, the delivery choice, and the send-or-drop step when the
// window goes.
#include <cstring>
#include <ctime>

#include "wizard.h"

// ---- CSendFaxDriver ----

short CSendFaxDriver::str(int id, const std::string& s) {
  // The result type VT_I2 and the int16_t behind the pointer have to match in size. Starting at 0
  // gives the caller a defined answer when the call stores nothing.
  int16_t r = 0;
  InvokeHelper(id, DISPATCH_METHOD, VT_I2, &r, {kit_var_str(s)});
  return r;
}

short CSendFaxDriver::num(int id, short v) {
  int16_t r = 0;
  InvokeHelper(id, DISPATCH_METHOD, VT_I2, &r, {kit_var_i2(v)});
  return r;
}

short CSendFaxDriver::none(int id) {
  int16_t r = 0;
  InvokeHelper(id, DISPATCH_METHOD, VT_I2, &r, {});
  return r;
}

IDispatch* CSendFaxDriver::GetSubObject(int* status) {
  // TryInvoke hands back a status instead of relying on a catch, so CreateFaxJob can test it
  // directly. The caller owns the returned reference and must release or attach it.
  IDispatch* d = nullptr;
  int st = TryInvoke(DISPID_SubObject, DISPATCH_PROPERTYGET, VT_DISPATCH, &d, {});
  if (status) *status = st;
  return d;
}

std::string CSendFaxDriver::GetPrefix() {
  std::string s;
  InvokeHelper(DISPID_GetPrefix, DISPATCH_METHOD, VT_BSTR, &s, {});
  return s;
}

short CSendFaxDriver::SetEntryIdByte(short index, short value) {
  // The index travels as a signed 16-bit value, which is why FillJob skips ids longer than 0x7FFF
  // bytes.
  int16_t r = 0;
  InvokeHelper(DISPID_SetEntryIdByte, DISPATCH_METHOD, VT_I2, &r,
               {kit_var_i2(index), kit_var_i2(value)});
  return r;
}

// ---- CFxWizSheet ----

namespace {

void free_driver(CSendFaxDriver*& d) {
  // Takes the pointer by reference and nulls it, so OnDestroy and the destructor can both call it
  // and the second call does nothing.
  if (!d) return;
  d->ReleaseDispatch();
  delete d;
  d = nullptr;
}

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

CFxWizSheet::CFxWizSheet(CWnd* parent) : CPkrWizardSheet(26801, parent, 0, 2) {}

CFxWizSheet::~CFxWizSheet() {
  // Normally released when the window goes; a run that never made its
  // window still lets go of the objects here.
  free_driver(m_sub);
  // The job goes after the sub-object that was obtained from it, the same order as in OnDestroy.
  // Nothing is sent or cancelled on this path.
  free_driver(m_job);
}

int CFxWizSheet::CreateFaxJob() {
  // m_session and m_print_item have to be set before this call, because both are read here. It
  // returns 1 with the five pages added, or 0 with both drivers freed and null.
  m_job = new CSendFaxDriver();
  if (!m_job->CreateDispatch("Sendara.SendFax")) {
    free_driver(m_job);
    return 0;
  }
  m_sub = new CSendFaxDriver();
  int st = DISP_OK;
  IDispatch* sub = m_job->GetSubObject(&st);
  if (st != DISP_OK || !sub) {
    // An object may arrive together with a failure status; it is released here because no driver
    // has taken it over yet.
    if (sub) sub->Release();
    free_driver(m_sub);
    free_driver(m_job);
    return 0;
  }
  // The driver takes over the reference from GetSubObject, so there is no Release for it below.
  m_sub->AttachDispatch(sub);
  // A failure here would leave a job without its print item: no wizard.
  m_sub->BeginCatch();
  m_sub->Enable(1);
  st = m_sub->EndCatch();
  if (st == DISP_OK && m_print_item > 0) {
    m_job->BeginCatch();
    // The double cast keeps the low 16 bits unchanged: item 40000 travels as -25536, which is the
    // same bit pattern.
    m_job->SetPrintItem((short)(uint16_t)m_print_item);
    st = m_job->EndCatch();
    // From here on row 0 of the attachment list stands for the item to print. FillSummary and
    // FillJob both skip that row when they count or add files.
    m_print_job = 1;
    m_attach_flag = 1;
  }
  if (st != DISP_OK) {
    // The wizard has no window of its own yet, so the box belongs to the parent, if there is one.
    kit_message_box(m_parent ? m_parent->m_hWnd : nullptr, kit_load_string(IDS_NOT_SENT),
                    kit_load_string(26809), MB_ICONHAND);
    free_driver(m_sub);
    free_driver(m_job);
    return 0;
  }
  // The pages' positions matter as well as their order: GoNext takes the last one for the summary
  // and fills it when leaving the one before.
  m_one.m_session = m_session;
  AddPage(&m_intro);
  AddPage(&m_one);
  AddPage(&m_two);
  AddPage(&m_three);
  AddPage(&m_four);
  return 1;
}

std::string CFxWizSheet::ComposeNumber(const std::string& country, const std::string& area,
                                       const std::string& local) {
  // "1", "555" and "0100" give "+1 (555) 0100"; a local part alone stays "0100" without the plus.
  std::string n;
  if (!country.empty() || !area.empty()) n = "+";
  if (!country.empty()) n += country + " ";
  if (!area.empty()) n += "(" + area + ") ";
  return n + local;
}

void CFxWizSheet::FillSummary() {
  // Reads the pages' members, not their controls, so the pages must have stored their fields
  // before this runs.
  m_four.m_to = m_one.m_to;
  m_four.m_number = m_one.m_split ? ComposeNumber(m_one.m_country, m_one.m_area, m_one.m_local)
                                  : m_one.m_number;
  m_four.m_subject = m_two.m_subject;
  // These cases mirror those in SetDelivery. A new mode has to be added in both, or the summary
  // will promise something other than what the job is told.
  switch (m_three.m_mode) {
    case 1:
      if (m_three.m_date.packed && m_three.m_time.packed)
        m_four.m_delivery = m_three.m_time.text + kit_load_string(26812) + m_three.m_date.text;
      else
        m_four.m_delivery = kit_load_string(26811);
      break;
    case 2: m_four.m_delivery = kit_load_string(26813); break;
    case 3: m_four.m_delivery = kit_load_string(26814); break;
    default: m_four.m_delivery = kit_load_string(26811); break;
  }
  // The list has no window until its page has been opened; the count then comes from the print
  // item alone. With a print item and two files the count is 3, n is 2 and the text reads "Item to
  // print + 2". Two files without a print item give "2".
  int count = m_three.m_list.m_hWnd ? m_three.m_list.GetCount() : (m_print_job ? 1 : 0);
  int n;
  if (m_print_job) {
    m_four.m_attachments = kit_load_string(26815);
    n = count - 1;
  } else {
    m_four.m_attachments.clear();
    n = count;
  }
  if (n > 0) {
    if (m_print_job) m_four.m_attachments += " + ";
    m_four.m_attachments += std::to_string(n);
  }
}

void CFxWizSheet::GoNext() {
  int cur = m_nCurPage, count = GetPageCount();
  if (cur < 0) return;
  if (cur == count - 1) {
    OnFinishPressed();
    return;
  }
  // The page may refuse to be left. Asking it before any button changes keeps the buttons in step
  // with the page that stays active.
  if (!GetPage(cur)->OnNextPressed()) return;
  // With five pages this holds at index 3, the attachment page. The texts are filled before
  // SetActivePage so that the summary has them when it comes up.
  if (count - cur == 2) {
    EnableNextButton(false);
    FillSummary();
  }
  if (cur == 0) EnableBackButton(true);
  SetActivePage(cur + 1);
}

int CFxWizSheet::GoBack() {
  int cur = m_nCurPage;
  // Covers both the first page and the state with no active page. The button changes below undo
  // the ones GoNext made on the way forward.
  if (cur <= 0) return 0;
  if (!GetPage(cur)->OnPrevPressed()) return 0;
  if (cur == GetPageCount() - 1) EnableNextButton(true);
  if (cur == 1) EnableBackButton(false);
  return SetActivePage(cur - 1) ? 1 : 0;
}

void CFxWizSheet::UpdateFinishButton() {
  // Reading the controls needs a live window. Without one, the recipient flag keeps its last
  // value.
  if (m_one.m_created && m_one.m_hWnd) {
    m_one.UpdateData(true);
    if (m_one.m_split)
      m_recipient_flag = !m_one.m_local.empty() || m_one.m_kind == 2;
    else
      m_recipient_flag = m_one.m_number != m_one.m_prefix || m_one.m_kind == 2;
  }
  m_cover_flag = m_two.m_created && m_two.m_send_cover.GetCheck();
  m_attach_flag = m_print_job || (m_three.m_created && m_three.m_list.GetCount() >= 1);
  // Finish needs a recipient and something to send, either a cover page or an attachment; an item
  // to print counts as an attachment.
  EnableFinishButton(m_recipient_flag && (m_cover_flag || m_attach_flag));
}

void CFxWizSheet::SetDelivery() {
  // If the attachment page was never opened, or the mode is 0, no delivery call is made and the
  // job keeps its own default.
  if (!m_three.m_created) return;
  switch (m_three.m_mode) {
    case 1: {
      if (!m_three.m_date.packed || !m_three.m_time.packed) return;
      int y, mo, d, h, mi, s;
      pkru_unpack_date(m_three.m_date.packed, &y, &mo, &d);
      std::tm t{};
      // The year counts from 1900 and the month from 0, so 6 May 2024 becomes 124, 4 and 6 and
      // prints as "05/06/24". Clamping keeps a month or day of 0 from reaching strftime out of
      // range.
      t.tm_year = clampi(y, 1980, 2107) - 1900;
      t.tm_mon = clampi(mo, 1, 12) - 1;
      t.tm_mday = clampi(d, 1, 31);
      char date[9] = {};
      // The text needs 8 characters and a terminator. When strftime returns 0 the buffer's
      // contents are undefined, so it is reset to an empty string.
      if (std::strftime(date, sizeof date, "%m/%d/%y", &t) == 0) date[0] = 0;
      m_job->SetDate(date);
      pkru_unpack_time(m_three.m_time.packed, &h, &mi, &s);
      t.tm_hour = clampi(h, 0, 23);
      t.tm_min = clampi(mi, 0, 59);
      t.tm_sec = clampi(s, 0, 59);
      char time[9] = {};
      if (std::strftime(time, sizeof time, "%H:%M:%S", &t) == 0) time[0] = 0;
      m_job->SetTime(time);
      break;
    }
    case 2: m_job->SetOffPeak(1); break;
    case 3: m_job->SetHold(1); break;
    default: break;
  }
}

void CFxWizSheet::AddToPhonebook(const std::string& number) {
  IPL_Prop* book = m_one.m_container;
  pl_value* flags = nullptr;
  int st = PDL_GetOnePropz(book, PR_BOOK_FLAGS, &flags);
  bool allowed = st == PL_OK && flags && (flags->l & 0x100);
  // The value was allocated by the book and goes back through it, whether or not adding is
  // allowed. The book itself is borrowed from the folder view and is not released here.
  if (flags) book->FreeBuffer(flags);
  if (!allowed) return;
  IPL_Prop* entry = nullptr;
  if (book->CreateEntry(IID_PLMailUser, 0, &entry) != PL_OK || !entry) return;
  char given[44], surname[44];
  // One size is passed for both outputs, so the two buffers must stay equally long. The same holds
  // for the four passed to PBBreakDownNumber.
  PBBreakDownName(m_one.m_to.c_str(), given, surname, sizeof given);
  PDL_SetOnePropString(entry, PR_GIVEN_NAME, given);
  PDL_SetOnePropString(entry, PR_SURNAME, surname);
  char country[41], area[41], local[41], extra[41];
  if (m_one.m_split) {
    auto copy = [](char* dst, const std::string& s) {
      // Keeps at most 40 characters, leaving the 41st byte for the terminator that memcpy does not
      // write.
      size_t n = s.size() < 40 ? s.size() : 40;
      std::memcpy(dst, s.data(), n);
      dst[n] = 0;
    };
    copy(country, m_one.m_country);
    copy(area, m_one.m_area);
    copy(local, m_one.m_local);
  } else {
    PBBreakDownNumber(number.c_str(), country, area, local, extra, sizeof country);
  }
  PDL_SetOnePropString(entry, PR_LOCAL_NUMBER, local);
  PDL_SetOnePropString(entry, PR_AREA_CODE, area);
  PDL_SetOnePropString(entry, PR_COUNTRY_CODE, country);
  PDL_SetOnePropWORD(entry, PR_ENTRY_KIND, 18175);
  entry->SaveChanges(0);
  entry->Release();
}

void CFxWizSheet::OnFinishPressed() {
  // Intro-only finish: the user wants the host's own send dialog.
  if (m_intro_ticked && !m_print_job) {
    pkru_write_yesno(2, SECTION_SENDFAX_WIZARD, ITEM_NO_WIZARD, 1);
    if (m_parent) kit_post(m_parent->m_hWnd, kit_register_message("show send dialog"), 0, 0);
    CPkrWizardSheet::OnFinishPressed();
    return;
  }
  // The job is marked for sending only once every field has reached it. A
  // failing call ends the filling there; the job is then dropped when the
  // window goes, and the user is told.
  std::string number;
  // FillJob relies on this bracket: it polls Failed() between its steps, and EndCatch then reports
  // the failure.
  m_job->BeginCatch();
  FillJob(&number);
  if (m_job->EndCatch() != DISP_OK) {
    kit_message_box(m_hWnd, kit_load_string(IDS_NOT_SENT), kit_load_string(26809), MB_ICONHAND);
    EndWizard(3);
    return;
  }
  if (m_one.m_kind == 0 && m_one.m_add.GetCheck() && m_one.m_container) AddToPhonebook(number);
  // Set before the base class ends the wizard, because OnDestroy reads it to choose between Send
  // and Cancel.
  m_finish_pressed = 1;
  CPkrWizardSheet::OnFinishPressed();
}

void CFxWizSheet::FillJob(std::string* typed_number) {
  // Subject and cover.
  if (m_two.m_created) {
    // Brings the typed text into the members first. An empty subject or message is replaced by one
    // blank, so the job does not receive an empty string.
    m_two.UpdateData(true);
    if (m_two.m_subject.empty()) m_two.m_subject.assign(1, ' ');
    m_job->SetSubject(m_two.m_subject);
    if (m_two.m_send_cover.GetCheck()) {
      m_job->SetUseCover(1);
      // Row 0, or no selection, means the quick cover page. Other rows index m_cover_files
      // directly, row 2 being entry 2, so entry 0 has to exist as a placeholder.
      int sel = m_two.m_covers.GetCurSel();
      if (sel > 0 && sel < (int)m_two.m_cover_files.size())
        m_job->SetCoverFile(m_two.m_cover_files[(size_t)sel]);
      else
        m_job->SetQuickCover(1);
      if (m_two.m_message.empty()) m_two.m_message.assign(1, ' ');
      m_job->SetMessage(m_two.m_message);
    } else {
      m_job->SetUseCover(0);
    }
  } else {
    m_job->SetSubject(" ");
    m_job->SetUseCover(0);
  }
  // Once a call has failed, the later steps are skipped and the caller gets the failure from
  // EndCatch.
  if (m_job->Failed()) return;

  // Attachments (the item to print stays out).
  if (m_three.m_created && m_three.m_list.GetCount() > 0) {
    m_three.UpdateData(true);
    int count = m_three.m_list.GetCount();
    for (int i = m_print_job ? 1 : 0; i < count && !m_job->Failed(); i++) {
      char name[260];
      if (m_three.m_list.GetText(i, name, sizeof name) < 0) continue;
      m_job->AddAttachment(name);
    }
  }
  if (m_job->Failed()) return;

  // Recipients.
  if (m_one.m_kind != 0) {
    CPBufferList picked(10);
    if (m_one.m_list) m_one.m_list->GetSelectedCPBufferList(picked);
    for (const PBuffer& id : picked.items) {
      if (m_job->Failed()) break;
      uint32_t type = 0;
      IPL_Prop* obj = nullptr;
      if (id.GetLength() > 0x7FFF) continue;  // not expressible as a 16-bit length
      // The entry is opened only to learn whether it is a person or a group. One that cannot be
      // opened is skipped and the others go on.
      if (m_session->OpenEntry(id.GetLength(), id.GetData(), IID_PLUnknown, 0, &type, &obj) < 0 ||
          !obj)
        continue;
      // The order counts for each recipient: length, then the bytes one call at a time, the kind,
      // the delivery choice, and AddRecipient last.
      if (m_job->SetEntryIdLength((short)id.GetLength()) != 0) {
        obj->Release();
        break;
      }
      for (uint32_t i = 0; i < id.GetLength(); i++) m_job->SetEntryIdByte((short)i, id.bytes[i]);
      if (type == PL_PERSON) m_job->SetPersonRecipient();
      else if (type == PL_GROUP) m_job->SetGroupRecipient();
      SetDelivery();
      m_job->AddRecipient();
      obj->Release();
    }
    picked.RemoveAll();
  } else {
    std::string number;
    if (m_one.m_split) number = ComposeNumber(m_one.m_country, m_one.m_area, m_one.m_local);
    else if (m_one.m_prefix_required) number = CPageOne::NumberWithoutPrefix(m_one.m_number, m_one.m_prefix);
    else number = m_one.m_number;
    // Without a name the number stands in for it, for example "Fax#555 0100".
    m_job->SetTo(!m_one.m_to.empty() ? m_one.m_to : "Fax#" + number);
    m_job->SetNumber(number);
    // The new phonebook entry is written once the job is complete.
    SetDelivery();
    *typed_number = number;
  }
  if (m_job->Failed()) return;

  // Finish can be enabled before the summary page was ever opened; its check box does not exist
  // then and the preview setting is left alone.
  if (m_four.m_created) m_job->SetPreview((short)(m_four.m_preview.GetCheck() ? 1 : 0));
}

void CFxWizSheet::OnDestroy() {
  CPkrWizardSheet::OnDestroy();
  free_driver(m_sub);
  if (m_job) {
    // Closing the window, a failed filling and the intro-only finish all arrive here with the flag
    // at 0, and their job is cancelled.
    if (m_finish_pressed) {
      if (m_job->Send() == 1)
        kit_message_box(m_hWnd, kit_load_string(26810), kit_load_string(26809), MB_OK);
    } else {
      m_job->Cancel();
    }
  }
  // The job is released only after Send or Cancel has run on it; the destructor then finds null
  // pointers.
  free_driver(m_job);
  // For an item to print, the tick is saved however the wizard ended, sent or cancelled.
  if (m_print_job && m_intro_ticked) pkru_write_yesno(2, SECTION_SENDFAX_WIZARD, ITEM_NO_WIZARD, 1);
}
