// The verifier's server functions in-process: a hand-built word presented
// on the real engine, the verifier played inside C_interact (2) through
// the functions the remote procedures call.
#include "core/mem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "api.h"
#include "api_ops.h"
#include "core/host.h"
#include "core/values.h"
#include "format/format.h"
#include "page/band.h"
#include "protocol/api_errors.h"
#include "recog/box.h"
#include "recog/cluster.h"
#include "recog/guess.h"
#include "recog/vfy.h"
#include "server.h"

namespace {

// Called by interact while the engine waits on a word. The function set here captures a test's
// locals by reference, so it must be cleared before they go out of scope.
std::function<void()> verifier;
int interact(int code) {
  // Passing the state negated withdraws it, so the fatal wait ends instead of hanging the test.
  if (code == C_INTERACT_FATAL_WAIT) eng_status_set(1, -int32_t(STATE_FATAL));
  if (code == 2 && verifier) verifier();
  // A word can still be waiting if no verifier is set or if a failed ASSERT left the verifier
  // early. Command 8 answers it, so that the engine is not left waiting.
  if (code == 2 && (eng_status_get(1) & STATE_VERIFY_WAIT)) {
    vcmd c{8, 0};
    tp_verifiercommandret(&c);
  }
  return 0;
}
void* host_malloc(size_t n) { return std::malloc(n); }
void host_free(void* p) { std::free(p); }

struct ServerVerify : ::testing::Test {
  void SetUp() override {
    // Static, because the engine is given its address and calls through it long after SetUp has
    // returned.
    static const KDL_HOST host = {host_malloc, host_free, interact};
    eng_host_set(&host);
    eng_status_set(1, 0);
    api_kept_reset();
    init_params p{0, 0, 0, 0x8001, 3};
    ASSERT_EQ(tp_initialize(&p), 0);
    ASSERT_EQ(tp_start_document(1, "doc"), 0);
  }
  void TearDown() override {
    // Dropped first: the test body has ended, and a callback during the calls below would reach
    // its dead locals.
    verifier = nullptr;
    tp_end_document();
    api_state_reset();
    context_reset(CTX_NONE);
    prep_band_frames_free();
    tp_destroy();
    mem_destroy_all();
    doc_record.fields = nullptr;
    eng_status_set(1, 0);
    api_kept_reset();
    eng_host_set(nullptr);
  }
};

// Builds a word that reads "cet", not "cat", so the right reading can only come from what the
// verifier types. The middle guess scores 900 against 4000 for its neighbours.
KDL_CLUSTER* word_cat(void) {
  KDL_CLUSTER* c = clu_alloc();
  // Points at the link to fill next, so the first box needs no special case and the boxes stay in
  // reading order.
  KDL_BOX** tail = &c->boxes;
  const char* texts[] = {"c", "e", "t"};
  for (int i = 0; i < 3; ++i) {
    KDL_BOX* b = rec_box_alloc();
    // Boxes start 12 apart and end 9 after their start: 0 to 9, 12 to 21, 24 to 33. The last end
    // gives the cluster its right edge.
    b->left = int16_t(12 * i), b->right = int16_t(12 * i + 9), b->top = 0, b->bottom = 19;
    rec_guess_add(b, reinterpret_cast<const uint8_t*>(texts[i]), nullptr, i == 1 ? 900 : 4000, GSRC_CLASSIFIER);
    *tail = b;
    tail = &b->next;
  }
  c->top = 0, c->bottom = 19, c->left = 0, c->right = 33;
  return c;
}

TEST_F(ServerVerify, WithoutAWaitingWord) {
  long_t values[5] = {0, 0, 0, 0, 0};
  long_t size = -1;
  EXPECT_EQ(tp_vimagegenerate(values, &size), -120);
  vimage_supp supp{};
  EXPECT_EQ(tp_readvimagesupplement(&supp), -120);
  vcmd c{1, 0};
  EXPECT_EQ(tp_verifiercommandret(&c), -120);
  ulong_t count = 0, words[4];
  // The missing room is reported even though no word is waiting.
  EXPECT_EQ(tp_get_vrecres(&count, nullptr), -1);
  EXPECT_EQ(api_last_error(), API_RESULT_NOMEM);
  count = 4;
  EXPECT_EQ(tp_get_vrecres(&count, words), -1);
  EXPECT_NE(api_last_error(), 0);
}

// The verifier reads the records, makes and fetches the image, types "cat"
// and accepts: the word reads "cat".
TEST_F(ServerVerify, AWordVerifiedThroughTheServerFunctions) {
  eng_value_set(12, 1);
  KDL_CLUSTER* w = word_cat();
  // These outlive the callback, so its results can be checked once vfy_collect has returned.
  std::vector<ulong_t> records;
  long_t size = 0;
  uint32_t image_bytes = 0;
  verifier = [&] {
    // Goes in as the room in buf and comes back as the number of records written.
    ulong_t cap = 64;
    std::vector<ulong_t> buf(64);
    ASSERT_EQ(tp_get_vrecres(&cap, buf.data()), 0);
    records.assign(buf.begin(), buf.begin() + cap);
    long_t values[5] = {0, 0, 0, 0, 0};
    ASSERT_EQ(tp_vimagegenerate(values, &size), 0);
    // The image must be generated first, as that call gives the size to allow for. The 16 spare
    // bytes make the later check meaningful: len has to come back as the true length, not as the
    // room offered.
    std::vector<char> img(size_t(size) + 16);
    ulong_t len = ulong_t(img.size());
    long_t control = 0;
    ASSERT_EQ(tp_recv_data(6, &len, img.data(), &control), 0);
    image_bytes = len;
    vimage_supp supp{};
    ASSERT_EQ(tp_readvimagesupplement(&supp), 0);
    EXPECT_EQ(supp.word[2], 34);
    ulong_t typed[3] = {'c', 'a', 't'};
    ulong_t n = 3;
    ASSERT_EQ(tp_send_vrecres(&n, typed), 0);
    EXPECT_EQ(n, 3u);
    vcmd c{1, 0};
    ASSERT_EQ(tp_verifiercommandret(&c), 0);
  };
  // A copy is passed, so w still names the cluster whatever the call does to the slot.
  KDL_CLUSTER* slot = w;
  rec_engine_calls.vfy_collect(&slot);
  verifier = nullptr;
  // An ASSERT inside the callback leaves only the callback; this one also stops the test if the
  // verifier never ran.
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0], 512u);
  EXPECT_EQ(records[1], 4u);  // three characters and a space
  EXPECT_GT(size, 0);
  EXPECT_EQ(image_bytes, uint32_t(size));
  ASSERT_EQ(rec_engine_calls.vfy_submit(), w);
  std::string text;
  for (const KDL_BOX* b = w->boxes; b; b = b->next) text += reinterpret_cast<const char*>(b->guesses->text);
  EXPECT_EQ(text, "cat");
  EXPECT_TRUE(w->flags & 0x80);
  clu_destroy(w);
}

}  // namespace
