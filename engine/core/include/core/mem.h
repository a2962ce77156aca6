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
//   records:            KDL_POOL, KDL_POOL_BLOCK, mem_pool_get
//   handlers:           mem_out_of_memory, mem_oom_ignore
//   errors:             err_raise
//   entries:            D_SetMemValues, D_InspectMemValues, D_GetMemUsage
#pragma once
#include <cstddef>
#include <cstdint>

struct TAGOBJ;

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

// One block obtained from the host. Its slots follow the record.
// 64-bit: the links are pointers and a slot's header word is pointer-sized.
// The fields after `pool` are this build's own: `epoch` ties the block to
// the mem_init that made its pool, `prev` and `seq` let a block leave its
// list and be ordered by age in constant time (48 bytes in all, not 20).
struct KDL_POOL_BLOCK {
  KDL_POOL_BLOCK* next;  // next (older) block of the same pool
  void* free_list;       // first free slot, or null
  int32_t size;          // bytes counted for the block
  int32_t live;          // live objects in the block
  int32_t pool;          // pool handle; 0 once released
  uint32_t epoch;        // mem_init generation the block belongs to
  KDL_POOL_BLOCK* prev;  // previous (newer) block, or null
  uint64_t seq;          // creation order within the pool
};

// A pool descriptor. Sizes are the real ones of this build: a block is
// sizeof(KDL_POOL_BLOCK) + objects_per_block * slot bytes, a slot is
// words_per_object pointer-sized words (header word + object rounded up to
// 8 bytes); a variable-size block is block_account + the requested size.
struct KDL_POOL {
  KDL_POOL_BLOCK* first_block;  // newest first
  mem_oom_handler handler;      // run when the host refuses a block
  uint32_t magic;               // 0x1234ABCD while in use
  int32_t peak_live;
  int32_t live;
  int32_t bytes_held;
  int32_t block_request;        // bytes asked of the host for one block
  int32_t block_account;        // bytes counted for one block
  int32_t object_size;          // -1: variable-size pool
  int32_t handle;               // index in the pool table; 0: free
  uint32_t category;
  int32_t policy;               // 0 release empty blocks, 1 keep the last, other never
  uint16_t words_per_object;    // pointer-sized words per slot, header included
  uint16_t objects_per_block;
  // This build's own: the newest block with a free slot (the one the next
  // allocation takes, null when every block is full), how many blocks have
  // a free slot, and the next block's sequence number.
  KDL_POOL_BLOCK* hint;
  int32_t nonfull;
  uint64_t next_seq;
};

enum : uint32_t { MEM_POOL_MAGIC = 0x1234ABCDu };

// The descriptor of a pool in use, or null. Read-only view for callers.
const KDL_POOL* mem_pool_get(int handle);

// Default out-of-memory handler: the fatal wait with -130 (eng_wait_host).
void mem_out_of_memory(void);
// The do-nothing handler: the allocation simply returns null.
void mem_oom_ignore(void);

// mem_init: installs the image library's memory hooks, clears the account and the pool table (blocks of an earlier
// start stay with their owners; frees of their objects are ignored), sets
// the limits and creates "tiny variable", "small variable", "persistent
// variable" and "non-fatal variable". Returns 0, or the limit error (-100)
// with no pool created.
int mem_init(int32_t maximum, int32_t reserve);

// mem_set_limits: maximum -1 means 0x7FFFFFFF, reserve -1 means maximum / 88.
// Accepted when maximum > 0 and 0 <= reserve < maximum: 0; else -100 and
// the limits stay. Headroom := maximum - bytes held.
int mem_set_limits(int32_t maximum, int32_t reserve);

// mem_pool_create: a new pool; returns its handle 1..35, or 0 when the table
// is full or the layout is unusable (object size below -1, objects per block
// 0 or above 65535, a block that does not fit 32 bits).
// object_size, per_block or policy -1: a variable-size pool. handler null:
// the default, which parks the engine in the fatal wait with -130.
// Sizes handed to any allocation that do not fit the 32-bit account are
// treated as a refusal of the host (the pool's handler runs, null).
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

// ---- engine entries (state gate first; -120 when refused) ----

// Applies items to the memory option table (tag 1 maximum, tag 2 reserve)
// in order, stopping at the first error, then mem_set_limits. Gate 48.
// -100 for a null array with count > 0.
int D_SetMemValues(int count, TAGOBJ* items);
// Reads items from the memory option table, stopping at the first negative
// result, which is returned. Gate 27.
int D_InspectMemValues(int count, TAGOBJ* items);
// mem_usage into the three words (null words are skipped) and 0; gate 14
// refused: the words := 0 and -120.
int D_GetMemUsage(int32_t* held, int32_t* headroom, int32_t* peak);
