// finish_test.cpp: what the wizard hands the send-fax object, call by call.
#include <cstdio>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

struct finish_case {
  const char* name;
  int print_item;
  bool split;
  sendfax_config cfg;
  std::vector<std::pair<std::string, std::string>> covers;  // registry values
  std::string script;
  std::vector<std::string> calls;  // every dispatch call of the run, in order
};

std::string q(const std::string& s) { return "\"" + s + "\""; }

sendfax_config prefix_cfg(const char* prefix) {
  sendfax_config c;
  c.prefix_source = 1;
  c.prefix_required = 1;
  c.prefix = prefix;
  return c;
}

sendfax_config stop_cfg(int n) {
  sendfax_config c;
  c.entry_length_stop = n;
  return c;
}

// Files to attach are made by the test and replace %A and %B.
std::string subst(std::string s, const std::string& a, const std::string& b) {
  for (size_t p; (p = s.find("%A")) != std::string::npos;) s.replace(p, 2, a);
  for (size_t p; (p = s.find("%B")) != std::string::npos;) s.replace(p, 2, b);
  return s;
}

std::string ReadFile(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

std::vector<std::string> entry_block(int second_byte, const char* kind,
                                     std::vector<std::string> delivery) {
  std::vector<std::string> v = {"job 64 2", "job 62 0 10", "job 62 1 " + std::to_string(second_byte),
                                std::string("job ") + kind};
  v.insert(v.end(), delivery.begin(), delivery.end());
  v.push_back("job 48");
  return v;
}

std::vector<std::string> cat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<finish_case> cases() {
  const std::vector<std::string> head = {"job 1", "sub 5 1"};
  const std::vector<std::string> sched = {"job 21 " + q("12/31/26"), "job 19 " + q("10:30:00")};
  return {
      {"typed recipient with the quick cover, subject and message", 0, false, {}, {},
       "next\ntype 26915 Alice Smith\ntype 26918 5551234\nnext\ntype 26921 Report\n"
       "click 26919\ntype 26920 Hi there\nnext\nnext\nfinish",
       cat({head,
            {"job 28", "job 6 " + q("Report"), "job 60 1", "job 41 1", "job 8 " + q("Hi there"),
             "job 2 " + q("Alice Smith"), "job 4 " + q("5551234"), "job 69 0", "job 10"}})},
      {"split fields with an empty To give Fax# and the composed number", 0, true, {}, {},
       "next\ntype 26931 1\ntype 26932 555\ntype 26933 5551234\nnext\nclick 26919\nnext\nnext\n"
       "finish",
       cat({head,
            {"job 28", "job 6 " + q(" "), "job 60 1", "job 41 1", "job 8 " + q(" "),
             "job 2 " + q("Fax#+1 (555) 5551234"), "job 4 " + q("+1 (555) 5551234"), "job 69 0",
             "job 10"}})},
      {"print job finished before the subject page was ever shown", 7, false, {}, {},
       "next\ntype 26918 5551234\nfinish",
       cat({head,
            {"job 70 7", "job 28", "job 6 " + q(" "), "job 60 0", "job 2 " + q("Fax#5551234"),
             "job 4 " + q("5551234"), "job 10"}})},
      {"print job with two files leaves the item to print out", 3, false, {}, {},
       "next\ntype 26918 555\nnext\nnext\nclick 26924\nfiles %A %B\nnext\nfinish",
       cat({head,
            {"job 70 3", "job 28", "job 6 " + q(" "), "job 60 0", "job 38 " + q("%A"),
             "job 38 " + q("%B"), "job 2 " + q("Fax#555"), "job 4 " + q("555"), "job 69 0",
             "job 10"}})},
      {"three phonebook entries with a scheduled delivery each", 0, false, {}, {},
       "next\nselect 26912 0 1 2\nnext\nclick 26919\nnext\nclick 26952\nclick 26943\n"
       "type 26970 12/31/2026\ntype 26969 10:30:00\nok\nnext\nfinish",
       cat({head, {"job 28", "job 6 " + q(" "), "job 60 1", "job 41 1", "job 8 " + q(" ")},
            entry_block(1, "67", sched), entry_block(2, "67", sched), entry_block(3, "66", sched),
            {"job 69 0", "job 10"}})},
      {"a nonzero SetEntryIdLength ends the phonebook recipients", 0, false, stop_cfg(2), {},
       "next\nselect 26912 0 1\nnext\nclick 26919\nnext\nnext\nfinish",
       cat({head, {"job 28", "job 6 " + q(" "), "job 60 1", "job 41 1", "job 8 " + q(" ")},
            entry_block(1, "67", {}), {"job 64 2", "job 69 0", "job 10"}})},
      {"a required prefix is left out of the number handed over", 0, false, prefix_cfg("9"), {},
       "next\ntype 26915 Bob\ntype 26918 5551234\nnext\nclick 26919\nnext\nnext\nfinish",
       cat({head,
            {"job 28", "job 49", "job 6 " + q(" "), "job 60 1", "job 41 1", "job 8 " + q(" "),
             "job 2 " + q("Bob"), "job 4 " + q("5551234"), "job 69 0", "job 10"}})},
      {"a cover page from the registry list passes its file name", 0, false, {},
       {{"memo.cov", "Memo"}, {"fancy.cov", "Fancy"}},
       "next\ntype 26918 555\nnext\nclick 26919\nselect 26929 2\nnext\nnext\nfinish",
       cat({head,
            {"job 28", "job 6 " + q(" "), "job 60 1", "job 43 " + q("fancy.cov"),
             "job 8 " + q(" "), "job 2 " + q("Fax#555"), "job 4 " + q("555"), "job 69 0",
             "job 10"}})},
      {"off-peak delivery of a typed recipient", 0, false, {}, {},
       "next\ntype 26918 555\nnext\nclick 26919\nnext\nclick 26952\nclick 26944\nok\nnext\n"
       "click 26922\nfinish",
       cat({head,
            {"job 28", "job 6 " + q(" "), "job 60 1", "job 41 1", "job 8 " + q(" "),
             "job 2 " + q("Fax#555"), "job 4 " + q("555"), "job 23 1", "job 69 1",
             "job 10"}})},
      {"hold in the outbox", 0, false, {}, {},
       "next\ntype 26918 555\nnext\nclick 26919\nnext\nclick 26952\nclick 26945\nok\nnext\nfinish",
       cat({head,
            {"job 28", "job 6 " + q(" "), "job 60 1", "job 41 1", "job 8 " + q(" "),
             "job 2 " + q("Fax#555"), "job 4 " + q("555"), "job 25 1", "job 69 0",
             "job 10"}})},
      {"a cover box ticked and unticked again sends no cover", 0, false, {}, {},
       "next\ntype 26918 555\nnext\nclick 26919\nclick 26919\nnext\nclick 26924\nfiles %A\nnext\n"
       "finish",
       cat({head,
            {"job 28", "job 6 " + q(" "), "job 60 0", "job 38 " + q("%A"),
             "job 2 " + q("Fax#555"), "job 4 " + q("555"), "job 69 0", "job 10"}})},
      {"cancel drops the job", 0, false, {}, {}, "next\ncancel",
       cat({head, {"job 28", "job 11"}})},
  };
}

class FinishSequence : public WizardTest {};

TEST_F(FinishSequence, DispatchCallsFollowTheFinishOrder) {
  for (const finish_case& c : cases()) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Object(c.cfg);
    if (c.split) kit_settings_set(&app_->settings, 1040, 32080, "1");
    for (const auto& cv : c.covers) CoverValue(cv.first, cv.second);
    std::string a = File("one.tif"), b = File("two.tif");
    kit_ui_script(app_, subst(c.script, a, b));
    bool ends_with_finish = c.script.size() >= 6 &&
                            c.script.compare(c.script.size() - 6, 6, "finish") == 0;
    EXPECT_EQ(ExecuteFaxWizard(main_, session_, c.print_item), ends_with_finish ? 1 : 0);
    std::vector<std::string> want;
    for (const std::string& s : c.calls) want.push_back(subst(s, a, b));
    EXPECT_EQ(Calls(), want);
    EXPECT_TRUE(app_->trace.empty()) << app_->trace.front();
  }
}

// Every call of the finish sequence is made to fail in turn. The job is
// then never sent: no Send reaches the object, the spool file stays empty,
// the job is dropped, the typed recipient is not added to the phonebook,
// and the user is told once.
TEST_F(FinishSequence, AFailingCallAnywhereInTheFillDropsTheJob) {
  struct run {
    const char* name;
    int print_item;
    bool covers;  // registry cover list present
    const char* script;
  } runs[] = {
      {"typed recipient added to the phonebook, cover file, files, schedule, preview", 0, true,
       "next\ntype 26915 Dana Scully\ntype 26918 5550199\nclick 26916\nnext\n"
       "type 26921 Report\nclick 26919\nselect 26929 1\ntype 26920 See attached\nnext\n"
       "click 26924\nfiles %A %B\nclick 26952\nclick 26943\ntype 26970 12/31/2026\n"
       "type 26969 10:30:00\nok\nnext\nclick 26922\nprobe\nfinish"},
      {"print job to two persons and a group, held in the outbox", 4, false,
       "next\nselect 26912 0 1 2\nnext\nclick 26919\nnext\nclick 26924\nfiles %A\n"
       "click 26952\nclick 26945\nok\nnext\nprobe\nfinish"},
  };
  for (const run& r : runs) {
    SCOPED_TRACE(r.name);
    // The run as it goes without a failure: every call, and how many calls
    // the job object had before Finish.
    std::vector<std::pair<int, std::string>> good;  // target, call text
    size_t before_finish = 0;
    std::string script, phonebook_before;
    // Call texts without the fixture's own directory, which each run has anew.
    auto Unrooted = [&](std::string t) {
      for (size_t p; (p = t.find(dir_)) != std::string::npos;) t.replace(p, dir_.size(), "%D");
      return t;
    };
    auto prepare = [&](int fail_call) {
      TearDown();
      SetUp();
      sendfax_config cfg;
      cfg.fail_call = fail_call;
      cfg.spool_path = dir_ + "/spool";
      Object(cfg);
      if (r.covers) {
        CoverValue("memo.cov", "Memo");
        CoverValue("fancy.cov", "Fancy");
      }
      script = subst(r.script, File("one.tif"), File("two.tif"));
      phonebook_before = pb_session_text(session_);
    };
    prepare(0);
    app_->probe = [&](const kit_action&) { before_finish = sendfax_calls(sendfax_last(app_)).size(); };
    ASSERT_EQ(Run(script, r.print_item), 1);
    for (const sendfax_call& c : sendfax_calls(sendfax_last(app_)))
      good.push_back({c.target, Unrooted(sendfax_call_text(c))});
    ASSERT_EQ(good.back().second, "job 10");
    ASSERT_EQ(Job().state, 1);
    EXPECT_NE(ReadFile(dir_ + "/spool"), "");
    // Job-object call numbers of the finish sequence (Send excluded).
    std::vector<int> positions;
    int n = 0;
    for (size_t i = 0; i + 1 < good.size(); i++) {
      if (good[i].first != 0) continue;
      n++;
      if (i >= before_finish) positions.push_back(n);
    }
    ASSERT_GT(positions.size(), 8u);

    for (int pos : positions) {
      prepare(pos);
      std::vector<std::string> want;
      int k = 0;
      for (const auto& c : good) {
        want.push_back(c.second);
        if (c.first == 0 && ++k == pos) break;
      }
      SCOPED_TRACE("failing call " + std::to_string(pos) + ": " + want.back());
      want.push_back("job 11");
      app_->probe = nullptr;
      EXPECT_EQ(Run(script, r.print_item), 0);
      std::vector<std::string> got;
      for (const std::string& c : Calls()) got.push_back(Unrooted(c));
      EXPECT_EQ(got, want);
      EXPECT_EQ(Job().state, 2);
      EXPECT_EQ(ReadFile(dir_ + "/spool"), "");
      EXPECT_EQ(pb_session_text(session_), phonebook_before);
      ASSERT_FALSE(app_->boxes.empty());
      EXPECT_EQ(app_->boxes.back().text,
                "Send Fax Wizard could not hand the fax over to Sendara, so it was not sent.");
      EXPECT_EQ(app_->boxes.back().caption, "Error");
      int automation_boxes = 0;
      for (const kit_box& b : app_->boxes) automation_boxes += b.caption == "Automation";
      EXPECT_EQ(automation_boxes, 0);
    }
  }
}

// A failure while the job is set up (here handing over the print item)
// leaves no wizard and no job to send; the user is told.
TEST_F(FinishSequence, AFailingCallAtSetUpShowsNoWizard) {
  sendfax_config cfg;
  cfg.fail_call = 2;  // SetPrintItem, the call after SubObject
  Object(cfg);
  bool shown = false;
  app_->probe = [&](const kit_action&) { shown = true; };
  EXPECT_EQ(Run("probe\nnext\ntype 26918 555\nfinish", 8), 0);
  EXPECT_FALSE(shown);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"job 1", "sub 5 1", "job 70 8"}));
  ASSERT_EQ(app_->boxes.size(), 1u);
  EXPECT_EQ(app_->boxes[0].caption, "Error");
  EXPECT_EQ(app_->boxes[0].text,
            "Send Fax Wizard could not hand the fax over to Sendara, so it was not sent.");
}

TEST_F(FinishSequence, IntroOnlyFinishWritesTheSettingAndAsksForTheSendDialog) {
  EXPECT_EQ(Run("click 26913\nfinish"), 1);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"job 1", "sub 5 1", "job 11"}));
  const std::string* v = kit_settings_get(&app_->settings, 32220, 32221);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, "1");
  ASSERT_EQ(main_->posted.size(), 1u);
  EXPECT_EQ(main_->posted[0].msg, kit_register_message("show send dialog"));
  EXPECT_EQ(main_->posted[0].wp, 0u);
  EXPECT_EQ(main_->posted[0].lp, 0);
}

TEST_F(FinishSequence, PrintJobWithTheIntroBoxTickedWritesTheSettingWhenTheWindowGoes) {
  struct row {
    const char* script;
    int result;
    const char* last_call;
  } rows[] = {
      {"click 26913\ncancel", 0, "job 11"},
      {"click 26913\nnext\ntype 26918 555\nfinish", 1, "job 10"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.script);
    TearDown();
    SetUp();
    bool written_during_run = false;
    app_->probe = [&](const kit_action&) {
      written_during_run = kit_settings_get(&app_->settings, 32220, 32221) != nullptr;
    };
    EXPECT_EQ(Run(std::string(r.script) + "\nprobe", 5), r.result);
    const std::string* v = kit_settings_get(&app_->settings, 32220, 32221);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, "1");
    EXPECT_FALSE(written_during_run);
    EXPECT_EQ(Calls().back(), r.last_call);
    EXPECT_TRUE(main_->posted.empty());
  }
}

TEST_F(FinishSequence, SendAnswerOneAloneShowsTheSubmissionError) {
  for (int answer : {0, 1, 2}) {
    SCOPED_TRACE(answer);
    TearDown();
    SetUp();
    sendfax_config cfg;
    cfg.send_answer = answer;
    Object(cfg);
    CoverValue("memo.cov", "Memo");  // no registry warning in the way
    EXPECT_EQ(Run("next\ntype 26918 555\nnext\nclick 26919\nfinish\nanswer 1"), 1);
    EXPECT_EQ(Calls().back(), "job 10");
    if (answer == 1) {
      ASSERT_EQ(app_->boxes.size(), 1u);
      EXPECT_EQ(app_->boxes[0].text, "Error occurred during fax submission.");
      EXPECT_EQ(app_->boxes[0].caption, "Error");
      EXPECT_EQ(app_->boxes[0].flags, (unsigned)MB_OK);
      EXPECT_EQ(Job().state, 3);
    } else {
      EXPECT_TRUE(app_->boxes.empty());
      EXPECT_EQ(Job().state, 1);
    }
  }
}

TEST_F(FinishSequence, PrintItemPassesItsLowSixteenBitsOnlyWhenPositive) {
  struct row {
    int id;
    std::vector<std::string> head;
  } rows[] = {
      {0, {"job 1", "sub 5 1", "job 11"}},
      {-4, {"job 1", "sub 5 1", "job 11"}},
      {12, {"job 1", "sub 5 1", "job 70 12", "job 11"}},
      {70000, {"job 1", "sub 5 1", "job 70 4464", "job 11"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.id);
    TearDown();
    SetUp();
    EXPECT_EQ(Run("cancel", r.id), 0);
    EXPECT_EQ(Calls(), r.head);
  }
}

TEST_F(FinishSequence, NextOnTheLastPageActsAsFinish) {
  bool was_last = false;
  app_->probe = [&](const kit_action&) {
    CFxWizSheet* s = Sheet();
    was_last = s->m_nCurPage == s->GetPageCount() - 1 && !s->IsNextEnabled();
    s->GoNext();
  };
  EXPECT_EQ(Run("next\ntype 26918 555\nnext\nclick 26919\nnext\nnext\nprobe\ncancel"), 1);
  EXPECT_TRUE(was_last);
  EXPECT_EQ(Calls().back(), "job 10");
  EXPECT_EQ(Job().recipients.size(), 1u);
}

}  // namespace
