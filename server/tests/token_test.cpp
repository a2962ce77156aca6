// The server's file tokens in-process: the table (kinds, refusals, the
// lowest free slot, a full table), the files each kind opens, binding,
// and a page read into the engine from a token's file.
#include "core/mem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api.h"
#include "api/acq.h"
#include "api/engine.h"
#include "api_ops.h"
#include "api_token.h"
#include "core/host.h"
#include "core/values.h"
#include "format/format.h"
#include "page/band.h"
#include "protocol/api_errors.h"
#include "server.h"

namespace {

// Binary mode keeps the bytes as the file holds them; a file that cannot be opened reads as an
// empty string.
std::string file_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The token table is shared by the whole process, so it is reset on both sides of each test. The
// tests name exact slot numbers, and a token left behind would shift them.
struct ServerTokens : ::testing::Test {
  void SetUp() override {
    char tmpl[] = "/tmp/ksrvtok.XXXXXX";
    // mkdtemp writes the finished name into its argument, so the template is a local array and not
    // a pointer to a literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    srv_tok_reset();
  }
  void TearDown() override {
    srv_tok_reset();
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string path(const char* name) const { return dir + "/" + name; }
  void write(const char* name, const std::string& bytes) const {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a token opens it.
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string dir;
};

TEST_F(ServerTokens, TableKindsAndRefusals) {
  write("in.txt", "abc");
  // The order of the rows matters: results 0, 1 and 2 are the slots handed out so far. Error 667
  // answers a kind outside 7 to 9, and 671 a file that cannot be opened. Kind 9 may make a missing
  // file but not its missing directory.
  const struct {
    int32_t kind;
    const char* file;
    int32_t result, error;
  } cases[] = {
      {7, "in.txt", 0, 0},       {8, "new.txt", 1, 0},     {9, "in.txt", 2, 0},
      {6, "in.txt", -1, 667},    {10, "in.txt", -1, 667},  {7, "missing.txt", -1, 671},
      {9, "nodir/x.txt", -1, 671},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.file);
    // Clears any code an earlier call left, so that the one read below belongs to this row.
    api_set_error(0, 0);
    EXPECT_EQ(tp_make_token(c.kind, path(c.file).c_str()), c.result);
    EXPECT_EQ(api_last_error(), c.error);
  }
  EXPECT_EQ(tp_make_token(7, nullptr), -1);
  EXPECT_EQ(srv_tok_get(0)->kind, SRV_TOK_READ);
  EXPECT_EQ(srv_tok_get(1)->kind, SRV_TOK_WRITE);
  EXPECT_EQ(srv_tok_get(2)->kind, SRV_TOK_WRITE);
  // Refused makes leave no token: the next one takes slot 3.
  EXPECT_EQ(tp_make_token(7, path("in.txt").c_str()), 3);
  // Slots 0 to 3 are taken by now, so this fills the rest, and the make after it must fail.
  for (int32_t i = 4; i < SRV_TOKENS; i++) ASSERT_EQ(tp_make_token(7, path("in.txt").c_str()), i);
  api_set_error(0, 0);
  EXPECT_EQ(tp_make_token(7, path("in.txt").c_str()), -1);
  EXPECT_EQ(api_last_error(), API_ERR_TOKENSFULL);
  // In a full table the freed slot is the one hole, so the next make has to answer 17 and the
  // table is full again.
  EXPECT_EQ(tp_free_token(17), 0);
  EXPECT_EQ(tp_make_token(8, path("again.txt").c_str()), 17);
  // One number below the table, one past its end, and 40, which was live until it is freed here.
  const struct {
    int32_t number;
    bool free_first;
  } gone[] = {{-1, false}, {256, false}, {40, true}};
  for (const auto& g : gone) {
    SCOPED_TRACE(g.number);
    if (g.free_first) {
      ASSERT_EQ(tp_free_token(g.number), 0);
    }
    api_set_error(0, 0);
    EXPECT_EQ(tp_free_token(g.number), -1);
    EXPECT_EQ(api_last_error(), API_ERR_BADTOKEN);
    api_set_error(0, 0);
    // Binding 1 with format 74 is accepted for a live token in the tests below, so a refusal here
    // comes from the number alone.
    EXPECT_EQ(tp_bind_token(g.number, 1, 74), -1);
    EXPECT_EQ(api_last_error(), API_ERR_BADTOKEN);
  }
}

// Kind 8 makes the file anew, kind 9 writes at its end.
TEST_F(ServerTokens, FilesOfEachKind) {
  // The old text is longer than the "new" written over it, so a file that was not emptied would
  // show leftover bytes.
  write("create.txt", "old contents");
  write("append.txt", "old ");
  const int32_t c = tp_make_token(8, path("create.txt").c_str());
  const int32_t a = tp_make_token(9, path("append.txt").c_str());
  ASSERT_GE(c, 0);
  ASSERT_GE(a, 0);
  for (int32_t n : {c, a}) {
    srv_token_stream* st = srv_tok_get(n)->stream;
    EXPECT_EQ(st->write(st->handle, 3, "new"), 3);
    // Origin 2 is the end of the file, so tell then gives the file's length: 3 for the created
    // file, 7 for "old new".
    EXPECT_EQ(st->seek(st->handle, 0, 2), 0);
    EXPECT_GE(st->tell(st->handle), 3);
    EXPECT_EQ(srv_tok_get(n)->data(srv_tok_get(n)), -1);  // no data through call-backs
  }
  // The files are read back only after both tokens are freed, since a stream may hold written
  // bytes until it is closed.
  EXPECT_EQ(tp_free_token(c), 0);
  EXPECT_EQ(tp_free_token(a), 0);
  EXPECT_EQ(file_text(path("create.txt")), "new");
  EXPECT_EQ(file_text(path("append.txt")), "old new");
  EXPECT_EQ(srv_file_open(path("append.txt").c_str(), 0, 1), nullptr);  // append without write
}

// Binding for image data unbinds every image and text token first.
TEST_F(ServerTokens, BindingForImageData) {
  write("in.txt", "abc");
  int32_t t[4];
  for (int32_t& n : t) n = tp_make_token(7, path("in.txt").c_str());
  ASSERT_EQ(tp_bind_token(t[0], 1, 74), 0);
  ASSERT_EQ(tp_bind_token(t[1], 2, 78), 0);
  // Binding 10 is the control: it must survive the second image binding, which clears t[0] and
  // t[1].
  ASSERT_EQ(tp_bind_token(t[2], 10, 0), 0);
  EXPECT_EQ(srv_tok_bound_image(), srv_tok_get(t[0]));
  EXPECT_EQ(srv_tok_get(t[0])->piece_size, 100);
  EXPECT_NE(srv_tok_get(t[0])->owner, nullptr);
  ASSERT_EQ(tp_bind_token(t[3], 1, 73), 0);
  EXPECT_EQ(srv_tok_get(t[0])->binding, 0);
  EXPECT_EQ(srv_tok_get(t[0])->owner, nullptr);
  EXPECT_EQ(srv_tok_get(t[1])->binding, 0);
  EXPECT_EQ(srv_tok_get(t[2])->binding, 10);
  EXPECT_EQ(srv_tok_bound_image(), srv_tok_get(t[3]));
  EXPECT_EQ(srv_tok_get(t[3])->format, 73);
  // Freeing the bound token must also end its role as image source, or the lookup would still hand
  // out a freed slot.
  ASSERT_EQ(tp_free_token(t[3]), 0);
  EXPECT_EQ(srv_tok_bound_image(), nullptr);
}

// Adds a running engine with an open document to the token table. TearDown goes backwards:
// document, engine, memory pools, host, and the tokens and their directory last.
struct TokenPage : ServerTokens {
  void SetUp() override {
    ServerTokens::SetUp();
    host_script_install(nullptr);
    eng_status_set(1, 0);
    api_kept_reset();
    init_params p{0, 0, 0, 0x8001, 3};
    ASSERT_EQ(tp_initialize(&p), 0);
    ASSERT_EQ(tp_start_document(1, "doc"), 0);
  }
  void TearDown() override {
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
    ServerTokens::TearDown();
  }
};

// A page of raw rows (three blocks of the token's reads) reaches the
// engine as the file holds it; a file with nothing left for the next
// page fails at once.
TEST_F(TokenPage, PageFromTheFile) {
  const int w = 200, h = 150, bpr = 25;
  std::string rows(size_t(bpr) * h, '\0');
  // Adding the row number makes neighbouring rows differ: row 0 begins 0, 37, 74 and row 1 begins
  // 158. A row lost or moved by one therefore shows in the comparison below.
  for (size_t i = 0; i < rows.size(); i++) rows[i] = char((i * 37 + i / bpr) & 0xFF);
  write("page.raw", rows);
  const int32_t n = tp_make_token(7, path("page.raw").c_str());
  ASSERT_EQ(tp_bind_token(n, 1, 74), 0);
  srv_token* t = srv_tok_bound_image();
  ASSERT_NE(t, nullptr);
  int32_t percent = 100;
  ASSERT_EQ(D_ResetAcquisition(1, 6, &percent, 0, 300, 300, 0, 0, h, w, 1, bpr, 0, h, 0, 1, 0), 0);
  // The page's total is set by hand to 25 * 150 = 3750 bytes, the exact length of the file.
  g_op.op_page_bytes = int64_t(bpr) * h;
  t->first_use = 1;
  int32_t rc = 0, blocks = 0;
  // The limit of 10 blocks ends the loop if the percentage never reaches 100.
  while (api_acq_percent() < 100 && blocks < 10) {
    rc = input_image_from_token(t);
    ASSERT_GE(rc, 0);
    blocks++;
  }
  // 3750 / 4096 is 0 in whole numbers, so one call is expected to take the page.
  EXPECT_EQ(blocks, 1 + int32_t(rows.size()) / 4096);
  EXPECT_EQ(rc, 1);  // the last block took the end of the file
  uint8_t* data = nullptr;
  int32_t got_bpr = 0, got_w = 0, got_h = 0;
  ASSERT_EQ(D_GetImage(&data, &got_bpr, &got_w, &got_h), 0);
  ASSERT_EQ(got_h, h);
  // The engine's rows may be wider than the file's, so each side advances by its own row length
  // and only the first 25 bytes are compared.
  for (int y = 0; y < h; y++)
    ASSERT_EQ(std::string(reinterpret_cast<char*>(data) + size_t(y) * got_bpr, bpr),
              rows.substr(size_t(y) * bpr, bpr))
        << y;
  // Nothing is left for a next page.
  t->first_use = 1;
  // The token is put back as for a new page while its stream stays at the end of the file, so the
  // call has to find out for itself that no bytes remain.
  t->end_flag = 0;
  EXPECT_LT(input_image_from_token(t), 0);
  EXPECT_LT(input_image_from_token(nullptr), 0);
}

}  // namespace
