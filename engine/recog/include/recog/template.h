// template.h: learned character templates and the four template sets.
//
//   records:   KDL_MPD, KDL_ALTER, KDL_MPD_TEMPLATE (the object description
//              of cellgrid.h), KDL_TEMPLATE_SET, tmpl_sets, tmpl_current,
//              tmpl_buckets
//   pools:     tmpl_init, tmpl_slots_reset, tmpl_end_session, tmpl_set_select,
//              tmpl_mpd_alloc,
//              tmpl_alter_alloc, tmpl_data_alloc, tmpl_data_free
//   learning:  tmpl_learn, tmpl_prune, tmpl_data_check
//
// A template is a shape learned from a box read with confidence, with the
// readings it has been seen with (its alternatives), each weighted 0..100
// in three bands: 0-29, 30-59, 60-100.
#pragma once
#include <cstddef>
#include <cstdint>

struct KDL_BOX;
struct KDL_GUESS;

struct KDL_ALTER {
  KDL_ALTER* next;
  int32_t key;       // word group key (level 1); -1 confirmed or conflicting; 0 none
  uint16_t weight;   // 0..100
  uint8_t votes[2];  // serif and slant votes
  uint8_t text[6];   // at most 5 characters and a NUL
};

struct KDL_MPD {
  KDL_MPD* next;           // next template of the same width bucket
  KDL_ALTER* alternatives; // in creation order
  void* data;              // the shape: an object description (cellgrid.h)
  uint16_t height;         // bottom - top + 1
  uint16_t width;          // right - left + 1, 1..399
  uint16_t distance;       // the distance it was made at
  uint16_t fragment_size;  // pixels of the box's fragments
  uint16_t fragment_count;
  uint16_t uses;
};

enum { TMPL_BUCKETS = 100, TMPL_SLOTS = 4, TMPL_MAX_WIDTH = 399, TMPL_PRUNE_LIMIT = 300 };
// The farthest a reading of several letters is taken from a template at:
// learnt (three letters or more) and read (two or more).
enum : uint32_t { TMPL_LETTERS_REACH = 80 };

struct KDL_TEMPLATE_SET {
  uint32_t alternatives_total;
  uint16_t max_height, min_height;  // 0 and 32767 when empty
  uint16_t max_width, min_width;
  uint16_t held;                    // alternatives held; non-zero: the slot is in use
  uint16_t valid;                   // kept by engine control
  uint16_t mode;
  uint16_t x_dpi, y_dpi;
  KDL_MPD* buckets[TMPL_BUCKETS];   // by width / 4
};

extern KDL_TEMPLATE_SET tmpl_sets[TMPL_SLOTS];
// The current set (null: none) and its bucket table.
extern KDL_TEMPLATE_SET* tmpl_current;
extern KDL_MPD** tmpl_buckets;

// Engine start-up: the slots reset, the cell grid and scoring set-ups, the
// font classes' pool, the pools "mpd", "alter" and "mpd template"
// (category 8). 0, or -130.
int tmpl_init(void);
// Every slot empty; no current set; the font class table empty.
void tmpl_slots_reset(void);
// Frees every font class, then every template with its alternatives and
// data, then resets.
void tmpl_end_session(void);
// tmpl_set_select: sets the recognition resolution and makes the set of
// the page's (recognition mode, x dpi, y dpi) current: the current one
// when it fits, else the first that holds that combination, else the first
// not in use, which takes it; then the per-page grid and scoring set-ups.
// 0, or -400 when every slot is in use for other combinations.
int tmpl_set_select(uint16_t x_dpi, uint16_t y_dpi);

// Zeroed records, or null.
KDL_MPD* tmpl_mpd_alloc(void);
KDL_ALTER* tmpl_alter_alloc(void);
// n bytes of shape data with the first 36 zeroed, or null.
void* tmpl_data_alloc(size_t n);
void tmpl_data_free(void* data);

// Frees a template's alternatives and data and the record.
void tmpl_mpd_free(KDL_MPD* t);

// tmpl_data_check: whether `data` of `size` bytes is a shape a template
// may hold: an object description whose maps' sizes add up to the size and
// whose cells lie inside it, for a template of width 1..399 and a height
// within the cell grid's limit, each alternative's text NUL-ended. 0, or
// -100. The training loader calls it before linking a template.
int tmpl_data_check(const KDL_MPD* t, size_t size);

// tmpl_learn: learns box B's reading g at a level (0 sure box, 1 word
// group, 2 confirmed) with the group key. Sets g's learned state flag.
void tmpl_learn(KDL_BOX* box, KDL_GUESS* g, int level, int32_t key);
// End of a page: removes duplicate and light alternatives of the current
// set and the templates left without any.
void tmpl_prune(void);

// The guess state flag of a learned reading.
enum : uint16_t { GSTATE_LEARNED = 0x0008 };
