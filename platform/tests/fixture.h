// fixture.h: a fresh run directory and registry roots for every test,
// and helpers for the peer program the tests talk to.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/msgwin.h"

class PlatTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A block name unique to this test; removed again at tear-down.
  std::string map_name(const char *base);
  // Starts the peer program with these arguments (after argv[0]); the
  // peer is killed at tear-down if still running. Returns its pid.
  int32_t spawn_peer(const std::vector<std::string> &args);
  // Waits (at most 10 s) until path exists.
  bool wait_file(const std::string &path);

  std::string dir_;       // the test's own temporary directory
  std::string rundir_;    // $KREL_RUNDIR
  std::vector<std::string> maps_;
  std::vector<int32_t> peers_;
};

// Reads a whole file ("" when missing).
std::string read_file(const std::string &path);
// Writes a whole file.
void write_file(const std::string &path, const std::string &text);
