// span_int.h: what the span sources share inside the folder.
#pragma once
#include <cstdint>

struct KDL_PAGE_IMAGE;
struct KDL_SPAN;

// Zone-map source (span_map.cpp): attaches the cursor to the text zone
// map for the block (0, or -12), and the producer it installs.
int span_source_attach(KDL_PAGE_IMAGE* block);
int span_next_from_map(KDL_SPAN** span, uint16_t* region, void* block);
