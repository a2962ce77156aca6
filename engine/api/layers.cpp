// layers.cpp: the engine's layers joined at start-up.
#include <api/layers.h>

#include <output/region_out.h>
#include <output/text_out.h>

void eng_layers_link(void) {
  out_region_install();
  out_format_hooks_install();
}
