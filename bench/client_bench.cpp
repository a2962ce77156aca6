// client_bench.cpp: buffered files against stdio streams with a 1024-byte
// buffer, on the same file in one run: sequential reads and writes in
// small pieces, and seek-and-read at random places.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "bfile.h"

namespace {

constexpr int kFileBytes = 4 << 20;
constexpr int kPiece = 100;
constexpr int kSeeks = 100000;
constexpr int kReps = 5;

std::string g_path;
// The streams' buffer: setvbuf with a null buffer keeps the C library's own
// size (the file system's block), so each stream is given this one.
char g_stdio_buf[BFILE_BLOCK];
std::vector<uint8_t> g_data;
volatile uint32_t g_sink;

// What a side wrote (the file afterwards) and what its reads summed to.
std::string file_bytes() {
  std::string s;
  if (FILE *f = std::fopen(g_path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

void ours_write() {
  buffered_file *f = bfile_open(g_path.c_str(), 1, 0);
  for (int at = 0; at < kFileBytes; at += kPiece)
    bfile_write(f, std::min(kPiece, kFileBytes - at), g_data.data() + at);
  bfile_close(f);
}
void ref_write() {
  FILE *f = std::fopen(g_path.c_str(), "wb");
  std::setvbuf(f, g_stdio_buf, _IOFBF, BFILE_BLOCK);
  for (int at = 0; at < kFileBytes; at += kPiece)
    std::fwrite(g_data.data() + at, 1, std::min(kPiece, kFileBytes - at), f);
  std::fclose(f);
}
void ours_read() {
  buffered_file *f = bfile_open(g_path.c_str(), 0, 0);
  uint8_t buf[kPiece];
  uint32_t sum = 0;
  while (bfile_read(f, kPiece, buf) > 0)
    sum += buf[0];
  g_sink = sum;
  bfile_close(f);
}
void ref_read() {
  FILE *f = std::fopen(g_path.c_str(), "rb");
  std::setvbuf(f, g_stdio_buf, _IOFBF, BFILE_BLOCK);
  uint8_t buf[kPiece];
  uint32_t sum = 0;
  while (std::fread(buf, 1, kPiece, f) > 0)
    sum += buf[0];
  g_sink = sum;
  std::fclose(f);
}
std::vector<int64_t> g_offsets;
void ours_seek() {
  buffered_file *f = bfile_open(g_path.c_str(), 0, 0);
  uint8_t buf[16];
  uint32_t sum = 0;
  for (int64_t off : g_offsets) {
    bfile_seek(f, off, 0);
    bfile_read(f, 16, buf);
    sum += buf[0];
  }
  g_sink = sum;
  bfile_close(f);
}
void ref_seek() {
  FILE *f = std::fopen(g_path.c_str(), "rb");
  std::setvbuf(f, g_stdio_buf, _IOFBF, BFILE_BLOCK);
  uint8_t buf[16];
  uint32_t sum = 0;
  for (int64_t off : g_offsets) {
    std::fseek(f, static_cast<long>(off), SEEK_SET);
    if (std::fread(buf, 1, 16, f) > 0)
      sum += buf[0];
  }
  g_sink = sum;
  std::fclose(f);
}

// Per-operation times of a run of `ops` operations.
void line(const char *op, double ours, double ref, int ops) {
  bench::report(op, ours / ops, ref / ops);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/kbench.XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0)
    return 1;
  close(fd);
  g_path = tmpl;
  std::mt19937 rng(1);
  g_data.resize(kFileBytes);
  for (uint8_t &b : g_data)
    b = static_cast<uint8_t>(rng());
  // Seek targets: mostly near the last one (same or next block), some far.
  int64_t at = 0;
  for (int i = 0; i < kSeeks; i++) {
    at = rng() % 4 == 0 ? static_cast<int64_t>(rng() % (kFileBytes - 16))
                        : std::min<int64_t>(at + rng() % 300, kFileBytes - 16);
    g_offsets.push_back(at);
  }
  int pieces = kFileBytes / kPiece;
  // Each side's result first, then the two timed in turns.
  const std::string want(g_data.begin(), g_data.end());
  ref_write();
  bench::expect_same(file_bytes() == want, "bfile_write_100B: the reference wrote another file");
  ours_write();
  bench::expect_same(file_bytes() == want, "bfile_write_100B: the files written differ");
  ours_read();
  uint32_t got = g_sink;
  ref_read();
  bench::expect_same(got == g_sink, "bfile_read_100B: the bytes read differ");
  ours_seek();
  got = g_sink;
  ref_seek();
  bench::expect_same(got == g_sink, "bfile_seek_read_16B: the bytes read differ");
  const bench::Timing w = bench::interleaved(ours_write, ref_write, 1, 1, kReps);
  const bench::Timing r = bench::interleaved(ours_read, ref_read, 1, 1, kReps);
  const bench::Timing k = bench::interleaved(ours_seek, ref_seek, 1, 1, kReps);
  const double w_ours = w.ours, w_ref = w.ref, r_ours = r.ours, r_ref = r.ref, s_ours = k.ours,
               s_ref = k.ref;
  line("bfile_write_100B", w_ours, w_ref, pieces);
  line("bfile_read_100B", r_ours, r_ref, pieces);
  line("bfile_seek_read_16B", s_ours, s_ref, kSeeks);
  unlink(tmpl);
  return bench::exit_code();
}
