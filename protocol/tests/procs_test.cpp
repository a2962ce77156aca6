// The procedure table: numbers, names, early procedures, error words,
// record sizes and lookup.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "protocol/procs.h"

namespace {

// Holds the procedure table to expectations spelled out here by hand, so a changed, missing or
// misplaced entry shows up as a failure. The first test fixes the order of the numbers, and the
// next requires lookup to return the table's own entry or null. The others compare the flags,
// names and record sizes, and recompute the two maxima from the entries. The tests only read the
// table, so they don't depend on each other's order.
TEST(ProcTable, HoldsExactlyTheProgramsNumbersInOrder) {
  std::vector<int32_t> want;
  for (int n = 1; n <= 48; n++)
    if (n != 21 && n != 29)
      want.push_back(n);
  for (int n = 500; n <= 513; n++)
    want.push_back(n);
  // The loop below indexes `want` by table position, so a size mismatch has to stop the test here.
  // The count is 48 - 2 + 14 = 60.
  ASSERT_EQ(want.size(), size_t(PROC_COUNT));
  for (int i = 0; i < PROC_COUNT; i++)
    EXPECT_EQ(proc_table[i].number, want[size_t(i)]) << i;
}

TEST(ProcTable, LookupFindsEveryEntryAndNothingElse) {
  for (const proc_entry &e : proc_table)
    EXPECT_EQ(proc_find(e.number), &e) << e.name;
  // The misses are the two gaps, the neighbours of both ranges and extreme values.
  for (int32_t n : {0, 21, 29, 49, 499, 514, 600, -1, -32768, 0x7FFFFFFF})
    EXPECT_EQ(proc_find(n), nullptr) << n;
}

TEST(ProcTable, EarlyProceduresAndErrorWords) {
  const std::set<int32_t> early = {7, 16, 23, 28, 31, 34, 41};
  const std::set<int32_t> no_error_word = {501, 503};
  for (const proc_entry &e : proc_table) {
    EXPECT_EQ(e.early, early.count(e.number) == 1) << e.name;
    EXPECT_EQ(e.res_has_error, no_error_word.count(e.number) == 0) << e.name;
  }
}

TEST(ProcTable, NamesMatchNumbers) {
  struct {
    int32_t number;
    const char *name;
  } cases[] = {{1, "tp_initialize"},       {16, "async_imgacq_lp"},
               {17, "api_get_status"},     {22, "tp_start_document"},
               {31, "async_regnio_lp"},    {34, "async_facpout_lp"},
               {41, "api_send_aen"},       {48, "tp_bind_token"},
               {500, "tp_sn_get_inq_msg"}, {510, "tp_sn_u_scnr_cnt"},
               {513, "tp_sn_u_unload"}};
  for (const auto &c : cases)
    EXPECT_STREQ(proc_find(c.number)->name, c.name);
  // insert() reports false for a name already in the set, so two entries sharing a name fail here.
  std::set<std::string> names;
  for (const proc_entry &e : proc_table)
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
}

TEST(ProcTable, SizesAreTheRecordsAndBoundedByTheMaxima) {
  EXPECT_EQ(proc_find(PROC_TP_SEND_DATA)->args_size, sizeof(tp_send_data_args));
  EXPECT_EQ(proc_find(PROC_TP_GET_LANGS)->res_size, sizeof(tp_get_langs_res));
  EXPECT_EQ(proc_find(PROC_TP_SN_INQ)->res_size, sizeof(tp_sn_inq_res));
  uint32_t amax = 0, rmax = 0;
  for (const proc_entry &e : proc_table) {
    EXPECT_GE(e.args_size, 4u) << e.name;  // at least the reserved word
    EXPECT_GE(e.res_size, 8u) << e.name;
    amax = std::max(amax, e.args_size);
    rmax = std::max(rmax, e.res_size);
  }
  EXPECT_EQ(proc_args_max, amax);
  EXPECT_EQ(proc_res_max, rmax);
}

}  // namespace
