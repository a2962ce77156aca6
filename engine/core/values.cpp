// values.cpp: the engine values and their publication to recognition.
//
//   table:    eng_value_table
//   access:   eng_value_get, eng_value_get_ptr, eng_value_set
//   life:     eng_values_reset, eng_values_apply, eng_values_free
//   records:  recog_resolution, recog_page_params, recog_params
//   entries:  D_SetValues, D_InspectValues
#include "core/errors.h"
#include "core/recparams.h"
#include "core/values.h"

KDL_RESOLUTION recog_resolution;
KDL_PAGE_PARAMS recog_page_params;
KDL_RECOG_PARAMS recog_params;

namespace {

int32_t value_words[31];  // integer values 1..30
char* value_strings[40];  // string values 31..39

constexpr uint32_t kRecogRunning = STATE_RECOG_RUNNING;
constexpr uint32_t kRecogBusy = STATE_RECOG_PREPARED | STATE_RECOG_RUNNING;

}  // namespace

#define VALUE_INT(tag, def, lock) {tag, OPT_INT, def, lock, &value_words[tag]}
#define VALUE_STR(tag) {tag, OPT_STRING, 0, 0, &value_strings[tag]}

KDL_OPTION eng_value_table[] = {
    VALUE_INT(1, 5, 0),        // smallest character size
    VALUE_INT(2, 72, 0),       // largest character size, points
    VALUE_INT(3, 1, kRecogRunning),
    VALUE_INT(4, 1, kRecogRunning),
    VALUE_INT(5, 32, kRecogRunning),  // verification / view row alignment
    VALUE_INT(6, 0, 0),        // draw feedback
    VALUE_INT(7, 55, 0),       // skew threshold
    VALUE_INT(8, 137, 0),      // skew threshold, low resolution
    VALUE_INT(9, 20, 0),       // skew confidence threshold
    VALUE_INT(10, 0, 0),       // recognition control word
    VALUE_INT(11, 999, 0),
    VALUE_INT(12, 0, 0),
    VALUE_INT(13, 999, 0),
    VALUE_INT(14, 0, 0),
    VALUE_INT(15, -30000, 0),
    VALUE_INT(16, 2, kRecogBusy),  // recognition mode
    VALUE_INT(17, 0, 0),
    VALUE_INT(18, 0, 0),
    VALUE_INT(19, 0, 0),       // zoning option
    VALUE_INT(20, 0, 0),
    VALUE_INT(21, 0, 0),
    VALUE_INT(22, 102, 0),     // default output kind
    VALUE_INT(23, 1, 0),       // line ends of text output
    VALUE_INT(24, 0, 0),
    VALUE_INT(25, 0, 0),
    VALUE_INT(26, 0, 0),
    VALUE_INT(27, 0, 0),
    VALUE_INT(28, 0, 0),
    VALUE_INT(29, 0, 0),
    VALUE_INT(30, 100, 0),
    VALUE_STR(31), VALUE_STR(32), VALUE_STR(33), VALUE_STR(34), VALUE_STR(35),
    VALUE_STR(36), VALUE_STR(37), VALUE_STR(38), VALUE_STR(39),
    {OPT_END, 0, 0, 0, nullptr},
};

#undef VALUE_INT
#undef VALUE_STR

int32_t eng_value_get(uint32_t tag) {
  const KDL_OPTION* e = eng_opt_find(tag, eng_value_table);
  if (!e || e->kind != OPT_INT) return KDL_ERR_NOVALUE;
  return *static_cast<const int32_t*>(e->target);
}

intptr_t eng_value_get_ptr(uint32_t tag) { return eng_opt_get_word(tag, eng_value_table); }

int eng_value_set(uint32_t tag, int32_t value) {
  TAGOBJ item{tag, value, 0, nullptr};
  return eng_opt_set(&item, eng_value_table);
}

void eng_values_apply(void) {
  recog_resolution.orientation = 0;
  recog_params.pre_control = 0;
  recog_params.control = static_cast<uint16_t>(value_words[10]);
  recog_page_params.min_char_size = static_cast<int16_t>(value_words[1]);
  recog_page_params.max_char_size = static_cast<int16_t>(value_words[2]);
}

int eng_values_reset(void) {
  eng_opt_reset(eng_value_table);
  eng_values_apply();
  return KDL_OK;
}

void eng_values_free(void) { eng_opt_free_strings(eng_value_table); }

int D_SetValues(int count, TAGOBJ* items) {
  int rc = eng_state_gate(50);
  if (rc == KDL_OK && count > 0 && !items) rc = KDL_ERR_BADARG;
  for (int i = 0; rc == KDL_OK && i < count; i++) rc = eng_opt_set(&items[i], eng_value_table);
  eng_values_apply();
  return rc;
}

int D_InspectValues(int count, TAGOBJ* items) {
  int rc = eng_state_gate(27);
  if (rc != KDL_OK) return rc;
  if (count > 0 && !items) return KDL_ERR_BADARG;
  for (int i = 0; i < count; i++) {
    rc = eng_opt_get(&items[i], eng_value_table);
    if (rc < 0) break;
  }
  return rc;
}
