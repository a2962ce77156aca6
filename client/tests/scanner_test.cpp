// scanner_test.cpp: the scanner exports against the scripted peer: item
// by item, the value's wire shape and the bytes that reach the caller's
// buffer (never more than the length sent), the default one-byte buffer,
// the registry key item, and the plain forwarders.
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "protocol/api_errors.h"

namespace {

std::string last_line_starting(const std::vector<std::string> &lines, const std::string &head) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->rfind(head, 0) == 0)
      return *it;
  return "";
}

// The bytes of n shorts counting up from PEER_SN_FIRST.
std::vector<uint8_t> shorts_bytes(int n) {
  std::vector<uint8_t> out(static_cast<size_t>(n) * 2);
  for (int i = 0; i < n; i++) {
    int16_t v = static_cast<int16_t>(PEER_SN_FIRST + i);
    std::memcpy(out.data() + 2 * i, &v, 2);
  }
  return out;
}

std::vector<uint8_t> bytes_of(const void *p, size_t n) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  return std::vector<uint8_t>(b, b + n);
}

}  // namespace

using ScannerTest = ClientTest;

// Item → the shape the server answers with → the bytes copied: all of
// the value when the caller asked for that much, else only the length
// sent; the byte after stays.
TEST_F(ScannerTest, InquiryCopiesAtMostTheLengthSent) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  int32_t v16 = 0x01020304;
  const struct {
    int32_t item, length;
    bool overgive;
    std::vector<uint8_t> copied;
  } cases[] = {
      {2, 8, false, shorts_bytes(4)},     // shorts, as many as the length
      {12, 6, false, shorts_bytes(3)},
      {7, 12, false, shorts_bytes(6)},    // six shorts
      {7, 4, false, shorts_bytes(2)},     // ... into 4 bytes: 4 copied
      {15, 6, false, shorts_bytes(3)},    // three shorts
      {16, 4, false, bytes_of(&v16, 4)},  // a long
      {19, 4, false, shorts_bytes(2)},    // two shorts
      {38, 8, false, shorts_bytes(4)},    // four shorts
      {38, 3, false, {1, 0, 2}},          // ... cut inside a short
      {8, 8, false, shorts_bytes(4)},     // short pairs by length
      {1, 2, false, shorts_bytes(1)},     // one short
      {1, 1, false, {1}},                 // ... into a byte
      {2, 8, true, shorts_bytes(4)},      // a server that returns 8 more
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.item) + "/" + std::to_string(c.length));
    ctl(PC_OVERGIVE, c.overgive ? 1 : 0);
    ctl(PC_RV, 6);
    uint8_t buf[32];
    std::memset(buf, 0xEE, sizeof buf);
    session_.api_error = 99;
    EXPECT_EQ(krel_sn_inq(&session_, c.item, c.length, buf), 6);
    EXPECT_EQ(session_.api_error, 0);
    EXPECT_EQ(bytes_of(buf, c.copied.size()), c.copied);
    EXPECT_EQ(buf[c.copied.size()], 0xEE);
    sync();
    EXPECT_EQ(last_line_starting(log_lines(), "sn_inq "),
              "sn_inq item=" + std::to_string(c.item) + " length=" + std::to_string(c.length));
  }
}

// A length of 0 (or no buffer) asks for one byte into the library's own:
// the caller's buffer is untouched, even when the answer is six shorts.
TEST_F(ScannerTest, ZeroLengthUsesTheDefaultByte) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  for (int32_t item : {1, 7, 16}) {
    SCOPED_TRACE(item);
    uint8_t buf[16];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(krel_sn_inq(&session_, item, 0, buf), 0);
    EXPECT_EQ(krel_sn_inq(&session_, item, 8, nullptr), 0);
    for (uint8_t b : buf)
      EXPECT_EQ(b, 0xEE);
    sync();
    EXPECT_EQ(last_line_starting(log_lines(), "sn_inq "),
              "sn_inq item=" + std::to_string(item) + " length=1");
  }
}

// The length asked for follows the item; the option word comes back.
TEST_F(ScannerTest, GetConfigAsksForTheItemsLength) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  int16_t pair[2] = {3, 4};
  const struct {
    int32_t item, length;
    std::vector<uint8_t> copied;
  } cases[] = {
      {15, 4, bytes_of(pair, 4)},
      {20, 4, shorts_bytes(2)},
      {16, 8, shorts_bytes(4)},
      {18, 8, shorts_bytes(4)},
      {3, 1, {PEER_SN_BYTE}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.item);
    uint8_t buf[16];
    std::memset(buf, 0xEE, sizeof buf);
    uint32_t option = 0;
    EXPECT_EQ(krel_sn_get_config(&session_, c.item, &option, buf), 0);
    EXPECT_EQ(option, 0xABCDu);
    EXPECT_EQ(bytes_of(buf, c.copied.size()), c.copied);
    EXPECT_EQ(buf[c.copied.size()], 0xEE);
    sync();
    EXPECT_EQ(last_line_starting(log_lines(), "sn_get_config "),
              "sn_get_config item=" + std::to_string(c.item) +
                  " length=" + std::to_string(c.length));
  }
  // No buffer for a one-byte item: the library's own takes it.
  uint32_t option = 0;
  EXPECT_EQ(krel_sn_get_config(&session_, 3, &option, nullptr), 0);
  EXPECT_EQ(krel_sn_get_config(&session_, 16, nullptr, nullptr), 0);
}

// Configuration values travel in the item's shape; a value smaller than
// that shape is refused before anything is sent.
TEST_F(ScannerTest, ConfigSendsTheItemsShape) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  ctl(PC_RV, 2);
  int16_t pair[2] = {7, 8};
  EXPECT_EQ(krel_sn_config(&session_, 15, 0x55, 4, pair), 2);
  EXPECT_EQ(krel_sn_config(&session_, 14, 0, 3, const_cast<char *>("abc")), 2);
  EXPECT_EQ(krel_sn_config(&session_, 5, 0, 0, nullptr), 2);  // no value: the default byte
  sync();
  size_t before = log_lines().size();
  EXPECT_EQ(krel_sn_config(&session_, 15, 0, 0, nullptr), -1);  // one byte for two shorts
  EXPECT_EQ(session_.api_error, API_ERR_BADARG);
  EXPECT_EQ(krel_sn_config(&session_, 16, 0, 4, pair), -1);
  EXPECT_EQ(krel_sn_config(&session_, 14, 0, -2, pair), -1);
  sync();
  EXPECT_EQ(log_lines().size(), before);
}

// The registry key travels as one value item of tag 0x10000001 whose
// length counts the terminator; the driver calls forward as they are.
TEST_F(ScannerTest, KeyAndDriverCalls) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  ctl(PC_RV, 3);
  EXPECT_EQ(krel_sn_instl_keystr(&session_, "Scanners\\A"), 3);
  sync();
  std::string req = file("req-1.bin");
  std::vector<int32_t> w(req.size() / 4);
  std::memcpy(w.data(), req.data(), w.size() * 4);
  std::vector<int32_t> want = {0, 1, 1, 0x10000001, 0, 11, 11};
  for (char ch : std::string("Scanners\\A"))
    want.push_back(static_cast<uint8_t>(ch));
  want.push_back(0);
  EXPECT_EQ(w, want);
  EXPECT_EQ(krel_sn_instl_keystr(&session_, nullptr), -1);
  EXPECT_EQ(session_.api_error, API_ERR_BADARG);

  EXPECT_EQ(krel_sn_u_scnr_cnt(&session_), 3);
  char names[16];
  std::memset(names, '.', sizeof names);
  EXPECT_EQ(krel_sn_u_scnr_list(&session_, 16, names), 3);
  EXPECT_EQ(std::string(names, 11), std::string(PEER_SCANNERS, 11));
  EXPECT_EQ(names[11], '.');
  EXPECT_EQ(krel_sn_u_load(&session_, 2), 3);
  EXPECT_EQ(krel_sn_u_unload(&session_), 3);
  EXPECT_EQ(krel_sn_check_paper(&session_), 3);
  EXPECT_EQ(krel_sn_error(&session_, 9), 3);
  sync();
  std::vector<std::string> lines = log_lines();
  std::vector<int32_t> procs;
  for (const std::string &l : lines)
    if (l.rfind("proc=", 0) == 0)
      procs.push_back(std::stoi(l.substr(5)));
  EXPECT_EQ(procs, (std::vector<int32_t>{4, 510, 511, 512, 513, 506, 509}));
  // The server's API error reaches the session.
  ctl(PC_RV, -1);
  ctl(PC_ERR, API_ERR_ENG700);
  EXPECT_EQ(krel_sn_u_load(&session_, 0), -1);
  EXPECT_EQ(krel_get_errno(&session_), API_ERR_ENG700);
}
