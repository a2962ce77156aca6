// session.cpp: recording and reading API errors.
//
//   map_engine_error, session_errno, clnt_last_error, clnt_set_last_error,
//   session_valid
#include "session.h"

#include "protocol/api_errors.h"

namespace {
int32_t g_last_error = 0;
}

bool session_valid(const session_record *s) {
  return s != nullptr && s != reinterpret_cast<const session_record *>(intptr_t(-1));
}

int32_t map_engine_error(session_record *s, int32_t code) {
  int32_t e = api_error_translate(code);
  g_last_error = e;
  if (session_valid(s))
    s->api_error = e;
  return 0;
}

int32_t session_errno(const session_record *s) {
  int32_t e = session_valid(s) ? s->api_error : g_last_error;
  if (e == -130)
    return API_ERR_NOMEM;
  if (e < 0)
    return API_ERR_GENERAL;
  return e;
}

int32_t clnt_last_error() { return g_last_error; }
void clnt_set_last_error(int32_t e) { g_last_error = e; }
