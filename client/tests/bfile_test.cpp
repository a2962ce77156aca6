// bfile_test.cpp: buffered files against an in-memory model of the file
// over random sequences of reads, writes and seeks at sizes around the
// 1024-byte block, in create, append and read mode; refused seeks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bfile.h"

namespace {

// Runs the same random operations on a buffered file and on a plain byte vector, comparing each
// result and position, then compares the bytes on disk after closing. Every test works in its own
// temporary directory, made and removed by the fixture. The generators have fixed seeds, so a
// failing sequence repeats exactly, and the traces name the seed and step. The remaining tests
// check chosen cases with known answers.
class BfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kbf.XXXXXX";
    // mkdtemp replaces the X's in place, so the template has to be a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/f.bin";
  }
  void TearDown() override {
    // The file goes first because rmdir removes only an empty directory. A test that left no file
    // makes unlink fail, which does not matter.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string contents() {
    // Reads through a separate stream, so it sees only what has reached the file, not what a
    // buffered_file still holds.
    std::ifstream f(path_, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  void put(const std::vector<uint8_t> &b) {
    std::ofstream f(path_, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  std::string dir_, path_;
};

// The model: the file's bytes and the current position.
struct model {
  std::vector<uint8_t> bytes;
  int64_t pos = 0;

  std::vector<uint8_t> read(int32_t n) {
    // Reads are cut at the end of the file: with 1025 bytes and pos 1023, a request for 2048 gives
    // 2 bytes.
    int64_t k = std::min<int64_t>(n, static_cast<int64_t>(bytes.size()) - pos);
    if (k < 0)
      k = 0;
    std::vector<uint8_t> out(bytes.begin() + pos, bytes.begin() + pos + k);
    pos += k;
    return out;
  }
  void write(const std::vector<uint8_t> &d) {
    // Grows the file only when the write passes its end. With 1024 bytes and pos 1000, writing 100
    // bytes makes 1100; a write inside the file keeps the bytes behind it.
    if (pos + static_cast<int64_t>(d.size()) > static_cast<int64_t>(bytes.size()))
      bytes.resize(static_cast<size_t>(pos) + d.size());
    std::copy(d.begin(), d.end(), bytes.begin() + pos);
    pos += static_cast<int64_t>(d.size());
  }
  int seek(int64_t off, int origin) {
    int64_t size = static_cast<int64_t>(bytes.size());
    int64_t target = origin == 0 ? off : origin == 1 ? pos + off : size + off;
    // The end itself is a valid target, one byte past it is not. An unknown origin is computed as
    // if from the end, then refused here. A refusal leaves pos alone.
    if ((origin == 2 && off > 0) || origin < 0 || origin > 2 || target < 0 || target > size)
      return -1;
    pos = target;
    return 0;
  }
};

int32_t pick_count(std::mt19937 &rng) {
  static const int32_t counts[] = {0, 1, 3, 4, 511, 512, 1000, 1023, 1024, 1025, 2047, 2048, 2049, 4096, 5000};
  // One draw in four is any size below 3000; the rest come from the list, which crowds around
  // multiples of the block and half block.
  if (rng() % 4 == 0)
    return static_cast<int32_t>(rng() % 3000);
  return counts[rng() % (sizeof counts / sizeof counts[0])];
}

int64_t pick_offset(std::mt19937 &rng, const model &m, int origin) {
  int64_t size = static_cast<int64_t>(m.bytes.size());
  // The list holds -1 and size + 1 on purpose, so refused seeks turn up in the sequences too.
  const int64_t near[] = {0, 1, 1023, 1024, 1025, 2048, size - 1, size, size + 1, -1};
  // The cast comes before the subtraction so that the target can be negative: it ranges from -100
  // to 4899.
  int64_t target = rng() % 3 == 0 ? static_cast<int64_t>(rng() % 5000) - 100
                                  : near[rng() % (sizeof near / sizeof near[0])];
  // The target is chosen as an absolute position and then expressed from the origin, so all
  // origins reach the same edges. With size 1500 and pos 700, target 1501 becomes 801 from the
  // position or 1 from the end.
  if (origin == 1)
    return target - m.pos;
  if (origin == 2)
    return target - size;
  return target;
}

// Runs `steps` random operations on f and m, comparing every result.
void run_sequence(buffered_file *f, model &m, std::mt19937 &rng, int steps, bool writes) {
  // A failed ASSERT leaves this function only; the calling test carries on with its next
  // statement.
  for (int step = 0; step < steps; step++) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Writing is operation 3, the last one, so a read-only run leaves it out by drawing from
    // three.
    int op = static_cast<int>(rng() % (writes ? 4 : 3));
    if (op == 0) {
      int32_t n = pick_count(rng);
      // The spare byte keeps the buffer non-empty when n is 0, and the 0xCC fill makes bytes that
      // were never delivered stand out.
      std::vector<uint8_t> got(static_cast<size_t>(n) + 1, 0xCC);
      std::vector<uint8_t> want = m.read(n);
      int32_t r = bfile_read(f, n, got.data());
      ASSERT_EQ(r, static_cast<int32_t>(want.size()));
      ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    } else if (op == 1) {
      int origin = static_cast<int>(rng() % 3);
      int64_t off = pick_offset(rng, m, origin);
      ASSERT_EQ(bfile_seek(f, off, origin), m.seek(off, origin)) << off << " from " << origin;
    } else if (op == 2) {
      ASSERT_EQ(bfile_tell(f), m.pos);
    } else {
      int32_t n = pick_count(rng);
      std::vector<uint8_t> d(static_cast<size_t>(n));
      for (uint8_t &b : d)
        b = static_cast<uint8_t>(rng());
      ASSERT_EQ(bfile_write(f, n, d.data()), n);
      m.write(d);
    }
    // Checked after every operation, so a refused seek that moved the position is caught at its
    // own step.
    ASSERT_EQ(bfile_tell(f), m.pos);
  }
}

std::vector<uint8_t> random_bytes(std::mt19937 &rng, size_t n) {
  std::vector<uint8_t> b(n);
  for (uint8_t &x : b)
    x = static_cast<uint8_t>(rng());
  return b;
}

}  // namespace

TEST_F(BfileTest, CreatedFileMatchesTheModel) {
  for (uint32_t seed = 1; seed <= 40; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Each seed reuses the same path; opening in create mode empties what the previous seed left,
    // matching the fresh model.
    buffered_file *f = bfile_open(path_.c_str(), 1, 0);
    ASSERT_NE(f, nullptr);
    model m;
    run_sequence(f, m, rng, 60, true);
    // Closing must come before the comparison, as buffered data may not have been written until
    // then.
    ASSERT_EQ(bfile_close(f), 0);
    ASSERT_TRUE(contents() == std::string(m.bytes.begin(), m.bytes.end()));
  }
}

TEST_F(BfileTest, AppendedFileMatchesTheModel) {
  const size_t sizes[] = {0, 1, 1023, 1024, 1025, 3000};
  uint32_t seed = 100;
  for (size_t size : sizes) {
    // The seed runs on across sizes, so the 30 runs use seeds 100 to 129 and none repeats.
    for (int rep = 0; rep < 5; rep++, seed++) {
      SCOPED_TRACE("size " + std::to_string(size) + " seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      model m;
      m.bytes = random_bytes(rng, size);
      put(m.bytes);
      buffered_file *f = bfile_open(path_.c_str(), 1, 1);
      ASSERT_NE(f, nullptr);
      // Append mode starts at the end of the old bytes, while the model starts at 0 and has to be
      // moved there.
      m.pos = static_cast<int64_t>(size);
      ASSERT_EQ(bfile_tell(f), m.pos);
      run_sequence(f, m, rng, 60, true);
      ASSERT_EQ(bfile_close(f), 0);
      ASSERT_TRUE(contents() == std::string(m.bytes.begin(), m.bytes.end()));
    }
  }
}

TEST_F(BfileTest, ReadFileMatchesTheModel) {
  const size_t sizes[] = {0, 1, 1023, 1024, 1025, 2048, 2049, 5000};
  uint32_t seed = 500;
  for (size_t size : sizes) {
    for (int rep = 0; rep < 5; rep++, seed++) {
      SCOPED_TRACE("size " + std::to_string(size) + " seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      model m;
      m.bytes = random_bytes(rng, size);
      put(m.bytes);
      buffered_file *f = bfile_open(path_.c_str(), 0, 0);
      ASSERT_NE(f, nullptr);
      run_sequence(f, m, rng, 80, false);
      EXPECT_EQ(bfile_close(f), 0);
      // Nothing was written, so this shows that reading and seeking left the file unchanged.
      ASSERT_TRUE(contents() == std::string(m.bytes.begin(), m.bytes.end()));
    }
  }
}

TEST_F(BfileTest, SeeksOutsideTheFileAreRefusedAndKeepThePosition) {
  std::mt19937 rng(7);
  std::vector<uint8_t> bytes = random_bytes(rng, 1500);
  put(bytes);
  buffered_file *f = bfile_open(path_.c_str(), 0, 0);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(bfile_seek(f, 700, 0), 0);
  const struct {
    int64_t off;
    int origin;
  } refused[] = {{10, 2}, {1, 2}, {-1501, 2}, {1501, 0}, {-1, 0}, {801, 1}, {-701, 1}, {0, 3}};
  for (const auto &c : refused) {
    // From position 700 in 1500 bytes, 801 ahead is 1501 and 701 back is -1, each one byte outside
    // the file; origin 3 does not exist.
    EXPECT_EQ(bfile_seek(f, c.off, c.origin), -1) << c.off << " from " << c.origin;
    EXPECT_EQ(bfile_tell(f), 700);
  }
  // From the end: -10 is ten bytes before it.
  ASSERT_EQ(bfile_seek(f, -10, 2), 0);
  EXPECT_EQ(bfile_tell(f), 1490);
  uint8_t buf[20];
  // Only 10 bytes remain after 1490, so a request for 20 comes back short.
  EXPECT_EQ(bfile_read(f, 20, buf), 10);
  EXPECT_TRUE(std::equal(buf, buf + 10, bytes.begin() + 1490));
  ASSERT_EQ(bfile_seek(f, 0, 2), 0);
  // Reading at the end gives 0, not an error.
  EXPECT_EQ(bfile_read(f, 20, buf), 0);
  bfile_close(f);
}

TEST_F(BfileTest, OpenModes) {
  EXPECT_EQ(bfile_open(path_.c_str(), 0, 0), nullptr);  // missing
  EXPECT_EQ(bfile_open(path_.c_str(), 1, 1), nullptr);  // append needs the file
  EXPECT_EQ(bfile_open(path_.c_str(), 0, 1), nullptr);  // read with append
  put({1, 2, 3});
  // Repeated now that the file exists, to show that the mode itself is refused and not just the
  // missing file.
  EXPECT_EQ(bfile_open(path_.c_str(), 0, 1), nullptr);
  // Append writes at the old end.
  buffered_file *f = bfile_open(path_.c_str(), 1, 1);
  ASSERT_NE(f, nullptr);
  const uint8_t more[] = {4, 5};
  EXPECT_EQ(bfile_write(f, 2, more), 2);
  EXPECT_EQ(bfile_close(f), 0);
  EXPECT_EQ(contents(), std::string("\1\2\3\4\5", 5));
  // Create empties an existing file.
  f = bfile_open(path_.c_str(), 1, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(bfile_close(f), 0);
  EXPECT_EQ(contents(), "");
  EXPECT_EQ(bfile_remove(path_.c_str()), 0);
  // The second removal finds no file and must report it.
  EXPECT_EQ(bfile_remove(path_.c_str()), -1);
}

// A full device refuses the block when it is written back.
TEST_F(BfileTest, FailedWriteBackIsReported) {
  buffered_file *f = bfile_open("/dev/full", 1, 0);
  if (f == nullptr)
    GTEST_SKIP() << "no /dev/full";
  std::vector<uint8_t> d(3000, 7);
  // 3000 bytes do not fit in one 1024-byte block, so a write-back has to fail during the call and
  // the count falls short.
  EXPECT_LT(bfile_write(f, 3000, d.data()), 3000);
  EXPECT_EQ(bfile_close(f), -1);
}
