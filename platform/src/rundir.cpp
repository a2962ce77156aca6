// rundir.cpp: the run directory and the check every private directory of
// this layer passes.
//
//   plat_checked_dir   make-or-check of one directory
//   plat_rundir_name   the name alone
//   plat_rundir        $KREL_RUNDIR, $XDG_RUNTIME_DIR/krel or /tmp/krel-<uid>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_internal.h"
#include "platform/status.h"

int plat_checked_dir(const char *path) {
  struct stat st;
  if (lstat(path, &st) != 0) {
    if (errno != ENOENT) return PLAT_ERR_SYS;
    if (mkdir(path, 0700) != 0 && errno != EEXIST) return PLAT_ERR_SYS;
    if (lstat(path, &st) != 0) return PLAT_ERR_SYS;
  }
  // A symlink could point anywhere; a foreign or shared directory lets
  // someone else plant sockets or entries that we would trust.
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) return PLAT_ERR_UNSAFE;
  if (st.st_uid != geteuid()) return PLAT_ERR_UNSAFE;
  if ((st.st_mode & 077) != 0) return PLAT_ERR_UNSAFE;
  return PLAT_OK;
}

int plat_rundir_name(char *buf, size_t cap) {
  if (buf == nullptr || cap == 0) return PLAT_ERR_ARG;
  const char *env = getenv("KREL_RUNDIR");
  const char *xdg = getenv("XDG_RUNTIME_DIR");
  int n;
  if (env != nullptr && env[0] != '\0')
    n = snprintf(buf, cap, "%s", env);
  else if (xdg != nullptr && xdg[0] != '\0')
    n = snprintf(buf, cap, "%s/krel", xdg);
  else
    n = snprintf(buf, cap, "/tmp/krel-%u", static_cast<unsigned>(geteuid()));
  if (n < 0 || static_cast<size_t>(n) >= cap) {
    buf[0] = '\0';
    return PLAT_ERR_TOOLONG;
  }
  // Trailing slashes would double up in every path made from this.
  while (n > 1 && buf[n - 1] == '/') buf[--n] = '\0';
  return PLAT_OK;
}

int plat_rundir(char *buf, size_t cap) {
  int rc = plat_rundir_name(buf, cap);
  if (rc != PLAT_OK) return rc;
  return plat_checked_dir(buf);
}
