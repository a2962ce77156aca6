// process_test.cpp: starting, waiting for and ending processes; module
// paths; the search path; loading a library by name.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fixture.h"
#include "platform/dynlib.h"
#include "platform/process.h"
#include "platform/status.h"

namespace {

using Process = PlatTest;

// Resolves links and relative parts, so that an expected path can be compared as text with the one
// the platform reports. A path that cannot be resolved gives an empty string, which makes the
// comparison fail instead of reading an unset buffer.
std::string real(const char *p) {
  char buf[PATH_MAX];
  return realpath(p, buf) != nullptr ? buf : "";
}

// Every argument after the output file holds something a shell would change: a space, a command
// substitution, separators, nothing at all, a wildcard. The peer writes each on its own line, so
// any splitting, expansion or dropping shows in the file.
TEST_F(Process, ArgumentsReachTheProgramAsTheyAreWithoutAShell) {
  std::string out = dir_ + "/args";
  std::string marker = dir_ + "/pwned";
  int32_t pid = spawn_peer({"args", out, "two words", "$(touch " + marker + ")", "a;b|c", "", "*"});
  int status = -1;
  ASSERT_EQ(plat_proc_wait(pid, 10000, &status), PLAT_OK);
  // The wait has reaped the child, and from here the system may give its pid to another process.
  peers_.clear();
  EXPECT_EQ(status, 0);
  // The empty argument must survive as an empty line between "a;b|c" and "*".
  EXPECT_EQ(read_file(out), "two words\n$(touch " + marker + ")\na;b|c\n\n*\n");
  // Had a shell run the substitution, the touch would have made this file.
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST_F(Process, ExitCodeIsReportedAndAMissingProgramFails) {
  int32_t pid = spawn_peer({"exit", "42"});
  int status = -1;
  ASSERT_EQ(plat_proc_wait(pid, 10000, &status), PLAT_OK);
  peers_.clear();
  EXPECT_EQ(status, 42);
  EXPECT_EQ(plat_proc_alive(pid), 0);
  EXPECT_EQ(plat_proc_wait(pid, 0, &status), PLAT_ERR_NOTFOUND);  // reaped

  const char *argv[] = {"x", nullptr};
  // Starts nonzero so that the check for 0 below proves a failed spawn clears the pid.
  int32_t none = 1;
  EXPECT_EQ(plat_spawn((dir_ + "/no-such-program").c_str(), argv, &none), PLAT_ERR_NOTFOUND);
  EXPECT_EQ(none, 0);
  EXPECT_EQ(plat_spawn("krel-no-such-program-on-path", argv, &none), PLAT_ERR_NOTFOUND);
  // The program exists here, so the refusal comes from the argument list, which lacks even its
  // first entry.
  const char *empty[] = {nullptr};
  EXPECT_EQ(plat_spawn(PEER_PATH, empty, &none), PLAT_ERR_ARG);
}

TEST_F(Process, WaitForWindowSucceedsTimesOutOrSeesTheProcessEnd) {
  // The peer sleeps 50 ms before it creates its window, so the wait below has to keep looking and
  // cannot rely on one check at the start.
  int32_t late = spawn_peer({"late", "LateClass", "50"});
  plat_hwnd w = 0;
  ASSERT_EQ(plat_proc_wait_window(late, "LateClass", 10000, &w), PLAT_OK);
  plat_win_entry e;
  ASSERT_EQ(plat_win_info(w, &e), PLAT_OK);
  EXPECT_EQ(e.pid, late);

  // The window of the late peer still exists while this one is waited for, so a search by class
  // alone would wrongly succeed.
  int32_t sleeper = spawn_peer({"sleep"});
  EXPECT_EQ(plat_proc_wait_window(sleeper, "LateClass", 50, &w), PLAT_ERR_TIMEOUT);
  // w held the late peer's window until now; a timeout must overwrite it with 0.
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(plat_proc_alive(sleeper), 1);
  // A window of the class owned by another process does not count.
  EXPECT_EQ(plat_proc_wait_window(sleeper, "LateClass", 0, &w), PLAT_ERR_TIMEOUT);

  // This peer ends without making a window. The wait must notice that and answer GONE well before
  // its 10 seconds are over.
  int32_t quitter = spawn_peer({"exit", "3"});
  EXPECT_EQ(plat_proc_wait_window(quitter, "LateClass", 10000, &w), PLAT_ERR_GONE);
  int status = -1;
  // Waiting for the window saw the process end but must leave the exit code to be collected, here
  // 3.
  EXPECT_EQ(plat_proc_wait(quitter, 10000, &status), PLAT_OK);  // still waitable
  EXPECT_EQ(status, 3);
}

TEST_F(Process, TerminateEndsTheProcessAtOnce) {
  int32_t pid = spawn_peer({"sleep"});
  // A timeout of 0 only asks whether the process has ended, and the status pointer may be null.
  EXPECT_EQ(plat_proc_wait(pid, 0, nullptr), PLAT_ERR_TIMEOUT);
  ASSERT_EQ(plat_proc_terminate(pid), PLAT_OK);
  peers_.clear();
  // No wait stands between the terminate call and this check, so the process must be gone by the
  // time that call returns.
  EXPECT_EQ(plat_proc_alive(pid), 0);
  EXPECT_EQ(plat_proc_terminate(pid), PLAT_ERR_GONE);
  // Pid 0 is an argument error and not a missing process: to kill() it would mean the caller's
  // whole process group.
  EXPECT_EQ(plat_proc_terminate(0), PLAT_ERR_ARG);
}

TEST_F(Process, ModulePathsNameTheProgramAndTheLibrary) {
  char buf[PATH_MAX];
  int n = plat_module_path(buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf), real(TESTS_PATH));
  // Four bytes cannot hold the path, and the call must report that instead of returning a cut
  // path.
  EXPECT_EQ(plat_module_path(buf, 4), PLAT_ERR_TOOLONG);
  // An address inside this program.
  n = plat_module_path_of(reinterpret_cast<const void *>(&real), buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf), real(TESTS_PATH));

  plat_handle lib = 0;
  ASSERT_EQ(plat_lib_open(TESTLIB_PATH, &lib), PLAT_OK);
  void *fn = nullptr;
  ASSERT_EQ(plat_lib_sym(lib, "tl_add", &fn), PLAT_OK);
  // The address lies in the loaded library, so the answer must be the library's file and not the
  // program's. The library has to stay open until this call is done.
  n = plat_module_path_of(fn, buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf), real(TESTLIB_PATH));
  ASSERT_EQ(plat_lib_close(lib), PLAT_OK);
}

TEST_F(Process, LibraryLoadsAndItsSymbolsAreFoundByName) {
  plat_handle lib = 0;
  ASSERT_EQ(plat_lib_open(TESTLIB_PATH, &lib), PLAT_OK);
  EXPECT_STREQ(plat_lib_error(), "");
  // none points at something valid so that the later null check proves a failed lookup clears it.
  void *fn = nullptr, *var = nullptr, *none = &lib;
  ASSERT_EQ(plat_lib_sym(lib, "tl_add", &fn), PLAT_OK);
  // The type must match tl_add in testlib.cpp, since the lookup by name checks no signature.
  auto add = reinterpret_cast<int (*)(int, int)>(fn);
  EXPECT_EQ(add(40, 2), 42);
  ASSERT_EQ(plat_lib_sym(lib, "tl_counter", &var), PLAT_OK);
  // Variables are found the same way as functions; 41 is the initial value of tl_counter.
  EXPECT_EQ(*static_cast<int *>(var), 41);
  EXPECT_EQ(plat_lib_sym(lib, "sn_prescan", &none), PLAT_ERR_NOTFOUND);
  EXPECT_EQ(none, nullptr);
  ASSERT_EQ(plat_lib_close(lib), PLAT_OK);
  // A closed handle must be refused by both close and lookup.
  EXPECT_EQ(plat_lib_close(lib), PLAT_ERR_ARG);
  EXPECT_EQ(plat_lib_sym(lib, "tl_add", &fn), PLAT_ERR_ARG);

  plat_handle bad = 3;
  EXPECT_EQ(plat_lib_open((dir_ + "/libmissing.so").c_str(), &bad), PLAT_ERR_NOTFOUND);
  EXPECT_EQ(bad, 0);
  EXPECT_STRNE(plat_lib_error(), "");
  std::string notlib = dir_ + "/libjunk.so";
  // The file exists but cannot be loaded, which gives the same code as a missing one.
  write_file(notlib, "not a library");
  EXPECT_EQ(plat_lib_open(notlib.c_str(), &bad), PLAT_ERR_NOTFOUND);
}

TEST_F(Process, SearchPathTriesDriverPathThenProgramDirThenWorkingDir) {
  std::string d1 = dir_ + "/d1", d2 = dir_ + "/d2", cwd = dir_ + "/cwd";
  for (const std::string &d : {d1, d2, cwd}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  write_file(d2 + "/drv.so", "2");
  write_file(cwd + "/drv.so", "c");
  write_file(cwd + "/only_here.so", "c");
  ASSERT_EQ(mkdir((d1 + "/adir.so").c_str(), 0700), 0);  // not a file
  write_file(cwd + "/adir.so", "c");
  // The working directory belongs to the whole process, so it is kept here and put back at the end
  // for the tests that follow.
  char old[PATH_MAX];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  // The list has an empty entry between d1 and d2 and a slash after d2. If the empty entry meant
  // the working directory, drv.so would be found in cwd before d2; if the slash were doubled, the
  // path would differ from the one wanted.
  setenv("KREL_DRIVER_PATH", (d1 + "::" + d2 + "/").c_str(), 1);
  char buf[PATH_MAX];
  // An rc of 0 stands for success, where the call really returns the length of want; any other rc
  // is the exact error expected.
  struct { const char *file; std::string want; int rc; } cases[] = {
      {"drv.so", d2 + "/drv.so", 0},
      {"only_here.so", cwd + "/only_here.so", 0},
      {"adir.so", cwd + "/adir.so", 0},
      {"absent.so", "", PLAT_ERR_NOTFOUND},
      {"../cwd/drv.so", "", PLAT_ERR_ARG},
      {"..", "", PLAT_ERR_ARG},
      {"", "", PLAT_ERR_ARG},
  };
  for (const auto &c : cases) {
    int rc = plat_search_path(c.file, buf, sizeof buf);
    if (c.rc == 0) {
      // The returned length leaves out the terminating 0.
      ASSERT_EQ(rc, static_cast<int>(c.want.size())) << c.file;
      EXPECT_EQ(std::string(buf), c.want) << c.file;
    } else {
      EXPECT_EQ(rc, c.rc) << c.file;
    }
  }
  // The program's directory comes before the working directory.
  std::string self = real(TESTS_PATH);
  // The test program's own file name is used because a file of that name surely exists in the
  // program's directory. The decoy in the working directory must lose to it.
  std::string prog = self.substr(self.rfind('/') + 1);
  write_file(cwd + "/" + prog, "decoy");
  ASSERT_GT(plat_search_path(prog.c_str(), buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), self);
  EXPECT_EQ(plat_search_path("drv.so", buf, 8), PLAT_ERR_TOOLONG);
  unsetenv("KREL_DRIVER_PATH");
  // With the variable gone, d2 is no longer searched and the copy in the working directory is
  // found.
  ASSERT_EQ(plat_search_path("drv.so", buf, sizeof buf), static_cast<int>((cwd + "/drv.so").size()));
  ASSERT_EQ(chdir(old), 0);
}

}  // namespace
