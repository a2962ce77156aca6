// mem.cpp: the engine's named memory pools over the host's allocator.
//
//   account:     mem_init, mem_set_limits, mem_usage, mem_is_low, mem_probe
//   pools:       mem_pool_create, mem_pool_destroy, mem_pool_clear,
//                mem_pool_for_each, mem_pool_get
//   objects:     mem_pool_alloc, mem_pool_alloc_size, mem_pool_free,
//                mem_alloc, mem_alloc_nonfatal, mem_calloc, mem_realloc,
//                mem_alloc_2d, mem_free, mem_is_valid, mem_pool_of
//   categories:  mem_clear_category, mem_destroy_category, mem_destroy_all,
//                mem_trim, mem_count_live, mem_count_peak, mem_bytes_in_category
//   page pools:  mem_tempip_*, mem_imlife_*
//   hooks:       mem_hook_alloc, mem_hook_free, mem_hook_calloc
//   handlers:    mem_out_of_memory, mem_oom_ignore, err_raise
//   entries:     mem_option_table, D_SetMemValues, D_InspectMemValues,
//                D_GetMemUsage
//
// A block is a KDL_POOL_BLOCK followed by its slots. A slot is a header
// word and the object. A live slot's header holds its block's address; a
// free slot's header holds the next free slot with bit 0 set (1 alone ends
// the list), so a freed object never passes for a live one.
//
// Under AddressSanitizer the pools show the sanitizer what is not an
// object: slot headers, free slots and the slack after each object stay
// poisoned, so an overrun from one object into the next is reported. The
// allocator itself reads and writes slot headers unchecked.
#include "core/mem.h"

#include <climits>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define KREL_MEM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KREL_MEM_ASAN 1
#endif
#endif

#ifdef KREL_MEM_ASAN
#include <sanitizer/asan_interface.h>
#define MEM_POISON(addr, size) ASAN_POISON_MEMORY_REGION(addr, size)
#define MEM_UNPOISON(addr, size) ASAN_UNPOISON_MEMORY_REGION(addr, size)
#define MEM_UNCHECKED __attribute__((no_sanitize("address")))
#else
#define MEM_POISON(addr, size) ((void)(addr), (void)(size))
#define MEM_UNPOISON(addr, size) ((void)(addr), (void)(size))
#define MEM_UNCHECKED
#endif

#include "core/errors.h"
#include "core/host.h"
#include "core/values.h"

#include <pixmill/shros.h>

namespace {

constexpr size_t kWord = sizeof(void*);
constexpr size_t kBlockHeader = sizeof(KDL_POOL_BLOCK);
static_assert(kBlockHeader % kWord == 0, "slots must stay word aligned");

// The memory account.
struct MemAccount {
  KDL_POOL pools[MEM_MAX_POOLS + 1];  // [0] never used
  int32_t maximum;
  int32_t headroom;
  int32_t held;
  int32_t peak;
  int32_t blocks;
  int32_t peak_blocks;
  int32_t reserve;
  uint16_t count;
  int32_t opt_maximum;  // targets of the memory option table
  int32_t opt_reserve;
};

MemAccount acct;
uint32_t mem_epoch = 1;

// Handles this file remembers; forgotten when their pool goes.
int pool_tiny, pool_small, pool_persistent, pool_nonfatal, pool_tempip, pool_imlife;

int* const remembered[] = {&pool_tiny,    &pool_small,  &pool_persistent,
                           &pool_nonfatal, &pool_tempip, &pool_imlife};

KDL_POOL* pool_at(int handle) {
  if (handle < 1 || handle > MEM_MAX_POOLS) return nullptr;
  KDL_POOL* p = &acct.pools[handle];
  if (p->magic != MEM_POOL_MAGIC || p->handle != handle) return nullptr;
  return p;
}

// Variable-size pools have one slot per block and no object words.
bool pool_variable(const KDL_POOL* p) {
  return p->objects_per_block == 1 && p->words_per_object == 1;
}

size_t slot_bytes(const KDL_POOL* p) { return size_t{p->words_per_object} * kWord; }

// The bytes of a fixed-size pool's object, or of a variable-size block's
// one object.
size_t object_bytes(const KDL_POOL* p) { return static_cast<size_t>(p->object_size); }
size_t object_bytes(const KDL_POOL* p, const KDL_POOL_BLOCK* b) {
  return pool_variable(p) ? static_cast<size_t>(b->size - p->block_account) : object_bytes(p);
}

uint8_t* first_slot(KDL_POOL_BLOCK* b) { return reinterpret_cast<uint8_t*>(b) + kBlockHeader; }

// Slot headers stay poisoned; only these two touch them. Reading also
// serves mem_free and mem_is_valid, which look at the word before any
// pointer they are given.
MEM_UNCHECKED uintptr_t header_get(const uint8_t* slot) {
  return *reinterpret_cast<const volatile uintptr_t*>(slot);
}

MEM_UNCHECKED void header_set(uint8_t* slot, uintptr_t value) {
  *reinterpret_cast<volatile uintptr_t*>(slot) = value;
}

uintptr_t free_link(uint8_t* next) { return reinterpret_cast<uintptr_t>(next) | 1u; }

uint8_t* free_next(uintptr_t header) {
  return reinterpret_cast<uint8_t*>(header & ~static_cast<uintptr_t>(1));
}

// Threads a block's free list through all its slots, first slot first.
void block_thread(KDL_POOL* p, KDL_POOL_BLOCK* b) {
  const size_t step = slot_bytes(p);
  uint8_t* slot = first_slot(b);
  const int n = p->objects_per_block;
  for (int i = 0; i < n; i++, slot += step)
    header_set(slot, free_link(i + 1 < n ? slot + step : nullptr));
  b->free_list = n > 0 ? first_slot(b) : nullptr;
}

// A new block with `extra` bytes for a variable-size object (0 for a
// fixed-size pool). Null after the pool's handler when the host refuses or
// the size does not fit the 32-bit account.
KDL_POOL_BLOCK* block_new(KDL_POOL* p, size_t extra) {
  const size_t limit = static_cast<size_t>(INT32_MAX);
  size_t size = static_cast<size_t>(p->block_request);
  bool fits = extra <= limit - size;
  if (fits) size += extra;
  fits = fits && static_cast<int64_t>(acct.held) + static_cast<int64_t>(size) <= INT32_MAX;
  void* mem = fits ? C_malloc(size) : nullptr;
  if (!mem) {
    if (p->handler) p->handler();
    return nullptr;
  }
  KDL_POOL_BLOCK* b = static_cast<KDL_POOL_BLOCK*>(mem);
  b->next = nullptr;
  const int32_t counted = static_cast<int32_t>(size);
  acct.held += counted;
  acct.headroom -= counted;
  if (acct.held > acct.peak) acct.peak = acct.held;
  acct.blocks++;
  if (acct.blocks > acct.peak_blocks) acct.peak_blocks = acct.blocks;
  b->pool = p->handle;
  b->size = counted;
  b->live = 0;
  b->epoch = mem_epoch;
  b->seq = p->next_seq++;
  b->prev = nullptr;
  b->next = p->first_block;
  if (b->next) b->next->prev = b;
  p->first_block = b;
  p->bytes_held += counted;
  // Everything after the block record waits poisoned for its objects.
  MEM_POISON(first_slot(b), size - kBlockHeader);
  block_thread(p, b);
  p->nonfull++;
  p->hint = b;  // the newest block has free slots
  return b;
}

// The newest block with a free slot from `b` on (older blocks), or null.
KDL_POOL_BLOCK* first_nonfull(KDL_POOL_BLOCK* b) {
  while (b && !b->free_list) b = b->next;
  return b;
}

void block_unlink(KDL_POOL* p, KDL_POOL_BLOCK* b) {
  if (b->prev)
    b->prev->next = b->next;
  else
    p->first_block = b->next;
  if (b->next) b->next->prev = b->prev;
}

// Gives a block back to the host. `keep_hint` false: the caller resets the
// pool's hint and count itself (clearing a whole pool).
void block_release(KDL_POOL* p, KDL_POOL_BLOCK* b, bool keep_hint = true) {
  p->bytes_held -= b->size;
  b->pool = 0;
  block_unlink(p, b);
  if (keep_hint) {
    if (b->free_list) p->nonfull--;
    if (p->hint == b) p->hint = p->nonfull > 0 ? first_nonfull(b->next) : nullptr;
  }
  acct.held -= b->size;
  acct.headroom += b->size;
  acct.blocks--;
  MEM_UNPOISON(b, static_cast<size_t>(b->size));
  C_free(b);
}

// Pops a block's first free slot and counts it live; its first `size`
// bytes become usable.
void* slot_take(KDL_POOL* p, KDL_POOL_BLOCK* b, size_t size) {
  uint8_t* slot = static_cast<uint8_t*>(b->free_list);
  b->free_list = free_next(header_get(slot));
  header_set(slot, reinterpret_cast<uintptr_t>(b));
  MEM_UNPOISON(slot + kWord, size);
  b->live++;
  p->live++;
  if (p->live > p->peak_live) p->peak_live = p->live;
  if (!b->free_list) {
    p->nonfull--;
    // Every block newer than the hint is full, so the next one is older.
    if (p->hint == b) p->hint = p->nonfull > 0 ? first_nonfull(b->next) : nullptr;
  }
  return slot + kWord;
}

// The block of a live object, or null.
KDL_POOL_BLOCK* object_block(const void* object) {
  if (!object) return nullptr;
  const uint8_t* slot = static_cast<const uint8_t*>(object) - kWord;
  const uintptr_t header = header_get(slot);
  if (header == 0 || (header & (kWord - 1)) != 0) return nullptr;
  KDL_POOL_BLOCK* b = reinterpret_cast<KDL_POOL_BLOCK*>(header);
  if (b->epoch != mem_epoch) return nullptr;
  KDL_POOL* p = pool_at(b->pool);
  if (!p) return nullptr;
  const uint8_t* first = first_slot(b);
  if (slot < first) return nullptr;
  const size_t offset = static_cast<size_t>(slot - first);
  if (offset % slot_bytes(p) != 0 || offset / slot_bytes(p) >= p->objects_per_block)
    return nullptr;
  return b;
}

void pool_release_all(KDL_POOL* p) {
  while (p->first_block) {
    KDL_POOL_BLOCK* b = p->first_block;
    p->live -= b->live;
    b->live = 0;
    block_release(p, b, false);
  }
  p->live = 0;
  p->hint = nullptr;
  p->nonfull = 0;
}

}  // namespace

// ---- handlers ----

void mem_out_of_memory(void) { eng_wait_host(KDL_ERR_NOMEM); }

void mem_oom_ignore(void) {}

void err_raise(int severity, int code) {
  if (severity == ERR_FATAL) eng_wait_host(code);
}

// ---- account ----

int mem_set_limits(int32_t maximum, int32_t reserve) {
  if (maximum == -1) maximum = INT32_MAX;
  if (reserve == -1 && maximum > 0) reserve = maximum / 88;
  if (maximum <= 0 || reserve < 0 || reserve >= maximum) return KDL_ERR_BADARG;
  acct.maximum = acct.opt_maximum = maximum;
  acct.reserve = acct.opt_reserve = reserve;
  acct.headroom = maximum - acct.held;
  return KDL_OK;
}

int mem_init(int32_t maximum, int32_t reserve) {
  // The image library draws its temporaries from the pools.
  static const pixmill_mem_hooks hooks = {mem_hook_alloc, mem_hook_free, mem_hook_calloc};
  pixmill_set_mem_hooks(&hooks);
  // Blocks of an earlier start stay with whoever holds their objects; the
  // new epoch makes frees of those objects harmless no-ops.
  mem_epoch++;
  acct = MemAccount{};
  for (int* h : remembered) *h = 0;
  int rc = mem_set_limits(maximum, reserve);
  if (rc != KDL_OK) return rc;
  pool_tiny = mem_pool_create("tiny variable", MEM_CAT_PERSISTENT, 0, 8, 100, nullptr);
  pool_small = mem_pool_create("small variable", MEM_CAT_PERSISTENT, 0, 24, 30, nullptr);
  pool_persistent = mem_pool_create("persistent variable", MEM_CAT_PERSISTENT, 0, -1, -1, nullptr);
  pool_nonfatal = mem_pool_create("non-fatal variable", MEM_CAT_PERSISTENT, 0, -1, -1, mem_oom_ignore);
  return KDL_OK;
}

void mem_usage(int32_t* held, int32_t* headroom, int32_t* peak) {
  if (held) *held = acct.held;
  if (headroom) *headroom = acct.headroom;
  if (peak) *peak = acct.peak;
}

int mem_is_low(void) { return acct.headroom <= acct.reserve ? 1 : 0; }

int mem_probe(size_t size) {
  if (acct.headroom <= 0 || size >= static_cast<size_t>(acct.headroom)) return 0;
  void* object = mem_pool_alloc_size(pool_nonfatal, size);
  if (!object) return 0;
  mem_free(object);
  return 1;
}

// ---- pools ----

int mem_pool_create(const char* name, uint32_t category, int32_t policy, int32_t object_size,
                    int32_t per_block, mem_oom_handler handler) {
  (void)name;
  if (acct.count >= MEM_MAX_POOLS + 1) return 0;
  const bool variable = object_size == -1 || per_block == -1 || policy == -1;
  if (!variable && (object_size < 0 || per_block <= 0 || per_block > UINT16_MAX)) return 0;
  const size_t object = variable ? 0 : static_cast<size_t>(object_size);
  const size_t per = variable ? 1 : static_cast<size_t>(per_block);
  const size_t words = (object + kWord - 1) / kWord + 1;
  if (words > UINT16_MAX) return 0;
  const size_t block = kBlockHeader + words * kWord * per;
  if (block > static_cast<size_t>(INT32_MAX)) return 0;
  int handle = 0;
  for (int h = 1; h <= MEM_MAX_POOLS; h++) {
    if (acct.pools[h].handle == 0) {
      handle = h;
      break;
    }
  }
  if (handle == 0) return 0;
  KDL_POOL* p = &acct.pools[handle];
  *p = KDL_POOL{};
  p->magic = MEM_POOL_MAGIC;
  p->object_size = object_size;
  p->handle = handle;
  p->category = category;
  p->policy = variable ? 0 : policy;
  p->handler = handler ? handler : mem_out_of_memory;
  p->words_per_object = static_cast<uint16_t>(words);
  p->objects_per_block = static_cast<uint16_t>(per);
  p->block_request = p->block_account = static_cast<int32_t>(block);
  acct.count++;
  return handle;
}

const KDL_POOL* mem_pool_get(int handle) { return pool_at(handle); }

void mem_pool_clear(int handle) {
  KDL_POOL* p = pool_at(handle);
  if (p) pool_release_all(p);
}

void mem_pool_destroy(int handle) {
  KDL_POOL* p = pool_at(handle);
  if (!p) return;
  pool_release_all(p);
  *p = KDL_POOL{};
  acct.count--;
  for (int* h : remembered)
    if (*h == handle) *h = 0;
}

void mem_pool_for_each(int handle, void (*fn)(void* object)) {
  KDL_POOL* p = pool_at(handle);
  if (!p || !fn) return;
  const size_t step = slot_bytes(p);
  KDL_POOL_BLOCK* b = p->first_block;
  while (b) {
    KDL_POOL_BLOCK* next = b->next;
    // fn may free the object it is given; once the block's last live
    // object has been visited the block may be gone, so stop there.
    int remaining = b->live;
    uint8_t* slot = first_slot(b);
    for (int i = 0; i < p->objects_per_block && remaining > 0; i++, slot += step) {
      if (header_get(slot) == reinterpret_cast<uintptr_t>(b)) {
        remaining--;
        fn(slot + kWord);
      }
    }
    b = next;
  }
}

// ---- objects ----

void* mem_pool_alloc(int handle) {
  KDL_POOL* p = pool_at(handle);
  if (!p) return nullptr;
  // The newest block with a free slot (kept as the pool's hint).
  KDL_POOL_BLOCK* b = p->hint;
  if (!b) b = block_new(p, 0);
  if (!b) return nullptr;
  return slot_take(p, b, pool_variable(p) ? 0 : object_bytes(p));
}

void* mem_pool_alloc_size(int handle, size_t size) {
  KDL_POOL* p = pool_at(handle);
  if (!p) return nullptr;
  if (!pool_variable(p)) {
    // A fixed-size pool serves only sizes its objects hold; the rest of the
    // object stays poisoned.
    if (size > static_cast<size_t>(p->object_size)) return nullptr;
    KDL_POOL_BLOCK* b = p->hint;
    if (!b) b = block_new(p, 0);
    if (!b) return nullptr;
    return slot_take(p, b, size);
  }
  KDL_POOL_BLOCK* b = block_new(p, size);
  if (!b) return nullptr;
  return slot_take(p, b, size);
}

int mem_is_valid(const void* object) { return object_block(object) ? 1 : 0; }

int mem_pool_of(const void* object) {
  KDL_POOL_BLOCK* b = object_block(object);
  return b ? b->pool : 0;
}

void mem_pool_free(int handle, void* object) {
  KDL_POOL* p = pool_at(handle);
  KDL_POOL_BLOCK* b = object_block(object);
  if (!p || !b || b->pool != handle) return;
  uint8_t* slot = static_cast<uint8_t*>(object) - kWord;
  MEM_POISON(object, object_bytes(p, b));
  if (!b->free_list) p->nonfull++;
  if (!p->hint || b->seq > p->hint->seq) p->hint = b;
  header_set(slot, free_link(static_cast<uint8_t*>(b->free_list)));
  b->free_list = slot;
  b->live--;
  p->live--;
  if (b->live > 0) return;
  if (p->policy == 0 || (p->policy == 1 && p->live > 0)) block_release(p, b);
}

void mem_free(void* object) {
  KDL_POOL_BLOCK* b = object_block(object);
  if (b) mem_pool_free(b->pool, object);
}

void* mem_alloc(size_t size) {
  if (size <= 8) return mem_pool_alloc_size(pool_tiny, size);
  if (size <= 24) return mem_pool_alloc_size(pool_small, size);
  return mem_pool_alloc_size(pool_persistent, size);
}

void* mem_alloc_nonfatal(size_t size) { return mem_pool_alloc_size(pool_nonfatal, size); }

void* mem_calloc(size_t count, size_t size) {
  size_t total;
  if (__builtin_mul_overflow(count, size, &total)) total = SIZE_MAX;
  void* object = mem_alloc(total);
  if (object) std::memset(object, 0, total);
  return object;
}

void* mem_realloc(void* object, size_t new_size) {
  if (!object) return mem_alloc(new_size);
  KDL_POOL_BLOCK* b = object_block(object);
  if (!b) return nullptr;
  const KDL_POOL* p = pool_at(b->pool);
  const size_t old_size = object_bytes(p, b);
  // A small object may have been asked for with fewer bytes than its slot
  // holds; the whole slot moves.
  MEM_UNPOISON(object, old_size);
  void* fresh = mem_alloc(new_size);
  if (!fresh) return nullptr;
  std::memcpy(fresh, object, old_size < new_size ? old_size : new_size);
  mem_free(object);
  return fresh;
}

void** mem_alloc_2d(size_t rows, size_t columns, size_t element_size) {
  size_t row_bytes = 0, body = 0, table = 0, total = 0;
  bool over = __builtin_mul_overflow(columns, element_size, &row_bytes) ||
              __builtin_mul_overflow(rows, row_bytes, &body) ||
              __builtin_mul_overflow(rows, sizeof(void*), &table) ||
              __builtin_add_overflow(table, body, &total);
  void** result = static_cast<void**>(mem_alloc(over ? SIZE_MAX : total));
  if (!result) return nullptr;
  std::memset(result, 0, total);
  uint8_t* row = reinterpret_cast<uint8_t*>(result) + table;
  for (size_t i = 0; i < rows; i++, row += row_bytes) result[i] = row;
  return result;
}

// ---- categories ----

void mem_clear_category(uint32_t mask) {
  for (int h = 1; h <= MEM_MAX_POOLS; h++) {
    KDL_POOL* p = pool_at(h);
    if (p && (p->category & mask)) pool_release_all(p);
  }
}

void mem_destroy_category(uint32_t mask) {
  for (int h = 1; h <= MEM_MAX_POOLS; h++) {
    KDL_POOL* p = pool_at(h);
    if (p && (p->category & mask)) mem_pool_destroy(h);
  }
}

void mem_destroy_all(void) {
  for (int h = 1; h <= MEM_MAX_POOLS; h++) mem_pool_destroy(h);
  host_default_trim();
}

void mem_trim(void) {
  for (int h = 1; h <= MEM_MAX_POOLS; h++) {
    KDL_POOL* p = pool_at(h);
    if (p && p->live == 0) pool_release_all(p);
  }
  host_default_trim();
}

int32_t mem_count_live(uint32_t mask) {
  int32_t sum = 0;
  for (int h = 1; h <= MEM_MAX_POOLS; h++) {
    const KDL_POOL* p = pool_at(h);
    if (p && (p->category & mask)) sum += p->live;
  }
  return sum;
}

int32_t mem_count_peak(uint32_t mask) {
  int32_t sum = 0;
  for (int h = 1; h <= MEM_MAX_POOLS; h++) {
    const KDL_POOL* p = pool_at(h);
    if (p && (p->category & mask)) sum += p->peak_live;
  }
  return sum;
}

int32_t mem_bytes_in_category(uint32_t mask) {
  int32_t sum = 0;
  for (int h = 1; h <= MEM_MAX_POOLS; h++) {
    const KDL_POOL* p = pool_at(h);
    if (p && (p->category & mask)) sum += p->bytes_held;
  }
  return sum;
}

// ---- page pools ----

void mem_tempip_create(void) {
  pool_tempip = mem_pool_create("tempIPmisc", MEM_CAT_TRANSIENT, 0, -1, -1, mem_oom_ignore);
}

void mem_tempip_destroy(void) {
  mem_pool_destroy(pool_tempip);
  pool_tempip = 0;
}

void mem_tempip_reset(void) { pool_tempip = 0; }

void* mem_tempip_alloc(size_t size) {
  return pool_tempip ? mem_pool_alloc_size(pool_tempip, size) : mem_alloc(size);
}

// The object's own pool takes it back, so objects made while the pool did
// not exist are freed correctly too.
void mem_tempip_free(void* object) { mem_free(object); }

void mem_imlife_create(void) {
  mem_pool_destroy(pool_imlife);
  pool_imlife = mem_pool_create("IP_imlife", MEM_CAT_PERSISTENT, 0, -1, -1, mem_oom_ignore);
}

void mem_imlife_destroy(void) {
  mem_pool_destroy(pool_imlife);
  pool_imlife = 0;
}

void mem_imlife_reset(void) { pool_imlife = 0; }

void* mem_imlife_alloc(size_t size) {
  return pool_imlife ? mem_pool_alloc_size(pool_imlife, size) : nullptr;
}

// ---- image-library hooks ----

void* mem_hook_alloc(size_t size) { return mem_alloc(size); }
void mem_hook_free(void* object) { mem_free(object); }
void* mem_hook_calloc(size_t count, size_t size) { return mem_calloc(count, size); }

// ---- memory options and entries ----

KDL_OPTION mem_option_table[] = {
    {1, OPT_INT, 0, 0, &acct.opt_maximum},
    {2, OPT_INT, 0, 0, &acct.opt_reserve},
    {OPT_END, 0, 0, 0, nullptr},
};

int D_SetMemValues(int count, TAGOBJ* items) {
  int rc = eng_state_gate(48);
  if (rc != KDL_OK) return rc;
  if (count > 0 && !items) return KDL_ERR_BADARG;
  for (int i = 0; i < count; i++) {
    rc = eng_opt_set(&items[i], mem_option_table);
    if (rc != KDL_OK) break;
  }
  if (rc == KDL_OK) rc = mem_set_limits(acct.opt_maximum, acct.opt_reserve);
  // The table shows the limits in force, also after a refusal.
  acct.opt_maximum = acct.maximum;
  acct.opt_reserve = acct.reserve;
  return rc;
}

int D_InspectMemValues(int count, TAGOBJ* items) {
  int rc = eng_state_gate(27);
  if (rc != KDL_OK) return rc;
  if (count > 0 && !items) return KDL_ERR_BADARG;
  for (int i = 0; i < count; i++) {
    rc = eng_opt_get(&items[i], mem_option_table);
    if (rc < 0) break;
  }
  return rc;
}

int D_GetMemUsage(int32_t* held, int32_t* headroom, int32_t* peak) {
  int rc = eng_state_gate(14);
  if (rc != KDL_OK) {
    if (held) *held = 0;
    if (headroom) *headroom = 0;
    if (peak) *peak = 0;
    return rc;
  }
  mem_usage(held, headroom, peak);
  return KDL_OK;
}
