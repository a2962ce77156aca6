// Page and region text entries: the kinds, stops, the copy into the
// caller's record, the document load and region text drained piecewise.
#include "text_support.h"

#include <page/region_output.h>

namespace {

::testing::Environment* const env = format_env_register();

// A page of one region with the lines given.
std::string one_region_page(const std::vector<std::string>& lines, int id = 1) {
  TaggedPage t;
  t.header().page();
  int y = 150;
  bool first = true;
  for (const std::string& s : lines) {
    t.line(id, 100, 0);
    if (first) t.rec('e', {id});  // the engine region owning the text
    first = false;
    t.text(s).end_line(900, 0, y);
    y += 50;
  }
  t.rec('t', {id, 1, 100, 50 * int(lines.size()), 'A', "", "", "", 100, 100, 900, y, 0});
  t.end();
  return t.s;
}

void load(const std::string& s) {
  int32_t rc = 0;
  ASSERT_EQ(load_blocks(s, s.size(), &rc), 2);
  ASSERT_EQ(rc, 0);
}

// A page writer for a kind that has none yet: it writes its kind's name.
void writer_L(KDL_DOC_PAGE*) {
  for (char c : std::string("L-page")) out_putc(c);
}

struct Slots {
  OUT_FORMAT_CALLS saved = out_format_calls;
  OUT_WRITER writers[OUT_WRITER_SLOTS];
  Slots() {
    for (int i = 0; i < OUT_WRITER_SLOTS; ++i) writers[i] = out_writer_table[i];
  }
  ~Slots() {
    out_format_calls = saved;
    for (int i = 0; i < OUT_WRITER_SLOTS; ++i) out_writer_table[i] = writers[i];
    eng_value_set(22, 102);
  }
};

int16_t analysed_kind;
int analysed_full;
int record_kind(KDL_DOC_PAGE*, int full) {
  analysed_kind = int16_t(out_kind);
  analysed_full = full;
  return 0;
}
// A host whose message pump serves a cancel while analysis reports progress.
int cancel_during(KDL_DOC_PAGE*, int) {
  C_interact(C_INTERACT_PROGRESS);
  EXPECT_EQ(D_CancelPageText(), 0);
  return 0;
}

struct EntryCase {
  const char* name;
  int session;     // session kind
  int32_t kind;    // asked for
  int value22;     // engine value 22
  bool regions;    // the page has a region
  int (*analyse)(KDL_DOC_PAGE*, int);
  int32_t rc;
  const char* text;  // null: any text
};

TEST(PageText, EntryCases) {
  const EntryCase cases[] = {
      {"kind 0 drops the page", 1, 0, 102, true, nullptr, 0, ""},
      {"kind -1 takes value 22 (3)", -1, -1, 3, true, record_kind, 6, "L-page"},
      {"kind 5 is refused", 1, 5, 102, true, nullptr, -100, ""},
      {"value 22 naming no kind", 1, -1, 7, true, nullptr, -100, ""},
      {"session kind 0 writes nothing", 0, 1, 102, true, record_kind, -590, ""},
      {"a page without regions", 1, 1, 102, false, nullptr, -590, ""},
      {"a cancel during analysis", 1, 1, 102, true, cancel_during, -590, ""},
      {"kind 1", 1, 1, 102, true, record_kind, 0, nullptr},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    Slots slots;
    out_writer_table[OUT_SLOT_KPAG_L].page = writer_L;
    eng_value_set(22, c.value22);
    text_session(c.session);
    analysed_kind = -1;
    out_format_calls.analyse_page = c.analyse;
    load(c.regions ? one_region_page({"ab"}) : TaggedPage().header().page().end().s);
    int32_t rc;
    std::string text = page_text(c.kind, &rc);
    if (c.rc != 0 || c.kind == 0) {
      EXPECT_EQ(rc, c.rc);
    } else {
      EXPECT_GT(rc, 0);
    }
    if (c.text) {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(doc_page->first_region, nullptr);  // released in every case
    EXPECT_EQ(out_text_buffer, nullptr);
    EXPECT_EQ(state_word() & (STATE_PAGE_TEXT | STATE_REGION_TEXT), 0u);
    if (c.analyse == record_kind) {
      // Analysis sees the kind asked for, with the layout passes.
      EXPECT_EQ(analysed_kind, int16_t(c.kind == -1 ? c.value22 : c.kind));
      EXPECT_EQ(analysed_full, 1);
    }
  }
}

TEST(PageText, TheGateRefusesOutsideASession) {
  text_session(1);
  eng_status_set(STATUS_STATE, 0);
  BufIop out;
  int32_t flags;
  EXPECT_EQ(D_GetPageText(&out.iop, 1, 1), -120);
  EXPECT_EQ(D_CancelPageText(), -120);
  EXPECT_EQ(D_LoadDocument(&out.iop, &flags), -120);
}

// The copy into the caller's record takes every byte, 0 included, or
// reports a record that stops taking bytes.
TEST(PageText, CopyIntoTheCallersRecord) {
  Slots slots;
  static std::string page_bytes;
  out_writer_table[OUT_SLOT_KPAG_E].page = [](KDL_DOC_PAGE*) {
    for (char c : page_bytes) out_putc(c);
  };
  page_bytes = std::string("ab\0cd", 5) + std::string(3000, 'x');  // grows the buffer
  const int n = int(page_bytes.size());
  struct Case {
    int cap;  // 0: growing buffer
    int32_t rc;
    size_t kept;
  } cases[] = {{0, n, size_t(n)}, {n + 10, n, size_t(n)}, {n, n, size_t(n)}, {100, -104, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cap);
    text_session(1);
    load(one_region_page({"ab"}));
    BufIop out(c.cap);
    EXPECT_EQ(D_GetPageText(&out.iop, 1, 1), c.rc);
    EXPECT_EQ(out.text(), page_bytes.substr(0, c.kept));
    EXPECT_EQ(out_text_buffer, nullptr);
  }
}

TEST(PageText, PageNumberGoesToThePageAndStatusSeven) {
  Slots slots;
  static int16_t seen;
  out_writer_table[OUT_SLOT_KPAG_E].page = [](KDL_DOC_PAGE* p) {
    seen = p->page_number;
    out_putc('x');
  };
  for (int16_t number : {int16_t(5), int16_t(-3)}) {
    text_session(1);
    load(one_region_page({"ab"}));
    page_text(1, nullptr, number);
    EXPECT_EQ(seen, number > 0 ? number : 0);
    EXPECT_EQ(eng_status_get(7), number);
  }
}

TEST(PageText, CancelOutsideOutputDropsThePage) {
  text_session(1);
  load(one_region_page({"ab"}));
  out_putc('x');
  EXPECT_EQ(D_CancelPageText(), 0);
  EXPECT_EQ(doc_page->first_region, nullptr);
  EXPECT_EQ(out_text_buffer, nullptr);
  EXPECT_EQ(state_word() & STATE_PAGE_TEXT, 0u);
}

// ---- document load ----

TEST(LoadDocument, BlocksEndingInsideRecords) {
  const std::string s = one_region_page({"hello", "wor[ld"});
  text_session(1);
  load(s);
  const std::string whole = tree_dump();
  for (size_t block : {size_t(1), size_t(3), size_t(7), size_t(64)}) {
    SCOPED_TRACE(block);
    text_session(1);
    int32_t flags = 0, rc = 0;
    size_t at = 0;
    int calls = 0;
    while (at < s.size()) {
      BufIop in(0, s.substr(at, block));
      rc = D_LoadDocument(&in.iop, &flags);
      ASSERT_EQ(rc, 0);
      at += block;
      ++calls;
      if (at < s.size()) {
        ASSERT_EQ(flags, 1);
        ASSERT_TRUE(state_word() & STATE_LOADING);
      }
    }
    EXPECT_EQ(flags, 2);
    EXPECT_EQ(state_word() & (STATE_LOADING | STATE_ACQUISITION), 0u);
    EXPECT_EQ(tree_dump(), whole);
  }
}

TEST(LoadDocument, APageStandingRefusesALoad) {
  text_session(1);
  load(one_region_page({"ab"}));
  eng_status_set(STATUS_STATE, int32_t(STATE_ACQUISITION));
  BufIop in(0, "x");
  int32_t flags = 7;
  EXPECT_EQ(D_LoadDocument(&in.iop, &flags), -500);
  EXPECT_EQ(flags, 7);
  EXPECT_EQ(D_LoadDocument(nullptr, &flags), -100);
}

// A discard drops what the block had begun; the block reads on to the
// next page's end.
TEST(LoadDocument, ADiscardInsideABlockReadsOn) {
  text_session(1);
  TaggedPage t;
  t.header().page().line(1, 100, 0).text("gone").end_line(900, 0, 150).mark('Z');
  const std::string s = t.s + one_region_page({"kept"}, 2).substr(TaggedPage().header().s.size());
  EXPECT_EQ(load_blocks(s, s.size()), 2);
  ASSERT_NE(doc_page->first_region, nullptr);
  EXPECT_EQ(doc_page->first_region->region_id, 2);
  EXPECT_EQ(doc_page->first_region->next, nullptr);
  EXPECT_EQ(tree_dump().find("gone"), std::string::npos);
}

// ---- region text ----

struct RegionText : ::testing::Test {
  Slots slots;
  StreamStandIn stream;
  int handle = 0;
  void SetUp() override {
    region_output_set(out_region_ops());
    ASSERT_EQ(region_init(), 0);
    handle = region_create_simple(252, 1, REG_KIND_TEXT);
    ASSERT_GT(handle, 0);
  }
  void TearDown() override {
    doc_info.page_open = 0;
    region_init();
  }
  // A loaded page whose record stream is still open (as while recognition
  // delivers lines).
  void page(const std::vector<std::string>& lines) {
    load(one_region_page(lines, handle));
    StreamStandIn::regions[handle] = page_region(handle);
    doc_info.page_open = 1;
  }
  int32_t process() {
    eng_status_set(STATUS_STATE, int32_t(STATE_REGION_TEXT));
    int32_t n = out_region_process(output());
    eng_status_set(STATUS_STATE, -int32_t(STATE_REGION_TEXT));
    return n;
  }
  KDL_REGION_OUTPUT* output() {
    return static_cast<KDL_REGION_OUTPUT*>(region_record(handle)->output);
  }
};

TEST_F(RegionText, DrainedPiecewise) {
  static std::string bytes;
  bytes = std::string("0123456789abcdefghij\0klmn", 25);
  out_writer_table[OUT_SLOT_KPAG_E].region = [](KDL_DOC_REGION*) {
    for (char c : bytes) out_putc(c);
  };
  text_session(1);
  page({"ab"});
  ASSERT_EQ(out_region_reset(handle, region_record(handle), 1), 0);
  EXPECT_EQ(process(), 25);
  BufIop out;
  EXPECT_EQ(out_region_get(output(), 10, &out.iop), 10);
  EXPECT_EQ(out.text(), bytes.substr(0, 10));
  EXPECT_EQ(out_region_get(output(), 0, &out.iop), 0);
  EXPECT_EQ(out_region_get(output(), 100, &out.iop), 15);
  EXPECT_EQ(out.text(), bytes);
  EXPECT_EQ(out_region_get(output(), 100, &out.iop), 0);
  EXPECT_EQ(out_region_get(nullptr, 100, &out.iop), -590);
  // Every line is written: a second pass has nothing, and without
  // recognition running the region is done.
  EXPECT_EQ(process(), -240);
  eng_status_set(STATUS_STATE, int32_t(STATE_RECOG_RUNNING));
  EXPECT_EQ(process(), 0);
  eng_status_set(STATUS_STATE, -int32_t(STATE_RECOG_RUNNING));
  // The page text left alone by region output.
  EXPECT_EQ(out_text_buffer, nullptr);
  out_region_text_free(handle);
  EXPECT_EQ(region_record(handle)->output, nullptr);
}

// Session kind 13 has no region writer: the region's own kind writes.
TEST_F(RegionText, UnderSessionKind13TheRequestedKindWrites) {
  text_session(13);
  page({"ab"});
  ASSERT_EQ(out_region_reset(handle, region_record(handle), 1), 0);
  EXPECT_EQ(int16_t(out_kind), 1);
  EXPECT_GT(process(), 0);
  BufIop out;
  EXPECT_GT(out_region_get(output(), 1000, &out.iop), 0);
  EXPECT_NE(out.text().find("ab[y;"), std::string::npos);
  EXPECT_EQ(out.text().find("[g;"), std::string::npos);
}

TEST_F(RegionText, AKindOutsideTheTableWritesNothing) {
  text_session(1);
  page({"ab"});
  ASSERT_EQ(out_region_reset(handle, region_record(handle), 55), 0);
  EXPECT_EQ(process(), -240);
}

// A stop during the region's analysis drops the page and the region's
// text; nothing keeps a pointer into the freed tree.
TEST_F(RegionText, AStopDuringAnalysis) {
  out_format_calls.analyse_page = [](KDL_DOC_PAGE* p, int full) {
    EXPECT_EQ(full, 0);
    EXPECT_EQ(p->first_region->next, nullptr);
    out_putc('x');
    eng_status_set(STATUS_STATE, int32_t(STATE_PAGE_TEXT));
    return 0;
  };
  text_session(1);
  page({"ab", "cd"});
  ASSERT_EQ(out_region_reset(handle, region_record(handle), 1), 0);
  EXPECT_EQ(process(), -240);
  EXPECT_EQ(output()->buf, nullptr);
  EXPECT_EQ(doc_page->first_region, nullptr);
  EXPECT_EQ(state_word() & STATE_PAGE_TEXT, 0u);
  EXPECT_EQ(process(), -240);
  doc_page_release();  // a second release is harmless
}

// The last lines of an engine region (flag 0x8000) finish its entry.
TEST_F(RegionText, LastLinesFinishTheEntry) {
  text_session(1);
  page({"ab"});
  ASSERT_EQ(out_region_reset(handle, region_record(handle), 1), 0);
  region_mark(handle, 0x8000);
  EXPECT_GT(process(), 0);
  EXPECT_EQ(StreamStandIn::finished[handle], 1);
}

TEST_F(RegionText, ResetMarksTheRegionAgain) {
  text_session(1);
  page({"ab"});
  ASSERT_EQ(out_region_reset(handle, region_record(handle), 1), 0);
  const int32_t first = process();
  ASSERT_GT(first, 0);
  ASSERT_EQ(out_region_reset(handle, region_record(handle), 1), 0);
  KDL_DOC_REGION* g = page_region(handle);
  EXPECT_TRUE(g->region_flags & DOC_REGION_TO_WRITE);
  EXPECT_FALSE(out_line_written(g->first_line));
  // Header and page record are written once: the second text is shorter.
  const int32_t second = process();
  EXPECT_GT(second, 0);
  EXPECT_LT(second, first);
}

}  // namespace
