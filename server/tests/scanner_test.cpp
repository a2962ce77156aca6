// scanner_test.cpp: the scanner-driver interface in-process, against the
// simulated driver libraries: the registry and installed lists, loading
// and unloading as the driver's call log shows them, the wrappers' calls,
// the procedures' blocks, and acquisitions from the driver on the real
// engine (the page as its file holds it, and the driver's failures).
#include "core/mem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api.h"
#include "api/acq.h"
#include "api/engine.h"
#include "api_ops.h"
#include "core/host.h"
#include "core/values.h"
#include "format/format.h"
#include "page/band.h"
#include "protocol/api_errors.h"
#include "scan_env.h"
#include "server.h"
#include "sn_driver.h"

using namespace scan_env;

namespace {

const std::string kLib = "libsimscan.so", kNoAbort = "libsimscan_noabort.so",
                  kNoInq = "libsimscan_noinq.so";

class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d_.make("kscan");
    setenv("KREL_DRIVER_PATH", SIMSCAN_DIR, 1);
    srv_options_reset();
    g_srv.log_dest = SRV_LOG_PAGE;
    g_srv.log_level = 3;
    page_clear();
    sn_state_reset();
    api_set_error(0, 0);
    page_ = pattern(77, 50);
    write_pbm(d_.root + "/page.pbm", page_);
  }
  void TearDown() override {
    sn_state_reset();
    svc_free_outputs();
    srv_options_reset();
    unsetenv("KREL_DRIVER_PATH");
    d_.clear();
  }
  void page_clear() { std::memset(&g_srv_page, 0, sizeof g_srv_page); }
  std::vector<std::string> log_page() const {
    std::vector<std::string> out;
    for (int i = 0; i < g_srv_page.next; i++)
      out.push_back(g_srv_page.lines[i]);
    return out;
  }
  bool logged(const std::string &line) const {
    for (const std::string &l : log_page())
      if (l == line)
        return true;
    return false;
  }
  // The driver list at the user's root (the key name is empty).
  void install(const std::vector<std::string> &files) {
    std::vector<reg_value> v;
    for (size_t i = 0; i < files.size(); i++)
      v.push_back({"Scanner " + std::to_string(i), files[i]});
    ASSERT_TRUE(write_key(PLAT_HKEY_CURRENT_USER, "", v));
  }
  void configure(const std::string &extra = "") {
    d_.configure("page " + d_.root + "/page.pbm\n" + extra);
  }
  // A procedure as the dispatcher serves it: outputs, function, result
  // (the previous call's outputs are freed first).
  template <class A>
  void *serve(int32_t proc, A *args) {
    svc_free_outputs();
    return svc_stub(svc_find_row(proc), proc_find(proc), args);
  }
  api_result load(int32_t index) {
    tp_sn_u_load_args a{0, index};
    return static_cast<proc_nores *>(serve(PROC_TP_SN_U_LOAD, &a))->result;
  }
  int32_t count() {
    proc_noargs a{};
    return static_cast<proc_nores *>(serve(PROC_TP_SN_U_SCNR_CNT, &a))->result.return_value;
  }

  dirs d_;
  page page_;
};

}  // namespace

// ---- lists -------------------------------------------------------------------------

// Each key below the user's root (or the machine's) and what counting and
// listing it gives.
TEST_F(ScannerTest, RegistryListsAsInstalled) {
  std::string ninety(90, 'n');
  std::vector<reg_value> twelve, dword_first, long_first;
  for (int i = 0; i < 12; i++)
    twelve.push_back({"Scanner " + std::to_string(i), kLib});
  dword_first.push_back({"Flags", "", true});
  for (int i = 0; i < 11; i++)
    dword_first.push_back({"Scanner " + std::to_string(i), kLib});
  long_first.push_back({ninety, kLib});
  long_first.push_back({"Short", kLib});
  const struct {
    const char *what;
    plat_handle root;
    std::vector<reg_value> values;
    int32_t registry, installed;
    const char *first_name;
  } cases[] = {
      {"twelve strings", PLAT_HKEY_CURRENT_USER, twelve, 10, 10, "Scanner 0"},
      {"a DWORD among them", PLAT_HKEY_CURRENT_USER, dword_first, 10, 10, "Scanner 0"},
      {"a first name of 90", PLAT_HKEY_CURRENT_USER, long_first, 0, 0, nullptr},
      {"only the machine's", PLAT_HKEY_LOCAL_MACHINE, twelve, 10, 10, "Scanner 0"},
      {"a missing driver", PLAT_HKEY_CURRENT_USER,
       {{"A", kLib}, {"B", "libnothing.so"}, {"C", kNoAbort}, {"D", "../" + kLib}}, 4, 2, "A"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    sn_state_reset();
    rm_tree(d_.hkcu);
    rm_tree(d_.hklm);
    mkdir(d_.hkcu.c_str(), 0700);
    mkdir(d_.hklm.c_str(), 0700);
    ASSERT_TRUE(write_key(c.root, "Scanners", c.values));
    EXPECT_EQ(sn_read_registry_list(c.root, "Scanners"), c.registry);
    EXPECT_EQ(sn_read_registry_list(c.root, "None"), -1);
    // Counting reads the key at the root the key name leaves empty.
    ASSERT_TRUE(write_key(c.root, "", c.values));
    EXPECT_EQ(sn_u_scnr_cnt(), c.installed);
    std::vector<uint8_t> list(SN_LIST_BYTES + 117, 0xEE);
    EXPECT_EQ(sn_u_scnr_list(int32_t(list.size()), list.data()), 0);
    if (c.first_name != nullptr) {
      EXPECT_STREQ(reinterpret_cast<const char *>(list.data() + 36), c.first_name);
    }
    EXPECT_EQ(list[size_t(c.installed) * 117], 0xEE);
  }
  // The missing driver is left out and the next moves up.
  std::vector<uint8_t> list(2 * 117);
  sn_u_scnr_list(int32_t(list.size()), list.data());
  EXPECT_STREQ(reinterpret_cast<const char *>(list.data() + 117 + 36), "C");
}

// A 200-byte buffer takes one 117-byte record: 36 zero bytes, then the
// display name; nothing after it is written.
TEST_F(ScannerTest, ListCopiesWholeRecordsOnly) {
  install({kLib, kNoAbort});
  EXPECT_EQ(sn_u_scnr_cnt(), 2);
  std::vector<uint8_t> buf(200, 0xEE);
  EXPECT_EQ(sn_u_scnr_list(200, buf.data()), 0);
  for (int i = 0; i < 36; i++)
    EXPECT_EQ(buf[size_t(i)], 0) << i;
  EXPECT_STREQ(reinterpret_cast<const char *>(buf.data() + 36), "Scanner 0");
  for (size_t i = 117; i < buf.size(); i++)
    EXPECT_EQ(buf[i], 0xEE) << i;
  EXPECT_EQ(sn_u_scnr_list(116, buf.data()), 0);
  // The procedure's block holds at most ten records, however many bytes
  // the client offers; negative sizes give none.
  tp_sn_u_scnr_list_args a{0, 1 << 20};
  auto *r = static_cast<tp_sn_u_scnr_list_res *>(serve(PROC_TP_SN_U_SCNR_LIST, &a));
  EXPECT_EQ(r->length, SN_LIST_BYTES);
  ASSERT_NE(r->names, nullptr);
  EXPECT_STREQ(r->names + 117 + 36, "Scanner 1");
  tp_sn_u_scnr_list_args neg{0, -5};
  r = static_cast<tp_sn_u_scnr_list_res *>(serve(PROC_TP_SN_U_SCNR_LIST, &neg));
  EXPECT_EQ(r->length, 0);
  EXPECT_EQ(r->result.return_value, 0);
}

// No key: count 0 and loads fail with 692, until a key written later is
// read by the next count. Once built, the list is kept.
TEST_F(ScannerTest, KeyWrittenLaterIsReadAtTheNextCount) {
  rm_tree(d_.hkcu);
  rm_tree(d_.hklm);
  EXPECT_EQ(load(0).api_error, API_ERR_ENG700);  // before any count
  EXPECT_EQ(count(), 0);
  api_result r = load(0);
  EXPECT_EQ(r.return_value, -1);
  EXPECT_EQ(r.api_error, API_ERR_ENG700);
  install({kLib});
  EXPECT_EQ(count(), 1);
  install({kLib, kLib, kLib});
  EXPECT_EQ(count(), 1);
}

// A driver whose full path is longer than the list keeps is left out; the
// next one moves up.
TEST_F(ScannerTest, PathsLongerThanTheListKeepsAreLeftOut) {
  std::string deep = d_.root;
  while (deep.size() + 1 + kLib.size() <= SN_PATH_MAX)
    deep += "/dddddddddddddddddddd";
  std::string cmd = "mkdir -p '" + deep + "' && cp '" SIMSCAN_DIR "/" + kNoAbort + "' '" + deep +
                    "/libdeep.so'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_GT(deep.size() + 1 + std::strlen("libdeep.so"), size_t(SN_PATH_MAX));
  setenv("KREL_DRIVER_PATH", (deep + ":" SIMSCAN_DIR).c_str(), 1);
  install({"libdeep.so", kLib});
  EXPECT_EQ(sn_u_scnr_cnt(), 1);
  std::vector<uint8_t> buf(117);
  sn_u_scnr_list(117, buf.data());
  EXPECT_STREQ(reinterpret_cast<const char *>(buf.data() + 36), "Scanner 1");
}

// ---- loading -----------------------------------------------------------------------

// Each way a load goes, as the driver's call log and the server's log
// show it, and what is left loaded.
TEST_F(ScannerTest, LoadingAsTheCallLogShows) {
  const struct {
    const char *what;
    std::string file, config;
    int32_t result, error;
    std::vector<std::string> calls;
    std::vector<std::string> lines;  // server log lines that must appear
    bool loaded;
  } cases[] = {
      {"full", kLib, "", 0, 0, {"sn_init", "sn_open"}, {}, true},
      {"no sn_abort", kNoAbort, "", 0, 0, {"sn_init", "sn_open"},
       {"Couldn't get proc address for sn_prescan", "Couldn't get proc address for sn_abort"},
       true},
      {"no sn_inq", kNoInq, "", -1, API_ERR_ENG700, {},
       {"Couldn't get proc address for sn_inq"}, false},
      {"sn_init failing", kLib, "result sn_init 1\n", -1, API_ERR_ENG700, {"sn_init"},
       {"sn_init failed"}, false},
      {"sn_open answering 3", kLib, "result sn_open 3\n", 3, 0,
       {"sn_init", "sn_open", "sn_close"}, {}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    sn_state_reset();
    install({c.file, kLib});
    configure(c.config);
    d_.forget_calls();
    page_clear();
    ASSERT_GE(count(), 1);
    api_result r = load(0);
    EXPECT_EQ(r.return_value, c.result);
    EXPECT_EQ(r.api_error, c.error);
    EXPECT_EQ(entries(d_.call_log()), c.calls);
    for (const std::string &line : c.lines)
      EXPECT_TRUE(logged(line)) << line;
    EXPECT_EQ(sn_no_driver(), c.loaded ? 0 : 1);
    EXPECT_EQ(sn_current_driver(), c.loaded ? 0 : -1);
    // Whatever failed, the next load starts from nothing: the second
    // driver is loaded and initialised, not opened on what was left.
    configure();
    d_.forget_calls();
    r = load(1);
    EXPECT_EQ(r.return_value, 0);
    std::vector<std::string> want = {"sn_init", "sn_open"};
    if (c.loaded)
      want.insert(want.begin(), "sn_close");
    EXPECT_EQ(entries(d_.call_log()), want);
    EXPECT_EQ(sn_current_driver(), 1);
  }
}

TEST_F(ScannerTest, LoadingTheCurrentIndexCallsNothing) {
  install({kLib, kLib});
  configure();
  ASSERT_EQ(count(), 2);
  ASSERT_EQ(load(0).return_value, 0);
  d_.forget_calls();
  page_clear();
  EXPECT_EQ(load(0).return_value, 0);
  EXPECT_TRUE(d_.call_log().empty());
  // Another index unloads the current one first.
  EXPECT_EQ(load(1).return_value, 0);
  EXPECT_EQ(entries(d_.call_log()), (std::vector<std::string>{"sn_close", "sn_init", "sn_open"}));
  EXPECT_TRUE(logged("sn_u_unload called in sn_u_load"));
  // Out of range, and -1 while nothing is current: failures, and nothing
  // stays loaded.
  EXPECT_EQ(load(2).api_error, API_ERR_ENG700);
  EXPECT_EQ(sn_no_driver(), 1);
  EXPECT_EQ(load(-1).return_value, -1);
  d_.forget_calls();
  proc_noargs none{};
  serve(PROC_TP_SN_U_UNLOAD, &none);
  EXPECT_TRUE(d_.call_log().empty());  // nothing was loaded: nothing closed
}

// 500, 504, 505, 507 and 508 answer 0 with or without a driver, and call
// nothing.
TEST_F(ScannerTest, PaperProceduresAnswerZero) {
  install({kLib});
  configure();
  for (bool with_driver : {false, true}) {
    SCOPED_TRACE(with_driver);
    if (with_driver) {
      ASSERT_EQ(count(), 1);
      ASSERT_EQ(load(0).return_value, 0);
    }
    d_.forget_calls();
    for (int32_t proc : {PROC_TP_SN_EJECT_PAPER, PROC_TP_SN_FEED_PAPER, PROC_TP_SN_BUTTON,
                         PROC_TP_SN_HOME}) {
      proc_noargs a{};
      api_result r = static_cast<proc_nores *>(serve(proc, &a))->result;
      EXPECT_EQ(r.return_value, 0) << proc;
      EXPECT_EQ(r.api_error, 0) << proc;
    }
    tp_sn_get_inq_msg_args m{};
    EXPECT_EQ(static_cast<proc_nores *>(serve(PROC_TP_SN_GET_INQ_MSG, &m))->result.return_value, 0);
    EXPECT_TRUE(d_.call_log().empty());
  }
}

// ---- wrappers and procedures --------------------------------------------------------

// With a driver loaded each wrapper calls its entry point, items and codes
// cut to 16 bits and widened with their sign; the answers pass back.
TEST_F(ScannerTest, WrappersCallTheDriver) {
  install({kNoAbort});
  configure("result sn_check_paper 9\nresult sn_delbuf 4\n");
  ASSERT_EQ(sn_u_scnr_cnt(), 1);
  ASSERT_EQ(sn_u_load(0), 0);
  d_.forget_calls();
  page_clear();
  int16_t area[4] = {};
  EXPECT_EQ(sn_inq(0x10026, 8, area), 1);
  EXPECT_EQ(area[2], page_.h);
  EXPECT_EQ(area[3], page_.w);
  EXPECT_EQ(sn_inq(0xFFFF, 8, area), 0);
  EXPECT_EQ(sn_config(0x20018, 4, 0, nullptr), 1);
  uint32_t option = 5;
  int16_t res[2] = {};
  EXPECT_EQ(sn_get_config(15, &option, res), 1);
  EXPECT_EQ(option, 0u);
  EXPECT_EQ(res[0], 200);
  EXPECT_EQ(sn_error(0x1FFFE), 0);
  EXPECT_EQ(sn_check_paper(), 9);
  EXPECT_EQ(sn_delbuf(), 4);
  EXPECT_EQ(sn_scanned_buf(), 0);
  EXPECT_EQ(sn_open(0x30005), 0);
  EXPECT_EQ(d_.call_log(),
            (std::vector<std::string>{"sn_inq 38 8 -> 1", "sn_inq -1 8 -> 0",
                                      "sn_config 24 4 0 -> 1", "sn_get_config 15 -> 1",
                                      "sn_error -2 -> 0", "sn_check_paper -> 9",
                                      "sn_delbuf 0 -> 4", "sn_scanned_buf 0 -> 0",
                                      "sn_open 5 -> 0"}));
  // The missing entry points are never called.
  page_clear();
  EXPECT_EQ(sn_prescan(0), 0);
  EXPECT_EQ(sn_abort(), 0);
  EXPECT_EQ(log_page(), (std::vector<std::string>{
                            "sn_prescan called", "sn_prescan: sn dll not implemented",
                            "sn_abort called", "sn_abort: sn dll not implemented"}));
  // The driver's trace lines go to the log at level 0 when their level is
  // at most the trace level.
  page_clear();
  sn_trace_cb("trace one\n", 1);
  sn_trace_cb("trace three\n", 3);
  g_srv.trace_level = 3;
  sn_trace_cb("trace three\n", 3);
  sn_trace_cb(nullptr, 0);
  EXPECT_EQ(log_page(), (std::vector<std::string>{"trace one", "trace three"}));
}

// The value blocks of 501 and 503: capped for a large length, at least the
// item's shape for a small one (the driver writes the whole shape: ASan
// watches), and the driver answers through them.
TEST_F(ScannerTest, ValueBlocksAreCappedAndHoldTheShape) {
  install({kLib});
  configure();
  ASSERT_EQ(sn_u_scnr_cnt(), 1);
  ASSERT_EQ(sn_u_load(0), 0);
  tp_sn_inq_args big{0, 2, 1 << 24};
  auto *r = static_cast<tp_sn_inq_res *>(serve(PROC_TP_SN_INQ, &big));
  EXPECT_EQ(r->length, SN_VALUE_MAX);
  EXPECT_EQ(r->return_value, 0);  // item 2 is not one the driver knows
  tp_sn_inq_args area{0, 38, 1};  // too short for the area: refused by the driver
  r = static_cast<tp_sn_inq_res *>(serve(PROC_TP_SN_INQ, &area));
  EXPECT_EQ(r->return_value, 0);
  area.length = 8;
  r = static_cast<tp_sn_inq_res *>(serve(PROC_TP_SN_INQ, &area));
  EXPECT_EQ(r->return_value, 1);
  ASSERT_NE(r->value, nullptr);
  EXPECT_EQ(static_cast<int16_t *>(r->value)[3], page_.w);
  svc_free_outputs();
  // 503 passes no length: a block of one byte asked for still holds the
  // two shorts the driver writes for item 15.
  tp_sn_get_config_args g{0, 15, 1};
  auto *gr = static_cast<tp_sn_get_config_res *>(serve(PROC_TP_SN_GET_CONFIG, &g));
  EXPECT_EQ(gr->return_value, 1);
  ASSERT_NE(gr->value, nullptr);
  EXPECT_EQ(static_cast<int16_t *>(gr->value)[1], 200);
  ASSERT_NE(gr->option, nullptr);
  EXPECT_EQ(*gr->option, 0u);
  g.length = 1 << 30;
  gr = static_cast<tp_sn_get_config_res *>(serve(PROC_TP_SN_GET_CONFIG, &g));
  EXPECT_EQ(gr->length, SN_VALUE_MAX);
  // 502 tells the driver only the bytes its decoded value holds.
  int16_t two[2] = {1, 2};
  tp_sn_config_args c{0, 15, 3, 1000, two};
  serve(PROC_TP_SN_CONFIG, &c);
  c.item = 14;  // bytes: length 1000 but none decoded
  c.value = nullptr;
  serve(PROC_TP_SN_CONFIG, &c);
  std::vector<std::string> calls = d_.call_log();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "sn_config 15 3 4 -> 1");
  EXPECT_EQ(calls.back(), "sn_config 14 3 0 -> 1");
}

// ---- acquisitions from the driver --------------------------------------------------

namespace {

struct ScannerAcquisition : ScannerTest {
  void SetUp() override {
    ScannerTest::SetUp();
    host_script_install(nullptr);
    eng_status_set(1, 0);
    api_kept_reset();
    init_params p{0, 0, 0, 0x8001, 3};
    ASSERT_EQ(tp_initialize(&p), 0);
    ASSERT_EQ(tp_start_document(1, "doc"), 0);
    install({kLib, kNoAbort});
    ASSERT_EQ(sn_u_scnr_cnt(), 2);
    eng_scanner_set(srv_scanner_table());
  }
  void TearDown() override {
    tp_end_document();
    api_state_reset();
    g_op.op_cancel = 0;
    context_reset(CTX_NONE);
    prep_band_frames_free();
    sn_u_unload();
    tp_destroy();
    mem_destroy_all();
    doc_record.fields = nullptr;
    eng_status_set(1, 0);
    api_kept_reset();
    eng_host_set(nullptr);
    eng_scanner_set(nullptr);
    ScannerTest::TearDown();
  }
  // A scanner acquisition as the client starts it (raw data, whole page).
  void acquire(int32_t block_percent = 30) {
    ulong_t setting = 0;
    api_set_error(0, 0);
    g_op.op_failed = 0;
    g_op.op_error = 0;
    async_imgacq_lp(0, 6, nullptr, block_percent, &setting, 0);
  }
  // The error the client reads for a failed operation.
  static int32_t client_error() {
    return g_op.op_error != 0 ? g_op.op_error : api_error_translate_server(g_op.op_engine_code);
  }
  // The engine's page, rows cut to the page width.
  page engine_page() {
    uint8_t *data = nullptr;
    int32_t bpr = 0, w = 0, h = 0;
    if (D_GetImage(&data, &bpr, &w, &h) != 0 || data == nullptr)
      return {};
    page p{w, h, std::vector<uint8_t>(size_t((w + 7) / 8) * size_t(h))};
    for (int y = 0; y < h; y++)
      std::memcpy(p.bits.data() + size_t(y) * p.row_bytes(), data + size_t(y) * bpr,
                  size_t(p.row_bytes()));
    return p;
  }
};

}  // namespace

// The page reaches the engine as its file holds it, whatever the lines per
// delivery and the block size; PBM and TIFF (raw and G4, either
// photometric) alike.
TEST_F(ScannerAcquisition, PageArrivesAsItsFileHoldsIt) {
  const page wide = pattern(1701, 97);
  ASSERT_TRUE(write_tiff(d_.root + "/g4.tif", wide, COMPRESSION_CCITTFAX4, 0));
  ASSERT_TRUE(write_tiff(d_.root + "/raw.tif", page_, COMPRESSION_NONE, 1));
  const struct {
    const char *what;
    std::string file;
    const page *expect;
    std::string lines;
    int32_t percent;
  } cases[] = {
      {"pbm, full buffers", "page.pbm", &page_, "", 100},
      {"pbm, 1 line", "page.pbm", &page_, "lines 1\n", 30},
      {"pbm, 7 13 32", "page.pbm", &page_, "lines 7 13 32\n", 30},
      {"raw tiff, black is zero, 5 lines", "raw.tif", &page_, "lines 5\n", 1},
      {"g4 tiff, 3 and 40", "g4.tif", &wide, "lines 3 40\n", 30},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    d_.configure("page " + d_.root + "/" + c.file + "\n" + c.lines);
    sn_u_unload();
    ASSERT_EQ(sn_u_load(0), 0);
    d_.forget_calls();
    acquire(c.percent);
    ASSERT_EQ(g_op.op_failed, 0) << g_op.op_error << " " << g_op.op_engine_code << " "
                                 << ::testing::PrintToString(log_page())
                                 << ::testing::PrintToString(d_.call_log());
    page got = engine_page();
    ASSERT_EQ(got.w, c.expect->w);
    ASSERT_EQ(got.h, c.expect->h);
    EXPECT_EQ(got.bits, c.expect->bits);
    // The buffers handed to the driver hold the page and no more: the
    // last one only the rows left.
    int64_t capacity = 0;
    for (const std::string &l : d_.call_log())
      if (l.rfind("sn_addbuf ", 0) == 0)
        capacity += std::stoll(l.substr(10));
    EXPECT_EQ(capacity, int64_t(c.expect->h) * ((c.expect->w + 31) / 32 * 4));
  }
  valid_im v{};
  ASSERT_EQ(tp_get_valid_im(&v), 0);
  EXPECT_EQ(v.width, wide.w);
}

// The driver's failures fail the acquisition with the client's error: no
// paper at the prescan 708, an inquiry answering 0 or a page the
// properties refuse 692 before any buffer is added, an error mid-scan
// 692 with every buffer deleted.
TEST_F(ScannerAcquisition, DriverFailuresFailTheAcquisition) {
  const struct {
    const char *what;
    std::string config;
    int32_t error;
    bool buffers_added;
  } cases[] = {
      {"no paper", "result sn_prescan 1\nresult sn_error -17 1 1\n", API_ERR_ACQFAILED, false},
      {"prescan failing otherwise", "result sn_prescan 1\n", API_ERR_ENG700, false},
      {"area inquiry 0", "result sn_inq 0 1 1\n", API_ERR_ENG700, false},
      {"bytes per row inquiry 0", "result sn_inq 0 2 2\n", API_ERR_ENG700, false},
      {"resolution 0", "result sn_get_config 0 1 1\n", API_ERR_ENG700, false},
      {"previous error", "result sn_error -3 1 1\n", API_ERR_ENG700, false},
      {"error mid-scan", "lines 4\nerror -6 12\n", API_ERR_ENG700, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    configure(c.config);
    sn_u_unload();
    ASSERT_EQ(sn_u_load(0), 0);
    d_.forget_calls();
    acquire();
    EXPECT_EQ(g_op.op_failed, 1);
    EXPECT_EQ(client_error(), c.error);
    std::vector<std::string> calls = entries(d_.call_log());
    int added = 0, deleted = 0;
    for (const std::string &e : calls) {
      added += e == "sn_addbuf";
      deleted += e == "sn_delbuf";
    }
    EXPECT_EQ(added > 0, c.buffers_added);
    if (c.buffers_added) {
      EXPECT_GE(deleted, added);
      EXPECT_EQ(calls.back(), "sn_error");  // scanner_stop's last step
    }
    EXPECT_EQ(eng_status_get(1) & STATE_ACQUISITION, 0);
  }
}

// A page the driver describes with a zero or negative size, or a depth
// other than 1, is refused before anything is allocated, through a
// driver attached in-process.
namespace {
int16_t g_area[4];
int32_t g_bits;
int32_t g_addbufs;
int32_t t_init(uint32_t, uint32_t, sn_trace_fn) { return 0; }
int32_t t_code(int32_t) { return 0; }
int32_t t_void() { return 0; }
int32_t t_addbuf(sn_scan_buffer *) { return ++g_addbufs, 0; }
int32_t t_inq(int32_t item, int32_t, void *v) {
  if (item == 38) std::memcpy(v, g_area, 8);
  if (item == 37) { int16_t b = 16; std::memcpy(v, &b, 2); }
  if (item == 16) std::memcpy(v, &g_bits, 4);
  return 1;
}
int32_t t_config(int32_t, int32_t, int32_t, void *) { return 1; }
int32_t t_get_config(int32_t item, uint32_t *o, void *v) {
  if (item == 15) { int16_t r[2] = {300, 300}; std::memcpy(v, r, 4); }
  if (o) *o = 0;
  return 1;
}
}  // namespace

TEST_F(ScannerAcquisition, PropertiesRefusedBeforeAnythingIsAllocated) {
  const sn_driver d = {t_init,  t_code, t_void,   t_addbuf,     t_void,  t_void, t_void,
                       t_inq,   t_config, t_get_config, t_code, t_void, t_code, t_void};
  const struct {
    int16_t h, w;
    int32_t bits;
  } cases[] = {{0, 100, 1},   {100, 0, 1},   {-5, 100, 1},
               {100, -1, 1},  {100, 100, 8}, {100, 100, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + "x" + std::to_string(c.w) + "/" + std::to_string(c.bits));
    ASSERT_EQ(sn_driver_attach(&d), 0);
    g_area[0] = g_area[1] = 0;
    g_area[2] = c.h;
    g_area[3] = c.w;
    g_bits = c.bits;
    g_addbufs = 0;
    acquire();
    EXPECT_EQ(client_error(), API_ERR_ENG700);
    EXPECT_EQ(g_addbufs, 0);
  }
  sn_driver missing = d;
  missing.error = nullptr;
  EXPECT_EQ(sn_driver_attach(&missing), -1);
}
