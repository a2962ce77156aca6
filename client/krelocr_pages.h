// krelocr_pages: the pages a TIFF file holds, as the library's image source
// takes them (reduced-resolution images and transparency masks are not
// pages), for krelocr's progress line. It reads the directory chain itself:
// the library's page handles name every directory of the chain.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads n bytes at an offset of the file; false when they are not all there.
struct krelocr_reader {
  void *context;
  bool (*read_at)(void *context, uint64_t offset, void *buffer, size_t n);
};

// The number of pages, or 0 when the file is not a TIFF file. The walk ends
// at a directory that cannot be read, at one met before (a chain that
// loops), after kKrelocrMaxDirectories directories and after 64 MB of
// directories read.
constexpr int kKrelocrMaxDirectories = 100000;
int krelocr_tiff_pages(const krelocr_reader &reader);
