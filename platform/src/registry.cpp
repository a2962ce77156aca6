// registry.cpp: keys as directories, values as one text file per key.
//
//   Value file    reg_format_values, reg_parse_values (one value a line:
//                 type, quoted name, data)
//   Key table     reg_key, reg_get, reg_root_dir
//   Keys          plat_reg_open, plat_reg_create, plat_reg_close
//   Values        plat_reg_enum_value, plat_reg_query_value,
//                 plat_reg_set_value, plat_reg_delete_value
//
// Line forms, each ended by a line feed:
//   sz "<name>" "<text>"        text without its terminating 0
//   dword "<name>" 0x<8 hex>
//   binary "<name>" hex:<hex pairs>
// In quotes, \\ \" \n \r \t and \xHH stand for bytes; other bytes below
// 0x20 and 0x7F are always written as \xHH.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "plat_internal.h"
#include "platform/registry.h"
#include "platform/status.h"

namespace {

// Maps numbered handles to key directories through one table shared by the whole process. Opening
// resolves a path, loads the value file and keeps the parsed values in the slot; enumeration and
// query answer from that copy and do not touch the disk. Setting and deleting go through
// reg_update, which locks the directory, rereads the file, changes the list, writes it back and
// then refreshes the copy of that one handle. Other handles on the same key keep what they loaded
// until they write or are opened again.
constexpr size_t REG_FILE_MAX = 8u << 20;  // a value file larger than this is refused
// Keys one process can hold open at once; a further open gets PLAT_ERR_NOMEM until a slot is
// closed.
constexpr int REG_SLOTS = 64;
// Lies beside the subkey directories, so reg_split refuses a subkey of this name.
constexpr const char *REG_FILE = ".values";

const char HEX[] = "0123456789abcdef";

// A line feed never reaches the output raw, which lets reg_parse_values cut the file into lines
// before it looks at any quotes. Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
void put_quoted(std::string &s, const uint8_t *p, size_t n) {
  s += '"';
  for (size_t i = 0; i < n; i++) {
    uint8_t c = p[i];
    switch (c) {
      case '\\': s += "\\\\"; break;
      case '"': s += "\\\""; break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\t': s += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          // The byte 0x1B has the halves 1 and 11 and becomes \x1b.
          s += "\\x";
          s += HEX[c >> 4];
          s += HEX[c & 15];
        } else {
          s += static_cast<char>(c);
        }
    }
  }
  s += '"';
}

// Takes capitals too, though the writer emits small letters. Callers must test for -1 before they
// combine digits.
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A cursor over one line [p, end) of the file.
struct cursor {
  // Stays at or before end, which points at the line feed and is not part of the line.
  const char *p;
  const char *end;
};

// Moves the cursor only on a match, so a caller can try one word after another from the same
// place.
bool take(cursor &c, const char *word) {
  size_t n = strlen(word);
  if (static_cast<size_t>(c.end - c.p) < n || memcmp(c.p, word, n) != 0) return false;
  c.p += n;
  return true;
}

// Reads a quoted string of at most max bytes.
bool get_quoted(cursor &c, std::vector<uint8_t> &out, size_t max) {
  out.clear();
  if (c.p >= c.end || *c.p != '"') return false;
  c.p++;
  while (c.p < c.end) {
    char ch = *c.p++;
    if (ch == '"') return true;
    uint8_t b;
    if (ch == '\\') {
      // A backslash as the last byte of the line has nothing to escape.
      if (c.p >= c.end) return false;
      char e = *c.p++;
      switch (e) {
        case '\\': b = '\\'; break;
        case '"': b = '"'; break;
        case 'n': b = '\n'; break;
        case 'r': b = '\r'; break;
        case 't': b = '\t'; break;
        case 'x': {
          if (c.end - c.p < 2) return false;
          int hi = hexval(c.p[0]), lo = hexval(c.p[1]);
          if (hi < 0 || lo < 0) return false;
          b = static_cast<uint8_t>(hi * 16 + lo);
          c.p += 2;
          break;
        }
        default: return false;
      }
    } else {
      b = static_cast<uint8_t>(ch);
    }
    // Counts decoded bytes, so \x41 is one. The closing quote is looked for first, so a string of
    // exactly max bytes still passes.
    if (out.size() >= max) return false;
    out.push_back(b);
  }
  return false;  // no closing quote
}

struct reg_key {
  // False marks a free slot; reg_open takes the lowest one.
  bool used;
  int root;  // 1 user, 2 machine
  std::string dir;
  // The values as of the open or of the last successful write through this handle.
  std::vector<reg_value> values;
};

reg_key g_keys[REG_SLOTS];  // handle = index + 1

}  // namespace

// Keeps the order of the list, so a value has the same enumeration index after a store and a
// reload.
std::string reg_format_values(const std::vector<reg_value> &values) {
  std::string s;
  for (const reg_value &v : values) {
    const uint8_t *name = reinterpret_cast<const uint8_t *>(v.name.data());
    if (v.type == PLAT_REG_DWORD) {
      uint32_t d = 0;
      // Data shorter than four bytes leaves the rest of d zero. The bytes are taken in the
      // machine's own order: on a little-endian one, 10 00 00 00 is written as 0x00000010.
      memcpy(&d, v.data.data(), v.data.size() < 4 ? v.data.size() : 4);
      char buf[16];
      snprintf(buf, sizeof buf, "0x%08x", d);
      s += "dword ";
      put_quoted(s, name, v.name.size());
      s += ' ';
      s += buf;
    } else if (v.type == PLAT_REG_SZ) {
      size_t n = v.data.size();
      // Drops one terminator, which the parser puts back: the four bytes of "abc" with its 0 are
      // written as three.
      if (n > 0 && v.data[n - 1] == 0) n--;
      s += "sz ";
      put_quoted(s, name, v.name.size());
      s += ' ';
      put_quoted(s, v.data.data(), n);
    } else {
      s += "binary ";
      put_quoted(s, name, v.name.size());
      s += " hex:";
      for (uint8_t b : v.data) {
        s += HEX[b >> 4];
        s += HEX[b & 15];
      }
    }
    s += '\n';
  }
  return s;
}

// One bad line fails the whole file. The list may then hold the values read before it, so callers
// must drop it on an error. An empty buffer is valid and gives no values.
int reg_parse_values(const char *buf, size_t len, std::vector<reg_value> *out) {
  out->clear();
  if (buf == nullptr) return len == 0 ? PLAT_OK : PLAT_ERR_FORMAT;
  const char *p = buf, *end = buf + len;
  std::vector<uint8_t> name;
  while (p < end) {
    const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
    if (nl == nullptr) return PLAT_ERR_FORMAT;  // the last line lacks its end
    cursor c = {p, nl};
    p = nl + 1;
    if (out->size() >= PLAT_REG_VALUES_MAX) return PLAT_ERR_FORMAT;
    reg_value v;
    // Each word includes its space, so a longer word that merely starts with a type name does not
    // match.
    if (take(c, "sz "))
      v.type = PLAT_REG_SZ;
    else if (take(c, "dword "))
      v.type = PLAT_REG_DWORD;
    else if (take(c, "binary "))
      v.type = PLAT_REG_BINARY;
    else
      return PLAT_ERR_FORMAT;
    if (!get_quoted(c, name, PLAT_REG_NAME_MAX) || !take(c, " ")) return PLAT_ERR_FORMAT;
    // The default value's name is empty: its data pointer may be null.
    if (std::find(name.begin(), name.end(), 0) != name.end()) return PLAT_ERR_FORMAT;
    v.name.assign(name.begin(), name.end());
    if (v.type == PLAT_REG_SZ) {
      // One byte less than the limit, to leave room for the terminator added next.
      if (!get_quoted(c, v.data, PLAT_REG_DATA_MAX - 1)) return PLAT_ERR_FORMAT;
      v.data.push_back(0);
    } else if (v.type == PLAT_REG_DWORD) {
      // Exactly eight digits must remain, so d cannot overflow 32 bits.
      if (!take(c, "0x") || c.end - c.p != 8) return PLAT_ERR_FORMAT;
      uint32_t d = 0;
      for (int i = 0; i < 8; i++) {
        int h = hexval(c.p[i]);
        if (h < 0) return PLAT_ERR_FORMAT;
        d = d * 16 + static_cast<uint32_t>(h);
      }
      c.p += 8;
      v.data.resize(4);
      // Host byte order again, the mirror of the copy in reg_format_values.
      memcpy(v.data.data(), &d, 4);
    } else {
      if (!take(c, "hex:")) return PLAT_ERR_FORMAT;
      size_t n = static_cast<size_t>(c.end - c.p);
      // Each byte takes two digits: 0aff has n = 4 and gives two bytes. No digits at all is a
      // valid empty value. The size is checked before the resize.
      if (n % 2 != 0 || n / 2 > PLAT_REG_DATA_MAX) return PLAT_ERR_FORMAT;
      v.data.resize(n / 2);
      for (size_t i = 0; i < n / 2; i++) {
        int hi = hexval(c.p[2 * i]), lo = hexval(c.p[2 * i + 1]);
        if (hi < 0 || lo < 0) return PLAT_ERR_FORMAT;
        v.data[i] = static_cast<uint8_t>(hi * 16 + lo);
      }
      c.p = c.end;
    }
    // Nothing may follow the data; for text the cursor stands just after the closing quote here.
    if (c.p != c.end) return PLAT_ERR_FORMAT;
    for (const reg_value &o : *out)
      if (o.name == v.name) return PLAT_ERR_FORMAT;  // one name, one value
    out->push_back(std::move(v));
  }
  return PLAT_OK;
}

namespace {

reg_key *reg_get(plat_handle h) {
  if (h < 1 || h > REG_SLOTS || !g_keys[h - 1].used) return nullptr;
  return &g_keys[h - 1];
}

// The directory of a root (1 user, 2 machine).
int reg_root_dir(int root, std::string *out) {
  if (root == 1) {
    // An empty variable counts as unset throughout. The environment is read each time a key is
    // opened from a root, while keys already open, and subkeys opened from them, keep the
    // directory they have.
    const char *e = getenv("KREL_REG_HKCU");
    if (e != nullptr && e[0] != '\0') { *out = e; return PLAT_OK; }
    e = getenv("XDG_CONFIG_HOME");
    if (e != nullptr && e[0] != '\0') { *out = std::string(e) + "/krel/registry"; return PLAT_OK; }
    e = getenv("HOME");
    if (e != nullptr && e[0] != '\0') { *out = std::string(e) + "/.config/krel/registry"; return PLAT_OK; }
    // The user root has no fixed fallback, unlike the machine root.
    return PLAT_ERR_NOTFOUND;
  }
  const char *e = getenv("KREL_REG_HKLM");
  *out = (e != nullptr && e[0] != '\0') ? e : "/etc/krel/registry";
  return PLAT_OK;
}

// Reads the value file of dir; a missing file is an empty key.
int reg_load(const std::string &dir, std::vector<reg_value> *values) {
  values->clear();
  std::string path = dir + "/" + REG_FILE;
  // O_NOFOLLOW refuses a symlink in place of the file, and O_NONBLOCK keeps a FIFO from blocking
  // the open until a writer comes; the check for a regular file then rejects it.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // Other failures must not look like an empty key, or reg_update would replace a file it could
  // not read with one holding only the new value.
  if (fd < 0) return errno == ENOENT ? PLAT_OK : PLAT_ERR_FORMAT;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > REG_FILE_MAX) {
    close(fd);
    return PLAT_ERR_FORMAT;
  }
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return PLAT_ERR_SYS;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
    // The file may have grown since fstat, so the limit is applied to what was really read.
    if (text.size() > REG_FILE_MAX) {
      close(fd);
      return PLAT_ERR_FORMAT;
    }
  }
  close(fd);
  return reg_parse_values(text.data(), text.size(), values);
}

// Writes the value file of dir whole: aside first, under a name no other
// writer uses, then renamed over.
int reg_store(const std::string &dir, const std::vector<reg_value> &values) {
  std::string text = reg_format_values(values);
  std::string path = dir + "/" + REG_FILE;
  // In the same directory, so the rename stays on one filesystem and readers see either the old
  // file or the new one. mkostemp replaces the X's in place.
  std::string tmp = path + ".XXXXXX";
  int fd = mkostemp(&tmp[0], O_CLOEXEC);
  if (fd < 0) return PLAT_ERR_SYS;
  size_t done = 0;
  // A write may take only part of the text; done marks where the next one goes on.
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      unlink(tmp.c_str());
      return PLAT_ERR_SYS;
    }
    done += static_cast<size_t>(n);
  }
  // Closing can still report a failed write, so the rename happens only after a clean close and
  // the old file otherwise stays.
  if (close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return PLAT_ERR_SYS;
  }
  return PLAT_OK;
}

// Splits a key name into its parts; "." and ".." (which would leave the
// root) and the name of the value file are refused.
int reg_split(const char *subkey, std::vector<std::string> *parts) {
  // Both slashes separate parts and empty parts are skipped, so /a//b/ gives a and b. A null or
  // empty name gives no parts and means the parent itself.
  parts->clear();
  if (subkey == nullptr) return PLAT_OK;
  if (strlen(subkey) > 1024) return PLAT_ERR_TOOLONG;
  std::string cur;
  for (const char *p = subkey;; p++) {
    if (*p == '\\' || *p == '/' || *p == '\0') {
      if (!cur.empty()) {
        if (cur == "." || cur == ".." || cur == REG_FILE || cur.size() > 255)
          return PLAT_ERR_ARG;
        parts->push_back(cur);
        cur.clear();
      }
      // Tested after the part is stored, because the terminator also ends the last part.
      if (*p == '\0') break;
    } else {
      cur += *p;
    }
  }
  return PLAT_OK;
}

// The slot is filled only after every step has succeeded, so a failed open leaves the table as it
// was. Directories already made by a create remain.
int reg_open(plat_handle parent, const char *subkey, bool create, plat_handle *out) {
  if (out == nullptr) return PLAT_ERR_ARG;
  *out = 0;
  int root;
  std::string dir;
  if (parent == PLAT_HKEY_CURRENT_USER || parent == PLAT_HKEY_LOCAL_MACHINE) {
    root = parent == PLAT_HKEY_CURRENT_USER ? 1 : 2;
    int rc = reg_root_dir(root, &dir);
    if (rc != PLAT_OK) return rc;
  } else {
    reg_key *k = reg_get(parent);
    if (k == nullptr) return PLAT_ERR_ARG;
    root = k->root;
    // A copy, so the new key stays usable after its parent is closed.
    dir = k->dir;
  }
  std::vector<std::string> parts;
  int rc = reg_split(subkey, &parts);
  if (rc != PLAT_OK) return rc;
  // Passed down from the root through each key; the umask may narrow it further.
  mode_t mode = root == 1 ? 0700 : 0755;
  struct stat st;
  if (create && stat(dir.c_str(), &st) != 0) {
    // Make the root and its missing parents.
    for (size_t i = 1; i <= dir.size(); i++)
      if (i == dir.size() || dir[i] == '/') {
        // For /a/b this makes /a at i = 2 and /a/b at i = 4; starting at 1 skips the leading
        // slash.
        std::string pre = dir.substr(0, i);
        if (mkdir(pre.c_str(), mode) != 0 && errno != EEXIST) return PLAT_ERR_SYS;
      }
  }
  for (const std::string &part : parts) {
    dir += '/';
    dir += part;
    // EEXIST covers a key that was there before or that another process has just made. It also
    // covers a plain file of that name, which the S_ISDIR check below turns away.
    if (create && mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return PLAT_ERR_SYS;
  }
  if (dir.size() > PATH_MAX) return PLAT_ERR_TOOLONG;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return PLAT_ERR_NOTFOUND;
  int slot = -1;
  for (int i = 0; i < REG_SLOTS && slot < 0; i++)
    if (!g_keys[i].used) slot = i;
  if (slot < 0) return PLAT_ERR_NOMEM;
  std::vector<reg_value> values;
  // A value file that does not parse keeps the key from opening, even for a create.
  rc = reg_load(dir, &values);
  if (rc != PLAT_OK) return rc;
  g_keys[slot].used = true;
  g_keys[slot].root = root;
  g_keys[slot].dir = dir;
  g_keys[slot].values = std::move(values);
  *out = slot + 1;
  return PLAT_OK;
}

// Copies value v out under the length rules of the enumeration and query.
int reg_give(const reg_value &v, uint32_t *type, uint8_t *data, uint32_t *data_len) {
  // A null data with a data_len asks for the size alone and succeeds. With both null only the type
  // is given.
  if (data != nullptr && data_len == nullptr) return PLAT_ERR_ARG;
  if (type != nullptr) *type = v.type;
  if (data_len == nullptr) return PLAT_OK;
  uint32_t need = static_cast<uint32_t>(v.data.size());
  // For a 12-byte value and room for 8, the caller gets 12 and PLAT_ERR_MOREDATA, with the type
  // already set and no data copied.
  if (data != nullptr && *data_len < need) {
    *data_len = need;
    return PLAT_ERR_MOREDATA;
  }
  if (data != nullptr && need > 0) memcpy(data, v.data.data(), need);
  *data_len = need;
  return PLAT_OK;
}

// Reloads the key, applies fn to its values and stores them, holding the
// key directory's lock so that writers in other processes (or on other
// handles) do not lose each other's changes.
template <class F>
int reg_update(plat_handle h, F fn) {
  // fn edits the list and returns a status; anything but PLAT_OK leaves both the file and the
  // handle's copy unchanged.
  reg_key *k = reg_get(h);
  if (k == nullptr) return PLAT_ERR_ARG;
  // The lock is on the directory because reg_store replaces the value file, and a lock on that
  // would stay with the old one. Opening it anew for each call makes handles within one process
  // exclude each other too.
  int lock = open(k->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock < 0) return PLAT_ERR_SYS;
  int rc;
  while ((rc = flock(lock, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    close(lock);
    return PLAT_ERR_SYS;
  }
  std::vector<reg_value> values;
  // Starts from the disk, not from k->values, which may lack changes made elsewhere.
  rc = reg_load(k->dir, &values);
  if (rc == PLAT_OK) rc = fn(values);
  if (rc == PLAT_OK) rc = reg_store(k->dir, values);
  close(lock);  // releases the lock
  if (rc != PLAT_OK) return rc;
  k->values = std::move(values);
  return PLAT_OK;
}

}  // namespace

int plat_reg_open(plat_handle parent, const char *subkey, plat_handle *out) {
  return reg_open(parent, subkey, false, out);
}

int plat_reg_create(plat_handle parent, const char *subkey, plat_handle *out) {
  return reg_open(parent, subkey, true, out);
}

int plat_reg_close(plat_handle h) {
  // The roots take no slot, so there is nothing to release.
  if (h == PLAT_HKEY_CURRENT_USER || h == PLAT_HKEY_LOCAL_MACHINE) return PLAT_OK;
  reg_key *k = reg_get(h);
  if (k == nullptr) return PLAT_ERR_ARG;
  // A later open can get the same slot and number, so a handle must not be used once closed.
  k->used = false;
  k->dir.clear();
  k->values.clear();
  return PLAT_OK;
}

int plat_reg_enum_value(plat_handle h, uint32_t index, char *name, uint32_t *name_len,
                        uint32_t *type, uint8_t *data, uint32_t *data_len) {
  reg_key *k = reg_get(h);
  if (k == nullptr || name == nullptr || name_len == nullptr) return PLAT_ERR_ARG;
  if (data != nullptr && data_len == nullptr) return PLAT_ERR_ARG;
  if (index >= k->values.size()) return PLAT_ERR_NOMORE;
  const reg_value &v = k->values[index];
  uint32_t nlen = static_cast<uint32_t>(v.name.size());
  // On entry name_len counts the terminator, on return it does not: the name Port needs room for 5
  // and reports 4. After PLAT_ERR_MOREDATA the caller must add one.
  bool name_short = *name_len < nlen + 1;
  bool data_short = data != nullptr && *data_len < v.data.size();
  // Both sizes are checked before anything is copied, so a short buffer never leaves a name
  // without its data.
  if (name_short || data_short) {
    *name_len = nlen;
    if (data_len != nullptr) *data_len = static_cast<uint32_t>(v.data.size());
    if (type != nullptr) *type = v.type;
    return PLAT_ERR_MOREDATA;
  }
  memcpy(name, v.name.c_str(), nlen + 1);
  *name_len = nlen;
  return reg_give(v, type, data, data_len);
}

int plat_reg_query_value(plat_handle h, const char *name, uint32_t *type, uint8_t *data,
                         uint32_t *data_len) {
  reg_key *k = reg_get(h);
  if (k == nullptr) return PLAT_ERR_ARG;
  // A null name means the default value, stored under the empty name.
  if (name == nullptr) name = "";
  for (const reg_value &v : k->values)
    if (v.name == name) return reg_give(v, type, data, data_len);
  return PLAT_ERR_NOTFOUND;
}

int plat_reg_set_value(plat_handle h, const char *name, uint32_t type, const uint8_t *data,
                       uint32_t len) {
  if (name == nullptr) name = "";
  // strnlen stops one past the limit, so an overlong name is not read to its end.
  if (strnlen(name, PLAT_REG_NAME_MAX + 1) > PLAT_REG_NAME_MAX) return PLAT_ERR_TOOLONG;
  if (type != PLAT_REG_SZ && type != PLAT_REG_BINARY && type != PLAT_REG_DWORD)
    return PLAT_ERR_ARG;
  if ((data == nullptr && len != 0) || (type == PLAT_REG_DWORD && len != 4))
    return PLAT_ERR_ARG;
  if (len > PLAT_REG_DATA_MAX) return PLAT_ERR_TOOLONG;
  reg_value nv;
  nv.name = name;
  nv.type = type;
  if (len > 0) nv.data.assign(data, data + len);
  if (type == PLAT_REG_SZ) {
    // Text is kept up to its first 0; the terminator is always stored.
    size_t n = 0;
    while (n < nv.data.size() && nv.data[n] != 0) n++;
    // For the five bytes a b 0 c d, n is 2 and three bytes are stored with the new terminator.
    nv.data.resize(n);
    // Text that fills the limit without a 0 passed the length check above but has no room for its
    // terminator.
    if (n + 1 > PLAT_REG_DATA_MAX) return PLAT_ERR_TOOLONG;
    nv.data.push_back(0);
  }
  return reg_update(h, [&](std::vector<reg_value> &values) {
    for (reg_value &v : values)
      if (v.name == nv.name) {
        // Replaced in place, so the value keeps its enumeration index.
        v = nv;
        return PLAT_OK;
      }
    // Only a new name can meet this limit, the same one the parser enforces when the file is read
    // back.
    if (values.size() >= PLAT_REG_VALUES_MAX) return PLAT_ERR_TOOLONG;
    values.push_back(nv);
    return PLAT_OK;
  });
}

int plat_reg_delete_value(plat_handle h, const char *name) {
  if (name == nullptr) name = "";
  return reg_update(h, [&](std::vector<reg_value> &values) {
    for (size_t i = 0; i < values.size(); i++)
      if (values[i].name == name) {
        // Later values move down one index, which matters to a caller that deletes while
        // enumerating.
        values.erase(values.begin() + static_cast<std::ptrdiff_t>(i));
        return PLAT_OK;
      }
    // Makes reg_update skip the store, so the file is not rewritten.
    return PLAT_ERR_NOTFOUND;
  });
}
