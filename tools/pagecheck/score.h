// score.h: error rates of a recognised text against its truth.
//
//   reading:  pc_from_engine (the engine's 8-bit codes), pc_from_utf8
//   folding:  pc_fold (one folding for every reading)
//   distance: pc_edit_distance, PC_REJECT
//   rates:    PC_SCORE, pc_score
//
// Both readings become code points, are folded the same way and are then
// compared character by character and word by word.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The engine's reject code: it matches nothing, not even itself.
constexpr uint32_t PC_REJECT = 0xFFFFFFFFu;

// The engine's codes: ASCII and Latin-1 as they are; its own marks (quotes,
// the long dash, the bullet) as their code points; 137 as PC_REJECT.
std::vector<uint32_t> pc_from_engine(const std::string& text);
// UTF-8; a malformed byte becomes U+FFFD.
std::vector<uint32_t> pc_from_utf8(const std::string& text);

// Soft hyphens at a line end join the two parts (elsewhere they are "-"),
// dashes become "-", curly quotes straight, ligatures split, every run of
// white space one space, none at the ends.
std::vector<uint32_t> pc_fold(const std::vector<uint32_t>& text);

// Levenshtein distance (unit costs); PC_REJECT equals nothing.
size_t pc_edit_distance(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

struct PC_SCORE {
  double cer = 0, wer = 0;    // percent of the truth's characters / words
  size_t chars = 0, words = 0;  // in the folded truth
  size_t char_errors = 0, word_errors = 0;
};
// Both texts already as code points (not yet folded).
PC_SCORE pc_score(const std::vector<uint32_t>& truth, const std::vector<uint32_t>& read);
