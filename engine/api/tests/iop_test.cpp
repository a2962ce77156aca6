// I/O-procedure records: the three kinds of handle, SetIop and IopCheck.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "api/hostio.h"
#include "api/iop.h"
#include "api/page.h"
#include "core/bytebuf.h"

namespace {

// Checks the procedure records that SetIop fills for three kinds of handle: 1 a stdio stream, 2 a
// byte buffer, 3 a file descriptor held in an int32_t. The buffer, file and stream tests call the
// procedures through the record and pass its handle, as a user of the record would. Two pieces of
// state lie outside the records: the end flag of kind 3, cleared by SetIop, and the host I/O table
// behind kind 1, which a test must put back. The last test stands apart and checks the resolution
// limit of the page values.
bool all_zero(const KDL_IOP& iop) {
  KDL_IOP zero;
  std::memset(&zero, 0, sizeof zero);
  // Compares raw bytes, padding included, which is why the reference record is cleared with
  // memset.
  return std::memcmp(&iop, &zero, sizeof iop) == 0;
}

TEST(SetIop, UnknownKindLeavesRecordZeroAndFailsCheck) {
  // 0 and 4 are the values just outside the known range of 1 to 3.
  for (int kind : {0, 4, -1, 99}) {
    KDL_IOP iop;
    // The 0xAB fill makes sure that any zeros found afterwards were written by SetIop.
    std::memset(&iop, 0xAB, sizeof iop);
    EXPECT_EQ(SetIop(&iop, &iop, kind), -1) << kind;
    EXPECT_TRUE(all_zero(iop)) << kind;
    EXPECT_EQ(IopCheck(&iop), -1) << kind;
  }
  EXPECT_EQ(SetIop(nullptr, nullptr, 2), -1);
  EXPECT_EQ(IopCheck(nullptr), -1);
}

TEST(SetIop, EveryKnownKindPassesCheckAndKeepsHandle) {
  int32_t fd = 0;
  KDL_BYTEBUF buf;
  // Ordered by kind, so kind k uses entry k - 1; the buffer can stay uninitialised because no
  // procedure is called on it here.
  void* handles[] = {stdin, &buf, &fd};
  for (int kind = 1; kind <= 3; kind++) {
    KDL_IOP iop;
    ASSERT_EQ(SetIop(&iop, handles[kind - 1], kind), 0);
    EXPECT_EQ(iop.kind, kind);
    EXPECT_EQ(iop.handle, handles[kind - 1]);
    EXPECT_EQ(IopCheck(&iop), 0);
    EXPECT_NE(iop.exhausted, nullptr);
  }
}

TEST(IopCheck, MissingProcedureFailsButExhaustedIsOptional) {
  KDL_BYTEBUF buf;
  KDL_IOP iop;
  SetIop(&iop, &buf, 2);
  iop.exhausted = nullptr;
  EXPECT_EQ(IopCheck(&iop), 0);
  iop_block_fn KDL_IOP::*blocks[] = {&KDL_IOP::read, &KDL_IOP::write};
  for (auto f : blocks) {
    // A fresh copy for each pass leaves one procedure missing at a time, so a failure can only
    // come from that one.
    KDL_IOP c = iop;
    c.*f = nullptr;
    EXPECT_EQ(IopCheck(&c), -1);
  }
  iop_query_fn KDL_IOP::*queries[] = {&KDL_IOP::getc, &KDL_IOP::error, &KDL_IOP::eof,
                                      &KDL_IOP::empty};
  for (auto f : queries) {
    KDL_IOP c = iop;
    c.*f = nullptr;
    EXPECT_EQ(IopCheck(&c), -1);
  }
}

TEST(IopBuffer, ReadGetcEmptyAndEofFollowTheBuffer) {
  uint8_t block[8] = {1, 2, 3, 0xFF, 5};
  KDL_BYTEBUF buf;
  BytebufInit(&buf, block, sizeof block, 5);
  KDL_IOP iop;
  SetIop(&iop, &buf, 2);
  uint8_t got[4] = {};
  // The arguments are item size, then item count, and the result counts items: 1 here, for two
  // bytes.
  EXPECT_EQ(iop.read(got, 2, 1, iop.handle), 1);
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got[1], 2);
  EXPECT_EQ(iop.getc(iop.handle), 3);
  EXPECT_EQ(iop.getc(iop.handle), 255);  // a 0xFF byte is not the end
  EXPECT_EQ(iop.empty(iop.handle), 0);
  // The refused read must leave the last byte in place, as the next getc still returns 5.
  EXPECT_EQ(iop.read(got, 2, 1, iop.handle), 0);  // one byte is no whole item
  EXPECT_EQ(iop.getc(iop.handle), 5);
  EXPECT_EQ(iop.getc(iop.handle), -1);
  EXPECT_EQ(iop.empty(iop.handle), 1);
  EXPECT_EQ(iop.eof(iop.handle), 0);  // the producer has not ended the data
  // The buffer is already drained, so the end mark alone turns eof from 0 to 1.
  buf.end = 1;
  EXPECT_EQ(iop.eof(iop.handle), 1);
  EXPECT_EQ(iop.error(iop.handle), 0);
}

TEST(IopBuffer, FixedFullBufferIsExhaustedGrowableNever) {
  uint8_t block[4];
  KDL_BYTEBUF fixed;
  BytebufInit(&fixed, block, sizeof block, 0);
  KDL_IOP iop;
  SetIop(&iop, &fixed, 2);
  const uint8_t data[4] = {9, 8, 7, 6};
  EXPECT_EQ(iop.exhausted(iop.handle), 0);
  EXPECT_EQ(iop.write(const_cast<uint8_t*>(data), 1, 4, iop.handle), 4);
  EXPECT_EQ(iop.exhausted(iop.handle), 1);
  EXPECT_EQ(std::memcmp(block, data, 4), 0);

  KDL_BYTEBUF* grow = BytebufNew(4, 16, std::malloc, std::free);
  ASSERT_NE(grow, nullptr);
  SetIop(&iop, grow, 2);
  // A hundred bytes go well past both sizes given to BytebufNew, so the buffer has to grow on the
  // way.
  for (int i = 0; i < 100; i++) {
    ASSERT_EQ(iop.exhausted(iop.handle), 0);
    ASSERT_EQ(iop.write(const_cast<uint8_t*>(data), 1, 1, iop.handle), 1);
  }
  BytebufFree(grow);
}

TEST(IopBuffer, NullBufferAnswers) {
  KDL_IOP iop;
  SetIop(&iop, nullptr, 2);
  uint8_t b[2];
  EXPECT_EQ(iop.read(b, 1, 1, nullptr), -1);
  EXPECT_EQ(iop.write(b, 1, 1, nullptr), -1);
  EXPECT_EQ(iop.getc(nullptr), -1);
  EXPECT_EQ(iop.error(nullptr), -1);
  // Neither eof nor empty tells a null buffer from one that holds data; the -1 from read, getc or
  // error does.
  EXPECT_EQ(iop.eof(nullptr), 0);
  EXPECT_EQ(iop.empty(nullptr), 0);
  EXPECT_EQ(iop.exhausted(nullptr), 1);
}

// A temporary file removed when the test ends.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& bytes) {
    char name[] = "/tmp/iop_testXXXXXX";
    int fd = mkstemp(name);
    // mkstemp replaces the X's in place, so the path is taken only after the call.
    path = name;
    if (fd >= 0) {
      // A fatal assertion returns from its function with a value expression, which a constructor
      // does not allow, so this one is non-fatal.
      EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
      ::close(fd);
    }
  }
  // Runs also when a fatal assertion leaves the test early.
  ~TempFile() { ::unlink(path.c_str()); }
};

TEST(IopFile, WholeItemsAndTheSharedEndFlag) {
  TempFile f("abcdef");
  int32_t fd = ::open(f.path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  KDL_IOP iop;
  SetIop(&iop, &fd, 3);
  uint8_t got[8] = {};
  EXPECT_EQ(iop.eof(iop.handle), 0);
  EXPECT_EQ(iop.read(got, 4, 1, iop.handle), 1);
  EXPECT_EQ(std::memcmp(got, "abcd", 4), 0);
  EXPECT_EQ(iop.empty(iop.handle), 0);
  // Of six bytes the first item took four; the short read of "ef" gives 0 items and raises the end
  // flag.
  EXPECT_EQ(iop.read(got, 4, 1, iop.handle), 0);  // two bytes: no whole item
  EXPECT_EQ(iop.eof(iop.handle), 1);
  EXPECT_EQ(iop.empty(iop.handle), 1);

  // The flag is shared: a second kind-3 record sees it, SetIop clears it.
  KDL_IOP other;
  int32_t fd2 = fd;
  // Only the eof procedure is copied, and it gets another descriptor variable, so the 1 can come
  // neither from the record nor from the handle's address.
  other.eof = iop.eof;
  EXPECT_EQ(other.eof(&fd2), 1);
  SetIop(&other, &fd2, 3);
  EXPECT_EQ(iop.eof(iop.handle), 0);
  EXPECT_EQ(iop.read(got, 0, 5, iop.handle), 0);
  ::close(fd);
}

TEST(IopFile, GetcGivesByteFFAsValue) {
  TempFile f(std::string("\xFF\x01", 2));
  int32_t fd = ::open(f.path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  KDL_IOP iop;
  SetIop(&iop, &fd, 3);
  EXPECT_EQ(iop.getc(iop.handle), 255);
  EXPECT_EQ(iop.getc(iop.handle), 1);
  EXPECT_EQ(iop.getc(iop.handle), -1);
  EXPECT_EQ(iop.eof(iop.handle), 0);  // getc leaves the end flag alone
  ::close(fd);
}

TEST(IopFile, WriteCountsWholeItems) {
  TempFile f("");
  int32_t fd = ::open(f.path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  KDL_IOP iop;
  SetIop(&iop, &fd, 3);
  char data[] = "0123456789";
  // Three items of three bytes write nine of the ten digits, and the count is 3, not 9.
  EXPECT_EQ(iop.write(data, 3, 3, iop.handle), 3);
  EXPECT_EQ(iop.write(data, -1, 3, iop.handle), 0);
  ::close(fd);
  FILE* in = std::fopen(f.path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  char back[16] = {};
  // Nine bytes in a zeroed array of 16 leave a terminator for the string comparison below.
  EXPECT_EQ(std::fread(back, 1, sizeof back, in), 9u);
  std::fclose(in);
  EXPECT_EQ(std::string(back), "012345678");
}

TEST(IopStream, ProceduresGoThroughTheHostStreams) {
  TempFile f("xyz");
  FILE* in = std::fopen(f.path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  KDL_IOP iop;
  SetIop(&iop, in, 1);
  char got[4] = {};
  EXPECT_EQ(iop.read(got, 2, 1, iop.handle), 1);
  EXPECT_EQ(iop.getc(iop.handle), 'z');
  // All three bytes are consumed, but stdio notes the end only when a read runs into it, so empty
  // changes after the next getc.
  EXPECT_EQ(iop.empty(iop.handle), 0);
  EXPECT_EQ(iop.getc(iop.handle), -1);
  EXPECT_NE(iop.eof(iop.handle), 0);
  EXPECT_NE(iop.empty(iop.handle), 0);
  EXPECT_EQ(iop.error(iop.handle), 0);
  std::fclose(in);
}

// A host table that counts calls replaces the default and comes back out.
int32_t counted_reads;
// Returns the running count, so results of 1 and then 2 prove that both reads came here.
int32_t count_fread(void*, int32_t, int32_t, void*) { return ++counted_reads; }
int32_t zero_q(void*) { return 0; }
int32_t zero_rw(int32_t, void*, int32_t) { return 0; }
int32_t zero_w(int32_t, const void*, int32_t) { return 0; }
int32_t zero_w2(const void*, int32_t, int32_t, void*) { return 0; }
int32_t zero_e(void) { return 0; }

TEST(IopStream, InstalledHostTableIsUsed) {
  KDL_HOST_IO table = {count_fread, zero_w2, zero_q, zero_q, zero_q, zero_rw, zero_w, zero_e};
  eng_hostio_set(&table);
  KDL_IOP iop;
  // This handle is no real stream; it works because the installed procedures never look at it.
  SetIop(&iop, reinterpret_cast<void*>(1), 1);
  char b;
  EXPECT_EQ(iop.read(&b, 1, 1, iop.handle), 1);
  EXPECT_EQ(iop.read(&b, 1, 1, iop.handle), 2);
  eng_hostio_set(nullptr);
  EXPECT_EQ(C_fread(&b, 1, 1, nullptr), 0);  // the default refuses a null stream
}

TEST(PageValues, LowResolutionBelow230InEitherAxis) {
  // 229 and 230 lie on either side of the limit, and one low axis is enough; a resolution of 0
  // counts as low too.
  struct { int x, y, low; } cases[] = {
      {300, 300, 0}, {229, 300, 1}, {300, 229, 1}, {230, 230, 0}, {0, 0, 1}};
  for (auto c : cases) {
    eng_page_info.x_dpi = c.x;
    eng_page_info.y_dpi = c.y;
    EXPECT_EQ(eng_page_low_res(), c.low) << c.x << "x" << c.y;
  }
  // The page values are global, so they are cleared for whatever runs next.
  eng_page_info = KDL_PAGE_INFO{};
}

}  // namespace
