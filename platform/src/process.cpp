// process.cpp: processes, module paths and file search.
//
//   Processes     plat_spawn, plat_proc_alive, plat_proc_wait_window,
//                 plat_proc_wait, plat_proc_terminate
//   Module paths  plat_module_path, plat_module_path_of
//   Search        plat_search_dirs, plat_search_path
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <link.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/process.h"
#include "platform/status.h"

extern char **environ;

namespace {

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The longest naps between looks for a window and for an exit: a program
// that starts its server waits for both, and the look is cheap.
constexpr int kWindowNapMs = 2;
constexpr int kExitNapMs = 2;
constexpr int64_t kWindowFirstNapUs = 200;  // the first kWindowFirstLooks naps
constexpr int kWindowFirstLooks = 100;

// A descriptor that becomes readable when the process ends, or -1 where
// the system has none (the waits then nap between looks).
int pid_fd(int32_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
  (void)pid;
  return -1;
#endif
}

// Waits up to us microseconds for the descriptor (-1: none, a nap) to
// become readable.
void wait_fd_us(int fd, int64_t us) {
  timespec ts = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  if (fd < 0) {
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return;
  }
  pollfd p = {fd, POLLIN, 0};
  ppoll(&p, 1, &ts, nullptr);
}

int copy_out(const char *s, char *buf, size_t cap) {
  size_t n = strlen(s);
  if (buf == nullptr || n >= cap || n > INT_MAX) return PLAT_ERR_TOOLONG;
  memcpy(buf, s, n + 1);
  return static_cast<int>(n);
}

// 1: a child that has exited (still waitable); 0: running; -1: not ours.
int child_exited(int32_t pid) {
  siginfo_t si = {};
  if (waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0)
    return -1;
  return si.si_pid == pid ? 1 : 0;
}

struct owner_ctx {
  int32_t pid;
  const char *cls;
  plat_hwnd found;
};

int owner_fn(const plat_win_entry *e, void *p) {
  owner_ctx *c = static_cast<owner_ctx *>(p);
  if (e->pid != c->pid || strcmp(e->cls, c->cls) != 0) return 0;
  c->found = e->window;
  return 1;
}

}  // namespace

int plat_spawn(const char *path, const char *const argv[], int32_t *pid) {
  if (pid == nullptr) return PLAT_ERR_ARG;
  *pid = 0;
  if (path == nullptr || path[0] == '\0' || argv == nullptr || argv[0] == nullptr)
    return PLAT_ERR_ARG;
  pid_t child;
  char *const *args = const_cast<char *const *>(argv);
  int rc = strchr(path, '/') != nullptr
               ? posix_spawn(&child, path, nullptr, nullptr, args, environ)
               : posix_spawnp(&child, path, nullptr, nullptr, args, environ);
  if (rc == ENOENT || rc == EACCES || rc == ENOEXEC) return PLAT_ERR_NOTFOUND;
  if (rc != 0) return PLAT_ERR_SYS;
  // Some C libraries report a failed exec only through the child's exit.
  *pid = static_cast<int32_t>(child);
  return PLAT_OK;
}

int plat_proc_alive(int32_t pid) {
  if (pid <= 0) return 0;
  int ex = child_exited(pid);
  if (ex == 1) return 0;
  if (ex == 0) return 1;
  return (kill(pid, 0) == 0 || errno == EPERM) ? 1 : 0;
}

int plat_proc_wait_window(int32_t pid, const char *cls, int timeout_ms,
                          plat_hwnd *out) {
  if (out == nullptr) return PLAT_ERR_ARG;
  *out = 0;
  if (pid <= 0 || cls == nullptr) return PLAT_ERR_ARG;
  int64_t end = now_ms() + (timeout_ms > 0 ? timeout_ms : 0);
  // A server is up a few milliseconds after its start: looks every
  // kWindowFirstNapUs at first, then with doubling naps up to
  // kWindowNapMs. The process's end wakes the wait at once where the
  // system has a descriptor for it. (A watch of the run directory would
  // wake sooner, but closing one waits for the kernel's grace period:
  // tens of milliseconds on an idle machine.)
  const int proc = pid_fd(pid);
  int64_t nap_us = kWindowFirstNapUs;
  int looks = 0;
  int rc;
  for (;;) {
    owner_ctx c = {pid, cls, 0};
    rc = plat_win_enum(owner_fn, &c);
    if (rc < 0) break;
    if (c.found != 0) {
      *out = c.found;
      rc = PLAT_OK;
      break;
    }
    if (!plat_proc_alive(pid)) {
      rc = PLAT_ERR_GONE;
      break;
    }
    int64_t left_us = (end - now_ms()) * 1000;
    if (left_us <= 0) {
      rc = PLAT_ERR_TIMEOUT;
      break;
    }
    wait_fd_us(proc, left_us < nap_us ? left_us : nap_us);
    if (++looks >= kWindowFirstLooks && nap_us < kWindowNapMs * 1000)
      nap_us = nap_us * 2 < kWindowNapMs * 1000 ? nap_us * 2 : kWindowNapMs * 1000;
  }
  if (proc >= 0) close(proc);
  return rc;
}

int plat_proc_wait(int32_t pid, int timeout_ms, int *status) {
  if (pid <= 0) return PLAT_ERR_ARG;
  int64_t end = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
  // Woken by the child's end where the system offers a descriptor for
  // it; naps otherwise.
  const int proc = timeout_ms < 0 ? -1 : pid_fd(pid);
  int64_t nap = proc >= 0 ? timeout_ms : 1;
  int rc;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid, &st, timeout_ms < 0 ? 0 : WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      rc = PLAT_ERR_NOTFOUND;
      break;
    }
    if (r == pid) {
      if (status != nullptr)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      rc = PLAT_OK;
      break;
    }
    int64_t left = end - now_ms();
    if (left <= 0) {
      rc = PLAT_ERR_TIMEOUT;
      break;
    }
    wait_fd_us(proc, (left < nap ? left : nap) * 1000);
    if (proc < 0 && nap < kExitNapMs) nap *= 2;
  }
  if (proc >= 0) close(proc);
  return rc;
}

int plat_proc_terminate(int32_t pid) {
  if (pid <= 0) return PLAT_ERR_ARG;
  int ex = child_exited(pid);
  if (kill(pid, SIGKILL) != 0 && ex != 1) return PLAT_ERR_GONE;
  if (ex >= 0) {
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }
  return PLAT_OK;
}

int plat_module_path(char *buf, size_t cap) {
  if (buf == nullptr || cap == 0) return PLAT_ERR_ARG;
  char tmp[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", tmp, PATH_MAX);
  if (n <= 0) return PLAT_ERR_SYS;
  tmp[n] = '\0';
  return copy_out(tmp, buf, cap);
}

namespace {
struct mod_ctx {
  uintptr_t addr;
  int found;  // 0 none, 1 the program, 2 a library
  char path[PATH_MAX];
};

int mod_fn(dl_phdr_info *info, size_t, void *p) {
  mod_ctx *c = static_cast<mod_ctx *>(p);
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
    if (c->addr < lo || c->addr - lo >= ph.p_memsz) continue;
    // The program itself comes with an empty name.
    const char *name = info->dlpi_name;
    if (name == nullptr || name[0] == '\0') {
      c->found = 1;
    } else {
      c->found = 2;
      snprintf(c->path, sizeof c->path, "%s", name);
    }
    return 1;
  }
  return 0;
}
}  // namespace

int plat_module_path_of(const void *addr, char *buf, size_t cap) {
  if (addr == nullptr || buf == nullptr || cap == 0) return PLAT_ERR_ARG;
  mod_ctx c = {reinterpret_cast<uintptr_t>(addr), 0, {}};
  dl_iterate_phdr(mod_fn, &c);
  if (c.found == 0) return PLAT_ERR_NOTFOUND;
  if (c.found == 1) return plat_module_path(buf, cap);
  char real[PATH_MAX];
  if (realpath(c.path, real) == nullptr) return PLAT_ERR_SYS;
  return copy_out(real, buf, cap);
}

int plat_search_dirs(const char *file, const char *dirs, char *buf, size_t cap) {
  if (file == nullptr || file[0] == '\0' || strchr(file, '/') != nullptr ||
      strcmp(file, ".") == 0 || strcmp(file, "..") == 0 || buf == nullptr ||
      cap == 0)
    return PLAT_ERR_ARG;
  buf[0] = '\0';
  if (dirs == nullptr) return PLAT_ERR_NOTFOUND;
  bool too_long = false;
  const char *p = dirs;
  while (*p != '\0') {
    const char *colon = strchr(p, ':');
    size_t n = colon != nullptr ? static_cast<size_t>(colon - p) : strlen(p);
    if (n > 0) {
      std::string cand(p, n);
      if (cand.back() != '/') cand += '/';
      cand += file;
      struct stat st;
      if (stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        int rc = copy_out(cand.c_str(), buf, cap);
        if (rc >= 0) return rc;
        too_long = true;
      }
    }
    p += n;
    if (*p == ':') p++;
  }
  return too_long ? PLAT_ERR_TOOLONG : PLAT_ERR_NOTFOUND;
}

int plat_search_path(const char *file, char *buf, size_t cap) {
  std::string dirs;
  const char *env = getenv("KREL_DRIVER_PATH");
  if (env != nullptr) dirs = env;
  char exe[PATH_MAX + 1];
  if (plat_module_path(exe, sizeof exe) > 0) {
    char *slash = strrchr(exe, '/');
    if (slash != nullptr) {
      *slash = '\0';
      dirs += ':';
      dirs += exe[0] != '\0' ? exe : "/";
    }
  }
  char cwd[PATH_MAX + 1];
  if (getcwd(cwd, sizeof cwd) != nullptr) {
    dirs += ':';
    dirs += cwd;
  }
  return plat_search_dirs(file, dirs.c_str(), buf, cap);
}
