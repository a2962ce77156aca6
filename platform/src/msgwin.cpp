// msgwin.cpp: message windows and the process's message queue.
//
//   State         mw_state (windows, queue, timers, quit request)
//   Names         plat_register_message
//   Windows       plat_win_create, plat_win_destroy, plat_def_proc,
//                 plat_win_exists, plat_win_enum, plat_win_find, plat_win_info
//   Posting       plat_post, plat_post_quit
//   Receiving     mw_recv_one, mw_drain, mw_poll
//   The queue     plat_peek, plat_get, plat_get_timed, plat_wait,
//                 plat_dispatch
//   Timers        plat_timer_set, plat_timer_kill
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "plat_internal.h"
#include "platform/status.h"

namespace {

// Socket paths must fit sockaddr_un; the run directory gets what is left
// after "/w12345678.win".
constexpr size_t MW_DIR_MAX = sizeof(sockaddr_un{}.sun_path) - 16;
constexpr size_t MW_QUEUE_MAX = 10000;  // posted messages waiting at most

struct mw_window {
  plat_hwnd h;
  int fd;
  plat_wndproc proc;
  bool destroying;
  uid_t uid;  // the user whose run directory holds it: the only sender taken
  int rcv_ms;  // the receive time limit set on fd, -1 none
  char dir[MW_DIR_MAX + 1];  // run directory it lives in
};

struct mw_timer {
  plat_hwnd win;
  uint32_t id;
  uint32_t period_ms;
  int64_t due_ns;
  bool reported;  // seen due by a look since it was last taken or set
};

struct mw_state {
  bool hooked = false;
  // A socket connected to the window posted to last (in conn_dir): posts
  // to it skip the socket path's lookup. A window that has gone refuses
  // it, as it refuses a datagram sent by path.
  int conn_fd = -1;
  plat_hwnd conn_win = 0;
  char conn_dir[MW_DIR_MAX + 1] = {};
  // Run directory of the last check: re-checked when the name changes.
  char dir[MW_DIR_MAX + 1] = {};
  std::vector<mw_window> wins;
  std::deque<plat_msg> queue;
  std::vector<mw_timer> timers;
  bool quit = false;
  int32_t quit_code = 0;
  bool fresh = false;  // something arrived since the last look
};

mw_state &mw() {
  static mw_state s;
  return s;
}

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void mw_hook() {
  mw_state &s = mw();
  if (!s.hooked) {
    pthread_atfork(nullptr, nullptr, mw_after_fork);
    s.hooked = true;
  }
}

// The run directory, checked when its name differs from the last one
// that passed (tests and callers may switch $KREL_RUNDIR).
// force: check it even when the name is the same (window creation).
int mw_dir(char *out, bool force = false) {
  char buf[MW_DIR_MAX + 1];
  mw_state &s = mw();
  int rc = plat_rundir_name(buf, sizeof buf);
  if (rc != PLAT_OK) return rc;
  if (force || s.dir[0] == '\0' || strcmp(buf, s.dir) != 0) {
    s.dir[0] = '\0';
    rc = plat_checked_dir(buf);
    if (rc != PLAT_OK) return rc;
    memcpy(s.dir, buf, sizeof buf);
  }
  memcpy(out, buf, sizeof buf);
  return PLAT_OK;
}

// Fills addr with the socket path of window h in dir.
socklen_t mw_addr(const char *dir, plat_hwnd h, sockaddr_un *addr) {
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  int n = snprintf(addr->sun_path, sizeof addr->sun_path, "%s/w%08x", dir, h);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + 1);
}

void mw_entry_path(const char *dir, plat_hwnd h, char *out, size_t cap) {
  snprintf(out, cap, "%s/w%08x.win", dir, h);
}

mw_window *mw_find(plat_hwnd h) {
  for (mw_window &w : mw().wins)
    if (w.h == h) return &w;
  return nullptr;
}

bool mw_passes(const plat_msg &m, plat_hwnd win, uint32_t first,
               uint32_t last) {
  if (win != 0 && m.window != win) return false;
  if (first == 0 && last == 0) return true;
  return m.msg >= first && m.msg <= last;
}

bool mw_range_has(uint32_t msg, uint32_t first, uint32_t last) {
  return (first == 0 && last == 0) || (msg >= first && msg <= last);
}

// 1: the socket of h accepts datagrams; 0: gone; <0 failure.
int mw_probe(const char *dir, plat_hwnd h) {
  sockaddr_un addr;
  socklen_t len = mw_addr(dir, h, &addr);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return PLAT_ERR_SYS;
  int rc = connect(fd, reinterpret_cast<sockaddr *>(&addr), len);
  int err = errno;
  close(fd);
  if (rc == 0) return 1;
  if (err == ECONNREFUSED || err == ENOENT || err == ENOTSOCK) return 0;
  return PLAT_ERR_SYS;
}

// Reads one datagram of window w. 1 queued, 0 dropped, -1 nothing there
// (or an error: the socket is left for the next look).
int mw_recv_one(mw_window &w, int flags) {
  uint8_t buf[64];
  alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(ucred))];
  iovec iov = {buf, sizeof buf};
  msghdr mh = {};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  mh.msg_control = ctl;
  mh.msg_controllen = sizeof ctl;
  ssize_t n;
  do {
    n = recvmsg(w.fd, &mh, flags | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR && !(flags & MSG_DONTWAIT));
  if (n < 0) return -1;
  // Only the user's own processes may talk to our windows.
  bool own = false;
  for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c != nullptr; c = CMSG_NXTHDR(&mh, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
        c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
      ucred cr;
      memcpy(&cr, CMSG_DATA(c), sizeof cr);
      own = (cr.uid == w.uid);
    } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      // Nobody should send us descriptors; close what came.
      size_t cnt = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < cnt; i++) {
        int fd;
        memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        close(fd);
      }
    }
  }
  plat_msg m;
  if (!own || (mh.msg_flags & MSG_TRUNC) ||
      !mw_dgram_decode(buf, static_cast<size_t>(n), w.h, &m))
    return 0;
  mw_state &s = mw();
  if (s.queue.size() >= MW_QUEUE_MAX) return 0;
  s.queue.push_back(m);
  s.fresh = true;
  return 1;
}

// Sets the receive time limit of w's socket to ms (-1: none), when it
// differs from the one set.
int mw_recv_limit(mw_window &w, int ms) {
  if (ms < 0) ms = -1;
  if (w.rcv_ms == ms) return PLAT_OK;
  timeval tv = {0, 0};  // zero: no limit
  if (ms > 0) {
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
  }
  if (setsockopt(w.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return PLAT_ERR_SYS;
  w.rcv_ms = ms;
  return PLAT_OK;
}

// Moves every waiting datagram of every window into the queue.
void mw_drain() {
  mw_state &s = mw();
  for (size_t i = 0; i < s.wins.size(); i++)
    while (mw_recv_one(s.wins[i], MSG_DONTWAIT) >= 0) {
    }
}

// ms until the earliest timer that passes the filter is due (0 when one
// is), -1 when none can. fresh_only: only timers no look has seen due.
int mw_timer_wait_ms(plat_hwnd win, uint32_t first, uint32_t last, bool fresh_only) {
  mw_state &s = mw();
  if (s.timers.empty() || !mw_range_has(WM_TIMER, first, last)) return -1;
  bool any = false;
  int64_t soonest = 0;
  for (const mw_timer &t : s.timers) {
    if ((win != 0 && t.win != win) || (fresh_only && t.reported)) continue;
    if (!any || t.due_ns < soonest) soonest = t.due_ns;
    any = true;
  }
  if (!any) return -1;
  int64_t d = soonest - now_ns();
  if (d <= 0) return 0;
  return static_cast<int>((d + 999999) / 1000000);
}

// Marks every due timer as seen, so plat_wait does not wake for it again
// until it has been taken and falls due anew.
void mw_mark_timers() {
  int64_t now = now_ns();
  for (mw_timer &t : mw().timers)
    if (t.due_ns <= now) t.reported = true;
}

// Waits for any window socket to be readable, at most timeout_ms (<0 no
// limit); with `take`, then reads one datagram of each readable window
// into the queue. 0 when the wait ended (readable, timed out or
// interrupted), <0 on failure.
int mw_poll(int timeout_ms, bool take) {
  mw_state &s = mw();
  constexpr size_t kFew = 8;
  pollfd few[kFew];
  std::vector<pollfd> many;
  pollfd *fds = few;
  const size_t n = s.wins.size();
  if (n > kFew) {
    many.resize(n);
    fds = many.data();
  }
  for (size_t i = 0; i < n; i++) fds[i] = {s.wins[i].fd, POLLIN, 0};
  int rc = poll(fds, n, timeout_ms);
  if (rc < 0) return errno == EINTR ? 0 : PLAT_ERR_SYS;
  if (take && rc > 0)
    for (size_t i = 0; i < n && i < s.wins.size(); i++)
      if (fds[i].revents != 0) mw_recv_one(s.wins[i], MSG_DONTWAIT);
  return 0;
}

// The queue search of plat_peek, without reading the sockets first.
int mw_take(plat_msg *m, plat_hwnd win, uint32_t first, uint32_t last,
            int flags) {
  mw_state &s = mw();
  for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
    if (!mw_passes(*it, win, first, last)) continue;
    *m = *it;
    if (flags & PLAT_PM_REMOVE) s.queue.erase(it);
    return 1;
  }
  if (s.quit && win == 0 && mw_range_has(WM_QUIT, first, last)) {
    *m = {0, WM_QUIT, static_cast<uint32_t>(s.quit_code), 0};
    if (flags & PLAT_PM_REMOVE) s.quit = false;
    return 1;
  }
  if (!s.timers.empty() && mw_range_has(WM_TIMER, first, last)) {
    int64_t now = now_ns();
    mw_timer *best = nullptr;
    for (mw_timer &t : s.timers)
      if (t.due_ns <= now && (win == 0 || t.win == win) &&
          (best == nullptr || t.due_ns < best->due_ns))
        best = &t;
    if (best != nullptr) {
      *m = {best->win, WM_TIMER, best->id, 0};
      if (flags & PLAT_PM_REMOVE) {
        best->due_ns = now + static_cast<int64_t>(best->period_ms) * 1000000;
        best->reported = false;
      }
      return 1;
    }
  }
  return 0;
}

bool name_ok(const char *s, size_t max, bool empty_ok) {
  if (s == nullptr) return false;
  size_t n = strnlen(s, max + 1);
  if (n > max || (n == 0 && !empty_ok)) return false;
  return strchr(s, '\n') == nullptr;
}

}  // namespace

void mw_after_fork() {
  // The child must not read the parent's windows or answer for them: it
  // drops its copies (the parent keeps the sockets and entries).
  mw_state &s = mw();
  for (mw_window &w : s.wins) close(w.fd);
  s.wins.clear();
  s.queue.clear();
  s.timers.clear();
  s.quit = false;
  s.fresh = false;
  if (s.conn_fd >= 0) close(s.conn_fd);
  s.conn_fd = -1;
  s.conn_win = 0;
}

uint32_t plat_register_message(const char *name) {
  if (name == nullptr || name[0] == '\0') return 0;
  uint32_t h = 2166136261u;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
       *p != 0; p++) {
    h ^= *p;
    h *= 16777619u;
  }
  return PLAT_MSG_REG_FIRST + h % (PLAT_MSG_REG_LAST - PLAT_MSG_REG_FIRST + 1);
}

int plat_win_create(const char *cls, const char *title, plat_wndproc proc,
                    plat_hwnd *out) {
  if (out == nullptr) return PLAT_ERR_ARG;
  *out = 0;
  if (title == nullptr) title = "";
  if (!name_ok(cls, PLAT_CLASS_MAX, false) ||
      !name_ok(title, PLAT_TITLE_MAX, true))
    return PLAT_ERR_ARG;
  mw_hook();
  mw_state &s = mw();
  mw_window w = {};
  int rc = mw_dir(w.dir, true);
  if (rc != PLAT_OK) return rc;
  w.proc = proc != nullptr ? proc : plat_def_proc;
  w.uid = geteuid();
  w.rcv_ms = -1;
  w.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (w.fd < 0) return PLAT_ERR_SYS;
  int one = 1;
  if (setsockopt(w.fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof one) != 0) {
    close(w.fd);
    return PLAT_ERR_SYS;
  }
  rc = PLAT_ERR_SYS;
  for (int tries = 0; tries < 32; tries++) {
    uint32_t h = 0;
    if (getrandom(&h, sizeof h, 0) != sizeof h) break;
    if (h == 0 || mw_find(h) != nullptr) continue;
    sockaddr_un addr;
    socklen_t len = mw_addr(w.dir, h, &addr);
    if (bind(w.fd, reinterpret_cast<sockaddr *>(&addr), len) == 0) {
      w.h = h;
      rc = PLAT_OK;
      break;
    }
    if (errno != EADDRINUSE) break;
  }
  if (rc != PLAT_OK) {
    close(w.fd);
    return rc;
  }
  // The entry appears whole (written aside, then renamed), and only after
  // the socket is bound: an entry whose socket refuses means a dead owner.
  plat_win_entry e = {};
  e.window = w.h;
  e.pid = static_cast<int32_t>(getpid());
  snprintf(e.cls, sizeof e.cls, "%s", cls);
  snprintf(e.title, sizeof e.title, "%s", title);
  std::string text = mw_entry_format(&e);
  char tmp[MW_DIR_MAX + 32], path[MW_DIR_MAX + 32];
  snprintf(tmp, sizeof tmp, "%s/.w%08x.tmp", w.dir, w.h);
  mw_entry_path(w.dir, w.h, path, sizeof path);
  int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool ok = fd >= 0 &&
            write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) ok = (close(fd) == 0) && ok;
  if (ok) ok = rename(tmp, path) == 0;
  if (!ok) {
    unlink(tmp);
    sockaddr_un addr;
    mw_addr(w.dir, w.h, &addr);
    unlink(addr.sun_path);
    close(w.fd);
    return PLAT_ERR_SYS;
  }
  s.wins.push_back(w);
  plat_hwnd h = w.h;
  if (w.proc(h, WM_CREATE, 0, 0) == -1) {
    plat_win_destroy(h);
    return PLAT_ERR_ARG;
  }
  *out = h;
  return PLAT_OK;
}

int plat_win_destroy(plat_hwnd win) {
  mw_window *w = mw_find(win);
  if (w == nullptr || w->destroying) return PLAT_ERR_NOTFOUND;
  w->destroying = true;
  plat_wndproc proc = w->proc;
  proc(win, WM_DESTROY, 0, 0);
  // The procedure may have made or destroyed windows: look again.
  mw_state &s = mw();
  for (size_t i = 0; i < s.wins.size(); i++) {
    if (s.wins[i].h != win) continue;
    mw_window &d = s.wins[i];
    char path[MW_DIR_MAX + 32];
    mw_entry_path(d.dir, d.h, path, sizeof path);
    unlink(path);
    sockaddr_un addr;
    mw_addr(d.dir, d.h, &addr);
    unlink(addr.sun_path);
    close(d.fd);
    s.wins.erase(s.wins.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  for (size_t i = s.timers.size(); i-- > 0;)
    if (s.timers[i].win == win)
      s.timers.erase(s.timers.begin() + static_cast<std::ptrdiff_t>(i));
  for (auto it = s.queue.begin(); it != s.queue.end();)
    it = (it->window == win) ? s.queue.erase(it) : it + 1;
  return PLAT_OK;
}

int32_t plat_def_proc(plat_hwnd win, uint32_t msg, uint32_t, uint32_t) {
  if (msg == WM_CLOSE) plat_win_destroy(win);
  return 0;
}

int plat_win_exists(plat_hwnd win) {
  if (win == 0) return 0;
  mw_window *w = mw_find(win);
  if (w != nullptr) return w->destroying ? 0 : 1;
  char dir[MW_DIR_MAX + 1];
  if (mw_dir(dir) != PLAT_OK) return 0;
  return mw_probe(dir, win) == 1 ? 1 : 0;
}

// The window of an entry file name "w<8 hex digits>.win", 0 for others.
static plat_hwnd mw_entry_name(const char *name) {
  if (strlen(name) != 13 || name[0] != 'w' || strcmp(name + 9, ".win") != 0)
    return 0;
  plat_hwnd h = 0;
  for (int i = 1; i < 9; i++) {
    char c = name[i];
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (v < 0) return 0;
    h = (h << 4) | static_cast<plat_hwnd>(v);
  }
  return h;
}

// Reads the entry of window h in dir; 1 when it parses.
static int mw_read_entry(const char *dir, plat_hwnd h, plat_win_entry *e) {
  char path[MW_DIR_MAX + 32];
  mw_entry_path(dir, h, path, sizeof path);
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st;
  char buf[512];
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = read(fd, buf, sizeof buf);
  close(fd);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return 0;
  if (!mw_entry_parse(buf, static_cast<size_t>(n), e)) return 0;
  e->window = h;
  return 1;
}

int plat_win_enum(int (*fn)(const plat_win_entry *e, void *ctx), void *ctx) {
  if (fn == nullptr) return PLAT_ERR_ARG;
  char dir[MW_DIR_MAX + 1];
  int rc = mw_dir(dir);
  if (rc != PLAT_OK) return rc;
  DIR *d = opendir(dir);
  if (d == nullptr) return PLAT_ERR_SYS;
  std::vector<plat_hwnd> found;
  while (dirent *de = readdir(d)) {
    plat_hwnd h = mw_entry_name(de->d_name);
    if (h != 0) found.push_back(h);
  }
  closedir(d);
  int count = 0;
  for (plat_hwnd h : found) {
    plat_win_entry e;
    if (!mw_read_entry(dir, h, &e)) continue;
    mw_window *w = mw_find(h);
    if (w != nullptr) {
      if (w->destroying) continue;
    } else {
      int live = mw_probe(dir, h);
      if (live == 0) {
        // Left behind by a process that died: clear it away.
        char path[MW_DIR_MAX + 32];
        mw_entry_path(dir, h, path, sizeof path);
        unlink(path);
        sockaddr_un addr;
        mw_addr(dir, h, &addr);
        unlink(addr.sun_path);
        continue;
      }
      if (live < 0) continue;
    }
    count++;
    if (fn(&e, ctx) != 0) break;
  }
  return count;
}

namespace {
struct find_ctx {
  const char *cls;
  const char *title;
  plat_hwnd found;
};
int find_fn(const plat_win_entry *e, void *p) {
  find_ctx *c = static_cast<find_ctx *>(p);
  if (strcmp(e->cls, c->cls) != 0) return 0;
  if (c->title != nullptr && strcmp(e->title, c->title) != 0) return 0;
  c->found = e->window;
  return 1;
}
}  // namespace

int plat_win_find(const char *cls, const char *title, plat_hwnd *out) {
  if (out == nullptr) return PLAT_ERR_ARG;
  *out = 0;
  if (cls == nullptr) return PLAT_ERR_ARG;
  find_ctx c = {cls, title, 0};
  int rc = plat_win_enum(find_fn, &c);
  if (rc < 0) return rc;
  *out = c.found;
  return c.found != 0 ? PLAT_OK : PLAT_ERR_NOTFOUND;
}

int plat_win_info(plat_hwnd win, plat_win_entry *out) {
  if (win == 0 || out == nullptr) return PLAT_ERR_ARG;
  char dir[MW_DIR_MAX + 1];
  mw_window *w = mw_find(win);
  if (w != nullptr) {
    if (w->destroying) return PLAT_ERR_GONE;
    memcpy(dir, w->dir, sizeof dir);
  } else {
    int rc = mw_dir(dir);
    if (rc != PLAT_OK) return rc;
    if (mw_probe(dir, win) != 1) return PLAT_ERR_GONE;
  }
  return mw_read_entry(dir, win, out) ? PLAT_OK : PLAT_ERR_GONE;
}

namespace {

void mw_disconnect() {
  mw_state &s = mw();
  if (s.conn_fd >= 0) close(s.conn_fd);
  s.conn_fd = -1;
  s.conn_win = 0;
}

// The status of a post that failed with errno err.
int mw_post_status(int err) {
  switch (err) {
    case ENOENT:
    case ECONNREFUSED:
    case ENOTSOCK:
    case EPROTOTYPE:
    case ENOTCONN:
      return PLAT_ERR_GONE;
    case EAGAIN:
      return PLAT_ERR_FULL;
    default:
      return PLAT_ERR_SYS;
  }
}

}  // namespace

int plat_post(plat_hwnd win, uint32_t msg, uint32_t wparam, uint32_t lparam) {
  mw_state &s = mw();
  plat_msg m = {win, msg, wparam, lparam};
  if (win == 0 || mw_find(win) != nullptr) {
    if (win != 0 && mw_find(win)->destroying) return PLAT_ERR_GONE;
    if (s.queue.size() >= MW_QUEUE_MAX) return PLAT_ERR_FULL;
    s.queue.push_back(m);
    s.fresh = true;
    return PLAT_OK;
  }
  mw_hook();
  char dir[MW_DIR_MAX + 1];
  int rc = mw_dir(dir);
  if (rc != PLAT_OK) return rc;
  uint8_t buf[MW_DGRAM_SIZE];
  mw_dgram_encode(&m, buf);
  if (s.conn_fd < 0 || s.conn_win != win || strcmp(s.conn_dir, dir) != 0) {
    mw_disconnect();
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return PLAT_ERR_SYS;
    sockaddr_un addr;
    socklen_t len = mw_addr(dir, win, &addr);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0) {
      int err = errno;
      close(fd);
      return mw_post_status(err);
    }
    s.conn_fd = fd;
    s.conn_win = win;
    memcpy(s.conn_dir, dir, sizeof dir);
  }
  ssize_t n = send(s.conn_fd, buf, sizeof buf, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n == static_cast<ssize_t>(sizeof buf)) return PLAT_OK;
  if (n >= 0) return PLAT_ERR_SYS;
  int err = errno;
  if (err != EAGAIN) mw_disconnect();  // the window may have gone: connect anew next time
  return mw_post_status(err);
}

int plat_post_quit(int32_t code) {
  mw_state &s = mw();
  s.quit = true;
  s.quit_code = code;
  s.fresh = true;
  return 0;
}

int plat_peek(plat_msg *m, plat_hwnd win, uint32_t first, uint32_t last,
              int flags) {
  if (m == nullptr) return PLAT_ERR_ARG;
  if (flags & PLAT_PM_QUEUED)
    return mw_take(m, win, first, last, flags);
  mw_drain();
  mw().fresh = false;
  int rc = mw_take(m, win, first, last, flags);
  mw_mark_timers();
  return rc;
}

int plat_get(plat_msg *m, plat_hwnd win, uint32_t first, uint32_t last) {
  return plat_get_timed(m, win, first, last, -1);
}

int plat_get_timed(plat_msg *m, plat_hwnd win, uint32_t first, uint32_t last,
                   int timeout_ms) {
  if (m == nullptr) return PLAT_ERR_ARG;
  mw_state &s = mw();
  const int64_t end = timeout_ms < 0 ? -1 : now_ns() + int64_t{timeout_ms} * 1000000;
  // With nothing queued, no quit asked for and no timer due there is
  // nothing to take: the wait itself finds what comes in. Otherwise the
  // sockets are read first, so older datagrams come before the queue's
  // later entries, the quit and the timers.
  bool look = !(s.queue.empty() && !s.quit && mw_timer_wait_ms(win, first, last, false) != 0);
  bool read = look;
  bool waited = false;
  for (;;) {
    if (look) {
      if (read) mw_drain();
      s.fresh = false;
      int got = mw_take(m, win, first, last, PLAT_PM_REMOVE);
      mw_mark_timers();
      if (got == 1) return (m->msg == WM_QUIT) ? 0 : 1;
    }
    int left = -1;
    if (end >= 0) {
      int64_t d = end - now_ns();
      if (d <= 0 && waited) return PLAT_ERR_TIMEOUT;
      left = d <= 0 ? 0 : static_cast<int>((d + 999999) / 1000000);
    }
    int tw = mw_timer_wait_ms(win, first, last, false);
    int ms = (tw < 0) ? left : (left < 0 || tw < left) ? tw : left;
    waited = true;
    look = true;
    read = false;  // the wait reads what it finds
    // One window: a read of its socket is the whole wait (bounded by the
    // socket's receive time limit, set when it changes).
    if (s.wins.size() == 1) {
      mw_window &w = s.wins[0];
      if (ms == 0) {
        mw_recv_one(w, MSG_DONTWAIT);
        continue;
      }
      if (mw_recv_limit(w, ms) != PLAT_OK) return PLAT_ERR_SYS;
      if (mw_recv_one(w, 0) < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
        return PLAT_ERR_SYS;
      continue;
    }
    int rc = mw_poll(ms, true);
    if (rc < 0) return rc;
  }
}

int plat_wait(int timeout_ms) {
  mw_state &s = mw();
  int64_t end = timeout_ms < 0 ? -1 : now_ns() + int64_t{timeout_ms} * 1000000;
  for (;;) {
    mw_drain();
    if (s.fresh) {
      s.fresh = false;
      mw_mark_timers();
      return PLAT_OK;
    }
    int tw = mw_timer_wait_ms(0, 0, 0, true);
    if (tw == 0) {
      mw_mark_timers();
      return PLAT_OK;
    }
    int left = -1;
    if (end >= 0) {
      int64_t d = end - now_ns();
      if (d <= 0) return PLAT_ERR_TIMEOUT;
      left = static_cast<int>((d + 999999) / 1000000);
    }
    int ms = (tw < 0) ? left : (left < 0 || tw < left) ? tw : left;
    int rc = mw_poll(ms, false);
    if (rc < 0) return rc;
  }
}

int32_t plat_dispatch(const plat_msg *m) {
  if (m == nullptr) return 0;
  mw_window *w = mw_find(m->window);
  if (w == nullptr) return 0;
  plat_wndproc proc = w->proc;
  return proc(m->window, m->msg, m->wparam, m->lparam);
}

int plat_timer_set(plat_hwnd win, uint32_t id, uint32_t period_ms) {
  if (period_ms == 0) return PLAT_ERR_ARG;
  mw_window *w = mw_find(win);
  if (w == nullptr || w->destroying) return PLAT_ERR_NOTFOUND;
  mw_state &s = mw();
  int64_t due = now_ns() + static_cast<int64_t>(period_ms) * 1000000;
  for (mw_timer &t : s.timers)
    if (t.win == win && t.id == id) {
      t.period_ms = period_ms;
      t.due_ns = due;
      t.reported = false;
      return PLAT_OK;
    }
  s.timers.push_back({win, id, period_ms, due, false});
  return PLAT_OK;
}

int plat_timer_kill(plat_hwnd win, uint32_t id) {
  mw_state &s = mw();
  for (size_t i = 0; i < s.timers.size(); i++)
    if (s.timers[i].win == win && s.timers[i].id == id) {
      s.timers.erase(s.timers.begin() + static_cast<std::ptrdiff_t>(i));
      return PLAT_OK;
    }
  return PLAT_ERR_NOTFOUND;
}
