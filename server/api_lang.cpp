// api_lang.cpp: languages and lexicons.
//
//   Packs      api_lang_packs, api_lang_scan, api_current_lang, tp_get_langs
//   Languages  tp_load_language, tp_remove_language
//   Lexicons   tp_load_lex, tp_remove_lex, addlexlist, api_lex_next_line,
//              api_lex_reset
#include "api_lang.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/iop.h"
#include "core/values.h"
#include "core/host.h"
#include "page/region.h"
#include "protocol/api_errors.h"
#include "recog/lang.h"
#include "recog/lexicon.h"
#include "server.h"

namespace {

enum { PACK_COUNT = 30, PATH_MAX_CHARS = 255, LINE_MAX_CHARS = 80 };

struct lang_pack {
  int32_t id;
  const char* name;
  char path[PATH_MAX_CHARS + 1];  // the full path once the scan found it
  bool installed;
};

lang_pack g_packs[PACK_COUNT] = {
    {1, "english.lc", {}, false},         {2, "german.lc", {}, false},
    {4, "french.lc", {}, false},          {8, "spanish.lc", {}, false},
    {16, "italian.lc", {}, false},        {32, "dutch.lc", {}, false},
    {64, "swedish.lc", {}, false},        {128, "norsk.lc", {}, false},
    {256, "finnish.lc", {}, false},       {512, "danish.lc", {}, false},
    {1024, "port.lc", {}, false},         {4096, "russian.lc", {}, false},
    {8192, "eng_germ.lc", {}, false},     {16384, "eng_fren.lc", {}, false},
    {32768, "eng_span.lc", {}, false},    {65536, "eng_ital.lc", {}, false},
    {131072, "ger_fren.lc", {}, false},   {262144, "ger_span.lc", {}, false},
    {524288, "ger_ital.lc", {}, false},   {1048576, "frenspan.lc", {}, false},
    {2097152, "frenital.lc", {}, false},  {4194304, "italspan.lc", {}, false},
    {8388608, "fr_it_gr.lc", {}, false},  {16777216, "spanport.lc", {}, false},
    {33554432, "fr_dutch.lc", {}, false}, {67108864, "sm_engl.lc", {}, false},
    {134217728, "sm_fren.lc", {}, false}, {268435456, "sm_ital.lc", {}, false},
    {536870912, "sm_germ.lc", {}, false}, {1073741824, "sm_span.lc", {}, false},
};

int32_t g_current_lang = 0;

// The word-list line a block ended in the middle of.
char g_carry[LINE_MAX_CHARS + 1];
int32_t g_carry_len = 0;
bool g_carry_overlong = false;  // the line ran past 80 characters

lang_pack* pack_of(int32_t id) {
  for (lang_pack& p : g_packs)
    if (p.id == id) return &p;
  return nullptr;
}

int32_t op_fail(int32_t api_error, int32_t engine_code) {
  g_op.op_failed = 1;
  g_op.op_error = api_error;
  g_op.op_engine_code = engine_code;
  api_set_error(0, api_error ? api_error : engine_code);
  return -1;
}

// Reads the pack through the host's stream callbacks' stand-in: the file
// as a stdio stream under an I/O-procedure record of kind 1. The stream is
// the loading call's own, so its reads take no lock.
int32_t iop_read(void* buf, int32_t size, int32_t count, void* h) {
  if (size <= 0 || count <= 0) return 0;
  return int32_t(fread_unlocked(buf, size_t(size), size_t(count), static_cast<FILE*>(h)));
}
int32_t iop_write(void*, int32_t, int32_t, void*) { return 0; }
int32_t iop_getc(void* h) { return getc_unlocked(static_cast<FILE*>(h)); }
int32_t iop_error(void* h) { return ferror_unlocked(static_cast<FILE*>(h)); }
int32_t iop_eof(void* h) { return feof_unlocked(static_cast<FILE*>(h)); }

// One word-list line: the word and its class flags. 0, or -1 for a line
// that does not parse.
int32_t parse_line(const char* line, char* word, int32_t* flags) {
  char f1[51] = {}, f2[21] = {}, f3[21] = {};
  const int n = std::sscanf(line, "%50s%20s%20s", f1, f2, f3);
  if (n != 1 && n != 2) return -1;
  std::strcpy(word, f1);
  if (n == 1) {
    *flags = 1;
    return 0;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(f2, &end, 0);
  if (end == f2 || *end != 0 || errno == ERANGE || f2[0] == '-' || f2[0] == '+') return -1;
  if (f2[0] == '0' && (f2[1] == 'x' || f2[1] == 'X')) {
    if (v > 0xFFFFFFFFull) return -1;
    *flags = int32_t(v & 0x7FFFFFFF);
    return 0;
  }
  if (v < 1 || v > 30) return -1;
  *flags = int32_t(1u << (v - 1));
  return 0;
}

// Adds the carried line; empties the carry.
int32_t add_carried_line() {
  g_carry[g_carry_len] = 0;
  char word[51];
  int32_t flags = 0;
  // A line longer than the carry holds is refused whole, never read as a
  // cut word and a new line.
  if (g_carry_overlong || parse_line(g_carry, word, &flags) != 0) {
    srv_logf(1, "%d %s %s addlexlist failed", __LINE__, "api_lang", g_carry);
    api_lex_reset();
    return op_fail(API_ERR_BADDATA, 0);
  }
  api_lex_reset();
  const int32_t rc = D_AddToLexicon(reinterpret_cast<const uint8_t*>(word), g_current_lang, flags);
  if (rc < 0) {
    g_op.op_failed = 1;
    g_op.op_engine_code = rc;
    g_op.op_error = 0;
    api_set_error(0, rc);
    srv_logf(1, "%d %s %d D_AddToLexicon failed", __LINE__, "api_lang", int(rc));
    return -1;
  }
  return 0;
}

}  // namespace

int32_t api_lang_scan(const char* dir) {
  int32_t found = 0;
  for (lang_pack& p : g_packs) {
    p.installed = false;
    p.path[0] = 0;
    char path[PATH_MAX_CHARS + 2];
    const int n = std::snprintf(path, sizeof path, "%s%s", dir ? dir : "", p.name);
    // A path too long for the table is not found, never cut.
    if (n < 0 || n > PATH_MAX_CHARS) continue;
    if (eng_file_check(path, 4) != 0) continue;
    srv_logf(2, "krel: language pack %s", path);
    std::memcpy(p.path, path, size_t(n) + 1);
    p.installed = true;
    found++;
  }
  return found;
}

int32_t api_current_lang() { return g_current_lang; }

int32_t tp_get_langs(lang_id* ids, int32_t* count) {
  if (!count) return -1;
  int32_t n = 0;
  for (const lang_pack& p : g_packs)
    if (p.installed) ids[n++] = lang_id(p.id);
  *count = n;
  return 0;
}

int32_t tp_load_language(int32_t id) {
  const lang_pack* p = pack_of(id);
  if (!p) return op_fail(API_ERR_LANGLIST, 0);
  FILE* f = std::fopen(p->installed ? p->path : p->name, "rb");
  if (!f) return op_fail(API_ERR_LANGREFUSED, 0);
  // The engine asks for the pack in many small pieces: a 64 KB buffer
  // hands them out of one block that stays in the cache (pieces of its
  // size and more go straight from the file to their place). Without it
  // the stream keeps its default buffer.
  std::setvbuf(f, nullptr, _IOFBF, 64 * 1024);
  KDL_IOP iop{};
  iop.handle = f;
  iop.read = iop_read;
  iop.getc = iop_getc;
  iop.error = iop_error;
  iop.eof = iop_eof;
  iop.empty = iop_eof;
  iop.exhausted = iop_error;
  iop.write = iop_write;
  iop.kind = IOP_KIND_STREAM;
  const int32_t got = D_AddLanguage(&iop);
  std::fclose(f);
  if (got < 0) {
    srv_logf(1, "%d %s %d D_AddLanguage failed", __LINE__, "api_lang", int(got));
    // A pack the engine refused leaves nothing loaded behind.
    D_RemoveLanguage(id);
    return op_fail(0, got);
  }
  if (got != id) srv_log("tp_load_lang:land id in != lang id out!!", 1);
  g_current_lang = got;
  TAGOBJ lang{4, got, 0, nullptr};
  const int rc = D_SetRegion(0, 1, &lang, nullptr);
  if (rc < 0) {
    srv_logf(1, "%d %s %d D_SetRegion failed", __LINE__, "api_lang", rc);
    return op_fail(0, rc);
  }
  return 0;
}

int32_t tp_remove_language(int32_t id) {
  if (!pack_of(id)) {
    api_set_error(0, API_ERR_LANGLIST);
    return -1;
  }
  const int32_t rc = D_RemoveLanguage(id);
  if (rc < 0) {
    api_set_error(0, rc);
    srv_logf(1, "%d %s %d D_RemoveLanguage failed", __LINE__, "api_lang", int(rc));
    return -1;
  }
  return 0;
}

void api_lex_reset() {
  g_carry_len = 0;
  g_carry[0] = 0;
  g_carry_overlong = false;
}

int32_t tp_load_lex() {
  int32_t in_pump = 0;
  const int32_t top = context_top(&in_pump);
  if ((top != 0 && top != 1) || in_pump) {
    api_set_error(0, API_ERR_STATE);
    return -1;
  }
  if (g_current_lang == 0) {
    api_set_error(0, API_ERR_LANGREFUSED);
    return -1;
  }
  api_lex_reset();
  context_push(CTX_LEXICON);
  context_push(CTX_PUMP);
  api_send_aen();
  return g_current_lang;
}

int32_t api_lex_next_line(const uint8_t** data, int32_t* length) {
  const uint8_t* p = *data;
  int32_t n = *length;
  // Line ends before the line are passed over.
  while (n > 0 && g_carry_len == 0 && !g_carry_overlong && (*p == '\n' || *p == '\r')) p++, n--;
  while (n > 0 && *p != '\n' && *p != '\r') {
    if (g_carry_len < LINE_MAX_CHARS) g_carry[g_carry_len++] = char(*p);
    else g_carry_overlong = true;
    p++, n--;
  }
  const bool ended = n > 0;  // a line end follows in this block
  *data = p;
  *length = n;
  return ended ? 1 : 0;
}

int32_t addlexlist(const uint8_t* data, int32_t length) {
  if (length < 0) {
    api_set_error(0, API_ERR_BADARG);
    return -1;
  }
  if (length == 0) {
    // The empty block ends the list: a last line without its line end.
    const int32_t rc = (g_carry_len > 0 || g_carry_overlong) ? add_carried_line() : 0;
    if (rc == 0) {
      context_pop();
      context_pop();
    }
    return rc;
  }
  while (length > 0) {
    if (!api_lex_next_line(&data, &length)) return 0;  // the line goes on in the next block
    if (add_carried_line() != 0) return -1;
  }
  return 0;
}

int32_t tp_remove_lex(int32_t id) {
  const int32_t rc = D_RemoveLexicon(id);
  if (rc >= 0) return 0;
  if (rc == -120) api_set_error(0, API_ERR_STATE);
  else if (rc == -320) api_set_error(0, API_ERR_LANGLIST);
  else {
    api_set_error(0, API_ERR_GENERAL);
    srv_logf(1, "%d %s %d D_RemoveLexicon failed", __LINE__, "api_lang", int(rc));
  }
  return -1;
}
