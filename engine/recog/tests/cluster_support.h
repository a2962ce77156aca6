// cluster_support.h: what the cluster, scheduler, driver and placement
// tests share.
//   set-up:   cluster_env_register (the recognition pools and the cluster,
//             scheduler and line pools), ClusterTest (saves and restores
//             the step table and the seams, clears the recognition pools)
//   records:  word, add_box, add_fragment, chain, waiting, texts,
//             fixed_pools_live
#pragma once
#include <page/region.h>
#include <recog/cluster.h>
#include <recog/line.h>
#include <recog/vfy.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "recog_support.h"

class ClusterEnv : public RecogEnv {
 public:
  void SetUp() override {
    RecogEnv::SetUp();
    ASSERT_EQ(clu_pool_init(), 0);
    ASSERT_EQ(clu_sched_init(), 0);
    ASSERT_EQ(line_pool_init(), 0);
    ASSERT_EQ(region_init(), 0);
  }
};

inline bool cluster_env_register() {
  static bool done = (::testing::AddGlobalTestEnvironment(new ClusterEnv), true);
  return done;
}

// Live objects of the fixed-size recognition pools (all but the spans).
inline int fixed_pools_live() {
  int n = 0;
  for (int h = 1; h <= MEM_MAX_POOLS; h++) {
    const KDL_POOL* p = mem_pool_get(h);
    if (p && (p->category & MEM_CAT_RECOGNITION) && p->object_size != -1) n += p->live;
  }
  return n;
}

class ClusterTest : public ::testing::Test {
 protected:
  CLU_STEP saved_steps[CLU_STEPS];

  void SetUp() override {
    std::memcpy(saved_steps, cluster_step_table, sizeof saved_steps);
    clu_est_calls = {};
    rec_engine_calls = {};
    clu_sched_reset();
    clu_sched.max_passes = 4;
    clu_bld = {};
    line_drv = {};
    eng_status_set(17, 0);
    for (int t : {2, 3, 4, 5, 6}) eng_status_set(uint32_t(t), 0);
    eng_status_set(1, -int32_t(0x4));
    host_script_install(nullptr);
  }

  void TearDown() override {
    std::memcpy(cluster_step_table, saved_steps, sizeof saved_steps);
    clu_est_calls = {};
    rec_engine_calls = {};
    clu_sched_reset();
    clu_bld = {};
    line_drv = {};
    for (int h = 1; h <= MEM_MAX_POOLS; h++) {
      const KDL_POOL* p = mem_pool_get(h);
      if (p && (p->category & MEM_CAT_RECOGNITION) && p->object_size != -1) mem_pool_clear(h);
    }
    span_pool_reset();
    eng_status_set(1, -int32_t(0x4));
  }

  // A cluster with the box (left, top, right, bottom).
  static KDL_CLUSTER* word(int left, int top, int right, int bottom) {
    KDL_CLUSTER* c = clu_alloc();
    EXPECT_NE(c, nullptr);
    c->left = int16_t(left);
    c->top = int16_t(top);
    c->right = int16_t(right);
    c->bottom = int16_t(bottom);
    return c;
  }

  // Appends a box over the cluster's box with one candidate (null: none).
  static KDL_BOX* add_box(KDL_CLUSTER* c, const char* text, int score = 4000) {
    KDL_BOX* b = rec_box_alloc();
    EXPECT_NE(b, nullptr);
    b->top = c->top;
    b->bottom = c->bottom;
    b->left = c->left;
    b->right = c->right;
    if (text) rec_guess_add(b, reinterpret_cast<const uint8_t*>(text), nullptr, score, GSRC_CLASSIFIER);
    KDL_BOX** tail = &c->boxes;
    while (*tail) tail = &(*tail)->next;
    *tail = b;
    return b;
  }

  static KDL_FRAGMENT* fragment(int left, int top, int right, int bottom, int region = 1) {
    KDL_FRAGMENT* f = rec_fragment_alloc();
    EXPECT_NE(f, nullptr);
    std::memset(f, 0, sizeof *f);
    f->box = {int16_t(top), int16_t(bottom), int16_t(left), int16_t(right)};
    f->pixels = uint32_t((right - left + 1) * (bottom - top + 1));
    f->region = uint16_t(region);
    return f;
  }

  static KDL_FRAGMENT* add_fragment(KDL_CLUSTER* c, int left, int top, int right, int bottom) {
    KDL_FRAGMENT* f = fragment(left, top, right, bottom, c->region);
    KDL_FRAGMENT** tail = &c->fragments;
    while (*tail) tail = &(*tail)->next;
    *tail = f;
    return f;
  }

  // Makes the words the line's words, left to right.
  static void chain(KDL_LINE* l, std::initializer_list<KDL_CLUSTER*> words) {
    KDL_CLUSTER* prev = nullptr;
    for (KDL_CLUSTER* w : words) {
      w->line = l;
      w->prev = prev;
      w->next = nullptr;
      if (prev) prev->next = w;
      else l->first = w;
      prev = w;
    }
    l->last = prev;
    line_recompute(l);
  }

  static std::vector<KDL_CLUSTER*> waiting() {
    std::vector<KDL_CLUSTER*> v;
    for (KDL_CLUSTER* c = clu_sched.head; c; c = c->list_next) v.push_back(c);
    return v;
  }

  // The best texts of the boxes, joined with '|' ("-" for a box without
  // candidates).
  static std::string texts(const KDL_CLUSTER* c) {
    std::string s;
    for (const KDL_BOX* b = c->boxes; b; b = b->next) {
      if (!s.empty()) s += '|';
      s += b->guesses ? reinterpret_cast<const char*>(b->guesses->text) : "-";
    }
    return s;
  }
};
