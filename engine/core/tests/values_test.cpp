// Option tables, engine values, statuses, the state gate and the fatal
// wait. The gate and the defaults are checked against tables written out
// here independently of the engine's own.
#include <gtest/gtest.h>
#include <core/errors.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/recparams.h>
#include <core/values.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- generic tables ----

int32_t t_int;
// Receives a borrowed address: a pointer item stores the caller's pointer itself, so
// OptionItemsOfEachKind can compare it with &x.
void* t_ptr;
// Owned by the option code. A set stores a copy in engine memory here, and the pointer goes back
// to null when the string is cleared, reset or freed.
char* t_str;
// Starts at a value no test writes, so OptionRefusals can tell that the refused set never reached
// the target.
int32_t t_odd = 77;
// The columns are tag, kind, default, lock mask and target. An entry is locked while the state
// word shares a bit with its mask, so tag 5 is refused under 0x40, tag 7 under 0x8, and tag 6
// under no state.
KDL_OPTION test_table[] = {
    {5, OPT_INT, 42, 0x40, &t_int},
    {6, OPT_PTR, 0, 0, &t_ptr},
    {7, OPT_STRING, 0, 0x8, &t_str},
    {8, 9, 3, 0, &t_odd},  // a kind no table may hold
    {OPT_END, 0, 0, 0, nullptr},
};

// Engine memory and fresh tables over the scripted host.
class Values : public ::testing::Test {
 protected:
  // The order matters. Engine memory must exist before eng_status_init, which puts a copy of the
  // version text in it. That one block is why later tests count one live allocation more than the
  // strings they set themselves.
  void SetUp() override {
    host_script_install(nullptr);
    eng_status_set(STATUS_STATE, 0);
    ASSERT_EQ(mem_init(4000000, 1000), KDL_OK);
    ASSERT_EQ(eng_status_init(), KDL_OK);
    ASSERT_EQ(eng_values_reset(), KDL_OK);
  }
  // All three tables give up their strings before the live count is taken, so a nonzero count
  // means a leak. The host's own count is checked only after mem_destroy_all has handed the
  // engine's memory back. The tables are globals that outlive the fixture, so a string left in one
  // would point into destroyed memory in the next test.
  void TearDown() override {
    eng_opt_free_strings(test_table);
    eng_values_free();
    eng_status_free();
    EXPECT_EQ(mem_count_live(MEM_CAT_ALL), 0) << "strings not freed";
    mem_destroy_all();
    EXPECT_EQ(host_script_counts()->live, 0);
    eng_status_set(STATUS_STATE, 0);
    eng_host_set(nullptr);
  }
  // Replaces the whole state word. A plain set cannot do this, because status 1 merges: a positive
  // value adds bits, a negative one clears them and 0 empties the word. Setting 0x3 over 0x10
  // would leave 0x13, hence the 0 first. Bit 31 cannot be set this way, as the cast would make the
  // value negative.
  static void state(uint32_t word) {
    eng_status_set(STATUS_STATE, 0);
    if (word) eng_status_set(STATUS_STATE, int32_t(word));
  }
};

TAGOBJ int_item(uint32_t tag, int32_t value) { return TAGOBJ{tag, value, 0, nullptr}; }
// The length is given apart from the text, so a test can pass a part of a literal or a length of
// 0. The cast is needed because the data field is not const; reads write through that same field.
TAGOBJ str_item(uint32_t tag, const char* s, int32_t length) {
  return TAGOBJ{tag, 0, length, const_cast<char*>(s)};
}

TEST_F(Values, OptionItemsOfEachKind) {
  eng_opt_reset(test_table);
  EXPECT_EQ(t_int, 42);
  TAGOBJ i = int_item(5, -12);
  EXPECT_EQ(eng_opt_set(&i, test_table), KDL_OK);
  EXPECT_EQ(t_int, -12);
  int x;
  TAGOBJ p{6, 0, 0, &x};
  EXPECT_EQ(eng_opt_set(&p, test_table), KDL_OK);
  EXPECT_EQ(t_ptr, &x);
  // Only the first 5 bytes are taken, and the copy gets its own terminator: the source has a space
  // at that position, yet the result compares equal to "hello".
  TAGOBJ s = str_item(7, "hello world", 5);
  EXPECT_EQ(eng_opt_set(&s, test_table), KDL_OK);
  ASSERT_NE(t_str, nullptr);
  EXPECT_STREQ(t_str, "hello");
  EXPECT_EQ(mem_is_valid(t_str), 1);  // a copy in engine memory
  EXPECT_EQ(eng_opt_get_word(5, test_table), -12);
  EXPECT_EQ(eng_opt_get_word(6, test_table), reinterpret_cast<intptr_t>(&x));
  EXPECT_EQ(eng_opt_get_word(7, test_table), reinterpret_cast<intptr_t>(t_str));
  // Tag 0 and an unknown tag both read as 0, so a caller of eng_opt_get_word cannot tell them from
  // an entry that holds 0.
  EXPECT_EQ(eng_opt_get_word(0, test_table), 0);
  EXPECT_EQ(eng_opt_get_word(99, test_table), 0);
  TAGOBJ gi = int_item(5, 0), gp{6, 0, 0, nullptr};
  EXPECT_EQ(eng_opt_get(&gi, test_table), KDL_OK);
  EXPECT_EQ(eng_opt_get(&gp, test_table), KDL_OK);
  EXPECT_EQ(gi.value, -12);
  EXPECT_EQ(gp.data, &x);
  // Reset returns each target to its default and drops the string. The live count in TearDown
  // would show the copy if only the pointer were cleared.
  eng_opt_reset(test_table);
  EXPECT_EQ(t_int, 42);
  EXPECT_EQ(t_ptr, nullptr);
  EXPECT_EQ(t_str, nullptr);
}

TEST_F(Values, OptionRefusals) {
  eng_opt_reset(test_table);
  TAGOBJ unknown = int_item(99, 1), zero = int_item(0, 1), odd = int_item(8, 1);
  EXPECT_EQ(eng_opt_set(&unknown, test_table), KDL_ERR_NOITEM);
  EXPECT_EQ(eng_opt_get(&unknown, test_table), KDL_ERR_NOITEM);
  EXPECT_EQ(eng_opt_set(&zero, test_table), KDL_OK);  // skipped
  EXPECT_EQ(eng_opt_get(&zero, test_table), KDL_OK);
  // The entry for tag 8 is found, but its kind 9 has no store rule, so the set ends with the same
  // code as an unknown tag. The matching get reports success and changes nothing.
  EXPECT_EQ(eng_opt_set(&odd, test_table), KDL_ERR_NOITEM);
  EXPECT_EQ(t_odd, 77);
  EXPECT_EQ(eng_opt_get(&odd, test_table), KDL_OK);  // object left alone
  EXPECT_EQ(odd.value, 1);
  // The end marker bounds the search and is not itself an entry, even when its own tag is asked
  // for.
  EXPECT_EQ(eng_opt_find(OPT_END, test_table), nullptr);
  EXPECT_EQ(eng_opt_set(nullptr, test_table), KDL_ERR_BADARG);
  EXPECT_EQ(eng_opt_find(5, nullptr), nullptr);
  // Lock masks against the state word.
  TAGOBJ i = int_item(5, 1);
  // One shared bit is enough to lock: 0x41 & 0x40 is nonzero, although 0x1 is not in the mask.
  state(0x40 | 0x1);
  EXPECT_EQ(eng_opt_set(&i, test_table), KDL_ERR_STATE);
  EXPECT_EQ(t_int, 42);
  // Now only the string entry is locked. The integer set that failed under 0x40 goes through,
  // which shows that masks are applied per entry.
  state(0x8);
  TAGOBJ s = str_item(7, "abc", 3);
  EXPECT_EQ(eng_opt_set(&s, test_table), KDL_ERR_STATE);
  EXPECT_EQ(eng_opt_set(&i, test_table), KDL_OK);
  state(0);
}

TEST_F(Values, StringItemsCopyWithinTheBuffer) {
  TAGOBJ s = str_item(7, "0123456789", 10);
  ASSERT_EQ(eng_opt_set(&s, test_table), KDL_OK);
  // The stored text is 10 characters, 11 bytes with its terminator. The copy is the smaller of the
  // buffer size and 11, so a buffer of 10 gets all the text but no terminator, and one of 20 gets
  // 11 bytes.
  struct Case {
    int32_t buffer;
    int32_t copied;
    bool nul;
  } cases[] = {{4, 4, false}, {10, 10, false}, {11, 11, true}, {20, 11, true}, {1, 1, false}};
  for (const Case& c : cases) {
    char buf[32];
    std::memset(buf, '#', sizeof buf);
    TAGOBJ g{7, 0, c.buffer, buf};
    EXPECT_EQ(eng_opt_get(&g, test_table), KDL_OK);
    EXPECT_EQ(g.length, c.copied) << c.buffer;
    // Compares the text bytes only, at most 10 of them. The terminator, where it fits, is checked
    // by itself below.
    EXPECT_EQ(std::memcmp(buf, "0123456789", size_t(std::min(c.copied, 10))), 0);
    if (c.nul) {
      EXPECT_EQ(buf[10], '\0');
    }
    EXPECT_EQ(buf[c.copied], '#') << "wrote past the bytes copied";
  }
  // A buffer of 0 bytes or no buffer: nothing copied, length 0.
  char one = '#';
  TAGOBJ none{7, 0, 0, &one}, nobuf{7, 0, 8, nullptr};
  EXPECT_EQ(eng_opt_get(&none, test_table), KDL_OK);
  EXPECT_EQ(none.length, 0);
  EXPECT_EQ(one, '#');
  EXPECT_EQ(eng_opt_get(&nobuf, test_table), KDL_OK);
  EXPECT_EQ(nobuf.length, 0);
  // Length 0 (or no data) clears the string; reading gives length 0.
  TAGOBJ clear = str_item(7, "x", 0);
  EXPECT_EQ(eng_opt_set(&clear, test_table), KDL_OK);
  EXPECT_EQ(t_str, nullptr);
  char buf[8];
  TAGOBJ g{7, 0, 8, buf};
  EXPECT_EQ(eng_opt_get(&g, test_table), KDL_OK);
  EXPECT_EQ(g.length, 0);
  // Replacing a string frees the old copy.
  TAGOBJ a = str_item(7, "first", 5), b = str_item(7, "second", 6);
  eng_opt_set(&a, test_table);
  eng_opt_set(&b, test_table);
  EXPECT_EQ(mem_count_live(MEM_CAT_ALL), 2);  // "second" and the version text
  // A null data pointer clears the string even though the length says 5.
  TAGOBJ nodata{7, 0, 5, nullptr};
  eng_opt_set(&nodata, test_table);
  EXPECT_EQ(t_str, nullptr);
  eng_opt_set(&a, test_table);
  eng_opt_free_strings(test_table);
  EXPECT_EQ(t_str, nullptr);
  EXPECT_EQ(mem_count_live(MEM_CAT_ALL), 1);
}

TEST_F(Values, StringCopyRefusedByTheHost) {
  KDL_HOST_SCRIPT s{1, 1, 1};
  host_script_set(&s);
  TAGOBJ big = str_item(7, std::string(500, 'q').c_str(), 500);
  EXPECT_EQ(eng_opt_set(&big, test_table), KDL_ERR_NOMEM);
  EXPECT_EQ(t_str, nullptr);
}

// ---- engine values ----

struct ValueDefault {
  uint32_t tag;
  int32_t def;
  // State bits that refuse a set, of which one is enough; 0 means the value can be set in any
  // state.
  uint32_t lock;
};
// Written as plain numbers so that a change in eng_value_table shows up as a failure. A deliberate
// change of a default or lock there has to be repeated here. 0xC0 for value 16 joins the two
// recognition bits, while values 3 to 5 carry only 0x80.
constexpr ValueDefault kValueDefaults[] = {
    {1, 5, 0},    {2, 72, 0},  {3, 1, 0x80},    {4, 1, 0x80},    {5, 32, 0x80},
    {6, 0, 0},    {7, 55, 0},  {8, 137, 0},     {9, 20, 0},      {10, 0, 0},
    {11, 999, 0}, {12, 0, 0},  {13, 999, 0},    {14, 0, 0},      {15, -30000, 0},
    {16, 2, 0xC0}, {17, 0, 0}, {18, 0, 0},      {19, 0, 0},      {20, 0, 0},
    {21, 0, 0},   {22, 102, 0}, {23, 1, 0},     {24, 0, 0},      {25, 0, 0},
    {26, 0, 0},   {27, 0, 0},  {28, 0, 0},      {29, 0, 0},      {30, 100, 0},
};

TEST_F(Values, EngineValueDefaultsAndLocks) {
  int entries = 0;
  for (const KDL_OPTION* e = eng_value_table; e->tag != OPT_END; e++) entries++;
  // 30 integers and 9 strings; the end marker is not counted.
  EXPECT_EQ(entries, 39);
  for (const ValueDefault& v : kValueDefaults) {
    SCOPED_TRACE(v.tag);
    EXPECT_EQ(eng_value_get(v.tag), v.def);
    // Every state bit of the lock refuses the set; the others do not.
    for (int bit = 0; bit < 25; bit++) {
      const uint32_t b = 1u << bit;
      state(b);
      // For value 16 the sets under bits 6 and 7 fail and the other 23 succeed. For an unlocked
      // value all 25 succeed, so 1234 is in place after the loop whatever the lock.
      const int rc = eng_value_set(v.tag, 1234);
      EXPECT_EQ(rc, (v.lock & b) ? KDL_ERR_STATE : KDL_OK) << std::hex << b;
    }
    state(0);
    EXPECT_EQ(eng_value_get(v.tag), 1234);
  }
  for (uint32_t tag = 31; tag <= 39; tag++) {
    EXPECT_EQ(eng_value_get(tag), KDL_ERR_NOVALUE) << tag;  // strings
    EXPECT_EQ(eng_value_get_ptr(tag), 0) << tag;
  }
  for (uint32_t tag : {0u, 40u, 99u, OPT_END}) {
    EXPECT_EQ(eng_value_get(tag), KDL_ERR_NOVALUE);
    EXPECT_EQ(eng_value_get_ptr(tag), 0);
  }
  EXPECT_EQ(eng_value_set(99, 1), KDL_ERR_NOITEM);
  // The pointer getter reads integer entries too, widening the stored word.
  EXPECT_EQ(eng_value_get_ptr(22), 1234);
  eng_values_reset();
  EXPECT_EQ(eng_value_get_ptr(22), 102);
  for (const ValueDefault& v : kValueDefaults) EXPECT_EQ(eng_value_get(v.tag), v.def);
}

TEST_F(Values, SetValuesPublishesToRecognition) {
  state(STATE_STARTED);
  // Loaded with values that differ from what publishing writes, so the checks below show which
  // fields it overwrites and which it leaves.
  recog_resolution = {300, 200, 1, 0, 0};
  recog_params = {0xBEEF, 0};
  // The item with tag 0 sits in the middle on purpose: it is skipped without ending the list, and
  // the items behind it still take effect.
  TAGOBJ items[] = {int_item(1, 7), int_item(0, 99), int_item(2, 60), int_item(10, 0x1234),
                    str_item(32, "line", 4)};
  EXPECT_EQ(D_SetValues(5, items), KDL_OK);
  EXPECT_EQ(recog_page_params.min_char_size, 7);
  EXPECT_EQ(recog_page_params.max_char_size, 60);
  EXPECT_EQ(recog_params.control, 0x1234);
  EXPECT_EQ(recog_params.pre_control, 0);
  EXPECT_EQ(recog_resolution.orientation, 0);
  EXPECT_EQ(recog_resolution.x_dpi, 300);  // only the flag is touched
  EXPECT_STREQ(reinterpret_cast<const char*>(eng_value_get_ptr(32)), "line");
  // Reading back, strings included.
  char buf[16] = {};
  TAGOBJ back[] = {int_item(2, 0), TAGOBJ{32, 0, 16, buf}, int_item(10, 0)};
  EXPECT_EQ(D_InspectValues(3, back), KDL_OK);
  EXPECT_EQ(back[0].value, 60);
  // Four characters and the terminator, since the 16-byte buffer has room for both.
  EXPECT_EQ(back[1].length, 5);
  EXPECT_STREQ(buf, "line");
  EXPECT_EQ(back[2].value, 0x1234);
}

TEST_F(Values, SetValuesStopsAtTheFirstError) {
  state(STATE_STARTED | STATE_RECOG_RUNNING);
  // There is no rollback. Value 1 is stored before value 3 is refused, and value 2 is not reached,
  // so it keeps its default of 72.
  TAGOBJ items[] = {int_item(1, 9), int_item(3, 0), int_item(2, 50)};
  EXPECT_EQ(D_SetValues(3, items), KDL_ERR_STATE);  // value 3 is locked
  EXPECT_EQ(eng_value_get(1), 9);
  EXPECT_EQ(eng_value_get(2), 72);
  EXPECT_EQ(recog_page_params.min_char_size, 9);  // published anyway
  TAGOBJ unknown[] = {int_item(2, 40), int_item(77, 0), int_item(1, 11)};
  EXPECT_EQ(D_SetValues(3, unknown), KDL_ERR_NOITEM);
  EXPECT_EQ(eng_value_get(2), 40);
  EXPECT_EQ(eng_value_get(1), 9);
  TAGOBJ reads[] = {int_item(1, 0), int_item(77, 5), int_item(2, 0)};
  EXPECT_EQ(D_InspectValues(3, reads), KDL_ERR_NOITEM);
  EXPECT_EQ(reads[0].value, 9);
  EXPECT_EQ(reads[2].value, 0);  // not reached
  EXPECT_EQ(D_SetValues(2, nullptr), KDL_ERR_BADARG);
  EXPECT_EQ(D_InspectValues(2, nullptr), KDL_ERR_BADARG);
  // A null list is an error only when the count is above 0.
  EXPECT_EQ(D_SetValues(0, nullptr), KDL_OK);
}

TEST_F(Values, RefusedSetValuesStillPublishes) {
  state(0);  // not started
  // A value publishing must overwrite. D_SetValues calls eng_values_apply even when the gate has
  // refused it, so the orientation drops to 0 although value 1 stays at 5.
  recog_resolution.orientation = 3;
  TAGOBJ items[] = {int_item(1, 9)};
  EXPECT_EQ(D_SetValues(1, items), KDL_ERR_STATE);
  EXPECT_EQ(eng_value_get(1), 5);
  EXPECT_EQ(recog_resolution.orientation, 0);
  EXPECT_EQ(D_InspectValues(1, items), KDL_ERR_STATE);
  state(STATE_STARTED | STATE_FATAL);
  EXPECT_EQ(D_SetValues(1, items), KDL_ERR_STATE);
  EXPECT_EQ(D_InspectValues(1, items), KDL_ERR_STATE);
}

// ---- statuses ----

TEST_F(Values, StatusStartValues) {
  // eng_status_init in SetUp leaves bit 0x1 set, so these tests begin in the started state.
  EXPECT_EQ(eng_status_get(STATUS_STATE), 1);
  EXPECT_EQ(eng_status_get(STATUS_BYTE_ORDER), std::endian::native == std::endian::little ? 1 : 0);
  // The two tags left out are the byte order, which is 1 on little-endian machines, and the
  // version, which is a string.
  for (uint32_t tag = 2; tag <= 23; tag++)
    if (tag != 16 && tag != 18) {
      EXPECT_EQ(eng_status_get(tag), 0) << tag;
    }
  int entries = 0;
  for (const KDL_OPTION* e = eng_status_table; e->tag != OPT_END; e++) entries++;
  EXPECT_EQ(entries, 23);
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  TAGOBJ v{STATUS_VERSION, 0, 16, buf};
  // The array holds a copy of v, so the resulting length has to be read from items[1].
  TAGOBJ items[] = {int_item(1, 0), v};
  EXPECT_EQ(D_GetStatus(2, items), KDL_OK);
  EXPECT_EQ(items[0].value, 1);
  // Eight characters and the terminator.
  EXPECT_EQ(items[1].length, 9);
  EXPECT_STREQ(buf, "KDL10.1b");
  EXPECT_EQ(eng_status_get(STATUS_VERSION), KDL_ERR_NOVALUE);  // not an integer
  // A second start frees the first version copy.
  eng_status_init();
  EXPECT_EQ(mem_count_live(MEM_CAT_ALL), 1);
}

TEST_F(Values, StatusUpdateRules) {
  // The steps run in order, and each starts from what the last step on the same tag left behind.
  // Status 1 goes 0x10, then 0x13 after adding 0x3, then 0x3 after -0x10. Counters add and stop at
  // INT32_MAX, the maximum keeps the larger value, and in both 0 or a negative value resets to 0.
  // Reordering rows of one tag changes the expected results.
  struct Step {
    uint32_t tag;
    int32_t value;
    int32_t after;
  } steps[] = {
      // bit sets
      {1, 0, 0},
      {1, 0x10, 0x10},
      {1, 0x3, 0x13},
      {1, -0x10, 0x3},
      {1, 0x1000000, 0x1000003},
      {1, -0x00FFFFFF, 0x1000000},
      {1, 0, 0},
      {1, INT32_MIN, 0},  // negative: clears, never sets the top bit
      {14, 0x5, 0x5},
      {14, -0x4, 0x1},
      // counters
      {2, 3, 3},
      {2, -5, 0},
      {2, 7, 7},
      {2, 0, 0},
      {21, INT32_MAX, INT32_MAX},
      {21, 5, INT32_MAX},
      {22, -1, 0},
      // maximum
      {6, 55, 55},
      {6, 40, 55},
      {6, 70, 70},
      {6, -3, 0},
      {6, 20, 20},
      {6, 0, 0},
      // stores
      {9, -1, -1},
      {10, 910, 910},
      {17, -130, -130},
      {23, 2, 2},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(eng_status_set(s.tag, s.value), KDL_OK);
    EXPECT_EQ(eng_status_get(s.tag), s.after) << s.tag << " " << s.value;
  }
  EXPECT_EQ(eng_status_set(STATUS_VERSION, 5), KDL_OK);  // read-only
  char buf[16];
  TAGOBJ v{STATUS_VERSION, 0, 16, buf};
  eng_opt_get(&v, eng_status_table);
  EXPECT_STREQ(buf, "KDL10.1b");
  for (uint32_t tag : {0u, 24u, 99u}) {
    EXPECT_EQ(eng_status_set(tag, 1), KDL_ERR_NOITEM);
    EXPECT_EQ(eng_status_get(tag), KDL_ERR_NOVALUE);
  }
}

TEST_F(Values, ClearCountsKeepsTheOtherStatuses) {
  // Every tag here starts at 0 and is set once, so adding, taking the maximum and storing all give
  // tag * 10. Status 1 and 14 are bit sets and stay out of the range.
  for (uint32_t tag = 2; tag <= 13; tag++) eng_status_set(tag, int32_t(tag * 10));
  eng_status_clear_counts();
  for (uint32_t tag = 2; tag <= 13; tag++) {
    // Tags 2 to 6, 9 and 12 are cleared; 7, 8, 10, 11 and 13 must survive.
    const bool cleared = tag <= 6 || tag == 9 || tag == 12;
    EXPECT_EQ(eng_status_get(tag), cleared ? 0 : int32_t(tag * 10)) << tag;
  }
}

TEST_F(Values, GetStatusStopsAtTheFirstError) {
  state(STATE_SESSION);
  eng_status_set(10, 33);
  TAGOBJ items[] = {int_item(10, 0), int_item(40, 0), int_item(1, 0)};
  EXPECT_EQ(D_GetStatus(3, items), KDL_ERR_NOITEM);
  EXPECT_EQ(items[0].value, 33);
  EXPECT_EQ(items[2].value, 0);
  EXPECT_EQ(D_GetStatus(1, nullptr), KDL_ERR_BADARG);
  state(0);
  EXPECT_EQ(D_GetStatus(1, items), KDL_ERR_STATE);
  state(STATE_SESSION | STATE_FATAL);  // readable during the fatal wait
  EXPECT_EQ(D_GetStatus(1, items), KDL_OK);
}

TEST_F(Values, StartupOptions) {
  // The table is global and keeps whatever was last stored, so the defaults can be checked only
  // after a reset.
  eng_opt_reset(eng_startup_options);
  const int32_t defaults[] = {4505600, 51200, 60000, 3200};
  for (uint32_t tag = 1; tag <= 4; tag++)
    EXPECT_EQ(eng_opt_get_word(tag, eng_startup_options), defaults[tag - 1]);
  TAGOBJ i = int_item(1, 8000000);
  state(STATE_SESSION);
  EXPECT_EQ(eng_opt_set(&i, eng_startup_options), KDL_ERR_STATE);
  state(0);
  EXPECT_EQ(eng_opt_set(&i, eng_startup_options), KDL_OK);
  EXPECT_EQ(eng_opt_get_word(1, eng_startup_options), 8000000);
}

// ---- state gate ----

struct GateRow {
  int32_t id;
  // A call is refused if the state has any forbidden bit. It also needs at least one of the
  // required bits, not all of them; a required word of 0 asks for nothing.
  uint32_t forbidden, required;
};
// Covers bits 0 to 23. Bit 24, the fatal bit, is outside it, so a state of 0x1000000 alone does
// not satisfy ANY.
constexpr uint32_t ANY = 0xFFFFFF;
// Holds 54 rows: ids 1 to 55 without 44. Row 4, for example, passes in state 0x12, fails in 0x2
// for lack of 0x10, and fails in 0x1000012 because of the fatal bit.
constexpr GateRow kGate[] = {
    {1, 0x10000C0, ANY},  {2, 0x10000C0, ANY},  {3, 0x1000000, ANY},  {4, 0x1000000, 0x10},
    {5, 0, 0x2},          {6, 0x1000000, 0x40}, {7, 0x10007A0, 0x2},  {8, 0x10007A0, 0x10000},
    {9, 0x1000000, 0x1000}, {10, 0x10007A0, 0x2}, {11, 0x10007A0, 0x2}, {12, 0x1000010, 0x2},
    {13, 0x1000000, 0x10000}, {14, 0, ANY},      {15, 0x10007A0, 0x2}, {16, 0x1000000, 0x2},
    {17, 0, ANY},         {18, 0x1000000, 0x10000}, {19, 0x10007A0, 0x2}, {20, 0x1000000, 0x2000},
    {21, 0x1000000, 0x10000}, {22, 0x1000280, 0x2}, {23, 0, 0x1},     {24, 0x1000000, 0x2},
    {25, 0x1000000, 0x2}, {26, 0x1000000, 0x2}, {27, 0x1000000, ANY}, {28, 0x10007A0, 0x2},
    {29, 0x10002C0, 0x10}, {30, 0x1000000, 0x10}, {31, 0x10007A0, 0x2}, {32, 0x1000000, 0x2},
    {33, 0x10007A0, 0x2}, {34, 0x1000000, 0x2}, {35, 0x10007A0, 0x10000}, {36, 0x1000000, 0x2},
    {37, 0x1000080, 0x40}, {38, 0x1000000, 0x10000}, {39, 0x1000000, ANY}, {40, 0x10007B0, 0x2},
    {41, 0x1000000, 0x2}, {42, 0x10000C0, 0x2}, {43, 0x1000000, 0x2}, {45, 0x10000C0, ANY},
    {46, 0x10000C0, ANY}, {47, 0x10007A0, 0x2}, {48, 0x1000000, 0x2}, {49, 0x10000C0, ANY},
    {50, 0x1000000, ANY}, {51, 0x1000001, 0},   {52, 0x1000000, 0x1}, {53, 0x10007A0, 0x10000},
    {54, 0x10007A0, 0x10000}, {55, 0x10007A0, 0x10000},
};

// Every call id against every single state bit, pairs of bits and the
// usual compound states; each expectation worked out from the row alone.
TEST(StateGate, EveryCallIdAgainstItsForbiddenAndRequiredBits) {
  ASSERT_EQ(std::size(kGate), size_t(ENG_GATE_ENTRIES));
  // The slot behind the last row is a real element with id -2. eng_gate_find returns its index for
  // an unknown id, so that index can still be read.
  EXPECT_EQ(eng_gate_table[ENG_GATE_ENTRIES].id, -2);
  std::vector<uint32_t> states = {0, 0x3, 0x12, 0x10012, 0x10052, 0x100D2, 0x1000001,
                                  0x1000002, 0x1000003, 0x7FFFFFFF, 0x2000000};
  // Stops at bit 30, because a word with bit 31 is negative as a status value and would clear bits
  // instead of setting them.
  for (int a = 0; a < 31; a++) {
    states.push_back(1u << a);
    for (int b = a + 1; b < 25; b++) states.push_back((1u << a) | (1u << b));
  }
  for (const GateRow& row : kGate) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(eng_gate_table[eng_gate_find(row.id)].id, row.id);
    EXPECT_EQ(eng_gate_table[eng_gate_find(row.id)].forbidden, row.forbidden);
    EXPECT_EQ(eng_gate_table[eng_gate_find(row.id)].required, row.required);
    for (uint32_t s : states) {
      // Worked out bit by bit from the row, so the expectation does not repeat the mask arithmetic
      // it is meant to check.
      bool allowed = true;
      for (int bit = 0; bit < 32; bit++) {
        const uint32_t b = 1u << bit;
        if ((s & b) && (row.forbidden & b)) allowed = false;
      }
      if (row.required != 0) {
        bool any = false;
        for (int bit = 0; bit < 32; bit++) {
          const uint32_t b = 1u << bit;
          if ((s & b) && (row.required & b)) any = true;
        }
        allowed = allowed && any;
      }
      eng_status_set(STATUS_STATE, 0);
      if (s) eng_status_set(STATUS_STATE, int32_t(s));
      // Fatal to the test, as a gate result means nothing if the state word is not exactly s.
      ASSERT_EQ(uint32_t(eng_status_get(STATUS_STATE)), s);
      EXPECT_EQ(eng_state_gate(row.id), allowed ? KDL_OK : KDL_ERR_STATE) << std::hex << s;
    }
  }
  eng_status_set(STATUS_STATE, 0);
}

TEST(StateGate, NamedSituations) {
  auto gate_in = [](uint32_t s, int32_t id) {
    eng_status_set(STATUS_STATE, 0);
    if (s) eng_status_set(STATUS_STATE, int32_t(s));
    return eng_state_gate(id);
  };
  // Before start-up only the start-up passes.
  for (const GateRow& row : kGate)
    EXPECT_EQ(gate_in(0, row.id), row.id == 51 ? KDL_OK : KDL_ERR_STATE) << row.id;
  EXPECT_EQ(gate_in(0x2, 52), KDL_ERR_STATE);  // session start needs 0x1
  EXPECT_EQ(gate_in(0x1, 16), KDL_ERR_STATE);  // region output needs a session
  EXPECT_EQ(gate_in(0x1, 52), KDL_OK);
  EXPECT_EQ(gate_in(0x1, 51), KDL_ERR_STATE);  // already started
  // In the fatal wait of a session only status, usage, page-text cancel
  // and (when started) shutdown remain.
  for (const GateRow& row : kGate) {
    // Rows 5, 14, 17 and 23 are the ones that do not forbid the fatal bit. Row 5 requires 0x2 and
    // row 23 requires 0x1, so one of them is open in each of the two states, next to 14 and 17.
    const bool open = row.id == 5 || row.id == 14 || row.id == 17;
    EXPECT_EQ(gate_in(0x1000002, row.id), open ? KDL_OK : KDL_ERR_STATE) << row.id;
    const bool open_started = row.id == 14 || row.id == 17 || row.id == 23;
    EXPECT_EQ(gate_in(0x1000001, row.id), open_started ? KDL_OK : KDL_ERR_STATE) << row.id;
  }
  // Ids the table does not hold are refused whatever the state.
  for (int32_t id : {0, 44, 56, -1, -2, 1000}) {
    EXPECT_EQ(gate_in(0x1, id), KDL_ERR_STATE) << id;
    EXPECT_EQ(eng_gate_find(id), ENG_GATE_ENTRIES);
  }
  eng_status_set(STATUS_STATE, 0);
}

// ---- fatal wait ----

TEST(FatalWait, ReturnsOnceTheHostClearsTheBit) {
  // The last field makes the scripted host end the wait at its fourth fatal-wait call.
  KDL_HOST_SCRIPT s{0, 0, 4};
  host_script_install(&s);
  eng_status_set(STATUS_STATE, 0);
  eng_status_set(STATUS_STATE, STATE_SESSION | STATE_PAGE_IMAGE);
  eng_wait_host(18);
  EXPECT_EQ(host_script_counts()->interacts[C_INTERACT_FATAL_WAIT], 4);
  EXPECT_EQ(host_script_counts()->fatal_rounds, 1);
  EXPECT_EQ(eng_status_get(STATUS_FATAL_CODE), 18);
  // The wait takes away only its own fatal bit; the bits set before it come back unchanged.
  EXPECT_EQ(uint32_t(eng_status_get(STATUS_STATE)), STATE_SESSION | STATE_PAGE_IMAGE);
  eng_wait_host(-130);
  // The count runs on over both waits, 4 calls each.
  EXPECT_EQ(host_script_counts()->interacts[C_INTERACT_FATAL_WAIT], 8);
  EXPECT_EQ(eng_status_get(STATUS_FATAL_CODE), -130);
  EXPECT_EQ(host_script_counts()->interacts[C_INTERACT_PROGRESS], 0);
  eng_status_set(STATUS_STATE, 0);
  // There is no fixture here, so the test has to take the script out and empty the state word
  // itself.
  eng_host_set(nullptr);
}

}  // namespace
