// registry_test.cpp: keys and values, stored and read back.
#include <sys/stat.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "plat_internal.h"
#include "platform/registry.h"
#include "platform/status.h"

namespace {

using Registry = PlatTest;

// Five components, one with a dot inside and one with spaces, to show that such names are allowed
// as directories.
const char COVER_KEY[] = "Software\\Corvane\\Sendara\\7.0\\Wizard Cover Pages";

// One value to store, with the bytes expected back. The tests compare data byte for byte, so text
// must already carry its terminator here.
struct value_case {
  std::string name;
  uint32_t type;
  std::vector<uint8_t> data;  // as stored (text with its 0)
};

// Text as the registry stores it: "abc" becomes 4 bytes, the last one 0, and "" becomes a single
// 0.
std::vector<uint8_t> sz(const std::string &s) {
  std::vector<uint8_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

// Values that strain the file format: an empty name, quotes, backslashes, control bytes, bytes
// above 0x7F, empty text and empty binary data. The order matters, as the round trip test uses the
// position here as the enumeration index and spells out the stored file in the same order. A new
// entry therefore needs a matching line in that text.
std::vector<value_case> awkward_values() {
  uint32_t word = 0xDEADBEEF;
  std::vector<uint8_t> dw(4);
  // The number is stored in the machine's own byte order, as a caller passing the address of a
  // uint32_t would give it.
  memcpy(dw.data(), &word, 4);
  std::vector<uint8_t> bin;
  for (int i = 0; i < 256; i++) bin.push_back(static_cast<uint8_t>(i));
  return {
      {"cover1.cov", PLAT_REG_SZ, sz("Business cover")},
      {"", PLAT_REG_SZ, sz("default value")},
      {"quote\" back\\slash", PLAT_REG_SZ, sz("line\nbreak\ttab\rcr \"q\" \\")},
      {"umlaut \xc3\xa4", PLAT_REG_SZ, sz("\x01\x1f\x7f\xff")},
      {"empty", PLAT_REG_SZ, sz("")},
      {"word", PLAT_REG_DWORD, dw},
      {"bytes", PLAT_REG_BINARY, bin},
      {"nobytes", PLAT_REG_BINARY, {}},
  };
}

// Writes the values, closes the key, compares the file with text written by hand, then opens the
// key again and reads each value twice, by index and by name. The file comparison catches a change
// of format that a matching change in the reader would hide.
TEST_F(Registry, ValuesRoundTripThroughTheStoredFileInEnumerationOrder) {
  plat_handle k = 0;
  ASSERT_EQ(plat_reg_create(PLAT_HKEY_CURRENT_USER, COVER_KEY, &k), PLAT_OK);
  std::vector<value_case> vals = awkward_values();
  for (const value_case &v : vals)
    ASSERT_EQ(plat_reg_set_value(k, v.name.c_str(), v.type, v.data.data(),
                                 static_cast<uint32_t>(v.data.size())),
              PLAT_OK)
        << v.name;
  ASSERT_EQ(plat_reg_close(k), PLAT_OK);
  // Backslashes became directories below the root.
  struct stat st;
  const std::string key_dir = dir_ + "/hkcu/Software/Corvane/Sendara/7.0/Wizard Cover Pages";
  EXPECT_EQ(stat(key_dir.c_str(), &st), 0);
  // The stored file, written out by hand: one line a value, quoted names,
  // escapes for quotes, backslashes and control bytes, raw bytes above 0x7F.
  std::string bytes_hex;
  for (int i = 0; i < 256; i++) {
    // Two hex digits and the terminator.
    char b[3];
    snprintf(b, sizeof b, "%02x", i);
    bytes_hex += b;
  }
  // The text's terminating 0 does not appear in the file. Of the bytes \x01\x1f\x7f\xff the first
  // three are written as escapes and the last one stays raw.
  EXPECT_EQ(read_file(key_dir + "/.values"),
            std::string(R"(sz "cover1.cov" "Business cover"
sz "" "default value"
sz "quote\" back\\slash" "line\nbreak\ttab\rcr \"q\" \\"
sz "umlaut )") + "\xc3\xa4" + R"(" "\x01\x1f\x7f)" + "\xff" + R"("
sz "empty" ""
dword "word" 0xdeadbeef
binary "bytes" hex:)" + bytes_hex + R"(
binary "nobytes" hex:
)");

  ASSERT_EQ(plat_reg_open(PLAT_HKEY_CURRENT_USER, COVER_KEY, &k), PLAT_OK);
  for (uint32_t i = 0; i < vals.size(); i++) {
    char name[300];
    // Both lengths go in as the room available and come back as the length used, so they have to
    // be set again before each call.
    uint32_t name_len = sizeof name, type = 0, data_len = 70000;
    std::vector<uint8_t> data(data_len);
    ASSERT_EQ(plat_reg_enum_value(k, i, name, &name_len, &type, data.data(), &data_len), PLAT_OK) << i;
    EXPECT_EQ(std::string(name), vals[i].name);
    // The name's length excludes its terminator, while the data length of text includes it.
    EXPECT_EQ(name_len, vals[i].name.size());
    EXPECT_EQ(type, vals[i].type);
    data.resize(data_len);
    EXPECT_EQ(data, vals[i].data) << vals[i].name;

    type = 0;
    data_len = 70000;
    // Clears what the enumeration left, so that the comparison below can pass only on bytes the
    // query itself wrote.
    data.assign(data_len, 0);
    ASSERT_EQ(plat_reg_query_value(k, vals[i].name.c_str(), &type, data.data(), &data_len), PLAT_OK);
    data.resize(data_len);
    EXPECT_EQ(data, vals[i].data);
    EXPECT_EQ(type, vals[i].type);
  }
  char name[8];
  uint32_t name_len = sizeof name;
  // The index just past the last value ends the enumeration. This code differs from MOREDATA, so a
  // caller can tell the end from a buffer that is too small.
  EXPECT_EQ(plat_reg_enum_value(k, static_cast<uint32_t>(vals.size()), name, &name_len, nullptr,
                                nullptr, nullptr),
            PLAT_ERR_NOMORE);
  plat_reg_close(k);
}

// Two values, one with a long name and one with long data, are read into buffers that are too
// small, exactly right, or absent. The lengths that come back must let a caller make room and try
// again.
TEST_F(Registry, EnumerationReportsMoreDataWithTheNeededLengths) {
  plat_handle k = 0;
  ASSERT_EQ(plat_reg_create(PLAT_HKEY_LOCAL_MACHINE, "Scanners", &k), PLAT_OK);
  std::string long_name(90, 'n');
  // The length 7 is the six characters of "sim.so" and the terminator.
  ASSERT_EQ(plat_reg_set_value(k, long_name.c_str(), PLAT_REG_SZ,
                               reinterpret_cast<const uint8_t *>("sim.so"), 7),
            PLAT_OK);
  std::string long_data(100, 'd');
  ASSERT_EQ(plat_reg_set_value(k, "Sim", PLAT_REG_SZ,
                               reinterpret_cast<const uint8_t *>(long_data.c_str()),
                               static_cast<uint32_t>(long_data.size() + 1)),
            PLAT_OK);
  char name[81];
  uint8_t data[80];
  // Name of 90 characters in room for 80.
  uint32_t name_len = sizeof name, data_len = sizeof data, type = 0;
  // Only the name is too long, yet both lengths are reported, so one failed call is enough to size
  // both buffers.
  EXPECT_EQ(plat_reg_enum_value(k, 0, name, &name_len, &type, data, &data_len), PLAT_ERR_MOREDATA);
  EXPECT_EQ(name_len, 90u);
  EXPECT_EQ(data_len, 7u);
  // Data of 101 bytes in room for 80.
  name_len = sizeof name;
  data_len = sizeof data;
  EXPECT_EQ(plat_reg_enum_value(k, 1, name, &name_len, &type, data, &data_len), PLAT_ERR_MOREDATA);
  EXPECT_EQ(name_len, 3u);
  // 100 characters and the terminator.
  EXPECT_EQ(data_len, 101u);
  // Exact fit of name and terminator, and of the data.
  char exact[4];
  uint8_t big[101];
  name_len = sizeof exact;
  data_len = sizeof big;
  EXPECT_EQ(plat_reg_enum_value(k, 1, exact, &name_len, &type, big, &data_len), PLAT_OK);
  EXPECT_STREQ(exact, "Sim");
  // One short of the terminator.
  char tight[3];
  name_len = sizeof tight;
  data_len = sizeof big;
  EXPECT_EQ(plat_reg_enum_value(k, 1, tight, &name_len, &type, big, &data_len), PLAT_ERR_MOREDATA);
  // Without a data buffer only its length comes back.
  name_len = sizeof name;
  data_len = 0;
  // With a null buffer, room of 0 is no error; the call succeeds and gives the length needed.
  EXPECT_EQ(plat_reg_enum_value(k, 1, name, &name_len, &type, nullptr, &data_len), PLAT_OK);
  EXPECT_EQ(data_len, 101u);
  data_len = 10;
  // A query by name follows the same rule as enumeration: too little room fails but still reports
  // the full 101 bytes.
  EXPECT_EQ(plat_reg_query_value(k, "Sim", &type, data, &data_len), PLAT_ERR_MOREDATA);
  EXPECT_EQ(data_len, 101u);
  EXPECT_EQ(plat_reg_query_value(k, "Nope", &type, data, &data_len), PLAT_ERR_NOTFOUND);
  plat_reg_close(k);
}

// Handles a and b are both opened while the key is empty. Had each kept its own copy of the
// values, b storing y would drop x, and the second write through a would drop y.
TEST_F(Registry, RewriteKeepsPlaceDeleteRemovesAndTwoHandlesDoNotLoseWrites) {
  plat_handle a = 0, b = 0;
  ASSERT_EQ(plat_reg_create(PLAT_HKEY_CURRENT_USER, "K", &a), PLAT_OK);
  ASSERT_EQ(plat_reg_open(PLAT_HKEY_CURRENT_USER, "K", &b), PLAT_OK);
  uint32_t one = 1, two = 2;
  ASSERT_EQ(plat_reg_set_value(a, "x", PLAT_REG_DWORD, reinterpret_cast<uint8_t *>(&one), 4), PLAT_OK);
  ASSERT_EQ(plat_reg_set_value(b, "y", PLAT_REG_DWORD, reinterpret_cast<uint8_t *>(&one), 4), PLAT_OK);
  // Writing x again must replace it where it stands. If it were removed and added at the end, y
  // would come first below.
  ASSERT_EQ(plat_reg_set_value(a, "x", PLAT_REG_DWORD, reinterpret_cast<uint8_t *>(&two), 4), PLAT_OK);
  plat_handle c = 0;
  // A third handle, opened after the writes, shows what was really stored.
  ASSERT_EQ(plat_reg_open(PLAT_HKEY_CURRENT_USER, "K", &c), PLAT_OK);
  char name[8];
  uint32_t name_len = sizeof name, v = 0, len = 4;
  ASSERT_EQ(plat_reg_enum_value(c, 0, name, &name_len, nullptr, reinterpret_cast<uint8_t *>(&v), &len), PLAT_OK);
  EXPECT_STREQ(name, "x");
  EXPECT_EQ(v, 2u);
  name_len = sizeof name;
  ASSERT_EQ(plat_reg_enum_value(c, 1, name, &name_len, nullptr, reinterpret_cast<uint8_t *>(&v), &len), PLAT_OK);
  EXPECT_STREQ(name, "y");
  ASSERT_EQ(plat_reg_delete_value(c, "x"), PLAT_OK);
  EXPECT_EQ(plat_reg_delete_value(c, "x"), PLAT_ERR_NOTFOUND);
  name_len = sizeof name;
  // With x deleted, y moves up to index 0 and index 1 is past the end, so indexes are positions
  // and do not stay with a value.
  ASSERT_EQ(plat_reg_enum_value(c, 0, name, &name_len, nullptr, nullptr, nullptr), PLAT_OK);
  EXPECT_STREQ(name, "y");
  name_len = sizeof name;
  EXPECT_EQ(plat_reg_enum_value(c, 1, name, &name_len, nullptr, nullptr, nullptr), PLAT_ERR_NOMORE);
  for (plat_handle h : {a, b, c}) plat_reg_close(h);
}

// Writers in several processes each reload, change and store the one value
// file: under the key's lock none loses another's value, and no temporary
// file is left behind.
TEST_F(Registry, WritersInSeveralProcessesLoseNoValue) {
  plat_handle k = 0;
  ASSERT_EQ(plat_reg_create(PLAT_HKEY_CURRENT_USER, "Race", &k), PLAT_OK);
  // Six writers with 25 values each must leave 150. Names such as p2_7 are unique, so a smaller
  // count means a lost write.
  constexpr int kProcs = 6, kEach = 25;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; p++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child opens a handle of its own and reports failure only through its exit code, since
      // a failed assertion here would not reach the parent's results.
      plat_handle h = 0;
      int bad = plat_reg_open(PLAT_HKEY_CURRENT_USER, "Race", &h) != PLAT_OK;
      for (int i = 0; i < kEach && !bad; i++) {
        std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
        // The number tells writer and round apart: writer 2 in round 7 stores 2007.
        uint32_t v = uint32_t(p * 1000 + i);
        bad = plat_reg_set_value(h, name.c_str(), PLAT_REG_DWORD,
                                 reinterpret_cast<uint8_t *>(&v), 4) != PLAT_OK;
      }
      // Leaves at once, without running the exit handlers and the rest of the test program that
      // the child inherited from the parent.
      _exit(bad);
    }
    kids.push_back(pid);
  }
  // All writers must have ended before the values are counted and the directory is listed.
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  plat_handle c = 0;
  ASSERT_EQ(plat_reg_open(PLAT_HKEY_CURRENT_USER, "Race", &c), PLAT_OK);
  int count = 0;
  char name[32];
  // The loop has no upper bound of its own; it ends at the first index that gives no value.
  for (uint32_t i = 0;; i++) {
    uint32_t name_len = sizeof name;
    if (plat_reg_enum_value(c, i, name, &name_len, nullptr, nullptr, nullptr) != PLAT_OK) break;
    count++;
  }
  EXPECT_EQ(count, kProcs * kEach);
  for (plat_handle h : {k, c}) plat_reg_close(h);
  std::vector<std::string> left;
  if (DIR *d = opendir((dir_ + "/hkcu/Race").c_str())) {
    // Skips "." and "..", but collects every name starting with ".values", so that a leftover with
    // a suffix is noticed as well as the value file itself.
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.' || std::strcmp(e->d_name, ".values") == 0 ||
          std::strncmp(e->d_name, ".values", 7) == 0)
        left.push_back(e->d_name);
    closedir(d);
  }
  EXPECT_EQ(left, std::vector<std::string>{".values"});
}

// Follows keys opened from a root and from another key, then names that must not lead out of the
// tree or to the value file.
TEST_F(Registry, KeysOpenRelativeToOthersAndBadPathsAreRefused) {
  plat_handle sw = 0, sub = 0;
  // Opening must not create: the key is missing until the create call below, which also makes the
  // levels in between.
  EXPECT_EQ(plat_reg_open(PLAT_HKEY_CURRENT_USER, "Software", &sw), PLAT_ERR_NOTFOUND);
  // A slash separates levels as a backslash does, which is why A\B can be opened below.
  ASSERT_EQ(plat_reg_create(PLAT_HKEY_CURRENT_USER, "Software\\A/B", &sub), PLAT_OK);
  plat_reg_close(sub);
  ASSERT_EQ(plat_reg_open(PLAT_HKEY_CURRENT_USER, "Software", &sw), PLAT_OK);
  ASSERT_EQ(plat_reg_open(sw, "A\\B", &sub), PLAT_OK);
  plat_reg_close(sub);
  EXPECT_EQ(plat_reg_open(sw, "A\\C", &sub), PLAT_ERR_NOTFOUND);
  // The root itself opens with an empty name.
  ASSERT_EQ(plat_reg_open(PLAT_HKEY_CURRENT_USER, "", &sub), PLAT_OK);
  plat_reg_close(sub);
  // Components of dots could climb out of the root's directory, and .values is the name of the
  // file that holds a key's values. They are refused anywhere in the path, by open and by create.
  const char *bad[] = {"..", "A\\..\\..\\x", "A\\.", "Software\\.values"};
  for (const char *b : bad) {
    EXPECT_EQ(plat_reg_open(sw, b, &sub), PLAT_ERR_ARG) << b;
    EXPECT_EQ(plat_reg_create(sw, b, &sub), PLAT_ERR_ARG) << b;
  }
  EXPECT_EQ(plat_reg_open(12345, "x", &sub), PLAT_ERR_ARG);
  plat_reg_close(sw);
  // The handle is dead after the first close, so the second one is an argument error.
  EXPECT_EQ(plat_reg_close(sw), PLAT_ERR_ARG);
  // The machine root is its own tree.
  EXPECT_EQ(plat_reg_open(PLAT_HKEY_LOCAL_MACHINE, "Software", &sub), PLAT_ERR_NOTFOUND);
}

// Each call breaks one rule: a DWORD of 3 bytes, an unknown type, a length without data, a name
// one character over the limit, data one byte over the limit. The last case is not an error and
// shows how text is completed.
TEST_F(Registry, BadArgumentsToSetAreRefused) {
  plat_handle k = 0;
  ASSERT_EQ(plat_reg_create(PLAT_HKEY_CURRENT_USER, "K", &k), PLAT_OK);
  uint8_t d[8] = {};
  std::string long_name(PLAT_REG_NAME_MAX + 1, 'n');
  EXPECT_EQ(plat_reg_set_value(k, "w", PLAT_REG_DWORD, d, 3), PLAT_ERR_ARG);
  EXPECT_EQ(plat_reg_set_value(k, "t", 7, d, 4), PLAT_ERR_ARG);
  // Null is refused because of the length 4; binary data of length 0 is allowed, as the nobytes
  // value shows.
  EXPECT_EQ(plat_reg_set_value(k, "n", PLAT_REG_BINARY, nullptr, 4), PLAT_ERR_ARG);
  EXPECT_EQ(plat_reg_set_value(k, long_name.c_str(), PLAT_REG_SZ, d, 1), PLAT_ERR_TOOLONG);
  std::vector<uint8_t> huge(PLAT_REG_DATA_MAX + 1, 'x');
  EXPECT_EQ(plat_reg_set_value(k, "h", PLAT_REG_BINARY, huge.data(), static_cast<uint32_t>(huge.size())),
            PLAT_ERR_TOOLONG);
  // Text without its 0 gets one.
  ASSERT_EQ(plat_reg_set_value(k, "t", PLAT_REG_SZ, reinterpret_cast<const uint8_t *>("abc"), 3), PLAT_OK);
  uint8_t out[8];
  uint32_t len = sizeof out;
  ASSERT_EQ(plat_reg_query_value(k, "t", nullptr, out, &len), PLAT_OK);
  // Three bytes were given, and four come back with the added terminator.
  EXPECT_EQ(len, 4u);
  EXPECT_STREQ(reinterpret_cast<char *>(out), "abc");
  plat_reg_close(k);
}

// Places value files directly in the key's directory, so the reader is tested without help from
// the writer. It accepts the plain forms, refuses each broken one, and a write must not destroy a
// file that cannot be read.
TEST_F(Registry, HandWrittenValueFileIsReadAndBrokenFilesAreRefused) {
  std::string key = dir_ + "/hkcu/Hand";
  // The directories are made by hand because no registry call has created the root yet.
  ASSERT_EQ(mkdir((dir_ + "/hkcu").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(key.c_str(), 0700), 0);
  // The hex digits of the binary value mix upper and lower case, and both must be read: 00fF10 is
  // the three bytes 0x00, 0xFF and 0x10.
  write_file(key + "/.values",
             "sz \"Quick\" \"Quick \\\"cover\\\"\"\n"
             "dword \"n\" 0x0000002a\n"
             "binary \"b\" hex:00fF10\n");
  plat_handle k = 0;
  ASSERT_EQ(plat_reg_open(PLAT_HKEY_CURRENT_USER, "Hand", &k), PLAT_OK);
  uint8_t data[32];
  uint32_t len = sizeof data, type = 0;
  ASSERT_EQ(plat_reg_query_value(k, "Quick", &type, data, &len), PLAT_OK);
  EXPECT_EQ(type, PLAT_REG_SZ);
  EXPECT_STREQ(reinterpret_cast<char *>(data), "Quick \"cover\"");
  len = sizeof data;
  ASSERT_EQ(plat_reg_query_value(k, "n", &type, data, &len), PLAT_OK);
  uint32_t n;
  // Copied out because a byte buffer need not be aligned for a uint32_t.
  memcpy(&n, data, 4);
  EXPECT_EQ(n, 42u);
  len = sizeof data;
  ASSERT_EQ(plat_reg_query_value(k, "b", &type, data, &len), PLAT_OK);
  ASSERT_EQ(len, 3u);
  EXPECT_EQ(data[0], 0x00);
  EXPECT_EQ(data[1], 0xFF);
  EXPECT_EQ(data[2], 0x10);
  plat_reg_close(k);

  // Each entry has one defect, so each refusal tests its own rule. The reader is strict on purpose
  // of the format: one bad line makes the whole file unreadable, and no values are returned from
  // the good lines, as the repeated name shows.
  const std::string broken[] = {
      "sz \"a\" \"b\"",               // no line end
      "sz \"a\" \"b\n",               // open quote
      "text \"a\" \"b\"\n",           // unknown type
      "dword \"a\" 0x2a\n",           // short number
      "dword \"a\" 0x0000002g\n",     // bad digit
      "binary \"a\" hex:abc\n",       // odd digits
      "sz \"a\" \"b\"\nsz \"a\" \"c\"\n",  // the same name twice
      "sz \"a\\q\" \"b\"\n",          // unknown escape
      "sz \"a\\x4\" \"b\"\n",         // short escape
      "sz \"a\\x00b\" \"c\"\n",       // a 0 in a name
      "sz \"a\" \"b\" trailing\n",
      "sz \"a\"\"b\"\n",
  };
  for (const std::string &b : broken) {
    write_file(key + "/.values", b);
    // The file is read when the key is opened, so the error appears here and not at the first
    // query.
    EXPECT_EQ(plat_reg_open(PLAT_HKEY_CURRENT_USER, "Hand", &k), PLAT_ERR_FORMAT) << b;
    // A write never replaces a file it could not read.
    write_file(key + "/.values", b);
  }
  // An empty file is valid and means a key without values.
  write_file(key + "/.values", "");
  ASSERT_EQ(plat_reg_open(PLAT_HKEY_CURRENT_USER, "Hand", &k), PLAT_OK);
  // The file is broken behind an open handle. The write must read it again, fail with the format
  // error and leave its bytes as they are, instead of storing the handle's older view over them.
  write_file(key + "/.values", broken[0]);
  EXPECT_EQ(plat_reg_set_value(k, "x", PLAT_REG_SZ, reinterpret_cast<const uint8_t *>("y"), 2), PLAT_ERR_FORMAT);
  EXPECT_EQ(read_file(key + "/.values"), broken[0]);
  plat_reg_close(k);
}

// Runs the formatter and the parser on memory alone, with no key, lock or file, so a failure here
// points to the format code itself.
TEST(RegistryFile, FormatThenParseGivesTheSameValues) {
  std::vector<reg_value> in;
  for (const value_case &v : awkward_values()) in.push_back({v.name, v.type, v.data});
  std::string text = reg_format_values(in);
  std::vector<reg_value> out;
  ASSERT_EQ(reg_parse_values(text.data(), text.size(), &out), PLAT_OK);
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); i++) {
    EXPECT_EQ(out[i].name, in[i].name);
    EXPECT_EQ(out[i].type, in[i].type);
    EXPECT_EQ(out[i].data, in[i].data);
  }
  // One value a line: no raw line break inside a line.
  size_t lines = 0;
  // Counts line ends. One of the values contains a line break in its text, so the count matches
  // the number of values only if that break was written as an escape.
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, in.size());
}

}  // namespace
