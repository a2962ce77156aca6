// ref.cpp: the reference reader run as a process, and PNG copies.
//
//   pc_tesseract, pc_png_copy, spawn_quiet
#include "ref.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <vector>

extern char** environ;

namespace {

// Runs argv[0] from PATH with its output thrown away; the arguments go
// straight to the program, never through a shell. 0 on a clean exit.
int spawn_quiet(std::vector<std::string> args, const std::vector<std::string>& extra_env) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store(extra_env);
  std::vector<char*> envp;
  for (std::string& e : env_store) envp.push_back(e.data());
  for (char** e = environ; e && *e; e++) envp.push_back(*e);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int spawned = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

}  // namespace

int pc_tesseract(const std::string& tif, const std::string& out_base, std::string* text, long long* ns) {
  text->clear();
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = spawn_quiet({"tesseract", tif, out_base}, {"OMP_THREAD_LIMIT=1"});
  *ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  if (rc != 0) return -1;
  FILE* f = std::fopen((out_base + ".txt").c_str(), "rb");
  if (!f) return -1;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text->append(buf, n);
  std::fclose(f);
  return 0;
}

int pc_png_copy(const std::string& in, const std::string& out) {
  return spawn_quiet({"convert", in, out}, {});
}
