// frame_order.cpp: engine status 16 for the frame layer: 1 when frames hold
// memory byte order that must be swapped around library calls.
#include <core/frame.h>

#include <cstdint>
#include <cstring>

#include "frame_order.h"

namespace {

int probe_byte_order() {
  const uint32_t one = 1;
  uint8_t first;
  std::memcpy(&first, &one, 1);
  return first == 1 ? 1 : 0;
}

int byte_order = probe_byte_order();

}  // namespace

int frame_byte_order(void) { return byte_order; }

void frame_byte_order_set(int value) { byte_order = value; }
