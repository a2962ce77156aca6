// region_out_ops.cpp: region output as the region store reaches it.
#include <output/region_out.h>

#include <page/region_output.h>

namespace {

void tables_start(void) { out_bitrun_tables_init(); }
void tables_stop(void) { out_bitrun_tables_free(); }

// Entries are matched by position, so their order must follow the members of
// KDL_REGION_OUTPUT_OPS. The table has static lifetime, so a pointer to it stays valid after
// out_region_install returns.
const KDL_REGION_OUTPUT_OPS ops = {
    tables_start,          tables_stop,         out_region_reset,
    out_region_process,    out_region_get,      out_region_text_free,
    out_region_output_new, out_region_image_write, out_region_image_get,
    out_region_output_free,
};

}  // namespace

const KDL_REGION_OUTPUT_OPS* out_region_ops(void) { return &ops; }

void out_region_install(void) { region_output_set(&ops); }
