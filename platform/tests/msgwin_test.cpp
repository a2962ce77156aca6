// msgwin_test.cpp: message windows within one process and between two.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "peer_protocol.h"
#include "plat_internal.h"
#include "platform/msgwin.h"
#include "platform/process.h"
#include "platform/status.h"

namespace {

// Global because a window procedure receives only the four message values and has no pointer
// through which a test could pass its own list. Set-up empties it; tests also clear it midway to
// drop the WM_CREATE that make() causes.
std::vector<plat_msg> g_seen;  // what rec_proc was given

// Records before handing on, so a message that the default procedure sends from inside this call
// lands after its cause: WM_CLOSE first, then WM_DESTROY.
int32_t rec_proc(plat_hwnd win, uint32_t msg, uint32_t wparam, uint32_t lparam) {
  g_seen.push_back({win, msg, wparam, lparam});
  return plat_def_proc(win, msg, wparam, lparam);
}

// Takes every message left, so the next test starts with an empty queue.
void drain_queue() {
  plat_msg m;
  while (plat_peek(&m, 0, 0, 0, PLAT_PM_REMOVE) == 1) {
  }
}

// A window's socket is named by its handle in eight hex digits: 0x1234 gives /w00001234 in the run
// directory. The entry file beside it has the same name plus ".win".
std::string sock_path(const std::string &rundir, plat_hwnd h) {
  char buf[32];
  snprintf(buf, sizeof buf, "/w%08x", h);
  return rundir + buf;
}

class MsgWin : public PlatTest {
 protected:
  void SetUp() override {
    // Must come first: creating a window needs the run directory that the base fixture prepares.
    PlatTest::SetUp();
    g_seen.clear();
  }
  void TearDown() override {
    // Windows go before the queue is drained, because destroying one ends its timers; a short
    // timer still running could keep feeding the drain. Windows a test has already destroyed only
    // give an error here, which is ignored.
    for (plat_hwnd w : wins_) plat_win_destroy(w);
    drain_queue();
    PlatTest::TearDown();
  }
  // Uses EXPECT and not ASSERT because a fatal assertion returns without a value, which a function
  // returning a handle cannot do. The window is remembered for tear-down, so tests need not
  // destroy it.
  plat_hwnd make(const char *cls, const char *title, plat_wndproc proc = rec_proc) {
    plat_hwnd w = 0;
    EXPECT_EQ(plat_win_create(cls, title, proc, &w), PLAT_OK);
    EXPECT_NE(w, 0u);
    wins_.push_back(w);
    return w;
  }
  std::vector<plat_hwnd> wins_;
};

// Traced for "a": 0xe40c292c % 0x4000 is 0x292c, which gives 0xE92C. For "foobar" the remainder is
// 0x3968, giving 0xF968. The remainder is below 0x4000, so results stay within 0xC000 to 0xFFFF.
TEST(RegisteredMessage, NumberIsFnv1aOfTheNameFoldedIntoTheRegisteredRange) {
  // FNV-1a 32-bit reference values: "a" 0xe40c292c, "foobar" 0xbf9cf968.
  struct { const char *name; uint32_t want; } cases[] = {
      {"a", 0xC000 + 0xe40c292cu % 0x4000},
      {"foobar", 0xC000 + 0xbf9cf968u % 0x4000},
  };
  for (const auto &c : cases) EXPECT_EQ(plat_register_message(c.name), c.want) << c.name;
  uint32_t n = plat_register_message("QelRpcMes");
  EXPECT_GE(n, PLAT_MSG_REG_FIRST);
  EXPECT_LE(n, PLAT_MSG_REG_LAST);
  EXPECT_EQ(plat_register_message("QelRpcMes"), n);
  // Zero lies outside the registered range, so it can stand for failure without clashing with a
  // real number.
  EXPECT_EQ(plat_register_message(""), 0u);
  EXPECT_EQ(plat_register_message(nullptr), 0u);
}

TEST_F(MsgWin, RunDirIsRefusedWhenSymlinkForeignSharedOrNotADirectory) {
  std::string good = dir_ + "/good";
  ASSERT_EQ(mkdir(good.c_str(), 0700), 0);
  std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
  std::string shared = dir_ + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  // chmod sets the exact mode whatever the umask is; a mode passed to mkdir would be masked.
  ASSERT_EQ(chmod(shared.c_str(), 0755), 0);
  std::string group = dir_ + "/group";
  ASSERT_EQ(mkdir(group.c_str(), 0700), 0);
  // Only the group's search bit is added, so a single bit beyond the owner's is already enough for
  // refusal.
  ASSERT_EQ(chmod(group.c_str(), 0710), 0);
  std::string file = dir_ + "/file";
  write_file(file, "x");
  // With an owner-only mode, the one thing wrong with this path is that it is not a directory.
  chmod(file.c_str(), 0600);
  struct { std::string path; int want; } cases[] = {
      {good, PLAT_OK},
      {dir_ + "/missing", PLAT_OK},  // made with mode 0700
      {link, PLAT_ERR_UNSAFE},
      {shared, PLAT_ERR_UNSAFE},
      {group, PLAT_ERR_UNSAFE},
      {file, PLAT_ERR_UNSAFE},
  };
  for (const auto &c : cases) {
    // Set anew for each case within one process, so the library must look at the variable on each
    // use and not keep the first directory it found.
    setenv("KREL_RUNDIR", c.path.c_str(), 1);
    char buf[256];
    EXPECT_EQ(plat_rundir(buf, sizeof buf), c.want) << c.path;
    // Non-zero at the start, so a refused creation has to clear it for the check below to hold.
    plat_hwnd w = 1;
    int rc = plat_win_create("RunDirProbe", "", nullptr, &w);
    EXPECT_EQ(rc, c.want) << c.path;
    if (rc == PLAT_OK) plat_win_destroy(w);
    else EXPECT_EQ(w, 0u);
  }
  struct stat st;
  // lstat does not follow a link, so this looks at the entry that the library itself made for the
  // "/missing" case.
  ASSERT_EQ(lstat((dir_ + "/missing").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(MsgWin, RunDirOwnedByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  std::string other = dir_ + "/other";
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  // The mode stays 0700, leaving the owner as the only reason for refusal.
  ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
  setenv("KREL_RUNDIR", other.c_str(), 1);
  char buf[256];
  EXPECT_EQ(plat_rundir(buf, sizeof buf), PLAT_ERR_UNSAFE);
  plat_hwnd w;
  EXPECT_EQ(plat_win_create("RunDirProbe", "", nullptr, &w), PLAT_ERR_UNSAFE);
}

TEST_F(MsgWin, RunDirFallsBackToXdgRuntimeDir) {
  unsetenv("KREL_RUNDIR");
  std::string xdg = dir_ + "/xdg";
  ASSERT_EQ(mkdir(xdg.c_str(), 0700), 0);
  const char *old = getenv("XDG_RUNTIME_DIR");
  // Copied before the variable is changed, since setenv may invalidate the pointer that getenv
  // returned. Whether it was set at all is kept in old, so that an unset variable is unset again
  // and not left empty.
  std::string saved = old != nullptr ? old : "";
  setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
  char buf[256];
  EXPECT_EQ(plat_rundir(buf, sizeof buf), PLAT_OK);
  // The shared runtime directory is not used directly; a subdirectory of it is, and it did not
  // exist before this call.
  EXPECT_EQ(std::string(buf), xdg + "/krel");
  if (old != nullptr) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(MsgWin, CreateDeliversWmCreateAndBadNamesAreRefused) {
  plat_hwnd w = make("LocalClass", "Local");
  // No message has been fetched or dispatched yet, so WM_CREATE must have reached the procedure
  // during plat_win_create itself, already carrying the final handle.
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].msg, WM_CREATE);
  EXPECT_EQ(g_seen[0].window, w);
  EXPECT_EQ(plat_win_exists(w), 1);
  plat_hwnd bad = 1;
  std::string long_cls(PLAT_CLASS_MAX + 1, 'c');
  std::string long_title(PLAT_TITLE_MAX + 1, 't');
  EXPECT_EQ(plat_win_create("", "t", nullptr, &bad), PLAT_ERR_ARG);
  EXPECT_EQ(plat_win_create(long_cls.c_str(), "t", nullptr, &bad), PLAT_ERR_ARG);
  EXPECT_EQ(plat_win_create("c", long_title.c_str(), nullptr, &bad), PLAT_ERR_ARG);
  // A window's entry is stored as lines of text ("class=...", "title=..."), so a line break in
  // either value would change how the entry is read back.
  EXPECT_EQ(plat_win_create("a\nb", "t", nullptr, &bad), PLAT_ERR_ARG);
  EXPECT_EQ(plat_win_create("c", "line\nbreak", nullptr, &bad), PLAT_ERR_ARG);
  EXPECT_EQ(bad, 0u);
}

TEST_F(MsgWin, WindowRefusingItsCreationOrTooLongADirectoryLeavesNothing) {
  // Returning -1 for WM_CREATE vetoes the window; the creation must then fail and take back
  // whatever it had set up.
  plat_wndproc refuse = [](plat_hwnd, uint32_t msg, uint32_t, uint32_t) -> int32_t {
    return msg == WM_CREATE ? -1 : 0;
  };
  plat_hwnd w = 1;
  EXPECT_EQ(plat_win_create("Refuser", "r", refuse, &w), PLAT_ERR_ARG);
  EXPECT_EQ(w, 0u);
  plat_hwnd found;
  EXPECT_EQ(plat_win_find("Refuser", nullptr, &found), PLAT_ERR_NOTFOUND);
  int files = 0;
  // Counts entries through the pointer handed to the callback; returning 0 lets the enumeration go
  // on. The run directory is the test's own, so any entry found would be a leftover of the refused
  // window.
  plat_win_enum([](const plat_win_entry *, void *p) { ++*static_cast<int *>(p); return 0; }, &files);
  EXPECT_EQ(files, 0);

  // Socket paths are short: a run directory that leaves no room is refused.
  std::string deep = dir_ + "/" + std::string(100, 'd');
  // A Unix socket address holds 108 bytes on Linux. The 100 letters, the slash before them and the
  // ten characters of "/w" plus eight digits make 111 before dir_ is even counted.
  setenv("KREL_RUNDIR", deep.c_str(), 1);
  EXPECT_EQ(plat_win_create("Deep", "d", nullptr, &w), PLAT_ERR_TOOLONG);
  // Posting to a window of another process needs its socket path as well, so it meets the same
  // limit.
  EXPECT_EQ(plat_post(0x1234, WM_USER, 0, 0), PLAT_ERR_TOOLONG);
}

TEST_F(MsgWin, QueueKeepsOrderFiltersByRangeAndWindowAndEndsWithQuit) {
  plat_hwnd a = make("QA", "a");
  plat_hwnd b = make("QB", "b");
  // The wparam values 1 to 4 number the messages in posting order, so the checks below can tell
  // which one came out.
  ASSERT_EQ(plat_post(b, WM_USER + 1, 1, 0), PLAT_OK);
  ASSERT_EQ(plat_post(a, WM_USER + 5, 2, 0), PLAT_OK);
  ASSERT_EQ(plat_post(a, WM_USER + 10, 3, 0), PLAT_OK);
  ASSERT_EQ(plat_post(0, WM_USER + 20, 4, 0), PLAT_OK);  // thread message
  plat_post_quit(9);

  plat_msg m;
  // Window filter: b's message is older but not a's.
  ASSERT_EQ(plat_peek(&m, a, 0, 0, PLAT_PM_NOREMOVE), 1);
  EXPECT_EQ(m.wparam, 2u);
  // Range filter, not removing: it stays for the next look.
  ASSERT_EQ(plat_peek(&m, 0, WM_USER + 6, WM_USER + 10, PLAT_PM_NOREMOVE), 1);
  EXPECT_EQ(m.wparam, 3u);
  ASSERT_EQ(plat_peek(&m, 0, WM_USER + 6, WM_USER + 10, PLAT_PM_NOREMOVE), 1);
  EXPECT_EQ(m.wparam, 3u);
  // Nothing in range, and the quit is not offered to a window filter.
  EXPECT_EQ(plat_peek(&m, 0, WM_USER + 30, WM_USER + 40, PLAT_PM_NOREMOVE), 0);
  ASSERT_EQ(plat_peek(&m, a, WM_USER + 5, WM_USER + 5, PLAT_PM_REMOVE), 1);
  // Message 2 has just been removed, which leaves 1, 3 and 4 for the unfiltered gets below.
  EXPECT_EQ(plat_peek(&m, a, WM_USER + 5, WM_USER + 5, PLAT_PM_REMOVE), 0);

  // The rest in posting order, then the quit with its code.
  uint32_t order[] = {1, 3, 4};
  for (uint32_t w : order) {
    ASSERT_EQ(plat_get(&m, 0, 0, 0), 1);
    EXPECT_EQ(m.wparam, w);
  }
  EXPECT_EQ(plat_peek(&m, a, 0, 0, PLAT_PM_NOREMOVE), 0);  // quit needs window 0
  // plat_get returns 0 for the quit and 1 for other messages, so a loop on its result ends here.
  // The quit is handed out once; the last peek finds nothing.
  ASSERT_EQ(plat_get(&m, 0, 0, 0), 0);
  EXPECT_EQ(m.msg, WM_QUIT);
  EXPECT_EQ(m.wparam, 9u);
  EXPECT_EQ(plat_peek(&m, 0, 0, 0, PLAT_PM_REMOVE), 0);
}

TEST_F(MsgWin, DispatchCallsTheProcedureOfTheMessagesWindow) {
  plat_hwnd a = make("DA", "a");
  ASSERT_EQ(plat_post(a, WM_COMMAND, 101, 5), PLAT_OK);
  plat_msg m;
  ASSERT_EQ(plat_get(&m, 0, 0, 0), 1);
  // Drops the WM_CREATE recorded by make(). Getting the message has not called the procedure; only
  // the dispatch below does.
  g_seen.clear();
  plat_dispatch(&m);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].window, a);
  EXPECT_EQ(g_seen[0].msg, WM_COMMAND);
  EXPECT_EQ(g_seen[0].wparam, 101u);
  EXPECT_EQ(g_seen[0].lparam, 5u);
  plat_msg thread_msg = {0, WM_USER, 0, 0};
  // A message without a window has no procedure to go to, so the dispatch returns 0 and nothing is
  // recorded.
  EXPECT_EQ(plat_dispatch(&thread_msg), 0);
  EXPECT_EQ(g_seen.size(), 1u);
}

TEST_F(MsgWin, WmCloseDestroysThroughTheDefaultProcedure) {
  plat_hwnd a = make("CloseClass", "c");
  ASSERT_EQ(plat_post(a, WM_USER, 0, 0), PLAT_OK);  // dropped with the window
  ASSERT_EQ(plat_post(a, WM_CLOSE, 0, 0), PLAT_OK);
  plat_msg m;
  // The filter takes the close past the older WM_USER, which is therefore still queued when the
  // window is destroyed.
  ASSERT_EQ(plat_get(&m, 0, WM_CLOSE, WM_CLOSE), 1);
  g_seen.clear();
  plat_dispatch(&m);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].msg, WM_CLOSE);
  EXPECT_EQ(g_seen[1].msg, WM_DESTROY);
  EXPECT_EQ(plat_win_exists(a), 0);
  EXPECT_EQ(plat_post(a, WM_USER, 0, 0), PLAT_ERR_GONE);
  // The WM_USER left in the queue went with its window, so the program is never handed a message
  // for a handle that no longer exists.
  EXPECT_EQ(plat_peek(&m, 0, 0, 0, PLAT_PM_REMOVE), 0);
  EXPECT_EQ(plat_win_destroy(a), PLAT_ERR_NOTFOUND);
  plat_hwnd found;
  EXPECT_EQ(plat_win_find("CloseClass", nullptr, &found), PLAT_ERR_NOTFOUND);
  EXPECT_EQ(access(sock_path(rundir_, a).c_str(), F_OK), -1);
}

TEST_F(MsgWin, TimersComeAfterPostedMessagesAndRestartWhenTaken) {
  plat_hwnd a = make("TA", "a");
  ASSERT_EQ(plat_timer_set(a, 12256, 10), PLAT_OK);
  plat_msg m;
  // A blocking get with nothing posted waits for the timer.
  ASSERT_EQ(plat_get(&m, 0, 0, 0), 1);
  EXPECT_EQ(m.msg, WM_TIMER);
  EXPECT_EQ(m.window, a);
  EXPECT_EQ(m.wparam, 12256u);
  // Once the timer is due again, a posted message still comes first.
  usleep(30000);
  ASSERT_EQ(plat_post(a, WM_USER, 0, 0), PLAT_OK);
  ASSERT_EQ(plat_get(&m, 0, 0, 0), 1);
  EXPECT_EQ(m.msg, WM_USER);
  ASSERT_EQ(plat_get(&m, 0, 0, 0), 1);
  EXPECT_EQ(m.msg, WM_TIMER);
  // Taking it restarted the period: a long period is not due at once.
  ASSERT_EQ(plat_timer_set(a, 12256, 60000), PLAT_OK);
  EXPECT_EQ(plat_peek(&m, 0, WM_TIMER, WM_TIMER, PLAT_PM_REMOVE), 0);
  ASSERT_EQ(plat_timer_kill(a, 12256), PLAT_OK);
  EXPECT_EQ(plat_timer_kill(a, 12256), PLAT_ERR_NOTFOUND);
  EXPECT_EQ(plat_timer_set(a, 1, 0), PLAT_ERR_ARG);
  EXPECT_EQ(plat_timer_set(0x1234, 1, 10), PLAT_ERR_NOTFOUND);
  // Destroying the window ends its timers.
  ASSERT_EQ(plat_timer_set(a, 2, 10), PLAT_OK);
  ASSERT_EQ(plat_win_destroy(a), PLAT_OK);
  EXPECT_EQ(plat_timer_kill(a, 2), PLAT_ERR_NOTFOUND);
}

TEST_F(MsgWin, TimerFilterByWindowAndPeekWithoutRemoveKeepsItDue) {
  plat_hwnd a = make("TA", "a");
  plat_hwnd b = make("TB", "b");
  ASSERT_EQ(plat_timer_set(b, 7, 1), PLAT_OK);
  usleep(5000);
  plat_msg m;
  // The 1 ms timer is due by now but belongs to b, so a look for a's messages must not deliver it.
  EXPECT_EQ(plat_peek(&m, a, WM_TIMER, WM_TIMER, PLAT_PM_REMOVE), 0);
  ASSERT_EQ(plat_peek(&m, b, WM_TIMER, WM_TIMER, PLAT_PM_NOREMOVE), 1);
  ASSERT_EQ(plat_peek(&m, b, WM_TIMER, WM_TIMER, PLAT_PM_NOREMOVE), 1);
  EXPECT_EQ(m.wparam, 7u);
  EXPECT_EQ(m.window, b);
  // Timers are left out of a range that does not hold WM_TIMER.
  EXPECT_EQ(plat_peek(&m, 0, WM_USER, WM_USER + 100, PLAT_PM_REMOVE), 0);
}

// If a due timer ended each wait, a loop that serves only one window would spin for as long as
// another window's timer stayed untaken.
TEST_F(MsgWin, DueTimerLeftInPlaceWakesTheWaitOnlyOnce) {
  plat_hwnd a = make("WA", "a");
  plat_hwnd b = make("WB", "b");
  ASSERT_EQ(plat_timer_set(b, 3, 1), PLAT_OK);
  // Ten seconds is only an upper bound; the 1 ms timer ends the wait almost at once.
  EXPECT_EQ(plat_wait(10000), PLAT_OK);  // b's timer fell due
  plat_msg m;
  // Looking only for a's messages leaves b's timer due and untaken.
  EXPECT_EQ(plat_peek(&m, a, 0, 0, PLAT_PM_REMOVE), 0);
  EXPECT_EQ(plat_wait(20), PLAT_ERR_TIMEOUT);
  // Once taken it falls due again and wakes the wait again.
  ASSERT_EQ(plat_peek(&m, b, WM_TIMER, WM_TIMER, PLAT_PM_REMOVE), 1);
  EXPECT_EQ(plat_wait(10000), PLAT_OK);
}

TEST_F(MsgWin, WaitReturnsOnlyForWhatIsNewSinceTheLastLook) {
  plat_hwnd a = make("WA", "a");
  EXPECT_EQ(plat_wait(20), PLAT_ERR_TIMEOUT);
  ASSERT_EQ(plat_post(a, WM_USER, 0, 0), PLAT_OK);
  // A wait of 0 ms still succeeds, because the post is new since the last look; the same wait
  // would fail once it has been seen.
  EXPECT_EQ(plat_wait(0), PLAT_OK);
  // The message is still queued but already seen.
  EXPECT_EQ(plat_wait(20), PLAT_ERR_TIMEOUT);
  plat_msg m;
  EXPECT_EQ(plat_peek(&m, a, WM_USER + 1, WM_USER + 1, PLAT_PM_REMOVE), 0);
  EXPECT_EQ(plat_wait(20), PLAT_ERR_TIMEOUT);

  // A post from another process wakes the wait.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    usleep(20000);
    // _exit leaves the child without running the test program's exit handlers or flushing output
    // buffers copied from the parent. The post's result travels back as the exit status.
    _exit(plat_post(a, WM_USER + 3, 0, 0) == PLAT_OK ? 0 : 1);
  }
  EXPECT_EQ(plat_wait(10000), PLAT_OK);
  int st;
  waitpid(child, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  // The first WM_USER is still queued ahead of this one, so the range picks out the child's
  // message.
  ASSERT_EQ(plat_peek(&m, a, WM_USER + 3, WM_USER + 3, PLAT_PM_REMOVE), 1);
}

// A child process that sends datagrams to window a's socket; returns its
// exit status (0: every send it needed went out).
template <class F>
int send_from_child(const std::string &path, F body) {
  // The body runs in the child's copy of memory, so whatever it writes to captured variables is
  // lost; only its return value comes back, as the exit status. 2 means the socket could not be
  // connected, and -1 that the fork failed or the child did not exit normally.
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) _exit(2);
    _exit(body(fd));
  }
  int st;
  if (waitpid(child, &st, 0) != child || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

// Milliseconds plat_get_timed took, its result in *rc.
long timed_get(plat_msg *m, plat_hwnd win, uint32_t first, uint32_t last, int ms, int *rc) {
  // The monotonic clock does not jump when the system time is set. The nanosecond part may be
  // negative and still adds up: from 1.9 s to 2.1 s is 1000 - 800 = 200 ms.
  timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  *rc = plat_get_timed(m, win, first, last, ms);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  return (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
}

// Run with one window (its socket read is the wait) and with two (a poll
// of both is).
TEST_F(MsgWin, TimedGetTakesWhatAnEarlierLookLeftAndEndsAtItsTime) {
  auto body = [&](plat_hwnd a) {
    plat_msg m;
    int rc;
    // Nothing there: the wait lasts its time (and no longer than a generous bound).
    long took = timed_get(&m, a, 0, 0, 30, &rc);
    EXPECT_EQ(rc, PLAT_ERR_TIMEOUT);
    // One millisecond less than the time asked for, to allow for rounding.
    EXPECT_GE(took, 29);
    EXPECT_LT(took, 5000);
    // A message an earlier filtered look saw and left: plat_wait sleeps on,
    // the timed get takes it at once.
    ASSERT_EQ(plat_post(a, WM_USER + 5, 1, 2), PLAT_OK);
    // This look matches nothing, but it marks the queued message as seen, which is why the
    // plat_wait below runs out.
    ASSERT_EQ(plat_peek(&m, a, WM_USER, WM_USER, PLAT_PM_REMOVE), 0);
    EXPECT_EQ(plat_wait(20), PLAT_ERR_TIMEOUT);
    took = timed_get(&m, a, WM_USER + 5, WM_USER + 5, 10000, &rc);
    ASSERT_EQ(rc, 1);
    EXPECT_LT(took, 1000);
    EXPECT_EQ(m.msg, WM_USER + 5u);
    EXPECT_EQ(m.lparam, 2u);

    // Messages outside the filter stay queued, in order, for later looks; a
    // timer outside it does not end the wait.
    ASSERT_EQ(plat_post(a, WM_USER + 1, 0, 0), PLAT_OK);
    ASSERT_EQ(plat_post(a, WM_USER + 2, 0, 0), PLAT_OK);
    ASSERT_EQ(plat_timer_set(a, 9, 1), PLAT_OK);
    usleep(3000);
    // The timer is due and two messages are queued, yet none of them is in the range, so the get
    // has to last its 20 ms and leave all three in place.
    EXPECT_EQ(plat_get_timed(&m, a, WM_USER + 3, WM_USER + 3, 20), PLAT_ERR_TIMEOUT);
    ASSERT_EQ(plat_get_timed(&m, a, WM_TIMER, WM_TIMER, 0), 1);  // in the filter: taken
    EXPECT_EQ(m.wparam, 9u);
    // Stopped before the looks without a range below: a due timer would match them, and the one
    // for window a alone is expected to time out.
    ASSERT_EQ(plat_timer_kill(a, 9), PLAT_OK);
    ASSERT_EQ(plat_get_timed(&m, 0, 0, 0, 0), 1);
    EXPECT_EQ(m.msg, WM_USER + 1u);
    ASSERT_EQ(plat_get_timed(&m, 0, 0, 0, 0), 1);
    EXPECT_EQ(m.msg, WM_USER + 2u);
    // The quit comes when nothing else is left, with win 0 only.
    plat_post_quit(4);
    EXPECT_EQ(plat_get_timed(&m, a, 0, 0, 0), PLAT_ERR_TIMEOUT);
    ASSERT_EQ(plat_get_timed(&m, 0, 0, 0, 0), 0);
    EXPECT_EQ(m.wparam, 4u);

    // From another process: one already sent is read even by a look that
    // does not wait; one sent during the wait ends it.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(plat_post(a, WM_USER + 6, 0, 0) == PLAT_OK ? 0 : 1);
    int st;
    // Once the child has ended, its datagram is already in the socket, so a get with no waiting
    // time must find it.
    ASSERT_EQ(waitpid(child, &st, 0), child);
    ASSERT_EQ(plat_get_timed(&m, a, WM_USER + 6, WM_USER + 6, 0), 1);
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The delay gives the parent time to be inside its wait when the post arrives.
      usleep(20000);
      _exit(plat_post(a, WM_USER + 7, 0, 0) == PLAT_OK ? 0 : 1);
    }
    took = timed_get(&m, a, WM_USER + 7, WM_USER + 7, 10000, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_LT(took, 5000);
    waitpid(child, &st, 0);
    // Nothing may be left behind, because the body runs a second time on the same window and
    // starts by expecting silence.
    EXPECT_EQ(plat_get_timed(&m, 0, 0, 0, 0), PLAT_ERR_TIMEOUT);
  };
  plat_hwnd a = make("GA", "a");
  {
    SCOPED_TRACE("one window");
    body(a);
  }
  // The handle is not needed: the second window exists only to change how the library waits, and
  // tear-down destroys it.
  make("GB", "b");
  SCOPED_TRACE("two windows");
  body(a);
}

// A look at what the process holds already leaves the sockets unread: a
// datagram from another process waits for the next full look; timers and
// own posts are seen.
TEST_F(MsgWin, QueuedOnlyPeekLeavesTheSocketsUnread) {
  plat_hwnd a = make("QA", "a");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(plat_post(a, WM_USER + 1, 0, 0) == PLAT_OK ? 0 : 1);
  int st;
  // After this the child's message sits in the socket buffer, so the empty result below comes from
  // not reading and not from a late sender.
  ASSERT_EQ(waitpid(child, &st, 0), child);
  plat_msg m;
  EXPECT_EQ(plat_peek(&m, 0, 0, 0, PLAT_PM_REMOVE | PLAT_PM_QUEUED), 0);
  ASSERT_EQ(plat_post(a, WM_USER + 2, 0, 0), PLAT_OK);
  ASSERT_EQ(plat_timer_set(a, 5, 1), PLAT_OK);
  usleep(3000);
  ASSERT_EQ(plat_peek(&m, a, WM_USER + 2, WM_USER + 2, PLAT_PM_REMOVE | PLAT_PM_QUEUED), 1);
  ASSERT_EQ(plat_peek(&m, a, WM_TIMER, WM_TIMER, PLAT_PM_REMOVE | PLAT_PM_QUEUED), 1);
  EXPECT_EQ(m.wparam, 5u);
  // Otherwise the 1 ms timer would soon be due again and turn up in the unfiltered look that
  // follows.
  ASSERT_EQ(plat_timer_kill(a, 5), PLAT_OK);
  EXPECT_EQ(plat_peek(&m, 0, 0, 0, PLAT_PM_NOREMOVE | PLAT_PM_QUEUED), 0);
  ASSERT_EQ(plat_peek(&m, 0, 0, 0, PLAT_PM_REMOVE), 1);
  EXPECT_EQ(m.msg, WM_USER + 1u);
}

TEST_F(MsgWin, PostsFollowTheRunDirectoryAndAWindowThatWent) {
  // The echo peer opens a window with this class and title and answers each PEER_PING with a
  // PEER_PONG whose lparam is one higher.
  int32_t pid = spawn_peer({"echo", "ConnClass", "c"});
  plat_hwnd peer = 0;
  ASSERT_EQ(plat_proc_wait_window(pid, "ConnClass", 10000, &peer), PLAT_OK);
  plat_hwnd me = make("AppClass", "app");
  plat_msg m;
  for (uint32_t i = 0; i < 3; i++) {
    // The wparam carries this side's handle, which tells the peer where to send its answer.
    ASSERT_EQ(plat_post(peer, PEER_PING, me, i), PLAT_OK);
    ASSERT_EQ(plat_get_timed(&m, me, PEER_PONG, PEER_PONG, 10000), 1);
    EXPECT_EQ(m.lparam, i + 1);
  }
  // Another run directory has no such window: the post fails there, and
  // goes through again once the directory is the peer's again.
  std::string other = dir_ + "/other";
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  setenv("KREL_RUNDIR", other.c_str(), 1);
  // The peer is still running and its handle is still valid in its own directory. A sender that
  // went on using an earlier connection would reach it here and wrongly succeed.
  EXPECT_EQ(plat_post(peer, PEER_PING, me, 0), PLAT_ERR_GONE);
  setenv("KREL_RUNDIR", rundir_.c_str(), 1);
  ASSERT_EQ(plat_post(peer, PEER_PING, me, 40), PLAT_OK);
  ASSERT_EQ(plat_get_timed(&m, me, PEER_PONG, PEER_PONG, 10000), 1);
  EXPECT_EQ(m.lparam, 41u);
  // Killed after it was posted to: the next post fails at once.
  ASSERT_EQ(plat_proc_terminate(pid), PLAT_OK);
  EXPECT_EQ(plat_post(peer, PEER_PING, me, 0), PLAT_ERR_GONE);
  // Posted twice so that the failure is shown to last, also after the first failed post has dealt
  // with the dead connection.
  EXPECT_EQ(plat_post(peer, PEER_PING, me, 0), PLAT_ERR_GONE);
}

TEST_F(MsgWin, MalformedDatagramsAreDropped) {
  plat_hwnd a = make("DropClass", "d");
  std::string path = sock_path(rundir_, a);
  const int rc = send_from_child(path, [&](int fd) {
    // Four spare zero bytes allow the over-long datagram to be sent from the same buffer.
    uint8_t buf[MW_DGRAM_SIZE + 4] = {};
    plat_msg m = {a, WM_USER + 1, 0, 0};
    mw_dgram_encode(&m, buf);
    if (send(fd, buf, MW_DGRAM_SIZE, 0) != MW_DGRAM_SIZE) return 3;  // kept
    send(fd, buf, MW_DGRAM_SIZE - 1, 0);                              // short
    send(fd, buf, MW_DGRAM_SIZE + 4, 0);                              // long
    // Well formed and sent to a's socket, but the handle inside names another window, so the
    // address in the datagram must be checked too.
    plat_msg other = {a + 1, WM_USER + 4, 0, 0};
    mw_dgram_encode(&other, buf);
    send(fd, buf, MW_DGRAM_SIZE, 0);  // aimed at another window
    // Encodes the good message again, since the buffer held the one for the other window; only its
    // first byte is then spoiled.
    mw_dgram_encode(&m, buf);
    buf[0] ^= 0xFF;
    send(fd, buf, MW_DGRAM_SIZE, 0);  // bad magic
    m.msg = WM_USER + 3;
    mw_dgram_encode(&m, buf);
    return send(fd, buf, MW_DGRAM_SIZE, 0) == MW_DGRAM_SIZE ? 0 : 5;  // kept
  });
  ASSERT_EQ(rc, 0);
  std::vector<uint32_t> got;
  plat_msg m;
  while (plat_peek(&m, 0, 0, 0, PLAT_PM_REMOVE) == 1) got.push_back(m.msg);
  // The bad datagrams with a's handle also carry WM_USER + 1, so one let through would show up as
  // a repeat. The last entry shows that reading goes on after the bad ones.
  EXPECT_EQ(got, (std::vector<uint32_t>{WM_USER + 1, WM_USER + 3}));
}

TEST_F(MsgWin, ForeignUserDatagramsAreDropped) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  plat_hwnd a = make("DropClass", "d");
  std::string path = sock_path(rundir_, a);
  const int rc = send_from_child(path, [&](int fd) {
    uint8_t buf[MW_DGRAM_SIZE];
    plat_msg m = {a, WM_USER + 1, 0, 0};
    mw_dgram_encode(&m, buf);
    if (send(fd, buf, MW_DGRAM_SIZE, 0) != MW_DGRAM_SIZE) return 3;  // kept
    // The group is changed first, because after giving up root the process may no longer change
    // it. The socket was connected before the switch, so the send itself still works and the
    // receiver has to do the refusing.
    if (setgid(65534) != 0 || setuid(65534) != 0) return 4;
    m.msg = WM_USER + 2;
    mw_dgram_encode(&m, buf);
    return send(fd, buf, MW_DGRAM_SIZE, 0) == MW_DGRAM_SIZE ? 0 : 5;  // dropped
  });
  ASSERT_EQ(rc, 0);
  std::vector<uint32_t> got;
  plat_msg m;
  while (plat_peek(&m, 0, 0, 0, PLAT_PM_REMOVE) == 1) got.push_back(m.msg);
  EXPECT_EQ(got, std::vector<uint32_t>{WM_USER + 1});
}

TEST_F(MsgWin, TwoProcessesFindEachOtherAndTalk) {
  int32_t pid = spawn_peer({"echo", "PeerClass", "Peer One"});
  plat_hwnd peer = 0;
  ASSERT_EQ(plat_proc_wait_window(pid, "PeerClass", 10000, &peer), PLAT_OK);
  plat_hwnd found = 0;
  ASSERT_EQ(plat_win_find("PeerClass", "Peer One", &found), PLAT_OK);
  EXPECT_EQ(found, peer);
  // A null title matches any title, while a given one must match exactly; class names are compared
  // with regard to case, as the lookups below show.
  EXPECT_EQ(plat_win_find("PeerClass", nullptr, &found), PLAT_OK);
  EXPECT_EQ(found, peer);
  EXPECT_EQ(plat_win_find("PeerClass", "Peer Two", &found), PLAT_ERR_NOTFOUND);
  EXPECT_EQ(plat_win_find("peerclass", "Peer One", &found), PLAT_ERR_NOTFOUND);
  plat_win_entry e;
  ASSERT_EQ(plat_win_info(peer, &e), PLAT_OK);
  EXPECT_EQ(e.pid, pid);
  EXPECT_STREQ(e.cls, "PeerClass");
  EXPECT_STREQ(e.title, "Peer One");

  plat_hwnd me = make("AppClass", "app");
  // Several requests in flight: the answers come back in order.
  for (uint32_t i = 1; i <= 5; i++) ASSERT_EQ(plat_post(peer, PEER_PING, me, i * 10), PLAT_OK);
  for (uint32_t i = 1; i <= 5; i++) {
    plat_msg m;
    ASSERT_EQ(plat_get(&m, me, PEER_PONG, PEER_PONG), 1);
    EXPECT_EQ(m.window, me);
    EXPECT_EQ(m.wparam, peer);
    EXPECT_EQ(m.lparam, i * 10 + 1);
  }
  ASSERT_EQ(plat_post(peer, WM_CLOSE, 0, 0), PLAT_OK);
  int status = -1;
  ASSERT_EQ(plat_proc_wait(pid, 10000, &status), PLAT_OK);
  peers_.clear();
  // The peer ends by itself after the WM_CLOSE and with its own code, which tells an orderly end
  // from a crash or a kill.
  EXPECT_EQ(status, PEER_EXIT_CODE);
  EXPECT_EQ(plat_win_exists(peer), 0);
  EXPECT_EQ(plat_post(peer, PEER_PING, me, 0), PLAT_ERR_GONE);
  EXPECT_EQ(plat_win_find("PeerClass", nullptr, &found), PLAT_ERR_NOTFOUND);
}

TEST_F(MsgWin, PostToAKilledProcessFailsAtOnceAndItsEntryIsCleared) {
  int32_t pid = spawn_peer({"echo", "KilledClass", "k"});
  plat_hwnd peer = 0;
  ASSERT_EQ(plat_proc_wait_window(pid, "KilledClass", 10000, &peer), PLAT_OK);
  ASSERT_EQ(plat_proc_terminate(pid), PLAT_OK);
  EXPECT_EQ(plat_proc_alive(pid), 0);
  // The dead process left its socket and entry behind.
  EXPECT_EQ(access(sock_path(rundir_, peer).c_str(), F_OK), 0);
  EXPECT_EQ(plat_post(peer, WM_USER, 0, 0), PLAT_ERR_GONE);
  EXPECT_EQ(plat_win_exists(peer), 0);
  plat_win_entry e;
  EXPECT_EQ(plat_win_info(peer, &e), PLAT_ERR_GONE);
  plat_hwnd found;
  EXPECT_EQ(plat_win_find("KilledClass", nullptr, &found), PLAT_ERR_NOTFOUND);
  // The calls above, having found the process dead, must have removed both files, so that later
  // searches do not meet them again.
  EXPECT_EQ(access((sock_path(rundir_, peer) + ".win").c_str(), F_OK), -1);
  EXPECT_EQ(access(sock_path(rundir_, peer).c_str(), F_OK), -1);
}

TEST_F(MsgWin, PostingToAWindowThatDoesNotReadNeverBlocks) {
  std::string ready = dir_ + "/ready";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    plat_hwnd w;
    if (plat_win_create("StuckClass", "s", nullptr, &w) != PLAT_OK) _exit(2);
    // Written only after the window exists, so the parent's search cannot come too early.
    write_file(ready, "1");
    // The child never looks at its messages, so the posts pile up in its socket.
    for (;;) pause();
  }
  // Puts the forked child under the fixture's care like a spawned peer, since it would otherwise
  // sleep for ever.
  peers_.push_back(child);
  ASSERT_TRUE(wait_file(ready));
  plat_hwnd w;
  ASSERT_EQ(plat_win_find("StuckClass", "s", &w), PLAT_OK);
  int rc = PLAT_OK;
  int sent = 0;
  // The count bounds the loop, so a library that never reports a full receiver fails the test and
  // does not hang it.
  while (rc == PLAT_OK && sent < 100000) {
    rc = plat_post(w, WM_USER, 0, 0);
    if (rc == PLAT_OK) sent++;
  }
  EXPECT_EQ(rc, PLAT_ERR_FULL);
  EXPECT_GT(sent, 0);
}

TEST_F(MsgWin, EnumerationListsWindowsOfEveryProcess) {
  plat_hwnd mine = make("EnumA", "one");
  int32_t pid = spawn_peer({"echo", "EnumB", "two"});
  plat_hwnd peer;
  ASSERT_EQ(plat_proc_wait_window(pid, "EnumB", 10000, &peer), PLAT_OK);
  std::vector<plat_win_entry> all;
  int n = plat_win_enum(
      [](const plat_win_entry *e, void *p) {
        // Stores a copy of the entry, so the list can be examined after the enumeration has
        // returned.
        static_cast<std::vector<plat_win_entry> *>(p)->push_back(*e);
        return 0;
      },
      &all);
  // An exact count is possible because the run directory is new for this test and holds these two
  // windows only.
  ASSERT_EQ(n, 2);
  ASSERT_EQ(all.size(), 2u);
  bool saw_mine = false, saw_peer = false;
  // Entries are matched by handle, so the test does not rely on the order in which they are
  // listed.
  for (const plat_win_entry &e : all) {
    if (e.window == mine) saw_mine = e.pid == getpid() && std::string(e.title) == "one";
    if (e.window == peer) saw_peer = e.pid == pid && std::string(e.cls) == "EnumB";
  }
  EXPECT_TRUE(saw_mine);
  EXPECT_TRUE(saw_peer);
}

TEST(MsgWinWire, DatagramAndEntryRoundTripAndRejectMalformedInput) {
  // Values with high bits set would show a field that is cut short or has its sign extended on the
  // way.
  plat_msg m = {0x12345678, 0xC123, 0xFFFFFFFF, 7};
  uint8_t buf[MW_DGRAM_SIZE];
  mw_dgram_encode(&m, buf);
  plat_msg back;
  ASSERT_EQ(mw_dgram_decode(buf, sizeof buf, m.window, &back), 1);
  EXPECT_EQ(memcmp(&back, &m, sizeof m), 0);
  // The receiver passes in its own handle, and a datagram naming another window is rejected
  // although its bytes are well formed.
  EXPECT_EQ(mw_dgram_decode(buf, sizeof buf, m.window + 1, &back), 0);
  EXPECT_EQ(mw_dgram_decode(buf, sizeof buf - 1, m.window, &back), 0);

  plat_win_entry e = {5, 4242, "Cls", "A title"};
  std::string text = mw_entry_format(&e);
  plat_win_entry r = {};
  ASSERT_EQ(mw_entry_parse(text.data(), text.size(), &r), 1);
  EXPECT_EQ(r.pid, 4242);
  EXPECT_STREQ(r.cls, "Cls");
  EXPECT_STREQ(r.title, "A title");
  // Each text departs from the valid form in one way. The last needs its length of 32 spelled out:
  // built from the literal alone it would stop at the 0 byte and be refused merely for being cut
  // off.
  const std::string bad[] = {
      "",
      "krelwin\npid=1\nclass=C\ntitle=T",            // last line unended
      "krelwin\npid=0\nclass=C\ntitle=T\n",          // pid 0
      "krelwin\npid=-3\nclass=C\ntitle=T\n",         // sign
      "krelwin\npid=99999999999\nclass=C\ntitle=T\n",  // too large
      "krelwin\npid=1\nclass=\ntitle=T\n",           // no class
      "krelwin\npid=1\nclass=C\ntitle=T\nextra\n",   // trailing line
      "krelwin\npid=1\ntitle=T\nclass=C\n",          // order
      "krelwin\npid=1\nclass=" + std::string(PLAT_CLASS_MAX + 1, 'x') + "\ntitle=T\n",
      std::string("krelwin\npid=1\nclass=C\0D\ntitle=T\n", 32),  // a 0 byte
  };
  // Passes the size explicitly, so the parser sees the whole text including the 0 byte.
  for (const std::string &b : bad) EXPECT_EQ(mw_entry_parse(b.data(), b.size(), &r), 0) << b;
}

}  // namespace
