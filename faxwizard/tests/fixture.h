// fixture.h: a fax application around one wizard run, for the tests.
//
// Each fixture has its own temporary directory (registry root, settings,
// files to attach), an application with the send-fax object registered, a
// phonebook session from text and a main window.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fxkit/automation.h"
#include "fxkit/kit.h"
#include "fxkit/phonebook.h"
#include "sendpilot/sendpilot.h"
#include "wizard.h"

class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces the phonebook (text in the phonebook file format).
  void Phonebook(const std::string& text);
  // Registers the send-fax object with cfg (done with defaults in SetUp).
  void Object(const sendfax_config& cfg);
  // Runs the wizard through the plug-in's entry with script lines.
  int Run(const std::string& script, int print_item = 0);
  // The dispatch calls of the last run, as "job 6 \"x\"" / "sub 5 1".
  std::vector<std::string> Calls() const;
  // The calls after the set-up (SubObject, Enable, SetPrintItem and the
  // recipient page's prefix questions are left out).
  std::vector<std::string> JobCalls() const;
  const sendfax_job& Job() const;
  // A file in the fixture's directory (created empty); returns its path.
  std::string File(const std::string& name);
  // The sheet of the running wizard (inside a probe).
  CFxWizSheet* Sheet() const;
  // Writes a cover-page value under the user's registry root.
  void CoverValue(const std::string& name, const std::string& data);

  std::string dir_;
  kit_app* app_ = nullptr;
  kit_wnd* main_ = nullptr;
  IPL_Memory* session_ = nullptr;
};

// A phonebook with two books: "Office" (adding allowed) with two persons
// and a group, "Private" (adding not allowed) with one person. Persons
// carry dialing rules for the locations "Home" and "Work".
extern const char* const kPhonebook;
