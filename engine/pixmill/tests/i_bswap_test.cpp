// Byte order of library rows on every processor path against the byte
// reversal of each word, on runs of rows long enough for whole vectors.
#include <gtest/gtest.h>
#include <pixmill/frames.h>

#include <cstring>
#include <random>
#include <vector>

#include "paths.h"

namespace {

TEST(Bswap, EveryPathReversesTheWordsOfTheRowsAskedFor) {
  on_every_path([] {
    std::mt19937 rng(5);
    for (int bpr : {4, 28, 30, 36, 124, 312})
      for (int rows : {1, 3, 17}) {
        SCOPED_TRACE(bpr);
        std::vector<uint8_t> buf(size_t(bpr) * (rows + 1));
        for (auto& b : buf) b = uint8_t(rng());
        const auto orig = buf;
        ASSERT_EQ(i_bswap(buf.data(), bpr, rows), 0);
        for (int r = 0; r <= rows; ++r)
          for (int i = 0; i < bpr; ++i) {
            const size_t at = size_t(r) * bpr + size_t(i);
            const bool word = r < rows && i < bpr / 4 * 4;
            const size_t from = word ? at - size_t(i % 4) + size_t(3 - i % 4) : at;
            ASSERT_EQ(buf[at], orig[from]) << "row " << r << " byte " << i;
          }
      }
  });
}

}  // namespace
