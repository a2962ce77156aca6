// fixture.cpp: the wizard-run fixture.
#include "fixture.h"

#include <ftw.h>
#include <stdlib.h>

#include <cstdio>

#include "platform/registry.h"
#include "platform/status.h"
#include "sendpilot/sendpilot.h"

const char* const kPhonebook =
    "book 0b01 Office\n"
    "prop 67000003 0x100\n"
    "person 0a01 Alice Smith\n"
    "prop 661F001E 1\n"
    "prop 6620001E 555\n"
    "prop 6621001E 5551234\n"
    "prop 6666101E Home|Work\n"
    "prop 66631002 1|2\n"
    "prop 66641002 0|1\n"
    "prop 66651002 0|1\n"
    "person 0a02 Bob Jones\n"
    "prop 661F001E 44\n"
    "prop 6620001E 20\n"
    "prop 6621001E 7946000\n"
    "group 0a03 Sales Team\n"
    "book 0b02 Private\n"
    "prop 67000003 0\n"
    "person 0c0d0e Carol\n"
    "prop 6621001E 12345\n";

namespace {
int rm_fn(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}
}  // namespace

void WizardTest::SetUp() {
  char tmpl[] = "/tmp/fxwiz.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  setenv("KREL_REG_HKCU", (dir_ + "/hkcu").c_str(), 1);
  setenv("KREL_REG_HKLM", (dir_ + "/hklm").c_str(), 1);
  app_ = kit_app_new();
  Object(sendfax_config());
  Phonebook(kPhonebook);
  main_ = kit_create_window(app_, nullptr, KIT_MAIN, 1, "Sendara", 0);
}

void WizardTest::TearDown() {
  if (session_) session_->Release();
  session_ = nullptr;
  kit_app_free(app_);
  app_ = nullptr;
  nftw(dir_.c_str(), rm_fn, 16, FTW_DEPTH | FTW_PHYS);
}

void WizardTest::Phonebook(const std::string& text) {
  if (session_) session_->Release();
  session_ = nullptr;
  int bad = 0;
  ASSERT_EQ(pb_session_parse(text.data(), text.size(), "", &session_, &bad), PL_OK) << bad;
}

void WizardTest::Object(const sendfax_config& cfg) { sendfax_register(app_, cfg); }

int WizardTest::Run(const std::string& script, int print_item) {
  kit_ui_script(app_, script);
  return ExecuteFaxWizard(main_, session_, print_item);
}

std::vector<std::string> WizardTest::Calls() const {
  std::vector<std::string> out;
  if (sendfax_object* o = sendfax_last(app_))
    for (const sendfax_call& c : sendfax_calls(o)) out.push_back(sendfax_call_text(c));
  return out;
}

std::vector<std::string> WizardTest::JobCalls() const {
  std::vector<std::string> out;
  if (sendfax_object* o = sendfax_last(app_))
    for (const sendfax_call& c : sendfax_calls(o)) {
      if (c.target == 1 || c.dispid == 1 || c.dispid == 70 || c.dispid == 28 || c.dispid == 49)
        continue;
      out.push_back(sendfax_call_text(c));
    }
  return out;
}

const sendfax_job& WizardTest::Job() const { return sendfax_job_of(sendfax_last(app_)); }

std::string WizardTest::File(const std::string& name) {
  std::string path = dir_ + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) std::fclose(f);
  return path;
}

CFxWizSheet* WizardTest::Sheet() const {
  for (kit_wnd* w : app_->windows)
    if (w->kind == KIT_DIALOG && w->wrapper && w->id == 0)
      return static_cast<CFxWizSheet*>(static_cast<CPkrWizardSheet*>(w->wrapper));
  return nullptr;
}

void WizardTest::CoverValue(const std::string& name, const std::string& data) {
  plat_handle key = 0;
  ASSERT_EQ(plat_reg_create(PLAT_HKEY_CURRENT_USER,
                            "Software\\Corvane\\Sendara\\7.0\\Wizard Cover Pages", &key),
            PLAT_OK);
  ASSERT_EQ(plat_reg_set_value(key, name.c_str(), PLAT_REG_SZ,
                               reinterpret_cast<const uint8_t*>(data.c_str()),
                               (uint32_t)data.size() + 1),
            PLAT_OK);
  plat_reg_close(key);
}
