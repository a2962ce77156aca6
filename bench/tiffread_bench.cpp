// tiffread_bench.cpp: the directories and raw strips of a 20-page
// 300-dpi G4 TIFF (text-like pages, 256 rows a strip) made by tiffcp,
// read by our TIFF reader over a buffered file and by libtiff:
//   tiffread_dirs    open, every directory, close
//                    (tiff_open_first / tiff_read_next against TIFFOpen /
//                    TIFFReadDirectory)
//   tiffread_strips  the same with every page's strip arrays loaded and
//                    every strip read raw (tiff_load_strips and strip
//                    reads against TIFFReadRawStrip)
// Both must see the same directories and the same strip bytes (a running
// checksum), else the program fails.
#include <leptonica/allheaders.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_pix.h"
#include "bench_util.h"
#include "bfile.h"
#include "imgfmt.h"

namespace {

constexpr int kPages = 20;

struct result {
  uint32_t dirs = 0;
  uint64_t sum = 0;  // strip bytes, position-weighted
};

bool g_check = true;  // checksums only on the untimed comparing run

void add(result &r, const uint8_t *p, size_t n) {
  r.sum += n;
  if (g_check)
    for (size_t i = 0; i < n; i++)
      r.sum = r.sum * 31 + p[i];
}

result ours(const char *path, bool strips) {
  result r;
  buffered_file *bf = bfile_open(path, 0, 0);
  if (bf == nullptr)
    return r;
  tok_data_stream st;
  tok_file_stream_init(&st, bf);
  tiff_dir_t d{};
  std::vector<uint8_t> buf;
  for (int32_t rc = tiff_open_first(&st, &d); rc == TRC_OK; rc = tiff_read_next(&st, &d)) {
    r.dirs++;
    if (!strips)
      continue;
    if (tiff_alloc_strips(&st, &d, -1) != TRC_OK || tiff_load_strips(&st, &d) != TRC_OK)
      break;
    for (uint32_t s = 0; s < d.strips; s++) {
      buf.resize(d.strip_counts[s]);
      if (bfile_seek(bf, d.strip_offsets[s], 0) != 0 ||
          bfile_read(bf, int32_t(buf.size()), buf.data()) != int32_t(buf.size()))
        break;
      add(r, buf.data(), buf.size());
    }
    tiff_free_strips(&d);
  }
  bfile_close(bf);
  return r;
}

result ref(const char *path, bool strips) {
  result r;
  TIFF *t = TIFFOpen(path, "r");
  if (t == nullptr)
    return r;
  std::vector<uint8_t> buf;
  do {
    r.dirs++;
    if (!strips)
      continue;
    uint64_t *counts = nullptr;
    TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
    for (uint32_t s = 0; s < TIFFNumberOfStrips(t); s++) {
      buf.resize(size_t(counts[s]));
      if (TIFFReadRawStrip(t, s, buf.data(), tmsize_t(buf.size())) != tmsize_t(buf.size()))
        break;
      add(r, buf.data(), buf.size());
    }
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return r;
}

}  // namespace

int main() {
  TIFFSetWarningHandler(nullptr);
  char dir[] = "/tmp/tiffread_benchXXXXXX";
  if (mkdtemp(dir) == nullptr)
    return 1;
  std::string list, multi = std::string(dir) + "/multi.tif";
  for (int p = 0; p < kPages; p++) {
    PIX *pix = pixCreate(bench::kA4Width, bench::kA4Height, 1);
    bench::draw_blob_page(pix, unsigned(100 + p));
    pixSetResolution(pix, 300, 300);
    std::string name = std::string(dir) + "/p" + std::to_string(p) + ".tif";
    pixWriteTiff(name.c_str(), pix, IFF_TIFF, "w");
    pixDestroy(&pix);
    list += name + " ";
  }
  std::string cmd = "tiffcp -c g4 -r 256 " + list + multi;
  if (std::system(cmd.c_str()) != 0)
    return 1;
  int status = 0;
  for (bool strips : {false, true}) {
    const char *op = strips ? "tiffread_strips" : "tiffread_dirs";
    result a = ours(multi.c_str(), strips), b = ref(multi.c_str(), strips);
    if (a.dirs != kPages || a.dirs != b.dirs || a.sum != b.sum) {
      std::printf("%s failed: ours read %u directories, libtiff %u, or the strips differ\n", op,
                  a.dirs, b.dirs);
      status = 1;
      continue;
    }
    g_check = false;
    bench::Timing t = bench::interleaved([&] { ours(multi.c_str(), strips); },
                                         [&] { ref(multi.c_str(), strips); }, 5, 5, 5);
    g_check = true;
    bench::report(op, t);
  }
  std::system(("rm -rf " + std::string(dir)).c_str());
  return status;
}
