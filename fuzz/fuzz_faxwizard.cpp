// fuzz_faxwizard.cpp: the send-fax wizard's readers of outside bytes.
//
// The first byte chooses the reader, the rest is its input:
//   0  settings text: parsed, written and parsed again to the same text
//   1  phonebook text: parsed, written and parsed again to the same text;
//      every book and entry opened and its properties read
//   2  script lines: each line parsed
//   3  a whole wizard run driven by the bytes as its script
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fxkit/automation.h"
#include "fxkit/kit.h"
#include "fxkit/phonebook.h"
#include "fxkit/settings.h"
#include "sendpilot/sendpilot.h"

namespace {

// Rows are separated by newlines. wizard_case parses this text with sizeof kBook - 1, which leaves
// out the terminating NUL.
const char kBook[] =
    "book 0b01 Office\nprop 67000003 0x100\nperson 0a01 Alice Smith\nprop 661F001E 1\n"
    "prop 6620001E 555\nprop 6621001E 5551234\nprop 6666101E Home|Work\nprop 66631002 1|2\n"
    "prop 66641002 0|1\nprop 66651002 0|1\ngroup 0a03 Sales\nbook 0b02 Private\n"
    "person 0c0d0e Carol\n";

// Input the parser refuses ends the case quietly, but refusing the writer's own output aborts. The
// two written texts are compared, not the input, which may spell the same settings differently.
void settings_case(const char* p, size_t n) {
  kit_settings s;
  int bad = 0;
  if (kit_settings_parse(&s, p, n, &bad) != KIT_OK) return;
  std::string t = kit_settings_text(&s);
  kit_settings again;
  if (kit_settings_parse(&again, t.data(), t.size(), &bad) != KIT_OK) abort();
  if (kit_settings_text(&again) != t) abort();
}

// Recursion stops at two levels: books listed at depth 0 are entered with depth 1, and a book
// found there is opened and read but not entered. Each listed row must carry an entry id that
// opens, or the run aborts.
void walk(IPL_Memory* s, IPL_Prop* container, int depth) {
  IPL_Table* t = nullptr;
  if (container->GetContentsTable(0, &t) != PL_OK || !t) return;
  for (int i = 0; i < t->GetRowCount(); i++) {
    const pl_value* id = pl_find(*t->GetRow(i), PR_ENTRYID);
    if (!id) abort();
    uint32_t type = 0;
    IPL_Prop* o = nullptr;
    if (s->OpenEntry((uint32_t)id->bin.size(), id->bin.data(), IID_PLUnknown, 0, &type, &o) != PL_OK)
      abort();
    PString name;
    PDL_GetOnePropPString(o, PR_DISPLAY_NAME, name);
    pl_value* v = nullptr;
    // An entry may lack this property; the buffer is freed only when the read succeeded.
    if (PDL_GetOnePropz(o, 0x66631002, &v) == PL_OK) o->FreeBuffer(v);
    if (type == PL_BOOK && depth == 0) walk(s, o, 1);
    o->Release();
  }
  t->Release();
}

// The text is taken before the walk and outlives the first session, so the second parse depends on
// nothing from it.
void phonebook_case(const char* p, size_t n) {
  IPL_Memory* s = nullptr;
  int bad = 0;
  if (pb_session_parse(p, n, "", &s, &bad) != PL_OK) return;
  std::string t = pb_session_text(s);
  uint32_t type = 0;
  IPL_Prop* root = nullptr;
  if (s->OpenEntry(0, nullptr, IID_PLContainer, 0, &type, &root) == PL_OK) {
    walk(s, root, 0);
    root->Release();
  }
  s->Release();
  IPL_Memory* again = nullptr;
  if (pb_session_parse(t.data(), t.size(), "", &again, &bad) != PL_OK) abort();
  if (pb_session_text(again) != t) abort();
  again->Release();
}

// The newline is left out of the length passed on. For "a\n\nb" the lengths are 1, 0 and 1; a last
// line without a newline ends at n.
void script_case(const char* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    size_t e = i;
    while (e < n && p[e] != '\n') e++;
    kit_action a;
    kit_parse_action(p + i, e - i, &a);
    i = e + 1;
  }
}

void wizard_case(const char* p, size_t n) {
  kit_app* app = kit_app_new();
  sendfax_register(app, sendfax_config());
  kit_settings_set(&app->settings, KIT_SECTION_LOCATIONS, 1, "Home|9");
  kit_settings_set(&app->settings, KIT_SECTION_LOCATIONS, 2, "Work|");
  kit_settings_set(&app->settings, KIT_SECTION_LOCATIONS, 0, "Home");
  app->now = 1780000000;
  IPL_Memory* s = nullptr;
  int bad = 0;
  pb_session_parse(kBook, sizeof kBook - 1, "", &s, &bad);
  kit_wnd* main_window = kit_create_window(app, nullptr, KIT_MAIN, 1, "Sendara", 0);
  // The script is queued before the wizard starts, since ExecuteFaxWizard is the call that
  // consumes it.
  kit_ui_script(app, std::string(p, n));
  // The first script byte also picks the last argument: 'a' (0x61, odd) gives 5, 'b' gives 0.
  ExecuteFaxWizard(main_window, s, n > 0 && (p[0] & 1) ? 5 : 0);
  s->Release();
  kit_app_free(app);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // libFuzzer calls this once before any input; the final 1 replaces a value already in the
  // environment.
  setenv("KREL_REG_HKCU", "/nonexistent/fuzz-registry", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The limit counts the selector byte, so a reader gets at most 65535 bytes, possibly none.
  if (size == 0 || size > 65536) return 0;
  const char* p = reinterpret_cast<const char*>(data + 1);
  size_t n = size - 1;
  switch (data[0] % 4) {
    case 0: settings_case(p, n); break;
    case 1: phonebook_case(p, n); break;
    case 2: script_case(p, n); break;
    default: wizard_case(p, n); break;
  }
  return 0;
}
