// wizard.h: the send-fax wizard's classes (private to the plug-in).
//
// Holds: CSendFaxDriver (one member per dispatch id), the sheet
// CFxWizSheet, its five pages, the prefix edit, the phonebook list and
// chooser, the number notice and the Delivery Options dialog.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "fxkit/automation.h"
#include "fxkit/kit.h"
#include "fxkit/phonebook.h"
#include "fxkit/settings.h"

// Dispatch ids of the send-fax object.
enum : int {
  DISPID_SubObject = 1, DISPID_SetTo = 2, DISPID_SetNumber = 4, DISPID_Enable = 5,
  DISPID_SetSubject = 6, DISPID_SetMessage = 8, DISPID_Send = 10, DISPID_Cancel = 11,
  DISPID_SetTime = 19, DISPID_SetDate = 21, DISPID_SetOffPeak = 23, DISPID_SetHold = 25,
  DISPID_PrefixRequired = 28, DISPID_AddAttachment = 38, DISPID_SetQuickCover = 41,
  DISPID_SetCoverFile = 43, DISPID_AddRecipient = 48, DISPID_GetPrefix = 49,
  DISPID_SetUseCover = 60, DISPID_SetEntryIdByte = 62, DISPID_SetEntryIdLength = 64,
  DISPID_SetGroupRecipient = 66, DISPID_SetPersonRecipient = 67, DISPID_SetPreview = 69,
  DISPID_SetPrintItem = 70,
};

// Settings sections and items.
enum : int {
  SECTION_SENDFAX_WIZARD = 32220, ITEM_NO_WIZARD = 32221,
  SECTION_GENERAL = 1040, ITEM_SPLIT_NUMBER = 32080,
  SECTION_SUPPRESS_WARNINGS = 32250, ITEM_NO_NUMBER_NOTICE = 32280,
};

// Property tags the wizard reads and writes.
enum : uint32_t {
  PR_BOOK_FLAGS = 0x67000003,       // bit 0x100: new entries may be added
  PR_GIVEN_NAME = 0x3A06001E, PR_SURNAME = 0x3A11001E,
  PR_LOCAL_NUMBER = 0x6621001E, PR_AREA_CODE = 0x6620001E, PR_COUNTRY_CODE = 0x661F001E,
  PR_ENTRY_KIND = 0x664A0002,       // written as 18175 for a new entry
  PR_LOCATION_NAMES = 0x6666101E, PR_LOCATION_MODE = 0x66631002,
  PR_LOCATION_AREA = 0x66641002, PR_LOCATION_COUNTRY = 0x66651002,
};

class CSendFaxDriver : public COleDispatchDriver {
 public:
  // DISPID 1 read as a dispatch property; the status tells a failure.
  IDispatch* GetSubObject(int* status);
  short SetTo(const std::string& s) { return str(DISPID_SetTo, s); }
  short SetNumber(const std::string& s) { return str(DISPID_SetNumber, s); }
  short Enable(short v) { return num(DISPID_Enable, v); }
  short SetSubject(const std::string& s) { return str(DISPID_SetSubject, s); }
  short SetMessage(const std::string& s) { return str(DISPID_SetMessage, s); }
  short Send() { return none(DISPID_Send); }
  short Cancel() { return none(DISPID_Cancel); }
  short SetTime(const std::string& s) { return str(DISPID_SetTime, s); }
  short SetDate(const std::string& s) { return str(DISPID_SetDate, s); }
  short SetOffPeak(short v) { return num(DISPID_SetOffPeak, v); }
  short SetHold(short v) { return num(DISPID_SetHold, v); }
  short PrefixRequired() { return none(DISPID_PrefixRequired); }
  short AddAttachment(const std::string& s) { return str(DISPID_AddAttachment, s); }
  short SetQuickCover(short v) { return num(DISPID_SetQuickCover, v); }
  short SetCoverFile(const std::string& s) { return str(DISPID_SetCoverFile, s); }
  short AddRecipient() { return none(DISPID_AddRecipient); }
  std::string GetPrefix();
  short SetUseCover(short v) { return num(DISPID_SetUseCover, v); }
  short SetEntryIdByte(short index, short value);
  short SetEntryIdLength(short v) { return num(DISPID_SetEntryIdLength, v); }
  short SetGroupRecipient() { return none(DISPID_SetGroupRecipient); }
  short SetPersonRecipient() { return none(DISPID_SetPersonRecipient); }
  short SetPreview(short v) { return num(DISPID_SetPreview, v); }
  short SetPrintItem(short v) { return num(DISPID_SetPrintItem, v); }

 private:
  short str(int id, const std::string& s);
  short num(int id, short v);
  short none(int id);
};

class CFxWizSheet;
class CPageOne;

// Number field that keeps the caret and the selection behind the prefix.
class CPrefixEdit : public CEdit {
 public:
  // Subclasses the edit ctl of page.
  void Subclass(CPageOne* page, kit_wnd* ctl);
  intptr_t WindowProc(unsigned msg, uintptr_t wp, intptr_t lp);
  intptr_t Default(unsigned msg, uintptr_t wp, intptr_t lp);
  kit_wndproc m_saved = nullptr;
  CPageOne* m_page = nullptr;
  int m_active = 0;
  int m_swallow_home = 0, m_swallow_left = 0, m_swallow_back = 0, m_swallow_delete = 0,
      m_swallow_up = 0;
  int m_prefix_len = 0;  // used when no page is attached (tests)
  int prefix_length() const;
};

class CPhonebookSpread : public PLSpread {
 public:
  explicit CPhonebookSpread(IPL_Memory* session) : m_session(session) {}
  int OnRowNotify(int) override { return 1; }
  int OnEntrySelected(const PBuffer& id) override;
  int IsGroupRow(const pl_row& row) override;
  CPageOne* m_page = nullptr;
  IPL_Memory* m_session;
};

class CPhonebookFolder : public PLFolder {
 public:
  ~CPhonebookFolder() override {
    if (m_book) m_book->Release();
  }
  int OnFolderOpened(const PBuffer& id) override;
  int OnFolderClosed() override;
  CPageOne* m_page = nullptr;
  IPL_Prop* m_book = nullptr;  // referenced
};

class CNumberNoticeDlg : public CDialog {
 public:
  CNumberNoticeDlg(CWnd* parent, const std::string& text) : CDialog(26980, parent), m_text(text) {}
  int OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  bool OnCommand(int id, int code) override;
  int m_box = 0;
  std::string m_text;
};

class CPageIntro : public CPkrWizardPage {
 public:
  CPageIntro() : CPkrWizardPage(26823, 26822, 26914, 0, 0) {}
  int OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  bool OnCommand(int id, int code) override;
  CFxWizSheet* Sheet() const;
  CButton m_box;
};

class CPageOne : public CPkrWizardPage {
 public:
  CPageOne() : CPkrWizardPage(26824, 26822, 26901, 0, 0) {}
  ~CPageOne() override;
  int OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  bool OnCommand(int id, int code) override;
  int OnNextPressed() override;
  void OnDestroy() override;
  // The number without the prefix when it begins with it.
  static std::string NumberWithoutPrefix(const std::string& number, const std::string& prefix);
  void RefreshRecipient();
  void SetupFolder();
  void DialingSetup();
  int DialFlags(IPL_Prop* entry);
  // Members into controls without taking it as typing.
  void Fill();
  CFxWizSheet* Sheet() const;

  std::string m_number, m_to, m_country, m_area, m_local;
  CButton m_add;
  IPL_Memory* m_session = nullptr;
  IPL_Prop* m_container = nullptr;  // borrowed from the folder view
  CPhonebookSpread* m_list = nullptr;
  CPhonebookFolder* m_folder = nullptr;
  int m_split = 0;
  int m_prefix_required = 0;
  std::string m_prefix;
  int m_created = 0;
  int m_kind = 0;  // 0 typed, 1 person, 2 group
  CPrefixEdit m_edit;
  bool m_filling = false;
};

class CPageTwo : public CPkrWizardPage {
 public:
  CPageTwo() : CPkrWizardPage(26825, 26822, 26907, 0, 0) {}
  int OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  bool OnCommand(int id, int code) override;
  void ReadCoverPages();
  CFxWizSheet* Sheet() const;
  int m_created = 0;
  int m_cover_missing = 0;
  std::vector<std::string> m_cover_files;
  CComboBox m_covers;
  CButton m_send_cover;
  std::string m_message, m_subject;
};

struct delivery_value {
  uint16_t packed = 0;
  std::string text;
};

class CPageThree : public CPkrWizardPage {
 public:
  CPageThree() : CPkrWizardPage(26827, 26822, 26908, 0, 0) {}
  int OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  bool OnCommand(int id, int code) override;
  int OnNextPressed() override;
  void AddFiles();
  void RemoveFile();
  void SelectionChanged();
  void Delivery();
  CFxWizSheet* Sheet() const;
  int m_created = 0;
  int m_mode = 0;  // 0 now, 1 scheduled, 2 off-peak, 3 hold
  delivery_value m_date, m_time;
  CListBox m_list;
};

class CPageFour : public CPkrWizardPage {
 public:
  CPageFour() : CPkrWizardPage(26826, 26821, 26909, 0, 2) {}
  int OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  int OnSetActive() override;
  int m_created = 0;
  std::string m_to, m_number, m_subject, m_attachments, m_delivery;
  CButton m_preview;
};

class CDeliveryDlg : public CDialog {
 public:
  explicit CDeliveryDlg(CWnd* parent) : CDialog(26828, parent) {}
  int OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  bool OnCommand(int id, int code) override;
  void OnDestroy() override;
  uint16_t m_packed_time = 0;
  std::string m_time_text;
  uint16_t m_packed_date = 0;
  std::string m_date_text;
  int m_mode = 0;
};

// The file dialog of the fax application (multi-select).
class PKRFileDialog {
 public:
  PKRFileDialog(bool open, const char* ext, const char* name, unsigned flags,
                const std::string& filter, CWnd* parent);
  ~PKRFileDialog();
  int DoModal();  // 1 = OK
  int GetFirstFile(char* buf);  // 260-byte buffer; 0 = no more
  int GetNextFile(char* buf);
  std::string m_title;
  char* m_names = nullptr;  // owned once handed over
  size_t m_names_size = 0;
  unsigned m_flags;
  std::string m_filter;
  CWnd* m_parent;
  std::vector<std::string> m_files;
  size_t m_next = 0;
};

class CFxWizSheet : public CPkrWizardSheet {
 public:
  explicit CFxWizSheet(CWnd* parent);
  ~CFxWizSheet() override;
  int CreateFaxJob();
  void GoNext() override;
  int GoBack() override;
  void OnFinishPressed() override;
  void OnDestroy() override;
  void UpdateFinishButton();
  static std::string ComposeNumber(const std::string& country, const std::string& area,
                                   const std::string& local);
  void SetDelivery();
  // Hands the pages' fields to the job in the finish order (inside a catch
  // of the job driver: it stops at the first failing call). A typed
  // recipient's number is stored in *typed_number.
  void FillJob(std::string* typed_number);
  void AddToPhonebook(const std::string& number);
  void FillSummary();

  CSendFaxDriver* m_job = nullptr;
  int m_intro_ticked = 0;
  int m_print_job = 0;
  int m_print_item = 0;
  IPL_Memory* m_session = nullptr;
  int m_finish_pressed = 0;
  int m_cover_flag = 0;
  int m_attach_flag = 0;
  int m_recipient_flag = 0;
  CSendFaxDriver* m_sub = nullptr;
  CPageIntro m_intro;
  CPageOne m_one;
  CPageTwo m_two;
  CPageThree m_three;
  CPageFour m_four;
};

// Resources of the plug-in (dialogs and strings).
extern const kit_module sendpilot_module;
// The registry key of the cover page list, string 26803.
inline constexpr int IDS_COVER_KEY = 26803;
// The text telling the user that a job could not be filled and was dropped.
inline constexpr int IDS_NOT_SENT = 26816;
