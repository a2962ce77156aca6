// format_int.h: what the files of engine/format share and nobody else uses.
#pragma once
#include <format/format.h>

enum { KDL_FA_NOPOOL = -130 };

// Clears the output byte procedure of document output, when installed.
void fa_out_byte_proc_clear(void);

// Frees the shared record's field buffer (the page end and doc_stream_free).
void doc_record_buffer_free(void);
// Allocates the shared record's field buffer when there is none; 0 or -130.
int doc_record_buffer_alloc(void);

// 1 when the tree has no region of that id, or its region is still open:
// no page end listed it and no 't' record defined it.
int doc_reader_region_open(int id);

// The reader lets go of the region's listed lines (they are about to be
// replaced): its entry's last line and the current line when listed.
void doc_reader_forget_lines(const KDL_DOC_REGION* region);

// fa_marker_or_empty and fa_item_marker_kind with the decimal and thousands
// separators given (a caller testing many items looks them up once).
int fa_marker_or_empty_with(const KDL_TEXT_CELL* cells, int length, uint8_t dec, uint8_t thou);
int fa_item_marker_kind_with(const KDL_TEXT_CELL* cells, int n, uint8_t dec, uint8_t thou);
