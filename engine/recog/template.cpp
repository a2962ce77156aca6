// template.cpp: learned character templates.
//
//   pools:     tmpl_init, tmpl_slots_reset, tmpl_end_session, tmpl_mpd_alloc,
//              tmpl_alter_alloc, tmpl_data_alloc, tmpl_data_free, tmpl_mpd_free
//   training:  tmpl_data_check
//   learning:  tmpl_learn (find_template, alter_matches, alter_new,
//              alter_reinforce, template_new, template_weaken), tmpl_prune
#include "recog/template.h"

#include <core/errors.h>
#include <core/mem.h>
#include <core/values.h>

#include <cstring>

#include "recog/box.h"
#include "recog/cellgrid.h"
#include "recog/font.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/lang.h"
#include "recog/rulestroke.h"

KDL_TEMPLATE_SET tmpl_sets[TMPL_SLOTS];
KDL_TEMPLATE_SET* tmpl_current;
KDL_MPD** tmpl_buckets;

namespace {

// Pool handles that tmpl_init fills in; the allocation and free functions below draw on them, so
// tmpl_init has to run first.
int pool_mpd, pool_alter, pool_data;

constexpr uint8_t kSoftHyphen = 0xAD;
constexpr uint32_t kNoTemplate = 300;

int text_len(const uint8_t* t) {
  // Stops at six bytes, the length copied and compared elsewhere here, so a text without a
  // terminator is not read past that.
  int n = 0;
  while (n < 6 && t[n]) n++;
  return n;
}

bool same_reading(const KDL_ALTER* a, const KDL_GUESS* g) {
  // The two vote bytes count as well as the text: the same letters with other attributes form a
  // separate alternative.
  return std::memcmp(a->votes, g->attr, 2) == 0 &&
         std::strncmp(reinterpret_cast<const char*>(a->text), reinterpret_cast<const char*>(g->text),
                      6) == 0;
}

// An alternative of t that reads g at the distance.
KDL_ALTER* alter_matches(const KDL_MPD* t, const KDL_GUESS* g, uint32_t distance) {
  if (distance > 300) return nullptr;
  // Texts of three or more characters have to lie closer than the general 300, within
  // TMPL_LETTERS_REACH.
  if (text_len(g->text) >= 3 && distance > TMPL_LETTERS_REACH) return nullptr;
  for (KDL_ALTER* a = t->alternatives; a; a = a->next)
    if (same_reading(a, g)) return a;
  return nullptr;
}

void alter_new(KDL_MPD* t, const KDL_GUESS* g, int level, int32_t key) {
  KDL_ALTER* a = tmpl_alter_alloc();
  // Without memory the reading is simply not recorded; the counters are touched only after this
  // point, so they keep matching the list.
  if (!a) return;
  tmpl_current->alternatives_total++;
  tmpl_current->held++;
  std::memcpy(a->votes, g->attr, 2);
  std::memcpy(a->text, g->text, 6);
  a->text[5] = 0;
  // The key starts as the given key at level 1, -1 at level 2 and 0 at level 0. Later, 0 can still
  // take on a key, while -1 is bound to none.
  a->key = level == 1 ? key : level == 2 ? -1 : 0;
  // Level 2 starts at the bottom of the top band, 60; the other levels start at 0 and have to earn
  // their weight.
  a->weight = level == 2 ? 60 : 0;
  KDL_ALTER** tail = &t->alternatives;
  while (*tail) tail = &(*tail)->next;
  *tail = a;
}

// A step of weight within the alternative's band.
void band_step(KDL_ALTER* a, int step) {
  const int w = a->weight;
  // The bands are 0 to 29, 30 to 59 and 60 to 100. A step stops at its band's top: 28 + 2 gives
  // 29, and 29 stays 29 however often it is repeated. Only alter_reinforce's direct settings to 30
  // or 60 lift a weight into the next band.
  const int top = w >= 60 ? 100 : w >= 30 ? 59 : 29;
  const int v = w + step;
  a->weight = uint16_t(v > top ? top : v);
}

void alter_reinforce(KDL_ALTER* a, int level, int32_t key) {
  if (level == 2) {
    a->key = -1;
    // The first level 2 confirmation jumps to 60 from any lower weight; later ones add 4 up to
    // 100.
    if (a->weight < 60) {
      a->weight = 60;
    } else {
      band_step(a, 4);
    }
    return;
  }
  if (level == 1) {
    if (a->key == -1) {
      band_step(a, 2);
    } else if (a->key == 0 || key == 0 || a->key == key) {
      // An alternative without a key takes the first one it is given; a call with key 0 agrees
      // with whatever is stored and leaves it alone.
      if (a->key == 0) a->key = key;
      band_step(a, 2);
    } else {
      // Two different non-zero keys have now confirmed the reading, so it stops being tied to one
      // and moves to the middle band. From there on the -1 branch steps it by 2, up to 59.
      a->key = -1;
      a->weight = 30;
    }
    return;
  }
  band_step(a, 1);
}

void template_weaken(KDL_MPD* t, int level) {
  // A level 2 contradiction takes 59, which drops a weight of 60 to 1 and one of 100 to 41; the
  // lower levels cost only 1 or 2. Weights stop at 0, and nothing is removed here: that is left to
  // tmpl_prune.
  const int loss = level == 0 ? 1 : level == 1 ? 2 : 59;
  for (KDL_ALTER* a = t->alternatives; a; a = a->next)
    a->weight = uint16_t(a->weight > loss ? a->weight - loss : 0);
  if (t->uses) t->uses--;
}

void fragment_measure(const KDL_BOX* b, uint16_t* count, uint16_t* size) {
  uint32_t n = 0, pixels = 0;
  for (const KDL_COMB* c = b->combs; c; c = c->next) {
    const KDL_FRAGMENT* f = static_cast<const KDL_FRAGMENT*>(c->item);
    n++;
    // A piece without a fragment still counts as a piece but adds no pixels. Both sums are then
    // held at 0xFFFF to fit the 16-bit fields.
    if (f) pixels += f->pixels;
  }
  *count = uint16_t(n > 0xFFFF ? 0xFFFF : n);
  *size = uint16_t(pixels > 0xFFFF ? 0xFFFF : pixels);
}

// A new template of box b for reading g, appended to its width bucket.
KDL_MPD* template_new(KDL_BOX* b, uint32_t distance) {
  KDL_MPD* t = tmpl_mpd_alloc();
  if (!t) return nullptr;
  if (b->tmpl) {
    // The box's ready description passes to the template, which frees it in tmpl_mpd_free;
    // clearing b->tmpl leaves a single owner.
    t->data = b->tmpl;
    b->tmpl = nullptr;
  } else {
    t->data = word_describe_object(b);
  }
  if (!t->data) {
    // The template is not linked into a bucket yet, so it can be freed directly.
    tmpl_mpd_free(t);
    return nullptr;
  }
  static_cast<KDL_OBJECT_DESC*>(t->data)->stroke = b->stroke;
  t->height = uint16_t(b->bottom - b->top + 1);
  t->width = uint16_t(b->right - b->left + 1);
  t->distance = uint16_t(distance);
  fragment_measure(b, &t->fragment_count, &t->fragment_size);
  KDL_TEMPLATE_SET* s = tmpl_current;
  // Buckets are four pixels wide: widths 12 to 15 share bucket 3. The width must already be within
  // range, which tmpl_learn checks before it comes here. Appending keeps older templates first.
  KDL_MPD** tail = &s->buckets[t->width / 4];
  while (*tail) tail = &(*tail)->next;
  *tail = t;
  // The set's size range only widens here; the reset values, 0 and 32767, let the first template
  // set both ends.
  if (t->height > s->max_height) s->max_height = t->height;
  if (t->height < s->min_height) s->min_height = t->height;
  if (t->width > s->max_width) s->max_width = t->width;
  if (t->width < s->min_width) s->min_width = t->width;
  return t;
}

void use_template(KDL_MPD* t, KDL_GUESS* g, uint32_t distance, int level, int32_t key) {
  if (t->uses < 0xFFFF) t->uses++;
  // The match is looked up again because tmpl_learn may also choose a template for its shape
  // alone, with no alternative for this reading; it then gains one.
  KDL_ALTER* a = alter_matches(t, g, distance);
  if (a) {
    alter_reinforce(a, level, key);
  } else {
    alter_new(t, g, level, key);
  }
  g->source = t;
  g->source_value = uint16_t(distance);
  g->state |= GSTATE_LEARNED;
}

void remove_alter(KDL_MPD* t, KDL_ALTER* a) {
  for (KDL_ALTER** p = &t->alternatives; *p; p = &(*p)->next)
    if (*p == a) {
      *p = a->next;
      mem_pool_free(pool_alter, a);
      // held follows the alternatives now in the lists, while alternatives_total is left as it
      // was. tmpl_set_select and tmpl_prune decide by held.
      if (tmpl_current->held) tmpl_current->held--;
      return;
    }
}

// The first duplicate of a's reading after template t (same bucket on,
// then the higher buckets); its template in *owner.
KDL_ALTER* find_duplicate(KDL_MPD* t, int bucket, const KDL_ALTER* a, KDL_MPD** owner) {
  // The search begins behind t, so alternatives of t itself are never returned and tmpl_prune can
  // remove the result without disturbing its walk through t's list. tmpl_buckets must point at the
  // current set.
  KDL_MPD* u = t->next;
  for (int b = bucket; b < TMPL_BUCKETS; b++, u = b < TMPL_BUCKETS ? tmpl_buckets[b] : nullptr)
    for (; u; u = u->next)
      for (KDL_ALTER* x = u->alternatives; x; x = x->next)
        if (std::memcmp(x->votes, a->votes, 2) == 0 &&
            std::strncmp(reinterpret_cast<const char*>(x->text), reinterpret_cast<const char*>(a->text), 6) == 0) {
          *owner = u;
          return x;
        }
  return nullptr;
}

}  // namespace

// ---- pools ----

void tmpl_slots_reset(void) {
  // Only the heads are cleared, nothing is freed: templates still linked have to be released
  // first, as tmpl_end_session does.
  for (KDL_TEMPLATE_SET& s : tmpl_sets) {
    s.alternatives_total = 0;
    s.held = 0;
    s.max_height = s.max_width = 0;
    s.min_height = s.min_width = 32767;
    s.x_dpi = s.y_dpi = 0;
    for (KDL_MPD*& b : s.buckets) b = nullptr;
  }
  tmpl_current = nullptr;
  tmpl_buckets = nullptr;
  font_class_table_clear();
}

int tmpl_init(void) {
  tmpl_slots_reset();
  word_cell_setup();
  word_score_setup();
  if (font_pool_init() != KDL_OK) return KDL_ERR_NOMEM;
  pool_mpd = mem_pool_create("mpd", MEM_CAT_TRAINING, 1, sizeof(KDL_MPD), 20, nullptr);
  pool_alter = mem_pool_create("alter", MEM_CAT_TRAINING, 1, sizeof(KDL_ALTER), 20, nullptr);
  // Unlike the two pools of fixed records, this one hands out blocks of differing size through
  // mem_pool_alloc_size.
  pool_data = mem_pool_create("mpd template", MEM_CAT_TRAINING, -1, -1, -1, mem_oom_ignore);
  return pool_mpd && pool_alter && pool_data ? KDL_OK : KDL_ERR_NOMEM;
}

void tmpl_end_session(void) {
  font_class_free_all();
  for (KDL_TEMPLATE_SET& s : tmpl_sets)
    for (KDL_MPD*& b : s.buckets) {
      while (b) {
        // The link is read before the free, since the record is gone afterwards.
        KDL_MPD* next = b->next;
        tmpl_mpd_free(b);
        b = next;
      }
    }
  tmpl_slots_reset();
}

int tmpl_set_select(uint16_t x_dpi, uint16_t y_dpi) {
  rec_set_resolution(x_dpi, y_dpi);
  const uint16_t mode = uint16_t(eng_value_get(16));
  auto fits = [&](const KDL_TEMPLATE_SET& s) {
    return s.mode == mode && s.x_dpi == x_dpi && s.y_dpi == y_dpi;
  };
  // When the current set already fits, the page set-up further down is skipped too; only the
  // resolution has been set by then.
  if (tmpl_current && tmpl_current->valid && fits(*tmpl_current)) return KDL_OK;
  KDL_TEMPLATE_SET* pick = nullptr;
  for (KDL_TEMPLATE_SET& s : tmpl_sets)
    if (fits(s)) {
      pick = &s;
      break;
    }
  if (!pick)
    for (KDL_TEMPLATE_SET& s : tmpl_sets)
      if (s.held == 0) {
        pick = &s;
        break;
      }
  if (!pick) return -400;
  tmpl_current = pick;
  tmpl_buckets = pick->buckets;
  pick->valid = 1;
  pick->mode = mode;
  pick->x_dpi = x_dpi;
  pick->y_dpi = y_dpi;
  // The per-page recognition set-up: the cell grid and scoring here; the
  // cluster passes, word rules, line-piece, cluster, line and estimate
  // set-ups join as their modules are built.
  rec_piece_page_setup();
  word_cell_setup();
  word_score_setup();
  return KDL_OK;
}

KDL_MPD* tmpl_mpd_alloc(void) {
  KDL_MPD* t = static_cast<KDL_MPD*>(mem_pool_alloc(pool_mpd));
  // Zeroing leaves the links and data null, so tmpl_mpd_free can take the record back at any stage
  // of its filling.
  if (t) std::memset(t, 0, sizeof *t);
  return t;
}

KDL_ALTER* tmpl_alter_alloc(void) {
  KDL_ALTER* a = static_cast<KDL_ALTER*>(mem_pool_alloc(pool_alter));
  if (a) std::memset(a, 0, sizeof *a);
  return a;
}

void* tmpl_data_alloc(size_t n) {
  if (n < sizeof(KDL_OBJECT_DESC) || n > 0x7FFFFFFF) return nullptr;
  void* d = mem_pool_alloc_size(pool_data, n);
  // Only the descriptor at the front is cleared; the cells behind it hold whatever was there until
  // the caller writes them.
  if (d) std::memset(d, 0, sizeof(KDL_OBJECT_DESC));
  return d;
}

void tmpl_data_free(void* data) {
  if (data) mem_pool_free(pool_data, data);
}

void tmpl_mpd_free(KDL_MPD* t) {
  if (!t) return;
  KDL_ALTER* a = t->alternatives;
  while (a) {
    KDL_ALTER* next = a->next;
    mem_pool_free(pool_alter, a);
    a = next;
  }
  tmpl_data_free(t->data);
  mem_pool_free(pool_mpd, t);
}

// ---- training input ----

int tmpl_data_check(const KDL_MPD* t, size_t size) {
  if (!t || !t->data || size < sizeof(KDL_OBJECT_DESC)) return KDL_ERR_BADARG;
  if (t->width < 1 || t->width > TMPL_MAX_WIDTH) return KDL_ERR_BADARG;
  // The limit applies to the height less one, the same measure as h in tmpl_learn.
  if (t->height < 1 || t->height - 1 > word_cell_grid.limit) return KDL_ERR_BADARG;
  const KDL_OBJECT_DESC* d = static_cast<const KDL_OBJECT_DESC*>(t->data);
  uint64_t at = sizeof(KDL_OBJECT_DESC);
  // For example, a first map of 4 rows by 5 columns starts right behind the descriptor, and the
  // second must then start 20 bytes later. The 64-bit sum keeps large sizes from wrapping before
  // they are compared.
  for (const KDL_DESC_MAP& m : d->maps) {
    // Each map's cells follow the one before, and all end with the data.
    if (m.offset != at) return KDL_ERR_BADARG;
    at += uint64_t(m.rows) * m.columns;
    if (at > size) return KDL_ERR_BADARG;
  }
  if (at != size) return KDL_ERR_BADARG;
  for (const KDL_ALTER* a = t->alternatives; a; a = a->next)
    if (std::memchr(a->text, 0, sizeof a->text) == nullptr) return KDL_ERR_BADARG;
  return KDL_OK;
}

// ---- learning ----

void tmpl_learn(KDL_BOX* b, KDL_GUESS* g, int level, int32_t key) {
  if (!b || !g || !tmpl_current || level < 0 || level > 2) return;
  // w counts pixels, but h is one less than the pixel height, so a box one row high has h = 0 and
  // passes the test below.
  const int w = b->right - b->left + 1, h = b->bottom - b->top;
  if (!b->combs || (b->flags & BOX_WORD_TESTED) || w > word_cell_grid.limit || w > TMPL_MAX_WIDTH ||
      w < 1 || h > word_cell_grid.limit || h < 0)
    return;
  const bool hyphen = g->text[0] == kSoftHyphen;
  // A soft hyphen is learned as a plain '-', so both share one alternative; the guess gets its own
  // character back at the end.
  if (hyphen) g->text[0] = '-';
  // At level 1 the key is kept only for characters in the classes of this mask; for others 0 means
  // no key.
  if (level == 1 && !(cls_char_class(g->text[0]) & 0x180C)) key = 0;

  KDL_MPD* named = static_cast<KDL_MPD*>(g->source);
  const uint32_t d = named ? g->source_value : kNoTemplate;
  KDL_MPD* use = nullptr;
  uint32_t use_d = 0;
  // A guess that came from a template within 80, and still agrees with one of its readings, needs
  // no search.
  if (named && d <= 80 && alter_matches(named, g, d)) {
    use = named;
    use_d = d;
  } else {
    KDL_MPD* near[3];
    uint32_t dist[3];
    const int found = word_match_templates(b, 300, 3, word_score_consts.score_area, near, dist);
    // A farther template may win if it reads g and lies within 80 of the first. With distances 30,
    // 90 and 150, the second may be used (60 apart) but not the third (120 apart).
    for (int i = 0; i < found && !use; i++)
      if (alter_matches(near[i], g, dist[i]) && dist[i] - dist[0] <= 80) use = near[i], use_d = dist[i];
    if (!use && found) {
      uint16_t count = 0, size = 0;
      fragment_measure(b, &count, &size);
      // No near template reads g, but the first is almost the same shape with equal piece and
      // pixel counts, so the new reading joins it as another alternative. Otherwise that template
      // loses weight and the box gets a template of its own.
      if (dist[0] <= 20 && count == near[0]->fragment_count && size == near[0]->fragment_size) {
        use = near[0];
        use_d = dist[0];
      } else {
        template_weaken(near[0], level);
      }
    }
  }
  if (use) {
    use_template(use, g, use_d, level, key);
  } else {
    // The distance stored is the one the guess arrived with, or 300, not one found by the search
    // above.
    KDL_MPD* t = template_new(b, d);
    if (t) {
      g->source = t;
      // The template was made from this very box, hence distance 0.
      g->source_value = 0;
      g->state |= GSTATE_LEARNED;
      alter_new(t, g, level, key);
    }
  }
  if (hyphen) g->text[0] = kSoftHyphen;
}

void tmpl_prune(void) {
  if (!tmpl_current) return;
  tmpl_buckets = tmpl_current->buckets;
  for (int bucket = 0; bucket < TMPL_BUCKETS; bucket++) {
    for (KDL_MPD* t = tmpl_buckets[bucket]; t; t = t->next) {
      KDL_ALTER* a = t->alternatives;
      while (a) {
        // Read before a can be freed; duplicates removed below belong to other templates, so this
        // link stays good.
        KDL_ALTER* next = a->next;
        bool gone = false;
        for (;;) {
          KDL_MPD* owner = nullptr;
          KDL_ALTER* dup = find_duplicate(t, bucket, a, &owner);
          if (!dup) break;
          const bool a_lighter = a->weight < dup->weight;
          const int lighter = a_lighter ? a->weight : dup->weight;
          // Up to the limit, two copies of weight 30 or more are both kept, and the search for a
          // ends. Above it the lighter goes whatever its weight: of 45 and 70, the 45.
          if (tmpl_current->held <= TMPL_PRUNE_LIMIT && lighter >= 30) break;  // both stay
          if (a_lighter) {
            remove_alter(t, a);
            gone = true;
            break;
          }
          // On equal weights the later copy goes, and the loop looks for the next one.
          remove_alter(owner, dup);
        }
        // held falls with each removal, so weak alternatives are dropped only until the limit is
        // reached. The gone test keeps a freed a from being read.
        if (!gone && tmpl_current->held > TMPL_PRUNE_LIMIT && a->weight < 30) remove_alter(t, a);
        a = next;
      }
    }
    // Templates left without alternatives go.
    for (KDL_MPD** p = &tmpl_buckets[bucket]; *p;) {
      // Duplicates are only removed from this bucket or a later one, so a template emptied there
      // is still met by this sweep.
      if (!(*p)->alternatives) {
        KDL_MPD* dead = *p;
        *p = dead->next;
        tmpl_mpd_free(dead);
      } else {
        p = &(*p)->next;
      }
    }
  }
}
