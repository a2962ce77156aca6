// i_heap.cpp: fixed-size record pools.
//
//   i_heap_grow, i_heap_get, i_heap_put, i_heap_free_all
//
// A pool is a chain of blocks; each block is a PM_HEAP header followed by
// its records. The first block's header holds the free list of the pool.
#include <pixmill/shrpixr.h>

#include <cstring>

namespace {

constexpr size_t heap_header_bytes() {
  return (sizeof(PM_HEAP) + alignof(max_align_t) - 1) / alignof(max_align_t) *
         alignof(max_align_t);
}

}  // namespace

int i_heap_grow(PM_HEAP** pool, int record_size, int per_block, PM_ALLOC_FN alloc,
                PM_FREE_FN release) {
  if (!pool || record_size < 1 || per_block < 1 || !alloc || !release)
    return PIXMILL_ERR_BADARG;
  const size_t rec = (size_t(record_size) + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*);
  const size_t bytes = heap_header_bytes() + rec * size_t(per_block);
  auto* block = static_cast<PM_HEAP*>(alloc(bytes));
  if (!block) return PIXMILL_ERR_NOMEM;
  std::memset(block, 0, bytes);
  block->record_size = int32_t(rec);
  block->per_block = per_block;
  block->alloc = alloc;
  block->release = release;
  // Chain the new records in front of the pool's free list.
  PM_HEAP* owner = *pool ? *pool : block;
  char* first = reinterpret_cast<char*>(block) + heap_header_bytes();
  for (int i = 0; i < per_block; ++i) {
    void* next = i + 1 < per_block ? first + size_t(i + 1) * rec : owner->free_list;
    std::memcpy(first + size_t(i) * rec, &next, sizeof next);
  }
  owner->free_list = first;
  if (*pool) {
    block->next = owner->next;
    owner->next = block;
  } else {
    *pool = block;
  }
  return PIXMILL_OK;
}

int i_heap_get(PM_HEAP* pool, void** record) {
  *record = nullptr;
  if (!pool) return PIXMILL_ERR_NOMEM;
  if (!pool->free_list) {
    PM_HEAP* p = pool;
    if (i_heap_grow(&p, pool->record_size, pool->per_block, pool->alloc, pool->release) != 0)
      return PIXMILL_ERR_NOMEM;
  }
  void* r = pool->free_list;
  void* next;
  std::memcpy(&next, r, sizeof next);
  pool->free_list = next;
  *record = r;
  return PIXMILL_OK;
}

void i_heap_put(PM_HEAP* pool, void** record) {
  if (!pool || !record || !*record) return;
  std::memcpy(*record, &pool->free_list, sizeof(void*));
  pool->free_list = *record;
  *record = nullptr;
}

void i_heap_free_all(PM_HEAP** pool) {
  if (!pool) return;
  PM_HEAP* b = *pool;
  while (b) {
    PM_HEAP* next = b->next;
    b->release(b);
    b = next;
  }
  *pool = nullptr;
}
