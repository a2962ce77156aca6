// tok_test.cpp: the token table (256 slots, lowest free number reused,
// failed makes leave nothing), finding tokens by binding, owner,
// direction and region, the file call-backs against the scripted peer,
// and server-side tokens.
#include <fstream>
#include <sstream>
#include <string>

#include "fixture.h"
#include "krelapi.h"
#include "protocol/api_errors.h"
#include "tok.h"

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file, because the
// failed copy leaves the string stream untouched.
std::string read_all(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Any earlier content is dropped. The stream closes on return, so the bytes are in the file before
// a token opens it by path.
void write_all(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// Gives bytes 5, 18, 31 and so on. As 13 is odd, each run of 256 bytes holds every byte value
// once, zeros and newlines included, and then the sequence repeats. Binary mode in the helpers
// above keeps such bytes unchanged.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++)
    s[i] = static_cast<char>((i * 13 + 5) & 0xFF);
  return s;
}

// Binds a file token for the call-backs (what the binding exports do).
io_token *bind(int32_t n, session_record *s, int32_t binding, int32_t piece) {
  // The number must come from a successful make, since the result is used without a null check.
  // The token should be fresh too: the buffer pointer below is overwritten, not released.
  io_token *t = tok_get(n);
  t->binding = binding;
  t->owner = s;
  t->piece_size = piece;
  // The buffer holds exactly one piece, so piece_size and the allocation must stay equal.
  t->buffer = static_cast<uint8_t *>(tok_alloc_mem(static_cast<uint32_t>(piece)));
  return t;
}

}  // namespace

TEST_F(ClientTest, TableHolds256TokensAndReusesTheLowestFreed) {
  for (int32_t i = 0; i < TOK_SLOTS; i++)
    ASSERT_EQ(krel_make_io_token(&session_, KREL_TOKEN_APP_INPUT, nullptr), i);
  // Cleared so that the code checked below can only come from the refused 257th make.
  session_.api_error = 0;
  EXPECT_EQ(krel_make_io_token(&session_, KREL_TOKEN_APP_INPUT, nullptr), -1);
  EXPECT_EQ(session_.api_error, API_ERR_TOKENSFULL);
  // No record matches: every slot is looked at and none returned.
  EXPECT_EQ(tok_find_bound(&session_, KREL_DATA_IMAGE, 0, 0), nullptr);
  // Two holes are opened far apart, so the next makes show the order of reuse: 17 first, then 200,
  // and then the table is full again.
  EXPECT_EQ(krel_free_token(&session_, 17), 0);
  EXPECT_EQ(krel_free_token(&session_, 200), 0);
  EXPECT_EQ(tok_find_number(tok_get(17)), -1);
  EXPECT_EQ(krel_make_io_token(&session_, KREL_TOKEN_APP_INPUT, nullptr), 17);
  EXPECT_EQ(krel_make_io_token(&session_, KREL_TOKEN_APP_INPUT, nullptr), 200);
  EXPECT_EQ(tok_find_number(tok_get(200)), 200);
  EXPECT_EQ(krel_make_io_token(&session_, KREL_TOKEN_APP_INPUT, nullptr), -1);
}

// A view token needs no file, yet it gets a stream object whose handle is null. Reading through
// that stream returns -1 instead of crashing, so callers may use the stream pointer without first
// asking whether a file is behind it.
TEST_F(ClientTest, FreshTokenHasItsDefaults) {
  int32_t n = krel_make_io_token(&session_, KREL_TOKEN_VIEW, nullptr);
  ASSERT_EQ(n, 0);
  io_token *t = tok_get(n);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->free_flag, 0);
  EXPECT_EQ(t->kind, KREL_TOKEN_VIEW);
  EXPECT_EQ(t->first_use, 1);
  EXPECT_EQ(t->end_flag, 0);
  EXPECT_EQ(t->binding, 0);
  EXPECT_EQ(t->owner, nullptr);
  EXPECT_EQ(t->buffer, nullptr);
  ASSERT_NE(t->stream, nullptr);
  EXPECT_EQ(t->stream->handle, nullptr);
  EXPECT_EQ(t->stream->read(nullptr, 1, nullptr), -1);
  // The default call-backs refuse with 667.
  session_.api_error = 0;
  EXPECT_EQ(t->data(&session_, nullptr, t), -1);
  EXPECT_EQ(session_.api_error, API_ERR_GENERAL);
  acq_params p{};
  int32_t c = 0;
  EXPECT_EQ(t->page_reader(&session_, &p, t, &c), -1);
}

// Token 0 stays taken, so each failed make works on slot 1. The last make returning 1 proves that
// none of the three failures used up a number.
TEST_F(ClientTest, FailedMakeLeavesTheTableAsItWas) {
  ASSERT_EQ(krel_make_io_token(&session_, KREL_TOKEN_APP_INPUT, nullptr), 0);
  std::string missing = dir_ + "/missing.bin";
  // Append is refused for a missing file just as read is; it does not create one.
  for (int32_t kind : {KREL_TOKEN_FILE_READ, KREL_TOKEN_FILE_APPEND}) {
    session_.api_error = 0;
    EXPECT_EQ(krel_make_io_token(&session_, kind, missing.c_str()), -1);
    EXPECT_EQ(session_.api_error, API_ERR_TOKENOPEN);
    // The slot's record exists after a failed make but is marked free, so a non-null tok_get
    // result does not by itself mean a live token.
    ASSERT_NE(tok_get(1), nullptr);
    EXPECT_EQ(tok_get(1)->free_flag, 1);
    EXPECT_EQ(tok_get(1)->stream, nullptr);
  }
  // Create can make a file but not its parent directory, and "no" does not exist under the test
  // directory.
  EXPECT_EQ(krel_make_io_token(&session_, KREL_TOKEN_FILE_CREATE, (dir_ + "/no/dir").c_str()), -1);
  EXPECT_EQ(krel_make_io_token(&session_, KREL_TOKEN_APP_INPUT, nullptr), 1);
}

TEST_F(ClientTest, FreeRefusesNumbersWithoutAToken) {
  ASSERT_EQ(krel_make_io_token(&session_, KREL_TOKEN_APP_INPUT, nullptr), 0);
  ASSERT_EQ(krel_free_token(&session_, 0), 0);
  // Covers a number already freed (0), slots never used (1 and 255), and values outside the table
  // on both sides (-1, 256 and 100000).
  for (int32_t n : {-1, 0, 1, 255, 256, 100000}) {
    session_.api_error = 0;
    EXPECT_EQ(krel_free_token(&session_, n), -1) << n;
    EXPECT_EQ(session_.api_error, API_ERR_BADTOKEN) << n;
  }
  EXPECT_EQ(tok_get(-1), nullptr);
  EXPECT_EQ(tok_get(256), nullptr);
  EXPECT_EQ(tok_get(1), nullptr);
}

// Tokens are found by owner, binding and the direction of their kind;
// finished tokens and region outputs for other regions are passed over.
TEST_F(ClientTest, BoundTokensAreFoundByKindDirectionOwnerAndRegion) {
  session_record other{};
  const int32_t kinds[] = {KREL_TOKEN_VIEW, KREL_TOKEN_APP_INPUT, KREL_TOKEN_SCANNER,
                           KREL_TOKEN_SERVER_READ, KREL_TOKEN_VIEW, KREL_TOKEN_APP_INPUT};
  for (int32_t i = 0; i < 6; i++) {
    // Making all six as application input avoids files and a server; the fields that the search
    // looks at are then set by hand.
    ASSERT_EQ(krel_make_io_token(&session_, KREL_TOKEN_APP_INPUT, nullptr), i);
    tok_get(i)->kind = kinds[i];  // the kind decides the direction
    tok_get(i)->binding = KREL_DATA_TEXT;
    tok_get(i)->owner = &session_;
  }
  // The third argument is the direction: 1 finds output tokens, here the views in slots 0 and 4,
  // and 0 finds the input kinds. The lowest matching slot wins, so each change below moves the
  // answer on to the next candidate.
  EXPECT_EQ(tok_find_bound(&session_, KREL_DATA_TEXT, 1, 0), tok_get(0));
  EXPECT_EQ(tok_find_bound(&session_, KREL_DATA_TEXT, 0, 0), tok_get(1));
  tok_get(1)->end_flag = 1;
  EXPECT_EQ(tok_find_bound(&session_, KREL_DATA_TEXT, 0, 0), tok_get(2));
  tok_get(2)->owner = &other;
  EXPECT_EQ(tok_find_bound(&session_, KREL_DATA_TEXT, 0, 0), tok_get(3));
  EXPECT_EQ(tok_find_bound(&other, KREL_DATA_TEXT, 0, 0), tok_get(2));
  EXPECT_EQ(tok_find_bound(&session_, KREL_DATA_STYLE, 0, 0), nullptr);
  // A free slot is passed over even though its binding and owner still match, which leaves the
  // view in slot 4.
  tok_get(0)->free_flag = 1;
  EXPECT_EQ(tok_find_bound(&session_, KREL_DATA_TEXT, 1, 0), tok_get(4));

  // Region output: the region handle is the extra record's first word.
  int32_t region_a = 7, region_b = 9;
  tok_get(4)->binding = KREL_DATA_REGION;
  tok_get(4)->extra = &region_a;
  EXPECT_EQ(tok_find_bound(&session_, KREL_DATA_REGION, 1, 9), nullptr);
  EXPECT_EQ(tok_find_bound(&session_, KREL_DATA_REGION, 1, 7), tok_get(4));
  tok_get(4)->extra = &region_b;
  EXPECT_EQ(tok_find_bound(&session_, KREL_DATA_REGION, 1, 9), tok_get(4));
  // Without an extra record there is no region handle to compare, so the token counts as no match
  // and the null pointer is not followed.
  tok_get(4)->extra = nullptr;
  EXPECT_EQ(tok_find_bound(&session_, KREL_DATA_REGION, 1, 9), nullptr);
}

// 2048 bytes in pieces of 1024: two full pieces with control word 0, then
// an empty last piece with control word 1, which ends the token.
TEST_F(ClientTest, SourceFileIsSentPieceByPiece) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  std::string path = dir_ + "/src.bin";
  std::string data = pattern(2048);
  write_all(path, data);
  int32_t n = krel_make_io_token(&session_, KREL_TOKEN_FILE_READ, path.c_str());
  ASSERT_GE(n, 0);
  io_token *t = bind(n, &session_, KREL_DATA_IMAGE, 1024);
  ASSERT_EQ(t->data, tok_send_from_source);
  // The file length is an exact multiple of the piece size, so the end shows only when the third
  // read yields nothing. That is why the token is still open after the second full piece.
  for (int i = 0; i < 3; i++) {
    status_block sb{};
    EXPECT_EQ(t->data(&session_, &sb, t), 0);
    EXPECT_EQ(sb.state, 2);
    EXPECT_EQ(t->end_flag, i == 2 ? 1 : 0);
  }
  sync();
  std::vector<std::string> sends;
  for (const std::string &l : log_lines())
    if (l.rfind("send ", 0) == 0)
      sends.push_back(l);
  ASSERT_EQ(sends.size(), 3u);
  EXPECT_EQ(sends[0], "send kind=1 len=1024 control=0");
  EXPECT_EQ(sends[1], "send kind=1 len=1024 control=0");
  EXPECT_EQ(sends[2], "send kind=1 len=0 control=1");
  EXPECT_TRUE(file("sent-1.bin") + file("sent-2.bin") == data);
  EXPECT_EQ(krel_free_token(&session_, n), 0);
}

// 1500 bytes split into 1024 and 476. The short piece already carries control word 1, but the
// token stays open after it; in the 2048-byte case it was the empty piece that ended it.
TEST_F(ClientTest, ShortLastPieceCarriesControlWordOne) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  std::string path = dir_ + "/src.bin";
  write_all(path, pattern(1500));
  int32_t n = krel_make_io_token(&session_, KREL_TOKEN_FILE_READ, path.c_str());
  io_token *t = bind(n, &session_, KREL_DATA_TEXT, 1024);
  status_block sb{};
  EXPECT_EQ(t->data(&session_, &sb, t), 0);
  EXPECT_EQ(t->data(&session_, &sb, t), 0);
  EXPECT_EQ(t->end_flag, 0);  // the server took 476 bytes
  sync();
  std::vector<std::string> lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "send kind=2 len=476 control=1"), lines.end());
}

// 1500 bytes of page text in pieces of 1024: 1024, then 476, which ends
// the token; the file holds exactly what the server gave.
TEST_F(ClientTest, SinkFileReceivesPieceByPiece) {
  std::string text = pattern(1500);
  put_file("source.bin", text);
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  std::string path = dir_ + "/out.txt";
  int32_t n = krel_make_io_token(&session_, KREL_TOKEN_FILE_CREATE, path.c_str());
  ASSERT_GE(n, 0);
  io_token *t = bind(n, &session_, KREL_DATA_TEXT, 1024);
  ASSERT_EQ(t->data, tok_recv_to_sink);
  status_block sb{};
  EXPECT_EQ(t->data(&session_, &sb, t), 0);
  EXPECT_EQ(t->end_flag, 0);
  EXPECT_EQ(t->data(&session_, &sb, t), 0);
  EXPECT_EQ(t->end_flag, 1);
  EXPECT_EQ(sb.state, 2);
  // Freed before the file is read back, since written bytes may sit in the stream's buffer until
  // it is closed.
  EXPECT_EQ(krel_free_token(&session_, n), 0);
  EXPECT_TRUE(read_all(path) == text);
  sync();
  std::vector<std::string> lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "recv kind=2 want=1024 gave=476 control=0"),
            lines.end());
}

// The control word of the request is the region handle taken from the extra record, 12 here, where
// a plain text sink sends 0. The 100 bytes given are fewer than the 4096 wanted, so one call ends
// the token.
TEST_F(ClientTest, RegionSinkAsksForItsRegion) {
  put_file("source.bin", pattern(100));
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  int32_t n = krel_make_io_token(&session_, KREL_TOKEN_FILE_CREATE, (dir_ + "/r.bin").c_str());
  io_token *t = bind(n, &session_, KREL_DATA_REGION, 4096);
  int32_t *region = static_cast<int32_t *>(tok_alloc_mem(4));
  *region = 12;
  t->extra = region;
  // The extra record comes from the library's allocator, so it is paired with the library's
  // release function.
  t->release = tok_free_extra;
  status_block sb{};
  EXPECT_EQ(t->data(&session_, &sb, t), 0);
  EXPECT_EQ(t->end_flag, 1);
  sync();
  std::vector<std::string> lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "recv kind=9 want=4096 gave=100 control=12"),
            lines.end());
}

TEST_F(ClientTest, ShortWriteInSinkGives707) {
  put_file("source.bin", pattern(2500));
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  // This device opens normally but fails writes for lack of space, so the error appears during the
  // transfer and not at the make.
  int32_t n = krel_make_io_token(&session_, KREL_TOKEN_FILE_CREATE, "/dev/full");
  if (n < 0)
    GTEST_SKIP() << "no /dev/full";
  io_token *t = bind(n, &session_, KREL_DATA_TEXT, 1024);
  status_block sb{};
  EXPECT_EQ(t->data(&session_, &sb, t), 0);  // held in the block
  EXPECT_EQ(t->data(&session_, &sb, t), -1);
  EXPECT_EQ(session_.api_error, API_ERR_SHORTIO);
  EXPECT_EQ(t->end_flag, 1);
  // The token is still bound and has not been freed; its end flag alone keeps the search from
  // returning it.
  EXPECT_EQ(tok_find_bound(&session_, KREL_DATA_TEXT, 1, 0), nullptr);
}

TEST_F(ClientTest, ReadErrorInSourceGives667) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  // Opening a directory for reading succeeds here and the first read fails, which separates a read
  // error from an ordinary end of file. Nothing may reach the server in that case, as the empty
  // log shows.
  int32_t n = krel_make_io_token(&session_, KREL_TOKEN_FILE_READ, dir_.c_str());  // a directory
  ASSERT_GE(n, 0);
  io_token *t = bind(n, &session_, KREL_DATA_IMAGE, 1024);
  session_.api_error = 0;
  EXPECT_EQ(t->data(&session_, nullptr, t), -1);
  EXPECT_EQ(session_.api_error, API_ERR_GENERAL);
  EXPECT_EQ(t->end_flag, 1);
  sync();
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(ClientTest, CallBacksWithoutFileOrBufferEndTheToken) {
  int32_t n = krel_make_io_token(&session_, KREL_TOKEN_APP_INPUT, nullptr);
  io_token *t = tok_get(n);
  t->piece_size = 1024;
  // Called directly, because an application input token's own data call-back is the default one
  // that just refuses. No peer is started: both functions must fail before they need a connection.
  EXPECT_EQ(tok_send_from_source(&session_, nullptr, t), -1);
  EXPECT_EQ(t->end_flag, 1);
  // Reset so that the flag seen after the second call was set by that call.
  t->end_flag = 0;
  EXPECT_EQ(tok_recv_to_sink(&session_, nullptr, t), -1);
  EXPECT_EQ(t->end_flag, 1);
}

// Append matters only when the file is opened. The stored kind becomes create, so code that tests
// the kind sees one file output kind. The existing "head-" must be written first, as append needs
// a file to open.
TEST_F(ClientTest, AppendTokenIsKeptAsCreateAndWritesAtTheEnd) {
  put_file("source.bin", "tail");
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  std::string path = dir_ + "/log.txt";
  write_all(path, "head-");
  int32_t n = krel_make_io_token(&session_, KREL_TOKEN_FILE_APPEND, path.c_str());
  ASSERT_GE(n, 0);
  io_token *t = bind(n, &session_, KREL_DATA_TEXT, 1024);
  EXPECT_EQ(t->kind, KREL_TOKEN_FILE_CREATE);
  EXPECT_EQ(t->data(&session_, nullptr, t), 0);
  EXPECT_EQ(krel_free_token(&session_, n), 0);
  EXPECT_EQ(read_all(path), "head-tail");
}

TEST_F(ClientTest, ServerTokensHoldTheServersNumber) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  // The scripted result 9 plays the server's token number. It differs from the local number 0, so
  // mixing the two up would show: the caller frees 0, and the server is told to free 9.
  ctl(PC_RV, 9);
  int32_t n = krel_make_io_token(&session_, KREL_TOKEN_SERVER_CREATE, "out.dat");
  ASSERT_EQ(n, 0);
  ASSERT_NE(tok_get(n)->extra, nullptr);
  EXPECT_EQ(*static_cast<int32_t *>(tok_get(n)->extra), 9);
  EXPECT_EQ(tok_get(n)->kind, KREL_TOKEN_SERVER_CREATE);
  EXPECT_EQ(krel_free_token(&session_, n), 0);
  sync();
  std::vector<std::string> lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "make_token kind=8 name=out.dat"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "free_token 9"), lines.end());
  // A refusal passes the server's result through and leaves no token.
  ctl(PC_RV, -1);
  ctl(PC_ERR, API_ERR_TOKENOPEN);
  EXPECT_EQ(krel_make_io_token(&session_, KREL_TOKEN_SERVER_READ, "in.dat"), -1);
  EXPECT_EQ(session_.api_error, API_ERR_TOKENOPEN);
  EXPECT_EQ(tok_get(0)->free_flag, 1);
  // With the server gone, the token cannot be made either.
  disconnect();
  // This failure is reported as the general error, unlike the refusal above, where the server's
  // own code reached the session.
  EXPECT_EQ(krel_make_io_token(&session_, KREL_TOKEN_SERVER_READ, "in.dat"), -1);
  EXPECT_EQ(session_.api_error, API_ERR_GENERAL);
}
