// kpag.h: the tagged document text writers (mode E, output kind 1; mode L,
// output kind 3) and the field writers every tagged-text writer shares.
//
//   writer:    out_kpag_page, out_kpag_region, out_kpag_l_page,
//              out_kpag_l_region, out_kpag_header, out_kpag_record
//   tables:    out_kpag_table_emitters
//   fields:    write_record_open, write_field, write_quoted_string,
//              write_number
#pragma once
#include <cstdint>

struct KDL_DOC_PAGE;
struct KDL_DOC_REGION;
struct KDL_DOC_RECORD;
struct KDL_DOC_FIELD;
struct FA_TABLE_EMITTERS;

// out_kpag_page: the page in mode E through out_putc: header (once per
// session), page record (once per page), regions, pictures, rules, fonts,
// each region's content with its table records, the page end.
void out_kpag_page(KDL_DOC_PAGE* page);
// out_kpag_region: one region's content (null: every region of the current
// page) with the header and page record when pending and the fonts; no
// region, picture, rule, table or page-end records.
void out_kpag_region(KDL_DOC_REGION* region);
// out_kpag_l_page, out_kpag_l_region: the same in mode L, the text the
// engine reads back: no paragraph, zone or table-row records; 's', 'y', 'h'
// and 'l' without their layout fields; one 'e' at each region's start;
// tables as 'j' (first cell), 'n' (each cell) and 'A' (after the last).
void out_kpag_l_page(KDL_DOC_PAGE* page);
void out_kpag_l_region(KDL_DOC_REGION* region);
// The header records 'a' and 'd' with the line end of engine value 23.
void out_kpag_header(void);
// '[', the letter, `count` fields of the writer's field array each after a
// ';', then ']' when count > 0 (count is capped at the array).
void out_kpag_record(uint8_t letter, int count);

// The table emitters of kind 1 ('j', 'o', 'n', 'A').
extern const FA_TABLE_EMITTERS out_kpag_table_emitters;

// The shared field writers; bytes go through out_byte_proc (none: dropped).
// write_record_open: a record in the second form ('[', letter, fields
// separated by ';', ']'; an upper-case letter without fields has no ']').
// -2 after 'g', -3 after 'Z', else 0.
int32_t write_record_open(const KDL_DOC_RECORD* record);
// Kind 1 string, 2 number, 3 character; other kinds write nothing.
void write_field(const KDL_DOC_FIELD* field);
// '"', the bytes with '"' doubled, '"'; null is "".
void write_quoted_string(const char* s);
// The signed decimal form of a 32-bit value.
void write_number(int32_t value);
