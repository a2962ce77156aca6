// lexwrite.h: lexicon images from word lists.
//
//   options:   LexOptions
//   words:     LexWord, lex_latin1 (UTF-8 to Latin-1 codes)
//   building:  lex_build_image, LexImage
//
// Words become a character tree whose equal subtrees are stored once and
// reached through pointers (or references). Lower-case letters and other
// marks take a code each; a capital is one filler code and then the code
// of its small letter; an accented letter takes two fillers and a code of
// its own range, its capital three. Node bytes are T9 + code, so codes,
// the dense code and T9 fit a byte.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct LexWord {
  std::string text;  // Latin-1 codes
  uint32_t classes;
};

struct LexOptions {
  bool extended_header = false;  // 92-byte header
  bool value_fields = false;     // a value field after every child pointer
  int value_field_len = 1;       // 1, 3 or 5 (cycled when 0)
  bool dense_root = false;       // entry roots keep their children in a dense node
  int dense_min = 0;             // chains of this many children or more are dense (0 never)
  int one_byte_refs = 0;         // chains reached through 1-byte references
  int two_byte_refs = 0;         // and through 2-byte references
  bool share_tails = true;
  bool two_byte_map = false;     // code-map entries of 2 bytes
  int entries = 2;               // 1 or 2; entry 1 holds the words of class 0x8000
  bool accept_additions = true;  // entry 0 takes added words
  // Punctuation a word may carry: one of `leading` before it, up to two of
  // `trailing` after it (the second from `closing`). The word keeps its
  // classes with them.
  std::string leading;
  std::string trailing;
  std::string closing;
  // Numbers as words of class 0x80000: up to 12 digits, marks of
  // `number_marks` between digits, an optional `number_sign` before them.
  // Every word that starts with a small letter is also found with that
  // letter a capital (sentence starts, headings), with the same classes.
  bool capitalised = false;
  bool numbers = false;
  std::string number_marks = ".,/-:";
  std::string number_sign = "$";
};

struct LexImage {
  std::vector<uint8_t> bytes;    // the whole section
  uint32_t storage_size = 0;
  uint32_t words = 0;            // words taken
  std::vector<std::string> left_out;
};

// The options mklex and mkpack build a word list's lexicon with: a dense
// root and dense nodes of eight children or more, the punctuation around
// words (quotes in the engine's codes), numbers, and capitalised words.
LexOptions lex_word_list_options();

// UTF-8 to Latin-1 codes; false when a character lies beyond code 255 or
// the text is not UTF-8.
bool lex_latin1(const std::string& utf8, std::string* out);
// The image of the words (entry 0 all of them, entry 1 those of class
// 0x8000). Words with characters outside the alphabet are left out.
LexImage lex_build_image(const std::vector<LexWord>& words, const LexOptions& opt = {});
