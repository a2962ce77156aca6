// fxhost.cpp: a small fax application that loads the send-fax wizard.
//
// Loads libsendpilot.so, gives it a main window, settings, a phonebook and
// the "Sendara.SendFax" object, runs the wizard from a script (or from the
// terminal) and prints the dispatch calls and the job.
//
//   fxhost [options] SCRIPT     actions from a file ("-": standard input)
//   fxhost [options] --terminal actions typed at a prompt
// Options:
//   --settings FILE    settings (read, and written by the wizard)
//   --phonebook FILE   phonebook (entries the wizard adds are written back)
//   --no-session       run without a phonebook data session
//   --print-item N     the item to print (a print job when N > 0)
//   --spool FILE       file the object appends each sent job to
//   --send-answer N    what Send answers (1 means failure)
//   --fail-call N      the N-th call on the job object fails
//   --prefix TEXT      a fixed dialling prefix instead of the location's
//   --now "YYYY-MM-DD HH:MM:SS"   the clock the wizard sees
//   --log FILE         file the dispatch calls are written to, one a line
//   --cover FILE=TEXT  adds a cover page to the user's cover page list
//   --plugin PATH      the library to load
//   --quiet            print only the result, the calls and the job
//   --help             what the options and the script lines are
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fxkit/automation.h"
#include "fxkit/kit.h"
#include "fxkit/phonebook.h"
#include "platform/dynlib.h"
#include "platform/registry.h"
#include "platform/status.h"
#include "sendpilot/sendpilot.h"

namespace {

struct host_options {
  std::string script, settings, phonebook, spool, log, plugin = SENDPILOT_DEFAULT_PATH, prefix,
      now;
  std::vector<std::string> covers;  // "FILE=TEXT"
  bool terminal = false, no_session = false, quiet = false, have_prefix = false;
  int print_item = 0, send_answer = 0, fail_call = 0;
};

constexpr const char* kUsage =
    "usage: fxhost [--settings F] [--phonebook F] [--no-session] [--print-item N]\n"
    "              [--spool F] [--log F] [--send-answer N] [--fail-call N] [--prefix P]\n"
    "              [--now \"Y-M-D H:M:S\"] [--cover FILE=TEXT]... [--plugin PATH]\n"
    "              [--quiet] (SCRIPT | - | --terminal)\n"
    "       fxhost --help\n";

constexpr const char* kHelp =
    "Runs the send-fax wizard the way the fax application does, on a scripted\n"
    "user, then prints the dispatch calls the wizard made and the fax job.\n"
    "\n"
    "  SCRIPT             file of actions, one a line (\"-\": standard input)\n"
    "  --terminal         type the actions at the \"> \" prompt instead\n"
    "  --settings F       settings file (\"SECTION ITEM VALUE\" lines); the wizard\n"
    "                     writes its own settings back to it\n"
    "  --phonebook F      phonebook file; entries the wizard adds are written back\n"
    "  --no-session       no phonebook at all\n"
    "  --print-item N     N > 0: a print job (the item to print is attached)\n"
    "  --spool F          the job is appended to F when it is sent\n"
    "  --log F            the dispatch calls are written to F, one a line\n"
    "  --send-answer N    what Send answers (1 means the submission failed)\n"
    "  --fail-call N      the N-th call on the job object fails (from 1)\n"
    "  --prefix P         a fixed dialling prefix (\"\" for none) instead of the\n"
    "                     current dialing location's\n"
    "  --now \"Y-M-D H:M:S\" the clock the wizard sees\n"
    "  --cover FILE=TEXT  adds a cover page (shown as TEXT, sent as FILE) to the\n"
    "                     user's cover page list in the registry\n"
    "  --plugin PATH      the wizard library to load\n"
    "  --quiet            print only the result, the calls and the job\n"
    "\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Adds a cover page value to the user's cover page list.
bool add_cover(const std::string& spec) {
  size_t eq = spec.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  std::string name = spec.substr(0, eq), text = spec.substr(eq + 1);
  plat_handle key = 0;
  if (plat_reg_create(PLAT_HKEY_CURRENT_USER, "Software\\Corvane\\Sendara\\7.0\\Wizard Cover Pages",
                      &key) != PLAT_OK)
    return false;
  bool ok = plat_reg_set_value(key, name.c_str(), PLAT_REG_SZ,
                               reinterpret_cast<const uint8_t*>(text.c_str()),
                               (uint32_t)text.size() + 1) == PLAT_OK;
  plat_reg_close(key);
  return ok;
}

bool parse_int(const char* s, int* out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (!*s || *end || v < -2147483647L - 1 || v > 2147483647L) return false;
  *out = (int)v;
  return true;
}

bool parse_now(const char* s, std::time_t* out) {
  std::tm t{};
  int n = std::sscanf(s, "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                      &t.tm_min, &t.tm_sec);
  if (n != 6) return false;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_isdst = -1;
  *out = std::mktime(&t);
  return *out != (std::time_t)-1;
}

}  // namespace

int main(int argc, char** argv) {
  host_options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](std::string* dst) {
      if (i + 1 >= argc) return false;
      *dst = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--settings") { if (!value(&o.settings)) return usage(); }
    else if (a == "--phonebook") { if (!value(&o.phonebook)) return usage(); }
    else if (a == "--spool") { if (!value(&o.spool)) return usage(); }
    else if (a == "--log") { if (!value(&o.log)) return usage(); }
    else if (a == "--cover") { if (!value(&v)) return usage(); o.covers.push_back(v); }
    else if (a == "--help" || a == "-h") { std::fputs(kUsage, stdout); std::fputs(kHelp, stdout); std::fputs(kit_script_help(), stdout); return 0; }
    else if (a == "--plugin") { if (!value(&o.plugin)) return usage(); }
    else if (a == "--now") { if (!value(&o.now)) return usage(); }
    else if (a == "--prefix") { if (!value(&o.prefix)) return usage(); o.have_prefix = true; }
    else if (a == "--print-item") { if (!value(&v) || !parse_int(v.c_str(), &o.print_item)) return usage(); }
    else if (a == "--fail-call") { if (!value(&v) || !parse_int(v.c_str(), &o.fail_call)) return usage(); }
    else if (a == "--send-answer") { if (!value(&v) || !parse_int(v.c_str(), &o.send_answer)) return usage(); }
    else if (a == "--no-session") o.no_session = true;
    else if (a == "--terminal") o.terminal = true;
    else if (a == "--quiet") o.quiet = true;
    else if (!a.empty() && a[0] == '-' && a != "-") return usage();
    else if (o.script.empty()) o.script = a;
    else return usage();
  }
  if (o.script.empty() && !o.terminal) return usage();
  for (const std::string& c : o.covers)
    if (!add_cover(c)) {
      std::fprintf(stderr, "fxhost: cannot add the cover page \"%s\" (FILE=TEXT)\n", c.c_str());
      return 1;
    }

  kit_app* app = kit_app_new();
  if (!o.settings.empty() && kit_settings_load(&app->settings, o.settings.c_str()) != KIT_OK) {
    std::fprintf(stderr, "fxhost: cannot read the settings %s\n", o.settings.c_str());
    kit_app_free(app);
    return 1;
  }
  if (!o.now.empty() && !parse_now(o.now.c_str(), &app->now)) {
    kit_app_free(app);
    return usage();
  }
  FILE* script = nullptr;
  if (o.terminal || o.script == "-") {
    app->in = stdin;
    app->interactive = o.terminal;
  } else {
    script = std::fopen(o.script.c_str(), "rb");
    if (!script) {
      std::fprintf(stderr, "fxhost: cannot open the script %s\n", o.script.c_str());
      kit_app_free(app);
      return 1;
    }
    app->in = script;
  }
  app->out = o.quiet ? nullptr : stdout;

  sendfax_config cfg;
  cfg.send_answer = o.send_answer;
  cfg.fail_call = o.fail_call;
  cfg.spool_path = o.spool;
  if (o.have_prefix) {
    cfg.prefix_source = 1;
    cfg.prefix_required = !o.prefix.empty();
    cfg.prefix = o.prefix;
  }
  sendfax_register(app, cfg);

  IPL_Memory* session = nullptr;
  if (!o.no_session) {
    int bad = 0;
    int st = o.phonebook.empty() ? pb_session_parse("", 0, "", &session, &bad)
                                 : pb_session_load(o.phonebook.c_str(), &session, &bad);
    if (st != PL_OK) {
      std::fprintf(stderr, "fxhost: cannot read the phonebook %s (line %d)\n", o.phonebook.c_str(),
                   bad);
      if (script) std::fclose(script);
      kit_app_free(app);
      return 1;
    }
  }

  plat_handle lib = 0;
  void* init_sym = nullptr;
  void* exec_sym = nullptr;
  if (plat_lib_open(o.plugin.c_str(), &lib) != PLAT_OK ||
      plat_lib_sym(lib, "InitSENDPILOT", &init_sym) != PLAT_OK ||
      plat_lib_sym(lib, "ExecuteFaxWizard", &exec_sym) != PLAT_OK) {
    std::fprintf(stderr, "fxhost: cannot load %s: %s\n", o.plugin.c_str(), plat_lib_error());
    if (lib) plat_lib_close(lib);
    if (session) session->Release();
    if (script) std::fclose(script);
    kit_app_free(app);
    return 1;
  }
  auto init = reinterpret_cast<InitSENDPILOT_fn>(init_sym);
  auto execute = reinterpret_cast<ExecuteFaxWizard_fn>(exec_sym);

  kit_wnd* main_window = kit_create_window(app, nullptr, KIT_MAIN, 1, "Sendara", 0);
  if (o.terminal && !o.quiet)
    std::printf("Send-fax wizard at the terminal: type one action a line at the \"> \" prompt\n"
                "(\"help\" lists them, e.g. \"next\", \"type 26915 Alice\", \"click 26919\").\n"
                "What each action changes is shown; \"show\" prints the whole page.\n"
                "End with \"finish\" (send) or \"cancel\"; the job is then printed.\n\n");
  init();
  int result = execute(main_window, session, o.print_item);

  std::printf("wizard result: %d\n", result);
  int status = 0;
  if (!o.log.empty()) {
    FILE* log = std::fopen(o.log.c_str(), "wb");
    if (sendfax_object* job = sendfax_last(app); log && job)
      for (const sendfax_call& c : sendfax_calls(job))
        std::fprintf(log, "%s\n", sendfax_call_text(c).c_str());
    if (!log || std::fclose(log) != 0) {
      std::fprintf(stderr, "fxhost: cannot write the log %s\n", o.log.c_str());
      status = 1;
    }
  }
  if (sendfax_object* job = sendfax_last(app)) {
    std::printf("calls:\n");
    for (const sendfax_call& c : sendfax_calls(job))
      std::printf("  %s  %s\n", sendfax_call_text(c).c_str(), sendfax_member_name(c.dispid));
    std::fputs(sendfax_job_text(sendfax_job_of(job)).c_str(), stdout);
  } else {
    std::printf("no job object\n");
  }
  unsigned show_send = kit_register_message("show send dialog");
  for (const kit_msg& m : main_window->posted)
    if (m.msg == show_send) std::printf("posted: show send dialog\n");
  for (const kit_box& b : app->boxes)
    std::printf("box: %s: %s -> %d\n", b.caption.c_str(), b.text.c_str(), b.answer);
  for (const std::string& t : app->trace) std::printf("note: %s\n", t.c_str());
  if (!o.settings.empty()) std::printf("settings:\n%s", kit_settings_text(&app->settings).c_str());
  if (session && !o.phonebook.empty())
    std::printf("phonebook:\n%s", pb_session_text(session).c_str());

  if (session) session->Release();
  kit_app_free(app);
  plat_lib_close(lib);
  if (script) std::fclose(script);
  return status;
}
