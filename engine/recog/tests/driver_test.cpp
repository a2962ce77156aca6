// The line driver: words, line ends, region ends and page ends through
// line_next on a scripted page; the verifier's cut, the drop test and
// settling.
#include <core/host.h>
#include <page/region.h>
#include <recog/cluster.h>
#include <recog/line.h>

#include <string>
#include <vector>

#include "page_script.h"

namespace {

const bool registered = cluster_env_register();

class Driver : public ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    region_remove_list(REG_EVERY, 0);
    region_rewind(REG_EVERY);
    rec_set_resolution(300, 300);
    line_page_setup();
    for (CLU_STEP& s : cluster_step_table) s.routine = nullptr;
  }
  void TearDown() override {
    line_pool_destroy();
    host_script_stop_after(0);
    region_remove_list(REG_EVERY, 0);
    ScriptPage::current() = nullptr;
    ClusterTest::TearDown();
  }

  // Two regions side by side, two lines of two words each.
  ScriptPage two_regions() {
    const int r1 = ScriptPage::make_region(0, 0, 999, 999);
    const int r2 = ScriptPage::make_region(1000, 0, 1999, 999);
    ScriptPage p;
    p.lines = {
        {r1, 100, 130, {{100, 160, "ab"}, {190, 250, "cd"}}},
        {r1, 200, 230, {{100, 160, "ef"}, {190, 250, "gh"}}},
        {r2, 100, 130, {{1100, 1160, "ij"}, {1190, 1250, "kl"}}},
        {r2, 200, 230, {{1100, 1160, "mn"}, {1190, 1250, "op"}}},
    };
    return p;
  }

  // line_next until a page end; each result as text: a word, '/' line
  // end, 'R<h>' region end, or the code.
  static std::vector<std::string> drive(int limit = 100) {
    std::vector<std::string> out;
    int16_t region = 0;
    for (int i = 0; i < limit; i++) {
      KDL_CLUSTER* w = nullptr;
      const int r = line_next(&w, &region);
      if (r == 0) {
        out.push_back(texts(w));
        clu_forget_output(w);
        clu_destroy(w);
      } else if (r == -3) {
        out.push_back("/");
      } else if (r == -5) {
        out.push_back("R" + std::to_string(region));
      } else {
        out.push_back(std::to_string(r));
        if (r == -6 || r == -7 || r == -8) break;
      }
    }
    return out;
  }
};

TEST_F(Driver, TwoRegionsInListOrder) {
  ScriptPage p = two_regions();
  p.install();
  const std::vector<std::string> want = {"a|b", "c|d", "/", "e|f", "g|h", "/", "R1",
                                         "i|j", "k|l", "/", "m|n", "o|p", "/", "R2", "-8"};
  EXPECT_EQ(drive(), want);
  line_pool_destroy();
  EXPECT_EQ(fixed_pools_live(), 0);
}

TEST_F(Driver, RegionWithoutWordsIsNeverReported) {
  const int r1 = ScriptPage::make_region(0, 0, 999, 999);
  ScriptPage::make_region(1000, 0, 1999, 999);
  ScriptPage p;
  p.lines = {{r1, 100, 130, {{100, 160, "ab"}}}};
  p.install();
  EXPECT_EQ(drive(), (std::vector<std::string>{"a|b", "/", "R1", "-8"}));
}

TEST_F(Driver, StopGivesMinus6OnceAndTheNextCallStartsAfresh) {
  ScriptPage p = two_regions();
  p.install();
  host_script_install(nullptr);
  host_script_stop_after(4);
  const std::vector<std::string> first = drive();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back(), "-6");
  EXPECT_EQ(line_drv.held, nullptr);
  EXPECT_EQ(line_drv.last_result, 0);
  // With the stop lifted the driver goes on from what is left; the saved
  // result does not repeat -6.
  host_script_stop_after(0);
  eng_status_set(1, -4);
  const std::vector<std::string> rest = drive();
  EXPECT_NE(rest.front(), "-6");
  EXPECT_EQ(rest.back(), "-8");
}

TEST_F(Driver, AStopAtAnyProgressCallEndsWithMinus6AndLeavesNothing) {
  // The number of progress calls of a whole run bounds the stop points.
  {
    ScriptPage p = two_regions();
    p.install();
    host_script_install(nullptr);
    drive();
  }
  const int calls = host_script_counts()->interacts[1];
  ASSERT_GT(calls, 4);
  for (int n = 1; n <= calls; n++) {
    SCOPED_TRACE(n);
    TearDown();
    SetUp();
    static int cleanups;
    cleanups = 0;
    rec_engine_calls.recognition_cleanup = [] { cleanups++; };
    ScriptPage p = two_regions();
    p.install();
    host_script_install(nullptr);
    host_script_stop_after(n);
    const std::vector<std::string> got = drive();
    EXPECT_EQ(got.back(), "-6");
    EXPECT_EQ(cleanups, 1);
    // What the clean-up frees at the end of recognition: the lines and
    // the scheduler; then no recognition record is left.
    clu_sched_reset();
    line_pool_destroy();
    EXPECT_EQ(fixed_pools_live(), 0);
    eng_status_set(1, -4);
  }
}

// One line of one word held by the driver, as line_drive leaves it.
struct Held {
  KDL_LINE* line;
  KDL_CLUSTER* word;
};

TEST_F(Driver, VerifierCut) {
  struct Case {
    int cut;  // box index carrying the word end; -1 none
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {-1, {"a|b|c|d", "/"}},
      {3, {"a|b|c|d", "/"}},
      {1, {"a|b", "c|d", "/"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cut);
    KDL_LINE* l = line_alloc();
    KDL_CLUSTER* w = word(100, 100, 180, 130);
    for (const char* t : {"a", "b", "c", "d"}) add_box(w, t);
    chain(l, {w});
    int i = 0;
    for (KDL_BOX* b = w->boxes; b; b = b->next, i++)
      if (i == k.cut) {
        b->guesses->state |= 0x0080;
        b->guesses->sources |= GSRC_VERIFY;
      }
    line_drv.pending = w;
    line_drv.held = l;
    line_drv.last_result = 0;
    std::vector<std::string> got;
    int16_t region = 0;
    for (int n = 0; n < 4; n++) {
      KDL_CLUSTER* out = nullptr;
      const int r = line_next(&out, &region);
      if (r != 0) {
        got.push_back(r == -3 ? "/" : std::to_string(r));
        break;
      }
      got.push_back(texts(out));
      EXPECT_EQ(out->next, nullptr);
      EXPECT_EQ(out->prev, nullptr);
      clu_destroy(out);
    }
    EXPECT_EQ(got, k.want);
    line_drv = {};
    line_release(l);
  }
}

TEST_F(Driver, WordEndOnAnUnsettledCandidateIsFatal1004) {
  KDL_LINE* l = line_alloc();
  KDL_CLUSTER* w = word(100, 100, 180, 130);
  for (const char* t : {"a", "b", "c"}) add_box(w, t);
  chain(l, {w});
  w->boxes->guesses->state |= 0x0080;  // not settled: passed over
  w->boxes->next->guesses->state |= 0x0080;
  w->boxes->next->guesses->sources |= GSRC_VERIFY;
  line_drv.pending = w;
  line_drv.held = l;
  KDL_CLUSTER* out = nullptr;
  int16_t region = 0;
  ASSERT_EQ(line_next(&out, &region), 0);
  EXPECT_EQ(eng_status_get(17), 1004);
  EXPECT_EQ(texts(out), "a|b");
  clu_destroy(out);
  ASSERT_EQ(line_next(&out, &region), 0);
  EXPECT_EQ(texts(out), "c");
  clu_destroy(out);
  line_drv = {};
  line_release(l);
}

TEST_F(Driver, MarkerIsStripped) {
  KDL_CLUSTER* w = word(0, 0, 10, 10);
  add_box(w, "\x87" "ab");
  add_box(w, "c");
  clu_strip_marker(w);
  EXPECT_EQ(texts(w), "ab|c");
  clu_destroy(w);
}

TEST_F(Driver, DropTest) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    int height;  // bottom - top
    bool accepted;
    bool dropped;
  };
  const std::vector<Case> cases = {
      {"11 characters, 9 thin", {"lll1I", "iil", "lab"}, 30, false, true},
      {"10 characters, 9 thin", {"lll1I", "iil", "la"}, 30, false, false},
      {"thin but accepted", {"lll1I", "iil", "lab"}, 30, true, false},
      {"11 rows at 300 dpi", {"ab"}, 11, false, true},
      {"12 rows at 300 dpi", {"ab"}, 12, false, false},
  };
  EXPECT_EQ(line_drv.min_height, 12);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int before = fixed_pools_live();
    KDL_LINE* l = line_alloc();
    std::vector<KDL_CLUSTER*> ws;
    int x = 100;
    for (const std::string& t : k.words) {
      KDL_CLUSTER* w = word(x, 100, x + 40, 100 + k.height);
      x += 60;
      for (size_t i = 0; i < t.size(); i += 2) add_box(w, t.substr(i, 2).c_str());
      if (k.accepted) w->flags |= CLU_ACCEPTED;
      ws.push_back(w);
    }
    KDL_CLUSTER* prev = nullptr;
    for (KDL_CLUSTER* w : ws) {
      w->line = l;
      w->prev = prev;
      if (prev) prev->next = w;
      else l->first = w;
      prev = w;
    }
    l->last = prev;
    line_recompute(l);
    const int r = line_drop_test(l);
    EXPECT_EQ(r, k.dropped ? 1 : 0);
    if (r) {
      EXPECT_EQ(fixed_pools_live(), before);  // words, boxes, guesses and the line went
    } else {
      while (l->first) clu_destroy(l->first);
      line_release(l);
    }
  }
}

TEST_F(Driver, RejectOnlyWordIsDestroyedWithItsLastLine) {
  const int h = ScriptPage::make_region(0, 0, 999, 999);
  KDL_LINE** head = line_region_head(h);
  ASSERT_NE(head, nullptr);
  clu_est_calls.destroy = script_est_destroy;
  auto listed_line = [h](std::initializer_list<KDL_CLUSTER*> words) {
    KDL_LINE* l = line_alloc();
    l->estimate = new KDL_ESTIMATE{};
    for (KDL_CLUSTER* w : words) w->region = int16_t(h);
    chain(l, words);
    return l;
  };
  KDL_CLUSTER* a = word(100, 100, 150, 130);
  KDL_CLUSTER* b = word(200, 100, 250, 130);
  add_box(a, "\x89");
  add_box(a, "\x89\x89");
  add_box(b, "ok");
  KDL_LINE* l = listed_line({a, b});
  KDL_CLUSTER* d = word(100, 200, 150, 230);
  add_box(d, "\x89");
  KDL_LINE* m = listed_line({d});
  *head = l;
  l->next = m;
  m->prev = l;
  // a goes; its line keeps b and shrinks to it.
  EXPECT_EQ(line_settle_cluster(a), 0);
  EXPECT_EQ(l->first, b);
  EXPECT_EQ(l->left, 200);
  // d was its line's last word: the line goes too and leaves the list.
  const int before = fixed_pools_live();
  EXPECT_EQ(line_settle_cluster(d), 0);
  EXPECT_EQ(l->next, nullptr);
  EXPECT_EQ(fixed_pools_live(), before - 4);  // cluster, box, guess, line
  // A box without candidates stays; the word is settled in its line.
  KDL_CLUSTER* e = word(300, 100, 350, 130);
  e->region = int16_t(h);
  add_box(e, "\x89");
  add_box(e, nullptr);
  e->line = l;
  e->prev = b;
  b->next = e;
  l->last = e;
  EXPECT_EQ(line_settle_cluster(e), 1);
  EXPECT_EQ(texts(e), "-");
}

}  // namespace
