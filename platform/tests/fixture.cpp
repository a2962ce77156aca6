// fixture.cpp: per-test directories, environment and peer processes.
#include "fixture.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/mapping.h"
#include "platform/process.h"
#include "platform/status.h"

namespace {
// Gives each test its own directory tree and points the run directory and both registry roots into
// it. Peers and mapping names are recorded as they are handed out, so TearDown can end and remove
// them before it deletes the tree.
int rm_fn(const char *path, const struct stat *, int, struct FTW *) {
  remove(path);
  return 0;
}
}  // namespace

void PlatTest::SetUp() {
  char tmpl[] = "/tmp/kplt.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  rundir_ = dir_ + "/run";
  // plat_checked_dir refuses a directory with any group or other permissions.
  ASSERT_EQ(mkdir(rundir_.c_str(), 0700), 0);
  setenv("KREL_RUNDIR", rundir_.c_str(), 1);
  setenv("KREL_REG_HKCU", (dir_ + "/hkcu").c_str(), 1);
  setenv("KREL_REG_HKLM", (dir_ + "/hklm").c_str(), 1);
  unsetenv("KREL_DRIVER_PATH");
}

void PlatTest::TearDown() {
  // Only a child still running is killed: a pid already reaped may be
  // another process's by now.
  for (int32_t pid : peers_) {
    // Zero means still running; an exited child is reaped by this very call.
    if (waitpid(pid, nullptr, WNOHANG) != 0)
      continue;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  for (const std::string &m : maps_) plat_map_unlink(m.c_str());
  // FTW_DEPTH visits contents before their directory, which must be empty to be removed; FTW_PHYS
  // does not follow symlinks out of the tree.
  nftw(dir_.c_str(), rm_fn, 16, FTW_DEPTH | FTW_PHYS);
  unsetenv("KREL_RUNDIR");
}

std::string PlatTest::map_name(const char *base) {
  static int counter = 0;
  // The pid separates test processes running side by side.
  std::string n = "t" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" + base;
  maps_.push_back(n);
  return n;
}

int32_t PlatTest::spawn_peer(const std::vector<std::string> &args) {
  std::vector<const char *> argv = {PEER_PATH};
  for (const std::string &a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int32_t pid = 0;
  EXPECT_EQ(plat_spawn(PEER_PATH, argv.data(), &pid), PLAT_OK);
  if (pid > 0) peers_.push_back(pid);
  return pid;
}

bool PlatTest::wait_file(const std::string &path) {
  // Gives up after about ten seconds, 2000 naps of 5 ms.
  for (int i = 0; i < 2000; i++) {
    if (access(path.c_str(), F_OK) == 0) return true;
    usleep(5000);
  }
  return false;
}

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}
