// Memory pools: routing by size, block layout and policies, categories,
// the account against the scripted host's own byte count, refusals of the
// host with both handlers, limits and the memory entries.
#include <gtest/gtest.h>
#include <core/errors.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>
#include <pixmill/shros.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with this predefined macro, so the first test settles it
// there.
#define MEM_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature instead. The query sits in its own nested #if because a
// preprocessor that doesn't know the name could not parse the call, even after a failed defined()
// check on the same line.
#define MEM_TEST_ASAN 1
#endif
#endif

namespace {

// Both the size of a slot header and the unit object sizes are rounded up to.
constexpr size_t kWord = sizeof(void*);

// A slot header, which the sanitizer build keeps poisoned.
#ifdef MEM_TEST_ASAN
__attribute__((no_sanitize("address")))
#endif
uintptr_t header_of(const void* object) {
  // The word directly before an object holds the address of the block it was carved from; the
  // block order and restart tests depend on that. The volatile read forces a real load, and the
  // attribute above lifts the sanitizer's check for this function alone.
  return *reinterpret_cast<const volatile uintptr_t*>(static_cast<const uint8_t*>(object) - kWord);
}
// Maximum handed to mem_init. The traffic test expects the free room to be exactly this minus the
// bytes held.
constexpr int32_t kMax = 4000000;

// Fresh engine memory over the scripted host; every block must be back
// with the host when the test ends.
class Mem : public ::testing::Test {
 protected:
  // The scripted host goes in before mem_init so that it counts each block the pools request. The
  // general pools' handles are then learned by allocating one object of a fitting size from each
  // and asking which pool owns it. Freeing and trimming afterwards lets a test start with nothing
  // held, though the peak already includes these four objects.
  void SetUp() override {
    host_script_install(nullptr);
    eng_status_set(STATUS_STATE, 0);
    ASSERT_EQ(mem_init(kMax, 1000), KDL_OK);
    void* t = mem_alloc(1);
    void* s = mem_alloc(9);
    void* p = mem_alloc(100);
    void* n = mem_alloc_nonfatal(1);
    tiny = mem_pool_of(t);
    small = mem_pool_of(s);
    persistent = mem_pool_of(p);
    nonfatal = mem_pool_of(n);
    for (void* o : {t, s, p, n}) mem_free(o);
    mem_trim();
  }
  // The order matters: the pools must hand their blocks back while the scripted host is still
  // installed, and the count can be read only after that. A test may therefore leave objects live,
  // since mem_destroy_all releases them before the check.
  void TearDown() override {
    mem_destroy_all();
    EXPECT_EQ(host_script_counts()->live, 0) << "blocks not given back to the host";
    eng_status_set(STATUS_STATE, 0);
    eng_host_set(nullptr);
  }
  static int32_t held() {
    int32_t h, r, p;
    mem_usage(&h, &r, &p);
    return h;
  }
  // The script gives the first request to refuse, how many to refuse from there, and on which
  // fatal wait call the host clears the fatal bit. Here refusal begins with the next request and a
  // single wait call ends the wait; a count of -1 is used where refusals must go on.
  static void refuse_from_now(int count) {
    KDL_HOST_SCRIPT s{1, count, 1};
    host_script_set(&s);
  }

 public:
  // Public because the routing test forms pointers such as &Mem::tiny from a derived test class,
  // which protected access would not allow. Zero stands for no pool, so a handle SetUp failed to
  // fill is noticed.
  int tiny = 0, small = 0, persistent = 0, nonfatal = 0;
};

// Size of one block of a fixed-size pool as this build lays it out.
size_t fixed_block_bytes(size_t object, size_t per_block) {
  // A slot is one header word plus the object rounded up to whole words. With 8-byte words, a
  // 10-byte object takes 8 + 16 = 24 bytes, so three of them add 72 bytes to the block structure.
  const size_t slot = kWord + (object + kWord - 1) / kWord * kWord;
  return sizeof(KDL_POOL_BLOCK) + slot * per_block;
}

TEST_F(Mem, GeneralPoolsAreTheFourOfStartUp) {
  ASSERT_NE(tiny, 0);
  ASSERT_NE(small, 0);
  ASSERT_NE(persistent, 0);
  ASSERT_NE(nonfatal, 0);
  EXPECT_EQ(mem_pool_get(tiny)->object_size, 8);
  EXPECT_EQ(mem_pool_get(tiny)->objects_per_block, 100);
  EXPECT_EQ(mem_pool_get(small)->object_size, 24);
  EXPECT_EQ(mem_pool_get(small)->objects_per_block, 30);
  // An object size of -1 marks a variable-size pool, in which each object gets its own block.
  EXPECT_EQ(mem_pool_get(persistent)->object_size, -1);
  // The persistent and nonfatal pools differ in how a refusal is handled: one returns null
  // quietly, the other enters the fatal wait first.
  EXPECT_EQ(mem_pool_get(nonfatal)->handler, &mem_oom_ignore);
  EXPECT_EQ(mem_pool_get(persistent)->handler, &mem_out_of_memory);
  for (int h : {tiny, small, persistent, nonfatal})
    EXPECT_EQ(mem_pool_get(h)->category, MEM_CAT_PERSISTENT);
}

// The sizes sit on both sides of each boundary: 8 is the last for tiny, 9 the first for small, 24
// the last for small and 25 the first for persistent. A request for zero bytes still yields a real
// tiny object.
TEST_F(Mem, GeneralAllocationRoutesBySize) {
  struct Case {
    size_t size;
    int Mem::*pool;
  } cases[] = {{0, &Mem::tiny},   {1, &Mem::tiny},   {8, &Mem::tiny},
               {9, &Mem::small},  {24, &Mem::small}, {25, &Mem::persistent},
               {4096, &Mem::persistent}};
  for (const Case& c : cases) {
    uint8_t* o = static_cast<uint8_t*>(mem_alloc(c.size));
    ASSERT_NE(o, nullptr) << c.size;
    EXPECT_EQ(mem_pool_of(o), this->*c.pool) << c.size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(o) % kWord, 0u);
    std::memset(o, 0x5A, c.size);  // the whole size is usable
    mem_free(o);
  }
}

TEST_F(Mem, FixedPoolCarvesBlocksOfRealSize) {
  const int h = mem_pool_create("test", MEM_CAT_TRAINING, 0, 10, 3, nullptr);
  ASSERT_NE(h, 0);
  const KDL_POOL* p = mem_pool_get(h);
  // With 8-byte words this is (10 + 7) / 8 + 1 = 3: two words for the object and one for its
  // header.
  EXPECT_EQ(p->words_per_object, (10 + kWord - 1) / kWord + 1);
  EXPECT_EQ(size_t(p->block_request), fixed_block_bytes(10, 3));
  EXPECT_EQ(p->block_account, p->block_request);
  const int mallocs = host_script_counts()->mallocs;
  std::vector<uint8_t*> objs;
  for (int i = 0; i < 7; i++) {
    objs.push_back(static_cast<uint8_t*>(mem_pool_alloc(h)));
    ASSERT_NE(objs.back(), nullptr);
    // Each object is filled with its own index, so an overlapping neighbour would overwrite it and
    // show up in the comparison below.
    std::memset(objs.back(), i, 10);
  }
  EXPECT_EQ(host_script_counts()->mallocs - mallocs, 3);  // ceil(7 / 3) blocks
  EXPECT_EQ(p->live, 7);
  EXPECT_EQ(p->peak_live, 7);
  EXPECT_EQ(size_t(p->bytes_held), 3 * fixed_block_bytes(10, 3));
  // No two objects overlap and every one kept its bytes.
  std::vector<uint8_t*> sorted = objs;
  std::sort(sorted.begin(), sorted.end());
  // Once sorted by address, neighbours must be at least one object and one header apart, 18 bytes
  // with 8-byte words. Checking adjacent pairs is enough to cover all of them.
  for (size_t i = 1; i < sorted.size(); i++) EXPECT_GE(sorted[i] - sorted[i - 1], 10 + ptrdiff_t(kWord));
  for (int i = 0; i < 7; i++)
    for (int j = 0; j < 10; j++) ASSERT_EQ(objs[i][j], i);
  for (uint8_t* o : objs) mem_pool_free(h, o);
  EXPECT_EQ(p->live, 0);
  EXPECT_EQ(p->bytes_held, 0);  // policy 0: empty blocks go back at once
  EXPECT_EQ(p->peak_live, 7);
  mem_pool_destroy(h);
}

// The block an allocation takes is the newest one with a free slot, found
// here by walking the pool's list; random frees and allocations under each
// policy.
TEST_F(Mem, AllocationTakesTheNewestBlockWithAFreeSlot) {
  for (int32_t policy : {0, 1, 2}) {
    SCOPED_TRACE(policy);
    // A fixed seed for each policy makes a failing step reproducible.
    std::mt19937 rng(11 + policy);
    const int h = mem_pool_create("order", MEM_CAT_TRAINING, policy, 24, 5, nullptr);
    const KDL_POOL* p = mem_pool_get(h);
    std::vector<void*> live;
    for (int step = 0; step < 4000; step++) {
      // Allocation is slightly favoured, 52 to 48, so the population drifts upward while frees
      // keep opening holes in older blocks. Over 4000 steps that is a net growth of roughly 160
      // objects, or some 32 full blocks of five.
      if (live.empty() || rng() % 100 < 52) {
        // The expected block has to be found before the allocation, which may use up that block's
        // last free slot or put a new block at the head of the list.
        const KDL_POOL_BLOCK* want = p->first_block;
        while (want && !want->free_list) want = want->next;
        void* o = mem_pool_alloc(h);
        ASSERT_NE(o, nullptr);
        // The slot header names the owning block, so the choice can be checked without knowing the
        // block's address range.
        const auto* got = reinterpret_cast<const KDL_POOL_BLOCK*>(header_of(o));
        if (want) {
          ASSERT_EQ(got, want) << step;
        } else {
          ASSERT_EQ(got, p->first_block) << step;  // a new block, now the newest
        }
        live.push_back(o);
      } else {
        const size_t i = rng() % live.size();
        mem_pool_free(h, live[i]);
        // Moving the last entry into the gap keeps removal cheap; the order of this vector has no
        // meaning.
        live[i] = live.back();
        live.pop_back();
      }
      ASSERT_EQ(p->live, int32_t(live.size()));
    }
    mem_pool_destroy(h);
  }
}

// The block still has eight slots that were never used when a is freed, yet a is the one handed
// out again. Other tests rely on this last-in, first-out order to get a known address back.
TEST_F(Mem, FreedSlotIsTakenFirst) {
  const int h = mem_pool_create("lifo", MEM_CAT_TRAINING, 2, 16, 10, nullptr);
  void* a = mem_pool_alloc(h);
  void* b = mem_pool_alloc(h);
  mem_pool_free(h, a);
  EXPECT_EQ(mem_pool_alloc(h), a);
  mem_pool_free(h, b);
  EXPECT_EQ(mem_pool_alloc(h), b);
  mem_pool_destroy(h);
}

TEST_F(Mem, BlockPolicyDecidesWhenEmptyBlocksGo) {
  struct Case {
    int32_t policy;
    bool last_kept;    // the last block once the pool is empty
    bool other_kept;   // an empty block while another block has live objects
  } cases[] = {{0, false, false}, {1, true, false}, {2, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    const int h = mem_pool_create("policy", MEM_CAT_TRAINING, c.policy, 8, 2, nullptr);
    const KDL_POOL* p = mem_pool_get(h);
    const int32_t block = p->block_account;
    // With two objects per block, a and b fill the first block and x forces a second one.
    void* a = mem_pool_alloc(h);
    void* b = mem_pool_alloc(h);
    void* x = mem_pool_alloc(h);  // second block
    ASSERT_EQ(p->bytes_held, 2 * block);
    mem_pool_free(h, x);          // empties the newer block, the older holds two
    // Policies 0 and 1 both return the emptied block while the other one is in use, leaving one;
    // policy 2 leaves two.
    EXPECT_EQ(p->bytes_held, (c.other_kept ? 2 : 1) * block);
    mem_pool_free(h, a);
    mem_pool_free(h, b);
    // With everything freed, policy 0 holds no block, policy 1 holds the last one and policy 2
    // holds both.
    const int32_t kept = c.other_kept ? 2 : c.last_kept ? 1 : 0;
    EXPECT_EQ(p->bytes_held, kept * block);
    mem_trim();                   // the pool has no live object: all go
    EXPECT_EQ(p->bytes_held, 0);
    mem_pool_destroy(h);
  }
}

TEST_F(Mem, FreeIgnoresWhatIsNotLive) {
  const int h = mem_pool_create("ignore", MEM_CAT_TRAINING, 2, 16, 4, nullptr);
  const int other = mem_pool_create("other", MEM_CAT_TRAINING, 2, 16, 4, nullptr);
  void* a = mem_pool_alloc(h);
  void* b = mem_pool_alloc(h);
  EXPECT_EQ(mem_is_valid(a), 1);
  // Freeing through a pool handle requires that the object belongs to that pool, so neither pool's
  // count may change.
  mem_pool_free(other, a);  // wrong pool: ignored
  EXPECT_EQ(mem_is_valid(a), 1);
  EXPECT_EQ(mem_pool_get(other)->live, 0);
  // Handle 0 means no pool and 99 lies outside the table; both calls must leave the object live.
  mem_pool_free(0, a);
  mem_pool_free(99, a);
  EXPECT_EQ(mem_pool_get(h)->live, 2);
  mem_free(a);
  EXPECT_EQ(mem_is_valid(a), 0);
  EXPECT_EQ(mem_pool_of(a), 0);
  mem_free(a);  // twice: ignored
  mem_pool_free(h, a);
  EXPECT_EQ(mem_pool_get(h)->live, 1);
  // Had a repeated free damaged the list, the next allocations would go wrong. The freed slot must
  // come back first, and the one after it must not be b, which is still live.
  EXPECT_EQ(mem_pool_alloc(h), a);  // the free list is intact
  EXPECT_NE(mem_pool_alloc(h), b);
  mem_free(nullptr);
  EXPECT_EQ(mem_is_valid(nullptr), 0);
  // A word-aligned header that names no pool block of this start.
  alignas(16) uintptr_t fake[8] = {};
  // The object pointer is the second word of the array, so its header is the first word, here
  // zero.
  EXPECT_EQ(mem_is_valid(&fake[1]), 0);
  // The forged block carries the handle of a real pool and plausible counts, so a matching handle
  // alone must not make an object valid. Neither the query nor the free may accept it.
  KDL_POOL_BLOCK forged{nullptr, nullptr, 64, 1, h, 0, nullptr, 0};
  fake[0] = reinterpret_cast<uintptr_t>(&forged);
  EXPECT_EQ(mem_is_valid(&fake[1]), 0);
  mem_free(&fake[1]);
  mem_pool_destroy(h);
  mem_pool_destroy(other);
}

TEST_F(Mem, VariablePoolOneBlockPerObject) {
  const int h = mem_pool_create("var", MEM_CAT_FORMAT, 0, -1, -1, nullptr);
  const KDL_POOL* p = mem_pool_get(h);
  EXPECT_EQ(p->objects_per_block, 1);
  // For a variable-size pool this is the fixed overhead of one object: the block structure and a
  // header word, with the object's own bytes added per request.
  EXPECT_EQ(size_t(p->block_account), sizeof(KDL_POOL_BLOCK) + kWord);
  const int32_t before = held();
  uint8_t* a = static_cast<uint8_t*>(mem_pool_alloc_size(h, 1000));
  uint8_t* b = static_cast<uint8_t*>(mem_pool_alloc_size(h, 3));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::memset(a, 1, 1000);
  std::memset(b, 2, 3);
  // The account charges the exact sizes, 1000 + 3, plus the overhead twice; it does not round 3 up
  // to a word.
  EXPECT_EQ(held() - before, 2 * p->block_account + 1003);
  EXPECT_EQ(host_script_counts()->last_size, size_t(p->block_account) + 3);
  mem_free(a);
  mem_free(b);
  EXPECT_EQ(held(), before);
  // Handle 0 yields null rather than falling back to a general pool.
  EXPECT_EQ(mem_pool_alloc_size(0, 10), nullptr);
  // A fixed-size pool serves only sizes its objects hold.
  const int f = mem_pool_create("fixed", MEM_CAT_FORMAT, 0, 16, 4, nullptr);
  void* ok = mem_pool_alloc_size(f, 16);
  EXPECT_NE(ok, nullptr);
  // One byte more than the object size is refused, not passed on to another pool.
  EXPECT_EQ(mem_pool_alloc_size(f, 17), nullptr);
  mem_free(ok);
  mem_pool_destroy(f);
  mem_pool_destroy(h);
}

// Each step crosses or stays within a size class, so the object moves between pools while the
// shorter of the old and new lengths must survive. The pattern from 0xA0 marks the first eight
// bytes, and later bytes hold their own index.
TEST_F(Mem, ReallocKeepsTheSmallerSize) {
  uint8_t* o = static_cast<uint8_t*>(mem_alloc(8));
  ASSERT_EQ(mem_pool_of(o), tiny);
  for (int i = 0; i < 8; i++) o[i] = uint8_t(0xA0 + i);
  uint8_t* g = static_cast<uint8_t*>(mem_realloc(o, 100));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(mem_pool_of(g), persistent);
  for (int i = 0; i < 8; i++) EXPECT_EQ(g[i], 0xA0 + i);
  for (int i = 8; i < 100; i++) g[i] = uint8_t(i);
  uint8_t* s = static_cast<uint8_t*>(mem_realloc(g, 50));  // variable-size: 100 known
  ASSERT_NE(s, nullptr);
  for (int i = 8; i < 50; i++) EXPECT_EQ(s[i], i);
  // Routing goes by the new size, so shrinking to 4 bytes lands back in the tiny pool.
  uint8_t* t = static_cast<uint8_t*>(mem_realloc(s, 4));
  EXPECT_EQ(mem_pool_of(t), tiny);
  EXPECT_EQ(t[0], 0xA0);
  // A null old object turns the call into a plain allocation.
  uint8_t* n = static_cast<uint8_t*>(mem_realloc(nullptr, 30));
  EXPECT_EQ(mem_pool_of(n), persistent);
  // The host refuses: null, the old object is kept (after the fatal wait
  // of the general pool's handler).
  refuse_from_now(1);
  // The result must not overwrite the caller's pointer unchecked: on null the old object remains
  // the caller's to free, as happens with n below.
  EXPECT_EQ(mem_realloc(n, 5000), nullptr);
  EXPECT_EQ(mem_is_valid(n), 1);
  mem_free(t);
  mem_free(n);
}

TEST_F(Mem, CallocAndRowTablesAreZeroed) {
  void* keep = mem_alloc(8);  // keeps the tiny pool's block
  uint8_t* dirty = static_cast<uint8_t*>(mem_alloc(8));
  std::memset(dirty, 0xFF, 8);
  mem_free(dirty);
  // Two times four is again 8 bytes, so the request reaches the tiny pool and takes the slot just
  // filled with 0xFF. Memory fresh from the host could be zero by chance and prove nothing.
  uint8_t* z = static_cast<uint8_t*>(mem_calloc(2, 4));
  EXPECT_EQ(z, dirty);  // the same slot again, now cleared
  for (int i = 0; i < 8; i++) EXPECT_EQ(z[i], 0);
  mem_free(z);
  mem_free(keep);

  const size_t rows = 5, cols = 7;
  // Row pointers and rows share a single allocation, so one mem_free releases the table. With
  // 8-byte pointers the rows start at byte 40, and row 2 at 40 + 2 * 7 * 2 = 68.
  int16_t** t = reinterpret_cast<int16_t**>(mem_alloc_2d(rows, cols, sizeof(int16_t)));
  ASSERT_NE(t, nullptr);
  for (size_t r = 0; r < rows; r++) {
    EXPECT_EQ(reinterpret_cast<uint8_t*>(t[r]),
              reinterpret_cast<uint8_t*>(t) + rows * sizeof(void*) + r * cols * sizeof(int16_t));
    for (size_t c = 0; c < cols; c++) {
      EXPECT_EQ(t[r][c], 0);
      // Each cell gets a distinct value, at most 406, and all are read back after the last write
      // so that overlapping rows would show.
      t[r][c] = int16_t(r * 100 + c);
    }
  }
  for (size_t r = 0; r < rows; r++)
    for (size_t c = 0; c < cols; c++) EXPECT_EQ(t[r][c], int16_t(r * 100 + c));
  mem_free(t);
}

TEST_F(Mem, SizesBeyondTheAccountAreRefusedLikeTheHost) {
  // This script refuses nothing, so each null below comes from the pools' own size checks. One
  // wait call is enough to end each fatal wait.
  KDL_HOST_SCRIPT s{0, 0, 1};
  host_script_set(&s);
  const int calls = host_script_counts()->mallocs;
  const int waits = host_script_counts()->interacts[C_INTERACT_FATAL_WAIT];
  // INT32_MAX by itself fits the signed account, but not once the block's overhead is added.
  const size_t huge[] = {SIZE_MAX, size_t{1} << 33, size_t(INT32_MAX)};
  for (size_t n : huge) {
    EXPECT_EQ(mem_alloc_nonfatal(n), nullptr) << n;  // do-nothing handler
    EXPECT_EQ(mem_probe(n), 0);
  }
  EXPECT_EQ(host_script_counts()->interacts[C_INTERACT_FATAL_WAIT], waits);
  for (size_t n : huge) EXPECT_EQ(mem_alloc(n), nullptr) << n;  // default handler
  // This product and those of the two row tables exceed size_t, so a plain multiplication would
  // wrap around instead of reporting the true size.
  EXPECT_EQ(mem_calloc(SIZE_MAX / 2, 3), nullptr);
  EXPECT_EQ(mem_alloc_2d(SIZE_MAX / 4, 4, 4), nullptr);
  EXPECT_EQ(mem_alloc_2d(4, SIZE_MAX / 2, 4), nullptr);
  EXPECT_EQ(host_script_counts()->mallocs, calls);  // the host was never asked
  // One wait for each of the three mem_alloc calls, one for mem_calloc and two for the row tables.
  EXPECT_EQ(host_script_counts()->interacts[C_INTERACT_FATAL_WAIT], waits + 6);
  EXPECT_EQ(eng_status_get(STATUS_FATAL_CODE), KDL_ERR_NOMEM);
  EXPECT_EQ(held(), 0);
}

TEST_F(Mem, RefusedBlockWithDefaultHandlerWaitsForTheHost) {
  // The host clears the fatal bit on its third C_interact(6).
  KDL_HOST_SCRIPT s{1, 1, 3};
  host_script_set(&s);
  // A state bit is set beforehand so the test can see that leaving the fatal wait clears nothing
  // else.
  eng_status_set(STATUS_STATE, STATE_SESSION);
  eng_status_set(STATUS_FATAL_CODE, 0);
  // The script refuses a single request, so a second try would have succeeded. The null result
  // shows that the handler waits but the allocation is not retried.
  EXPECT_EQ(mem_alloc(4000), nullptr);
  const KDL_HOST_COUNTS* c = host_script_counts();
  EXPECT_EQ(c->refused, 1);
  // Three calls to the host make up one round of waiting.
  EXPECT_EQ(c->interacts[C_INTERACT_FATAL_WAIT], 3);
  EXPECT_EQ(c->fatal_rounds, 1);
  EXPECT_EQ(eng_status_get(STATUS_FATAL_CODE), KDL_ERR_NOMEM);
  EXPECT_EQ(uint32_t(eng_status_get(STATUS_STATE)), STATE_SESSION);  // other bits kept
  void* later = mem_alloc(4000);  // the next request succeeds again
  EXPECT_NE(later, nullptr);
  mem_free(later);
}

TEST_F(Mem, RefusedBlockWithDoNothingHandlerGivesNull) {
  mem_tempip_create();
  mem_imlife_create();
  refuse_from_now(-1);
  const int waits = host_script_counts()->interacts[C_INTERACT_FATAL_WAIT];
  EXPECT_EQ(mem_alloc_nonfatal(10), nullptr);
  EXPECT_EQ(mem_tempip_alloc(10), nullptr);
  EXPECT_EQ(mem_imlife_alloc(10), nullptr);
  EXPECT_EQ(mem_probe(100), 0);
  const int h = mem_pool_create("quiet", MEM_CAT_FORMAT, 0, 8, 4, mem_oom_ignore);
  EXPECT_EQ(mem_pool_alloc(h), nullptr);
  EXPECT_EQ(host_script_counts()->interacts[C_INTERACT_FATAL_WAIT], waits);
  // Five requests were refused by the host: the nonfatal one, the two special pools, the probe and
  // the quiet pool.
  EXPECT_GE(host_script_counts()->refused, 5);
  mem_tempip_destroy();
  mem_imlife_destroy();
}

// Every allocation path survives a refusal at any host call.
TEST_F(Mem, EveryAllocationPathSurvivesTheNthRefusal) {
  // A round asks the host six times: a tiny block, a small block, and one block each for the 300
  // bytes, the cleared array, the row table and the grown object. Running nth from 1 to 6
  // therefore hits each of them once.
  for (int nth = 1; nth <= 6; nth++) {
    SCOPED_TRACE(nth);
    KDL_HOST_SCRIPT s{nth, 1, 1};
    host_script_set(&s);
    std::vector<void*> got;
    got.push_back(mem_alloc(5));
    got.push_back(mem_alloc(20));
    got.push_back(mem_alloc(300));
    got.push_back(mem_calloc(10, 10));
    got.push_back(mem_alloc_2d(3, 3, 8));
    // In the third round got[2] is null, so this becomes a plain allocation. In the sixth the
    // growth itself is refused and got[2] stays live.
    got.push_back(mem_realloc(got[2], 600));
    if (got.back()) got[2] = nullptr;  // moved
    // The host's counters run on across rounds, so after round nth the total is nth.
    EXPECT_EQ(host_script_counts()->refused, nth);  // exactly one refusal each round
    for (void* o : got) mem_free(o);
    // Kept tiny or small blocks must go back here, or the next round would make fewer than six
    // host requests and a late refusal would never happen.
    mem_trim();
    EXPECT_EQ(held(), 0);
  }
}

TEST_F(Mem, AccountMatchesTheHostUnderRandomTraffic) {
  std::mt19937 rng(7);
  const int fixed = mem_pool_create("rand", MEM_CAT_RECOGNITION, 1, 40, 6, nullptr);
  std::vector<void*> live;
  int32_t peak_seen;
  // The peak does not start at zero, because the allocations in SetUp have already raised it.
  mem_usage(nullptr, nullptr, &peak_seen);
  for (int step = 0; step < 3000; step++) {
    // Values 0 and 1 allocate from the general pools, 2 from the fixed pool, and 3 and 4 free, so
    // the set grows by about one object every five steps.
    const unsigned op = rng() % 5;
    if (op < 3 || live.empty()) {
      void* o = op == 2 ? mem_pool_alloc(fixed) : mem_alloc(rng() % 300);
      ASSERT_NE(o, nullptr);
      live.push_back(o);
    } else {
      const size_t i = rng() % live.size();
      mem_free(live[i]);
      live[i] = live.back();
      live.pop_back();
    }
    int32_t h, room, peak;
    mem_usage(&h, &room, &peak);
    // The account must equal the host's own count, block overhead and unused slots included.
    ASSERT_EQ(size_t(h), host_script_counts()->live_bytes);
    ASSERT_EQ(room, kMax - h);
    // A step makes one allocation or one free, so the highest value seen between steps is also the
    // true peak.
    peak_seen = std::max(peak_seen, h);
    ASSERT_EQ(peak, peak_seen);
    ASSERT_EQ(mem_count_live(MEM_CAT_ALL), int32_t(live.size()));
    ASSERT_EQ(mem_bytes_in_category(MEM_CAT_ALL), h);
  }
  mem_destroy_all();
  EXPECT_EQ(held(), 0);
}

// A reserve must be below the maximum, so 99 of 100 passes and 100 of 100 does not. For either
// argument -1 has a special meaning: no maximum, or a reserve derived from the maximum. Other
// negative values are refused.
TEST_F(Mem, LimitsAreCheckedAndKeptOnRefusal) {
  struct Case {
    int32_t maximum, reserve;
    int rc;
  } cases[] = {
      {-1, 0, KDL_OK},        {100, 99, KDL_OK},      {1, -1, KDL_OK},
      {100, 100, KDL_ERR_BADARG}, {100, -5, KDL_ERR_BADARG}, {0, 0, KDL_ERR_BADARG},
      {-2, 0, KDL_ERR_BADARG},    {500, 600, KDL_ERR_BADARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maximum << " " << c.reserve);
    // Known limits are restored before each case, so a refused call can be recognised by a room
    // still measured from 1000.
    ASSERT_EQ(mem_set_limits(1000, 10), KDL_OK);
    EXPECT_EQ(mem_set_limits(c.maximum, c.reserve), c.rc);
    int32_t h, room, peak;
    mem_usage(&h, &room, &peak);
    if (c.rc == KDL_OK)
      EXPECT_EQ(room, (c.maximum == -1 ? INT32_MAX : c.maximum) - h);
    else
      EXPECT_EQ(room, 1000 - h);
  }
  // A maximum of -1 with a derived reserve.
  ASSERT_EQ(mem_set_limits(-1, -1), KDL_OK);
  int32_t room;
  mem_usage(nullptr, &room, nullptr);
  EXPECT_EQ(room, INT32_MAX);
  EXPECT_EQ(mem_is_low(), 0);
  // The derived reserve of the default maximum is the default reserve.
  ASSERT_EQ(mem_set_limits(4505600, -1), KDL_OK);
  // Tag 2 is the reserve in the option table and tag 1 the maximum.
  TAGOBJ reserve{2, 0, 0, nullptr};
  EXPECT_EQ(eng_opt_get(&reserve, mem_option_table), KDL_OK);
  EXPECT_EQ(reserve.value, 51200);
}

TEST_F(Mem, OverCommittedAccountIsLowAndProbesFail) {
  const int32_t account = mem_pool_get(persistent)->block_account;
  // Subtracting the overhead makes the account land exactly on 1200000.
  void* big = mem_alloc(size_t(1200000 - account));
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(held(), 1200000);
  // The maximum may be lowered below what is already held. The room then turns negative, 1000000 -
  // 1200000 = -200000, and nothing is taken from the holders.
  ASSERT_EQ(mem_set_limits(1000000, 0), KDL_OK);
  int32_t room;
  mem_usage(nullptr, &room, nullptr);
  EXPECT_EQ(room, -200000);
  EXPECT_EQ(mem_is_low(), 1);
  // While the room is negative even a probe for zero bytes fails.
  for (size_t n : {size_t(0), size_t(1), size_t(60000)}) EXPECT_EQ(mem_probe(n), 0);
  mem_free(big);
  // Room again: a probe below the headroom succeeds and holds nothing.
  EXPECT_EQ(mem_probe(60000), 1);
  EXPECT_EQ(held(), 0);
  EXPECT_EQ(mem_probe(1000000), 0);  // not below the headroom
  // With nothing held the room is 1000, just above the reserve of 999. With 8-byte words the 100
  // slots of a tiny block take 1600 bytes, so a single one-byte object is enough to make memory
  // low.
  ASSERT_EQ(mem_set_limits(1000, 1000 - 1), KDL_OK);
  EXPECT_EQ(mem_is_low(), 0);
  void* o = mem_alloc(1);  // one tiny block takes the headroom below the reserve
  EXPECT_EQ(mem_is_low(), 1);
  mem_free(o);
}

TEST_F(Mem, PoolTableHoldsThirtyFivePools) {
  std::vector<int> made;
  // The four general pools already occupy table entries, so this loop fills the rest.
  for (int i = 0; i < MEM_MAX_POOLS - 4; i++) {
    made.push_back(mem_pool_create("p", MEM_CAT_LANGUAGE, 0, 8, 8, nullptr));
    ASSERT_NE(made.back(), 0) << i;
  }
  EXPECT_EQ(mem_pool_create("36th", MEM_CAT_LANGUAGE, 0, 8, 8, nullptr), 0);
  mem_pool_destroy(made[3]);
  // With the table full again except for one entry, the new pool gets the destroyed pool's handle.
  // An old handle can thus come to name a different pool.
  EXPECT_EQ(mem_pool_create("again", MEM_CAT_LANGUAGE, 0, 8, 8, nullptr), made[3]);
  mem_pool_destroy(0);  // nothing
}

TEST_F(Mem, UnusableLayoutsMakeNoPool) {
  struct Case {
    // The cases are no objects per block, a negative size other than -1, and blocks that come out
    // too large by count or by object size. In the last, two objects of 0x7FFFFFF0 bytes would
    // overflow a 32-bit size.
    int32_t policy, object, per_block;
  } cases[] = {{0, 8, 0}, {0, -5, 4}, {0, 8, 70000}, {0, 600000, 1}, {0, 0x7FFFFFF0, 2}};
  for (const Case& c : cases)
    EXPECT_EQ(mem_pool_create("bad", MEM_CAT_FORMAT, c.policy, c.object, c.per_block, nullptr), 0)
        << c.object << " " << c.per_block;
  // Policy -1 or per block -1 ask for a variable-size pool.
  for (auto [policy, per] : {std::pair{-1, 10}, std::pair{0, -1}}) {
    const int h = mem_pool_create("var", MEM_CAT_FORMAT, policy, 8, per, nullptr);
    ASSERT_NE(h, 0);
    EXPECT_EQ(mem_pool_get(h)->objects_per_block, 1);
    // Whatever policy was asked for, a variable-size pool runs with policy 0.
    EXPECT_EQ(mem_pool_get(h)->policy, 0);
    // The object size of 8 given at creation is no limit here; 100 bytes are served.
    void* o = mem_pool_alloc_size(h, 100);
    ASSERT_NE(o, nullptr);
    std::memset(o, 0, 100);
    mem_pool_destroy(h);
  }
}

TEST_F(Mem, CategoriesClearDestroyAndCount) {
  const int rec = mem_pool_create("rec", MEM_CAT_RECOGNITION, 0, 12, 5, nullptr);
  const int train = mem_pool_create("train", MEM_CAT_TRAINING, 0, 12, 5, nullptr);
  // Categories are bits, so this pool belongs to two of them and is found under either.
  const int both = mem_pool_create("both", MEM_CAT_RECOGNITION | MEM_CAT_FORMAT, 0, -1, -1, nullptr);
  for (int i = 0; i < 7; i++) mem_pool_alloc(rec);
  for (int i = 0; i < 3; i++) mem_pool_alloc(train);
  for (int i = 0; i < 2; i++) mem_pool_alloc_size(both, 50);
  // Seven objects from rec and two from both. The combined query further down gives 3 + 2 = 5.
  EXPECT_EQ(mem_count_live(MEM_CAT_RECOGNITION), 9);
  EXPECT_EQ(mem_count_live(MEM_CAT_TRAINING), 3);
  EXPECT_EQ(mem_count_live(MEM_CAT_FORMAT), 2);
  EXPECT_EQ(mem_count_live(MEM_CAT_TRAINING | MEM_CAT_FORMAT), 5);
  // Three objects fit in one block of five, so the category holds exactly one block.
  EXPECT_EQ(mem_bytes_in_category(MEM_CAT_TRAINING), mem_pool_get(train)->block_account);
  // One shared bit is enough: this empties rec and both but leaves train alone.
  mem_clear_category(MEM_CAT_RECOGNITION);
  EXPECT_EQ(mem_count_live(MEM_CAT_RECOGNITION), 0);
  EXPECT_EQ(mem_bytes_in_category(MEM_CAT_RECOGNITION), 0);
  EXPECT_EQ(mem_count_peak(MEM_CAT_RECOGNITION), 9);  // peaks stay
  EXPECT_NE(mem_pool_get(rec), nullptr);              // the pools stay
  EXPECT_NE(mem_pool_alloc(rec), nullptr);
  EXPECT_EQ(mem_count_live(MEM_CAT_TRAINING), 3);
  // The pool carrying both bits goes although only one was named, while rec shares no bit with the
  // request and stays.
  mem_destroy_category(MEM_CAT_FORMAT);
  EXPECT_EQ(mem_pool_get(both), nullptr);
  EXPECT_NE(mem_pool_get(rec), nullptr);
  mem_pool_clear(rec);
  mem_pool_clear(train);
  EXPECT_EQ(mem_count_live(MEM_CAT_ALL), 0);
  EXPECT_EQ(held(), 0);
}

// The visitor receives the object and nothing else, so results are gathered in a variable outside
// the tests. It must be cleared before each walk.
std::vector<void*> visited;
void visit(void* o) { visited.push_back(o); }
void visit_free(void* o) {
  visited.push_back(o);
  mem_free(o);
}

TEST_F(Mem, WalkVisitsEveryLiveObjectOnce) {
  // Both policies give blocks back when they empty, so the freeing visitor below makes blocks
  // vanish during the walk.
  for (int32_t policy : {0, 1}) {
    const int h = mem_pool_create("walk", MEM_CAT_TRAINING, policy, 8, 4, nullptr);
    std::vector<void*> objs;
    // Eleven objects at four per block make three blocks, the last one partly filled.
    for (int i = 0; i < 11; i++) objs.push_back(mem_pool_alloc(h));
    mem_pool_free(h, objs[5]);
    mem_pool_free(h, objs[0]);
    std::vector<void*> want(objs);
    // The later position is erased first; removing index 0 first would shift the object at index
    // 5.
    want.erase(want.begin() + 5);
    want.erase(want.begin());
    std::sort(want.begin(), want.end());
    visited.clear();
    mem_pool_for_each(h, visit);
    std::sort(visited.begin(), visited.end());
    EXPECT_EQ(visited, want);
    // The visitor may free what it is given.
    visited.clear();
    mem_pool_for_each(h, visit_free);
    EXPECT_EQ(visited.size(), want.size());
    EXPECT_EQ(mem_pool_get(h)->live, 0);
    mem_pool_destroy(h);
  }
  mem_pool_for_each(0, visit);
}

TEST_F(Mem, PageTempPoolFallsBackToGeneralPools) {
  // Without a page pool the request is routed like mem_alloc, and 100 bytes go to the persistent
  // pool.
  void* before = mem_tempip_alloc(100);
  EXPECT_EQ(mem_pool_of(before), persistent);
  mem_tempip_create();
  void* during = mem_tempip_alloc(100);
  const int temp = mem_pool_of(during);
  ASSERT_NE(temp, 0);
  EXPECT_EQ(mem_pool_get(temp)->category, MEM_CAT_TRANSIENT);
  // The object goes back to the pool that owns it, although a page pool exists by now.
  mem_tempip_free(before);  // made before the pool existed
  EXPECT_EQ(mem_count_live(MEM_CAT_PERSISTENT), 0);
  mem_tempip_free(during);
  EXPECT_EQ(mem_pool_get(temp)->live, 0);
  // Left live on purpose, so that destroying the pool has an object to release.
  mem_tempip_alloc(10);
  mem_tempip_destroy();
  EXPECT_EQ(mem_count_live(MEM_CAT_TRANSIENT), 0);
  EXPECT_EQ(mem_pool_of(mem_tempip_alloc(1)), tiny);  // falls back again
  mem_destroy_all();
}

TEST_F(Mem, ImageLifetimePoolIsRenewedPerPage) {
  // Unlike the page pool, this one has no fallback, so callers get null until it is created.
  EXPECT_EQ(mem_imlife_alloc(10), nullptr);  // no pool yet
  mem_imlife_create();
  void* a = mem_imlife_alloc(1000);
  ASSERT_NE(a, nullptr);
  const int first = mem_pool_of(a);
  EXPECT_EQ(mem_pool_get(first)->category, MEM_CAT_PERSISTENT);
  const int live = host_script_counts()->live;
  mem_imlife_create();  // the old pool and its objects go
  // The drop of one is the block of a; creating the new pool takes no block from the host.
  EXPECT_EQ(host_script_counts()->live, live - 1);
  void* b = mem_imlife_alloc(10);
  EXPECT_NE(b, nullptr);
  // Reset drops the reference but leaves the pool in the table, so b stays valid and
  // mem_destroy_all can still release it in TearDown.
  mem_imlife_reset();  // forgotten, not freed
  EXPECT_EQ(mem_imlife_alloc(10), nullptr);
  EXPECT_EQ(mem_is_valid(b), 1);
}

TEST_F(Mem, LibraryHooksUseTheGeneralPools) {
  void* a = mem_hook_alloc(20);
  EXPECT_EQ(mem_pool_of(a), small);
  // Three times 30 is 90 bytes, past the small pool's limit of 24.
  uint8_t* z = static_cast<uint8_t*>(mem_hook_calloc(3, 30));
  EXPECT_EQ(mem_pool_of(z), persistent);
  for (int i = 0; i < 90; i++) EXPECT_EQ(z[i], 0);
  mem_hook_free(a);
  mem_hook_free(z);
  EXPECT_EQ(mem_count_live(MEM_CAT_ALL), 0);
}

TEST_F(Mem, ImageLibraryDrawsFromThePoolsOnceStarted) {
  // mem_init installed the hooks.
  void* a = pixmill_alloc(20);
  EXPECT_EQ(mem_pool_of(a), small);
  uint8_t* z = static_cast<uint8_t*>(pixmill_calloc(5, 40));
  EXPECT_EQ(mem_pool_of(z), persistent);
  EXPECT_EQ(std::count(z, z + 200, 0), 200);
  pixmill_free(a);
  pixmill_free(z);
  pixmill_free(nullptr);
  EXPECT_EQ(mem_count_live(MEM_CAT_ALL), 0);
  // Without hooks the library gets no memory.
  const pixmill_mem_hooks* hooks = pixmill_set_mem_hooks(nullptr);
  ASSERT_NE(hooks, nullptr);
  EXPECT_EQ(pixmill_alloc(20), nullptr);
  EXPECT_EQ(pixmill_calloc(1, 1), nullptr);
  EXPECT_EQ(mem_count_live(MEM_CAT_ALL), 0);
  pixmill_set_mem_hooks(hooks);
}

// Under the sanitizer a stray access inside a pool block is reported like
// one outside it: slot headers, the slack after an object and free slots
// are poisoned.
TEST_F(Mem, StrayAccessInsideThePoolsIsReported) {
#ifndef MEM_TEST_ASAN
  GTEST_SKIP() << "needs AddressSanitizer";
#else
  // In this style the child process runs the test again from its start, so it builds its own pools
  // instead of inheriting a forked state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A 12-byte object in a slot rounded to whole words leaves slack behind it. Policy 2 keeps the
  // block in the pool, so the freed-object case meets a poisoned slot and not memory already
  // returned to the host.
  const int fixed = mem_pool_create("stray", MEM_CAT_TRAINING, 2, 12, 8, nullptr);
  struct Case {
    const char* what;
    // The lambdas capture nothing and so convert to plain function pointers; the pool handle
    // reaches them as the argument.
    void (*run)(int fixed);
  };
  const Case cases[] = {
      {"overrun into the next small object", [](int) {
         auto* a = static_cast<char*>(mem_alloc(16));
         auto* b = static_cast<char*>(mem_alloc(16));
         // Writing 48 bytes from a 16-byte object runs through its slack and on past the end of
         // its 24-byte slot.
         std::memset(a, 'A', 48);
         std::printf("%c\n", b[0]);
       }},
      {"one byte past a tiny object", [](int) {
         auto* a = static_cast<volatile char*>(mem_alloc(8));
         // A tiny object fills its slot completely, so the next byte is already the header of the
         // following slot.
         a[8] = 1;
       }},
      {"slack of an object asked for with fewer bytes", [](int) {
         auto* a = static_cast<volatile char*>(mem_alloc(5));
         // The slot has room for 8 bytes, but only the 5 requested are open to the caller.
         a[5] = 1;
       }},
      {"past a fixed pool's object size", [](int h) {
         auto* a = static_cast<volatile char*>(mem_pool_alloc(h));
         a[12] = 1;
       }},
      {"a freed object", [](int h) {
         auto* a = static_cast<volatile char*>(mem_pool_alloc(h));
         mem_pool_free(h, const_cast<char*>(a));
         std::printf("%d\n", a[0]);
       }},
      {"the byte before an object", [](int) {
         auto* a = static_cast<volatile char*>(mem_alloc(20));
         // This byte belongs to the object's own slot header.
         a[-1] = 1;
       }},
  };
  // Each case dies in a child process, so the pools of this process are untouched by the stray
  // accesses.
  for (const Case& c : cases)
    EXPECT_DEATH(c.run(fixed), "use-after-poison") << c.what;
  // What the objects own stays usable, slack included once realloc moves it.
  auto* a = static_cast<char*>(mem_alloc(5));
  std::memset(a, 7, 5);
  auto* b = static_cast<char*>(mem_realloc(a, 40));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::count(b, b + 5, 7), 5);
  std::memset(b, 1, 40);
  mem_free(b);
  auto* c = static_cast<char*>(mem_pool_alloc(fixed));
  std::memset(c, 1, 12);
  mem_pool_free(fixed, c);
  // The check has to read the poisoned header of a freed slot, and must do so without triggering a
  // report.
  EXPECT_EQ(mem_is_valid(c), 0);
  mem_free(c);  // a freed object is still ignored, not reported
  mem_pool_destroy(fixed);
#endif
}

TEST_F(Mem, RestartForgetsObjectsOfTheEarlierStart) {
  void* old = mem_alloc(100);
  // A second start without mem_destroy_all: the old block stays allocated at the host, but the new
  // pools know nothing of it.
  ASSERT_EQ(mem_init(kMax, 1000), KDL_OK);
  EXPECT_EQ(mem_is_valid(old), 0);
  void* fresh = mem_alloc(100);
  mem_free(old);  // ignored: it belongs to the earlier start
  EXPECT_EQ(mem_count_live(MEM_CAT_ALL), 1);
  // Freed ahead of the refused start below, which leaves no pools through which the block could go
  // back.
  mem_free(fresh);
  // The earlier start's block is its holder's to give back.
  C_free(reinterpret_cast<KDL_POOL_BLOCK*>(header_of(old)));
  EXPECT_EQ(mem_init(0, 0), KDL_ERR_BADARG);
  EXPECT_EQ(mem_alloc(4), nullptr);  // no pools after a refused start
}

TEST(MemRaise, WarningsDoNothingAndFatalWaitsWithTheBitSet) {
  // Static because the host entry is a plain function pointer and its lambda can't capture. It is
  // cleared for the case that the test is repeated in one process.
  static std::vector<uint32_t> seen;
  seen.clear();
  // The first two entries stay null because this test allocates nothing through the host; the
  // interact entry alone is needed.
  KDL_HOST host{nullptr, nullptr, [](int code) {
                  if (code == C_INTERACT_FATAL_WAIT) {
                    seen.push_back(uint32_t(eng_status_get(STATUS_STATE)));
                    // A negative value clears the bit and leaves the others as they are. The wait
                    // ends once the bit is gone, so the second call ends it; if the bit were never
                    // cleared, the wait would go on.
                    if (seen.size() == 2) eng_status_set(STATUS_STATE, -int32_t(STATE_FATAL));
                  }
                  return 0;
                }};
  eng_host_set(&host);
  eng_status_set(STATUS_STATE, 0);
  eng_status_set(STATUS_STATE, STATE_STARTED);
  eng_status_set(STATUS_FATAL_CODE, 0);
  err_raise(ERR_INFORM, 13);
  err_raise(ERR_WARNING, 1);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(eng_status_get(STATUS_FATAL_CODE), 0);
  err_raise(ERR_FATAL, 1004);
  ASSERT_EQ(seen.size(), 2u);
  // During the wait the fatal bit is added to the earlier state, not put in its place.
  for (uint32_t s : seen) EXPECT_EQ(s, STATE_STARTED | STATE_FATAL);
  EXPECT_EQ(eng_status_get(STATUS_FATAL_CODE), 1004);
  EXPECT_EQ(uint32_t(eng_status_get(STATUS_STATE)), STATE_STARTED);
  eng_status_set(STATUS_STATE, 0);
  eng_host_set(nullptr);
}

TEST_F(Mem, MemoryEntriesPassTheGate) {
  TAGOBJ set[2] = {{1, 2000000, 0, nullptr}, {2, 5000, 0, nullptr}};
  TAGOBJ get[2] = {{1, 0, 0, nullptr}, {2, 0, 0, nullptr}};
  // The values start at 7 so that the zeros after the refused call prove the entry wrote them.
  int32_t h = 7, room = 7, peak = 7;
  // Not started: refused, the usage words cleared.
  EXPECT_EQ(D_SetMemValues(2, set), KDL_ERR_STATE);
  EXPECT_EQ(D_InspectMemValues(2, get), KDL_ERR_STATE);
  EXPECT_EQ(D_GetMemUsage(&h, &room, &peak), KDL_ERR_STATE);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(room, 0);
  EXPECT_EQ(peak, 0);
  eng_status_set(STATUS_STATE, STATE_SESSION);
  EXPECT_EQ(D_SetMemValues(2, set), KDL_OK);
  EXPECT_EQ(D_InspectMemValues(2, get), KDL_OK);
  EXPECT_EQ(get[0].value, 2000000);
  EXPECT_EQ(get[1].value, 5000);
  void* o = mem_alloc(1000);
  EXPECT_EQ(D_GetMemUsage(&h, &room, &peak), KDL_OK);
  EXPECT_EQ(h, held());
  EXPECT_EQ(room, 2000000 - h);
  EXPECT_GE(peak, h);
  // A refused limit leaves the limits and the table as they were.
  TAGOBJ bad[1] = {{2, 2000000, 0, nullptr}};
  EXPECT_EQ(D_SetMemValues(1, bad), KDL_ERR_BADARG);
  EXPECT_EQ(D_InspectMemValues(2, get), KDL_OK);
  EXPECT_EQ(get[1].value, 5000);
  // An unknown tag stops the array; items before it apply to the table.
  TAGOBJ unknown[3] = {{0, 9, 0, nullptr}, {3, 1, 0, nullptr}, {1, 3000000, 0, nullptr}};
  EXPECT_EQ(D_SetMemValues(3, unknown), KDL_ERR_NOITEM);
  EXPECT_EQ(D_InspectMemValues(2, get), KDL_OK);
  EXPECT_EQ(get[0].value, 2000000);
  TAGOBJ probe[2] = {{1, 0, 0, nullptr}, {7, 0, 0, nullptr}};
  EXPECT_EQ(D_InspectMemValues(2, probe), KDL_ERR_NOITEM);
  EXPECT_EQ(D_SetMemValues(1, nullptr), KDL_ERR_BADARG);
  // During the fatal wait only the usage stays readable.
  eng_status_set(STATUS_STATE, STATE_FATAL);
  EXPECT_EQ(D_SetMemValues(2, set), KDL_ERR_STATE);
  EXPECT_EQ(D_InspectMemValues(2, get), KDL_ERR_STATE);
  // Each output may be null when the caller doesn't want it.
  EXPECT_EQ(D_GetMemUsage(&h, nullptr, nullptr), KDL_OK);
  mem_free(o);
}

}  // namespace

// The default host keeps small blocks given back and hands them out again
// for requests of their size class; bigger blocks and blocks past the
// class's cap go back to the C library; trimming gives back the rest.
TEST(DefaultHost, RecyclesSmallBlocksByClass) {
  eng_host_set(nullptr);
  // Earlier tests in the same process may have left blocks with the default host, so the count is
  // brought to zero first.
  host_default_trim();
  ASSERT_EQ(host_default_kept(), 0u);
  struct Case {
    size_t first, again;  // sizes of the first block and of the next request
    bool same;            // the next request gets the first block back
  };
  // The pairs fit classes 64 bytes wide: 1985 and 2000 both fall in 1985 to 2048, while 128 and
  // 129 lie on either side of a boundary. A request for zero bytes shares the first class.
  const Case cases[] = {
      {0, 1, true},       {1, 64, true},       {65, 128, true},    {100, 70, true},
      {128, 129, false},  {2000, 1985, true},  {4160, 4100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    uint8_t* a = static_cast<uint8_t*>(C_malloc(c.first));
    ASSERT_NE(a, nullptr);
    std::memset(a, 0x5A, c.first);
    C_free(a);
    uint8_t* b = static_cast<uint8_t*>(C_malloc(c.again));
    ASSERT_NE(b, nullptr);
    // Where the classes differ the addresses can't coincide by chance, because the host still
    // holds the first block.
    EXPECT_EQ(b == a, c.same);
    std::memset(b, 0xA5, c.again);  // the whole request is usable
    C_free(b);
    host_default_trim();
    EXPECT_EQ(host_default_kept(), 0u);
  }
  C_free(C_malloc(8000));  // beyond the classes
  EXPECT_EQ(host_default_kept(), 0u);
  // A class keeps a bounded number of blocks.
  std::vector<void*> blocks;
  // All 200 blocks are live at once before the first is freed, so the frees pile up in one class
  // and run into its cap.
  for (int i = 0; i < 200; i++) blocks.push_back(C_malloc(300));
  for (void* b : blocks) C_free(b);
  EXPECT_GT(host_default_kept(), 0u);
  // Keeping all 200 would come to at least 60000 bytes, so a smaller total shows that some blocks
  // went back to the C library.
  EXPECT_LT(host_default_kept(), 200u * 300u);
  mem_init(-1, -1);
  void* o = mem_alloc(300);  // the pools draw on the kept blocks
  mem_free(o);
  mem_destroy_all();
  // Destroying the pools also empties the default host's stock, with no separate trim call.
  EXPECT_EQ(host_default_kept(), 0u);
}
