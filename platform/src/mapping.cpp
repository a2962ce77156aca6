// mapping.cpp: named shared blocks and the one-client lock.
//
//   Handle table    map_slot, map_get
//   Names           map_object_name
//   Blocks          plat_map_create, plat_map_open, plat_map_size,
//                   plat_map_view, plat_map_unview, plat_map_close,
//                   plat_map_unlink
//   Lock            plat_lock_acquire, plat_lock_release
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_internal.h"
#include "platform/mapping.h"
#include "platform/status.h"

namespace {

// Keeps shared-memory blocks and file locks in one process-wide table, whose index plus one is the
// handle. Creating and opening a block follow the same path: check the name, open the object,
// verify its owner and mode, then record the descriptor, from which views are mapped. A lock is an
// flock on a file in the run directory. A forked child starts with an empty table.
constexpr int MAP_SLOTS = 64;

// MAP_FREE must stay 0: static storage and the = {} resets rely on it to mark a slot free.
enum map_kind { MAP_FREE = 0, MAP_BLOCK, MAP_LOCK };

// One open block or lock; handle = index + 1.
struct map_slot {
  map_kind kind;
  int fd;
  uint32_t size;
  bool creator;  // removes the name on close
  // Room for the longest object name: 6 for "/krel-", up to 10 uid digits, a dash, 64 characters
  // and the terminator make 82 of 96.
  char name[PLAT_MAP_NAME_MAX + 32];
};

map_slot g_slots[MAP_SLOTS];
bool g_hooked = false;

void map_hook() {
  // pthread_atfork handlers add up and cannot be removed, so this one is registered once, before
  // the first slot is used.
  if (!g_hooked) {
    pthread_atfork(nullptr, nullptr, map_after_fork);
    g_hooked = true;
  }
}

// Checking the kind keeps a lock handle out of the block functions and the reverse; the handle of
// a free slot fails too.
map_slot *map_get(plat_handle h, map_kind kind) {
  if (h < 1 || h > MAP_SLOTS) return nullptr;
  map_slot *s = &g_slots[h - 1];
  return s->kind == kind ? s : nullptr;
}

// Takes the lowest free slot. On 0 (table full) the descriptor still belongs to the caller, which
// must close it.
plat_handle map_new(map_kind kind, int fd, uint32_t size, bool creator,
                    const char *name) {
  for (int i = 0; i < MAP_SLOTS; i++)
    if (g_slots[i].kind == MAP_FREE) {
      g_slots[i] = {kind, fd, size, creator, {}};
      snprintf(g_slots[i].name, sizeof g_slots[i].name, "%s", name);
      return i + 1;
    }
  return 0;
}

bool name_ok(const char *name) {
  if (name == nullptr || name[0] == '\0') return false;
  if (strnlen(name, PLAT_MAP_NAME_MAX + 1) > PLAT_MAP_NAME_MAX) return false;
  return strchr(name, '/') == nullptr;
}

// "/krel-<uid>-<name>": the user's id keeps users apart.
void map_object_name(const char *name, char *out, size_t cap) {
  snprintf(out, cap, "/krel-%u-%s", static_cast<unsigned>(geteuid()), name);
}

// The object must be the user's own and closed to everyone else, or a
// stranger could read or rewrite what travels through it.
int map_check(int fd, struct stat *st) {
  if (fstat(fd, st) != 0) return PLAT_ERR_SYS;
  // Any group or other bit fails: 0600 & 077 is 0, but 0640 leaves 040.
  if (!S_ISREG(st->st_mode) || st->st_uid != geteuid() ||
      (st->st_mode & 077) != 0)
    return PLAT_ERR_UNSAFE;
  return PLAT_OK;
}

}  // namespace

void map_after_fork() {
  // A forked child keeps no handles of its parent. Closing the copies
  // leaves the parent's locks and blocks as they are.
  for (map_slot &s : g_slots) {
    // Only close here: LOCK_UN would drop the parent's lock, as both descriptors share one open
    // file description, and shm_unlink would take away the parent's block name.
    if (s.kind != MAP_FREE) close(s.fd);
    s = {};
  }
}

int plat_map_create(const char *name, uint32_t size, plat_handle *out) {
  if (out == nullptr) return PLAT_ERR_ARG;
  *out = 0;
  if (!name_ok(name) || size == 0) return PLAT_ERR_ARG;
  map_hook();
  char obj[PLAT_MAP_NAME_MAX + 32];
  map_object_name(name, obj, sizeof obj);
  // Without O_EXCL an existing object is opened as it is, and 0600 applies only to a new one,
  // hence map_check below.
  int fd = shm_open(obj, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EACCES ? PLAT_ERR_UNSAFE : PLAT_ERR_SYS;
  struct stat st;
  int rc = map_check(fd, &st);
  // Only grows: a 4096-byte object asked for 8192 is extended with zeros, while a larger one keeps
  // its length.
  if (rc == PLAT_OK && static_cast<uint64_t>(st.st_size) < size &&
      ftruncate(fd, size) != 0)
    rc = PLAT_ERR_SYS;
  if (rc != PLAT_OK) {
    close(fd);
    return rc;
  }
  plat_handle h = map_new(MAP_BLOCK, fd, size, true, obj);
  if (h == 0) {
    close(fd);
    return PLAT_ERR_NOMEM;
  }
  *out = h;
  return PLAT_OK;
}

int plat_map_open(const char *name, plat_handle *out) {
  if (out == nullptr) return PLAT_ERR_ARG;
  *out = 0;
  if (!name_ok(name)) return PLAT_ERR_ARG;
  map_hook();
  char obj[PLAT_MAP_NAME_MAX + 32];
  map_object_name(name, obj, sizeof obj);
  int fd = shm_open(obj, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno == ENOENT) return PLAT_ERR_NOTFOUND;
    return errno == EACCES ? PLAT_ERR_UNSAFE : PLAT_ERR_SYS;
  }
  struct stat st;
  int rc = map_check(fd, &st);
  // An empty object cannot be mapped, and the upper limit keeps the size within the uint32_t cast
  // below.
  if (rc == PLAT_OK && (st.st_size <= 0 || st.st_size > 0x7FFFFFFF))
    rc = PLAT_ERR_UNSAFE;
  if (rc != PLAT_OK) {
    close(fd);
    return rc;
  }
  plat_handle h =
      map_new(MAP_BLOCK, fd, static_cast<uint32_t>(st.st_size), false, obj);
  if (h == 0) {
    close(fd);
    return PLAT_ERR_NOMEM;
  }
  *out = h;
  return PLAT_OK;
}

uint32_t plat_map_size(plat_handle h) {
  map_slot *s = map_get(h, MAP_BLOCK);
  return s != nullptr ? s->size : 0;
}

int plat_map_view(plat_handle h, void **view) {
  if (view == nullptr) return PLAT_ERR_ARG;
  *view = nullptr;
  map_slot *s = map_get(h, MAP_BLOCK);
  if (s == nullptr) return PLAT_ERR_ARG;
  void *p = mmap(nullptr, s->size, PROT_READ | PROT_WRITE, MAP_SHARED, s->fd, 0);
  if (p == MAP_FAILED) return PLAT_ERR_SYS;
  *view = p;
  return PLAT_OK;
}

int plat_map_unview(plat_handle h, void *view) {
  // The length to unmap comes from the slot, so the handle must still be open here.
  map_slot *s = map_get(h, MAP_BLOCK);
  if (s == nullptr || view == nullptr) return PLAT_ERR_ARG;
  return munmap(view, s->size) == 0 ? PLAT_OK : PLAT_ERR_ARG;
}

int plat_map_close(plat_handle h) {
  map_slot *s = map_get(h, MAP_BLOCK);
  if (s == nullptr) return PLAT_ERR_ARG;
  if (s->creator) shm_unlink(s->name);
  close(s->fd);
  *s = {};
  return PLAT_OK;
}

int plat_map_unlink(const char *name) {
  if (!name_ok(name)) return PLAT_ERR_ARG;
  char obj[PLAT_MAP_NAME_MAX + 32];
  map_object_name(name, obj, sizeof obj);
  if (shm_unlink(obj) == 0) return PLAT_OK;
  return errno == ENOENT ? PLAT_ERR_NOTFOUND : PLAT_ERR_SYS;
}

int plat_lock_acquire(const char *name, plat_handle *out) {
  if (out == nullptr) return PLAT_ERR_ARG;
  *out = 0;
  if (!name_ok(name)) return PLAT_ERR_ARG;
  map_hook();
  char dir[256], path[256 + PLAT_MAP_NAME_MAX + 8];
  int rc = plat_rundir(dir, sizeof dir);
  if (rc != PLAT_OK) return rc;
  snprintf(path, sizeof path, "%s/%s.lock", dir, name);
  int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == ELOOP ? PLAT_ERR_UNSAFE : PLAT_ERR_SYS;
  // Each acquire opens the file anew, so a second handle in the same
  // process conflicts like another process would.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // close may change errno, so it is saved first.
    int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? PLAT_ERR_BUSY : PLAT_ERR_SYS;
  }
  plat_handle h = map_new(MAP_LOCK, fd, 0, false, name);
  if (h == 0) {
    close(fd);
    return PLAT_ERR_NOMEM;
  }
  *out = h;
  return PLAT_OK;
}

int plat_lock_release(plat_handle h) {
  map_slot *s = map_get(h, MAP_LOCK);
  if (s == nullptr) return PLAT_ERR_ARG;
  // Unlocks explicitly, since closing alone keeps the lock while a duplicate descriptor from a
  // fork is open. The lock file stays for the next acquire.
  flock(s->fd, LOCK_UN);
  close(s->fd);
  *s = {};
  return PLAT_OK;
}
