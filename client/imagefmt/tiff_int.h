// tiff_int.h: the TIFF reader's walk state and the routines its files
// share (internal to client/imagefmt).
#pragma once

#include <cstdint>

#include "imgfmt.h"

// One walk at a time per process: the loaded entries of the directory
// being read, the swap flag (file order differs from the host's), the
// entry handed to a handler, the eight rational parts and whether
// NewSubfileType decided the subfile kind.
struct tiff_walk_state {
  tiff_entry *entries;  // owned
  uint32_t count;
  uint32_t dir_offset;
  bool swap;
  tiff_entry cur;
  uint32_t res_num[2], res_den[2];  // XResolution, YResolution
  uint32_t pos_num[2], pos_den[2];  // XPosition, YPosition
  bool subfile_decided;
};
extern tiff_walk_state g_walk;

bool tiff_seek_abs(tok_data_stream *st, uint32_t offset);
bool tiff_read_exact(tok_data_stream *st, void *buf, uint32_t n);
bool tiff_read_u16(tok_data_stream *st, uint16_t *v);  // swapped when needed
bool tiff_read_u32(tok_data_stream *st, uint32_t *v);

// Loads a directory's entries into g_walk and its next offset into rec.
int32_t tiff_load_ifd(tok_data_stream *st, tiff_dir_t *rec, uint32_t offset);
// Brings entries from file into host order (to_host) or back.
int32_t tiff_swap_entries(tiff_entry *e, uint32_t n, bool to_host);
// Loads and walks a sub-picture directory; the entries stay loaded.
int32_t tiff_walk_sub(tok_data_stream *st, tiff_dir_t *rec, uint32_t offset);
// Ends a walk with a code: frees the entries, marks the record failed.
int32_t tiff_fail(tiff_dir_t *rec, int32_t code);
