// peer_protocol.h: messages between the tests and the peer program.
#pragma once

#include "platform/msgwin.h"

enum : uint32_t {
  PEER_PING = WM_USER + 1,  // wparam: window to answer; lparam: a number
  PEER_PONG = WM_USER + 2,  // wparam: the peer's window; lparam: number + 1
};
enum { PEER_EXIT_CODE = 7 };  // the peer's exit code after WM_CLOSE
