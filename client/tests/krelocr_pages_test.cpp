// krelocr_pages_test.cpp: krelocr's TIFF page count against libtiff's walk
// of the same files (a directory is a page unless its subfile type marks a
// reduced-resolution image or a mask), and crafted chains: loops, cut
// directories, the old SubfileType tag, files that are not TIFF.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "krelocr_pages.h"

namespace {

struct bytes_file {
  std::vector<uint8_t> b;
};

bool mem_read_at(void *context, uint64_t offset, void *buffer, size_t n) {
  const std::vector<uint8_t> &b = static_cast<bytes_file *>(context)->b;
  if (offset > b.size() || n > b.size() - offset)
    return false;
  std::memcpy(buffer, b.data() + offset, n);
  return true;
}

int pages_of(std::vector<uint8_t> b) {
  bytes_file f{std::move(b)};
  return krelocr_tiff_pages({&f, mem_read_at});
}

std::vector<uint8_t> read_all(const std::string &path) {
  std::vector<uint8_t> out;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    return out;
  uint8_t buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
    out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// A file of small bilevel directories with the given subfile types,
// written by libtiff in either byte order.
std::string write_tiff(const std::string &path, const std::vector<uint32_t> &kinds, bool big) {
  TIFF *t = TIFFOpen(path.c_str(), big ? "wb" : "wl");
  if (t == nullptr)
    return "";
  std::vector<uint8_t> row(4, 0x0F);
  for (uint32_t kind : kinds) {
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, kind);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 32u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2u);
    for (uint32_t y = 0; y < 2; y++)
      TIFFWriteScanline(t, row.data(), y, 0);
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  return path;
}

// libtiff's count: every directory whose subfile type has neither the
// reduced-resolution nor the mask bit.
int libtiff_pages(const std::string &path) {
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (t == nullptr)
    return -1;
  int n = 0;
  do {
    uint32_t kind = 0;
    TIFFGetField(t, TIFFTAG_SUBFILETYPE, &kind);
    if (!(kind & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)))
      n++;
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return n;
}

std::string temp_path(const char *name) {
  return "/tmp/krelocr_pages_" + std::to_string(getpid()) + "_" + name;
}

TEST(KrelocrPages, CountsWhatLibtiffCountsAsPages) {
  std::mt19937 rng(5);
  const uint32_t kinds[] = {0, FILETYPE_PAGE, FILETYPE_REDUCEDIMAGE, FILETYPE_MASK,
                            FILETYPE_REDUCEDIMAGE | FILETYPE_PAGE, FILETYPE_MASK | FILETYPE_PAGE};
  const std::string path = temp_path("walk.tif");
  for (int trial = 0; trial < 40; trial++) {
    std::vector<uint32_t> chain;
    const int n = 1 + int(rng() % 7);
    for (int i = 0; i < n; i++)
      chain.push_back(kinds[rng() % 6]);
    const bool big = trial % 2 == 1;
    ASSERT_EQ(write_tiff(path, chain, big), path);
    const int want = libtiff_pages(path);
    ASSERT_GE(want, 0);
    EXPECT_EQ(pages_of(read_all(path)), want) << "trial " << trial;
  }
  // A page, its thumbnail, a page: two pages (libtiff agrees).
  ASSERT_EQ(write_tiff(path, {FILETYPE_PAGE, FILETYPE_REDUCEDIMAGE, FILETYPE_PAGE}, false), path);
  EXPECT_EQ(libtiff_pages(path), 2);
  EXPECT_EQ(pages_of(read_all(path)), 2);
  std::remove(path.c_str());
}

// A little-endian file of directories written here: each a list of
// {tag, type, value} entries (count 1), chained in order or to `next`.
struct dir_spec {
  std::vector<std::array<uint32_t, 3>> entries;
  int next = -2;  // -2: the following directory (0 after the last); else its index
};

std::vector<uint8_t> craft(const std::vector<dir_spec> &dirs) {
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  std::vector<uint32_t> at;
  uint32_t pos = 8;
  for (const dir_spec &d : dirs) {
    at.push_back(pos);
    pos += uint32_t(2 + 12 * d.entries.size() + 4);
  }
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; i++)
      b.push_back(uint8_t(v >> (8 * i)));
  };
  for (size_t i = 0; i < dirs.size(); i++) {
    put(uint32_t(dirs[i].entries.size()), 2);
    for (const auto &e : dirs[i].entries) {
      put(e[0], 2);
      put(e[1], 2);
      put(1, 4);
      put(e[2], 4);  // a SHORT sits in the first two bytes
    }
    const int next = dirs[i].next == -2 ? (i + 1 < dirs.size() ? int(i + 1) : -1) : dirs[i].next;
    put(next < 0 ? 0 : at[size_t(next)], 4);
  }
  return b;
}

TEST(KrelocrPages, CraftedChains) {
  const std::array<uint32_t, 3> width{256, 3, 8};
  const std::array<uint32_t, 3> reduced_long{254, 4, 1}, mask_long{254, 4, 4}, page_long{254, 4, 2};
  const std::array<uint32_t, 3> reduced_short_new{254, 3, 1}, reduced_old{255, 3, 2};
  const std::array<uint32_t, 3> full_old{255, 3, 1};
  const std::vector<uint8_t> three = craft({{{width}}, {{width}}, {{width}}});
  const struct {
    const char *what;
    std::vector<uint8_t> file;
    int pages;
  } cases[] = {
      {"three plain directories", three, 3},
      {"a reduced image between two pages", craft({{{page_long}}, {{reduced_long}}, {{page_long}}}), 2},
      {"a mask", craft({{{width}}, {{mask_long}}}), 1},
      {"the old tag marks a reduced image", craft({{{width}}, {{reduced_old}}}), 1},
      {"the old tag's full image", craft({{{full_old}}, {{width}}}), 2},
      {"a SHORT NewSubfileType is passed over", craft({{{width}}, {{reduced_short_new}}}), 2},
      {"a SHORT NewSubfileType leaves the old tag to decide",
       craft({{{width}}, {{reduced_short_new, reduced_old}}}), 1},
      {"a LONG NewSubfileType wins over the old tag", craft({{{width}}, {{page_long, reduced_old}}}), 2},
      {"a chain that loops back", craft({{{width}}, {{width}}, {{width}, 0}}), 3},
      {"a directory naming itself", craft({{{width}, 0}}), 1},
      {"cut in the second directory", std::vector<uint8_t>(three.begin(), three.begin() + 8 + 18 + 10), 1},
      {"a next offset past the end", [&] { auto b = craft({{{width}}}); b[b.size() - 4] = 0xF0; return b; }(), 1},
      {"cut in the header", std::vector<uint8_t>(three.begin(), three.begin() + 6), 0},
      {"not a TIFF file", {'P', '4', '\n', '8', ' ', '1', '\n', 0}, 0},
      {"wrong magic number", [&] { auto b = three; b[2] = 43; return b; }(), 0},
      {"no directory", {'I', 'I', 42, 0, 0, 0, 0, 0}, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(pages_of(c.file), c.pages) << c.what;
}

}  // namespace
