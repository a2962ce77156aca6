// Languages, lexicons and regions through the server's functions, in
// process on the real engine.
#include "core/mem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api.h"
#include "api/engine.h"
#include "api_lang.h"
#include "entry_env.h"
#include "api/iop.h"
#include "core/bytebuf.h"
#include "core/host.h"
#include "format/format.h"
#include "lcwrite.h"
#include "lexwrite.h"
#include "page/band.h"
#include "page/region.h"
#include "protocol/api_errors.h"
#include "recog/lang.h"
#include "recog/lexicon.h"
#include "server.h"

namespace {

std::string temp_dir() {
  char tmpl[] = "/tmp/krel_langs_XXXXXX";
  return std::string(mkdtemp(tmpl)) + "/";
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

struct ServerLang : ::testing::Test {
  std::string dir;
  void SetUp() override {
    host_script_install(nullptr);
    eng_status_set(1, 0);
    init_params p{0, 0, 0, 0, 1};
    ASSERT_EQ(tp_initialize(&p), 0);
    dir = temp_dir();
    g_op = op_status{};
    context_reset(CTX_NONE);
  }
  void TearDown() override {
    api_lang_scan("/nonexistent/");
    entry_teardown();
    std::system(("rm -rf '" + dir + "'").c_str());
  }
};

TEST_F(ServerLang, PacksAreFoundAndLoaded) {
  // No language loaded yet: no lexicon to load.
  EXPECT_EQ(tp_load_lex(), -1);
  EXPECT_EQ(api_last_error(), API_ERR_LANGREFUSED);
  write_file(dir + "english.lc", lc_write_pack(lc_minimal_pack(0)));
  write_file(dir + "sm_span.lc", {});
  ASSERT_EQ(api_lang_scan(dir.c_str()), 2);
  lang_id ids[31] = {};
  int32_t count = -1;
  ASSERT_EQ(tp_get_langs(ids, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 1073741824);
  EXPECT_EQ(ids[2], 0);
  EXPECT_EQ(tp_get_langs(ids, nullptr), -1);
  // A directory that makes the path longer than 255 characters finds
  // nothing, never a cut path.
  const std::string deep = std::string(250, 'd') + "/";
  EXPECT_EQ(api_lang_scan(deep.c_str()), 0);
  ASSERT_EQ(api_lang_scan(dir.c_str()), 2);
  // Unknown identifiers and missing files, through the operation status.
  struct Case {
    int32_t id, error;
  } failures[] = {{2048, API_ERR_LANGLIST}, {3, API_ERR_LANGLIST}, {2, API_ERR_LANGREFUSED}};
  for (const Case& c : failures) {
    SCOPED_TRACE(c.id);
    g_op = op_status{};
    EXPECT_EQ(tp_load_language(c.id), -1);
    EXPECT_EQ(g_op.op_failed, 1);
    EXPECT_EQ(g_op.op_error, c.error);
  }
  // A pack the engine refuses leaves nothing loaded; the next load works.
  g_op = op_status{};
  EXPECT_EQ(tp_load_language(1073741824), -1);
  EXPECT_EQ(g_op.op_failed, 1);
  EXPECT_LT(g_op.op_engine_code, 0);
  EXPECT_EQ(eng_status_get(14) & 1073741824, 0);
  g_op = op_status{};
  ASSERT_EQ(tp_load_language(1), 0);
  EXPECT_EQ(api_current_lang(), 1);
  EXPECT_EQ(region_get(0, 4), 1);
  EXPECT_EQ(tp_remove_language(1), 0);
  EXPECT_EQ(tp_remove_language(2048), -1);
  EXPECT_EQ(api_last_error(), API_ERR_LANGLIST);
}

// The pack file through the server's reader: every cut of a pack that
// loads is refused and leaves nothing loaded; the uncut file loads.
TEST_F(ServerLang, CutPacksAreRefusedAndTheWholeOneLoads) {
  const std::vector<uint8_t> pack = lc_write_pack(lc_minimal_pack(0));
  ASSERT_GT(pack.size(), 16u);
  const size_t cuts[] = {1, 4, 15, pack.size() / 3, pack.size() / 2, pack.size() - 1};
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    write_file(dir + "english.lc", std::vector<uint8_t>(pack.begin(), pack.begin() + long(cut)));
    ASSERT_EQ(api_lang_scan(dir.c_str()), 1);
    g_op = op_status{};
    EXPECT_EQ(tp_load_language(1), -1);
    EXPECT_EQ(g_op.op_failed, 1);
    EXPECT_EQ(eng_status_get(14) & 1, 0);
  }
  write_file(dir + "english.lc", pack);
  ASSERT_EQ(api_lang_scan(dir.c_str()), 1);
  g_op = op_status{};
  ASSERT_EQ(tp_load_language(1), 0);
  EXPECT_EQ(api_current_lang(), 1);
  EXPECT_NE(eng_status_get(14) & 1, 0);
}

// A set's prototypes and its tree in preorder, as bytes.
void set_digest(const CLS_PROTO_SET& s, std::string& d) {
  d.append(reinterpret_cast<const char*>(s.protos), s.count * sizeof(KDL_PROTOTYPE));
  std::vector<const CLS_TREE_NODE*> stack;
  if (s.tree) stack.push_back(s.tree);
  while (!stack.empty()) {
    const CLS_TREE_NODE* n = stack.back();
    stack.pop_back();
    d += char(n->flags);
    if (n->flags & TREE_LEAF) {
      d.append(reinterpret_cast<const char*>(n->protos), 2 * size_t(n->count));
      d += ';';
      continue;
    }
    d.append(reinterpret_cast<const char*>(n->weights), 144);
    d += std::to_string(n->a) + "/" + std::to_string(n->b);
    stack.push_back(n->child[1]);
    stack.push_back(n->child[0]);
  }
}

// A pack many times the server's read block, with prototypes read in one
// piece and a tree read in many small ones across the blocks, loads from
// its file as it does from memory.
TEST_F(ServerLang, LargePackLoadsFromItsFileAsFromMemory) {
  LcPack p = lc_minimal_pack(0);
  LcSet& s = p.sets[0];
  s.protos.resize(9000);
  for (size_t i = 0; i < s.protos.size(); i++)
    for (int b = 0; b < 18; b++) s.protos[i].features[b] = uint8_t(i * 5 + b);
  s.nodes.clear();
  for (int i = 0; i < 600; i++) {
    LcNode inner;
    inner.flags = i % 2 ? TREE_TWO_VALUE : 0;
    inner.weights.fill(uint8_t(i));
    inner.a = uint32_t(i);
    inner.b = i % 2 ? uint32_t(2 * i) : 0;
    LcNode leaf;
    for (int k = 0; k < i % 37; k++) leaf.protos.push_back(uint16_t((i * 13 + k) % 9000));
    s.nodes.push_back(inner);
    s.nodes.push_back(leaf);
  }
  s.nodes.push_back(LcNode{});  // the last inner node's second leaf
  const std::vector<uint8_t> pack = lc_write_pack(p);
  ASSERT_GT(pack.size(), 4u * 65536);
  std::string from_file, from_memory;
  write_file(dir + "english.lc", pack);
  ASSERT_EQ(api_lang_scan(dir.c_str()), 1);
  ASSERT_EQ(tp_load_language(1), 0);
  ASSERT_EQ(cls_lang.sets[0].nodes, 1201);
  set_digest(cls_lang.sets[0], from_file);
  ASSERT_EQ(tp_remove_language(1), 0);
  std::vector<uint8_t> copy(pack);
  KDL_BYTEBUF bb{};
  BytebufInit(&bb, copy.data(), int32_t(copy.size()), int32_t(copy.size()));
  bb.end = 1;
  KDL_IOP iop{};
  SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
  ASSERT_EQ(D_AddLanguage(&iop), 1);
  set_digest(cls_lang.sets[0], from_memory);
  EXPECT_EQ(D_RemoveLanguage(1), 0);
  EXPECT_GT(from_file.size(), 9000u * sizeof(KDL_PROTOTYPE));
  EXPECT_TRUE(from_file == from_memory);
}

// Feeds a word list in blocks of `block` bytes, then the empty block.
int feed_words(const std::string& list, size_t block) {
  for (size_t at = 0; at < list.size(); at += block) {
    const size_t n = std::min(block, list.size() - at);
    if (addlexlist(reinterpret_cast<const uint8_t*>(list.data() + at), int32_t(n)) != 0) return -1;
  }
  return addlexlist(nullptr, 0);
}

// An English pack with a lexicon that takes added words.
std::vector<uint8_t> pack_with_words() {
  LcPack p = lc_minimal_pack(0);
  p.lexicon = lex_build_image({{"abandon", 1}, {"stab", 1}, {"dust", 1}}).bytes;
  return lc_write_pack(p);
}

TEST_F(ServerLang, WordListsAsLinesOfWordAndClasses) {
  write_file(dir + "english.lc", pack_with_words());
  ASSERT_EQ(api_lang_scan(dir.c_str()), 1);
  ASSERT_EQ(tp_load_language(1), 0);
  // During another operation: refused.
  context_push(CTX_RECOGNIZE);
  EXPECT_EQ(tp_load_lex(), -1);
  EXPECT_EQ(api_last_error(), API_ERR_STATE);
  context_reset(CTX_NONE);
  // Words of the letters the test lexicon codes.
  struct Case {
    const char* list;
    int rc;
  } cases[] = {
      {"band\n", 0},           {"stab 3\n", 0},          {"sand 0x8000000F\r\n", 0},
      {"tand 31\n", -1},       {"dabs abc\n", -1},       {"a b c\n", -1},
      {"\r\n\n\nbandana\n\n", 0}, {"stand", 0},        {"ants 1\r\ntabs 30", 0},
      {"dans -1\n", -1},       {"nabs 0x1FFFFFFFF\n", -1},
  };
  for (const Case& c : cases) {
    for (size_t block : {size_t(1), size_t(2), size_t(5), size_t(1000)}) {
      SCOPED_TRACE(testing::Message() << '"' << c.list << "\" in blocks of " << block);
      api_lex_reset();
      g_op = op_status{};
      ASSERT_EQ(tp_load_lex(), 1);
      EXPECT_EQ(feed_words(c.list, block), c.rc) << "engine " << g_op.op_engine_code;
      if (c.rc != 0) {
        EXPECT_EQ(g_op.op_error, API_ERR_BADDATA);
        EXPECT_EQ(api_last_error(), API_ERR_BADDATA);
      }
      context_reset(CTX_NONE);
    }
  }
  // The words added are known to the lexicon's check.
  for (const char* w : {"band", "stab", "sand", "bandana", "stand", "ants", "tabs"})
    EXPECT_TRUE(lex_word_known(1, reinterpret_cast<const uint8_t*>(w))) << w;
  // A line over 80 characters is refused whole, never cut into two lines.
  api_lex_reset();
  ASSERT_EQ(tp_load_lex(), 1);
  const std::string longline = std::string(90, 'a') + "\nband\n";
  EXPECT_EQ(feed_words(longline, 7), -1);
  EXPECT_EQ(api_last_error(), API_ERR_BADDATA);
  context_reset(CTX_NONE);
  EXPECT_EQ(tp_remove_lex(1), 0);
  api_set_error(0, 0);
  EXPECT_EQ(tp_remove_lex(3), -1);  // not one language: no such lexicon
  EXPECT_EQ(api_last_error(), API_ERR_LANGLIST);
}

TEST_F(ServerLang, RegionsSetAndReadBack) {
  ASSERT_EQ(D_StartSession(1, ""), 0);
  pgon_point v[6] = {{10, 10}, {100, 10}, {100, 50}, {60, 50}, {60, 90}, {10, 90}};
  pgon p{6, {10, 90, 10, 100}, v};
  value_item items[3] = {{1, 263, 0, nullptr}, {5, 1023, 0, nullptr}, {9, 3, 0, nullptr}};
  const int32_t h = tp_set_region(252, 3, items, &p);
  ASSERT_GT(h, 0);
  EXPECT_EQ(region_get(h, 5), 511);
  EXPECT_EQ(region_get(h, 9), 4);
  // Room for 4 vertices of 6: 4 come back, the first 4.
  pgon_point room[4] = {};
  pgon back{4, {}, room};
  value_item read[3] = {{1, 0, 0, nullptr}, {5, 0, 0, nullptr}, {9, 0, 0, nullptr}};
  EXPECT_GE(tp_inspect_region(h, 3, read, &back), 0);
  EXPECT_EQ(back.count, 4);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(room[i].x, v[i].x);
    EXPECT_EQ(room[i].y, v[i].y);
  }
  EXPECT_EQ(back.box.bottom, 90);
  EXPECT_EQ(read[0].value, 263);
  EXPECT_EQ(read[1].value, 511);
  EXPECT_EQ(read[2].value, 3);
  // Errors: a bad designator, the state gate, a missing item array.
  EXPECT_EQ(tp_clear_region(200), -1);
  EXPECT_EQ(api_last_error(), API_ERR_REGION);
  EXPECT_EQ(tp_inspect_region(h, 2, nullptr, nullptr), -1);
  EXPECT_EQ(api_last_error(), 1001);
  value_item bad[1] = {{9, 42, 0, nullptr}};
  EXPECT_EQ(tp_set_region(252, 1, bad, nullptr), -1);
  EXPECT_EQ(api_last_error(), API_ERR_BADITEM);
  eng_status_set(1, int32_t(STATE_FATAL));
  EXPECT_EQ(tp_reset_region_index(261), -1);
  EXPECT_EQ(api_last_error(), API_ERR_STATE);
  eng_status_set(1, -int32_t(STATE_FATAL));
  EXPECT_EQ(tp_clear_region(h), 0);
}

}  // namespace
