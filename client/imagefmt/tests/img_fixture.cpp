// img_fixture.cpp: scratch directories, tools, TIFF and PBM files of
// bitmaps, decoding delivered page data.
#include "img_fixture.h"

#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "mem_stream.h"

namespace {
// Called by nftw once per entry. remove() deletes a file or an empty directory, and its result is
// ignored: returning 0 keeps the walk going past an entry that cannot be deleted.
int rm_fn(const char *path, const struct stat *, int, struct FTW *) {
  remove(path);
  return 0;
}
}  // namespace

scratch_dir::scratch_dir() {
  char tmpl[] = "/tmp/kimg.XXXXXX";
  // mkdtemp replaces the X's in place and returns null on failure. path then stays empty, which
  // the destructor tests before it deletes.
  if (mkdtemp(tmpl) != nullptr)
    path = tmpl;
}

scratch_dir::~scratch_dir() {
  // FTW_DEPTH reports a directory after its contents, so it is empty when rm_fn reaches it.
  // FTW_PHYS keeps the walk from following symbolic links out of the scratch directory.
  if (!path.empty())
    nftw(path.c_str(), rm_fn, 16, FTW_DEPTH | FTW_PHYS);
}

std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened leaves the string stream empty, so the caller gets an empty
  // vector and no error.
  ss << f.rdbuf();
  std::string s = ss.str();
  return std::vector<uint8_t>(s.begin(), s.end());
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

bool run_tool(const std::string &cmd) {
  // The parentheses put the whole command in a subshell, so a "> file" inside the command keeps
  // its target while the remaining output is dropped.
  int rc = std::system(("(" + cmd + ") >/dev/null 2>&1").c_str());
  return rc == 0;
}

std::vector<uint8_t> raw_tiff(const Bitmap &bm, bool motorola, int rows_per_strip, int dpi) {
  using B = tiff_builder;
  B b(motorola);
  // 300 rows at 64 rows per strip give five strips: four of 64 rows and a last one of 44.
  int rps = rows_per_strip > 0 ? rows_per_strip : bm.h;
  std::vector<uint32_t> offs, counts;
  for (int y = 0; y < bm.h; y += rps) {
    int rows = std::min(rps, bm.h - y);
    std::vector<uint8_t> strip(bm.row(y), bm.row(y) + size_t(rows) * bm.row_bytes());
    offs.push_back(b.blob(strip));
    counts.push_back(uint32_t(strip.size()));
  }
  // The directory comes after the strips because it needs their offsets and sizes. Entries stand
  // in ascending tag order, as TIFF requires.
  uint32_t at = b.ifd({B::L(256, {uint32_t(bm.w)}), B::L(257, {uint32_t(bm.h)}),
                       B::S(258, {1}), B::S(259, {1}), B::S(262, {0}), B::L(273, offs),
                       B::S(277, {1}), B::L(278, {uint32_t(rps)}), B::L(279, counts),
                       B::R(282, uint32_t(dpi), 1), B::R(283, uint32_t(dpi), 1),
                       B::S(296, {2})});
  b.first(at);
  return b.out;
}

std::vector<uint8_t> pbm_of(const Bitmap &bm) {
  std::string head = "P4\n" + std::to_string(bm.w) + " " + std::to_string(bm.h) + "\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  out.insert(out.end(), bm.bits.begin(), bm.bits.end());
  return out;
}

// Two more results besides the row and -1: -2 when the decoder refuses a strip, -3 when the page's
// reserve area was touched.
int decode_differs(const Bitmap &bm, int kind, int ib,
                   const std::vector<std::vector<uint8_t>> &strips, int rows_per_strip,
                   int16_t fill_order, int bpr) {
  Page p(bm.w, bm.h, bpr);
  int left = bm.h;
  for (const auto &s : strips) {
    // The last strip may hold fewer rows than rows_per_strip, so the count handed to the decoder
    // is capped at the rows still missing from the page.
    int32_t rows = std::min(rows_per_strip, left);
    left -= rows;
    if (feed(p, kind, ib, &rows, s, 4096, fill_order) < 0)
      return -2;
  }
  if (!p.reserve_clean())
    return -3;
  return first_difference(p, bm);
}
