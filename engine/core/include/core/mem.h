// mem.h: the engine's named memory pools and the error raise.
//
// Every engine allocation comes from a pool; pools take their blocks from
// the host (C_malloc / C_free). Pool handles are 1..35, 0 means no pool.
//
//   limits and account: mem_init, mem_set_limits, mem_usage, mem_is_low, mem_probe
//   pools:              mem_pool_create, mem_pool_destroy, mem_pool_clear, mem_pool_for_each
//   objects:            mem_pool_alloc, mem_pool_alloc_size, mem_pool_free, mem_alloc,
//                       mem_alloc_nonfatal, mem_calloc, mem_realloc, mem_alloc_2d, mem_free,
//                       mem_is_valid, mem_pool_of
//   categories:         mem_clear_category, mem_destroy_category, mem_destroy_all, mem_trim,
//                       mem_count_live, mem_count_peak, mem_bytes_in_category
//   page pools:         mem_tempip_*, mem_imlife_*
//   library hooks:      mem_hook_alloc, mem_hook_free, mem_hook_calloc
//   errors:             err_raise
#pragma once
#include <cstddef>
#include <cstdint>

// Pool categories.
enum : uint32_t {
  MEM_CAT_PERSISTENT = 1,
  MEM_CAT_TRANSIENT = 2,
  MEM_CAT_RECOGNITION = 4,
  MEM_CAT_TRAINING = 8,
  MEM_CAT_PREPROCESSING = 16,
  MEM_CAT_FORMAT = 32,
  MEM_CAT_IMAGE = 256,
  MEM_CAT_LANGUAGE = 512,
  MEM_CAT_ALL = 0xFFFFFFFFu,
};

enum { MEM_MAX_POOLS = 35 };

typedef void (*mem_oom_handler)(void);

int mem_init(int32_t maximum, int32_t reserve);
int mem_set_limits(int32_t maximum, int32_t reserve);

// object_size, per_block or policy -1: a variable-size pool. handler null:
// the default, which parks the engine in the fatal wait with -130.
int mem_pool_create(const char* name, uint32_t category, int32_t policy,
                    int32_t object_size, int32_t per_block, mem_oom_handler handler);
void* mem_pool_alloc(int handle);
void* mem_pool_alloc_size(int handle, size_t size);
void mem_pool_free(int handle, void* object);
void mem_pool_for_each(int handle, void (*fn)(void* object));
void mem_pool_clear(int handle);
void mem_pool_destroy(int handle);

void* mem_alloc(size_t size);
void* mem_alloc_nonfatal(size_t size);
void* mem_calloc(size_t count, size_t size);
void* mem_realloc(void* object, size_t new_size);
void** mem_alloc_2d(size_t rows, size_t columns, size_t element_size);
void mem_free(void* object);
int mem_is_valid(const void* object);
int mem_pool_of(const void* object);

void mem_clear_category(uint32_t mask);
void mem_destroy_category(uint32_t mask);
void mem_destroy_all(void);
void mem_trim(void);
int32_t mem_count_live(uint32_t mask);
int32_t mem_count_peak(uint32_t mask);
int32_t mem_bytes_in_category(uint32_t mask);

void mem_usage(int32_t* held, int32_t* headroom, int32_t* peak);
int mem_is_low(void);
int mem_probe(size_t size);

// "tempIPmisc": frames during page work. Alloc/free fall back to
// mem_alloc / mem_free while the pool does not exist.
void mem_tempip_create(void);
void mem_tempip_destroy(void);
void mem_tempip_reset(void);
void* mem_tempip_alloc(size_t size);
void mem_tempip_free(void* object);

// "IP_imlife": per-page objects, all freed when the pool is recreated.
void mem_imlife_create(void);
void mem_imlife_destroy(void);
void mem_imlife_reset(void);
void* mem_imlife_alloc(size_t size);

// The image library's memory hooks.
void* mem_hook_alloc(size_t size);
void mem_hook_free(void* object);
void* mem_hook_calloc(size_t count, size_t size);

// Severities 0 inform, 1 warning: no effect. 2 fatal: the fatal wait.
enum { ERR_INFORM = 0, ERR_WARNING = 1, ERR_FATAL = 2 };
void err_raise(int severity, int code);
