// fuzz_protocol: decodes arbitrary bytes as one procedure's argument or
// result record, then checks that what decoded re-encodes, decodes again
// and re-encodes to the same bytes, and frees everything.
//
// Input: bytes 0-1 the procedure number (little-endian; a number the
// program does not define picks a table entry by remainder), byte 2 flags
// (bit 0 result record, bit 1 the stream does not report the bytes left,
// so only the caps bound the counts), then the record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hostmem.h"
#include "protocol/procs.h"

namespace {

struct area {
  alignas(16) unsigned char bytes[512];
};

bool decode(proc_filter f, const uint8_t *data, size_t size, bool tell_left, void *rec) {
  std::vector<uint8_t> copy(data, data + size);
  hostmem m;
  hostmem_create(&m, copy.data(), u_int(copy.size()), XDR_DECODE, tell_left);
  return f(&m.xdr, rec) != 0;
}

bool encode(proc_filter f, void *rec, std::vector<uint8_t> *out) {
  hostmem m;
  hostmem_create(&m, out->data(), u_int(out->size()), XDR_ENCODE);
  bool ok = f(&m.xdr, rec) != 0;
  out->resize(m.pos);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3 || size > (1u << 20))
    return 0;
  int32_t number = data[0] | (data[1] << 8);
  const proc_entry *e = proc_find(number);
  if (e == nullptr)
    e = &proc_table[number % PROC_COUNT];
  bool result = data[2] & 1;
  bool tell_left = (data[2] & 2) == 0;
  proc_filter f = result ? e->res_filter : e->args_filter;
  size_t rec_size = result ? e->res_size : e->args_size;
  if (rec_size > sizeof(area::bytes))
    __builtin_trap();

  area a{}, b{};
  if (decode(f, data + 3, size - 3, tell_left, a.bytes)) {
    // Whatever decoded must encode again, within the bytes it came from.
    std::vector<uint8_t> once(size - 3 + 64), twice(size - 3 + 64);
    if (!encode(f, a.bytes, &once))
      __builtin_trap();
    if (!decode(f, once.data(), once.size(), true, b.bytes))
      __builtin_trap();
    if (!encode(f, b.bytes, &twice) || twice != once)
      __builtin_trap();
  }
  proc_xdr_free(f, a.bytes);
  xdr_free(reinterpret_cast<xdrproc_t>(f), b.bytes);
  return 0;
}
