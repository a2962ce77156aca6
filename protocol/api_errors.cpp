// api_errors.cpp: engine-code translation into API error numbers (client
// and server forms), the version text and the version routine.
#include "protocol/api_errors.h"

namespace {

struct code_map {
  int32_t engine;
  int32_t api;
};

// Engine status code -> API error number, as both sides translate.
constexpr code_map kEngineCodes[] = {
    {-1000, API_ERR_GENERAL},  {-120, API_ERR_GENERAL},
    {-101, API_ERR_BADITEM},   {-600, API_ERR_BADARG},
    {-100, API_ERR_BADARG},    {-103, API_ERR_BADTOKEN},
    {-510, API_ERR_BADDATA},   {-350, API_ERR_UNSUPPORTED},
    {-320, API_ERR_LANGLIST},  {-340, API_ERR_LANGREFUSED},
    {-300, API_ERR_ENG300},    {-130, API_ERR_NOMEM},
    {-210, API_ERR_REGION},    {-220, API_ERR_REGION},
    {-230, API_ERR_REGION},    {-240, API_ERR_REGION},
    {-590, API_ERR_NOMORE},    {-810, API_ERR_ENG810},
    {-360, API_ERR_ENG360},    {-370, API_ERR_ENG360},
    {-700, API_ERR_ENG700},    {-530, API_ERR_ACQCHECK},
    {-400, API_ERR_ENG400},    {-250, API_ERR_ENG250},
    {-500, API_ERR_ENG500},
};

int32_t lookup(int32_t code) {
  for (const code_map &m : kEngineCodes)
    if (m.engine == code)
      return m.api;
  return code;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Decimal digits at *p, advancing past them; the value stops at `limit`.
int32_t read_number(const char **p, int32_t limit) {
  int32_t v = 0;
  while (is_digit(**p)) {
    v = v * 10 + (**p - '0');
    if (v > limit)
      v = limit;
    (*p)++;
  }
  return v;
}

}  // namespace

int32_t api_error_translate(int32_t code) { return lookup(code); }

int32_t api_error_translate_server(int32_t code) {
  // An API error number already (the server functions set them directly).
  if (code >= API_ERR_GENERAL && code <= API_ERR_ORIENTATION)
    return code;
  if (code == -530)
    return API_ERR_BADDATA;
  if (code == -250)
    return -250;
  return lookup(code);
}

const char api_version_text[] = "Lumilex API version 3.1(e) for Win32";
const char api_version_string[] = "3.1(e)";

int32_t api_version_word(const char *version, char letters[2]) {
  if (letters != nullptr)
    letters[0] = letters[1] = 0;
  if (version == nullptr)
    return 0;
  const char *p = version;
  int32_t major = read_number(&p, 0x7FFF);
  int32_t minor = 0;
  while (*p != '\0' && *p != '.')
    p++;
  if (*p == '.') {
    p++;
    minor = read_number(&p, 0xFFFF);
  }
  if (*p == '(')
    p++;
  if (letters != nullptr && *p != '\0') {
    letters[0] = is_alpha(p[0]) ? p[0] : 0;
    letters[1] = is_alpha(p[1]) ? p[1] : 0;
  }
  return (major << 16) + minor;
}
