// olist_int.h: state shared by the files of the object lists.
#pragma once
#include <recog/olist.h>

// The corner-answer cache, newest first; emptied by rec_olist_clear.
extern KDL_OLIST* olist_cache;
