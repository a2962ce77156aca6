// field.h: field text (output kinds 102 and 103): plain text on a grid of
// character columns, each zone a block of lines, kind 103 framing each zone
// with its begin and end markers.
//
//   entries:   out_field_page, out_field_region
#pragma once

struct KDL_DOC_PAGE;
struct KDL_DOC_REGION;

// out_field_page: every zone of the page (stopping when state 0x8 is set),
// with the progress callback before and after; reads the suspect limit
// (engine value 14) for the page.
void out_field_page(KDL_DOC_PAGE* page);
// out_field_region: one zone; nothing for null, a stop, or a zone whose
// left or right edge is unset or whose right edge is negative.
void out_field_region(KDL_DOC_REGION* region);
