// fixture.h: a test's own run directory, block name and peer directory,
// the application's window, the scripted server peer, and a session over
// a connected handle.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clnt_shm.h"
#include "peer_control.h"
#include "session.h"

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the peer and waits for its window. Returns its pid (0 on failure).
  int32_t start_peer();
  // Connects: a handle and a session over it (time-out seconds, ms).
  bool connect(int32_t seconds = 5, int32_t ms = 0);
  // Destroys the session's handle (closing the server).
  void disconnect();
  // Posts a control message to the peer and waits until it has been taken.
  void ctl(uint32_t cmd, int32_t value = 0);
  // Waits until the peer has handled every earlier message.
  void sync();
  // The peer's log lines.
  std::vector<std::string> log_lines();
  std::string file(const std::string &name);
  void put_file(const std::string &name, const std::string &bytes);

  std::string dir_;
  std::string peer_dir_;
  std::string block_;
  plat_hwnd app_ = 0;
  plat_hwnd peer_win_ = 0;
  int32_t peer_pid_ = 0;
  session_record session_{};
};
