// entry_test.cpp: the plug-in as a host meets it: loaded by name, its two
// exports resolved, the wizard run through them.
#include <gtest/gtest.h>

#include <ftw.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "fxkit/automation.h"
#include "fxkit/kit.h"
#include "fxkit/phonebook.h"
#include "platform/dynlib.h"
#include "platform/status.h"
#include "sendpilot/sendpilot.h"

namespace {

int rm_fn(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}

class LoadedPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fxent.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("KREL_REG_HKCU", (dir_ + "/hkcu").c_str(), 1);
    ASSERT_EQ(plat_lib_open(SENDPILOT_PATH, &lib_), PLAT_OK) << plat_lib_error();
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(plat_lib_sym(lib_, "InitSENDPILOT", &a), PLAT_OK);
    ASSERT_EQ(plat_lib_sym(lib_, "ExecuteFaxWizard", &b), PLAT_OK);
    init_ = reinterpret_cast<InitSENDPILOT_fn>(a);
    execute_ = reinterpret_cast<ExecuteFaxWizard_fn>(b);
    app_ = kit_app_new();
    main_ = kit_create_window(app_, nullptr, KIT_MAIN, 1, "Sendara", 0);
    const char pb[] = "book 0b01 Office\nprop 67000003 0x100\nperson 0a01 Alice Smith\n"
                      "prop 6621001E 5551234\n";
    int bad = 0;
    ASSERT_EQ(pb_session_parse(pb, sizeof pb - 1, "", &session_, &bad), PL_OK);
  }
  void TearDown() override {
    if (session_) session_->Release();
    kit_app_free(app_);
    if (lib_) plat_lib_close(lib_);
    nftw(dir_.c_str(), rm_fn, 16, FTW_DEPTH | FTW_PHYS);
  }
  std::string dir_;
  plat_handle lib_ = 0;
  InitSENDPILOT_fn init_ = nullptr;
  ExecuteFaxWizard_fn execute_ = nullptr;
  kit_app* app_ = nullptr;
  kit_wnd* main_ = nullptr;
  IPL_Memory* session_ = nullptr;
};

TEST_F(LoadedPlugin, ExportsTheTwoEntriesAndHidesItsKit) {
  EXPECT_EQ(init_(), 1);
  EXPECT_EQ(init_(), 1);
  // The plug-in carries its own copy of the kit; none of it may be seen
  // from outside, or it would take the place of the host's.
  void* p = nullptr;
  EXPECT_EQ(plat_lib_sym(lib_, "kit_app_new", &p), PLAT_ERR_NOTFOUND);
  EXPECT_EQ(plat_lib_sym(lib_, "_Z11kit_app_newv", &p), PLAT_ERR_NOTFOUND);
  EXPECT_EQ(plat_lib_sym(lib_, "_Z12kit_bind_appP7kit_app", &p), PLAT_ERR_NOTFOUND);
  EXPECT_EQ(plat_lib_sym(lib_, "_Z13plat_reg_openiPKcPi", &p), PLAT_ERR_NOTFOUND);
}

TEST_F(LoadedPlugin, RunsAScriptedWizardThroughTheExports) {
  sendfax_config cfg;
  cfg.spool_path = dir_ + "/spool.txt";
  sendfax_register(app_, cfg);
  kit_ui_script(app_,
                "next\nselect 26912 0\nnext\ntype 26921 Hello\nclick 26919\nnext\nnext\n"
                "click 26922\nfinish");
  EXPECT_EQ(execute_(main_, session_, 0), 1);
  sendfax_object* o = sendfax_last(app_);
  ASSERT_NE(o, nullptr);
  const sendfax_job& job = sendfax_job_of(o);
  EXPECT_EQ(job.state, 1);
  EXPECT_EQ(job.subject, "Hello");
  EXPECT_EQ(job.preview, 1);
  ASSERT_EQ(job.recipients.size(), 1u);
  EXPECT_EQ(job.recipients[0].kind, "person");
  EXPECT_EQ(job.recipients[0].entry_id, (std::vector<uint8_t>{0x0a, 0x01}));
  // The spool file holds the job as the object printed it.
  FILE* f = std::fopen(cfg.spool_path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string text;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  // Written out by hand: the quick cover page with its one-blank message,
  // the preview, the one person from the phonebook.
  EXPECT_EQ(text,
            "job sent\n"
            "subject=\"Hello\"\n"
            "use-cover=1\n"
            "quick-cover=1\n"
            "message=\" \"\n"
            "preview=1\n"
            "recipient=person id=0a01\n"
            "end\n");
  EXPECT_EQ(text, sendfax_job_text(job));
  EXPECT_TRUE(app_->windows.size() == 1 && app_->windows[0] == main_);
}

TEST_F(LoadedPlugin, RefusesToStartWithoutSessionOrObject) {
  sendfax_register(app_, sendfax_config());
  kit_ui_script(app_, "finish");
  // No data session: nothing is created, nothing is shown.
  EXPECT_EQ(execute_(main_, nullptr, 0), 0);
  EXPECT_EQ(sendfax_last(app_), nullptr);
  // The sub-object cannot be read: both drivers go, no window, no message.
  sendfax_config broken;
  broken.fail_subobject = 1;
  sendfax_register(app_, broken);
  EXPECT_EQ(execute_(main_, session_, 0), 0);
  ASSERT_NE(sendfax_last(app_), nullptr);
  EXPECT_EQ(sendfax_calls(sendfax_last(app_)).size(), 1u);
  // No "Sendara.SendFax" class at all.
  kit_app* bare = kit_app_new();
  kit_wnd* w = kit_create_window(bare, nullptr, KIT_MAIN, 1, "Sendara", 0);
  kit_ui_script(bare, "finish");
  EXPECT_EQ(execute_(w, session_, 0), 0);
  EXPECT_TRUE(bare->boxes.empty());
  EXPECT_EQ(bare->windows.size(), 1u);
  kit_app_free(bare);
  EXPECT_TRUE(app_->boxes.empty());
  EXPECT_EQ(app_->windows.size(), 1u);
}

}  // namespace
