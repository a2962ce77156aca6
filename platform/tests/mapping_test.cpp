// mapping_test.cpp: named shared blocks between processes, and the
// one-client lock.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fixture.h"
#include "platform/mapping.h"
#include "platform/process.h"
#include "platform/status.h"

namespace {

using Mapping = PlatTest;

// Linux shows POSIX shared memory objects as files under /dev/shm, which lets the tests stat a
// block without going through the library. With effective uid 1000 and name "x" the path is
// /dev/shm/krel-1000-x.
std::string object_path(const std::string &name) {
  return "/dev/shm/krel-" + std::to_string(geteuid()) + "-" + name;
}

TEST_F(Mapping, BlockCreatedHereIsSeenAndRewrittenByAnotherProcess) {
  std::string name = map_name("QelRpcMemStr");
  plat_handle h = 0;
  ASSERT_EQ(plat_map_create(name.c_str(), 4096, &h), PLAT_OK);
  EXPECT_EQ(plat_map_size(h), 4096u);
  struct stat st;
  ASSERT_EQ(stat(object_path(name).c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 4096);

  void *v = nullptr;
  ASSERT_EQ(plat_map_view(h, &v), PLAT_OK);
  unsigned char *p = static_cast<unsigned char *>(v);
  for (int i = 0; i < 4096; i++) ASSERT_EQ(p[i], 0) << i;  // new blocks are zero
  // The cast keeps the low byte, so the pattern wraps: index 1 holds 7, index 37 holds 259 - 256 =
  // 3.
  for (int i = 0; i < 4096; i++) p[i] = static_cast<unsigned char>(i * 7);
  ASSERT_EQ(plat_map_unview(h, v), PLAT_OK);

  int32_t pid = spawn_peer({"map", name});
  int status = -1;
  ASSERT_EQ(plat_proc_wait(pid, 10000, &status), PLAT_OK);
  // The peer has ended and been waited for, so its pid must leave the tear-down list; the system
  // may give that number to another process.
  peers_.clear();
  ASSERT_EQ(status, 0);

  ASSERT_EQ(plat_map_view(h, &v), PLAT_OK);
  p = static_cast<unsigned char *>(v);
  // The peer has to have flipped every bit in place: index 1 goes from 7 to 248, index 37 from 3
  // to 252. This view was mapped after the peer ended, so the bytes came through the block itself.
  for (int i = 0; i < 4096; i++) ASSERT_EQ(p[i], static_cast<unsigned char>(~(i * 7))) << i;
  ASSERT_EQ(plat_map_unview(h, v), PLAT_OK);

  // A second open in this process sees the same bytes.
  plat_handle h2 = 0;
  ASSERT_EQ(plat_map_open(name.c_str(), &h2), PLAT_OK);
  EXPECT_NE(h2, h);
  EXPECT_EQ(plat_map_size(h2), 4096u);
  ASSERT_EQ(plat_map_view(h2, &v), PLAT_OK);
  EXPECT_EQ(static_cast<unsigned char *>(v)[1], static_cast<unsigned char>(~7));
  ASSERT_EQ(plat_map_unview(h2, v), PLAT_OK);
  ASSERT_EQ(plat_map_close(h2), PLAT_OK);

  // The creator's close removes the name.
  ASSERT_EQ(plat_map_close(h), PLAT_OK);
  EXPECT_EQ(plat_map_open(name.c_str(), &h2), PLAT_ERR_NOTFOUND);
  EXPECT_NE(access(object_path(name).c_str(), F_OK), 0);
  // The handle died with its first close, so closing it again is an argument error and not a
  // silent success.
  EXPECT_EQ(plat_map_close(h), PLAT_ERR_ARG);
}

TEST_F(Mapping, OpeningAMissingBlockFailsAndBadNamesAreRefused) {
  // Starts non-zero so that the check for 0 below proves a failed open clears the handle.
  plat_handle h = 5;
  EXPECT_EQ(plat_map_open(map_name("absent").c_str(), &h), PLAT_ERR_NOTFOUND);
  EXPECT_EQ(h, 0);
  std::string long_name(PLAT_MAP_NAME_MAX + 1, 'n');
  EXPECT_EQ(plat_map_create("", 16, &h), PLAT_ERR_ARG);
  EXPECT_EQ(plat_map_create("a/b", 16, &h), PLAT_ERR_ARG);
  EXPECT_EQ(plat_map_create(long_name.c_str(), 16, &h), PLAT_ERR_ARG);
  EXPECT_EQ(plat_map_create(map_name("zero").c_str(), 0, &h), PLAT_ERR_ARG);
  void *v;
  EXPECT_EQ(plat_map_view(0, &v), PLAT_ERR_ARG);
  EXPECT_EQ(plat_map_view(999, &v), PLAT_ERR_ARG);
}

TEST_F(Mapping, BlockOpenToOthersOrOwnedByAnotherUserIsRefused) {
  // Planted the way a stranger would: readable and writable by all.
  std::string name = map_name("planted");
  // The same object that object_path names, but in the form shm_open wants: one leading slash and
  // no directory.
  std::string obj = "/krel-" + std::to_string(geteuid()) + "-" + name;
  int fd = shm_open(obj.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  // The mode given to shm_open is cut down by the umask (0666 under 022 becomes 0644), so the wide
  // mode is set explicitly.
  ASSERT_EQ(fchmod(fd, 0666), 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  plat_handle h = 0;
  EXPECT_EQ(plat_map_open(name.c_str(), &h), PLAT_ERR_UNSAFE);
  EXPECT_EQ(plat_map_create(name.c_str(), 4096, &h), PLAT_ERR_UNSAFE);
  EXPECT_EQ(h, 0);
  if (geteuid() == 0) {
    // The mode is put right before the owner is changed, so the refusals below can only come from
    // the foreign owner. Giving a file away needs root, hence the condition.
    ASSERT_EQ(fchmod(fd, 0600), 0);
    ASSERT_EQ(fchown(fd, 65534, 65534), 0);
    EXPECT_EQ(plat_map_open(name.c_str(), &h), PLAT_ERR_UNSAFE);
    EXPECT_EQ(plat_map_create(name.c_str(), 4096, &h), PLAT_ERR_UNSAFE);
  }
  close(fd);
}

TEST_F(Mapping, CreatingAnExistingBlockOpensItAndGrowsIt) {
  std::string name = map_name("grow");
  plat_handle a = 0, b = 0;
  ASSERT_EQ(plat_map_create(name.c_str(), 100, &a), PLAT_OK);
  void *v;
  ASSERT_EQ(plat_map_view(a, &v), PLAT_OK);
  memcpy(v, "kept", 4);
  ASSERT_EQ(plat_map_unview(a, v), PLAT_OK);
  ASSERT_EQ(plat_map_create(name.c_str(), 8192, &b), PLAT_OK);
  EXPECT_EQ(plat_map_size(b), 8192u);
  ASSERT_EQ(plat_map_view(b, &v), PLAT_OK);
  EXPECT_EQ(memcmp(v, "kept", 4), 0);
  // The last byte of the grown part: growth from 100 to 8192 bytes must add zeros, while the first
  // bytes keep what was written through the first handle.
  EXPECT_EQ(static_cast<unsigned char *>(v)[8191], 0);
  ASSERT_EQ(plat_map_unview(b, v), PLAT_OK);
  plat_map_close(b);
  plat_map_close(a);
}

TEST_F(Mapping, SecondClientIsRefusedUntilTheHolderDies) {
  std::string ready = dir_ + "/locked";
  int32_t pid = spawn_peer({"lock", "krelapi", ready});
  // Without this wait the test could reach the lock before the peer does, and the busy result
  // below would depend on timing.
  ASSERT_TRUE(wait_file(ready));
  plat_handle h = 0;
  EXPECT_EQ(plat_lock_acquire("krelapi", &h), PLAT_ERR_BUSY);
  EXPECT_EQ(h, 0);
  // The holder is killed and gets no chance to release, so the acquire that follows shows that the
  // lock does not outlive its process.
  ASSERT_EQ(plat_proc_terminate(pid), PLAT_OK);
  peers_.clear();
  ASSERT_EQ(plat_lock_acquire("krelapi", &h), PLAT_OK);
  // Held here now: a second handle of this process is refused as well,
  // and a release lets it through.
  plat_handle h2 = 0;
  // Locks made with fcntl belong to the process and would not conflict here; the refusal has to
  // hold between two handles of one process too.
  EXPECT_EQ(plat_lock_acquire("krelapi", &h2), PLAT_ERR_BUSY);
  ASSERT_EQ(plat_lock_release(h), PLAT_OK);
  ASSERT_EQ(plat_lock_acquire("krelapi", &h2), PLAT_OK);
  ASSERT_EQ(plat_lock_release(h2), PLAT_OK);
  EXPECT_EQ(plat_lock_release(h2), PLAT_ERR_ARG);
}

TEST_F(Mapping, LockHeldHereRefusesAnotherProcess) {
  plat_handle h = 0;
  ASSERT_EQ(plat_lock_acquire("krelapi", &h), PLAT_OK);
  std::string ready = dir_ + "/locked";
  int32_t pid = spawn_peer({"lock", "krelapi", ready});
  int status = -1;
  ASSERT_EQ(plat_proc_wait(pid, 10000, &status), PLAT_OK);
  peers_.clear();
  EXPECT_EQ(status, 2);  // the peer could not take it
  ASSERT_EQ(plat_lock_release(h), PLAT_OK);
}

TEST_F(Mapping, LockFileThatIsASymlinkIsRefused) {
  std::string target = dir_ + "/elsewhere";
  write_file(target, "");
  // The link sits where the lock file for "krelapi" belongs, and its target is an ordinary file of
  // the same user, so the link itself is what gets refused.
  ASSERT_EQ(symlink(target.c_str(), (rundir_ + "/krelapi.lock").c_str()), 0);
  plat_handle h = 0;
  EXPECT_EQ(plat_lock_acquire("krelapi", &h), PLAT_ERR_UNSAFE);
}

}  // namespace
