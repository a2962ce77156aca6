// ref.h: the reference reader run as a process, and PNG copies.
//
//   pc_tesseract, pc_png_copy
#pragma once
#include <string>

// Runs `tesseract <tif> <out_base>` with OMP_THREAD_LIMIT=1 and reads
// <out_base>.txt (UTF-8). 0, or -1 when it cannot be run or fails; *ns is
// the process's wall time.
int pc_tesseract(const std::string& tif, const std::string& out_base, std::string* text, long long* ns);

// `convert in out`, quiet; 0 or -1 (not installed or failed).
int pc_png_copy(const std::string& in, const std::string& out);
