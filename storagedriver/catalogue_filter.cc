// The row filter, early-end condition and loaded columns of a catalogue
// scan, built from the names of an ODBC catalogue call. ODBC's pattern rules
// hold: '%' and '_' are wildcards, a backslash takes the next character as
// it stands (in the filter too: the LIKE test gets the backslash as its
// escape), and an empty name matches names that are empty or absent.
#include "storagedriver/catalogue_filter.h"

#include <string.h>

#include "storagedriver/definition_text.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/engine_callbacks.h"
#include "storagedriver/restriction_values.h"
#include "storagedriver/string_helpers.h"
#include "support/tw_node.h"
#include "tw/sql_nodes.h"

namespace {

// catalogue_name and pattern_text clear this many bytes whatever the name's length, so each output
// buffer must be at least this large.
constexpr int32_t kNameSize = 129;

size_t raw_length(const char* raw, int32_t length) {
  if (raw == nullptr) return 0;
  // -3 marks a NUL-terminated name; other negative lengths count as empty.
  if (length == -3) return strlen(raw);
  return length < 0 ? 0 : static_cast<size_t>(length);
}

RDIColumn* column_at(RDIIterator* it, int32_t position) {
  RDITable* t = it->table;
  if (t == nullptr || position < 0 || position >= t->column_count) return nullptr;
  return &t->columns[position];
}

// A value of the column's type holding text (cut to the column's length).
Node* literal(RDIIterator* it, RDIColumn* column, const char* text) {
  void* data = nullptr;
  Value* value = setup_value(it, column, &data);
  if (value == nullptr) return nullptr;
  const size_t room = column->buffer_length > 0 ? static_cast<size_t>(column->buffer_length) : 0;
  size_t n = strlen(text);
  if (n > room) n = room;
  if (data != nullptr && n > 0) memcpy(data, text, n);
  // The length is set to the bytes really copied, as no NUL is written after them.
  value->data_length = static_cast<int32_t>(n);
  return reinterpret_cast<Node*>(value);
}

// The restriction through which the fetch loads the column before a test.
Node* loaded_column(RDIIterator* it, RDIColumn* column) {
  auto* element = static_cast<RDIRestriction*>(tw_mem_alloc(it->mem, sizeof(RDIRestriction)));
  if (element == nullptr) return nullptr;
  // The zeroed next pointer ends the list; the walk to the tail below relies on it.
  memset(element, 0, sizeof *element);
  element->kind = 2;
  element->column = column;
  element->value = setup_value(it, column, &element->data);
  if (element->value == nullptr) return nullptr;
  // Walking the links themselves lets an empty list and a filled one take the same path, and keeps
  // the restrictions in the order the names were added.
  RDIRestriction** tail = &it->restrictions;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = element;
  return reinterpret_cast<Node*>(element->value);
}

// The pattern as the LIKE test reads it: double quotes dropped, escapes
// kept for the backslash escape.
void pattern_text(char* out, const char* raw, int32_t length) {
  memset(out, 0, kNameSize);
  const size_t n = raw_length(raw, length);
  size_t w = 0;
  for (size_t i = 0; i < n && w < kNameSize - 1; ++i) {
    if (raw[i] == '"') continue;
    out[w++] = raw[i];
    // An escaped pair is copied together, so an escaped double quote survives while a bare one is
    // dropped: "A\_B%" in double quotes becomes A\_B%.
    if (raw[i] == '\\' && i + 1 < n && w < kNameSize - 1) out[w++] = raw[++i];
  }
}

Node* like_term(RDIIterator* it, RDIColumn* column, Node* loaded, const char* pattern) {
  Node* text = literal(it, column, pattern);
  Node* escape = literal(it, column, "\\");
  if (text == nullptr || escape == nullptr) return nullptr;
  auto* like = reinterpret_cast<sql_like*>(setup_like(it, loaded, text));
  if (like == nullptr) return nullptr;
  // Compiled again with its escape: the first compile saw none.
  like->escape = escape;
  // The escape must be in the node before this call, or the backslashes kept by pattern_text would
  // not work as escapes.
  CBcompile_like(it->handle, like, it->mem);
  return reinterpret_cast<Node*>(like);
}

Node* null_test(RDIIterator* it, Node* loaded) {
  auto* test =
      static_cast<sql_null_test*>(newNode(sizeof(sql_null_test), TW_KIND_NULL_TEST, it->mem));
  if (test == nullptr) return nullptr;
  test->column = loaded;
  test->negated = 0;
  return reinterpret_cast<Node*>(test);
}

// A null term is taken as a failed allocation, so callers can pass the result of a setup call
// unchecked and get 204 posted here. On failure the filter built so far stays in place.
int32_t and_into_validrow(RDIIterator* it, Node* term) {
  if (term == nullptr) return rdierror(it->handle, 204);
  if (it->validrow == nullptr) {
    it->validrow = term;
    return 0;
  }
  Node* both = setup_bool_and(it, it->validrow, term);
  if (both == nullptr) return rdierror(it->handle, 204);
  it->validrow = both;
  return 0;
}

// The terms are ORed, so a single one that holds ends the scan. A term may therefore be added only
// where no later row could still pass the filter.
int32_t or_into_terminate(RDIIterator* it, Node* term) {
  if (term == nullptr) return rdierror(it->handle, 204);
  if (it->terminate == nullptr) {
    it->terminate = term;
    return 0;
  }
  Node* either = setup_bool_or(it, it->terminate, term);
  if (either == nullptr) return rdierror(it->handle, 204);
  it->terminate = either;
  return 0;
}

}  // namespace

extern "C" {

const char* catalogue_name(char* out, const char* raw, int32_t length, int32_t pattern,
                           int32_t upper) {
  memset(out, 0, kNameSize);
  // A name not given answers null although out has been cleared; an empty name answers out. The
  // two mean different things to a filter.
  if (raw == nullptr) return nullptr;
  unquote_sqlstring(out, raw, length, kNameSize, pattern);
  if (upper) ucase(out, -3);
  return out;
}

int32_t catalogue_filter_name(RDIIterator* it, int32_t position, const char* raw, int32_t length,
                              int32_t like, int32_t upper, CatalogueEnd end) {
  // A null name sets no condition, while an empty one goes on and restricts the rows.
  if (raw == nullptr) return 0;
  RDIHandle* h = it->handle;
  RDIColumn* column = column_at(it, position);
  if (column == nullptr) return 0;
  // One loaded value serves the filter term, the null test and the end term, so the column is
  // added to the restrictions once per name.
  Node* loaded = loaded_column(it, column);
  if (loaded == nullptr) return rdierror(h, 204);

  char whole[kNameSize];
  catalogue_name(whole, raw, length, 0, upper);
  const int32_t wildcard = like ? value_has_wildcards(raw, length) : 0;
  Node* term = nullptr;
  if (wildcard > 0) {
    char pattern[kNameSize];
    pattern_text(pattern, raw, length);
    term = like_term(it, column, loaded, pattern);
  } else {
    term = setup_op(it, RDI_OP_EQUAL, literal(it, column, whole), loaded);
    if (term != nullptr && whole[0] == '\0') term = setup_bool_or(it, term, null_test(it, loaded));
  }
  if (int32_t rc = and_into_validrow(it, term)) return rc;

  // The first row that differs ends the scan, even one sorting before the name, so the caller may
  // ask for this end only when the scan starts at the name.
  if (end == CATALOGUE_END_EXACT && wildcard == 0)
    return or_into_terminate(it, setup_op(it, RDI_OP_NOT_EQUAL, literal(it, column, whole), loaded));
  if (end == CATALOGUE_END_PREFIX && wildcard > 1) {
    // Every name the pattern can match sorts below its prefix and 0x7F.
    char bound[kNameSize + 1];
    catalogue_name(bound, raw, length, 1, upper);
    const size_t n = strlen(bound);
    // The extra byte of bound is needed here: a prefix of 128 characters puts 0x7F at index 128
    // and the NUL at 129.
    bound[n] = '\x7f';
    bound[n + 1] = '\0';
    // The bound is the left operand, so the term reads "bound < column". For the pattern AB\_C%
    // the bound is AB_C and 0x7F: AB_CZ stays below it, AB_D lies above and ends the scan.
    return or_into_terminate(it, setup_op(it, RDI_OP_LESS, literal(it, column, bound), loaded));
  }
  return 0;
}

// Here an empty list means no condition, unlike an empty name. No end term is added, since a row
// that matches no token says nothing about the rows after it.
int32_t catalogue_filter_list(RDIIterator* it, int32_t position, const char* raw,
                              int32_t length) {
  const size_t n = raw_length(raw, length);
  if (n == 0) return 0;
  RDIColumn* column = column_at(it, position);
  if (column == nullptr) return 0;
  Node* loaded = loaded_column(it, column);
  if (loaded == nullptr) return rdierror(it->handle, 204);
  // The tokens are ORed on their own first; put into validrow one by one they would be ANDed, and
  // no row equals two different tokens.
  Node* any = nullptr;
  size_t start = 0;
  // The loop runs to n inclusive so that the end of the text closes the last token. 'TABLE','VIEW'
  // also yields empty tokens between its separators; they are skipped, leaving TABLE or VIEW.
  for (size_t i = 0; i <= n; ++i) {
    if (i < n && raw[i] != '\'' && raw[i] != ',') continue;
    size_t a = start, b = i;
    start = i + 1;
    while (a < b && (raw[a] == ' ' || raw[a] == '\t')) ++a;
    while (b > a && (raw[b - 1] == ' ' || raw[b - 1] == '\t')) --b;
    if (a == b) continue;
    char token[kNameSize] = {};
    memcpy(token, raw + a, b - a < kNameSize - 1 ? b - a : kNameSize - 1);
    Node* term = setup_op(it, RDI_OP_EQUAL, literal(it, column, token), loaded);
    if (term == nullptr) return rdierror(it->handle, 204);
    any = any == nullptr ? term : setup_bool_or(it, any, term);
    if (any == nullptr) return rdierror(it->handle, 204);
  }
  // A list of separators and blanks alone adds no term, though the column stays among the
  // restrictions.
  return any == nullptr ? 0 : and_into_validrow(it, any);
}

// Needed before a new set of names, because the filter functions add to whatever is there. Only
// the pointers are dropped; the restrictions were allocated from the iterator's memory context and
// are not released here.
void catalogue_filter_clear(RDIIterator* it) {
  it->validrow = nullptr;
  it->terminate = nullptr;
  it->restrictions = nullptr;
  it->names_fixed = 0;
  it->filter_verdict = 0;
  it->stats_filter_serial = 0;
}

}  // extern "C"
