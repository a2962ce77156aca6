// shm_stream.h: the XDR stream over the 4096-byte shared block, used by
// both halves of the transport (private to the client library; the server
// half can build it too).
//
//   shm_stream_init     set up over an open block, with a chunk exchange
//   shm_stream_begin    map the view (or keep the mapped one), position 0
//                       (encode zero-fills)
//   shm_stream_end      unmap the view
//   shm_count_size      bytes a record encodes to, or -1 when it fails
//   shm_block_name      the block's name
//
// Units are stored in host byte order. A unit never straddles the block
// end: when the next unit does not fit, or a byte run reaches the end, the
// stream runs its chunk exchange (which hands the full block over, or
// waits for the next one) and goes on at position 0.
#pragma once

#include <cstdint>

#include "platform/mapping.h"
#include "protocol/procs.h"

enum { SHM_BLOCK_SIZE = 4096 };

// Names both processes use.
constexpr const char SHM_BLOCK_NAME[] = "QelRpcMemStr";
constexpr const char SHM_MESSAGE_NAME[] = "QelRpcMes";
constexpr const char SHM_SERVER_CLASS[] = "ServerWClass";
constexpr const char SHM_SERVER_TITLE[] = "KREL Server";

// Reply codes: the wParam of the server's message.
enum : uint32_t {
  SHM_REPLY_DONE = 101,   // reply complete
  SHM_REPLY_CHUNK = 102,  // chunk handshake
  SHM_REPLY_ENDED = 201,  // server ended
};

// shm_block_name: "QelRpcMemStr", or $KREL_RPC_BLOCK when set, so that
// separate run directories (tests running side by side) keep separate
// blocks. Both processes must use it.
const char *shm_block_name();

enum shm_op : int32_t { SHM_ENCODE = 0, SHM_DECODE = 1, SHM_FREE = 2 };

// Runs one chunk exchange; returns 0 on success, -1 on failure (the
// stream operation then fails).
typedef int (*shm_chunk_fn)(void *ctx);

// Fields in their fixed order; the XDR the filters run on comes last.
struct shm_stream {
  int32_t op;                 // shm_op
  const XDR::xdr_ops *ops;    // get/put unit, get/put bytes, three empty, destroy
  uint32_t size;              // block size (4096)
  uint32_t pos;               // current position in the block
  uint8_t *base;              // mapped view, null while unmapped
  plat_handle map;            // the block
  shm_chunk_fn chunk;         // exchange at the block end
  void *chunk_ctx;
  uint32_t chunks;            // exchanges run since shm_stream_begin
  XDR xdr;                    // x_private points back here
};

// shm_stream_init: prepares a stream over an open block.
//   s      out: the stream
//   map    in: the block (borrowed; its size must be at least size)
//   size   in: bytes of the block the stream uses
//   chunk, ctx  in: the exchange run at the block end
void shm_stream_init(shm_stream *s, plat_handle map, uint32_t size,
                     shm_chunk_fn chunk, void *ctx);

// shm_stream_begin: maps the view, unless the last pass left it mapped,
// and sets the operation; position 0. Encoding zero-fills the whole block
// first. Returns 0, or -1 when the view cannot be mapped.
int shm_stream_begin(shm_stream *s, shm_op op);

// shm_stream_end: unmaps the view (no-op when unmapped). A transport that
// runs pass after pass over one block keeps the view between them and
// ends the stream when it closes the block: a view mapped afresh for
// every pass cost more than the pass.
void shm_stream_end(shm_stream *s);

// shm_count_size: runs filter in encode mode on a counting stream.
// Returns the encoded size in bytes, or -1 when the filter fails (so a
// record the caller cannot encode is refused before anything is posted).
int64_t shm_count_size(proc_filter filter, void *record);
