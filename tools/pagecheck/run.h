// run.h: a page through the engine's entries, as a client drives it, and
// the text of the words recognition hands out.
//
//   records:  PC_LINE_BOX, PC_READ
//   engine:   pc_engine_start, pc_engine_stop
//   pages:    pc_read_g4, pc_read_rows
//
// Start-up, a document session of plain text and the language pack; per
// page (each in a session of its own) the acquisition (T.6 strips or packed
// rows), preparation with zoning, recognition, and the page's plain text
// as a client gets it (format analysis orders the page). The check watches
// the line driver on the way: each word as recognition hands it out, and
// its line's box.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PC_LINE_BOX {
  int top, bottom, left, right;
};

struct PC_READ {
  std::string text;               // the page text, in the engine's 8-bit codes
  // The words in the order recognition handed them out: each box's best
  // candidate, words parted by a space, lines by a newline, regions by a
  // blank line.
  std::string words_text;
  int page_text = 0;              // what D_GetPageText returned
  std::vector<PC_LINE_BOX> lines;  // union of each line's word boxes
  int words = 0;
  int regions = 0;       // text regions zoning made
  int recognize = 0;     // what D_Recognize returned
  int runs = 0;          // producer runs (none when the page has no text region)
  // The line driver's last result: a page end is -6 (the page's spans
  // ended), -7 or -8 (the block's spans ended, more may follow).
  int last = 0;
  bool stopped = false;  // the run ended by a stop rather than the page end
  bool driver = false;   // the line driver is linked in
  int live_after = 0;    // recognition objects still held after the run
  const char* failed = nullptr;  // the entry that failed, if one did
  int failed_code = 0;
};

// Start-up with a memory maximum for 300 dpi pages, a session, and the
// language pack at `lc_path` (none when null). 0, or the failing entry's
// code (*what names it).
int pc_engine_start(const char* lc_path, const char** what);
void pc_engine_stop(void);

// A page of T.6 strips (`rows_per_strip` rows each) at dpi.
int pc_read_g4(const std::vector<std::vector<uint8_t>>& strips, int width, int height,
               int rows_per_strip, int dpi, PC_READ* out);
// A page of packed rows, (width + 7) / 8 bytes each.
int pc_read_rows(const uint8_t* rows, int width, int height, int dpi, PC_READ* out);
