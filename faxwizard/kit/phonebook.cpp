// phonebook.cpp: phonebook data by property tag over a text file.
//
// Holds: property helpers (pl_find, PDL_*), the store of books, persons and
// groups, its objects and contents tables, the session (IPL_Memory), the
// text reader and writer.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "fxkit/phonebook.h"
#include "kit_text.h"

// Keeps a phonebook as a flat vector of records, the root at index 0, linked by child indexes and
// found by entry id through a map. Parsing text builds the session; OpenEntry then hands out
// pb_object handles that hold a record index and a reference to the session. A person made by
// CreateEntry lives in its handle until SaveChanges appends it to the store, links it to its book
// and rewrites the backing file. Records are appended and not removed, so indexes held by handles
// stay valid.
bool operator==(const PL_GUID& a, const PL_GUID& b) {
  return a.d1 == b.d1 && a.d2 == b.d2 && a.d3 == b.d3 && std::memcmp(a.d4, b.d4, 8) == 0;
}

// Returns the first match as a pointer into row, which is good only until the row changes.
const pl_value* pl_find(const pl_row& row, uint32_t tag) {
  for (const pl_value& v : row)
    if (v.tag == tag) return &v;
  return nullptr;
}

int PDL_GetOnePropz(IPL_Prop* obj, uint32_t tag, pl_value** out) {
  if (!obj || !out) return PL_E_ARG;
  return obj->GetProp(tag, out);
}

// The type is checked after the read, so a missing property gives PL_E_NOTFOUND whatever its type.
// On failure out keeps its old text.
int PDL_GetOnePropPString(IPL_Prop* obj, uint32_t tag, PString& out) {
  pl_value* v = nullptr;
  int st = PDL_GetOnePropz(obj, tag, &v);
  if (st != PL_OK) return st;
  if ((tag & 0xFFFF) == PT_STRING8) out = v->s;
  else st = PL_E_ARG;
  obj->FreeBuffer(v);
  return st;
}

int PDL_SetOnePropString(IPL_Prop* obj, uint32_t tag, const char* text) {
  if (!obj || (tag & 0xFFFF) != PT_STRING8) return PL_E_ARG;
  pl_value v;
  v.tag = tag;
  // Null is stored as an empty text, so the property then exists.
  v.s = text ? text : "";
  return obj->SetProp(v);
}

int PDL_SetOnePropWORD(IPL_Prop* obj, uint32_t tag, uint16_t value) {
  if (!obj || (tag & 0xFFFF) != PT_I2) return PL_E_ARG;
  pl_value v;
  v.tag = tag;
  // The word is widened without sign: 0xFFFF is held as 65535, not -1.
  v.l = value;
  return obj->SetProp(v);
}

namespace {

constexpr size_t kMaxLine = 4096;
// The root counts too, leaving room for 99999 books and entries.
constexpr size_t kMaxRecords = 100000;
constexpr size_t kMaxIdBytes = 64;
constexpr size_t kMaxValues = 256;
constexpr size_t kMaxProps = 1024;  // distinct properties of one record

// props keeps the order written to the file, while where gives the position of a tag in props.
// Code that changes props without set_prop must call reindex afterwards.
struct pb_record {
  uint32_t type;
  std::vector<uint8_t> id;
  pl_row props;
  std::vector<int> children;  // record indexes (books under the root, entries under a book)
  std::unordered_map<uint32_t, size_t> where;  // props by tag
};

// Sets one property of r; false when r already holds kMaxProps others.
bool set_prop(pb_record& r, const pl_value& v) {
  // A known tag is replaced in place, which keeps its position and works even when the record is
  // full.
  auto at = r.where.find(v.tag);
  if (at != r.where.end()) {
    r.props[at->second] = v;
    return true;
  }
  if (r.props.size() >= kMaxProps) return false;
  r.where.emplace(v.tag, r.props.size());
  r.props.push_back(v);
  return true;
}

void reindex(pb_record& r) {
  r.where.clear();
  for (size_t i = 0; i < r.props.size(); i++) r.where.emplace(r.props[i].tag, i);
}

// Writes text to path through a temporary file renamed over it, so a
// failed write leaves the old file whole.
bool write_whole(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose stands first so the file is closed even after a short write. Its result counts because
  // buffered data may fail only when flushed.
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

// A snapshot of rows: later changes to the store do not show in it. It starts with one reference,
// the caller's, and the private destructor leaves deletion to Release.
class pb_table final : public IPL_Table {
 public:
  unsigned AddRef() override { return ++m_refs; }
  unsigned Release() override {
    unsigned r = --m_refs;
    if (r == 0) delete this;
    return r;
  }
  int GetRowCount() override { return (int)m_rows.size(); }
  const pl_row* GetRow(int i) override {
    return i >= 0 && i < (int)m_rows.size() ? &m_rows[(size_t)i] : nullptr;
  }
  std::vector<pl_row> m_rows;

 private:
  ~pb_table() override = default;
  unsigned m_refs = 1;
};

class pb_session;

// A counted handle on one record. Handles on the same saved record share its data, since they read
// and write it in the session.
class pb_object final : public IPL_Prop {
 public:
  pb_object(pb_session* s, int rec, bool fresh);
  unsigned AddRef() override { return ++m_refs; }
  unsigned Release() override;
  int QueryInterface(const PL_GUID& iid, IPL_Prop** out) override;
  int GetProp(uint32_t tag, pl_value** out) override;
  void FreeBuffer(pl_value* v) override { delete v; }
  int SetProp(const pl_value& v) override;
  int GetContentsTable(unsigned flags, IPL_Table** out) override;
  int CreateEntry(const PL_GUID& iid, unsigned flags, IPL_Prop** out) override;
  int SaveChanges(unsigned flags) override;

  pb_session* m_s;
  int m_rec;          // record index; for a fresh entry, the container's
  bool m_fresh;       // an entry made by CreateEntry, not yet saved
  pb_record m_staged; // its properties until saved

 private:
  ~pb_object() override;
  unsigned m_refs = 1;
};

// Owns all records. Each open object holds a reference, so the session outlives its creator's
// Release until the last object is gone.
class pb_session final : public IPL_Memory {
 public:
  unsigned AddRef() override { return ++m_refs; }
  unsigned Release() override {
    unsigned r = --m_refs;
    if (r == 0) delete this;
    return r;
  }
  int OpenEntry(uint32_t len, const uint8_t* id, const PL_GUID& iid, unsigned flags,
                uint32_t* type, IPL_Prop** out) override;
  int find(const uint8_t* id, uint32_t len) const {
    // The key is built with an explicit length, so zero bytes inside an id count.
    auto at = m_by_id.find(std::string(reinterpret_cast<const char*>(id), len));
    return at == m_by_id.end() ? -1 : at->second;
  }
  // Appends a record (its id not yet held) and indexes it.
  int add(pb_record r) {
    // Growing the vector can move the records, so a reference into m_recs must not be used across
    // a call to add.
    m_recs.push_back(std::move(r));
    const int rec = (int)m_recs.size() - 1;
    const std::vector<uint8_t>& id = m_recs.back().id;
    m_by_id.emplace(std::string(id.begin(), id.end()), rec);
    return rec;
  }
  std::vector<pb_record> m_recs;  // [0] is the root
  std::unordered_map<std::string, int> m_by_id;  // records but the root, by id bytes
  std::string m_path;
  unsigned m_next_id = 1;

 private:
  ~pb_session() override = default;
  unsigned m_refs = 1;
};

// Decides by record type which interfaces an object answers to. A group is not a container here:
// it offers only IID_PLDistList and IID_PLUnknown.
bool offers(uint32_t type, const PL_GUID& iid) {
  if (iid == IID_PLUnknown) return true;
  if (iid == IID_PLMailUser) return type == PL_PERSON;
  if (iid == IID_PLDistList) return type == PL_GROUP;
  if (iid == IID_PLContainer || iid == IID_PLABContainer) return type == PL_ROOT || type == PL_BOOK;
  return false;
}

pb_object::pb_object(pb_session* s, int rec, bool fresh) : m_s(s), m_rec(rec), m_fresh(fresh) {
  s->AddRef();
}

pb_object::~pb_object() { m_s->Release(); }

unsigned pb_object::Release() {
  unsigned r = --m_refs;
  if (r == 0) delete this;
  return r;
}

int pb_object::QueryInterface(const PL_GUID& iid, IPL_Prop** out) {
  if (!out) return PL_E_ARG;
  // For a fresh entry m_rec is the book's index, so reading the type there would give PL_BOOK.
  uint32_t type = m_fresh ? PL_PERSON : m_s->m_recs[(size_t)m_rec].type;
  if (!offers(type, iid)) {
    *out = nullptr;
    return PL_E_NOINTERFACE;
  }
  // The same object is handed back with one more reference, so both pointers need their own
  // Release.
  AddRef();
  *out = this;
  return PL_OK;
}

int pb_object::GetProp(uint32_t tag, pl_value** out) {
  if (!out) return PL_E_ARG;
  *out = nullptr;
  const pb_record& r = m_fresh ? m_staged : m_s->m_recs[(size_t)m_rec];
  const pl_value* v = pl_find(r.props, tag);
  if (!v) return PL_E_NOTFOUND;
  *out = new pl_value(*v);
  return PL_OK;
}

int pb_object::SetProp(const pl_value& v) {
  // On a fresh entry the change stays in m_staged; on a stored one it alters the session's record
  // at once.
  pb_record& r = m_fresh ? m_staged : m_s->m_recs[(size_t)m_rec];
  return set_prop(r, v) ? PL_OK : PL_E_ARG;
}

int pb_object::GetContentsTable(unsigned, IPL_Table** out) {
  if (!out) return PL_E_ARG;
  *out = nullptr;
  // Without this test a fresh entry would list the contents of its book, whose index it holds.
  if (m_fresh) return PL_E_NOINTERFACE;
  const pb_record& r = m_s->m_recs[(size_t)m_rec];
  if (r.type != PL_ROOT && r.type != PL_BOOK) return PL_E_NOINTERFACE;
  auto* t = new pb_table();
  for (int c : r.children) {
    const pb_record& e = m_s->m_recs[(size_t)c];
    pl_row row;
    pl_value id;
    id.tag = PR_ENTRYID;
    id.bin = e.id;
    row.push_back(id);
    pl_value type;
    type.tag = PR_OBJECT_TYPE;
    type.l = (int32_t)e.type;
    row.push_back(type);
    if (const pl_value* n = pl_find(e.props, PR_DISPLAY_NAME)) row.push_back(*n);
    t->m_rows.push_back(row);
  }
  *out = t;
  return PL_OK;
}

int pb_object::CreateEntry(const PL_GUID& iid, unsigned, IPL_Prop** out) {
  if (!out) return PL_E_ARG;
  *out = nullptr;
  // Only a stored book makes entries, and only persons.
  if (m_fresh || m_s->m_recs[(size_t)m_rec].type != PL_BOOK || !(iid == IID_PLMailUser))
    return PL_E_NOINTERFACE;
  auto* o = new pb_object(m_s, m_rec, true);
  o->m_staged.type = PL_PERSON;
  *out = o;
  return PL_OK;
}

int pb_object::SaveChanges(unsigned) {
  if (!m_fresh) return PL_OK;
  if (m_s->m_recs.size() >= kMaxRecords) return PL_E_ARG;
  // A new entry id the store does not hold yet.
  std::vector<uint8_t> id;
  // The id is FE and a 24-bit counter, high byte first: n = 258 gives FE 00 01 02. The counter
  // starts at 1 in each session, so a loaded file may already hold the id, hence the loop.
  do {
    unsigned n = m_s->m_next_id++;
    id = {0xFE, (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
  } while (m_s->find(id.data(), (uint32_t)id.size()) >= 0);
  m_staged.id = id;
  if (!pl_find(m_staged.props, PR_DISPLAY_NAME)) {
    // The phonebook shows a person by name: made from the name parts.
    const pl_value* g = pl_find(m_staged.props, 0x3A06001E);
    const pl_value* f = pl_find(m_staged.props, 0x3A11001E);
    pl_value name;
    name.tag = PR_DISPLAY_NAME;
    name.s = g ? g->s : "";
    // The blank goes in only between two parts: "Ann" and "Lee" give "Ann Lee", a surname alone
    // gives "Lee". With neither part the name is empty.
    if (f && !f->s.empty()) name.s += (name.s.empty() ? "" : " ") + f->s;
    // Inserting at the front shifts every other property, so the positions in where must be
    // rebuilt.
    m_staged.props.insert(m_staged.props.begin(), name);
    reindex(m_staged);
  }
  pl_value idv;
  idv.tag = PR_ENTRYID;
  idv.bin = id;
  // Tested here because the result of set_prop below is not looked at.
  if (m_staged.where.count(PR_ENTRYID) == 0 && m_staged.props.size() >= kMaxProps)
    return PL_E_ARG;
  set_prop(m_staged, idv);
  int rec = m_s->add(m_staged);
  // m_rec still names the book here. It must be linked before m_rec moves to the new record, from
  // which point the handle works on the stored data.
  m_s->m_recs[(size_t)m_rec].children.push_back(rec);
  m_fresh = false;
  m_rec = rec;
  // Runs after the record is stored and linked, so the text written includes it.
  if (!m_s->m_path.empty() && !write_whole(m_s->m_path, pb_session_text(m_s))) return PL_E_ARG;
  return PL_OK;
}

int pb_session::OpenEntry(uint32_t len, const uint8_t* id, const PL_GUID& iid, unsigned,
                          uint32_t* type, IPL_Prop** out) {
  if (!out) return PL_E_ARG;
  *out = nullptr;
  if (len > 0 && !id) return PL_E_ARG;
  // Length 0 is handled apart because the root is not in the id map.
  int rec = len == 0 ? 0 : find(id, len);
  if (rec < 0) return PL_E_NOTFOUND;
  if (!offers(m_recs[(size_t)rec].type, iid)) return PL_E_NOINTERFACE;
  if (type) *type = m_recs[(size_t)rec].type;
  *out = new pb_object(this, rec, false);
  return PL_OK;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes pairs of digits in either case: "0aFF" gives the bytes 10 and 255. Empty text and an odd
// number of digits are refused.
bool parse_hex(const std::string& s, std::vector<uint8_t>* out, size_t max) {
  if (s.empty() || s.size() % 2 || s.size() / 2 > max) return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int a = hexval(s[i]), b = hexval(s[i + 1]);
    if (a < 0 || b < 0) return false;
    out->push_back((uint8_t)(a * 16 + b));
  }
  return true;
}

bool parse_tag(const std::string& s, uint32_t* out) {
  // Eight digits at most, so the value cannot overflow 32 bits.
  if (s.empty() || s.size() > 8) return false;
  uint32_t v = 0;
  for (char c : s) {
    int h = hexval(c);
    if (h < 0) return false;
    v = v * 16 + (uint32_t)h;
  }
  *out = v;
  return true;
}

bool parse_long(const std::string& s, int32_t* out) {
  // The hex form gives the bit pattern, so 0xFFFFFFFF reads as -1.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    uint32_t v;
    if (!parse_tag(s.substr(2), &v)) return false;
    *out = (int32_t)v;
    return true;
  }
  // Eleven characters are enough for "-2147483648" and keep the sum far inside long long; the
  // exact range is tested at the end.
  if (s.empty() || s.size() > 11) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  long long v = 0;
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (s[0] == '-') v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = (int32_t)v;
  return true;
}

// Empty parts are kept: "a||b" gives three parts and an empty text gives one empty part. A number
// list therefore cannot be empty, as parse_long refuses that part.
std::vector<std::string> split_bar(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    size_t e = s.find('|', i);
    out.push_back(s.substr(i, e == std::string::npos ? std::string::npos : e - i));
    if (e == std::string::npos) break;
    i = e + 1;
  }
  return out;
}

bool parse_value(uint32_t tag, const std::string& text, pl_value* v) {
  v->tag = tag;
  switch (tag & 0xFFFF) {
    case PT_STRING8:
      v->s = text;
      return true;
    case PT_I2:
    case PT_LONG:
      if (!parse_long(text, &v->l)) return false;
      // Goes up to 65535 because PDL_SetOnePropWORD stores unsigned words, which must read back
      // after a save.
      if ((tag & 0xFFFF) == PT_I2 && (v->l < -32768 || v->l > 65535)) return false;
      return true;
    case PT_BINARY:
      return parse_hex(text, &v->bin, 4096);
    case PT_MV_STRING8:
      v->mvs = split_bar(text);
      return v->mvs.size() <= kMaxValues;
    case PT_MV_I2: {
      std::vector<std::string> parts = split_bar(text);
      if (parts.size() > kMaxValues) return false;
      for (const auto& p : parts) {
        int32_t x;
        if (!parse_long(p, &x) || x < -32768 || x > 32767) return false;
        v->mvi.push_back(x);
      }
      return true;
    }
    default:
      return false;
  }
}

std::string value_text(const pl_value& v) {
  std::string o;
  switch (v.tag & 0xFFFF) {
    case PT_STRING8: {
      o = v.s;
      // A line break inside a text would start a new line in the file and spoil its parsing.
      std::replace(o.begin(), o.end(), '\n', ' ');
      return o;
    }
    case PT_I2:
    case PT_LONG: return std::to_string(v.l);
    case PT_BINARY: return kit_hex(v.bin);
    case PT_MV_STRING8:
      for (size_t i = 0; i < v.mvs.size(); i++) o += (i ? "|" : "") + v.mvs[i];
      return o;
    case PT_MV_I2:
      for (size_t i = 0; i < v.mvi.size(); i++) {
        if (i) o += '|';
        o += std::to_string(v.mvi[i]);
      }
      return o;
    default: return o;
  }
}

}  // namespace

int pb_session_parse(const char* text, size_t len, const std::string& save_path,
                     IPL_Memory** out, int* bad_line) {
  if (bad_line) *bad_line = 0;
  if (!out || (!text && len)) return PL_E_ARG;
  *out = nullptr;
  auto* s = new pb_session();
  s->m_path = save_path;
  s->m_recs.push_back({PL_ROOT, {}, {}, {}, {}});
  // book is the latest book, which takes in the entries that follow; current is the latest object
  // of any kind, which takes the prop lines.
  int book = -1, current = -1;
  size_t i = 0;
  int line = 0;
  auto fail = [&](int n) {
    if (bad_line) *bad_line = n;
    // Drops the only reference, which frees the half-built session. *out is already null.
    s->Release();
    return PL_E_ARG;
  };
  while (i < len) {
    size_t e = i;
    while (e < len && text[e] != '\n') e++;
    line++;
    std::string l(text + i, e - i);
    i = e + 1;
    while (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.size() > kMaxLine) return fail(line);
    size_t b = l.find_first_not_of(' ');
    if (b == std::string::npos || l[b] == '#') continue;
    l = l.substr(b);
    size_t sp = l.find(' ');
    std::string word = l.substr(0, sp);
    std::string rest = sp == std::string::npos ? std::string() : l.substr(sp + 1);
    // Only two blanks split a line, so the tail keeps its own: "person 0A12 Ann Lee" gives
    // "person", "0A12" and "Ann Lee".
    size_t sp2 = rest.find(' ');
    std::string arg = rest.substr(0, sp2);
    std::string tail = sp2 == std::string::npos ? std::string() : rest.substr(sp2 + 1);
    if (word == "prop") {
      uint32_t tag;
      pl_value v;
      if (current < 0 || !parse_tag(arg, &tag) || !parse_value(tag, tail, &v)) return fail(line);
      // Both come from the object line. A prop line could make the stored id differ from the one
      // in the id map.
      if (tag == PR_ENTRYID || tag == PR_OBJECT_TYPE) return fail(line);
      if (!set_prop(s->m_recs[(size_t)current], v)) return fail(line);
      continue;
    }
    uint32_t type = 0;
    if (word == "book") type = PL_BOOK;
    else if (word == "person") type = PL_PERSON;
    else if (word == "group") type = PL_GROUP;
    if (!type || s->m_recs.size() >= kMaxRecords) return fail(line);
    pb_record r;
    r.type = type;
    if (!parse_hex(arg, &r.id, kMaxIdBytes)) return fail(line);
    // Ids are unique over the whole text, across books, persons and groups.
    if (s->find(r.id.data(), (uint32_t)r.id.size()) >= 0) return fail(line);
    pl_value id;
    id.tag = PR_ENTRYID;
    id.bin = r.id;
    r.props.push_back(id);
    pl_value name;
    name.tag = PR_DISPLAY_NAME;
    name.s = tail;
    r.props.push_back(name);
    // The two properties were pushed without set_prop, so where must be filled before prop lines
    // look tags up.
    reindex(r);
    if (type != PL_BOOK && book < 0) return fail(line);
    int rec = s->add(std::move(r));
    if (type == PL_BOOK) {
      s->m_recs[0].children.push_back(rec);
      book = rec;
    } else {
      // Entries after a group still go under the book; the group does not collect them.
      s->m_recs[(size_t)book].children.push_back(rec);
    }
    current = rec;
  }
  *out = s;
  return PL_OK;
}

int pb_session_load(const char* path, IPL_Memory** out, int* bad_line) {
  if (!path || !out) return PL_E_ARG;
  std::string text;
  switch (kit_read_text(path, 64u << 20, &text)) {
    case KIT_READ_MISSING: return PL_E_NOTFOUND;
    case KIT_READ_TOO_LARGE:
    case KIT_READ_ERROR: return PL_E_ARG;
    case KIT_READ_OK: break;
  }
  // The path is also the save path, so saving a new entry rewrites the file that was loaded.
  return pb_session_parse(text.data(), text.size(), path, out, bad_line);
}

std::string pb_session_text(IPL_Memory* session) {
  // The cast is unchecked: session must come from pb_session_parse or pb_session_load.
  auto* s = static_cast<pb_session*>(session);
  std::string o;
  for (int b : s->m_recs[0].children) {
    // The book comes before its entries because the reader assigns entries to the book above them.
    std::vector<int> order{b};
    for (int c : s->m_recs[(size_t)b].children) order.push_back(c);
    for (int r : order) {
      const pb_record& rec = s->m_recs[(size_t)r];
      const char* word = rec.type == PL_BOOK ? "book" : rec.type == PL_PERSON ? "person" : "group";
      const pl_value* n = pl_find(rec.props, PR_DISPLAY_NAME);
      o += std::string(word) + " " + kit_hex(rec.id) + " " + (n ? value_text(*n) : "") + "\n";
      for (const pl_value& v : rec.props) {
        // Id and name are already on the object line, and the reader refuses id and type as prop
        // lines.
        if (v.tag == PR_ENTRYID || v.tag == PR_DISPLAY_NAME || v.tag == PR_OBJECT_TYPE) continue;
        char tag[9];
        std::snprintf(tag, sizeof tag, "%08X", v.tag);
        o += std::string("prop ") + tag + " " + value_text(v) + "\n";
      }
    }
  }
  return o;
}
