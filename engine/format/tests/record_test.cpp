// Record stream: coordinate conversion, the output session, the shared
// record header, and records against tagged text of the same page.
#include "format_support.h"

namespace {

// Overrides the global resolution for one scope. The member initializer copies the old value
// before the constructor body overwrites it, and the destructor puts it back even when an
// assertion leaves the test early, so no later test inherits the changed dpi.
struct Resolution {
  KDL_RESOLUTION saved = recog_resolution;
  Resolution(int x, int y) {
    recog_resolution.x_dpi = uint16_t(x);
    recog_resolution.y_dpi = uint16_t(y);
  }
  ~Resolution() { recog_resolution = saved; }
};

// The expected value is v * 254 / dpi, rounded to nearest: at 300 dpi, 1 gives 0.85 and so 1, and
// -1 gives -1, not 0. For 32767 the product is 8322818, far beyond 16 bits, and the result is
// 27743.
TEST(RecordStream, CoordinatesConvertRoundedAwayFromZero) {
  Resolution res(300, 200);
  struct Case {
    int16_t v;
    uint16_t kind;
    int16_t mm10;
  } cases[] = {
      {0, DOC_COORD_X, 0},     {300, DOC_COORD_X, 254}, {-1, DOC_COORD_X, -1},
      {1, DOC_COORD_X, 1},     {200, DOC_COORD_Y, 254}, {200, DOC_COORD_Y2, 254},
      {-300, DOC_COORD_X, -254}, {32767, DOC_COORD_X, int16_t((32767 * 254 + 150) / 300)},
  };
  for (const Case& c : cases) EXPECT_EQ(doc_coord_to_mm10(c.v, c.kind), c.mm10) << c.v;
  // A resolution of zero must yield 0 instead of a division by zero. This object nests inside res,
  // and destruction in reverse order still ends with the original resolution.
  Resolution none(0, 0);
  EXPECT_EQ(doc_coord_to_mm10(500, DOC_COORD_X), 0);
  EXPECT_EQ(doc_coord_to_mm10(-500, DOC_COORD_Y), 0);
}

TEST(RecordStream, SessionKindsAndTheirRefusal) {
  for (int kind : {0, 1, 2, 3, 13, 102, 103}) {
    ASSERT_EQ(out_session_start(kind, "doc"), 0) << kind;
    EXPECT_EQ(out_kind, kind);
    EXPECT_EQ(doc_info.output_kind, kind);
    EXPECT_EQ(doc_consumer, doc_record_interpret);
    EXPECT_STREQ(doc_info.document_name, "doc");
    EXPECT_EQ(doc_info.header_flag, 1);  // the header went through the interpreter
  }
  // Value 22 supplies the kind when the caller passes -1, and 77 shows that it is taken without
  // the check that refuses 500 and 4 below.
  ASSERT_EQ(eng_value_set(22, 77), 0);
  EXPECT_EQ(out_session_start(-1, "doc"), 0);
  EXPECT_EQ(out_kind, 77);  // unchecked
  ASSERT_EQ(eng_value_set(22, 102), 0);

  // Installed only so that the null check below proves a refused start clears the callback.
  out_byte_proc = [](int) { return 0; };
  EXPECT_EQ(out_session_start(500, "doc"), KDL_ERR_BADARG);
  EXPECT_EQ(doc_consumer, nullptr);
  EXPECT_EQ(doc_producer, nullptr);
  EXPECT_EQ(out_byte_proc, nullptr);
  EXPECT_EQ(doc_info.output_kind, 0);  // cleared before the kind was refused
  EXPECT_EQ(out_session_start(4, "doc"), KDL_ERR_BADARG);
  // The refused starts left no consumer, so a working session is begun again before the test ends.
  session_begin();
}

TEST(RecordStream, LongDocumentNamesAreCut) {
  std::string name(300, 'n');
  ASSERT_EQ(out_session_start(1, name.c_str()), 0);
  EXPECT_EQ(std::string(doc_info.document_name), std::string(255, 'n'));
  ASSERT_EQ(out_session_start(1, nullptr), 0);
  EXPECT_STREQ(doc_info.document_name, "");
  session_begin();
}

TEST(RecordStream, WithoutConsumerARecordIsDropped) {
  session_begin();
  doc_consumer_fn saved = doc_consumer;
  doc_consumer = nullptr;
  int32_t one = 1;
  uint8_t orient = 'P';
  doc_record_begin('p');
  doc_record_add_field(&one, DOC_FIELD_INT);
  doc_record_add_field(&orient, DOC_FIELD_CHAR);
  EXPECT_EQ(doc_record_emit(), 0);
  EXPECT_EQ(doc_info.page_open, 0);
  doc_consumer = saved;
  // The record is not built again: emitting without a consumer leaves its fields in place, so this
  // second call delivers the same page record.
  EXPECT_EQ(doc_record_emit(), 0);
  EXPECT_EQ(doc_info.page_open, 1);
  doc_page_release();
}

TEST(RecordStream, TheFieldBufferHoldsAtMost2000Fields) {
  session_begin();
  ASSERT_NE(doc_record.fields, nullptr);
  doc_record_begin('v');
  int32_t code = 33;
  // The last 100 calls exceed the buffer and must leave the count at the limit.
  for (int i = 0; i < 2100; ++i) doc_record_add_field(&code, DOC_FIELD_INT);
  EXPECT_EQ(doc_record.count, DOC_MAX_FIELDS);
}

// The same page sent as records (with coordinates converted) and read as
// tagged text gives one tree.
TEST(RecordStream, RecordsAndTaggedTextGiveOneDump) {
  Resolution res(254, 254);  // one pixel is one tenth of a millimetre
  struct F {
    uint16_t kind;
    int32_t v;
    const char* s = nullptr;
  };
  // Each field is passed by address, so the value is first narrowed to a local of the width its
  // kind is read with; strings are passed as the pointer itself.
  auto send = [](char letter, std::initializer_list<F> fields) {
    doc_record_begin(uint8_t(letter));
    for (const F& f : fields) {
      if (f.kind == DOC_FIELD_STRING) {
        doc_record_add_field(f.s, f.kind);
      } else if (f.kind == DOC_FIELD_INT) {
        doc_record_add_field(&f.v, f.kind);
      } else if (f.kind == DOC_FIELD_CHAR) {
        uint8_t c = uint8_t(f.v);
        doc_record_add_field(&c, f.kind);
      } else {
        int16_t p = int16_t(f.v);
        doc_record_add_field(&p, f.kind);
      }
    }
    doc_record_emit();
  };
  constexpr uint16_t I = DOC_FIELD_INT, C = DOC_FIELD_CHAR, X = DOC_COORD_X, Y = DOC_COORD_Y,
                     S = DOC_FIELD_STRING;
  session_begin();
  send('p', {{I, 3}, {C, 'L'}, {I, 0}, {I, 'S'}, {I, 5}});
  send('s', {{I, 2}, {X, 100}, {X, 20}});
  send('v', {{I, 33}, {I, 42}});
  send('w', {{I, 2}});
  send('b', {{X, 120}, {Y, 50}, {X, 300}, {Y, 90}});
  // The second argument matches the 'q' records on the tagged side; 0xFFFF further down
  // corresponds to text with no 'q' before it.
  for (char c : std::string("Hi[[")) doc_text_char(uint8_t(c), 4000);
  send('h', {{X, 300}, {X, 40}});
  send('v', {{I, 32}});
  send('w', {{I, 0}});
  send('b', {{X, 340}, {Y, 50}, {X, 500}, {Y, 90}});
  for (char c : std::string("yo")) doc_text_char(uint8_t(c), 0xFFFF);
  send('y', {{X, 900}, {X, 400}, {Y, 88}});
  send('l', {{S, 0, "."}, {X, 600}, {X, 80}});
  send('t', {{I, 2}, {I, 1}, {Y, 40}, {Y, 60}, {C, 'M'}, {S, 0, "lab"}, {S, 0, ""}, {S, 0, ""},
             {X, 100}, {Y, 40}, {X, 900}, {Y, 99}, {I, 3}});
  send('g', {{I, 3810}, {X, 0}, {Y, 0}, {X, 2000}, {Y, 2800}});
  // Taken now because the next session replaces this tree.
  std::string from_records = tree_dump();

  session_begin();
  TaggedPage t;
  t.rec('p', {3, 'L', 0, 'S', 5})
      .line(2, 100, 20)
      .rec('v', {33, 42})
      .key(2)
      .box(120, 50, 300, 90)
      .rec('q', {4000}).text("H").rec('q', {4000}).text("i").rec('q', {4000}).text("[")
      .gap(300, 40)
      .rec('v', {32})
      .key(0)
      .box(340, 50, 500, 90)
      .text("yo")
      .end_line(900, 400, 88)
      .leader(".", 600, 80)
      .rec('t', {2, 1, 40, 60, 'M', "lab", "", "", 100, 40, 900, 99, 3})
      .end(3810, 2000, 2800);
  ASSERT_EQ(tagged_load(t.s), -2);
  EXPECT_EQ(tree_dump(), from_records);
  EXPECT_EQ(fatal_code(), 0);
}

}  // namespace
