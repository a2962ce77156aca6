// Stand-in for the frame allocations while the pools are not linked in:
// plain heap blocks, so that the sanitizers see every overrun.
#include <core/mem.h>

#include <cstdlib>

void* mem_tempip_alloc(size_t size) { return std::malloc(size); }
void mem_tempip_free(void* object) { std::free(object); }
