// Byte buffers: growable and fixed, against a plain byte-queue model;
// refusals, growth failure, seeks and their bounds, null buffers.
#include <gtest/gtest.h>
#include <core/bytebuf.h>
#include <core/host.h>
#include <core/mem.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

namespace {

// Allocation callbacks that count, and refuse on request.
int live_blocks;
// The callbacks are plain functions without a context argument, so their state has to be global.
int refuse_next;  // refuse this many calls from now on
std::vector<size_t> asked;

void* test_alloc(size_t size) {
  // Recorded before the refusal, so asked also lists requests that were turned down.
  asked.push_back(size);
  if (refuse_next > 0) {
    refuse_next--;
    return nullptr;
  }
  live_blocks++;
  return std::malloc(size);
}

void test_free(void* block) {
  if (!block) return;
  live_blocks--;
  std::free(block);
}

// Each test starts with clean counters and must end with every block from test_alloc returned.
// Blocks that a test takes from std::malloc directly are not counted.
class Bytebuf : public ::testing::Test {
 protected:
  void SetUp() override {
    live_blocks = 0;
    refuse_next = 0;
    asked.clear();
  }
  void TearDown() override { EXPECT_EQ(live_blocks, 0); }
};

// The step of 7 is odd, so 256 bytes in a row all differ and a shifted copy shows up. Seed 1 gives
// 1, 8, 15 and so on.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = uint8_t(seed + i * 7);
  return v;
}

int32_t unread(const KDL_BYTEBUF* b) { return int32_t(b->write - b->read); }

TEST_F(Bytebuf, MovesUnreadBytesBeforeItGrows) {
  KDL_BYTEBUF* b = BytebufNew(16, 64, test_alloc, test_free);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->capacity, 16);
  const auto ten = pattern(10, 1), twelve = pattern(12, 50), twenty = pattern(20, 100);
  EXPECT_EQ(BytebufWrite(b, ten.data(), 1, 10), 10);
  uint8_t got[64];
  EXPECT_EQ(BytebufRead(b, got, 1, 8), 8);
  EXPECT_EQ(std::memcmp(got, ten.data(), 8), 0);
  uint8_t* block = b->data;
  // The write position is at 10, so only 6 bytes are left at the tail, yet 2 unread plus 12 new
  // bytes make 14 and fit in 16. Moving must be preferred to growing, which the unchanged block
  // and capacity confirm.
  EXPECT_EQ(BytebufWrite(b, twelve.data(), 12, 1), 1);  // 2 unread move to the front
  EXPECT_EQ(b->data, block);
  EXPECT_EQ(b->capacity, 16);
  EXPECT_EQ(b->read, b->data);
  EXPECT_EQ(unread(b), 14);
  // 14 unread plus 20 new bytes need 34, which the step of 64 rounds up to 64. The result counts
  // records, here 5, and not bytes.
  EXPECT_EQ(BytebufWrite(b, twenty.data(), 4, 5), 5);   // grows to 64
  EXPECT_EQ(b->capacity, 64);
  EXPECT_EQ(unread(b), 34);
  // A request for 64 returns the 34 bytes held, made of 2, 12 and 20 from the three writes. The
  // comparisons below check that order across the move and the growth.
  EXPECT_EQ(BytebufRead(b, got, 1, 64), 34);
  EXPECT_EQ(std::memcmp(got, ten.data() + 8, 2), 0);
  EXPECT_EQ(std::memcmp(got + 2, twelve.data(), 12), 0);
  EXPECT_EQ(std::memcmp(got + 14, twenty.data(), 20), 0);
  // Growth rounds unread + n up to whole steps.
  const auto big = pattern(130, 3);
  EXPECT_EQ(BytebufWrite(b, big.data(), 130, 1), 1);
  // The buffer was empty, so 130 bytes round up to three steps of 64.
  EXPECT_EQ(b->capacity, 192);
  BytebufFree(b);
}

TEST_F(Bytebuf, FixedBufferTakesWholeRecordsThatFit) {
  uint8_t* block = static_cast<uint8_t*>(std::malloc(10));  // exact size: overruns show
  KDL_BYTEBUF b;
  ASSERT_EQ(BytebufInit(&b, block, 10, 0), 0);
  // A step of -1 and a null allocator are how a caller's block is told apart from an owned buffer.
  EXPECT_EQ(b.step, -1);
  EXPECT_EQ(b.alloc, nullptr);
  const auto data = pattern(20, 9);
  EXPECT_EQ(BytebufWrite(&b, data.data(), 1, 6), 6);
  uint8_t got[16];
  EXPECT_EQ(BytebufRead(&b, got, 1, 2), 2);  // 4 unread
  // With 4 of 10 bytes unread there is room for 6, so three records of 2 fit and the other two are
  // refused. The tail has just 4 free bytes, so the unread ones must move first.
  EXPECT_EQ(BytebufWrite(&b, data.data(), 2, 5), 3);
  EXPECT_EQ(unread(&b), 10);
  EXPECT_EQ(BytebufRead(&b, got, 1, 16), 10);
  EXPECT_EQ(std::memcmp(got, data.data() + 2, 4), 0);
  EXPECT_EQ(std::memcmp(got + 4, data.data(), 6), 0);
  // Full: a byte more is refused.
  BytebufInit(&b, block, 10, 10);
  EXPECT_EQ(BytebufPutc(&b, 'x'), -1);
  EXPECT_EQ(BytebufCanWrite(&b), 0);
  // Reading one byte makes room at the front, not at the end. The next put has to move the 9
  // remaining bytes down, which is why 'x' lands in block[9].
  EXPECT_EQ(BytebufGetc(&b), block[0]);
  EXPECT_EQ(BytebufCanWrite(&b), 1);
  EXPECT_EQ(BytebufPutc(&b, 'x'), 0);
  EXPECT_EQ(block[9], 'x');
  BytebufFree(&b);  // a caller's buffer is left alone
  EXPECT_EQ(b.data, block);
  std::free(block);
}

TEST_F(Bytebuf, InitCapsWhatIsAlreadyThere) {
  uint8_t block[16] = {};
  KDL_BYTEBUF b;
  struct Case {
    int32_t size, used, unread;
  } cases[] = {{16, 20, 16}, {16, 5, 5}, {16, -3, 0}, {0, 4, 0}, {-8, 4, 0}};
  // The used count is limited to 0..size and a negative size counts as 0, so 20 of 16 becomes 16
  // and -3 becomes 0.
  for (const Case& c : cases) {
    ASSERT_EQ(BytebufInit(&b, block, c.size, c.used), 0);
    EXPECT_EQ(unread(&b), c.unread) << c.size << " " << c.used;
    EXPECT_EQ(b.read, b.data);
    EXPECT_EQ(b.error, 0u);
    EXPECT_EQ(b.end, 0);
  }
  // The size of 16 is ignored when there is no block, so puts and gets are both refused.
  ASSERT_EQ(BytebufInit(&b, nullptr, 16, 4), 0);  // no block: empty and full
  EXPECT_EQ(b.capacity, 0);
  EXPECT_EQ(BytebufPutc(&b, 1), -1);
  EXPECT_EQ(BytebufGetc(&b), -1);
  EXPECT_EQ(BytebufInit(nullptr, block, 16, 0), -1);
}

TEST_F(Bytebuf, ReadsWholeRecordsOnly) {
  KDL_BYTEBUF* b = BytebufNew(32, 0, test_alloc, test_free);
  const auto data = pattern(10, 0);
  BytebufWrite(b, data.data(), 1, 10);
  uint8_t got[20];
  // 10 bytes hold two whole records of 4; the remaining 2 stay unread.
  EXPECT_EQ(BytebufRead(b, got, 4, 5), 2);
  EXPECT_EQ(unread(b), 2);
  // Two bytes are less than one record, so nothing is consumed and the gets below still find
  // data[8] and data[9].
  EXPECT_EQ(BytebufRead(b, got, 4, 5), 0);
  EXPECT_EQ(BytebufRead(b, got, 0, 5), 0);
  EXPECT_EQ(BytebufRead(b, got, 1, -1), 0);
  EXPECT_EQ(BytebufGetc(b), data[8]);
  EXPECT_EQ(BytebufGetc(b), data[9]);
  EXPECT_EQ(BytebufGetc(b), -1);
  EXPECT_EQ(BytebufAtEnd(b), 0);  // nothing unread, but no end flag
  // The end needs both the flag and an empty buffer. A byte put after the flag was set makes the
  // buffer readable again.
  b->end = 1;
  EXPECT_EQ(BytebufAtEnd(b), 1);
  BytebufPutc(b, 0xFF);
  EXPECT_EQ(BytebufAtEnd(b), 0);
  EXPECT_EQ(BytebufGetc(b), 0xFF);  // bytes read as 0..255
  BytebufFree(b);
}

TEST_F(Bytebuf, NonGrowingOwnedBufferFillsUp) {
  KDL_BYTEBUF* b = BytebufNew(8, 0, test_alloc, test_free);
  const auto data = pattern(12, 4);
  // Two records of 3 fill 6 of the 8 bytes. The next write then gets 2 single bytes in, and such a
  // short write is not recorded as an error.
  EXPECT_EQ(BytebufWrite(b, data.data(), 3, 4), 2);
  EXPECT_EQ(BytebufCanWrite(b), 1);
  EXPECT_EQ(BytebufWrite(b, data.data(), 1, 12), 2);
  EXPECT_EQ(BytebufCanWrite(b), 0);
  EXPECT_EQ(b->capacity, 8);
  EXPECT_EQ(b->error, 0u);
  BytebufFree(b);
}

TEST_F(Bytebuf, FailedGrowthFlagsAndKeepsTheData) {
  KDL_BYTEBUF* b = BytebufNew(8, 8, test_alloc, test_free);
  const auto data = pattern(8, 2), more = pattern(5, 90);
  ASSERT_EQ(BytebufWrite(b, data.data(), 1, 8), 8);
  EXPECT_EQ(BytebufCanWrite(b), 1);  // full, but can grow
  // Set after BytebufNew has made its own two requests, so that the refusal hits the growth.
  refuse_next = 1;
  uint8_t* block = b->data;
  EXPECT_EQ(BytebufWrite(b, more.data(), 5, 1), 0);
  EXPECT_EQ(b->error, 0xFFFFFFFEu);
  // The same bits read as a signed number, -2.
  EXPECT_EQ(BytebufError(b), int32_t(0xFFFFFFFEu));
  // A failed growth must leave the old block in place with its 8 bytes still readable, as the read
  // below checks.
  EXPECT_EQ(b->data, block);
  EXPECT_EQ(b->capacity, 8);
  uint8_t got[8];
  EXPECT_EQ(BytebufRead(b, got, 8, 1), 1);
  EXPECT_EQ(std::memcmp(got, data.data(), 8), 0);
  // A growth past the 32-bit capacity never reaches the allocator.
  const size_t calls = asked.size();
  KDL_BYTEBUF* g = BytebufNew(8, 0x40000000, test_alloc, test_free);
  std::vector<uint8_t> chunk(16);
  // Moved by hand to mark the buffer full without copying data.
  g->write = g->data + 8;  // full
  // 0x40000000 * 2 is 2147483648, one more than a 32-bit signed count can hold. The source has
  // only 16 bytes, so the refusal must come before any copying.
  EXPECT_EQ(BytebufWrite(g, chunk.data(), 0x40000000, 2), 0);
  EXPECT_NE(BytebufError(g), 0);
  EXPECT_EQ(asked.size(), calls + 2);  // only the two of BytebufNew
  BytebufFree(g);
  BytebufFree(b);
}

TEST_F(Bytebuf, NewRefusesAndGivesBackTheRecord) {
  EXPECT_EQ(BytebufNew(0, 8, test_alloc, test_free), nullptr);
  EXPECT_EQ(BytebufNew(-4, 8, test_alloc, test_free), nullptr);
  EXPECT_EQ(BytebufNew(8, -1, test_alloc, test_free), nullptr);
  EXPECT_EQ(BytebufNew(8, 8, nullptr, test_free), nullptr);
  EXPECT_EQ(BytebufNew(8, 8, test_alloc, nullptr), nullptr);
  // Bad arguments must be turned away before the first allocation request.
  EXPECT_TRUE(asked.empty());
  refuse_next = 1;  // the record
  EXPECT_EQ(BytebufNew(8, 8, test_alloc, test_free), nullptr);
  asked.clear();
  refuse_next = 0;
  // The block: the record goes back (TearDown checks nothing is left).
  struct Once {
    // Lets the record through by its size and refuses the data block, which works because the 8
    // bytes asked for differ from the record's size. The record goes through test_alloc, so
    // live_blocks shows whether it was given back.
    static void* alloc(size_t size) { return size == sizeof(KDL_BYTEBUF) ? test_alloc(size) : nullptr; }
  };
  EXPECT_EQ(BytebufNew(8, 8, Once::alloc, test_free), nullptr);
  EXPECT_EQ(live_blocks, 0);
}

TEST_F(Bytebuf, SeeksStayInsideTheBuffer) {
  KDL_BYTEBUF* b = BytebufNew(20, 0, test_alloc, test_free);
  const auto data = pattern(12, 0);
  BytebufWrite(b, data.data(), 1, 12);
  // Origin 0 counts from the start, 1 from the position being moved and 2 from the capacity, even
  // for the read position: offset -10 gives 20 - 10 = 10 and not 12 - 10 = 2. Results are then
  // limited to the allowed range. Moving the write position by INT32_MAX from 12 would overflow 32
  // bits and must still end at 20.
  struct Case {
    int which;
    int32_t offset;
    int origin;
    int32_t read_after, write_after, result;
  } cases[] = {
      // read position: 0..write
      {0, 5, 0, 5, 12, 5},   {0, 3, 1, 3, 12, 3},    {0, -100, 1, 0, 12, 0},
      {0, 50, 0, 12, 12, 12}, {0, -10, 2, 10, 12, 10}, {0, 0, 2, 12, 12, 12},
      {0, INT32_MAX, 1, 12, 12, 12}, {0, INT32_MIN, 0, 0, 12, 0},
      // write position: 0..capacity, the read position follows it back
      {1, 0, 2, 0, 20, 20},  {1, 30, 0, 0, 20, 20},  {1, -25, 2, 0, 0, 0},
      {1, 4, 1, 0, 16, 16},  {1, INT32_MAX, 1, 0, 20, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.which << " " << c.offset << " " << c.origin);
    // Every case starts again from read 0 and write 12, so no case depends on the one before.
    b->read = b->data;
    b->write = b->data + 12;
    EXPECT_EQ(BytebufSeek(b, c.which, c.offset, c.origin), c.result);
    EXPECT_EQ(b->read - b->data, c.read_after);
    EXPECT_EQ(b->write - b->data, c.write_after);
  }
  b->read = b->data + 10;
  b->write = b->data + 12;
  EXPECT_EQ(BytebufSeek(b, 1, 4, 0), 4);  // write before read: read follows
  EXPECT_EQ(b->read - b->data, 4);
  // An unknown origin fails without moving either position.
  EXPECT_EQ(BytebufSeek(b, 0, 0, 3), -1);  // no such origin
  EXPECT_EQ(b->read - b->data, 4);
  // The style output's rewind.
  b->read = b->data + 7;
  b->write = b->data + 12;
  // Bytes already read are still in the block as long as no write has moved the data, so a rewind
  // makes all 12 readable again.
  EXPECT_EQ(BytebufSeek(b, 0, 0, 0), 0);
  uint8_t got[12];
  EXPECT_EQ(BytebufRead(b, got, 1, 12), 12);
  EXPECT_EQ(std::memcmp(got, data.data(), 12), 0);
  BytebufFree(b);
}

TEST_F(Bytebuf, NullBufferAndBadArguments) {
  uint8_t byte = 0;
  // Transfers, seeks and the error query answer -1 for a null buffer, while the two yes-or-no
  // queries below answer 0.
  EXPECT_EQ(BytebufWrite(nullptr, &byte, 1, 1), -1);
  EXPECT_EQ(BytebufRead(nullptr, &byte, 1, 1), -1);
  EXPECT_EQ(BytebufPutc(nullptr, 1), -1);
  EXPECT_EQ(BytebufGetc(nullptr), -1);
  EXPECT_EQ(BytebufSeek(nullptr, 0, 0, 0), -1);
  EXPECT_EQ(BytebufError(nullptr), -1);
  EXPECT_EQ(BytebufAtEnd(nullptr), 0);
  EXPECT_EQ(BytebufCanWrite(nullptr), 0);
  BytebufFree(nullptr);
  KDL_BYTEBUF* b = BytebufNew(8, 8, test_alloc, test_free);
  // On a valid buffer, a zero or negative size or count and a null pointer move nothing, return 0
  // and leave the error field clear.
  EXPECT_EQ(BytebufWrite(b, &byte, 0, 4), 0);
  EXPECT_EQ(BytebufWrite(b, &byte, 1, 0), 0);
  EXPECT_EQ(BytebufWrite(b, &byte, -1, 4), 0);
  EXPECT_EQ(BytebufWrite(b, nullptr, 1, 4), 0);
  EXPECT_EQ(BytebufRead(b, nullptr, 1, 4), 0);
  EXPECT_EQ(unread(b), 0);
  EXPECT_EQ(b->error, 0u);
  BytebufFree(b);
}

// The engine's own owners grow their buffers in engine memory.
TEST(BytebufPools, GrowsAndFreesThroughTheEnginePools) {
  host_script_install(nullptr);
  ASSERT_EQ(mem_init(1000000, 1000), 0);
  KDL_BYTEBUF* b = BytebufNew(16, 32, mem_alloc, mem_free);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(mem_is_valid(b), 1);
  const auto data = pattern(100, 1);
  EXPECT_EQ(BytebufWrite(b, data.data(), 10, 10), 10);
  // 100 bytes round up to four steps of 32. The live count of 2 below shows that the first block
  // was released after the growth.
  EXPECT_EQ(b->capacity, 128);
  EXPECT_EQ(mem_count_live(MEM_CAT_ALL), 2);  // the record and the grown block
  uint8_t got[100];
  EXPECT_EQ(BytebufRead(b, got, 100, 1), 1);
  EXPECT_EQ(std::memcmp(got, data.data(), 100), 0);
  BytebufFree(b);
  EXPECT_EQ(mem_count_live(MEM_CAT_ALL), 0);
  mem_destroy_all();
  // Checked after the pools are destroyed, when the host should hold nothing more for them.
  EXPECT_EQ(host_script_counts()->live, 0);
  eng_host_set(nullptr);
}

// Random traffic against a std::deque model, on a growable buffer, a
// non-growing owned one and a fixed one over an exact-size heap block.
TEST_F(Bytebuf, RandomTrafficMatchesAByteQueue) {
  // Kind 0 grows in steps of 16, kind 1 is owned but stays at 5 bytes, and kind 2 is fixed at 37.
  // Each has its own constant seed, so a failure can be repeated.
  for (int kind = 0; kind < 3; kind++) {
    SCOPED_TRACE(kind);
    std::mt19937 rng(100 + kind);
    KDL_BYTEBUF fixed;
    uint8_t* block = nullptr;
    KDL_BYTEBUF* b;
    if (kind == 2) {
      block = static_cast<uint8_t*>(std::malloc(37));
      BytebufInit(&fixed, block, 37, 0);
      b = &fixed;
    } else {
      b = BytebufNew(5, kind == 0 ? 16 : 0, test_alloc, test_free);
    }
    std::deque<uint8_t> model;
    uint8_t next = 0;
    for (int step = 0; step < 4000; step++) {
      const unsigned op = rng() % 4;
      if (op == 0 || op == 1) {
        const int32_t size = 1 + int32_t(rng() % 7), count = int32_t(rng() % 5);
        std::vector<uint8_t> src(size_t(size) * count);
        for (uint8_t& c : src) c = next++;
        // All bytes not holding unread data count as room, because the buffer may move its
        // content. With 30 of 37 bytes queued and records of 3, the room is 7 and two records fit.
        const int64_t room = b->step > 0 ? INT64_MAX : b->capacity - int64_t(model.size());
        const int32_t fit = int32_t(std::min<int64_t>(count, room / size));
        ASSERT_EQ(BytebufWrite(b, src.data(), size, count), fit);
        model.insert(model.end(), src.begin(), src.begin() + fit * size);
        // Takes back the values of refused records so that the accepted stream keeps counting up
        // by one, and a lost or repeated byte breaks the sequence.
        if (fit < count) next = uint8_t(next - (count - fit) * size);
      } else if (op == 2) {
        const int32_t size = 1 + int32_t(rng() % 6), count = int32_t(rng() % 6);
        // The additional byte leaves a guard even after a full read. The check below looks at the
        // byte right behind the data delivered, so a short read that writes too far is caught as
        // well.
        std::vector<uint8_t> dst(size_t(size) * count + 1, 0xEE);
        const int32_t k = std::min<int32_t>(count, int32_t(model.size()) / size);
        ASSERT_EQ(BytebufRead(b, dst.data(), size, count), k);
        for (int32_t i = 0; i < k * size; i++) {
          ASSERT_EQ(dst[i], model.front());
          model.pop_front();
        }
        ASSERT_EQ(dst[k * size], 0xEE);
      } else {
        const int c = BytebufGetc(b);
        if (model.empty()) {
          ASSERT_EQ(c, -1);
        } else {
          ASSERT_EQ(c, model.front());
          model.pop_front();
        }
      }
      // These three hold after every operation: data <= read <= write <= data + capacity.
      ASSERT_LE(b->data, b->read);
      ASSERT_LE(b->read, b->write);
      ASSERT_LE(b->write, b->data + b->capacity);
      ASSERT_EQ(size_t(unread(b)), model.size());
      if (kind == 0) {
        // The first capacity of 5 is not a multiple of the step; growth then makes it one.
        ASSERT_TRUE(b->capacity % 16 == 0 || b->capacity == 5) << b->capacity;
      }
    }
    if (kind == 2) {
      std::free(block);
    } else {
      BytebufFree(b);
    }
  }
}

}  // namespace
