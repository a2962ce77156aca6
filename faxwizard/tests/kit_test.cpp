// kit_test.cpp: the kit's readers and helpers: settings text, phonebook
// text and its session, script lines, number and name break-down, the
// time and date controls' formats.
#include <gtest/gtest.h>

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "fxkit/automation.h"
#include "fxkit/kit.h"
#include "fxkit/phonebook.h"
#include "fxkit/settings.h"

namespace {

std::string read_file(const std::string& path) {
  std::string s;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

int rm_fn(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}

struct temp_dir {
  std::string path;
  temp_dir() {
    char t[] = "/tmp/fxkit.XXXXXX";
    path = mkdtemp(t) ? t : "";
  }
  ~temp_dir() { nftw(path.c_str(), rm_fn, 16, FTW_DEPTH | FTW_PHYS); }
};

TEST(Settings, TextIsReadByLineAndWrittenBack) {
  const char text[] = "# wizard\r\n32220 32221 1\n\n1040 32080 yes\n1070 1 Home|9\n32220 32221 0\n";
  kit_settings s;
  int bad = -1;
  ASSERT_EQ(kit_settings_parse(&s, text, sizeof text - 1, &bad), KIT_OK);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(kit_settings_text(&s), "32220 32221 0\n1040 32080 yes\n1070 1 Home|9\n");
  kit_settings again;
  std::string t = kit_settings_text(&s);
  ASSERT_EQ(kit_settings_parse(&again, t.data(), t.size(), &bad), KIT_OK);
  EXPECT_EQ(kit_settings_text(&again), t);
}

TEST(Settings, MalformedTextIsRefusedWithItsLineAndNothingReplaced) {
  struct row {
    std::string text;
    int status, line;
  } rows[] = {
      {"1 2 3\nx 2 3\n", KIT_ERR_ARG, 2},
      {"1\n", KIT_ERR_ARG, 1},
      {"1 2x 3\n", KIT_ERR_ARG, 1},
      {"99999999999 1 2\n", KIT_ERR_ARG, 1},
      {"-1 2 3\n", KIT_ERR_ARG, 1},
      {"1 2 " + std::string(5000, 'v') + "\n", KIT_ERR_LIMIT, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text.substr(0, 20));
    kit_settings s;
    kit_settings_set(&s, 7, 7, "kept");
    int bad = 0;
    EXPECT_EQ(kit_settings_parse(&s, r.text.data(), r.text.size(), &bad), r.status);
    EXPECT_EQ(bad, r.line);
    ASSERT_NE(kit_settings_get(&s, 7, 7), nullptr);
    EXPECT_EQ(*kit_settings_get(&s, 7, 7), "kept");
  }
}

TEST(Settings, OrdinalCallsReadAndWriteTheBoundApplicationsFile) {
  temp_dir d;
  std::string path = d.path + "/settings.txt";
  kit_app* app = kit_app_new();
  ASSERT_EQ(kit_settings_load(&app->settings, path.c_str()), KIT_OK);  // missing: empty
  kit_app* prev = kit_bind_app(app);
  int v = 42;
  EXPECT_EQ(pkru_read_yesno(2, 1040, 32080, &v), 0);
  EXPECT_EQ(v, 42);  // a missing item leaves the value
  EXPECT_EQ(pkru_write_yesno(2, 32220, 32221, 1), 1);
  EXPECT_EQ(pkru_write_number(2, 32250, 32280, -3), 1);
  EXPECT_EQ(read_file(path), "32220 32221 1\n32250 32280 -3\n");
  EXPECT_EQ(pkru_read_yesno(2, 32220, 32221, &v), 1);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(pkru_read_number(2, 32250, 32280, &v), 1);
  EXPECT_EQ(v, -3);
  kit_settings_set(&app->settings, 1, 1, "maybe");
  kit_settings_set(&app->settings, 1, 2, "12a");
  v = 5;
  EXPECT_EQ(pkru_read_yesno(2, 1, 1, &v), 0);
  EXPECT_EQ(pkru_read_number(2, 1, 2, &v), 0);
  EXPECT_EQ(v, 5);
  kit_bind_app(nullptr);
  EXPECT_EQ(pkru_write_yesno(2, 1, 1, 1), 0);  // no application: nothing to write to
  kit_bind_app(prev);
  kit_app_free(app);
}

// Unreadable files are errors, never an empty or shorter text, and numbers
// beyond 32 bits are no numbers.
TEST(Settings, ReadErrorsAndNumbersBeyond32BitsAreRefused) {
  temp_dir d;
  kit_settings s;
  kit_settings_set(&s, 7, 7, "kept");
  EXPECT_EQ(kit_settings_load(&s, d.path.c_str()), KIT_ERR_IO);  // a directory
  ASSERT_NE(kit_settings_get(&s, 7, 7), nullptr);
  IPL_Memory* pb = nullptr;
  int bad = 0;
  EXPECT_EQ(pb_session_load(d.path.c_str(), &pb, &bad), PL_E_ARG);
  EXPECT_EQ(pb, nullptr);

  kit_app* app = kit_app_new();
  kit_app* prev = kit_bind_app(app);
  struct row {
    const char* text;
    int ok, value;
  } rows[] = {
      {"2147483647", 1, 2147483647}, {"-2147483648", 1, INT32_MIN}, {"2147483648", 0, 0},
      {"4294967297", 0, 0},          {"9999999999", 0, 0},          {"-2147483649", 0, 0},
  };
  for (const row& r : rows) {
    kit_settings_set(&app->settings, 9, 9, r.text);
    int v = 5;
    EXPECT_EQ(pkru_read_number(2, 9, 9, &v), r.ok) << r.text;
    EXPECT_EQ(v, r.ok ? r.value : 5) << r.text;
  }
  kit_bind_app(prev);
  kit_app_free(app);
}

// Lookups by (section, item) keep file order and the last value of a
// repeated item, also for items set after parsing.
TEST(Settings, ManyItemsKeepTheirOrderAndLastValue) {
  std::string text;
  for (int i = 0; i < 3000; i++) text += std::to_string(i % 1000) + " " + std::to_string(i % 7) + " v" + std::to_string(i) + "\n";
  kit_settings s;
  int bad = 0;
  ASSERT_EQ(kit_settings_parse(&s, text.data(), text.size(), &bad), KIT_OK);
  // (i % 1000, i % 7) repeats only with i + 7000: 3000 distinct items.
  EXPECT_EQ(s.items.size(), 3000u);
  ASSERT_NE(kit_settings_get(&s, 999, 2999 % 7), nullptr);
  EXPECT_EQ(*kit_settings_get(&s, 999, 2999 % 7), "v2999");
  std::string dup = "5 5 a\n6 6 b\n5 5 c\n";
  ASSERT_EQ(kit_settings_parse(&s, dup.data(), dup.size(), &bad), KIT_OK);
  EXPECT_EQ(kit_settings_get(&s, 999, 2999 % 7), nullptr);  // replaced whole
  kit_settings_set(&s, 6, 6, "B");
  kit_settings_set(&s, 1, 1, "new");
  EXPECT_EQ(kit_settings_text(&s), "5 5 c\n6 6 B\n1 1 new\n");
  EXPECT_EQ(*kit_settings_get(&s, 1, 1), "new");
}

TEST(Phonebook, TextRoundTripsThroughTheSession) {
  const char text[] =
      "book 0b01 Office\n"
      "prop 67000003 256\n"
      "person 0a01 Alice Smith\n"
      "prop 6621001E 5551234\n"
      "prop 6666101E Home|Work\n"
      "prop 66631002 1|-2\n"
      "prop 664A0002 18175\n"
      "prop 12340102 00ff10\n"
      "group 0a03 Sales Team\n"
      "book 0b02 Private\n"
      "person 0c0d0e Carol\n";
  IPL_Memory* s = nullptr;
  int bad = 0;
  ASSERT_EQ(pb_session_parse(text, sizeof text - 1, "", &s, &bad), PL_OK) << bad;
  std::string out = pb_session_text(s);
  EXPECT_EQ(out, std::string(text));
  s->Release();
}

TEST(Phonebook, MalformedTextIsRefusedWithItsLine) {
  struct row {
    const char* text;
    int line;
  } rows[] = {
      {"prop 3001001E x\n", 1},                     // a property before any object
      {"person 0a01 A\n", 1},                       // a person outside a book
      {"book 0b0 A\n", 1},                          // odd hex
      {"book zz A\n", 1},                           // not hex
      {"book 0b01 A\nbook 0b01 B\n", 2},            // the same id twice
      {"book 0b01 A\nshelf 01 B\n", 2},             // unknown word
      {"book 0b01 A\nprop 123456789 x\n", 2},       // tag too long
      {"book 0b01 A\nprop 66631002 1|x\n", 2},      // not a number
      {"book 0b01 A\nprop 66631002 40000\n", 2},    // not 16 bits
      {"book 0b01 A\nprop 0FFF0102 0a\n", 2},       // the entry id is not a property to set
      {"book 0b01 A\nprop 12340007 1\n", 2},        // a type the store does not know
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    IPL_Memory* s = reinterpret_cast<IPL_Memory*>(1);
    int bad = 0;
    EXPECT_EQ(pb_session_parse(r.text, std::strlen(r.text), "", &s, &bad), PL_E_ARG);
    EXPECT_EQ(bad, r.line);
    EXPECT_EQ(s, nullptr);
  }
  std::string long_id = "book " + std::string(130, 'a') + " A\n";
  IPL_Memory* s = nullptr;
  int bad = 0;
  EXPECT_EQ(pb_session_parse(long_id.data(), long_id.size(), "", &s, &bad), PL_E_ARG);
  // A record holds at most 1024 distinct properties (the id and name among
  // them); repeating one is no new property.
  std::string props = "book 0b01 A\n";
  for (int i = 0; i < 1022; i++) {
    char line[40];
    std::snprintf(line, sizeof line, "prop %08X x\n", 0x5000001Eu + (unsigned(i) << 16));
    props += line;
  }
  props += "prop 5000001E again\n";
  ASSERT_EQ(pb_session_parse(props.data(), props.size(), "", &s, &bad), PL_OK) << bad;
  s->Release();
  props += "prop 7FFF001E one too many\n";
  EXPECT_EQ(pb_session_parse(props.data(), props.size(), "", &s, &bad), PL_E_ARG);
  EXPECT_EQ(bad, 1025);
}

TEST(Phonebook, ObjectsOfferTheirInterfacesAndNewEntriesAreSaved) {
  temp_dir d;
  std::string path = d.path + "/pb.txt";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("book 0b01 Office\nperson 0a01 Alice\n", f);
    std::fclose(f);
  }
  IPL_Memory* s = nullptr;
  int bad = 0;
  ASSERT_EQ(pb_session_load(path.c_str(), &s, &bad), PL_OK);
  const uint8_t alice[] = {0x0a, 0x01}, book[] = {0x0b, 0x01}, nobody[] = {0x0a, 0x02};
  uint32_t type = 0;
  IPL_Prop* o = nullptr;
  EXPECT_EQ(s->OpenEntry(2, nobody, IID_PLUnknown, 0, &type, &o), PL_E_NOTFOUND);
  EXPECT_EQ(s->OpenEntry(2, alice, IID_PLContainer, 0, &type, &o), PL_E_NOINTERFACE);
  ASSERT_EQ(s->OpenEntry(2, alice, IID_PLUnknown, 0, &type, &o), PL_OK);
  EXPECT_EQ(type, (uint32_t)PL_PERSON);
  IPL_Prop* q = nullptr;
  EXPECT_EQ(o->QueryInterface(IID_PLDistList, &q), PL_E_NOINTERFACE);
  EXPECT_EQ(o->CreateEntry(IID_PLMailUser, 0, &q), PL_E_NOINTERFACE);
  ASSERT_EQ(o->QueryInterface(IID_PLMailUser, &q), PL_OK);
  q->Release();
  o->Release();
  ASSERT_EQ(s->OpenEntry(2, book, IID_PLContainer, 0, &type, &o), PL_OK);
  IPL_Prop* e = nullptr;
  ASSERT_EQ(o->CreateEntry(IID_PLMailUser, 0, &e), PL_OK);
  PDL_SetOnePropString(e, PR_DISPLAY_NAME, "Dana");
  PDL_SetOnePropWORD(e, 0x664A0002, 18175);
  EXPECT_EQ(PDL_SetOnePropWORD(e, 0x3001001E, 1), PL_E_ARG);  // wrong type for the tag
  EXPECT_EQ(e->SaveChanges(0), PL_OK);
  e->Release();
  o->Release();
  s->Release();
  // The file now holds the new entry and reads back; the temporary it was
  // written to is gone.
  std::string text = read_file(path);
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
  EXPECT_NE(text.find("person fe000001 Dana\nprop 664A0002 18175\n"), std::string::npos) << text;
  ASSERT_EQ(pb_session_load(path.c_str(), &s, &bad), PL_OK);
  EXPECT_EQ(pb_session_text(s), text);
  s->Release();
}

TEST(ScriptLines, AreSplitIntoVerbIdAndText) {
  struct row {
    std::string line;
    int status;
    const char* verb;
    int id;
    const char* rest;
    size_t nargs;
  } rows[] = {
      {"type 26915 Alice Smith", KIT_OK, "type", 26915, "Alice Smith", 2},
      {"  next  ", KIT_OK, "next", 0, "", 0},
      {"select 26912 0 2", KIT_OK, "select", 26912, "0 2", 2},
      {"type 26920 a\\nb", KIT_OK, "type", 26920, "a\nb", 1},
      {"files /a /b", KIT_OK, "files", 0, "/a /b", 2},
      {"type 1", KIT_OK, "type", 1, "", 0},
      {"# a comment", KIT_ERR_NOTFOUND, "", 0, "", 0},
      {"", KIT_ERR_NOTFOUND, "", 0, "", 0},
      {"type abc", KIT_ERR_ARG, "", 0, "", 0},
      {"click", KIT_ERR_ARG, "", 0, "", 0},
      {"type 99999999999 x", KIT_ERR_ARG, "", 0, "", 0},
      {"type " + std::string(5000, '1'), KIT_ERR_LIMIT, "", 0, "", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line.substr(0, 30));
    kit_action a;
    ASSERT_EQ(kit_parse_action(r.line.data(), r.line.size(), &a), r.status);
    if (r.status != KIT_OK) continue;
    EXPECT_EQ(a.verb, r.verb);
    EXPECT_EQ(a.id, r.id);
    EXPECT_EQ(a.rest, r.rest);
    EXPECT_EQ(a.args.size(), r.nargs);
  }
}

TEST(Numbers, BreakDownAndDialableNumbersStayInTheirBuffers) {
  struct split_row {
    const char *number, *country, *area, *local, *ext;
  } splits[] = {
      {"+1 (555) 5551234", "1", "555", "5551234", ""},
      {"(20) 7946000", "", "20", "7946000", ""},
      {"5551234 x12", "", "", "5551234", "12"},
      {"  +44 7946000", "44", "", "7946000", ""},
      {"(unclosed 123", "", "", "(unclosed 123", ""},
  };
  for (const split_row& r : splits) {
    char c[41], a[41], l[41], x[41];
    PBBreakDownNumber(r.number, c, a, l, x, sizeof c);
    EXPECT_STREQ(c, r.country) << r.number;
    EXPECT_STREQ(a, r.area) << r.number;
    EXPECT_STREQ(l, r.local) << r.number;
    EXPECT_STREQ(x, r.ext) << r.number;
  }
  // Small buffers take what fits and stay terminated.
  char g[4], s[4];
  std::memset(g, 'z', sizeof g);
  PBBreakDownName("Alexandra von Habsburg", g, s, sizeof g);
  EXPECT_STREQ(g, "Ale");
  EXPECT_STREQ(s, "Hab");
  PBBreakDownName("Cher", g, s, sizeof g);
  EXPECT_STREQ(g, "Che");
  EXPECT_STREQ(s, "");
  char c[5], a[5], l[5], x[5];
  PBBreakDownNumber("+12345678 (9999999) 123456789", c, a, l, x, sizeof c);
  EXPECT_STREQ(c, "1234");
  EXPECT_STREQ(a, "9999");
  EXPECT_STREQ(l, "1234");

  struct dial_row {
    int flags;
    const char* want;
  } dials[] = {
      {0, "+1 (555) 5551234"}, {5, "5551234"}, {6, "15551234"}, {13, "5555551234"},
      {14, "15555551234"},     {0x25, "0015555551234"}, {46, "0015555551234"},
  };
  for (const dial_row& r : dials) {
    char out[79];
    pkru_dial_number("1", "555", "5551234", r.flags, out, sizeof out);
    EXPECT_STREQ(out, r.want) << r.flags;
  }
  char tiny[6];
  EXPECT_EQ(pkru_dial_number("1", "555", "5551234", 0, tiny, sizeof tiny), 5);
  EXPECT_STREQ(tiny, "+1 (5");
}

TEST(TimeDateControls, FormatsParseWhatTheyWrite) {
  tbp_format mdy = tbp_default_date_format();
  tbp_format dmy = mdy;
  dmy.order = 1;
  dmy.separator = '.';
  tbp_format ymd = mdy;
  ymd.order = 2;
  ymd.separator = '-';
  tbp_format yy = mdy;
  yy.year_digits = 2;
  struct row {
    const tbp_format* f;
    const char* text;
    int d, m, y;
  } rows[] = {
      {&mdy, "12/31/2026", 31, 12, 2026},
      {&dmy, "31.12.2026", 31, 12, 2026},
      {&ymd, "2026-12-31", 31, 12, 2026},
      {&yy, "12/31/26", 31, 12, 2026},
  };
  for (const row& r : rows) {
    int32_t v[3] = {0, 0, 0};
    ASSERT_EQ(tbp_parse_date(r.text, v, r.f), 1) << r.text;
    EXPECT_EQ(v[0], r.d);
    EXPECT_EQ(v[1], r.m);
    EXPECT_EQ(v[2], r.y);
    char out[41];
    tbp_format_date(v, out, r.f);
    EXPECT_STREQ(out, r.text);
  }
  for (const char* badtext : {"12/32/2026", "00/10/2026", "12-31-2026", "12/31/2026x", "1/2",
                              "123/1/2026", ""}) {
    int32_t v[3] = {7, 8, 9};
    EXPECT_EQ(tbp_parse_date(badtext, v, &mdy), 0) << badtext;
    EXPECT_EQ(v[0] * 100 + v[1] * 10 + v[2], 789) << "output changed for " << badtext;
  }
  tbp_format t = tbp_default_time_format();
  int32_t hms[3] = {1, 2, 3};
  EXPECT_EQ(tbp_parse_time("24:00", hms, &t), 0);
  EXPECT_EQ(tbp_parse_time("12:60", hms, &t), 0);
  EXPECT_EQ(hms[0], 1);
  ASSERT_EQ(tbp_parse_time(" 9:05:07 ", hms, &t), 1);
  char out[41];
  tbp_format_time(hms, out, &t);
  EXPECT_STREQ(out, "09:05:07");
  t.seconds = 0;
  tbp_format_time(hms, out, &t);
  EXPECT_STREQ(out, "09:05");
}

// A failed call outside a catch is reported with the platform's box and
// the caller goes on; inside a catch it is held for the caller, no box is
// shown and nothing more reaches the object until the catch ends.
TEST(Dispatch, AFailedCallIsReportedOrHeldForTheCaller) {
  kit_app* app = kit_app_new();
  sendfax_config cfg;
  cfg.fail_dispid = 6;
  sendfax_register(app, cfg);
  kit_app* prev = kit_bind_app(app);
  COleDispatchDriver d;
  ASSERT_TRUE(d.CreateDispatch("Sendara.SendFax"));
  int16_t r = 9;
  EXPECT_EQ(d.InvokeHelper(6, DISPATCH_METHOD, VT_I2, &r, {kit_var_str("x")}), DISP_E_FAIL);
  EXPECT_EQ(r, 0);
  ASSERT_EQ(app->boxes.size(), 1u);
  EXPECT_EQ(app->boxes[0].caption, "Automation");
  // Wrong argument types and unknown members are refused, not guessed at.
  EXPECT_EQ(d.TryInvoke(6, DISPATCH_METHOD, VT_I2, &r, {kit_var_i2(1)}), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(d.TryInvoke(3, DISPATCH_METHOD, VT_I2, &r, {}), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(d.TryInvoke(62, DISPATCH_METHOD, VT_I2, &r, {kit_var_i2(0), kit_var_i2(1)}),
            DISP_E_TYPEMISMATCH);  // a byte before any length
  EXPECT_EQ(d.TryInvoke(2, DISPATCH_METHOD, VT_I2, &r, {kit_var_str("To")}), DISP_OK);
  EXPECT_EQ(app->boxes.size(), 1u);
  EXPECT_EQ(d.TryInvoke(1, DISPATCH_METHOD, VT_DISPATCH, nullptr, {}), DISP_E_TYPEMISMATCH);

  // Inside a catch: the failure is held, later calls are not made.
  const std::vector<sendfax_call>& calls = sendfax_calls(sendfax_last(app));
  size_t before = calls.size();
  d.BeginCatch();
  EXPECT_FALSE(d.Failed());
  EXPECT_EQ(d.InvokeHelper(2, DISPATCH_METHOD, VT_I2, &r, {kit_var_str("Bob")}), DISP_OK);
  EXPECT_EQ(d.InvokeHelper(6, DISPATCH_METHOD, VT_I2, &r, {kit_var_str("x")}), DISP_E_FAIL);
  EXPECT_TRUE(d.Failed());
  EXPECT_EQ(d.CaughtDispid(), 6);
  r = 9;
  EXPECT_EQ(d.InvokeHelper(4, DISPATCH_METHOD, VT_I2, &r, {kit_var_str("555")}), DISP_E_FAIL);
  EXPECT_EQ(r, 0);
  std::string text = "kept";
  EXPECT_EQ(d.InvokeHelper(49, DISPATCH_METHOD, VT_BSTR, &text, {}), DISP_E_FAIL);
  EXPECT_EQ(text, "");
  EXPECT_EQ(calls.size(), before + 2) << "calls after the failure reached the object";
  EXPECT_EQ(app->boxes.size(), 1u) << "a held failure showed a box";
  EXPECT_EQ(d.EndCatch(), DISP_E_FAIL);
  EXPECT_FALSE(d.Failed());
  // After the catch, calls go through again and nothing is held.
  EXPECT_EQ(d.InvokeHelper(4, DISPATCH_METHOD, VT_I2, &r, {kit_var_str("555")}), DISP_OK);
  EXPECT_EQ(calls.size(), before + 3);
  d.BeginCatch();
  EXPECT_EQ(d.EndCatch(), DISP_OK);
  EXPECT_EQ(sendfax_job_of(sendfax_last(app)).pending.number, "555");

  d.ReleaseDispatch();
  kit_bind_app(prev);
  EXPECT_FALSE(COleDispatchDriver().CreateDispatch("No.Such.Object"));
  kit_app_free(app);
}

// At the terminal the user is told what a line answers before it is read,
// "help" lists the lines, and an action shows what it changed.
TEST(Terminal, PromptsHelpAndChanges) {
  auto text_of = [](FILE* f) {
    std::string t;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) t.push_back((char)c);
    return t;
  };
  kit_app* app = kit_app_new();
  FILE* in = std::tmpfile();
  FILE* out = std::tmpfile();
  ASSERT_TRUE(in && out);
  std::fputs("help\nanswer 2\nnext\n", in);
  std::rewind(in);
  app->in = in;
  app->out = out;
  app->interactive = true;
  EXPECT_EQ(kit_message_box(nullptr, "Really?", "Question", MB_ICONQUESTION), IDOK);  // unbound
  EXPECT_TRUE(app->boxes.empty());
  kit_wnd* dlg = kit_create_window(app, nullptr, KIT_DIALOG, 5, "Page", 0);
  EXPECT_EQ(kit_message_box(dlg, "Really?", "Question", MB_ICONQUESTION), 2);
  std::string t = text_of(out);
  size_t prompt = t.find("[box] Question: Really?\n  answer with \"answer N\"");
  size_t help = t.find("select ID I...");
  EXPECT_NE(prompt, std::string::npos) << t;
  EXPECT_NE(help, std::string::npos) << t;
  EXPECT_LT(prompt, help) << "the box must be shown before its answer is read";
  EXPECT_NE(t.find("[box answered 2]"), std::string::npos) << t;
  kit_action a;
  ASSERT_TRUE(kit_ui_next(app, &a));
  EXPECT_EQ(a.verb, "next");  // help was not handed on as an action

  // Changes: a new selection shows the list's line and the item lines that
  // changed; a multi-line text stays on one line.
  kit_wnd* edit = kit_create_window(app, dlg, KIT_EDIT, 7, "", 0);
  kit_wnd* list = kit_create_window(app, dlg, KIT_LIST, 8, "", 0);
  kit_list_add(list, "one");
  kit_list_add(list, "two");
  std::vector<std::string> before = kit_window_lines(dlg);
  kit_list_set_sel(list, 1);
  edit->text = "a\nb";
  FILE* out2 = std::tmpfile();
  app->out = out2;
  kit_print_changes(app, before, dlg);
  EXPECT_EQ(text_of(out2),
            "  edit        7 \"a\\nb\" sel=0..0\n"
            "  list        8 \"\"\n"
            "         * 1: two\n");
  app->out = nullptr;
  kit_destroy_window(dlg);
  kit_app_free(app);
  std::fclose(in);
  std::fclose(out);
  std::fclose(out2);
}

}  // namespace
