// page_one_test.cpp: the recipient page: picks from the phonebook, dial
// flags per dialing location, split numbers, the add box, the number
// notice and the dialing set-up.
#include <string>
#include <vector>

#include "fixture.h"

namespace {

// The tests steer a wizard run with a script handed to Run, one command per line, and look inside
// it through app_->probe, a callback that copies page state while the sheet is still up. The
// assertions then compare those copies once Run has returned. Settings, phonebooks and the fax
// object are put in place before Run. Table tests call TearDown and SetUp for each row, so that a
// row does not start from the settings or picks of the one before.
class RecipientPage : public WizardTest {
 protected:
  // Two dialing locations; "current" names the one in use (empty: none).
  void Locations(const std::string& current, const char* home_prefix = "",
                 const char* work_prefix = "") {
    kit_settings_set(&app_->settings, KIT_SECTION_LOCATIONS, 1, std::string("Home|") + home_prefix);
    kit_settings_set(&app_->settings, KIT_SECTION_LOCATIONS, 2, std::string("Work|") + work_prefix);
    // Key 0 is left unwritten rather than set to an empty string, so an empty name gives a run in
    // which no current location is stored.
    if (!current.empty()) kit_settings_set(&app_->settings, KIT_SECTION_LOCATIONS, 0, current);
  }
  struct fields {
    std::string to, number, country, area, local;
    int kind, recipient_flag;
    bool add_enabled;
  };
  // Reads the controls as they stand at the moment of the call, which is why the tests call it
  // from inside a probe. The braces fill the struct by position, so a field added or moved in the
  // struct has to be added or moved here too.
  fields Fields() {
    CPageOne& p = Sheet()->m_one;
    return {kit_text(p.GetDlgItem(26915)), kit_text(p.GetDlgItem(26918)),
            kit_text(p.GetDlgItem(26931)), kit_text(p.GetDlgItem(26932)),
            kit_text(p.GetDlgItem(26933)), p.m_kind, Sheet()->m_recipient_flag,
            p.m_add.m_hWnd->enabled};
  }
};

// Dial flags written out from the rule, for the oracle below.
int expected_flags(int mode, int area, int country) {
  // Mode 0 wins over the other two arguments: the result is 0 even with area and country set.
  if (mode == 0) return 0;
  // Modes 1 and 2 add themselves on top of this base. For example (1, 0, 0) gives 4 + 1 = 5 and
  // (2, 1, 1) gives 12 + 32 + 2 = 46, while mode 3 with an area stays at 12.
  int f = area ? 12 : 4;
  if (country) f += 0x20;
  if (mode == 1) f += 1;
  if (mode == 2) f += 2;
  return f;
}

// The four properties are parallel lists split at "|": location names, mode, area and country. The
// position of the current location in the names picks the value from the other three. With
// "Home|Work" and Work current, position 1 gives mode 2, area 1 and country 1, so 46 is wanted. An
// unknown location, a missing list or lists of different lengths all give 0.
TEST_F(RecipientPage, DialFlagsComeFromTheEntryRuleForTheCurrentLocation) {
  struct row {
    const char* name;
    const char* props;  // location properties of the entry
    const char* current;
    int want;
  } rows[] = {
      {"home: local dialling", "prop 6666101E Home|Work\nprop 66631002 1|2\nprop 66641002 0|1\n"
                               "prop 66651002 0|1\n", "Home", expected_flags(1, 0, 0)},
      {"work: area and country", "prop 6666101E Home|Work\nprop 66631002 1|2\nprop 66641002 0|1\n"
                                 "prop 66651002 0|1\n", "Work", expected_flags(2, 1, 1)},
      {"names match ignoring case", "prop 6666101E HOME|work\nprop 66631002 2|1\nprop 66641002 1|0\n"
                                    "prop 66651002 0|0\n", "Work", expected_flags(1, 0, 0)},
      {"mode 0 gives nothing", "prop 6666101E Home\nprop 66631002 0\nprop 66641002 1\n"
                               "prop 66651002 1\n", "Home", 0},
      {"a mode other than 1 or 2 keeps the base", "prop 6666101E Home\nprop 66631002 3\n"
                                                  "prop 66641002 1\nprop 66651002 0\n", "Home", 12},
      {"the first of two equal names counts", "prop 6666101E Home|home\nprop 66631002 1|2\n"
                                              "prop 66641002 0|1\nprop 66651002 0|1\n", "Home", 5},
      {"location not in the entry", "prop 6666101E Home\nprop 66631002 1\nprop 66641002 0\n"
                                    "prop 66651002 0\n", "Work", 0},
      {"no current location", "prop 6666101E Home\nprop 66631002 1\nprop 66641002 0\n"
                              "prop 66651002 0\n", "", 0},
      {"lists of unequal length", "prop 6666101E Home|Work\nprop 66631002 1\nprop 66641002 0|0\n"
                                  "prop 66651002 0|0\n", "Home", 0},
      {"a list missing", "prop 6666101E Home\nprop 66631002 1\nprop 66641002 0\n", "Home", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    Locations(r.current);
    Phonebook(std::string("book 0b01 B\nperson 0a01 P\n") + r.props);
    // The page is built directly here and not by Run, so the app is bound by hand before the page
    // exists, and the previous binding is put back at the end of the row.
    kit_app* prev = kit_bind_app(app_);
    IPL_Prop* e = nullptr;
    uint32_t type = 0;
    // These two bytes are the id of "person 0a01" in the phonebook text above; the two have to
    // change together.
    const uint8_t id[] = {0x0a, 0x01};
    ASSERT_EQ(session_->OpenEntry(2, id, IID_PLUnknown, 0, &type, &e), PL_OK);
    CPageOne page;
    EXPECT_EQ(page.DialFlags(e), r.want);
    e->Release();
    kit_bind_app(prev);
  }
}

// One entry, Alice, is picked under four set-ups. Without a location her number is taken as
// written. Home keeps just the local part, 5551234. Work puts 001 and 555 before it, and a
// required prefix of 8 comes before all of that, giving 80015555551234.
TEST_F(RecipientPage, PickingAPersonFillsNameAndDialableNumberForTheLocation) {
  struct row {
    const char* location;
    const char* prefix;  // required prefix, or ""
    const char* number;
  } rows[] = {
      {"", "", "+1 (555) 5551234"},     // no rule: the full number
      {"Home", "", "5551234"},          // local call from home
      {"Work", "", "0015555551234"},    // from work: country and area codes
      {"Work", "8", "80015555551234"},  // the prefix goes in front
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.location) + "/" + r.prefix);
    TearDown();
    SetUp();
    Locations(r.location, "", r.prefix);
    fields f{};
    app_->probe = [&](const kit_action&) { f = Fields(); };
    Run("next\nselect 26912 0\nprobe\ncancel");
    EXPECT_EQ(f.to, "Alice Smith");
    EXPECT_EQ(f.number, r.number);
    EXPECT_EQ(f.kind, 1);
    EXPECT_EQ(f.recipient_flag, 1);
    EXPECT_FALSE(f.add_enabled);
  }
}

TEST_F(RecipientPage, PickingAGroupNeedsNoNumberAndTypingMakesItTypedAgain) {
  std::vector<fields> seen;
  app_->probe = [&](const kit_action&) { seen.push_back(Fields()); };
  // The number is typed before the group is picked, so the empty number in the first probe shows
  // that the pick cleared 12345 and not just that nothing was ever entered.
  Run("next\ntype 26918 12345\nselect 26912 2\nprobe\ntype 26915 Sales\nprobe\ncancel");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].to, "Sales Team");
  EXPECT_EQ(seen[0].number, "");
  EXPECT_EQ(seen[0].kind, 2);  // kept through the page's own filling
  // The flag is set although the number is empty, because a group is a complete recipient by
  // itself. Once the name is typed over, the kind falls back to 0 and the missing number counts
  // again.
  EXPECT_EQ(seen[0].recipient_flag, 1);
  EXPECT_EQ(seen[1].kind, 0);
  EXPECT_EQ(seen[1].recipient_flag, 0);  // typed now, and no number
}

TEST_F(RecipientPage, SplitNumbersUseThreeFieldsAndNoPrefix) {
  // This setting switches the page to split fields. The object below also demands the prefix 9, so
  // the test can show that the split layout leaves it out.
  kit_settings_set(&app_->settings, 1040, 32080, "1");
  sendfax_config cfg;
  cfg.prefix_source = 1;
  cfg.prefix_required = 1;
  cfg.prefix = "9";
  Object(cfg);
  std::vector<fields> seen;
  bool visible[4] = {};
  app_->probe = [&](const kit_action&) {
    seen.push_back(Fields());
    CPageOne& p = Sheet()->m_one;
    int i = 0;
    // The array is overwritten at each probe, so the checks below see the last one. Slot 0 is the
    // single number box and slots 1 to 3 are the country, area and local fields.
    for (int id : {26918, 26931, 26932, 26933}) visible[i++] = p.GetDlgItem(id)->visible;
  };
  Run("next\nprobe\nselect 26912 1\nprobe\nselect 26912 2\nprobe\ncancel");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(visible[0]);
  EXPECT_TRUE(visible[1] && visible[2] && visible[3]);
  EXPECT_EQ(seen[0].number, "");  // no prefix put in
  EXPECT_EQ(seen[1].to, "Bob Jones");
  EXPECT_EQ(seen[1].country, "44");
  EXPECT_EQ(seen[1].area, "20");
  EXPECT_EQ(seen[1].local, "7946000");
  EXPECT_EQ(seen[2].local, "");
  EXPECT_EQ(seen[2].country, "");
  EXPECT_EQ(seen[2].kind, 2);
  std::vector<std::string> calls = Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "job 49"), 0);
}

TEST_F(RecipientPage, AddBoxNeedsAnOpenPhonebookThatTakesEntriesAndBothFields) {
  struct row {
    const char* name;
    const char* script;
    bool enabled;
  } rows[] = {
      {"name and number", "type 26915 Dana\ntype 26918 555", true},
      {"no name", "type 26918 555", false},
      {"no number", "type 26915 Dana", false},
      {"a picked entry", "select 26912 0", false},
      {"typing after a pick", "select 26912 0\ntype 26918 555", true},
      {"the phonebook refuses new entries", "select 26911 1\ntype 26915 Dana\ntype 26918 555", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    // Starts as the opposite of what is wanted, so a row whose probe did not run fails instead of
    // passing by chance.
    bool enabled = !r.enabled;
    app_->probe = [&](const kit_action&) { enabled = Fields().add_enabled; };
    Run("next\n" + std::string(r.script) + "\nprobe\ncancel");
    EXPECT_EQ(enabled, r.enabled);
  }
}

TEST_F(RecipientPage, LeavingWithoutANumberAsksUnlessSwitchedOff) {
  struct row {
    const char* name;
    const char* suppress;  // setting 32250/32280 before, or null
    const char* answer;    // lines inside the notice
    int page_after;
    const char* written;   // setting after, or null when untouched
  } rows[] = {
      {"Next> goes on", nullptr, "ok", 2, "0"},
      {"Redo stays", nullptr, "click 26949", 1, "0"},
      {"ticked and Redo: stays, no notice next time", nullptr, "click 26983\nclick 26949", 1, "1"},
      {"closed: stays and writes 0 although ticked", nullptr, "click 26983\ncancel", 1, "0"},
      {"switched off: no notice", "1", "", 2, "1"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    // For a null the setting stays absent, so the value found after the run must have been written
    // by the notice itself.
    if (r.suppress) kit_settings_set(&app_->settings, 32250, 32280, r.suppress);
    int page = -1;
    std::string focus;
    app_->probe = [&](const kit_action&) {
      page = Sheet()->m_nCurPage;
      focus = app_->focus ? std::to_string(app_->focus->id) : "";
    };
    // The first "next" leads to the recipient page and the second tries to leave it with both
    // fields empty. The answer lines are played while the notice is up, and the probe comes after
    // it has closed.
    Run("next\nnext\n" + std::string(r.answer) + "\nprobe\ncancel");
    EXPECT_EQ(page, r.page_after);
    const std::string* v = kit_settings_get(&app_->settings, 32250, 32280);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, r.written);
    // Focus is checked just where a notice came up and the user stayed; the name field should then
    // be ready for typing.
    if (!r.suppress && r.page_after == 1) {
      EXPECT_EQ(focus, "26915");
    }
  }
  // The notice shows its text and the warning icon.
  TearDown();
  SetUp();
  std::string text, icon;
  app_->probe = [&](const kit_action&) {
    // The probe line sits between the second "next" and "ok", so the active window at this moment
    // is the notice and not the sheet.
    kit_wnd* w = app_->active;
    text = kit_text(kit_get_item(w, 26981));
    icon = kit_text(kit_get_item(w, 26982));
  };
  Run("next\nnext\nprobe\nok\ncancel");
  EXPECT_EQ(text.rfind("If you are sending a fax, you must specify a number.", 0), 0u);
  EXPECT_EQ(icon, "icon 32515");
}

TEST_F(RecipientPage, DialingSetUpSwapsTheOldPrefixForTheNewOne) {
  Locations("Home", "9", "8");
  std::vector<std::string> numbers;
  app_->probe = [&](const kit_action&) { numbers.push_back(Fields().number); };
  // The prefix 9 is in the field before anything is typed, and the digits land behind it. Changing
  // to Work replaces the 9 with 8. Choosing Work a second time must leave 85551234 alone and not
  // put another 8 in front.
  Run("next\nprobe\ntype 26918 5551234\nprobe\ncommand 26917\ndialing Work\nprobe\n"
      "command 26917\ndialing Work\nprobe\ncancel");
  EXPECT_EQ(numbers, (std::vector<std::string>{"9", "95551234", "85551234", "85551234"}));
}

TEST_F(RecipientPage, APickDoesNotOutliveItsPhonebook) {
  // Alice picked in "Office", then "Private" opened: the list no longer
  // holds her, so the fields she filled are sent as typed.
  CoverValue("memo.cov", "Memo");
  // Clicking 26919 turns the cover page on, which gives the job something to send. No location is
  // set, so the number kept is the full one.
  EXPECT_EQ(Run("next\nselect 26912 0\nselect 26911 1\nnext\nclick 26919\nfinish"), 1);
  ASSERT_EQ(Job().recipients.size(), 1u);
  EXPECT_EQ(Job().recipients[0].kind, "typed");
  EXPECT_EQ(Job().recipients[0].to, "Alice Smith");
  EXPECT_EQ(Job().recipients[0].number, "+1 (555) 5551234");
  // A group has no number: after its phonebook closes Finish waits for one.
  TearDown();
  SetUp();
  CoverValue("memo.cov", "Memo");
  int finish = -1;
  app_->probe = [&](const kit_action&) { finish = Sheet()->IsFinishEnabled(); };
  // The extra "ok" answers the notice that comes up because the group left no number behind.
  Run("next\nselect 26912 2\nselect 26911 1\nnext\nok\nclick 26919\nprobe\ncancel");
  EXPECT_EQ(finish, 0);
}

TEST_F(RecipientPage, TheListsOwnRestoredSelectionIsNoPick) {
  // The list selects its saved row again while a phonebook's rows are
  // handed to it; that is not the user picking an entry.
  kit_settings_set(&app_->settings, 30008, 30009, "1");
  fields f{};
  int marked = -1;
  app_->probe = [&](const kit_action&) {
    f = Fields();
    marked = Sheet()->m_one.GetDlgItem(26912)->cur_sel;
  };
  Run("next\nprobe\ncancel");
  // Row 1 is marked in the list, yet kind and fields stay untouched: the mark alone must not count
  // as a pick.
  EXPECT_EQ(marked, 1);
  EXPECT_EQ(f.kind, 0);
  EXPECT_EQ(f.to, "");
  EXPECT_EQ(f.number, "");
  // A click afterwards is a pick.
  TearDown();
  SetUp();
  kit_settings_set(&app_->settings, 30008, 30009, "1");
  app_->probe = [&](const kit_action&) { f = Fields(); };
  // Row 1 is already marked when it is clicked, so a pick has to be taken even though the
  // selection does not change.
  Run("next\nselect 26912 1\nprobe\ncancel");
  EXPECT_EQ(f.kind, 1);
  EXPECT_EQ(f.to, "Bob Jones");
}

TEST_F(RecipientPage, ChooserListsThePhonebooksAndTheListFollowsIt) {
  std::vector<std::string> books, rows1, rows2;
  std::vector<bool> groups;
  app_->probe = [&](const kit_action& a) {
    CPageOne& p = Sheet()->m_one;
    // The argument tells the two probes apart: the bare one records the first phonebook, "probe 2"
    // the list after the switch.
    if (a.args.empty()) {
      books = p.GetDlgItem(26911)->items;
      rows1 = p.GetDlgItem(26912)->items;
      for (int i = 0; i < (int)rows1.size(); i++) groups.push_back(p.m_list->RowIsGroup(i));
    } else {
      rows2 = p.GetDlgItem(26912)->items;
    }
  };
  Run("next\nprobe\nselect 26911 1\nprobe 2\ncancel");
  EXPECT_EQ(books, (std::vector<std::string>{"Office", "Private"}));
  EXPECT_EQ(rows1, (std::vector<std::string>{"Alice Smith", "Bob Jones", "Sales Team"}));
  EXPECT_EQ(groups, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(rows2, (std::vector<std::string>{"Carol"}));
}

}  // namespace
