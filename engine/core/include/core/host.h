// host.h: the engine's host interface.
//
// The engine calls its host only through these callbacks. The host installs
// a table of them (`eng_host_set`) before start-up; the server supplies its
// own, tests supply a scriptable one. Until one is installed a plain
// default (malloc/free, no-op interaction) serves.
#pragma once
#include <cstddef>

struct KDL_HOST {
  void* (*malloc_fn)(size_t size);  // C_malloc
  void (*free_fn)(void* block);     // C_free
  int (*interact_fn)(int code);     // C_interact; the engine ignores its result
};

// Installs a host table (copied); null restores the default host.
void eng_host_set(const KDL_HOST* host);

// The callbacks as the engine calls them.
void* C_malloc(size_t size);
void C_free(void* block);
int C_interact(int code);

// Interaction codes.
enum { C_INTERACT_PROGRESS = 1, C_INTERACT_FATAL_WAIT = 6 };
