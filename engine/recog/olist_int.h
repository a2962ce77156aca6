// olist_int.h: state shared by the files of the object lists.
#pragma once
#include <recog/olist.h>

// The corner-answer cache, newest first; emptied by rec_olist_clear.
extern KDL_OLIST* olist_cache;

// Box flag of a node the prototype classifier has read mid-width.
enum : uint32_t { OLIST_BOX_MID = 0x10000 };
// Object-list readings of a box whose line estimate is trusted carry
// GSTATE_PENALISED (guess.h).
