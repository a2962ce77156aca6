// fuzz_img_token.h: a file-read token over bytes in memory for the image
// reader fuzz targets, and its release.
#pragma once

#include "imgfmt.h"
#include "mem_stream.h"

inline io_token *fuzz_token(mem_file *f, int32_t *number) {
  *number = tok_alloc();
  io_token *t = tok_get(*number);
  t->free_flag = 0;
  t->kind = KREL_TOKEN_FILE_READ;
  t->stream = &f->st;
  return t;
}

inline void fuzz_drop(int32_t number) {
  io_token *t = tok_get(number);
  tok_free_mem(t->buffer);
  t->buffer = nullptr;
  if (t->release != nullptr)
    t->release(t->extra);
  t->release = nullptr;
  t->extra = nullptr;
  t->stream = nullptr;
  tok_release_slot(number);
}
