// fa_out.h: format-analysis tagged text (output kind 2, "FA0.10X"), the
// analysed page as zones, paragraphs, lines and words with their
// formatting; written only, never read back.
//
//   entries:   out_fa_page, out_fa_region, out_fa_header
//   tables:    out_fa_table_emitters
#pragma once

struct KDL_DOC_PAGE;
struct KDL_DOC_REGION;
struct FA_TABLE_EMITTERS;

// out_fa_page: the page: header and page records when pending, page
// objects, the zones by type (zones without paragraphs or tab groups are
// removed from the page first), the list closed, the page end. Nothing at
// all when the 12,000-byte work buffer cannot be had (the header and page
// records stay pending).
void out_fa_page(KDL_DOC_PAGE* page);
// out_fa_region: one zone (null: every zone of the current page) with the
// header and page records when pending; no objects, zone, table or page-end
// records.
void out_fa_region(KDL_DOC_REGION* region);
// The header record 'a'; clears the header pending.
void out_fa_header(void);

// The table emitters of kind 2 ('j', 'o', 't', 'A').
extern const FA_TABLE_EMITTERS out_fa_table_emitters;
