// frame_order.h: the frame byte-order flag (engine status 16) as the frame
// layer reads it.
//
// Until the status registry serves status 16 the flag is kept here: probed
// once (1 on a little-endian machine), settable for tests.
#pragma once

// Sets the flag (0 or 1; other values are kept and make callers fail).
void frame_byte_order_set(int value);
