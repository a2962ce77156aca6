// docrec.cpp: the document record stream: the shared record header and its
// field buffer, coordinate conversion, and the output session set-up.
//
//   records:   doc_record_begin, doc_record_add_field, doc_record_emit,
//              doc_record_emit0, doc_coord_to_mm10
//   session:   out_session_start, doc_header_emit
//   buffer:    doc_record_buffer_alloc, doc_record_buffer_free
#include <format/format.h>

#include "format_int.h"

#include <core/errors.h>
#include <core/mem.h>
#include <core/recparams.h>
#include <core/values.h>

#include <cstring>

// Gathers document records in one shared buffer and hands each to the installed consumer. A record
// is begun with its letter, gets its fields appended and is then emitted; beginning another
// discards what was gathered. Starting a session stores the name and output kind, installs
// producer and consumer, and sends the two opening records down the same path.
uint16_t out_kind = 0;
doc_consumer_fn doc_consumer = nullptr;
doc_producer_fn doc_producer = nullptr;
KDL_DOC_RECORD doc_record = {0, 0, nullptr};

int doc_record_buffer_alloc(void) {
  if (doc_record.fields) return 0;
  doc_record.fields =
      static_cast<KDL_DOC_FIELD*>(mem_alloc(sizeof(KDL_DOC_FIELD) * DOC_MAX_FIELDS));
  doc_record.count = 0;
  return doc_record.fields ? 0 : KDL_ERR_NOMEM;
}

void doc_record_buffer_free(void) {
  mem_free(doc_record.fields);
  doc_record.fields = nullptr;
  doc_record.count = 0;
}

// Scales by 254 / dpi, rounding halves away from zero: at 300 dpi, 100 gives (25400 + 150) / 300 =
// 85 and -100 gives -85. A kind other than DOC_COORD_X uses the vertical resolution.
int16_t doc_coord_to_mm10(int16_t value, uint16_t kind) {
  int32_t dpi = kind == DOC_COORD_X ? recog_resolution.x_dpi : recog_resolution.y_dpi;
  if (dpi == 0) return 0;
  int32_t v = int32_t(value) * 254;
  int32_t r = v >= 0 ? (v + dpi / 2) / dpi : (v - dpi / 2) / dpi;
  return int16_t(r);
}

void doc_record_begin(uint8_t letter) {
  doc_record.letter = letter;
  doc_record.count = 0;
}

void doc_record_add_field(const void* value, uint16_t kind) {
  // Without a buffer, or once it is full, the field is dropped silently and the record keeps its
  // earlier fields.
  if (!doc_record.fields || doc_record.count >= DOC_MAX_FIELDS) return;
  KDL_DOC_FIELD& f = doc_record.fields[doc_record.count++];
  switch (kind) {
    case DOC_FIELD_STRING:
      f.kind = DOC_FIELD_STRING;
      // The pointer is stored, not the text, so the string must stay alive until the record has
      // been emitted.
      f.value = reinterpret_cast<intptr_t>(value);
      break;
    case DOC_FIELD_INT: {
      int32_t v;
      memcpy(&v, value, sizeof v);
      f.kind = DOC_FIELD_INT;
      f.value = v;
      break;
    }
    case DOC_FIELD_CHAR:
      f.kind = DOC_FIELD_CHAR;
      f.value = *static_cast<const uint8_t*>(value);
      break;
    default: {
      int16_t v;
      memcpy(&v, value, sizeof v);
      // Any other kind names a coordinate axis; the converted value goes out as a plain integer.
      f.kind = DOC_FIELD_INT;
      f.value = doc_coord_to_mm10(v, kind);
      break;
    }
  }
}

int doc_record_emit(void) {
  if (!doc_consumer) return 0;
  KDL_DOC_RECORD r = doc_record;
  // A record without fields can still be sent before the buffer exists.
  if (!r.fields) r.count = 0;
  return doc_consumer(&r);
}

int doc_record_emit0(uint8_t letter) {
  doc_record_begin(letter);
  return doc_record_emit();
}

void doc_header_emit(void) {
  static const char kFormat[] = "KPAG.10.0";
  static const char kEngine[] = "KDL10.1b";
  const uint8_t mode = 'L';
  if (doc_record_buffer_alloc() != 0) return;
  doc_record_begin('a');
  doc_record_add_field(kFormat, DOC_FIELD_STRING);
  doc_record_add_field(&mode, DOC_FIELD_CHAR);
  doc_record_add_field(kEngine, DOC_FIELD_STRING);
  doc_record_emit();
  doc_record_begin('d');
  doc_record_add_field(doc_info.document_name, DOC_FIELD_STRING);
  doc_record_emit();
}

int out_session_start(int32_t kind, const char* name) {
  fa_end_session(0);
  size_t n = name ? strnlen(name, sizeof doc_info.document_name - 1) : 0;
  memcpy(doc_info.document_name, name ? name : "", n);
  doc_info.document_name[n] = 0;
  doc_stream_reset();
  switch (kind) {
    case 0: case 1: case 2: case 3: case 13: case 102: case 103:
      out_kind = uint16_t(kind);
      break;
    case -1:
      out_kind = uint16_t(eng_value_get(22));
      break;
    default:
      // After a refused kind no consumer is left, so later emits return 0 without effect.
      doc_producer = nullptr;
      doc_consumer = nullptr;
      fa_out_byte_proc_clear();
      return KDL_ERR_BADARG;
  }
  doc_info.output_kind = out_kind;
  doc_producer = doc_generate;
  // Must be set before the header goes out, or doc_record_emit would drop both opening records.
  doc_consumer = doc_record_interpret;
  doc_header_emit();
  return 0;
}
