// fuzz_region_tiff.cpp: region output as TIFF against a scripted server:
// an arbitrary region description, strip pieces with their control words
// and, when asked, an existing file to append to. Whenever the region is
// taken and its data completes for a page the reader can hold, the TIFF
// reader must walk the written file without error.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imgfmt.h"
#include "krelapi.h"
#include "mem_stream.h"

namespace {

// The state shared by the scripted calls: pieces is a queue consumed from the front, and at is the
// read position in source. It is global because the calls have no context argument for it, so each
// run must refill it.
struct script {
  region_info desc;
  std::vector<std::pair<uint32_t, int32_t>> pieces;
  const uint8_t *source;
  size_t source_size, at;
} g_script;

int32_t get_region(session_record *, int32_t, region_info *out) {
  *out = g_script.desc;
  return 1;
}

// On entry length is the room in the buffer, on return the bytes delivered. Once the queue is
// empty, calls deliver 0 bytes with control word 1.
int32_t recv_data(session_record *, int32_t, uint32_t *length, void *buffer, int32_t *control) {
  uint32_t n = 0;
  *control = 1;
  if (!g_script.pieces.empty()) {
    n = g_script.pieces.front().first;
    *control = g_script.pieces.front().second;
    g_script.pieces.erase(g_script.pieces.begin());
  }
  // A piece is cut to the room and then to the data left: 500 asked, room for 300 and 200 left
  // gives 200. The cut part is not sent later as a piece of its own, since the entry is already
  // gone.
  if (n > *length)
    n = *length;
  if (n > g_script.source_size - g_script.at)
    n = uint32_t(g_script.source_size - g_script.at);
  std::memcpy(buffer, g_script.source + g_script.at, n);
  g_script.at += n;
  *length = n;
  return 0;
}

int32_t inspect(session_record *, int32_t, int32_t, value_item *, pgon *) { return 0; }
int32_t start(session_record *) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 70)
    return 0;
  static const region_rpc calls = {get_region, recv_data, inspect, start};
  region_rpc_set(&calls);
  std::memcpy(&g_script.desc, data, sizeof(region_info));
  uint8_t flags = data[68], count = data[69] % 32;
  size_t at = 70;
  g_script.pieces.clear();
  // Three bytes make a piece, the length low byte first and then the control word: 10 01 02 (hex)
  // is 272 bytes with control 2. An incomplete last piece is left to the data.
  for (int i = 0; i < count && at + 3 <= size; i++, at += 3)
    g_script.pieces.push_back({uint32_t(data[at] | data[at + 1] << 8), int32_t(data[at + 2])});
  const uint8_t *rest = data + at;
  // With bit 0 set the rest is halved: of 101 bytes, 50 become the existing file and 51 the region
  // data.
  size_t left = size - at, existing = (flags & 1) ? left / 2 : 0;
  g_script.source = rest + existing;
  g_script.source_size = left - existing;
  g_script.at = 0;
  mem_file f(std::vector<uint8_t>(rest, rest + existing));
  f.pos = int64_t(existing);
  session_record s{};
  int32_t n = tok_alloc();
  io_token *t = tok_get(n);
  t->free_flag = 0;
  t->kind = KREL_TOKEN_FILE_CREATE;
  t->stream = &f.st;
  t->data = tok_no_data;
  static const int32_t formats[4] = {75, 76, 77, 74};
  bool done = false;
  if (krel_get_region(&s, 1, n, formats[(flags >> 1) & 3], nullptr) >= 0) {
    // The limit ends a transfer that neither fails nor sets end_flag.
    for (int i = 0; i < 64 && !t->end_flag; i++)
      if (t->data(&s, nullptr, t) != 0)
        break;
    done = t->end_flag != 0;
  }
  const int32_t *d = g_script.desc.word;
  // Widened before multiplying, so a large word times 8 does not overflow.
  int64_t width = d[11] == 5 ? int64_t(d[3]) * 8 : d[1];
  bool holdable = (d[6] == 1 || d[6] == 8) && (d[9] == 0 || d[9] == 1) && width > 0 && d[2] > 0 &&
                  d[4] != 0 && d[5] != 0 && (d[1] != 0 || d[2] != 0) && ((flags >> 1) & 3) != 3;
  if (done && holdable) {
    tiff_dir_t dir{};
    tiff_chain seen{};
    int32_t rc = tiff_read_header(&f.st, &dir);
    // Each offset goes through tiff_chain_visit before its directory is read, and a refused one
    // aborts instead of letting the walk continue.
    while (rc == TRC_OK && dir.next != 0) {
      if (tiff_chain_visit(&seen, dir.next) != TRC_OK)
        std::abort();
      rc = tiff_read_next(&f.st, &dir);
    }
    tiff_chain_free(&seen);
    if (rc != TRC_OK)
      std::abort();  // a page the writer completed does not read back
  }
  // The buffer and the extra data are released before the slot is given back, and the pointers are
  // cleared so that the slot keeps no reference to them or to the local stream.
  tok_free_mem(t->buffer);
  t->buffer = nullptr;
  if (t->release != nullptr)
    t->release(t->extra);
  t->release = nullptr;
  t->extra = nullptr;
  t->stream = nullptr;
  tok_release_slot(n);
  region_rpc_set(nullptr);
  return 0;
}
