// api_errors.h: the API error numbers both processes report, the
// translation of engine status codes into them (client and server forms),
// and the version text with the routine that turns it into the version word.
#pragma once

#include <cstdint>

// API error numbers (`api_error`). 0 means no error.
enum api_error_number : int32_t {
  API_ERR_NONE = 0,
  API_ERR_GENERAL = 667,         // general failure, transport failures, negative read back
  API_ERR_BADITEM = 668,         // unknown value or status identifier
  API_ERR_BADARG = 669,          // bad argument
  API_ERR_TOKENKIND = 670,       // token of the wrong kind for this use
  API_ERR_TOKENOPEN = 671,       // the file for a token cannot be opened
  API_ERR_BADTOKEN = 672,        // bad token or handle number
  API_ERR_BADDATA = 673,         // bad or unreadable file or image data
  API_ERR_UNSUPPORTED = 675,     // unsupported image or value
  API_ERR_LANGLIST = 676,        // language or lexicon list refused by the engine
  API_ERR_LANGREFUSED = 677,     // language, lexicon or received data refused
  API_ERR_ENG300 = 678,          // engine status -300
  API_ERR_NOSOURCE = 679,        // no image source bound when a page is to be read
  API_ERR_ACQREFUSED = 680,      // acquisition or document start refused by the server
  API_ERR_NODRAW = 682,          // no drawing record pending (server)
  API_ERR_NOMEM = 683,           // out of memory in the engine or the server
  API_ERR_REGION = 684,          // region error
  API_ERR_NOSERVER = 685,        // server unavailable
  API_ERR_NOMORE = 687,          // no more pages or pictures
  API_ERR_STATE = 688,           // not allowed in the engine's present state
  API_ERR_ENG810 = 690,          // engine status -810
  API_ERR_ENG360 = 691,          // engine status -360 or -370 (also the region TIFF writer)
  API_ERR_ENG700 = 692,          // engine status -700
  API_ERR_ACQCHECK = 693,        // acquisition check failed
  API_ERR_CLIENTMEM = 696,       // out of memory for client buffers and records
  API_ERR_ENG400 = 697,          // engine status -400
  API_ERR_ENG250 = 698,          // engine status -250
  API_ERR_NOSINK = 699,          // the server offers output but no sink token is bound
  API_ERR_NOSOURCETOKEN = 700,   // the server wants input but no source token is bound
  API_ERR_TOKENSFULL = 701,      // token table full (256 tokens)
  API_ERR_ENG500 = 702,          // engine status -500
  API_ERR_TIMEOUT = 703,         // call timed out
  API_ERR_VERSION = 704,         // protocol version mismatch
  API_ERR_VALUESTATE = 705,      // value array refused in the present state (server)
  API_ERR_CANCELLED = 706,       // acquisition or recognition cancelled (server)
  API_ERR_SHORTIO = 707,         // short write or read of file data
  API_ERR_ACQFAILED = 708,       // acquisition failed (server)
  API_ERR_REGIONOUT = 709,       // region output failed (server)
  API_ERR_ORIENTATION = 710,     // the text orientation could not be determined (server)
};

// Result status a reply carries when the server could not allocate an
// output record; the client records it as API_ERR_NOMEM.
constexpr int32_t API_RESULT_NOMEM = 1001;

// api_error_translate: the client's translation of an engine status code.
//   code: an engine status code (negative), or anything else.
// Returns the API error number for a code the table names; any other
// value (0, an API error number, an unknown code) is returned unchanged.
int32_t api_error_translate(int32_t code);

// api_error_translate_server: the server's translation. It differs from
// the client's in two codes: -530 gives 673 and -250 is kept unchanged.
int32_t api_error_translate_server(int32_t code);

// The version text both processes hold, and the version string in it.
extern const char api_version_text[];    // "Lumilex API version 3.1(e) for Win32"
extern const char api_version_string[];  // "3.1(e)"

// Version word of api_version_string, (3 << 16) + 1.
constexpr int32_t API_VERSION_WORD = 196609;

// api_version_word: the version word of a version string.
//   version: "major.minor(xy..." text; null gives 0.
//   letters: optional out, two characters: the ones after the minor's
//            digits and an opening parenthesis, each when alphabetic,
//            else 0. May be null.
// Returns (major << 16) + minor. Numbers are read as decimal digits and
// stop growing at 0x7FFF (major) and 0xFFFF (minor), so no text overflows.
int32_t api_version_word(const char *version, char letters[2]);
