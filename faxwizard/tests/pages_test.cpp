// pages_test.cpp: the intro, cover, attachments, delivery and summary
// pages, and one run through all five.
#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fixture.h"

namespace {

// The fixture adds nothing to WizardTest and just names the suite. Most tests play a script
// through Run and let a probe copy out controls, list lines, focus or the finished state of the
// buttons, then compare the copies. The date packing test is a plain TEST, because it calls the
// packing functions directly and needs no wizard. Scripts that go past the recipient page first
// type a number or pick an entry, so that the number notice does not come up in the middle of
// them.
class Pages : public WizardTest {};

TEST_F(Pages, IntroTextsAndBoxFollowThePrintJob) {
  struct row {
    int print_item;
    const char *label, *box;
  } rows[] = {
      {0, "To do this without the wizard's assistance", "Don't show me this wizard again."},
      {2, "To do this next time without the wizard's assistance",
       "Don't show me this wizard next time."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.print_item);
    TearDown();
    SetUp();
    std::string label, box;
    std::vector<std::string> buttons;
    app_->probe = [&](const kit_action&) {
      CFxWizSheet* s = Sheet();
      label = kit_text(s->m_intro.GetDlgItem(26974));
      box = kit_text(s->m_intro.GetDlgItem(26913));
      // One short string per probe: N if Next is enabled, F if Finish is, then the tick state.
      // Without a print job, ticking the box turns "N-0" into "-F1", as there is nothing left to
      // step through; clearing it brings "N-0" back.
      buttons.push_back(std::string(s->IsNextEnabled() ? "N" : "-") +
                        (s->IsFinishEnabled() ? "F" : "-") + std::to_string(s->m_intro_ticked));
    };
    Run("probe\nclick 26913\nprobe\nclick 26913\nprobe\ncancel", r.print_item);
    EXPECT_EQ(label.rfind(r.label, 0), 0u);
    EXPECT_EQ(box, r.box);
    if (r.print_item)  // a print job keeps Next and the rule's Finish state
      EXPECT_EQ(buttons, (std::vector<std::string>{"N-0", "N-1", "N-0"}));
    else
      EXPECT_EQ(buttons, (std::vector<std::string>{"N-0", "-F1", "N-0"}));
  }
}

TEST_F(Pages, CoverListComesFromTheRegistryInItsOrder) {
  CoverValue("memo.cov", "Memo");
  CoverValue("fancy.cov", "Fancy letterhead");
  std::vector<std::string> lines, files;
  app_->probe = [&](const kit_action&) {
    lines = Sheet()->m_two.m_covers.m_hWnd->items;
    files = Sheet()->m_two.m_cover_files;
  };
  EXPECT_EQ(Run("next\ntype 26918 555\nnext\nprobe\nclick 26919\nselect 26929 1\nfinish"), 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"Quick Cover Page", "Memo", "Fancy letterhead"}));
  EXPECT_EQ(files, (std::vector<std::string>{"Quick Cover Page", "memo.cov", "fancy.cov"}));
  EXPECT_EQ(Job().cover_file, "memo.cov");
  EXPECT_TRUE(app_->boxes.empty());
}

TEST_F(Pages, CoverListStopsAtAValueThatDoesNotFit) {
  CoverValue("a.cov", "First");
  // The 300-character name ends the reading instead of being skipped, which is why "Third" is
  // missing as well although it would fit.
  CoverValue("b.cov", std::string(300, 'x'));
  CoverValue("c.cov", "Third");
  std::vector<std::string> lines;
  app_->probe = [&](const kit_action&) { lines = Sheet()->m_two.m_covers.m_hWnd->items; };
  Run("next\ntype 26918 555\nnext\nprobe\ncancel");
  EXPECT_EQ(lines, (std::vector<std::string>{"Quick Cover Page", "First"}));
}

TEST_F(Pages, MissingCoverListWarnsOnceAndKeepsTheFirstLineSelected) {
  std::vector<int> selected;
  std::vector<bool> enabled;
  app_->probe = [&](const kit_action&) {
    CPageTwo& p = Sheet()->m_two;
    selected.push_back(p.m_covers.GetCurSel());
    // True needs both the cover list and the message field enabled, so the false in the middle
    // shows that at least one of them was switched off.
    enabled.push_back(p.m_covers.m_hWnd->enabled && p.GetDlgItem(26920)->enabled);
  };
  // No cover value is stored in this test. The cover box is clicked on, off and on again, and the
  // single message box expected below shows that the second time on does not repeat the warning.
  Run("next\ntype 26918 555\nnext\nclick 26919\nprobe\nclick 26919\nprobe\nclick 26919\nprobe\ncancel");
  ASSERT_EQ(app_->boxes.size(), 1u);
  EXPECT_EQ(app_->boxes[0].caption, "WARNING");
  EXPECT_EQ(app_->boxes[0].text,
            "Send Fax Wizard could not locate its cover page list in the Windows Registry.\n"
            "Only the quick cover page is available.");
  EXPECT_EQ(app_->boxes[0].flags, (unsigned)MB_ICONEXCLAMATION);
  EXPECT_EQ(selected, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(enabled, (std::vector<bool>{true, false, true}));
}

// The attachment list after a row of actions on the attachments page.
TEST_F(Pages, AttachmentListRules) {
  struct row {
    const char* name;
    int print_item;
    const char* actions;  // %A %B %C stand for existing files
    std::vector<std::string> lines;
    int selected;
    bool remove_enabled, list_enabled, finish;
  } rows[] = {
      {"two files added, the last selected", 0, "click 26924\nfiles %A %B", {"A", "B"}, 1, true, true,
       true},
      {"removing one of two selects the first", 0, "click 26924\nfiles %A %B\nclick 26936", {"A"}, 0,
       true, true, true},
      {"removing the last disables the list and Finish", 0,
       "click 26924\nfiles %A\nclick 26936", {}, -1, false, false, false},
      {"removing the middle of three selects line 0", 0,
       "click 26924\nfiles %A %B %C\nselect 26934 1\nclick 26936", {"A", "C"}, 0, true, true, true},
      {"a cancelled file dialog changes nothing", 0, "click 26924\nfiles", {}, -1, false, false,
       false},
      {"a missing file is not added", 0, "click 26924\nfiles %A /nonexistent/x.tif", {"A"}, 0, true,
       true, true},
      {"print job starts with the item to print", 1, "", {"ITEM TO PRINT"}, 0, false, true, true},
      {"the item to print cannot be removed", 1, "click 26924\nfiles %A\nselect 26934 0\nclick 26936",
       {"ITEM TO PRINT", "A"}, 0, false, true, true},
      {"selecting a file enables Remove again", 1,
       "click 26924\nfiles %A\nselect 26934 0\nselect 26934 1", {"ITEM TO PRINT", "A"}, 1, true, true,
       true},
      {"removing the only file leaves the item to print selected", 1,
       "click 26924\nfiles %A\nclick 26936", {"ITEM TO PRINT"}, 0, false, true, true},
      {"removing one of two files in a print job selects line 1", 1,
       "click 26924\nfiles %A %B\nclick 26936", {"ITEM TO PRINT", "A"}, 1, true, true, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    std::string a = File("A"), b = File("B"), c = File("C");
    std::string actions = r.actions;
    // Puts real paths in place of the markers. The search starts over after each replacement, so a
    // path must not contain its own marker, or the loop would not end.
    for (auto [key, path] : {std::pair<std::string, std::string>{"%A", a}, {"%B", b}, {"%C", c}})
      for (size_t p; (p = actions.find(key)) != std::string::npos;) actions.replace(p, 2, path);
    std::vector<std::string> lines;
    // -1 is a real answer here, meaning that no line is selected, so the start value has to be
    // something else.
    int selected = -2;
    bool remove = false, list = false, finish = false;
    app_->probe = [&](const kit_action&) {
      CPageThree& p = Sheet()->m_three;
      lines.clear();
      for (const std::string& l : p.m_list.m_hWnd->items)
        lines.push_back(l.rfind(dir_ + "/", 0) == 0 ? l.substr(dir_.size() + 1) : l);
      selected = p.m_list.GetCurSel();
      remove = p.GetDlgItem(26936)->enabled;
      list = p.m_list.m_hWnd->enabled;
      finish = Sheet()->IsFinishEnabled();
    };
    Run("next\ntype 26918 555\nnext\nnext\n" + actions + "\nprobe\ncancel", r.print_item);
    EXPECT_EQ(lines, r.lines);
    EXPECT_EQ(selected, r.selected);
    EXPECT_EQ(remove, r.remove_enabled);
    EXPECT_EQ(list, r.list_enabled);
    EXPECT_EQ(finish, r.finish);
  }
}

TEST_F(Pages, NothingToSendKeepsTheAttachmentsPage) {
  int page = -1;
  std::string focus;
  app_->probe = [&](const kit_action&) {
    page = Sheet()->m_nCurPage;
    focus = app_->focus ? std::to_string(app_->focus->id) : "";
  };
  // The fourth "next" is the one refused: there is neither a cover nor an attachment. The page
  // stays at 3 and focus goes to the button that adds files.
  Run("next\ntype 26918 555\nnext\nnext\nnext\nprobe\ncancel");
  EXPECT_EQ(page, 3);
  EXPECT_EQ(focus, "26924");
  ASSERT_EQ(app_->boxes.size(), 1u);
  EXPECT_EQ(app_->boxes[0].caption, "Nothing selected to send");
  EXPECT_EQ(app_->boxes[0].text,
            "Please select an attachment here or a cover page from the previous panel.");
  EXPECT_EQ(app_->boxes[0].flags, (unsigned)MB_ICONQUESTION);
}

TEST(PackedDates, RoundTripAndKeepCalendarOrder) {
  // Every day from 1980 to 2107 packs to a distinct nonzero value in the
  // order of the calendar, and unpacks to itself.
  uint16_t last = 0;
  // Each month is run to day 31, so dates like February 30 are packed too; the functions are
  // expected to work on the parts alone and not to check the calendar. Starting last at 0 makes
  // the first comparison prove that the lowest date is not 0.
  for (int y = 1980; y <= 2107; y++)
    for (int m = 1; m <= 12; m++)
      for (int d = 1; d <= 31; d++) {
        uint16_t p = pkru_pack_date(y, m, d);
        ASSERT_GT(p, last) << y << "-" << m << "-" << d;
        last = p;
        int yy, mm, dd;
        pkru_unpack_date(p, &yy, &mm, &dd);
        ASSERT_EQ(std::tie(yy, mm, dd), std::tie(y, m, d));
      }
  // Times: every second of the day packs nonzero, in order, to two seconds.
  uint16_t prev = 0;
  for (int s = 0; s < 86400; s += 2) {
    uint16_t p = pkru_pack_time(s / 3600, s / 60 % 60, s % 60);
    ASSERT_GT(p, prev) << s;
    prev = p;
    int h, m, sec;
    pkru_unpack_time(p, &h, &m, &sec);
    ASSERT_EQ(h * 3600 + m * 60 + sec, s);
    // An odd second packs to the same value as the even one before it, so 12:00:01 comes back as
    // 12:00:00.
    ASSERT_EQ(pkru_pack_time(s / 3600, s / 60 % 60, s % 60 + 1), p);
  }
  EXPECT_NE(pkru_pack_time(0, 0, 0), 0) << "midnight must not read as no time";
}

// The Delivery Options dialog: what the date and time controls hold when
// it closes, packed and formatted back.
TEST_F(Pages, DeliveryDialogPacksWhatTheControlsHold) {
  struct row {
    const char* name;
    const char* date_text;
    const char* time_text;
    const char* date_after;  // text kept
    const char* time_after;
    int y, m, d, h, mi, s;   // packed value, unpacked
  } rows[] = {
      {"a plain date and time", "12/31/2026", "10:30:00", "12/31/2026", "10:30:00", 2026, 12, 31, 10, 30, 0},
      {"one-digit parts", "1/5/2027", "7:05", "01/05/2027", "07:05:00", 2027, 1, 5, 7, 5, 0},
      {"a year before 1980 is raised", "06/15/1975", "00:00:00", "06/15/1980", "00:00:00", 1980, 6, 15, 0, 0, 0},
      {"two-digit years are this century", "03/04/27", "23:59:58", "03/04/2027", "23:59:58", 2027, 3, 4, 23, 59, 58},
      {"odd seconds keep two-second steps", "03/04/2027", "12:00:01", "03/04/2027", "12:00:00", 2027, 3, 4, 12, 0, 0},
      {"unreadable text keeps the opened date and time", "31/12/2026", "25:00", "07/04/2026",
       "09:15:00", 2026, 7, 4, 9, 15, 0},
      {"empty text keeps them too", "", "", "07/04/2026", "09:15:00", 2026, 7, 4, 9, 15, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    std::tm t{};
    // The clock is fixed at 4 July 2026, 09:15 local time; tm_mon counts from 0, so 6 is July.
    // This is also what the dialog falls back to when the text cannot be read.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 6;
    t.tm_mday = 4;
    t.tm_hour = 9;
    t.tm_min = 15;
    // A negative value lets mktime work out daylight saving itself, so the hour stays 9 in
    // whatever time zone the test runs.
    t.tm_isdst = -1;
    app_->now = std::mktime(&t);
    std::string opened_date, opened_time;
    CPageThree* page = nullptr;
    app_->probe = [&](const kit_action& a) {
      // The bare probe runs while the dialog is open and reads its controls. "probe page" runs
      // after "ok" and reads what the page kept, both as text and packed.
      if (a.args.empty()) {
        opened_date = kit_text(kit_get_item(app_->active, 26970));
        opened_time = kit_text(kit_get_item(app_->active, 26969));
      } else {
        page = &Sheet()->m_three;
        CPageThree& p = *page;
        int y, m, d, h, mi, s;
        pkru_unpack_date(p.m_date.packed, &y, &m, &d);
        pkru_unpack_time(p.m_time.packed, &h, &mi, &s);
        EXPECT_EQ(p.m_mode, 1);
        EXPECT_EQ(p.m_date.text, r.date_after);
        EXPECT_EQ(p.m_time.text, r.time_after);
        EXPECT_EQ(std::tie(y, m, d, h, mi, s), std::tie(r.y, r.m, r.d, r.h, r.mi, r.s));
      }
    };
    // An empty text: type one character and take it back.
    std::string set_date = *r.date_text ? "type 26970 " + std::string(r.date_text)
                                        : "type 26970 x\nkey 26970 back";
    std::string set_time = *r.time_text ? "type 26969 " + std::string(r.time_text)
                                        : "type 26969 x\nkey 26969 back";
    Run("next\ntype 26918 555\nnext\nnext\nclick 26952\nprobe\nclick 26943\n" + set_date + "\n" +
        set_time + "\nok\nprobe page\ncancel");
    EXPECT_EQ(opened_date, "07/04/2026");
    EXPECT_EQ(opened_time, "09:15:00");
    // The checks on the kept values sit inside the probe, so this makes sure that the second probe
    // ran at all.
    EXPECT_NE(page, nullptr);
  }
}

TEST_F(Pages, DeliveryDialogReopensWithTheScheduleOrTheClock) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 6;
  t.tm_mday = 4;
  t.tm_hour = 9;
  t.tm_min = 15;
  t.tm_isdst = -1;
  app_->now = std::mktime(&t);
  std::vector<std::string> opened;
  std::vector<bool> controls_enabled;
  app_->probe = [&](const kit_action&) {
    kit_wnd* w = app_->active;
    // The time comes first and the date second; the mode is added to the same string further down.
    opened.push_back(kit_text(kit_get_item(w, 26969)) + " " + kit_text(kit_get_item(w, 26970)));
    controls_enabled.push_back(kit_get_item(w, 26969)->enabled);
    int mode = -1;
    int i = 0;
    // The position of the checked button in this list is the mode, so the order of the ids
    // matters. -1 would show that none is checked.
    for (int id : {26973, 26943, 26944, 26945}) {
      if (kit_get_item(w, id)->check) mode = i;
      i++;
    }
    opened.back() += " mode " + std::to_string(mode);
  };
  // The dialog is opened three times. The second time it shows the schedule just stored, 10:30 on
  // 12/31/2026. Choosing 26944 then gives mode 2, and the third time the fields show the clock
  // again and not the old schedule. The last two cancels close the dialog and then the wizard.
  Run("next\ntype 26918 555\nnext\nnext\n"
      "click 26952\nprobe\nclick 26943\ntype 26970 12/31/2026\ntype 26969 10:30:00\nok\n"
      "click 26952\nprobe\nclick 26944\nok\n"
      "click 26952\nprobe\ncancel\ncancel");
  EXPECT_EQ(opened, (std::vector<std::string>{"09:15:00 07/04/2026 mode 0",
                                               "10:30:00 12/31/2026 mode 1",
                                               "09:15:00 07/04/2026 mode 2"}));
  EXPECT_EQ(controls_enabled, (std::vector<bool>{false, false, false}));
}

TEST_F(Pages, AScriptedRunThroughAllFivePages) {
  kit_settings_set(&app_->settings, KIT_SECTION_LOCATIONS, 1, "Home|");
  // With Home current and no prefix, Alice's number shrinks to the local 5551234 that the summary
  // is expected to show.
  kit_settings_set(&app_->settings, KIT_SECTION_LOCATIONS, 0, "Home");
  CoverValue("memo.cov", "Memo");
  CoverValue("letter.cov", "Letter");
  std::string a = File("report.pdf"), b = File("chart.png");
  std::vector<std::string> summary;
  app_->probe = [&](const kit_action&) {
    CPageFour& p = Sheet()->m_four;
    // The ids are not in numeric order; they are listed so that the summary reads name, number,
    // subject, delivery time and number of attachments.
    for (int id : {26953, 26954, 26957, 26955, 26956}) summary.push_back(kit_text(p.GetDlgItem(id)));
  };
  std::string script =
      "show\n"
      "next\n"                                   // intro -> recipient
      "select 26912 0\n"                         // Alice Smith from Office
      "next\n"                                   // -> subject and cover
      "type 26921 Quarterly figures\n"
      "click 26919\n"
      "select 26929 2\n"                         // Letter
      "type 26920 Dear Alice,\\nthe figures.\n"
      "next\n"                                   // -> attachments
      "click 26924\n"
      "files " + a + " " + b + "\n"
      "select 26934 0\n"
      "click 26952\n"                            // delivery
      "click 26943\n"
      "type 26970 08/01/2026\n"
      "type 26969 18:45:00\n"
      "ok\n"
      "next\n"                                   // -> summary
      "probe\n"
      "click 26922\n"
      "finish\n";
  EXPECT_EQ(Run(script), 1);
  EXPECT_EQ(summary, (std::vector<std::string>{"Alice Smith", "5551234", "Quarterly figures",
                                                "18:45:00 on 08/01/2026", "2"}));
  // The recipient goes out as a person with an entry id, because the phonebook she was picked from
  // stayed open. The "\\n" in the message is a backslash and an n in the script and in this job
  // text alike.
  EXPECT_EQ(sendfax_job_text(Job()),
            "job sent\n"
            "subject=\"Quarterly figures\"\n"
            "use-cover=1\n"
            "cover-file=\"letter.cov\"\n"
            "message=\"Dear Alice,\\nthe figures.\"\n"
            "attachment=\"" + a + "\"\n"
            "attachment=\"" + b + "\"\n"
            "preview=1\n"
            "recipient=person id=0a01 date=08/01/26 time=18:45:00\n"
            "end\n");
  EXPECT_TRUE(app_->boxes.empty());
  // The streamed part is evaluated just when the check fails, so front() is not called on an empty
  // trace.
  EXPECT_TRUE(app_->trace.empty()) << app_->trace.front();
}

}  // namespace
