// span_map.cpp: the zone-map span source, which reads the block's rows
// only inside the runs of the text zone map, region by region.
//
//   span_source_attach, span_next_from_map
//
// Slot: the text zone map and its run walk belong to the zone maps of page
// preparation, which are not built yet; until they are, no block can be
// read through a map, so attaching fails as it does without a text zone map.
#include <core/errors.h>

#include "recog/span.h"
#include "span_int.h"

int span_source_attach(KDL_PAGE_IMAGE* block) {
  (void)block;
  return -12;  // no text zone map
}

int span_next_from_map(KDL_SPAN** span, uint16_t* region, void* block) {
  (void)span;
  (void)region;
  (void)block;
  return SPAN_PAGE_DONE;
}
