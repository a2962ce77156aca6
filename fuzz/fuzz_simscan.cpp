// fuzz_simscan: the simulated scanner driver's own readers: its
// configuration and the page file it scans (PBM, else TIFF), then a whole
// scan into buffers this target hands it, with a guard after each.
//
// Input: byte 0 the buffer size in lines (1..64), byte 1 the length of the
// configuration text that follows, then the page file's bytes. The page
// and call log directives are the target's own: lines of the text naming
// either are dropped, so the driver reads and writes only the target's
// files.
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/acq.h"
#include "sn_driver.h"

extern "C" {
int32_t sn_init(uint32_t, uint32_t, sn_trace_fn);
int32_t sn_open(int32_t);
int32_t sn_close(void);
int32_t sn_addbuf(sn_scan_buffer *);
int32_t sn_scanned_buf(void);
int32_t sn_delbuf(void);
int32_t sn_start(void);
int32_t sn_inq(int32_t, int32_t, void *);
int32_t sn_get_config(int32_t, uint32_t *, void *);
int32_t sn_error(int32_t);
int32_t sn_prescan(int32_t);
}

namespace {

std::string g_dir;

void remove_dir() {
  for (const char *f : {"/config", "/page"})
    std::remove((g_dir + f).c_str());
  rmdir(g_dir.c_str());
}

void trace(const char *text, int32_t) {
  if (std::strlen(text) > 255)
    std::abort();
}

// Keeps the lines whose first word is neither "page" nor "log".
std::string safe_config(const char *text, size_t n) {
  std::string out, line;
  for (size_t i = 0; i <= n; i++) {
    if (i < n && text[i] != '\n' && text[i] != '\r') {
      line += text[i] == 0 ? ' ' : text[i];
      continue;
    }
    size_t b = line.find_first_not_of(" \t");
    std::string word = b == std::string::npos ? "" : line.substr(b, line.find_first_of(" \t", b) - b);
    if (word != "page" && word != "log")
      out += line + "\n";
    line.clear();
  }
  return out;
}

void write_file(const std::string &path, const void *p, size_t n) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    std::abort();
  if (n > 0)
    std::fwrite(p, 1, n, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (g_dir.empty()) {
    char tmpl[] = "/tmp/fuzz-simscan.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
      std::abort();
    g_dir = tmpl;
    std::atexit(remove_dir);
    setenv("KREL_SIMSCAN_CONFIG", (g_dir + "/config").c_str(), 1);
    TIFFSetErrorHandler(nullptr);  // bad page files are the point here
    TIFFSetWarningHandler(nullptr);
  }
  if (size < 2)
    return 0;
  const int lines_per_buffer = data[0] % 64 + 1;
  size_t text = data[1] < size - 2 ? data[1] : size - 2;
  std::string config = "page " + g_dir + "/page\n" +
                       safe_config(reinterpret_cast<const char *>(data + 2), text);
  write_file(g_dir + "/config", config.data(), config.size());
  write_file(g_dir + "/page", data + 2 + text, size - 2 - text);

  if (sn_init(0, 0, trace) != 0 || sn_open(5) != 0)
    return 0;
  int16_t area[4] = {};
  if (sn_prescan(0) == 0 && sn_inq(38, 8, area) != 0) {
    int16_t bpr = 0;
    sn_inq(37, 2, &bpr);
    uint32_t option = 0;
    int16_t res[2];
    sn_get_config(15, &option, res);
    const size_t cap = size_t(bpr > 0 ? bpr : 1) * size_t(lines_per_buffer);
    const size_t guard = 16;
    std::vector<std::vector<uint8_t>> blocks(3, std::vector<uint8_t>(cap + guard, 0xA5));
    std::vector<sn_scan_buffer> records(3);
    for (size_t i = 0; i < 3; i++) {
      std::memset(records[i].bytes, 0, sizeof records[i].bytes);
      uint32_t c = uint32_t(cap);
      uint64_t a = uint64_t(uintptr_t(blocks[i].data()));
      std::memcpy(records[i].bytes + SN_BUF_CAPACITY, &c, 4);
      std::memcpy(records[i].bytes + SN_BUF_ADDRESS, &a, 8);
      sn_addbuf(&records[i]);
    }
    sn_start();
    for (int calls = 0; calls < 4096 && sn_error(1) >= 0; calls++)
      if (sn_scanned_buf() == 0 && sn_error(0) == 0)
        break;
    for (const auto &b : blocks)
      for (size_t i = cap; i < cap + guard; i++)
        if (b[i] != 0xA5)
          std::abort();
  }
  while (sn_delbuf() != 0) {
  }
  sn_close();
  return 0;
}
