// region_output.h: how the region store reaches region output. The store
// sits below the document writers: they install their operations here
// (out_region_install), the store calls them through the table.
//
//   table:   KDL_REGION_OUTPUT_OPS, region_output_set, region_output_ops
//
// Without a table the store makes no output records: a text region's reset
// leaves its output word null (0), a graphics region's answers -240, and
// the start-up and shutdown chains skip the writers' tables.
#pragma once
#include <cstdint>

struct KDL_IOP;
struct KDL_REGION;
struct KDL_REGION_OUTPUT;

// The calls, results and ownership are those of output/region_out.h.
struct KDL_REGION_OUTPUT_OPS {
  void (*start)(void);  // start-up chain: the writers' tables
  void (*stop)(void);   // shutdown chain: their release
  int (*text_reset)(int handle, KDL_REGION* region, int32_t output_kind);
  int (*text_process)(KDL_REGION_OUTPUT* out);
  int32_t (*text_get)(KDL_REGION_OUTPUT* out, int32_t count, const KDL_IOP* iop);
  void (*text_free)(int handle);
  int (*graphics_new)(int handle, KDL_REGION* region);
  int (*image_write)(KDL_REGION_OUTPUT* out);
  int32_t (*image_get)(KDL_REGION_OUTPUT* out, int32_t count, const KDL_IOP* iop);
  void (*graphics_free)(int handle);
};

// Installs `ops` (kept by address); null removes them. Returns the table it
// replaced.
const KDL_REGION_OUTPUT_OPS* region_output_set(const KDL_REGION_OUTPUT_OPS* ops);
// The installed table, or null.
const KDL_REGION_OUTPUT_OPS* region_output_ops(void);
