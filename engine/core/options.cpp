// options.cpp: option tables behind engine values, statuses and start-up
// options.
//
//   items:    eng_opt_find, eng_opt_set, eng_opt_get, eng_opt_get_word
//   tables:   eng_opt_reset, eng_opt_free_strings
//   start-up: eng_startup_options
#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "core/values.h"

namespace {

// Words are indexed by option tag, so tag 3 lives in word 3 and no row of the start-up table
// points at word 0. They start as zeros; the defaults arrive only when eng_opt_reset runs over the
// table.
int32_t startup_words[5];

// The target is untyped, so pick one of these three views only after checking e->kind; the wrong
// view would read or write the wrong size.
int32_t& int_target(const KDL_OPTION* e) { return *static_cast<int32_t*>(e->target); }
void*& ptr_target(const KDL_OPTION* e) { return *static_cast<void**>(e->target); }
char*& str_target(const KDL_OPTION* e) { return *static_cast<char**>(e->target); }

// The slot is nulled after the free so that a later read or drop does not meet the released block.
void string_drop(const KDL_OPTION* e) {
  mem_free(str_target(e));
  str_target(e) = nullptr;
}

}  // namespace

KDL_OPTION eng_startup_options[] = {
    {1, OPT_INT, 4505600, STATE_SESSION, &startup_words[1]},  // memory maximum
    {2, OPT_INT, 51200, STATE_SESSION, &startup_words[2]},    // memory reserve
    {3, OPT_INT, 60000, STATE_SESSION, &startup_words[3]},    // kept; probe is fixed
    {4, OPT_INT, 3200, STATE_SESSION, &startup_words[4]},     // kept; not read
    {OPT_END, 0, 0, 0, nullptr},
};

// The scan has no count, so a table must end with an OPT_END row. If a tag occurs twice, the first
// row wins.
KDL_OPTION* eng_opt_find(uint32_t tag, KDL_OPTION* table) {
  if (!table || tag == OPT_END) return nullptr;
  for (KDL_OPTION* e = table; e->tag != OPT_END; e++)
    if (e->tag == tag) return e;
  return nullptr;
}

int eng_opt_set(const TAGOBJ* item, KDL_OPTION* table) {
  if (!item) return KDL_ERR_BADARG;
  if (item->tag == 0) return KDL_OK;
  KDL_OPTION* e = eng_opt_find(item->tag, table);
  if (!e) return KDL_ERR_NOITEM;
  const uint32_t state = static_cast<uint32_t>(eng_status_get(STATUS_STATE));
  // The lock is a bit mask: one bit shared with the current state refuses the change, whatever the
  // option's kind.
  if (state & e->lock) return KDL_ERR_STATE;
  switch (e->kind) {
    case OPT_INT:
      int_target(e) = item->value;
      return KDL_OK;
    case OPT_PTR:
      ptr_target(e) = item->data;
      return KDL_OK;
    case OPT_STRING: {
      // The old string goes first, so an item with no data or a length of 0 clears the option, and
      // a failed allocation leaves it null instead of keeping the old text.
      string_drop(e);
      if (item->length <= 0 || !item->data) return KDL_OK;
      const size_t n = static_cast<size_t>(item->length);
      char* copy = static_cast<char*>(mem_alloc(n + 1));
      if (!copy) return KDL_ERR_NOMEM;
      std::memcpy(copy, item->data, n);
      copy[n] = '\0';
      str_target(e) = copy;
      return KDL_OK;
    }
    default:
      return KDL_ERR_NOITEM;
  }
}

int eng_opt_get(TAGOBJ* item, KDL_OPTION* table) {
  if (!item) return KDL_ERR_BADARG;
  if (item->tag == 0) return KDL_OK;
  KDL_OPTION* e = eng_opt_find(item->tag, table);
  if (!e) return KDL_ERR_NOITEM;
  switch (e->kind) {
    case OPT_INT:
      item->value = int_target(e);
      break;
    case OPT_PTR:
      item->data = ptr_target(e);
      break;
    case OPT_STRING: {
      const char* s = str_target(e);
      // Length is the buffer's capacity on entry and the bytes copied on return. "abc" with
      // capacity 10 gives 4, terminator included; with capacity 3 it gives 3 and no terminator.
      if (item->length > 0 && s && item->data) {
        size_t n = std::strlen(s) + 1;
        if (n > static_cast<size_t>(item->length)) n = static_cast<size_t>(item->length);
        std::memcpy(item->data, s, n);
        item->length = static_cast<int32_t>(n);
      } else {
        item->length = 0;
      }
      break;
    }
    default:
      break;
  }
  return KDL_OK;
}

// A result of 0 can mean tag 0, an unknown tag or a stored zero. For a string the table keeps
// ownership, and the pointer lasts only until the option is set, reset or freed.
intptr_t eng_opt_get_word(uint32_t tag, KDL_OPTION* table) {
  if (tag == 0) return 0;
  const KDL_OPTION* e = eng_opt_find(tag, table);
  if (!e) return 0;
  switch (e->kind) {
    case OPT_INT:
      return int_target(e);
    case OPT_PTR:
    case OPT_STRING:
      return reinterpret_cast<intptr_t>(ptr_target(e));
    default:
      return 0;
  }
}

// Defaults are restored without looking at the lock. Pointer targets are nulled but what they
// pointed at is not freed, since the table owns only its strings.
void eng_opt_reset(KDL_OPTION* table) {
  if (!table) return;
  for (KDL_OPTION* e = table; e->tag != OPT_END; e++) {
    switch (e->kind) {
      case OPT_INT:
        int_target(e) = e->def;
        break;
      case OPT_PTR:
        ptr_target(e) = nullptr;
        break;
      case OPT_STRING:
        string_drop(e);
        break;
      default:
        break;
    }
  }
}

void eng_opt_free_strings(KDL_OPTION* table) {
  if (!table) return;
  for (KDL_OPTION* e = table; e->tag != OPT_END; e++)
    if (e->kind == OPT_STRING) string_drop(e);
}
