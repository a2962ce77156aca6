// raw_client.cpp: a client that speaks the block protocol by hand and
// misbehaves, for the server's survival tests. Usage: raw_client MODE.
//   bad      a record whose reserved word is not 0; exits 0 on an error reply
//   cap      a value array whose count is above its cap; the same
//   cut      a record that claims more blocks than it sends: answers the
//            first handshake with nothing; exits 0 on an error reply
//   send     dies at the server's first handshake while sending
//   receive  asks for a long result and dies at its first block
//   wait     posts a request and dies before the reply
// Exit 2 when the block or the server cannot be found.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/mapping.h"
#include "platform/msgwin.h"
#include "platform/status.h"
#include "protocol/procs.h"
#include "shm_stream.h"

namespace {

plat_hwnd g_self = 0, g_server = 0;
uint32_t g_msg = 0;

void put_words(uint8_t *v, std::initializer_list<int32_t> words) {
  size_t at = 0;
  for (int32_t w : words) {
    std::memcpy(v + at, &w, 4);
    at += 4;
  }
}

// Waits for the server's next message: its code, or 0 after ms.
uint32_t wait_code(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    plat_msg m;
    if (plat_peek(&m, g_self, g_msg, g_msg, PLAT_PM_REMOVE) == 1)
      return m.wparam;
    plat_wait(20);
  }
  return 0;
}

// An error reply: return value -1, error 667 at the start of the block.
bool error_reply(const uint8_t *v) {
  int32_t rv, err;
  std::memcpy(&rv, v, 4);
  std::memcpy(&err, v + 4, 4);
  return rv == -1 && err == 667;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2)
    return 2;
  std::string mode = argv[1];
  if (plat_win_create("RawClient", "raw", nullptr, &g_self) != PLAT_OK)
    return 2;
  g_msg = plat_register_message(SHM_MESSAGE_NAME) & 0xFFFFu;
  plat_handle map = 0;
  void *view = nullptr;
  if (plat_map_open(shm_block_name(), &map) != PLAT_OK || plat_map_view(map, &view) != PLAT_OK)
    return 2;
  if (plat_win_find(SHM_SERVER_CLASS, SHM_SERVER_TITLE, &g_server) != PLAT_OK)
    return 2;
  auto *v = static_cast<uint8_t *>(view);
  std::memset(v, 0, SHM_BLOCK_SIZE);
  auto post = [&](int32_t proc) { plat_post(g_server, g_msg, g_self, static_cast<uint32_t>(proc)); };
  if (mode == "bad") {
    put_words(v, {0x101, 5, 7});
    post(PROC_TP_SET_VALUE);
    return wait_code(5000) == SHM_REPLY_DONE && error_reply(v) ? 0 : 1;
  }
  if (mode == "cap") {
    put_words(v, {0, 0x7FFFFFF0, 0x7FFFFFF0});
    post(PROC_TP_SET_VALUE_ARRAY);
    return wait_code(5000) == SHM_REPLY_DONE && error_reply(v) ? 0 : 1;
  }
  if (mode == "cut" || mode == "send") {
    // tp_send_data: kind 1, length present 10000, data count 10000, then
    // only this block's bytes.
    put_words(v, {0, 1, 1, 10000, 10000});
    post(PROC_TP_SEND_DATA);
    if (wait_code(5000) != SHM_REPLY_CHUNK)
      return 1;
    if (mode == "send")
      std::_Exit(3);
    return wait_code(15000) == SHM_REPLY_DONE && error_reply(v) ? 0 : 1;
  }
  if (mode == "receive") {
    put_words(v, {0, 100, 1, 0, 0, 20000});  // tp_get_thumb of 20000 bytes
    post(PROC_TP_GET_THUMB);
    if (wait_code(5000) != SHM_REPLY_CHUNK)
      return 1;
    std::_Exit(3);
  }
  if (mode == "wait") {
    put_words(v, {0, 5});
    post(PROC_TP_GET_VALUE);
    std::_Exit(3);
  }
  return 2;
}
