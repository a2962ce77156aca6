// The cluster scheduler on scripted steps, estimate answers and cluster
// building.
#include <core/values.h>
#include <recog/cluster.h>
#include <recog/line.h>

#include <functional>
#include <string>

#include "cluster_support.h"

namespace {

const bool registered = cluster_env_register();

// What each row does, and the trace of the rows called ("<row>").
std::function<void(KDL_CLUSTER**, int)> behave[CLU_STEPS];
std::string trace;

template <int I>
int step(void* slot, int mode) {
  trace += char('0' + I);
  if (behave[I]) behave[I](static_cast<KDL_CLUSTER**>(slot), mode);
  return 0;
}

const CLU_STEP_FN kSteps[CLU_STEPS] = {step<0>, step<1>, step<2>, step<3>,
                                       step<4>, step<5>, step<6>, step<7>};

// Estimate answers: a script per call, 0 when it has run out.
std::vector<int> est_answers;
size_t est_at;
std::string est_modes;
int est_step(KDL_CLUSTER**, int mode) {
  est_modes += char('0' + mode);
  return est_at < est_answers.size() ? est_answers[est_at++] : 0;
}

// Cluster building: one word per batch, then the end code.
int words_to_build;
int end_code;
int built_region = 1;
int collect_script() {
  if (words_to_build <= 0) return end_code;
  words_to_build--;
  KDL_LINE* b = line_alloc();
  KDL_CLUSTER* c = clu_alloc();
  const int y = 100 + 50 * words_to_build;
  c->left = 10, c->right = 60, c->top = int16_t(y), c->bottom = int16_t(y + 20);
  c->flags = CLU_NEW;
  c->region = int16_t(built_region);
  c->line = b;
  b->first = b->last = c;
  b->top = c->top, b->bottom = c->bottom, b->left = c->left, b->right = c->right;
  clu_bld.queue = b;
  return 0;
}

class Scheduler : public ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    for (int i = 0; i < CLU_STEPS; i++) {
      cluster_step_table[i].routine = kSteps[i];
      behave[i] = nullptr;
    }
    // The usual steps: words built, position rules and fonts done, the
    // lexicon step done (accepting when `accept`).
    behave[0] = [](KDL_CLUSTER** s, int) { (*s)->flags |= CLU_WORDS_BUILT; };
    behave[1] = [](KDL_CLUSTER** s, int) { (*s)->flags |= CLU_RULES_DONE; };
    behave[4] = [this](KDL_CLUSTER** s, int) { (*s)->flags |= CLU_LEX_DONE | (accept ? uint32_t(CLU_ACCEPTED) : 0u); };
    behave[7] = [](KDL_CLUSTER** s, int) { (*s)->flags |= CLU_FONT_DONE; };
    trace.clear();
    est_answers.clear();
    est_at = 0;
    est_modes.clear();
    clu_est_calls.cluster_step = est_step;
    words_to_build = 0;
    end_code = -8;
    clu_bld.collect = collect_script;
    saved15 = eng_value_get(15);
    saved10 = eng_value_get(10);
    saved16 = eng_value_get(16);
    eng_value_set(15, -30000);
    eng_value_set(10, 0);
  }
  void TearDown() override {
    eng_value_set(15, saved15);
    eng_value_set(10, saved10);
    eng_value_set(16, saved16);
    ClusterTest::TearDown();
  }
  KDL_CLUSTER* scheduled(int serial = 100) {
    KDL_CLUSTER* c = word(10, 10, 60, 30);
    c->flags = CLU_PASS_DONE | CLU_WPASS_DONE;
    c->serial = uint16_t(serial);
    clu_sched_insert(clu_sched.tail, c);
    return c;
  }
  bool accept = false;
  int32_t saved15 = 0, saved10 = 0, saved16 = 0;
};

// One sweep or a run of sweeps on one cluster: the rows called, and the
// sweep results.
TEST_F(Scheduler, StepTracesOfSweeps) {
  struct Case {
    const char* name;
    bool accept;
    std::function<void()> script;   // changes to the usual steps
    std::vector<int> modes;         // sweeps run, in order
    std::string trace;              // rows called, '|' between sweeps
    std::vector<int> results;
  };
  const std::vector<Case> cases = {
      {"first sweep skips the passes", false, [] {}, {0}, "0147", {2}},
      {"accepted: row 6 in the first sweep", true, [] {}, {0}, "01467", {2}},
      {"later sweeps run the passes, row 6 again with 0x4 set", true, [] {}, {0, 1, 1},
       "01467|12356|2356", {2, 1, 1}},
      {"a pass that is done stays skipped", true,
       [] { behave[2] = [](KDL_CLUSTER** s, int) { (*s)->flags |= CLU_PASS_DONE; }; }, {0, 1},
       "01467|1236", {2, 1}},
      {"a step destroying the cluster ends the sweep", false,
       [] { behave[1] = [](KDL_CLUSTER** s, int) { clu_destroy(*s), *s = nullptr; }; }, {0}, "01", {-1}},
      {"words never built: the re-sweep is bounded", false, [] { behave[0] = nullptr; }, {0},
       "0147014014014", {2}},
      {"finished: no re-sweep", false,
       [] { behave[0] = [](KDL_CLUSTER** s, int) { (*s)->flags |= CLU_FINISHED; }; }, {0}, "07", {2}},
      {"a final sweep ends with -1", false, [] {}, {0, 2}, "0147|1235", {2, -1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    accept = k.accept;
    k.script();
    KDL_CLUSTER* c = scheduled();
    std::string got;
    std::vector<int> results;
    for (int m : k.modes) {
      if (!got.empty()) got += '|';
      trace.clear();
      KDL_CLUSTER* s = c;
      results.push_back(clu_run_steps(&s, m));
      got += trace;
      if (!s) break;
    }
    EXPECT_EQ(got, k.trace);
    EXPECT_EQ(results, k.results);
    if (results.back() == -1 && k.modes.size() == 1) {
      EXPECT_TRUE(waiting().empty());
    }
    TearDown();
  }
}

TEST_F(Scheduler, DeferralsBeforeThePassLimit) {
  for (int mode : {0, 3}) {
    SCOPED_TRACE(mode);
    eng_value_set(16, mode);
    clu_page_mode_setup();
    KDL_CLUSTER* c = scheduled();
    std::vector<int> results;
    for (int r = 0, m = 0; r != 3 && results.size() < 10; m = 1) {
      KDL_CLUSTER* s = c;
      r = clu_run_steps(&s, m);
      results.push_back(r);
    }
    // Waiting after the first pass, then deferred until the limit: three
    // times in all, four in recognition mode 3.
    EXPECT_EQ(results, mode == 3 ? (std::vector<int>{2, 1, 1, 1, 3}) : (std::vector<int>{2, 1, 1, 3}));
    EXPECT_EQ(c->schedule_state, CLU_STATE_LIMIT);
    EXPECT_EQ(c->retry_batch, 65535);
    clu_destroy(c);
  }
}

TEST_F(Scheduler, EstimateModesAndCompletion) {
  KDL_CLUSTER* c = scheduled();
  est_answers = {0, 0, 0, 1};
  KDL_CLUSTER* s = c;
  EXPECT_EQ(clu_run_steps(&s, 0), 2);
  // State 2 is asked with 0 before the sweep, then with the sweep mode.
  EXPECT_EQ(clu_run_steps(&s, 2), 0);
  EXPECT_EQ(est_modes, "0002");
  EXPECT_EQ(eng_status_get(3), 1);
  clu_destroy(c);
  est_modes.clear();
  c = scheduled();
  c->schedule_state = CLU_STATE_DEFERRED;
  s = c;
  est_answers = {0, 0};
  est_at = 0;
  clu_run_steps(&s, 2);
  EXPECT_EQ(est_modes, "12");
}

TEST_F(Scheduler, PageEndCodes) {
  struct Case {
    int end;
    int words;
    std::vector<int> results;  // clu_schedule results in order
  };
  // Every word waits after its first sweep; the estimate step never says
  // complete, so waiting words are finished only by forcing.
  const std::vector<Case> cases = {
      {-8, 3, {-8}},
      {-7, 3, {0, 0, 0, -7}},
      {-7, 0, {-7}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.end);
    SetUp();
    end_code = k.end;
    words_to_build = k.words;
    std::vector<int> got;
    for (int i = 0; i < 8; i++) {
      KDL_CLUSTER* out = nullptr;
      const int r = clu_schedule(&out);
      got.push_back(r);
      if (r == 0) {
        EXPECT_NE(out, nullptr);
        clu_destroy(out);
      } else {
        break;
      }
    }
    EXPECT_EQ(got, k.results);
    if (k.end == -8) {
      EXPECT_EQ(waiting().size(), size_t(k.words));
    }
    TearDown();
  }
}

TEST_F(Scheduler, EngineValue15ForcesBySerial) {
  eng_value_set(15, 50);
  KDL_CLUSTER* low = scheduled(50);
  low->schedule_state = CLU_STATE_LIMIT;  // would never run again
  KDL_CLUSTER* high = scheduled(51);
  high->schedule_state = CLU_STATE_LIMIT;
  end_code = -7;
  KDL_CLUSTER* out = nullptr;
  EXPECT_EQ(clu_schedule(&out), 0);
  EXPECT_EQ(out, low);
  clu_destroy(out);
  // Serial 51 is not forced by serial; with nothing left to build it is
  // forced as the head once building has ended.
  EXPECT_EQ(clu_schedule(&out), 0);
  EXPECT_EQ(out, high);
  clu_destroy(out);
  eng_value_set(15, -30000);
  clu_sched.pending = 0;
  KDL_CLUSTER* c = scheduled(1);
  c->schedule_state = CLU_STATE_LIMIT;
  end_code = -8;
  EXPECT_EQ(clu_schedule(&out), -8);
  EXPECT_EQ(waiting().size(), 1u);
}

TEST_F(Scheduler, StopRunsTheCleanUpAndGivesMinus6) {
  static int cleanups;
  cleanups = 0;
  rec_engine_calls.recognition_cleanup = [] { cleanups++; };
  scheduled();
  eng_status_set(1, 4);
  KDL_CLUSTER* out = nullptr;
  EXPECT_EQ(clu_schedule(&out), -6);
  EXPECT_EQ(cleanups, 1);
  EXPECT_EQ(out, nullptr);
}

TEST_F(Scheduler, StatusCounters) {
  // Two words built and completed by the estimate step at once; one of
  // them is all reject marks.
  words_to_build = 2;
  end_code = -8;
  est_answers = {1, 1};
  // The estimate step answers before the first sweep: the words get
  // their boxes at building time.
  clu_bld.collect = [] {
    const int r = collect_script();
    if (r == 0) {
      static int k = 0;
      if (k++ % 2 == 0) {
        add_box(clu_bld.queue->first, "ab");
        add_box(clu_bld.queue->first, nullptr);
      } else {
        add_box(clu_bld.queue->first, "\x89");
      }
    }
    return r;
  };
  KDL_CLUSTER* out = nullptr;
  ASSERT_EQ(clu_schedule(&out), 0);
  clu_destroy(out);
  ASSERT_EQ(clu_schedule(&out), 0);
  clu_destroy(out);
  // Built 2 - 1 rejected, completed 2 - 1; characters: 1 for the word, 2
  // for "ab", 1 for the box without candidates.
  EXPECT_EQ(eng_status_get(2), 1);
  EXPECT_EQ(eng_status_get(3), 1);
  EXPECT_EQ(eng_status_get(4), 4);
  EXPECT_EQ(eng_status_get(5), 3);
}

TEST_F(Scheduler, PercentRecognisedIn64Bits) {
  // A dense 600-dpi page: 100 x done x lowest passes 2^31.
  eng_status_set(2, 30000);
  eng_status_set(3, 20000);
  clu_bld.lowest_row = 6000;
  clu_sched.page_rows = 6600;
  EXPECT_EQ(clu_progress(), int32_t(int64_t(100) * 20000 * 6000 / (int64_t(30000) * 6600)));
  EXPECT_EQ(eng_status_get(6), 60);
  clu_bld.lowest_row = 0;
  eng_status_set(6, 0);
  EXPECT_EQ(clu_progress(), 66);
  clu_sched.page_rows = 0;
  clu_bld.lowest_row = 10;
  eng_status_set(6, 0);
  EXPECT_EQ(clu_progress(), 0);
}

TEST_F(Scheduler, WaitReasons) {
  KDL_CLUSTER* c = scheduled();
  c->schedule_state = CLU_STATE_DEFERRED;
  c->retry_templates = 1000;
  c->retry_batch = 5;
  clu_bld.batches_taken = 4;
  EXPECT_EQ(clu_wait_reason(c), 1);
  clu_bld.batches_taken = 5;
  EXPECT_EQ(clu_wait_reason(c), 0);
  c->schedule_state = CLU_STATE_LIMIT;
  EXPECT_EQ(clu_wait_reason(c), 3);
  c->schedule_state = CLU_STATE_FIRST_DONE;
  EXPECT_EQ(clu_wait_reason(c), 0);  // no line
  KDL_LINE* l = line_alloc();
  chain(l, {c});
  c->region = 1;
  rec_collect_frontier = 1000;
  EXPECT_EQ(clu_wait_reason(c), 0);
  rec_collect_frontier = 0;  // collection has not reached the line yet
  EXPECT_EQ(clu_wait_reason(c), 2);
}

}  // namespace
