// srv_frame.cpp: the server frame: options, the window and its
// procedure, the log with its destinations and page, the nested pump.
//
//   Options    srv_parse_options, srv_options_reset
//   Entry      srv_main, srv_window_create, srv_wndproc, srv_server_dir,
//              srv_startup, srv_post_ended
//   Log        srv_log, srv_logf, srv_trace, srv_log_in, srv_log_out,
//              srv_log_window_add, srv_log_close, srv_debug_output
//   Pump       srv_message_pump, srv_pump_wait_message, srv_pump_source_set
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process.h"
#include "platform/status.h"
#include "protocol/api_errors.h"
#include "api_lang.h"
#include "server.h"

srv_options g_srv;
srv_log_page g_srv_page;

namespace {

plat_hwnd g_window = 0;
uint32_t g_rpc_message = 0;  // "QelRpcMes", 16 bits
char g_dir[SRV_DIR_MAX];
FILE *g_log_file = nullptr;
int32_t g_pump_depth = 0;
int32_t g_last_proc = -1;
srv_call_source g_source = nullptr;

const srv_option kOptionTable[4] = {
    {'v', SRV_OPT_INT, &g_srv.log_level},
    {'s', SRV_OPT_INT, &g_srv.trace_level},
    {'e', SRV_OPT_INT, &g_srv.log_dest},
    {'W', SRV_OPT_STRING, g_srv.window_mode},
};

// The decimal value at p: leading white space and a sign allowed, stops
// at the first non-digit, no digits give 0 (held to 32 bits).
int32_t option_number(const char *p) {
  while (*p == ' ' || *p == '\t')
    p++;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+')
    p++;
  int64_t v = 0;
  while (*p >= '0' && *p <= '9' && v < INT32_MAX) {
    v = v * 10 + (*p - '0');
    p++;
  }
  if (v > INT32_MAX)
    v = INT32_MAX;
  return static_cast<int32_t>(negative ? -v : v);
}

}  // namespace

// ---- options -----------------------------------------------------------------

void srv_options_reset() {
  g_srv.log_level = 3;
  g_srv.trace_level = 1;
  g_srv.log_dest = SRV_LOG_NONE;
  g_srv.window_mode[0] = '\0';
}

namespace {

// The walk of srv_parse_options: with apply, the values are stored.
// Returns the first word that begins with '-' and names no option of
// the table (a value's own word is never one), or nullptr.
const char *options_walk(const char *text, const srv_option *table, int32_t count, bool apply) {
  const char *p = text != nullptr ? text : "";
  const char *unknown = nullptr;
  while (*p != '\0') {
    if (*p == ' ') {
      p++;
      continue;
    }
    if (*p == '-') {
      const srv_option *o = nullptr;
      for (int32_t i = 0; i < count && p[1] != '\0'; i++)
        if (table[i].letter == p[1])
          o = &table[i];
      if (o == nullptr && unknown == nullptr)
        unknown = p;
      if (o != nullptr) {
        p += 2;
        if (o->kind == SRV_OPT_FLAG) {
          if (apply)
            *static_cast<int32_t *>(o->variable) = 1;
        } else {
          while (*p == ' ')
            p++;
          if (apply && o->kind == SRV_OPT_INT) {
            *static_cast<int32_t *>(o->variable) = option_number(p);
          } else if (apply) {
            // At most 80 characters, cut at the first blank; the variable
            // holds 80 and the terminator.
            char *dst = static_cast<char *>(o->variable);
            size_t n = 0;
            while (n < SRV_WINMODE_MAX && p[n] != '\0' && p[n] != ' ') {
              dst[n] = p[n];
              n++;
            }
            dst[n] = '\0';
          }
        }
        // The rest of the value's word is skipped as an ordinary word.
      }
    }
    while (*p != '\0' && *p != ' ')
      p++;
  }
  return unknown;
}

}  // namespace

int32_t srv_parse_options(const char *text, const srv_option *table, int32_t count) {
  options_walk(text, table, count, true);
  return 0;
}

const char *srv_unknown_option(const char *text, const srv_option *table, int32_t count) {
  return options_walk(text, table, count, false);
}

const char srv_usage_text[] =
    "usage: krelsvc [-v level] [-s level] [-e destination] [-W mode]\n"
    "  -v level        log level (default 3)\n"
    "  -s level        trace level of the scanner driver's lines (default 1)\n"
    "  -e destination  0 no log (default), 1 the log page, 2 debug output,\n"
    "                  3 debug output with CR LF, 4 the file krelhost.log\n"
    "  -W mode         H hidden, I minimised\n";

// ---- log ---------------------------------------------------------------------

void srv_debug_output(const char *text) { std::fputs(text, stderr); }

void srv_log_window_add(const char *text) {
  uint16_t limit = g_srv_page.visible > 0 && g_srv_page.visible < SRV_PAGE_LINES
                       ? g_srv_page.visible
                       : static_cast<uint16_t>(SRV_PAGE_LINES);
  if (g_srv_page.next >= limit) {
    std::memset(g_srv_page.lines, 0, sizeof g_srv_page.lines);
    g_srv_page.next = 0;
  }
  std::snprintf(g_srv_page.lines[g_srv_page.next], SRV_PAGE_WIDTH + 1, "%s", text);
  g_srv_page.next++;
  if (srv_window_mode() != 'H' && std::getenv("QELDEBUG") != nullptr)
    std::fprintf(stderr, "%s\n", text);  // the page is "shown"
}

void srv_log(const char *text, int32_t level) {
  if (text == nullptr || level > g_srv.log_level)
    return;
  int32_t dest = g_srv.log_dest;
  if (dest < SRV_LOG_PAGE || dest > SRV_LOG_FILE)
    return;
  // The caller's text is not changed: the line feed is dropped in a copy.
  std::string line(text);
  if (!line.empty() && line.back() == '\n')
    line.pop_back();
  switch (dest) {
  case SRV_LOG_PAGE:
    srv_log_window_add(line.c_str());
    break;
  case SRV_LOG_DEBUG:
    srv_debug_output(line.c_str());
    break;
  case SRV_LOG_DEBUG_CRLF:
    srv_debug_output(line.c_str());
    srv_debug_output("\r\n");
    break;
  case SRV_LOG_FILE:
    if (g_log_file == nullptr)
      g_log_file = std::fopen(SRV_LOG_FILE_NAME, "ab");
    if (g_log_file == nullptr)
      return;  // dropped; the next line tries again
    std::fwrite(line.data(), 1, line.size(), g_log_file);
    std::fwrite("\r\n", 1, 2, g_log_file);
    break;
  default:
    break;
  }
}

void srv_logf(int32_t level, const char *format, ...) {
  // Nothing is formatted for a line no destination takes (the progress
  // callback logs at every sweep).
  if (level > g_srv.log_level || g_srv.log_dest < SRV_LOG_PAGE || g_srv.log_dest > SRV_LOG_FILE)
    return;
  char buf[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  srv_log(buf, level);
}

void srv_trace(const char *text, int32_t level) {
  if (level <= g_srv.trace_level)
    srv_log(text, 0);
}

void srv_log_in(int32_t proc, const char *text) {
  if (g_srv.log_level == 2)
    srv_logf(2, "%dIN", proc);
  else if (g_srv.log_level == 3)
    srv_log(text, 3);
}

void srv_log_out(int32_t proc, const char *text) {
  if (g_srv.log_level == 2)
    srv_logf(2, "%dOUT", proc);
  else if (g_srv.log_level == 3)
    srv_log(text, 3);
  g_last_proc = proc;
}

int32_t srv_last_proc() { return g_last_proc; }

void srv_log_close() {
  if (g_log_file != nullptr) {
    std::fclose(g_log_file);
    g_log_file = nullptr;
  }
}

// ---- window ------------------------------------------------------------------

plat_hwnd srv_window() { return g_window; }

char srv_window_mode() {
  char c = g_srv.window_mode[0];
  return c == 'H' || c == 'I' ? c : 0;
}

void srv_server_dir(const char *module_path, char *buf) {
  static const char kName[] = "krelsvc";
  std::string path = module_path != nullptr ? module_path : "";
  size_t n = sizeof kName - 1;
  bool ours = path.size() >= n && strcasecmp(path.c_str() + path.size() - n, kName) == 0;
  std::string dir = ours ? path.substr(0, path.size() - n) : SRV_DEFAULT_DIR;
  if (ours && dir.size() >= SRV_DIR_MAX)
    dir = SRV_DEFAULT_DIR;  // a directory that does not fit is not ours to cut
  std::snprintf(buf, SRV_DIR_MAX, "%s", dir.c_str());
}

const char *srv_dir() { return g_dir; }

void srv_startup(const char *dir) {
  context_reset(CTX_NONE);
  srv_log(api_version_text, 0);
  api_lang_scan(dir);
}

int32_t srv_wndproc(plat_hwnd win, uint32_t msg, uint32_t wparam, uint32_t lparam) {
  if (g_rpc_message != 0 && msg == g_rpc_message) {
    srv_on_rpc_message(win, wparam, lparam);
    return 0;
  }
  switch (msg) {
  case WM_CREATE: {
    // Streams the server opens are binary already on this system.
    char path[4096];
    int n = plat_module_path(path, sizeof path);
    srv_server_dir(n > 0 ? path : "", g_dir);
    srv_startup(g_dir);
    return 0;
  }
  case WM_SIZE:
  case WM_PAINT:
    return 0;  // the page is kept in memory; nothing is drawn
  case WM_COMMAND:
    return 0;  // the About box (command 101) is not drawn either
  case WM_DESTROY:
    sn_u_unload();
    srv_log_close();
    plat_post_quit(0);
    return 0;
  default:
    return plat_def_proc(win, msg, wparam, lparam);
  }
}

int32_t srv_window_create() {
  g_rpc_message = plat_register_message(SHM_MESSAGE_NAME) & 0xFFFFu;
  g_srv_page.line_height = 16;
  g_srv_page.visible = SRV_PAGE_LINES;
  if (plat_win_create(SHM_SERVER_CLASS, SHM_SERVER_TITLE, srv_wndproc, &g_window) != PLAT_OK)
    return 0;
  return 1;
}

void srv_post_ended() {
  if (g_svc != nullptr && g_svc->client != 0)
    plat_post(g_svc->client, g_rpc_message, SHM_REPLY_ENDED, 0);
}

int srv_main(int argc, char **argv) {
  // The command line (at most 79 characters) from the program's words.
  std::string line;
  for (int i = 1; i < argc; i++) {
    if (i > 1)
      line += ' ';
    line += argv[i];
  }
  char cmdline[SRV_CMDLINE_MAX];
  std::snprintf(cmdline, sizeof cmdline, "%s", line.c_str());
  // A word naming no option, in the line as it is read, is refused before
  // anything starts: no window, no run directory entry. Help asked for is
  // not an error.
  if (const char *bad = srv_unknown_option(cmdline, kOptionTable, 4)) {
    const char *end = std::strchr(bad, ' ');
    const int n = static_cast<int>(end != nullptr ? end - bad : std::strlen(bad));
    const std::string word(bad, static_cast<size_t>(n));
    if (word == "-h" || word == "--help") {
      std::fputs(srv_usage_text, stdout);
      return 0;
    }
    std::fprintf(stderr, "krelsvc: unknown option '%s'\n%s", word.c_str(), srv_usage_text);
    return 2;
  }
  srv_options_reset();
  srv_parse_options(cmdline, kOptionTable, 4);
  srv_host_install();
  if (!srv_window_create())
    return 0;
  plat_msg m;
  int rc;
  while ((rc = plat_get(&m, 0, 0, 0)) > 0)
    plat_dispatch(&m);
  return rc == 0 ? static_cast<int>(m.wparam) : 0;
}

// The table srv_main applies (tests parse with it too).
const srv_option *srv_option_table() { return kOptionTable; }

// ---- pump --------------------------------------------------------------------

namespace {

// Takes the next message (waiting when asked); a quit ends the process.
bool pump_take(plat_msg *m, bool wait) {
  if (wait) {
    int rc = plat_get(m, 0, 0, 0);
    if (rc == 0) {
      srv_log_close();
      std::exit(static_cast<int>(m->wparam));
    }
    return rc > 0;
  }
  int rc = plat_peek(m, 0, 0, 0, PLAT_PM_REMOVE);
  if (rc == 1 && m->msg == WM_QUIT) {
    srv_log_close();
    std::exit(static_cast<int>(m->wparam));
  }
  return rc == 1;
}

}  // namespace

void srv_pump_source_set(srv_call_source source) { g_source = source; }

void srv_message_pump(int32_t mode) {
  if (g_pump_depth != 0)
    return;
  g_pump_depth = 1;
  plat_msg m;
  if (g_source != nullptr) {
    if (mode == 0) {
      g_source(0);
    } else {
      context_push(CTX_PUMP);
      while (g_source(1) != 0 && svc_last_proc_is_status() && !api_cancel_requested()) {
      }
      context_pop();
    }
  } else if (mode == 0) {
    while (pump_take(&m, false)) {
      plat_dispatch(&m);
      if (m.msg == g_rpc_message)
        break;  // one client call a sweep
    }
  } else {
    context_push(CTX_PUMP);
    bool served = false;
    while (pump_take(&m, true)) {
      plat_dispatch(&m);
      if (m.msg == g_rpc_message)
        served = true;
      if (served && (!svc_last_proc_is_status() || api_cancel_requested()))
        break;
    }
    context_pop();
  }
  g_pump_depth = 0;
}

int32_t srv_pump_active() { return g_pump_depth != 0 ? 1 : 0; }

void srv_pump_wait_message() {
  if (g_source != nullptr) {
    g_source(1);
    return;
  }
  plat_msg m;
  if (pump_take(&m, true))
    plat_dispatch(&m);
}
