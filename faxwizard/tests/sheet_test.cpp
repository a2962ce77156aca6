// sheet_test.cpp: the sheet's own rules: number composition, Back and
// Next, the Finish-button rule, the summary texts, the delivery choice
// and the new phonebook entry.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

// Shared by the tests that drive the whole wizard. They pass a script to Run(), whose probe lines
// call app_->probe in the middle of the run, where the sheet and its pages can be inspected.
class SheetRules : public WizardTest {
 protected:
  // Labels of the summary page while it is shown.
  struct summary {
    std::string to, number, subject, attachments, delivery;
  };
  // The values fill the struct by position, which is why the control numbers are out of sequence:
  // attachments is 26956 and delivery 26955. The labels must be copied during a probe, while the
  // page has its controls.
  summary Summary() {
    CPageFour& p = Sheet()->m_four;
    return {kit_text(p.GetDlgItem(26953)), kit_text(p.GetDlgItem(26954)),
            kit_text(p.GetDlgItem(26957)), kit_text(p.GetDlgItem(26956)),
            kit_text(p.GetDlgItem(26955))};
  }
};

// The plus appears as soon as a country or an area is given, even for an area alone. The blank
// after a part stays when the local number is empty, hence "+33 (1) ", and three empty parts give
// an empty text.
TEST(ComposeNumber, PartsAreJoinedWithPlusAndParentheses) {
  struct row {
    const char *country, *area, *local, *want;
  } rows[] = {
      {"1", "555", "5551234", "+1 (555) 5551234"},
      {"", "", "5551234", "5551234"},
      {"44", "", "7946000", "+44 7946000"},
      {"", "20", "7946000", "+(20) 7946000"},
      {"", "", "", ""},
      {"33", "1", "", "+33 (1) "},
  };
  for (const row& r : rows)
    EXPECT_EQ(CFxWizSheet::ComposeNumber(r.country, r.area, r.local), r.want)
        << r.country << "|" << r.area << "|" << r.local;
}

TEST_F(SheetRules, BackAndNextFollowThePagePosition) {
  std::vector<std::string> seen;
  // Each probe adds one text: the page index, then B or a dash for Back, then N or a dash for
  // Next. "4B-" is the last page, which can be left only backwards.
  app_->probe = [&](const kit_action&) {
    CFxWizSheet* s = Sheet();
    seen.push_back(std::to_string(s->m_nCurPage) + (s->IsBackEnabled() ? "B" : "-") +
                   (s->IsNextEnabled() ? "N" : "-"));
  };
  // The number and the click on 26919 let the sheet move on. From page 4 one back gives 3, two
  // more give 1 and the last gives 0, which matches the final three texts.
  Run("probe\nnext\nprobe\ntype 26918 555\nnext\nprobe\nclick 26919\nnext\nprobe\nnext\nprobe\nback\nprobe\n"
      "back\nback\nprobe\nback\nprobe\ncancel");
  EXPECT_EQ(seen, (std::vector<std::string>{"0-N", "1BN", "2BN", "3BN", "4B-", "3BN", "1BN",
                                            "0-N"}));
}

// Finish needs both halves: a recipient, and something to send. A nonzero print_item supplies the
// second half by itself, so those rows vary only the recipient; a required prefix standing alone
// in the number field is not one.
TEST_F(SheetRules, FinishNeedsARecipientAndACoverOrSomethingToAttach) {
  struct row {
    const char* name;
    int print_item;
    const char* prefix;  // required prefix, or null
    const char* script;  // ends on the page where Finish is looked at
    bool finish;
  } rows[] = {
      {"number only", 0, nullptr, "next\ntype 26918 555", false},
      {"number in a print job", 4, nullptr, "next\ntype 26918 555", true},
      {"nothing typed in a print job", 4, nullptr, "next", false},
      {"only the prefix", 4, "9", "next", false},
      {"something after the prefix", 4, "9", "next\ntype 26918 1", true},
      {"number and cover", 0, nullptr, "next\ntype 26918 555\nnext\nclick 26919", true},
      {"cover unticked again", 0, nullptr, "next\ntype 26918 555\nnext\nclick 26919\nclick 26919",
       false},
      {"cover without recipient", 0, nullptr, "next\nnext\nok\nclick 26919", false},
      {"a group needs no number", 0, nullptr, "next\nselect 26912 2\nnext\nclick 26919", true},
      {"a file attached", 0, nullptr, "next\ntype 26918 555\nnext\nnext\nclick 26924\nfiles %A",
       true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The framework has already called SetUp once for this test and will call TearDown once at its
    // end. Doing the pair in this order gives every row a fresh wizard and keeps the calls
    // balanced.
    TearDown();
    SetUp();
    CoverValue("memo.cov", "Memo");
    if (r.prefix) {
      sendfax_config cfg;
      cfg.prefix_source = 1;
      cfg.prefix_required = 1;
      cfg.prefix = r.prefix;
      Object(cfg);
    }
    std::string script = r.script;
    size_t at = script.find("%A");
    // The path is put in here because File() can be asked only after SetUp, when the row table
    // already exists.
    if (at != std::string::npos) script.replace(at, 2, File("a.tif"));
    // Neither 0 nor 1, so a script that never reaches its probe fails the comparison instead of
    // looking like a disabled button.
    int finish = -1;
    app_->probe = [&](const kit_action&) { finish = Sheet()->IsFinishEnabled(); };
    Run(script + "\nprobe\ncancel", r.print_item);
    EXPECT_EQ(finish, r.finish ? 1 : 0);
  }
}

// The attachments text counts the files and names the print item apart from them: an item with two
// files reads "Item to print + 2", three files alone read "3". Cancelling the delivery dialog has
// to drop the choice made in it.
TEST_F(SheetRules, SummaryShowsTheChoicesAndFollowsChanges) {
  struct row {
    const char* name;
    int print_item;
    int files;
    const char* delivery;  // script lines inside the Delivery Options dialog
    const char* attachments;
    const char* when;
  } rows[] = {
      {"print job with two files", 6, 2, nullptr, "Item to print + 2", "Now"},
      {"print job alone", 6, 0, nullptr, "Item to print", "Now"},
      {"three files", 0, 3, nullptr, "3", "Now"},
      {"scheduled", 0, 1,
       "click 26943\ntype 26970 12/31/2026\ntype 26969 10:30:00\nok", "1", "10:30:00 on 12/31/2026"},
      {"off-peak", 0, 1, "click 26944\nok", "1", "Off-peak"},
      {"hold", 0, 1, "click 26945\nok", "1", "Hold in Outbox"},
      {"scheduled, then cancelled back to now", 0, 1, "click 26943\ncancel", "1", "Now"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    std::string files;
    // Each path brings its own leading blank, so the list can be put directly behind "files"
    // below.
    for (int i = 0; i < r.files; i++) files += " " + File("f" + std::to_string(i));
    std::string script = "next\ntype 26915 Bob\ntype 26918 +44 7946000\nnext\ntype 26921 Hi\nnext\n";
    if (r.files) script += "click 26924\nfiles" + files + "\n";
    if (r.delivery) script += "click 26952\n" + std::string(r.delivery) + "\n";
    summary got;
    app_->probe = [&](const kit_action&) { got = Summary(); };
    Run(script + "next\nprobe\ncancel", r.print_item);
    EXPECT_EQ(got.to, "Bob");
    EXPECT_EQ(got.number, "+44 7946000");
    EXPECT_EQ(got.subject, "Hi");
    EXPECT_EQ(got.attachments, r.attachments);
    EXPECT_EQ(got.delivery, r.when);
  }
  // Going back, changing and coming forward again refreshes the texts.
  TearDown();
  SetUp();
  std::vector<summary> seen;
  app_->probe = [&](const kit_action&) { seen.push_back(Summary()); };
  // Typing Second must replace First and not extend it, and the summary has to be filled anew each
  // time its page is entered, not just the first time.
  Run("next\ntype 26918 555\nnext\ntype 26921 First\nclick 26919\nnext\nnext\nprobe\nback\nback\n"
      "type 26921 Second\nnext\nnext\nprobe\ncancel");
  // Stops the test here if a probe was missed, since the next lines index both elements.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].subject, "First");
  EXPECT_EQ(seen[1].subject, "Second");
  // A cover page alone is no attachment: the text is empty, not "0".
  EXPECT_EQ(seen[1].attachments, "");
}

// A schedule counts only with both a date and a time. With one of them zero, neither may reach the
// job and the summary must fall back to "Now".
TEST_F(SheetRules, ScheduledDeliveryWithoutDateOrTimePassesNeither) {
  struct row {
    uint16_t date, time;
    bool passed;
  } rows[] = {
      {0, 0, false},
      {pkru_pack_date(2026, 12, 31), 0, false},
      {0, pkru_pack_time(10, 30, 0), false},
      {pkru_pack_date(2026, 12, 31), pkru_pack_time(10, 30, 0), true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.date) + "/" + std::to_string(r.time));
    TearDown();
    SetUp();
    std::string when;
    app_->probe = [&](const kit_action& a) {
      CPageThree& p = Sheet()->m_three;
      // One probe serves two moments. The bare probe line on page three has no arguments and sets
      // the state; "probe look" on the summary page has one and reads the label.
      if (a.args.empty()) {
        p.m_mode = 1;
        // The fields are set directly, without the delivery dialog. The text is filled in even
        // where the packed value is 0, so the row shows that the value decides and not the text.
        p.m_date = {r.date, "12/31/2026"};
        p.m_time = {r.time, "10:30:00"};
      } else {
        when = kit_text(Sheet()->m_four.GetDlgItem(26955));
      }
    };
    EXPECT_EQ(Run("next\ntype 26918 555\nnext\nclick 26919\nnext\nprobe\nnext\nprobe look\nfinish"), 1);
    std::vector<std::string> calls = Calls();
    // The job gets the year in two digits while the summary shows four. Comparing with exactly 1
    // also catches a date passed twice.
    bool date = std::count(calls.begin(), calls.end(), "job 21 \"12/31/26\"") == 1;
    bool time = std::count(calls.begin(), calls.end(), "job 19 \"10:30:00\"") == 1;
    EXPECT_EQ(date, r.passed);
    EXPECT_EQ(time, r.passed);
    EXPECT_EQ(when, r.passed ? "10:30:00 on 12/31/2026" : "Now");
  }
}

// The entries of a book after the run, as name -> properties.
const pl_value* prop_of(IPL_Memory* s, const std::vector<uint8_t>& id, uint32_t tag,
                        pl_value** keep) {
  IPL_Prop* o = nullptr;
  uint32_t type = 0;
  // When the entry cannot be opened, *keep is left as it was, so callers must set it to null
  // beforehand.
  if (s->OpenEntry((uint32_t)id.size(), id.data(), IID_PLUnknown, 0, &type, &o) != PL_OK) return nullptr;
  pl_value* v = nullptr;
  o->GetProp(tag, &v);
  *keep = v ? new pl_value(*v) : nullptr;
  // The copy above is taken first because this hands the value back to the object it came from.
  // The copy belongs to the caller, who deletes it.
  if (v) o->FreeBuffer(v);
  o->Release();
  return *keep;
}

// Lists the entry ids of a book in table order, which the tests use to find a new entry at the
// end. A book that cannot be opened gives an empty list, so the size checks fail.
std::vector<std::vector<uint8_t>> book_entries(IPL_Memory* s, const std::vector<uint8_t>& book) {
  std::vector<std::vector<uint8_t>> out;
  IPL_Prop* b = nullptr;
  uint32_t type = 0;
  if (s->OpenEntry((uint32_t)book.size(), book.data(), IID_PLContainer, 0, &type, &b) != PL_OK)
    return out;
  IPL_Table* t = nullptr;
  b->GetContentsTable(0, &t);
  for (int i = 0; t && i < t->GetRowCount(); i++) out.push_back(pl_find(*t->GetRow(i), PR_ENTRYID)->bin);
  if (t) t->Release();
  b->Release();
  return out;
}

std::string text_prop(IPL_Memory* s, const std::vector<uint8_t>& id, uint32_t tag) {
  pl_value* v = nullptr;
  prop_of(s, id, tag, &v);
  std::string r = v ? v->s : "<none>";
  // The low 16 bits of a tag hold the property type. A PT_I2 value is a number, so its decimal
  // form replaces the text.
  if (v && (tag & 0xFFFF) == PT_I2) r = std::to_string(v->l);
  delete v;
  return r;
}

// A name is split at its last blank: "Dana K Scully" gives "Dana K" and "Scully", while "Fox" has
// an empty surname. From "+1 (202) 5550199 x12" the entry keeps 1, 202 and 5550199 and loses the
// tail.
TEST_F(SheetRules, TypedRecipientBecomesANewEntryOfTheOpenPhonebook) {
  struct row {
    const char* name;
    bool split;
    const char* prefix;
    const char* script;  // on the recipient page
    const char *given, *surname, *country, *area, *local;
  } rows[] = {
      {"one number field", false, nullptr,
       "type 26915 Dana K Scully\ntype 26918 +1 (202) 5550199 x12", "Dana K", "Scully", "1", "202",
       "5550199"},
      {"split fields as typed", true, nullptr,
       "type 26915 Fox\ntype 26931 1\ntype 26932 202\ntype 26933 5550100", "Fox", "", "1", "202",
       "5550100"},
      {"the prefix is left out", false, "9", "type 26915 Walter Skinner\ntype 26918 5550123",
       "Walter", "Skinner", "", "", "5550123"},
  };
  const std::vector<uint8_t> office = {0x0b, 0x01};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    CoverValue("memo.cov", "Memo");
    // Switches the recipient page to separate country, area and local fields. It has to be set
    // before Run() builds the pages.
    if (r.split) kit_settings_set(&app_->settings, 1040, 32080, "1");
    if (r.prefix) {
      sendfax_config cfg;
      cfg.prefix_source = 1;
      cfg.prefix_required = 1;
      cfg.prefix = r.prefix;
      Object(cfg);
    }
    // Starts as the wrong answer, so the check below also fails if the probe never ran.
    bool box_enabled = false;
    app_->probe = [&](const kit_action&) { box_enabled = Sheet()->m_one.m_add.m_hWnd->enabled; };
    EXPECT_EQ(Run("next\n" + std::string(r.script) + "\nprobe\nclick 26916\nnext\nclick 26919\nfinish"), 1);
    EXPECT_TRUE(box_enabled);
    std::vector<std::vector<uint8_t>> entries = book_entries(session_, office);
    ASSERT_EQ(entries.size(), 4u);  // Alice, Bob, the group, and the new one
    const std::vector<uint8_t>& e = entries.back();
    EXPECT_EQ(text_prop(session_, e, PR_GIVEN_NAME), r.given);
    EXPECT_EQ(text_prop(session_, e, PR_SURNAME), r.surname);
    EXPECT_EQ(text_prop(session_, e, PR_COUNTRY_CODE), r.country);
    EXPECT_EQ(text_prop(session_, e, PR_AREA_CODE), r.area);
    EXPECT_EQ(text_prop(session_, e, PR_LOCAL_NUMBER), r.local);
    EXPECT_EQ(text_prop(session_, e, PR_ENTRY_KIND), "18175");
    // The blank belongs to the surname: "Fox" must not become "Fox " with a trailing blank.
    EXPECT_EQ(text_prop(session_, e, PR_DISPLAY_NAME),
              std::string(r.given) + (*r.surname ? " " : "") + r.surname);
  }
}

TEST_F(SheetRules, NoNewEntryWhereThePhonebookRefusesAdditions) {
  // "Private" lacks the bit that allows new entries: the box stays off, and
  // even ticked behind the page's back the Finish step writes nothing.
  const std::vector<uint8_t> priv = {0x0b, 0x02};
  // Starts true because the expected answer is false.
  bool box_enabled = true;
  app_->probe = [&](const kit_action&) {
    CButton& add = Sheet()->m_one.m_add;
    box_enabled = add.m_hWnd->enabled;
    // SetCheck works on a disabled box too, so the Finish step meets a ticked box that no click
    // could have produced.
    add.SetCheck(1);
  };
  // The print item 3 gives the fax something to send, so Finish is available directly on the
  // recipient page.
  EXPECT_EQ(Run("next\nselect 26911 1\ntype 26915 Eve\ntype 26918 555\nprobe\nfinish", 3), 1);
  EXPECT_FALSE(box_enabled);
  EXPECT_EQ(book_entries(session_, priv).size(), 1u);
  // The refused entry must not cost the fax itself: the typed recipient is still in the job.
  EXPECT_EQ(Job().recipients.size(), 1u);
}

// Texts longer than the fixed buffers they pass through are cut to the
// buffer, never written past it: the dialable number of a picked person
// (79 bytes), the name parts of a new phonebook entry (44 bytes), the
// number parts (41 bytes) and attachment names (260 bytes).
TEST_F(SheetRules, LongTextsAreCutToTheirBuffers) {
  const std::string digits(120, '7');
  Phonebook("book 0b01 Office\nprop 67000003 0x100\nperson 0a01 Long Number\n"
            "prop 661F001E 1\nprop 6620001E 555\nprop 6621001E " + digits + "\n");
  CoverValue("memo.cov", "Memo");
  std::string picked;
  app_->probe = [&](const kit_action&) { picked = Sheet()->m_one.m_number; };
  EXPECT_EQ(Run("next\nselect 26912 0\nprobe\ncancel"), 0);
  // "+1 (555) " takes 9 characters, so 69 of the 120 sevens fit into 78, and the last of the 79
  // bytes is the terminator.
  EXPECT_EQ(picked, ("+1 (555) " + digits).substr(0, 78));

  // A new entry from long typed fields.
  struct row {
    bool split;
    std::string script, given, surname, country, area, local;
  };
  const std::string given(60, 'g'), surname(70, 's'), part(50, '4');
  const std::vector<uint8_t> office = {0x0b, 0x01};
  // The one number field holds 78 characters: its parts stay below 41 and
  // only the name parts are cut there.
  const std::string c20(20, '1'), a20(20, '2'), l30(30, '3');
  for (const row& r : std::vector<row>{
           {false, "type 26915 " + given + " " + surname + "\ntype 26918 +" + c20 + " (" + a20 +
                       ") " + l30,
            given.substr(0, 43), surname.substr(0, 43), c20, a20, l30},
           {true, "type 26915 " + given + "\ntype 26931 " + part + "\ntype 26932 " + part +
                      "\ntype 26933 " + part,
            given.substr(0, 43), "", part.substr(0, 40), part.substr(0, 40), part.substr(0, 40)},
       }) {
    SCOPED_TRACE(r.split ? "split fields" : "one number field");
    TearDown();
    SetUp();
    // The book starts without entries, so the single one found after the run is the new one.
    Phonebook("book 0b01 Office\nprop 67000003 0x100\n");
    CoverValue("memo.cov", "Memo");
    if (r.split) kit_settings_set(&app_->settings, 1040, 32080, "1");
    EXPECT_EQ(Run("next\n" + r.script + "\nclick 26916\nnext\nclick 26919\nfinish"), 1);
    std::vector<std::vector<uint8_t>> entries = book_entries(session_, office);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(text_prop(session_, entries[0], PR_GIVEN_NAME), r.given);
    EXPECT_EQ(text_prop(session_, entries[0], PR_SURNAME), r.surname);
    EXPECT_EQ(text_prop(session_, entries[0], PR_COUNTRY_CODE), r.country);
    EXPECT_EQ(text_prop(session_, entries[0], PR_AREA_CODE), r.area);
    EXPECT_EQ(text_prop(session_, entries[0], PR_LOCAL_NUMBER), r.local);
  }

  // Attachment names: 259 characters pass whole, longer ones are refused
  // by the file dialog (so no name is ever cut short in the job).
  TearDown();
  SetUp();
  std::string deep = dir_;
  // A single file name is limited to 255 bytes on common file systems, so the length is built from
  // directories. Each round adds 41 characters and the last ends below 241, which leaves room for
  // a file name.
  while (deep.size() < 200) {
    deep += "/" + std::string(40, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  // The 1 is the slash. If deep has 210 characters, 48 letters bring the path to 259, which with
  // its terminator fills 260 bytes.
  std::string fits = deep + "/" + std::string(259 - deep.size() - 1, 'f');
  std::string too_long = deep + "/" + std::string(260 - deep.size() - 1, 'f');
  ASSERT_EQ(fits.size(), 259u);
  ASSERT_EQ(too_long.size(), 260u);
  // Both files exist, so length is the only difference between them.
  for (const std::string& f : {fits, too_long}) std::fclose(std::fopen(f.c_str(), "wb"));
  // Both names go into one selection, so refusing the long one must not take the other with it.
  EXPECT_EQ(Run("next\ntype 26918 555\nnext\nnext\nclick 26924\nfiles " + fits + " " + too_long +
                "\nnext\nfinish"), 1);
  EXPECT_EQ(Job().attachments, std::vector<std::string>{fits});
  ASSERT_EQ(app_->trace.size(), 1u);
  // rfind with position 0 tests only whether the message starts with this text.
  EXPECT_EQ(app_->trace[0].rfind("file name too long", 0), 0u) << app_->trace[0];
}

}  // namespace
