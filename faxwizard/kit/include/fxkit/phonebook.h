// phonebook.h: the fax application's phonebook data and list controls.
//
// Holds:
//   property values by tag (pl_value), interface ids, the object
//     interfaces (IPL_Prop, IPL_Table, IPL_Memory) and PDL_ helpers
//   a data session over a phonebook text file (pb_session_*)
//   entry-id buffers (PBuffer, CPBufferList)
//   the list control PLSpread ("SendaraTBSpread") and the folder view
//     PLFolder (phonebook chooser), which a page derives from
//
// Phonebook text: one object or property a line.
//   book HEXID NAME | person HEXID NAME | group HEXID NAME
//   prop HEXTAG VALUE   (a property of the object above)
// Values by the tag's low 16 bits: 001E text, 0003 and 0002 numbers, 0102
// hex bytes, 101E texts and 1002 numbers separated by '|'. Persons and
// groups belong to the book above them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fxkit/kit.h"

struct PL_GUID {
  uint32_t d1;
  uint16_t d2, d3;
  uint8_t d4[8];
};
bool operator==(const PL_GUID& a, const PL_GUID& b);

inline constexpr PL_GUID IID_PLUnknown = {0x00000000, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr PL_GUID IID_PLABContainer = {0x0002CA07, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr PL_GUID IID_PLMailUser = {0x0002CA11, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr PL_GUID IID_PLContainer = {0x0002CA12, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr PL_GUID IID_PLDistList = {0x0002CA13, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

enum : uint32_t {
  PT_I2 = 0x0002, PT_LONG = 0x0003, PT_STRING8 = 0x001E, PT_BINARY = 0x0102,
  PT_MV_I2 = 0x1002, PT_MV_STRING8 = 0x101E,
};
enum : uint32_t {
  PR_ENTRYID = 0x0FFF0102, PR_OBJECT_TYPE = 0x0FFE0003, PR_DISPLAY_NAME = 0x3001001E,
};
enum : uint32_t { PL_ROOT = 1, PL_BOOK = 3, PL_PERSON = 6, PL_GROUP = 8 };
enum : int { PL_OK = 0, PL_E_NOTFOUND = -1, PL_E_NOINTERFACE = -2, PL_E_ARG = -3 };

struct pl_value {
  uint32_t tag = 0;
  int32_t l = 0;                   // PT_I2, PT_LONG
  std::string s;                   // PT_STRING8
  std::vector<uint8_t> bin;        // PT_BINARY
  std::vector<std::string> mvs;    // PT_MV_STRING8
  std::vector<int32_t> mvi;        // PT_MV_I2
};
using pl_row = std::vector<pl_value>;
const pl_value* pl_find(const pl_row& row, uint32_t tag);

class IPL_Unknown {
 public:
  virtual unsigned AddRef() = 0;
  virtual unsigned Release() = 0;

 protected:
  virtual ~IPL_Unknown() = default;
};

class IPL_Table : public IPL_Unknown {
 public:
  virtual int GetRowCount() = 0;
  virtual const pl_row* GetRow(int i) = 0;  // null past the end
};

class IPL_Prop : public IPL_Unknown {
 public:
  // A new reference to this object under iid (PL_E_NOINTERFACE when the
  // object does not offer it).
  virtual int QueryInterface(const PL_GUID& iid, IPL_Prop** out) = 0;
  // A copy of one property, freed with FreeBuffer.
  virtual int GetProp(uint32_t tag, pl_value** out) = 0;
  virtual void FreeBuffer(pl_value* v) = 0;
  virtual int SetProp(const pl_value& v) = 0;
  virtual int GetContentsTable(unsigned flags, IPL_Table** out) = 0;
  // Containers: a new unsaved person entry. Saving it without a display
  // name gives it one made of its given name and surname.
  virtual int CreateEntry(const PL_GUID& iid, unsigned flags, IPL_Prop** out) = 0;
  virtual int SaveChanges(unsigned flags) = 0;
};

class IPL_Memory : public IPL_Unknown {
 public:
  // Opens an entry by id (length 0: the root). A negative result is failure.
  virtual int OpenEntry(uint32_t len, const uint8_t* id, const PL_GUID& iid, unsigned flags,
                        uint32_t* type, IPL_Prop** out) = 0;
};

// Reads one property (0 success; free *out through obj->FreeBuffer).
int PDL_GetOnePropz(IPL_Prop* obj, uint32_t tag, pl_value** out);
using PString = std::string;
int PDL_GetOnePropPString(IPL_Prop* obj, uint32_t tag, PString& out);
int PDL_SetOnePropString(IPL_Prop* obj, uint32_t tag, const char* text);
int PDL_SetOnePropWORD(IPL_Prop* obj, uint32_t tag, uint16_t value);

// Data session over a phonebook text. The session holds one reference;
// Release frees it. save_path (may be empty) is rewritten on SaveChanges.
int pb_session_parse(const char* text, size_t len, const std::string& save_path,
                     IPL_Memory** out, int* bad_line);
int pb_session_load(const char* path, IPL_Memory** out, int* bad_line);
// The session's phonebooks as text (the file format).
std::string pb_session_text(IPL_Memory* session);

struct PBuffer {
  std::vector<uint8_t> bytes;
  uint32_t GetLength() const { return (uint32_t)bytes.size(); }
  const uint8_t* GetData() const { return bytes.data(); }
};
class CPBufferList {
 public:
  explicit CPBufferList(int grow) : m_grow(grow) {}
  void Add(const PBuffer& b) {
    if (items.size() == items.capacity()) items.reserve(items.size() + (size_t)m_grow);
    items.push_back(b);
  }
  void RemoveAll() { items.clear(); }
  std::vector<PBuffer> items;
  int m_grow;
};

// The phonebook list control. Rows come from a contents table.
class PLSpread : public kit_hook {
 public:
  ~PLSpread() override;
  int SetSpreadSheet(CWnd* page, int id, kit_wnd* ctl);
  int SetMemory(IPL_Memory* session);
  int SetProperties(const uint32_t* tags, int inst, int id);
  // Takes the rows of table (referenced while shown); null clears. 0 when
  // refused (no control, no session, or a row without entry id).
  int SetTable(IPL_Table* table);
  int SetOpenFolder(const PBuffer& id);
  // Reads the saved layout: the number setting (section, item) names the
  // row SetTable selects again (with its selection notification).
  int RestoreState(uint32_t len, const uint8_t* id, int section, int item);
  // Entry ids of the selected rows, in list order.
  void GetSelectedCPBufferList(CPBufferList& out);
  bool RowIsGroup(int row) const;
  void on_select(kit_wnd* w, int index) override;
  void on_destroy(kit_wnd* w) override;

  virtual int OnRowNotify(int row) = 0;
  virtual int OnEntrySelected(const PBuffer& id) = 0;
  virtual int IsGroupRow(const pl_row& row) = 0;

  kit_wnd* m_ctl = nullptr;
  IPL_Memory* m_memory = nullptr;  // borrowed
  IPL_Table* m_table = nullptr;    // referenced
  std::vector<pl_row> m_rows;
  std::vector<int> m_group;
  PBuffer m_open;
  int m_props_id = 0;
  int m_restore_row = -1;
};
// Data library instance handle (PKRDATAIGethInstLib).
int PKRDATAIGethInstLib();

// The phonebook chooser.
class PLFolder : public kit_hook {
 public:
  ~PLFolder() override;
  int SetNewRow(int kind, void* row);
  int SetComboBox(CWnd* page, int id, kit_wnd* combo);
  int SetMemory(IPL_Memory* session);
  int RestoreState(int section, int item);
  // Lists the phonebooks of container (referenced until replaced); null
  // clears the chooser (closing an open phonebook).
  int SetContainer(IPL_Prop* container, int flags);
  int set_selected_folder(int index);
  // Opens the selected phonebook: OnFolderClosed for the one open, then
  // OnFolderOpened with the new one's entry id when notify is set.
  int open_folder(int kind, int notify);
  void on_select(kit_wnd* w, int index) override;
  void on_destroy(kit_wnd* w) override;

  virtual int OnFolderOpened(const PBuffer& id) = 0;
  virtual int OnFolderClosed() = 0;

  int m_show_fax_only = 0;  // the option set-up turns on
  kit_wnd* m_combo = nullptr;
  IPL_Memory* m_memory = nullptr;  // borrowed
  IPL_Prop* m_container = nullptr; // referenced
  std::vector<PBuffer> m_books;
  int m_selected = -1;
  int m_open = -1;
  int m_saved = 0;
};
