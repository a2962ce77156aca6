// scan_env.h: fixtures for the scanner-driver tests: a directory with
// registry roots of its own, the simulated driver's configuration and
// call log, and test pages written as PBM or TIFF.
#pragma once
#include <dirent.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "platform/status.h"

namespace scan_env {

// A 1-bit page, 1 bits black, rows of (w + 7) / 8 bytes, first pixel in
// the high bit.
struct page {
  int w = 0, h = 0;
  std::vector<uint8_t> bits;
  int row_bytes() const { return (w + 7) / 8; }
  bool at(int x, int y) const { return (bits[size_t(y) * row_bytes() + x / 8] >> (7 - x % 8)) & 1; }
  void set(int x, int y) { bits[size_t(y) * row_bytes() + x / 8] |= uint8_t(0x80 >> (x % 8)); }
};

// Bars, dots and a frame: every row differs from its neighbours, and the
// width is not a multiple of 8.
inline page pattern(int w, int h) {
  page p{w, h, std::vector<uint8_t>(size_t((w + 7) / 8) * h, 0)};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if (x == 0 || y == 0 || x == w - 1 || y == h - 1 || (x * 7 + y * 3) % 11 == 0 ||
          (y / 4) % 5 == x % 5)
        p.set(x, y);
  return p;
}

inline void write_pbm(const std::string &path, const page &p) {
  std::ofstream f(path, std::ios::binary);
  f << "P4\n# test page\n" << p.w << " " << p.h << "\n";
  f.write(reinterpret_cast<const char *>(p.bits.data()), std::streamsize(p.bits.size()));
}

// photometric 0: 1 bits black; 1: 0 bits black (the bits are inverted).
inline bool write_tiff(const std::string &path, const page &p, int compression, int photometric,
                       int dpi = 300) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  if (t == nullptr)
    return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(p.w));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(p.h));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(p.h));
  TIFFSetField(t, TIFFTAG_XRESOLUTION, float(dpi));
  TIFFSetField(t, TIFFTAG_YRESOLUTION, float(dpi));
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  std::vector<uint8_t> row(size_t(p.row_bytes()));
  bool ok = true;
  for (int y = 0; y < p.h && ok; y++) {
    for (int i = 0; i < p.row_bytes(); i++) {
      uint8_t b = p.bits[size_t(y) * p.row_bytes() + i];
      row[size_t(i)] = photometric == PHOTOMETRIC_MINISBLACK ? uint8_t(~b) : b;
    }
    ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) == 1;
  }
  TIFFClose(t);
  return ok;
}

// Reads a 1-bit TIFF page (first directory) as 1 bits black.
inline bool read_tiff(const std::string &path, page *out) {
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (t == nullptr)
    return false;
  uint32_t w = 0, h = 0;
  uint16_t photometric = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  *out = page{int(w), int(h), std::vector<uint8_t>(size_t((w + 7) / 8) * h)};
  std::vector<uint8_t> line(size_t(TIFFScanlineSize(t)) + 1);
  bool ok = line.size() > size_t(out->row_bytes());
  for (uint32_t y = 0; ok && y < h; y++) {
    ok = TIFFReadScanline(t, line.data(), y, 0) == 1;
    for (int i = 0; ok && i < out->row_bytes(); i++)
      out->bits[size_t(y) * out->row_bytes() + i] = photometric == 1 ? uint8_t(~line[i]) : line[i];
    if (ok && (w & 7) != 0)
      out->bits[size_t(y) * out->row_bytes() + out->row_bytes() - 1] &= uint8_t(0xFF << (8 - (w & 7)));
  }
  TIFFClose(t);
  return ok;
}

// Reads a PBM P4 file (the server's page dump).
inline bool read_pbm(const std::string &path, page *out) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0;
  if (!(f >> magic >> w >> h) || magic != "P4" || w <= 0 || h <= 0)
    return false;
  f.get();
  *out = page{w, h, std::vector<uint8_t>(size_t((w + 7) / 8) * h)};
  f.read(reinterpret_cast<char *>(out->bits.data()), std::streamsize(out->bits.size()));
  return bool(f);
}

inline std::vector<std::string> read_lines(const std::string &path) {
  std::ifstream f(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(f, line);)
    out.push_back(line);
  return out;
}

inline void rm_tree(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) {
    std::remove(dir.c_str());
    return;
  }
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..")
      continue;
    std::string p = dir + "/" + n;
    struct stat st;
    if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      rm_tree(p);
    else
      std::remove(p.c_str());
  }
  closedir(d);
  rmdir(dir.c_str());
}

// One registry value: a string (data), or a DWORD when dword is set.
struct reg_value {
  std::string name, data;
  bool dword = false;
};

inline bool write_key(plat_handle root, const std::string &key, const std::vector<reg_value> &values) {
  plat_handle h = 0;
  if (plat_reg_create(root, key.c_str(), &h) != PLAT_OK)
    return false;
  bool ok = true;
  for (const reg_value &v : values) {
    if (v.dword) {
      uint32_t d = 7;
      ok = ok && plat_reg_set_value(h, v.name.c_str(), PLAT_REG_DWORD,
                                    reinterpret_cast<const uint8_t *>(&d), 4) == PLAT_OK;
    } else {
      ok = ok && plat_reg_set_value(h, v.name.c_str(), PLAT_REG_SZ,
                                    reinterpret_cast<const uint8_t *>(v.data.c_str()),
                                    uint32_t(v.data.size() + 1)) == PLAT_OK;
    }
  }
  if (!key.empty())
    plat_reg_close(h);
  return ok;
}

// A temporary directory with registry roots, a configuration and a call
// log for the simulated driver; the environment points at them.
struct dirs {
  std::string root, hkcu, hklm, config, calls;
  void make(const char *tag) {
    std::string tmpl = std::string("/tmp/") + tag + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    root = mkdtemp(buf.data()) != nullptr ? buf.data() : "/tmp";
    hkcu = root + "/hkcu";
    hklm = root + "/hklm";
    mkdir(hkcu.c_str(), 0700);
    mkdir(hklm.c_str(), 0700);
    config = root + "/simscan.conf";
    calls = root + "/calls.log";
    setenv("KREL_REG_HKCU", hkcu.c_str(), 1);
    setenv("KREL_REG_HKLM", hklm.c_str(), 1);
    setenv("KREL_SIMSCAN_CONFIG", config.c_str(), 1);
  }
  void clear() {
    unsetenv("KREL_REG_HKCU");
    unsetenv("KREL_REG_HKLM");
    unsetenv("KREL_SIMSCAN_CONFIG");
    rm_tree(root);
  }
  // The configuration: the call log, then the given lines.
  void configure(const std::string &lines) {
    std::ofstream f(config);
    f << "log " << calls << "\n" << lines;
  }
  std::vector<std::string> call_log() const { return read_lines(calls); }
  void forget_calls() const { std::remove(calls.c_str()); }
};

// The entry-point names of the call log, in order.
inline std::vector<std::string> entries(const std::vector<std::string> &lines) {
  std::vector<std::string> out;
  for (const std::string &l : lines)
    out.push_back(l.substr(0, l.find(' ')));
  return out;
}

}  // namespace scan_env
