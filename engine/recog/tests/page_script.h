// page_script.h: a scripted page for the line driver: text regions, lines
// of words handed to cluster building one line per collection call, and
// the estimate seam answering from the words' boxes.
//   page:      ScriptLine, ScriptPage (regions, the collection script)
//   estimates: script_est_update, script_est_destroy, script_est_complete
#pragma once
#include <page/region.h>
#include <recog/cluster.h>
#include <recog/estimate.h>
#include <recog/line.h>

#include <string>
#include <vector>

#include "cluster_support.h"

// Estimates made here are plain heap records; the seam's destroy frees
// them.
inline void script_est_destroy(KDL_ESTIMATE* e) {
  for (KDL_ESTENTRY*& head : e->lists)
    while (head) {
      KDL_ESTENTRY* n = head->next;
      delete head;
      head = n;
    }
  delete e;
}

inline KDL_ESTENTRY* script_entry(int value, int start, int end, int confidence) {
  auto* x = new KDL_ESTENTRY{};
  x->value = int16_t(value);
  x->start = int16_t(start);
  x->end = int16_t(end);
  x->confidence = uint16_t(confidence);
  x->count = 1;
  return x;
}

// A flat estimate: base line at the word's bottom, upper line at its top,
// both sure.
inline int script_est_update(KDL_ESTIMATE** out, KDL_CLUSTER* c, int16_t) {
  auto* e = new KDL_ESTIMATE{};
  e->box = {c->top, c->bottom, c->left, c->right};
  e->slope = 0x7FFF;
  e->lists[EST_BASE] = script_entry(c->bottom, c->left, c->right, 3);
  e->lists[EST_UPPER] = script_entry(c->top, c->left, c->right, 3);
  *out = e;
  return 1;
}

inline int script_est_complete(KDL_CLUSTER**, int) { return 1; }

struct ScriptWord {
  int left, right;
  std::string text;  // one box per character
};

struct ScriptLine {
  int region;
  int top, bottom;
  std::vector<ScriptWord> words;
};

// The page's text regions (handles in list order) and its lines, handed
// to building in order; then the end code.
struct ScriptPage {
  std::vector<ScriptLine> lines;
  size_t next = 0;
  int end_code = -8;

  static ScriptPage*& current() {
    static ScriptPage* p = nullptr;
    return p;
  }

  static int make_region(int left, int top, int right, int bottom) {
    KDL_POINT v[4] = {{int16_t(left), int16_t(top)}, {int16_t(right), int16_t(top)},
                      {int16_t(right), int16_t(bottom)}, {int16_t(left), int16_t(bottom)}};
    KDL_POLYGON p{4, {int16_t(top), int16_t(bottom), int16_t(left), int16_t(right)}, v};
    TAGOBJ kind{1, REG_KIND_TEXT, 0, nullptr};
    return region_create(REG_NEW, 1, &kind, &p);
  }

  static int collect() {
    ScriptPage* p = current();
    if (!p || p->next >= p->lines.size()) return p ? p->end_code : -8;
    const ScriptLine& s = p->lines[p->next++];
    // Collection has emitted down to this line; past the region's last
    // line nothing of it is to come.
    const bool last_of_region = p->next >= p->lines.size() || p->lines[p->next].region != s.region;
    rec_collect_frontier = last_of_region ? 32767 : s.bottom;
    KDL_LINE* b = line_alloc();
    KDL_CLUSTER* prev = nullptr;
    for (const ScriptWord& w : s.words) {
      KDL_CLUSTER* c = clu_alloc();
      c->left = int16_t(w.left);
      c->right = int16_t(w.right);
      c->top = int16_t(s.top);
      c->bottom = int16_t(s.bottom);
      c->flags = CLU_NEW;
      c->region = int16_t(s.region);
      c->line = b;
      c->prev = prev;
      if (prev) prev->next = c;
      else b->first = c;
      prev = c;
      const int n = int(w.text.size());
      for (int i = 0; i < n; i++) {
        KDL_BOX* x = rec_box_alloc();
        x->top = c->top;
        x->bottom = c->bottom;
        x->left = int16_t(w.left + (w.right - w.left + 1) * i / n);
        x->right = int16_t(w.left + (w.right - w.left + 1) * (i + 1) / n - 1);
        const uint8_t t[2] = {uint8_t(w.text[size_t(i)]), 0};
        rec_guess_add(x, t, nullptr, 4000, GSRC_CLASSIFIER);
        KDL_BOX** tail = &c->boxes;
        while (*tail) tail = &(*tail)->next;
        *tail = x;
      }
    }
    b->last = prev;
    line_recompute(b);
    // Queued by bottom row, as building queues its batches.
    KDL_LINE** q = &clu_bld.queue;
    while (*q && (*q)->bottom < b->bottom) q = &(*q)->next;
    b->next = *q;
    if (*q) (*q)->prev = b;
    *q = b;
    return 0;
  }

  void install() {
    current() = this;
    clu_bld.collect = collect;
    clu_est_calls.update = script_est_update;
    clu_est_calls.destroy = script_est_destroy;
    clu_est_calls.cluster_step = script_est_complete;
    rec_collect_frontier = 0;
  }
};
