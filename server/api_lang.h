// api_lang.h: the server's functions for languages, lexicons and regions.
//
//   Languages  api_lang_scan, api_current_lang, tp_get_langs,
//              tp_load_language, tp_remove_language
//   Lexicons   tp_load_lex, tp_remove_lex, addlexlist, api_lex_next_line,
//              api_lex_reset
//   Regions    tp_set_region, tp_clear_region, tp_reset_region_index,
//              tp_inspect_region, api_pgon_to_polygon, api_polygon_to_pgon,
//              api_polygon_free
#pragma once
#include <cstdint>

#include "core/bbox.h"
#include "protocol/records.h"

// The operation context code of a lexicon load.
enum { CTX_LEXICON = 8 };

// Looks for each language pack in `dir` (joined, at most 255 characters);
// the number found. Server start-up.
int32_t api_lang_scan(const char* dir);
// The language of the last successful load; 0 before.
int32_t api_current_lang();
// The installed packs' identifiers in table order; -1 without a count output.
int32_t tp_get_langs(lang_id* ids, int32_t* count);
// Loads a pack; a failure is recorded for the next status poll (the
// operation status) and gives -1.
int32_t tp_load_language(int32_t id);
int32_t tp_remove_language(int32_t id);

// Starts a lexicon load for the current language: its identifier, or -1.
int32_t tp_load_lex();
int32_t tp_remove_lex(int32_t id);
// One block of a word list (data kind 10); an empty block ends the list.
int32_t addlexlist(const uint8_t* data, int32_t length);
// Moves the next line of the block into the carry: 1 when a line end
// followed it in the block, 0 when the block ran out first.
int32_t api_lex_next_line(const uint8_t** data, int32_t* length);
void api_lex_reset();

int32_t tp_set_region(int32_t designator, int32_t count, value_item* items, const pgon* polygon);
int32_t tp_clear_region(int32_t designator);
int32_t tp_reset_region_index(int32_t list);
int32_t tp_inspect_region(int32_t designator, int32_t count, value_item* items, pgon* polygon);
KDL_POLYGON* api_pgon_to_polygon(const pgon* p);
void api_polygon_to_pgon(pgon* p, const KDL_POLYGON* polygon);
void api_polygon_free(KDL_POLYGON* polygon);

// Fills the dispatcher's slots of the functions above.
void api_lang_slots_install();
