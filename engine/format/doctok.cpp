// doctok.cpp: the tagged-text tokenizer. Cuts tagged document text, one
// character at a time, into records for the interpreter and text
// characters for the tree.
//
//   entry:     doc_tok_feed, doc_tok_reset, doc_tok_free
//   workers:   field_kind (the kind table by letter), build_field,
//              record_complete
//
// Syntax: '[' letter fields ']' with ';' between fields; an upper-case
// letter is a whole record; "[[" is a '[' of the text. A malformed record
// raises error 12 and is dropped: the characters up to its closing ']'
// are passed over, so the text after it reads as it should.
#include <format/format.h>

#include "format_int.h"

#include <core/mem.h>

#include <cstring>

namespace {

constexpr int kErrTagged = 12;
constexpr int kMaxToken = 259;  // a 257-character string and its quotes
constexpr int kPoolChars = 257;

// Field kinds of fields 1..10 by letter; later fields are integers.
struct KindRow {
  char letter;
  char kinds[11];
};
constexpr KindRow kKindRows[] = {
    {'l', "1222200000"}, {'c', "2000000000"}, {'e', "2000000000"}, {'f', "2133232222"},
    {'r', "2232322200"}, {'h', "2222000000"}, {'a', "1310000000"}, {'d', "1000000000"},
    {'p', "2323222222"}, {'g', "2222200000"}, {'t', "2222311122"}, {'x', "2222221000"},
    {'s', "2222322200"}, {'y', "2222300000"}, {'i', "1000000000"}, {'b', "2222000000"},
    {'w', "2000000000"}, {'v', "2222222222"}, {'q', "2000000000"}, {'u', "2222220000"},
    {'k', "3223222222"}, {'j', "2222222222"}, {'o', "2222222222"}, {'n', "2222222222"},
};

uint16_t field_kind(uint8_t letter, int number) {
  for (const KindRow& row : kKindRows) {
    if (uint8_t(row.letter) != letter) continue;
    if (number > 10) return DOC_FIELD_INT;
    return uint16_t(row.kinds[number - 1] - '0');
  }
  return DOC_FIELD_NONE;
}

struct Tokenizer {
  KDL_DOC_FIELD* fields;  // 2000 fields, kept until doc_tok_free
  int in_record;
  int skipping;           // a malformed record is passed over up to its ']'
  uint8_t letter;
  int count;
  int used;               // fields to clear before the next record
  uint16_t kind;
  char token[kMaxToken + 1];
  int token_len;
  char pool[kPoolChars + 1];  // one more than the strings: a NUL ends the last
  int pool_used;
  int counter;
  int in_string;
  int quote_pending;
  int bracket_pending;
  int conf_flag;
  int32_t conf_value;
};
Tokenizer tk;

void record_clear(void) {
  tk.in_record = 0;
  tk.letter = 0;
  tk.kind = DOC_FIELD_NONE;
  tk.token_len = 0;
  tk.pool_used = 0;
  tk.in_string = 0;
  tk.quote_pending = 0;
}

// Error 12; the record is dropped, at once on its ']' or else up to it.
int malformed(int c) {
  err_raise(ERR_FATAL, kErrTagged);
  record_clear();
  tk.skipping = c != ']';
  return 0;
}

uint16_t text_attribute(void) { return tk.conf_flag ? uint16_t(tk.conf_value) : 0xFFFF; }

void text_char(uint8_t c) {
  if (out_kind != DOC_KIND_STRUCTURE) doc_text_char(c, text_attribute());
  tk.conf_flag = 0;
}

bool build_int(KDL_DOC_FIELD* f) {
  const char* t = tk.token;
  int n = tk.token_len;
  if (n == 0 || !(t[0] == '-' || (t[0] >= '0' && t[0] <= '9'))) return false;
  bool neg = t[0] == '-';
  int64_t v = 0;
  for (int i = neg ? 1 : 0; i < n; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
    if (v > int64_t(INT32_MAX) + 1) return false;
  }
  if (neg) v = -v;
  if (v > INT32_MAX) return false;
  f->kind = DOC_FIELD_INT;
  f->value = int32_t(v);
  return true;
}

bool build_field(KDL_DOC_FIELD* f) {
  switch (tk.kind) {
    case DOC_FIELD_INT:
      return build_int(f);
    case DOC_FIELD_CHAR:
      if (tk.token_len != 1) return false;
      f->kind = DOC_FIELD_CHAR;
      f->value = uint8_t(tk.token[0]);
      return true;
    case DOC_FIELD_STRING: {
      int n = tk.token_len - 2;
      if (n < 0 || tk.token[0] != '"' || tk.token[tk.token_len - 1] != '"') return false;
      if (tk.pool_used + n > kPoolChars) return false;
      char* s = tk.pool + tk.pool_used;
      memcpy(s, tk.token + 1, size_t(n));
      s[n] = 0;
      tk.pool_used += n + 1;
      f->kind = DOC_FIELD_STRING;
      f->value = reinterpret_cast<intptr_t>(s);
      return true;
    }
    default:
      f->kind = tk.kind;
      f->value = 0;
      return true;
  }
}

int record_complete(void) {
  int result = tk.letter == 'g' ? -2 : tk.letter == 'Z' ? -3 : 0;
  KDL_DOC_RECORD r{tk.letter, uint16_t(tk.count), tk.fields};
  if (tk.letter == 'd' || tk.letter == 't')
    doc_record_interpret(&r);
  else if (out_kind != DOC_KIND_STRUCTURE && doc_consumer)
    doc_consumer(&r);
  record_clear();
  return result;
}

int token_add(char c) {
  if (tk.token_len >= kMaxToken) return -1;
  tk.token[tk.token_len++] = c;
  return 0;
}

// A ';' or ']' that ends a field.
int field_end(int c) {
  KDL_DOC_FIELD* f = &tk.fields[tk.count];
  if (!build_field(f)) return malformed(c);
  tk.count++;
  if (tk.count > tk.used) tk.used = tk.count;
  if (tk.letter == 'q') {
    tk.conf_flag = 1;
    tk.conf_value = int32_t(tk.fields[0].value);
  }
  tk.token_len = 0;
  if (c == ']') return record_complete();
  if (tk.count >= DOC_MAX_FIELDS) return malformed(c);
  tk.kind = field_kind(tk.letter, tk.count + 1);
  return 0;
}

int in_record(uint8_t c) {
  if (tk.kind == DOC_FIELD_STRING) {
    if (tk.token_len == 0) {
      if (c != '"') return malformed(c);
      tk.in_string = 1;
      token_add('"');
      return 0;
    }
    if (tk.quote_pending) {
      tk.quote_pending = 0;
      if (c == '"') return token_add('"') ? malformed(c) : 0;
      if (token_add('"')) return malformed(c);
      tk.in_string = 0;
      if (c != ';' && c != ']') return malformed(c);
      return field_end(c);
    }
    if (c == '"') {
      tk.quote_pending = 1;
      return 0;
    }
    return token_add(char(c)) ? malformed(c) : 0;
  }
  if (c == ';' || c == ']') return field_end(c);
  return token_add(char(c)) ? malformed(c) : 0;
}

int record_begin(uint8_t c) {
  for (int i = 0; i < tk.used; ++i) tk.fields[i] = KDL_DOC_FIELD{DOC_FIELD_NONE, 0};
  tk.used = 0;
  tk.in_record = 1;
  tk.letter = c;
  tk.count = 0;
  tk.counter = 0;
  tk.token_len = 0;
  tk.pool_used = 0;
  if (c >= 'A' && c <= 'Z') return record_complete();
  tk.kind = field_kind(c, 1);
  return 0;
}

}  // namespace

int doc_tok_feed(int ch) {
  uint8_t c = uint8_t(ch);
  if (!tk.fields) {
    tk.fields = static_cast<KDL_DOC_FIELD*>(mem_alloc(sizeof(KDL_DOC_FIELD) * DOC_MAX_FIELDS));
    if (!tk.fields) return 0;
    memset(tk.fields, 0, sizeof(KDL_DOC_FIELD) * DOC_MAX_FIELDS);
    tk.used = 0;
  }
  if (tk.skipping) {
    if (c == ']') tk.skipping = 0;
    return 0;
  }
  if (++tk.counter == 1 && c == ';') return 0;
  if (tk.in_record) return in_record(c);
  if (tk.bracket_pending) {
    tk.bracket_pending = 0;
    if (c == '[') {
      if (out_kind != DOC_KIND_STRUCTURE) {
        doc_text_char('[', text_attribute());
        doc_text_char('[', text_attribute());
      }
      tk.conf_flag = 0;
      return 0;
    }
    return record_begin(c);
  }
  if (c == '[') {
    tk.bracket_pending = 1;
    return 0;
  }
  text_char(c);
  return 0;
}

void doc_tok_reset(void) {
  tk.fields = nullptr;
  tk.used = 0;
  tk.skipping = 0;
  tk.count = 0;
  tk.counter = 0;
  tk.bracket_pending = 0;
  tk.conf_flag = 0;
  tk.conf_value = 0;
  record_clear();
}

void doc_tok_free(void) {
  mem_free(tk.fields);
  tk.fields = nullptr;
  tk.used = 0;
}
