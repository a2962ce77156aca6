// shros_mem.cpp: the image library's memory, through the engine's library
// hooks (mem_hook_alloc, mem_hook_free, mem_hook_calloc).
#include <pixmill/shros.h>

#include <core/mem.h>

void* pixmill_alloc(size_t size) { return mem_hook_alloc(size); }
void pixmill_free(void* block) { mem_hook_free(block); }
void* pixmill_calloc(size_t count, size_t size) { return mem_hook_calloc(count, size); }
