// The storage driver for tests: the storage-driver operations over tables
// held in memory, declared at connect from a text file and changed by the
// DDL and row operations. Every call it receives is written to a call log
// that tests read through testrdi_call_log(), so that they can check what
// reached which target with which arguments.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sqlengine/multiplexer/tests/testdriver/test_tables.h"
#include "support/tw_constr.h"
#include "support/tw_list.h"
#include "support/tw_sql_print.h"
#include "support/tw_value.h"
#include "tw/rdi_interface.h"
#include "tw/sql_nodes.h"

// Implements a storage driver as exported C functions that keep their data in containers and
// report through return codes and the engine's callback. RDIOpen gives a Connection, RDIConnect
// fills its database, and RDIOpenIterator gives an Iterator tied to that connection. A catalogue
// call or query logs its arguments, clears the previous result with start_rows and stores copies
// of matching rows; RDIFetch then steps through them and RDIGetData hands out cells. Changes go
// straight to the connection's database, which RDIStartTransaction copies whole and a rollback
// puts back. All connections share one log.
#define TESTRDI_API extern "C" __attribute__((visibility("default")))

namespace testrdi {
namespace {

// Written into each handle when it is made and set to 0 when it is closed. The two values differ,
// so connection_of refuses an iterator and iterator_of refuses a connection.
constexpr uint32_t kConnectionMagic = 0x54524431;
constexpr uint32_t kIteratorMagic = 0x54524432;
constexpr const char* kComponent = "Test RDI";

std::string g_log;
std::mutex g_log_mutex;  // connections may be used on several threads at once
// Entries are not removed again, so the database of a SHARE name outlives its connections, and a
// later connection with the same name finds the tables as they were left.
std::map<std::string, Database> g_shared;  // by SHARE name; references stay valid

// Made by RDIOpen and freed by RDIClose. db points into the object itself by default, so a
// Connection must not be copied or moved: the copy's db would still lead to the old object.
struct Connection {
  uint32_t magic = kConnectionMagic;
  void* dbc = nullptr;
  RDICallback callback = nullptr;
  // Stays "?" until RDIConnect takes the DSN, so the RDIOpen line of a connection is logged under
  // "?".
  std::string label = "?";
  // Empty means that the target has no catalog: result rows then show NULL, and a catalog argument
  // that is not empty matches nothing.
  std::string catalog;
  Database own;
  Database* db = &own;  // own, or a database shared by every connection of one SHARE name
  // The whole database as it was at RDIStartTransaction; emptied when the transaction ends.
  std::optional<Database> snapshot;
  bool full_row_key = false;  // ROWKEY=32: all 32 bytes of the row key carry data
  bool fail_commit = false;
  bool warn_tables = false;   // WARNTABLES=1: RDITables answers with a warning
  int32_t odbc_version = 3;
  std::vector<std::string> users;
};

// Holds one result at a time. Where row_ids is filled it runs in parallel with rows; offsets and
// done describe the current row alone and are sized when a row becomes current. The connection is
// borrowed, so it must stay open as long as the iterator is used.
struct Iterator {
  uint32_t magic = kIteratorMagic;
  Connection* c = nullptr;
  void* sh = nullptr;
  std::vector<std::vector<Cell>> rows;
  std::vector<int32_t> row_ids;       // query rows only
  std::vector<int32_t> column_types;  // SQL type of each result column
  // -1 stands before the first row and rows.size() after the last; deliver refuses both.
  long position = -1;
  std::vector<std::size_t> offsets;  // characters already delivered per column
  // Needed beside offsets because an empty text is at its end from the start, yet must be
  // delivered once before RDI_NO_DATA.
  std::vector<bool> done;
};

// Never throws, so that a close always frees what it closes.
void log_line(const Connection* c, const std::string& text) noexcept {
  try {
    // The line is built and appended under the lock, so lines of different threads do not mix.
    const std::lock_guard<std::mutex> hold(g_log_mutex);
    g_log += (c != nullptr ? c->label : std::string("?")) + " " + text + "\n";
  } catch (...) {
  }
}

// Sends a diagnostic to the engine for the statement or connection given as handle. The request
// and its text are good for the length of the callback and no longer. Without a connection or a
// callback the message is dropped.
void post(Connection* c, void* handle, const char* sqlstate, const std::string& message) {
  if (c == nullptr || c->callback == nullptr) return;
  RDIRequestPostError r{handle, kComponent, 0, sqlstate, message.c_str()};
  c->callback(RDI_REQUEST_POST_ERROR, &r);
}

// Turns the engine's untyped handle into a Connection, or into nullptr for a null handle or one
// whose magic is not that of a connection. Entry points that take a connection call this before
// they use it.
Connection* connection_of(void* h) {
  auto* c = static_cast<Connection*>(h);
  return (c != nullptr && c->magic == kConnectionMagic) ? c : nullptr;
}

Iterator* iterator_of(void* it) {
  auto* i = static_cast<Iterator*>(it);
  return (i != nullptr && i->magic == kIteratorMagic) ? i : nullptr;
}

// A counted text as the log shows it: NULL/len or 'text'/len.
std::string shown(const char* text, int32_t length) {
  // The length is shown as it was passed, so a test can tell a counted argument from a terminated
  // one: shown("abc", 2) gives 'ab'/2.
  if (text == nullptr) return "NULL/" + std::to_string(length);
  // RDI_NTS marks a zero-terminated text; another negative length is taken as 0 rather than turned
  // into a huge size.
  std::string t = length == RDI_NTS
                      ? std::string(text)
                      : std::string(text, static_cast<std::size_t>(std::max(0, length)));
  return "'" + t + "'/" + std::to_string(length);
}

std::string plain(const char* text) {
  return text != nullptr ? "'" + std::string(text) + "'" : "NULL";
}

// A null pointer becomes nullopt and stays apart from an empty text. RDIPrimaryKeys,
// RDISpecialColumns and RDIStatistics need the difference: there null leaves the schema or table
// open, while an empty text matches just an empty name.
std::optional<std::string> counted(const char* text, int32_t length) {
  if (text == nullptr) return std::nullopt;
  if (length == RDI_NTS) return std::string(text);
  return std::string(text, static_cast<std::size_t>(std::max(0, length)));
}

// Catalogue pattern match with % and _; a backslash makes the next
// character stand for itself.
bool like(const std::string& pattern, const std::string& text, std::size_t p = 0,
          std::size_t t = 0) {
  // p and t are the positions reached in pattern and text. For like("a_%", "abc"), a meets a, _
  // meets b, and % then tries the rests "c" and "" until the used-up pattern meets the end of the
  // text.
  while (p < pattern.size()) {
    if (pattern[p] == '%') {
      // k goes up to text.size() itself, so that % can also stand for nothing.
      for (std::size_t k = t; k <= text.size(); ++k) {
        if (like(pattern, text, p + 1, k)) return true;
      }
      return false;
    }
    // A backslash at the very end has nothing to escape; it falls to the next branch and is
    // compared as an ordinary character.
    if (pattern[p] == '\\' && p + 1 < pattern.size()) {
      ++p;
      if (t >= text.size() || pattern[p] != text[t]) return false;
    } else if (t >= text.size() || (pattern[p] != '_' && pattern[p] != text[t])) {
      return false;
    }
    ++p;
    ++t;
  }
  // The pattern is used up, so text left over means no match: "ab" does not match "abc".
  return t == text.size();
}

// A catalogue argument taken as an identifier (SQL_ATTR_METADATA_ID on): a
// quoted one stands as written, an unquoted one matches without regard to
// case; no character is a pattern character.
bool identifier_matches(const std::string& id, const std::string& text) {
  // The size test keeps a lone quote from passing as both opening and closing one. With quotes,
  // "Ab" matches Ab alone; without them, ab matches AB as well.
  if (id.size() >= 2 && id.front() == '"' && id.back() == '"') return id.substr(1, id.size() - 2) == text;
  if (id.size() != text.size()) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // The casts matter, because std::toupper is undefined for negative char values.
    if (std::toupper(static_cast<unsigned char>(id[i])) != std::toupper(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return true;
}

// A missing or empty argument selects everything; otherwise the flag chooses between
// identifier_matches and like. The catalogue calls ask the engine for that flag once per call
// through identifiers().
bool pattern_matches(const std::optional<std::string>& pattern, const std::string& text,
                     bool identifiers = false) {
  if (!pattern || pattern->empty()) return true;
  return identifiers ? identifier_matches(*pattern, text) : like(*pattern, text);
}

// Whether the iterator's statement takes catalogue arguments as identifiers.
bool identifiers(const Iterator* it) {
  // The engine writes its answer into the request. metadata_id starts at 0, so arguments count as
  // patterns if the callback leaves it alone.
  RDIRequestMetadataId request{it->sh, 0};
  it->c->callback(RDI_REQUEST_METADATA_ID, &request);
  return request.metadata_id != 0;
}

// Whether a table type is in SQLTables' list of types ("TABLE", 'VIEW', ...);
// no list or an empty one takes every type.
bool type_listed(const std::optional<std::string>& types, const std::string& type) {
  if (!types || types->empty()) return true;
  std::stringstream list(*types);
  for (std::string item; std::getline(list, item, ',');) {
    // Drops blanks and quotes wherever they stand, so "'TABLE', 'VIEW'" gives TABLE and VIEW. The
    // comparison after it respects case, so table is not TABLE.
    item.erase(std::remove_if(item.begin(), item.end(), [](char ch) { return ch == ' ' || ch == '\''; }),
               item.end());
    if (item == type) return true;
  }
  return false;
}

// The catalog of this target: a catalog argument other than it (or empty)
// selects nothing.
bool catalog_matches(const Connection* c, const std::optional<std::string>& catalog) {
  // Compared exactly, without patterns or case folding, even in calls whose schema and table
  // arguments are patterns.
  return !catalog || catalog->empty() || *catalog == c->catalog;
}

// A target without a catalog reports NULL and not an empty text; schema_cell does the same for a
// table without a schema.
Cell catalog_cell(const Connection* c) { return c->catalog.empty() ? Cell{} : Cell{c->catalog}; }
Cell schema_cell(const Table& t) { return t.schema.empty() ? Cell{} : Cell{t.schema}; }
Cell number(long n) { return Cell{std::to_string(n)}; }

// The reverse of read_type for column type codes. VARCHAR is the default, so a new type needs a
// case here as well as a branch in read_type.
const char* type_name(int32_t sql_type) {
  switch (sql_type) {
    case 4:
      return "INTEGER";
    case 8:
      return "DOUBLE";
    case -1:
      return "LONGVARCHAR";
    case -4:
      return "LONGVARBINARY";
    default:
      return "VARCHAR";
  }
}

// The text of a Value handed in a qualifier; nullopt for NULL or no value.
std::optional<std::string> value_text(const void* value) {
  // Cells are kept as text, and this is how engine values enter rows and comparisons. Numbers
  // become decimal text; a type not listed gives nullopt and so counts as NULL.
  const auto* v = static_cast<const Value*>(value);
  if (v == nullptr || v->null_indicator != 0) return std::nullopt;
  switch (v->type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT:
      return std::to_string(v->payload.integer);
    case TW_VALUE_DOUBLE: {
      std::ostringstream out;
      // The default stream format writes up to six significant digits and no trailing zeros, so
      // 2.50 becomes 2.5.
      out << v->payload.dbl;
      return out.str();
    }
    case TW_VALUE_CHAR:
      // Text takes its size from length and binary from data_length, so neither needs a terminator
      // and both may hold zero bytes.
      return v->payload.text != nullptr
                 ? std::string(v->payload.text, static_cast<std::size_t>(v->length))
                 : std::string();
    case TW_VALUE_BINARY:
      return v->payload.bytes != nullptr
                 ? std::string(reinterpret_cast<const char*>(v->payload.bytes),
                               static_cast<std::size_t>(v->data_length))
                 : std::string();
    default:
      return std::nullopt;
  }
}

// Binary values (row keys) are shown in hexadecimal, so that the log stays text.
std::string shown_value(const void* value) {
  auto t = value_text(value);
  if (!t) return "NULL";
  if (static_cast<const Value*>(value)->type != TW_VALUE_BINARY) return "'" + *t + "'";
  std::string hex = "x'";
  char digits[3];
  // b is unsigned, so a byte such as 0xA4 prints as a4 and fits the two digits and terminator of
  // the array.
  for (unsigned char b : *t) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    hex += digits;
  }
  return hex + "'";
}

int compare(int32_t sql_type, const std::string& a, const std::string& b) {
  // Numbers compare by value: 10 is greater than 9, though as text "10" sorts before "9".
  // std::stod throws on text that is no number, and the entry points turn that into an error.
  if (sql_type == 4 || sql_type == 8) {
    double x = std::stod(a), y = std::stod(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Turns the sign from compare into the verdict of an operator. A code outside the six gives false,
// so callers test the range first to tell an operator they cannot apply from a comparison that
// fails.
bool holds(int32_t operation, int c) {
  switch (operation) {
    case RDI_OP_LESS:
      return c < 0;
    case RDI_OP_GREATER:
      return c > 0;
    case RDI_OP_GREATER_EQUAL:
      return c >= 0;
    case RDI_OP_LESS_EQUAL:
      return c <= 0;
    case RDI_OP_EQUAL:
      return c == 0;
    case RDI_OP_NOT_EQUAL:
      return c != 0;
    default:
      return false;
  }
}

// The row key of a row: its id in the first four bytes; the other 28 carry a
// pattern only when the target keeps full keys.
std::string row_key(const Connection* c, int32_t row_id) {
  // Four bytes as a rule, RDI_ROW_KEY_SIZE with ROWKEY=32. The id is copied in the machine's own
  // byte order, not as text.
  std::string key(c->full_row_key ? RDI_ROW_KEY_SIZE : 4, '\0');
  std::memcpy(key.data(), &row_id, 4);
  if (c->full_row_key) {
    // Byte 4 becomes 0xA4 and byte 31 becomes 0xBF. None of them is zero, so a full key that was
    // cut to four bytes and padded with zeros no longer equals the row's key in names_row.
    for (std::size_t i = 4; i < key.size(); ++i) key[i] = static_cast<char>(0xA0 + i);
  }
  return key;
}

// Whether a row is the one a row-naming record gives: by row id (-1), row
// key (-2) or column value. zero_based: the column code counts from 0.
bool names_row(const Connection* c, const Table& t, const Row& row, const RDIQualifier& q,
               bool zero_based) {
  auto value = value_text(q.value);
  if (q.column_id == RDI_COLUMN_ROW_ID) {
    return value && std::stol(*value) == row.row_id;
  }
  if (q.column_id == RDI_COLUMN_ROW_KEY) {
    if (!value || value->size() < 4) return false;
    std::string want = row_key(c, row.row_id);
    std::string got = *value;
    // Both keys are padded with zeros to full size, so a four-byte key matches whether it comes
    // back as four bytes or in a zero-filled buffer of 32.
    got.resize(RDI_ROW_KEY_SIZE, '\0');
    want.resize(RDI_ROW_KEY_SIZE, '\0');
    return got == want;
  }
  // Column code 2 means columns[2] when codes count from 0, and columns[1] when they count from 1.
  int32_t index = zero_based ? q.column_id : q.column_id - 1;
  if (index < 0 || index >= static_cast<int32_t>(t.columns.size())) return false;
  const Cell& cell = row.cells[index];
  // NULL equals nothing, so a column record with NULL names no row.
  if (!value || !cell) return false;
  return compare(t.columns[index].sql_type, *cell, *value) == 0;
}

// Joins the records with AND and gives positions in t.rows in rising order, which RDIDeleteRow
// depends on. The positions hold until rows are inserted or erased. With count 0 nothing is tested
// and every row is found.
std::vector<std::size_t> named_rows(const Connection* c, const Table& t, int32_t count,
                                    const RDIQualifier* qualifiers, bool zero_based) {
  std::vector<std::size_t> found;
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    bool all = true;
    for (int32_t i = 0; i < count && all; ++i) {
      all = names_row(c, t, t.rows[r], qualifiers[i], zero_based);
    }
    if (all) found.push_back(r);
  }
  return found;
}

// Two records may read [1='5',2=NULL(unchanged)]. The mark is for RDIUpdateRow, whose records
// carry a flag that decides what is written.
std::string shown_records(int32_t count, const RDIQualifier* records, bool with_changed) {
  std::string s = "[";
  for (int32_t i = 0; i < count; ++i) {
    if (i) s += ",";
    s += std::to_string(records[i].column_id) + "=" + shown_value(records[i].value);
    if (with_changed && records[i].changed == 0) s += "(unchanged)";
  }
  return s + "]";
}

// Starts a new result with no rows and a position that needs an RDIFetch before data can be read.
// offsets and done are left alone because they are set again when a row becomes current.
void start_rows(Iterator* it, std::vector<int32_t> types) {
  it->rows.clear();
  it->row_ids.clear();
  it->column_types = std::move(types);
  it->position = -1;
}

// The lookup uses both schema and name, so info must carry the schema that RDIGetTableInfo wrote.
// The pointer leads into the database's table list and must not be kept past a change to that
// list.
Table* table_of(Connection* c, const RDITableInfo* info) {
  return info != nullptr ? c->db->find(info->schema, info->name) : nullptr;
}

// Takes the array by reference, so the compiler accepts just fields of RDI_NAME_SIZE. The text
// must be shorter than the field to leave room for its terminator; one that does not fit leaves
// the field as it was.
bool fill_name(char (&field)[RDI_NAME_SIZE], const std::string& text) {
  if (text.size() >= RDI_NAME_SIZE) return false;
  std::memcpy(field, text.c_str(), text.size() + 1);
  return true;
}

// Evaluates one restriction of a scan on a row; nullopt when this driver
// cannot apply it (the engine then tests it itself).
std::optional<bool> restriction(const Table& t, const Row& row, const RDIQualifier& q) {
  // Column codes count from 1 here. The row id and row key have negative codes, so conditions on
  // them fail this range test and are left to the engine.
  int32_t index = q.column_id - 1;
  if (index < 0 || index >= static_cast<int32_t>(t.columns.size())) return std::nullopt;
  const Cell& cell = row.cells[index];
  // A null test has no value to compare; whether it means IS NULL or IS NOT NULL stands in the
  // parse node behind q.expr.
  if (q.operation == RDI_OP_IS_NULL) {
    const auto* test = static_cast<const sql_null_test*>(q.expr);
    if (test == nullptr || test->kind != TW_KIND_NULL_TEST) return std::nullopt;
    return test->negated ? cell.has_value() : !cell.has_value();
  }
  if (q.operation == RDI_OP_LIKE) {
    const auto* node = static_cast<const sql_like*>(q.expr);
    // An ESCAPE clause or a pattern that is not a literal is left to the engine, because like()
    // knows the backslash as its one escape and needs the pattern's text.
    if (node == nullptr || node->kind != TW_KIND_LIKE || node->escape != nullptr ||
        node->pattern == nullptr || node->pattern->kind != TW_KIND_VALUE) {
      return std::nullopt;
    }
    auto pattern = value_text(node->pattern);
    if (!pattern) return std::nullopt;
    bool m = cell.has_value() && like(*pattern, *cell);
    return node->negated ? !m : m;
  }
  // The range test needs the six comparison codes to lie together between RDI_OP_LESS and
  // RDI_OP_NOT_EQUAL.
  if (q.operation < RDI_OP_LESS || q.operation > RDI_OP_NOT_EQUAL) return std::nullopt;
  // A second column makes this a comparison within the row, and q.value is not looked at.
  if (q.column_info2 != nullptr) {
    int32_t other = q.column_id2 - 1;
    if (other < 0 || other >= static_cast<int32_t>(t.columns.size())) return std::nullopt;
    const Cell& b = row.cells[other];
    // A comparison with NULL is not true in SQL, so the row is dropped. Unlike nullopt, false also
    // counts the restriction as applied.
    if (!cell || !b) return false;
    return holds(q.operation, compare(t.columns[index].sql_type, *cell, *b));
  }
  auto value = value_text(q.value);
  // No value at all leaves the test to the engine, while a Value marked NULL goes on and gives
  // false.
  if (q.value == nullptr) return std::nullopt;
  if (!cell || !value) return false;
  return holds(q.operation, compare(t.columns[index].sql_type, *cell, *value));
}

// Copies one cell of the current row to the caller, converted from its text to c_type. RDIGetData
// wraps it and turns the exceptions of std::stol and std::stod into an error. Columns count from
// 1; the row identifiers have codes of their own and are handled first.
int32_t deliver(Iterator* it, int32_t column, int32_t c_type, void* buffer, SQLLEN buffer_length,
                SQLLEN* length) {
  if (it->position < 0 || it->position >= static_cast<long>(it->rows.size())) {
    post(it->c, it->sh, "24000", "Invalid cursor state");
    return RDI_ERROR;
  }
  std::size_t row = static_cast<std::size_t>(it->position);
  if (column == RDI_COLUMN_ROW_ID || column == RDI_COLUMN_ROW_KEY) {
    // RDIStartQuery and RDIFetchRow fill row_ids. Catalogue results have none, so no identifier
    // can be given for their rows.
    if (it->row_ids.empty()) {
      post(it->c, it->sh, "07009", "No row identifier in this result");
      return RDI_ERROR;
    }
    std::string bytes =
        column == RDI_COLUMN_ROW_ID ? std::string(4, '\0') : row_key(it->c, it->row_ids[row]);
    if (column == RDI_COLUMN_ROW_ID) std::memcpy(bytes.data(), &it->row_ids[row], 4);
    // The identifier is delivered whole or not at all, unlike text, which may come in pieces.
    if (buffer_length < static_cast<SQLLEN>(bytes.size())) {
      post(it->c, it->sh, "HY090", "Buffer too small for the row identifier");
      return RDI_ERROR;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    if (length != nullptr) *length = static_cast<SQLLEN>(bytes.size());
    return RDI_SUCCESS;
  }
  if (column < 1 || column > static_cast<int32_t>(it->rows[row].size())) {
    post(it->c, it->sh, "07009", "Invalid descriptor index");
    return RDI_ERROR;
  }
  std::size_t ci = static_cast<std::size_t>(column - 1);
  const Cell& cell = it->rows[row][ci];
  if (!cell) {
    // NULL shows in the length alone; the buffer is left as it was, and reading the column again
    // gives the same answer.
    if (length != nullptr) *length = SQL_NULL_DATA;
    return RDI_SUCCESS;
  }
  switch (c_type) {
    case SQL_C_LONG:
    case SQL_C_SLONG: {
      int32_t n = static_cast<int32_t>(std::stol(*cell));
      std::memcpy(buffer, &n, sizeof n);
      if (length != nullptr) *length = sizeof n;
      return RDI_SUCCESS;
    }
    case SQL_C_DOUBLE: {
      double d = std::stod(*cell);
      std::memcpy(buffer, &d, sizeof d);
      if (length != nullptr) *length = sizeof d;
      return RDI_SUCCESS;
    }
    case SQL_C_CHAR:
    case SQL_C_DEFAULT:
    case SQL_C_BINARY: {
      bool binary = c_type == SQL_C_BINARY;
      // Reached when the whole value has been handed out; RDIFetch clears the mark for the next
      // row.
      if (it->done[ci]) return RDI_NO_DATA;
      // Take "abcdef" read as SQL_C_CHAR with a buffer of 4. The first call gives "abc", length 6
      // and RDI_SUCCESS_WITH_INFO; the second gives "def", length 3 and RDI_SUCCESS; the third
      // gives RDI_NO_DATA.
      std::size_t offset = it->offsets[ci];
      std::size_t remaining = cell->size() - offset;
      // Text keeps one byte for its terminator and binary needs none. A buffer of 0 or less has no
      // room, which lets a caller ask for the length of a value that is not empty without
      // consuming it.
      std::size_t room = buffer_length <= 0 ? 0
                         : binary           ? static_cast<std::size_t>(buffer_length)
                                            : static_cast<std::size_t>(buffer_length) - 1;
      std::size_t n = std::min(room, remaining);
      if (buffer != nullptr && n > 0) std::memcpy(buffer, cell->data() + offset, n);
      if (!binary && buffer != nullptr && buffer_length > 0) static_cast<char*>(buffer)[n] = '\0';
      // Reports what was left before this piece and not what was copied, so the caller can size
      // its next buffer.
      if (length != nullptr) *length = static_cast<SQLLEN>(remaining);
      it->offsets[ci] += n;
      if (n < remaining) return RDI_SUCCESS_WITH_INFO;
      it->done[ci] = true;
      return RDI_SUCCESS;
    }
    default:
      post(it->c, it->sh, "07006", "Restricted data type attribute violation");
      return RDI_ERROR;
  }
}

}  // namespace
}  // namespace testrdi

using namespace testrdi;

// The pointer leads into g_log itself and holds until the next logged call or testrdi_clear_log,
// so a test must copy the text it wants to keep.
TESTRDI_API const char* testrdi_call_log() { return g_log.c_str(); }
TESTRDI_API void testrdi_clear_log() {
  const std::lock_guard<std::mutex> hold(g_log_mutex);
  g_log.clear();
}

// Gives the caller a new connection, to be released with RDIClose. Its database is still empty;
// dsn is merely logged, and the label comes later from RDIConnect.
TESTRDI_API int32_t RDIOpen(void* dbc, void** handle, RDICallback callback, const char* dsn) {
  try {
    auto* c = new Connection;
    c->dbc = dbc;
    c->callback = callback;
    *handle = c;
    log_line(c, "RDIOpen dsn=" + plain(dsn));
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;
  }
}

// Iterators hold a plain pointer to their connection, so they must be closed before it. The log
// line comes before the delete because it reads the label.
TESTRDI_API int32_t RDIClose(void* handle) {
  try {
    Connection* c = connection_of(handle);
    if (c == nullptr) return RDI_ERROR;
    log_line(c, "RDIClose");
    c->magic = 0;
    delete c;
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

// Reads the switches of the test target from the connection attributes, asks the engine for the
// user and then loads the tables. The log line is written before the checks that can refuse, so
// that a refused attempt shows up too.
TESTRDI_API int32_t RDIConnect(void* handle, con_str* attributes, void*, char* output,
                               int32_t output_size) {
  try {
    Connection* c = connection_of(handle);
    if (c == nullptr) return RDI_ERROR;
    try {
      std::string keys;
      auto get = [&](const char* key) -> const char* {
        return attributes != nullptr ? get_attribute_value(attributes, key) : nullptr;
      };
      if (attributes != nullptr && attributes->pairs != nullptr) {
        for (ListEntry* e = attributes->pairs->first; e != nullptr; e = e->next) {
          auto* pair = static_cast<con_str_pair*>(e->data);
          if (!keys.empty()) keys += ";";
          keys += std::string(pair->key) + "=" + pair->value;
        }
      }
      if (const char* dsn = get("DSN")) c->label = dsn;
      if (const char* catalog = get("CATALOG")) c->catalog = catalog;
      // Just the exact text 32 switches full keys on; another value switches them off.
      if (const char* key = get("ROWKEY")) c->full_row_key = std::strcmp(key, "32") == 0;
      if (const char* fail = get("FAILCOMMIT")) c->fail_commit = std::strcmp(fail, "1") == 0;
      if (const char* warn = get("WARNTABLES")) c->warn_tables = std::strcmp(warn, "1") == 0;
      RDIRequestCredentials credentials = {};
      credentials.connection = c->dbc;
      // The user name comes from the engine and not from the attributes; it is logged so that
      // tests can check which user reached the target.
      c->callback(RDI_REQUEST_CREDENTIALS, &credentials);
      log_line(c, "RDIConnect attributes=[" + keys + "] user='" + credentials.user + "'");
      // Stands before the tables are touched, so a refused connection creates no shared database.
      if (const char* fail = get("FAILCONNECT"); fail != nullptr && std::strcmp(fail, "1") == 0) {
        post(c, c->dbc, "08001", "Test target refuses the connection");
        return RDI_ERROR;
      }
      // Connections of one SHARE name see one database, so that what one
      // connection changes the next one finds; its tables are declared once.
      bool declare = true;
      if (const char* share = get("SHARE")) {
        // The lookup must come before g_shared[share], which creates the entry and would make
        // every name look known.
        auto found = g_shared.find(share);
        declare = found == g_shared.end();
        c->db = &g_shared[share];
      }
      if (const char* file = get("TABLEFILE"); file != nullptr && declare) {
        std::string reason;
        // The file is read into a database of its own and moved over once all of it is good, so a
        // refused file leaves no half-read tables.
        Database db;
        if (!read_declarations(file, &db, &reason)) {
          post(c, c->dbc, "HY000", "Table declarations refused: " + reason);
          return RDI_ERROR;
        }
        *c->db = std::move(db);
      }
      if (output != nullptr && output_size > 0) {
        // Emptied first, so the caller finds a terminated text even without an OUTPUT attribute;
        // std::snprintf cuts a longer one to fit.
        output[0] = '\0';
        if (const char* out = get("OUTPUT")) std::snprintf(output, output_size, "%s", out);
      }
      return RDI_SUCCESS;
    } catch (...) {
      post(c, c->dbc, "HY001", "Memory allocation error");
      return RDI_ERROR;
    }
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDIDisconnect(void* handle) {
  try {
    Connection* c = connection_of(handle);
    if (c == nullptr) return RDI_ERROR;
    log_line(c, "RDIDisconnect");
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

// What is written to value depends on info_type: a double for the cost factor, a four-byte integer
// for the others handled here. An unknown type succeeds and leaves value as it was.
TESTRDI_API int32_t RDIGetInfo(void* handle, int32_t info_type, void* value) {
  try {
    Connection* c = connection_of(handle);
    if (c == nullptr || value == nullptr) return RDI_ERROR;
    log_line(c, "RDIGetInfo type=" + std::to_string(info_type));
    int32_t n = 0;
    switch (info_type) {
      case RDI_INFO_RESTRICTIONS:
        // The LIKE and IS NULL bits go with the branches of restriction that test those operators,
        // so the two places must change together.
        n = RDI_RESTRICT_NO_EXPRESSION | RDI_RESTRICT_LIKE | RDI_RESTRICT_IS_NULL;
        std::memcpy(value, &n, sizeof n);
        break;
      case RDI_INFO_COST_FACTOR: {
        double d = 1.0;
        std::memcpy(value, &d, sizeof d);
        break;
      }
      case RDI_INFO_NUMERIC_STRUCT:
      case RDI_INFO_TABLE_FLAG:
        std::memcpy(value, &n, sizeof n);
        break;
      default:
        break;
    }
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDISetInfo(void* handle, int32_t info_type, int32_t value) {
  try {
    Connection* c = connection_of(handle);
    if (c == nullptr) return RDI_ERROR;
    if (info_type == RDI_INFO_ODBC_VERSION) c->odbc_version = value;
    log_line(c, "RDISetInfo type=" + std::to_string(info_type) + " value=" + std::to_string(value));
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

// Answers whether a table belongs to this target. RDI_NOT_THIS_TARGET posts nothing, because it is
// an answer and not an error.
TESTRDI_API int32_t RDIGetTableInfo(void* sh, void* handle, const char* catalog, const char* schema,
                                    const char* table, RDITableInfo* info) {
  try {
    Connection* c = connection_of(handle);
    if (c == nullptr || info == nullptr) return RDI_ERROR;
    log_line(c, "RDIGetTableInfo cat=" + plain(catalog) + " sch=" + plain(schema) +
                    " tab=" + plain(table));
    if (table == nullptr || !catalog_matches(c, counted(catalog, RDI_NTS))) {
      return RDI_NOT_THIS_TARGET;
    }
    const Table* found = nullptr;
    for (const Table& t : c->db->tables) {
      // Without a schema, the first table of that name in list order wins, whatever its schema.
      if (t.name == table && (schema == nullptr || t.schema == schema)) {
        found = &t;
        break;
      }
    }
    if (found == nullptr) return RDI_NOT_THIS_TARGET;
    *info = RDITableInfo{};
    // A name that does not fit must fail the call, since table_of later finds the table by the
    // names stored in info.
    if (!fill_name(info->catalog, c->catalog) || !fill_name(info->schema, found->schema) ||
        !fill_name(info->name, found->name)) {
      post(c, sh, "HY090", "Name too long");
      return RDI_ERROR;
    }
    info->column_count = static_cast<int32_t>(found->columns.size());
    // A table without a key counts as having one key column, the row identifier that
    // RDITablePKInfo names for it.
    info->pk_column_count = found->key.empty() ? 1 : static_cast<int32_t>(found->key.size());
    info->concur_length = 4;
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDIGetColumnInfo(void* sh, void* handle, const char* catalog,
                                     const char* schema, const char* table, int32_t column_count,
                                     RDIColumnInfo* columns) {
  try {
    Connection* c = connection_of(handle);
    if (c == nullptr || columns == nullptr) return RDI_ERROR;
    log_line(c, "RDIGetColumnInfo cat=" + plain(catalog) + " sch=" + plain(schema) +
                    " tab=" + plain(table) + " count=" + std::to_string(column_count));
    // A missing schema means the empty one here, while RDIGetTableInfo takes it as any schema. A
    // table that has a schema is thus found only if the caller names it.
    Table* t = table != nullptr ? c->db->find(schema != nullptr ? schema : "", table) : nullptr;
    if (t == nullptr) {
      post(c, sh, "42S02", "Base table or view not found");
      return RDI_ERROR;
    }
    int32_t n = std::min<int32_t>(column_count, static_cast<int32_t>(t->columns.size()));
    for (int32_t i = 0; i < n; ++i) {
      const Column& col = t->columns[i];
      RDIColumnInfo& out = columns[i];
      out = RDIColumnInfo{};
      fill_name(out.catalog, c->catalog);
      fill_name(out.schema, t->schema);
      fill_name(out.table, t->name);
      fill_name(out.column, col.name);
      // The engine's default description of the type, then this column's sizes.
      RDIRequestTypeDescription request{&out.type_info, col.sql_type, 0};
      // The engine fills out.type_info through the pointer in the request, so out has to be
      // cleared before this call and the column's own sizes set after it.
      c->callback(RDI_REQUEST_TYPE_DESCRIPTION, &request);
      if (request.result != 0) {
        post(c, sh, "HY004", std::string("No type description for ") + type_name(col.sql_type));
        return RDI_ERROR;
      }
      // VARCHAR lengths differ from column to column; the other types keep the engine's sizes.
      if (col.sql_type == SQL_VARCHAR) {
        out.type_info.length = col.length;
        out.type_info.precision = col.length;
        out.type_info.column_size = col.length;
        out.type_info.display_size = col.length;
      }
      out.type_info.nullable = col.non_null ? 0 : 1;
      out.column_id = i + 1;
    }
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

// Returns the iterator itself, so failure shows as nullptr and not as a code. The caller owns it
// until RDICloseIterator; sh is the statement to which its diagnostics are posted.
TESTRDI_API void* RDIOpenIterator(void* sh, void* handle) {
  Connection* c = connection_of(handle);
  if (c == nullptr) return nullptr;
  try {
    auto* it = new Iterator;
    it->c = c;
    it->sh = sh;
    log_line(c, "RDIOpenIterator");
    return it;
  } catch (...) {
    post(c, sh, "HY001", "Memory allocation error");
    return nullptr;
  }
}

TESTRDI_API int32_t RDICloseIterator(void* iterator) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr) return RDI_ERROR;
    log_line(it->c, "RDICloseIterator");
    it->magic = 0;
    delete it;
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

// Drops the rows but keeps the handle, so the iterator can take another query or catalogue call.
TESTRDI_API int32_t RDIResetIterator(void* iterator) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr) return RDI_ERROR;
    log_line(it->c, "RDIResetIterator");
    start_rows(it, {});
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

#ifndef TESTRDI_WITHOUT_FETCH
// Makes the next row current. A build with TESTRDI_WITHOUT_FETCH lacks this entry point.
TESTRDI_API int32_t RDIFetch(void* iterator) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr) return RDI_ERROR;
    if (it->position + 1 >= static_cast<long>(it->rows.size())) {
      // Parks the position after the last row, so further fetches give RDI_NO_DATA again and
      // RDIGetData reports an invalid cursor state.
      it->position = static_cast<long>(it->rows.size());
      return RDI_NO_DATA;
    }
    ++it->position;
    std::size_t width = it->rows[static_cast<std::size_t>(it->position)].size();
    // A new row starts with nothing delivered; without this, a text would resume at the offset
    // reached in the previous row.
    it->offsets.assign(width, 0);
    it->done.assign(width, false);
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}
#endif

// Lists the tables in list order, one row each. The old result is cleared before the arguments are
// tested, so a call that matches nothing succeeds with an empty result.
TESTRDI_API int32_t RDITables(void* iterator, const char* catalog, int32_t catalog_length,
                              const char* schema, int32_t schema_length, const char* table,
                              int32_t table_length, const char* types, int32_t types_length) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr) return RDI_ERROR;
    log_line(it->c, "RDITables cat=" + shown(catalog, catalog_length) + " sch=" +
                        shown(schema, schema_length) + " tab=" + shown(table, table_length) +
                        " types=" + shown(types, types_length));
    start_rows(it, {12, 12, 12, 12, 12});
    auto cat = counted(catalog, catalog_length);
    // Every entry is of type TABLE, so a type list without it, such as VIEW alone, selects
    // nothing.
    if (!catalog_matches(it->c, cat) || !type_listed(counted(types, types_length), "TABLE")) {
      return RDI_SUCCESS;
    }
    const bool ids = identifiers(it);
    for (const Table& t : it->c->db->tables) {
      if (!pattern_matches(counted(schema, schema_length), t.schema, ids) ||
          !pattern_matches(counted(table, table_length), t.name, ids)) {
        continue;
      }
      it->rows.push_back(
          {catalog_cell(it->c), schema_cell(t), Cell{t.name}, Cell{"TABLE"}, Cell{}});
    }
    // The warning goes with a full result: the rows are in place and can be fetched as after a
    // plain success.
    if (it->c->warn_tables) {
      post(it->c, it->sh, "01000", "General warning");
      return RDI_SUCCESS_WITH_INFO;
    }
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDIColumns(void* iterator, const char* catalog, int32_t catalog_length,
                               const char* schema, int32_t schema_length, const char* table,
                               int32_t table_length, const char* column, int32_t column_length) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr) return RDI_ERROR;
    log_line(it->c, "RDIColumns cat=" + shown(catalog, catalog_length) + " sch=" +
                        shown(schema, schema_length) + " tab=" + shown(table, table_length) +
                        " col=" + shown(column, column_length));
    // One type for each of the 18 cells pushed below; the two lists must keep the same order and
    // length.
    start_rows(it, {12, 12, 12, 12, 5, 12, 4, 4, 5, 5, 5, 12, 12, 5, 5, 4, 4, 12});
    if (!catalog_matches(it->c, counted(catalog, catalog_length))) return RDI_SUCCESS;
    const bool ids = identifiers(it);
    for (const Table& t : it->c->db->tables) {
      if (!pattern_matches(counted(schema, schema_length), t.schema, ids) ||
          !pattern_matches(counted(table, table_length), t.name, ids)) {
        continue;
      }
      for (std::size_t i = 0; i < t.columns.size(); ++i) {
        const Column& col = t.columns[i];
        if (!pattern_matches(counted(column, column_length), col.name, ids)) continue;
        // The column number counts from 1, so i = 0 is reported as 1. A NOT NULL column gives 0
        // and NO in its two nullability cells, another column 1 and YES.
        it->rows.push_back({catalog_cell(it->c), schema_cell(t), Cell{t.name}, Cell{col.name},
                            number(col.sql_type), Cell{type_name(col.sql_type)}, number(col.length),
                            number(col.length), Cell{}, number(10), number(col.non_null ? 0 : 1),
                            Cell{}, Cell{}, number(col.sql_type), Cell{}, Cell{},
                            number(static_cast<long>(i) + 1), Cell{col.non_null ? "NO" : "YES"}});
      }
    }
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

namespace {

// Rows of the two privilege lists: one per grant (of a column when asked).
int32_t privilege_rows(Iterator* it, const char* op, const char* catalog, int32_t catalog_length,
                       const char* schema, int32_t schema_length, const char* table,
                       int32_t table_length, const char* column, int32_t column_length,
                       bool columns) {
  // Serves RDITablePrivileges and RDIColumnPrivileges, which differ in the flag columns: with it
  // each row has eight cells, the column name among them, and without it seven.
  log_line(it->c, std::string(op) + " cat=" + shown(catalog, catalog_length) + " sch=" +
                      shown(schema, schema_length) + " tab=" + shown(table, table_length) +
                      (columns ? " col=" + shown(column, column_length) : std::string()));
  start_rows(it, columns ? std::vector<int32_t>(8, 12) : std::vector<int32_t>(7, 12));
  if (!catalog_matches(it->c, counted(catalog, catalog_length))) return RDI_SUCCESS;
  const bool ids = identifiers(it);
  for (const Table& t : it->c->db->tables) {
    if (!pattern_matches(counted(schema, schema_length), t.schema, ids) ||
        !pattern_matches(counted(table, table_length), t.name, ids)) {
      continue;
    }
    for (const Grant& g : t.grants) {
      // Skips grants of the other kind: for the column list those on the whole table, for the
      // table list those on a column.
      if (columns != !g.column.empty()) continue;
      std::vector<Cell> row{catalog_cell(it->c), schema_cell(t), Cell{t.name}};
      if (columns) {
        if (!pattern_matches(counted(column, column_length), g.column, ids)) continue;
        row.push_back(Cell{g.column});
      }
      // Grant stores neither a grantor nor a right to pass the privilege on, so both cells hold
      // fixed texts.
      row.insert(row.end(), {Cell{"_SYSTEM"}, Cell{g.user}, number(g.priv), Cell{"NO"}});
      it->rows.push_back(row);
    }
  }
  return RDI_SUCCESS;
}

}  // namespace

TESTRDI_API int32_t RDIColumnPrivileges(void* iterator, const char* catalog, int32_t catalog_length,
                                        const char* schema, int32_t schema_length,
                                        const char* table, int32_t table_length, const char* column,
                                        int32_t column_length) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr) return RDI_ERROR;
    return privilege_rows(it, "RDIColumnPrivileges", catalog, catalog_length, schema, schema_length,
                          table, table_length, column, column_length, true);
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDITablePrivileges(void* iterator, const char* catalog, int32_t catalog_length,
                                       const char* schema, int32_t schema_length, const char* table,
                                       int32_t table_length) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr) return RDI_ERROR;
    return privilege_rows(it, "RDITablePrivileges", catalog, catalog_length, schema, schema_length,
                          table, table_length, nullptr, 0, false);
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDIPrimaryKeys(void* iterator, const char* catalog, int32_t catalog_length,
                                   const char* schema, int32_t schema_length, const char* table,
                                   int32_t table_length) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr) return RDI_ERROR;
    log_line(it->c, "RDIPrimaryKeys cat=" + shown(catalog, catalog_length) + " sch=" +
                        shown(schema, schema_length) + " tab=" + shown(table, table_length));
    start_rows(it, {12, 12, 12, 12, 5, 12});
    if (!catalog_matches(it->c, counted(catalog, catalog_length))) return RDI_SUCCESS;
    auto sch = counted(schema, schema_length);
    auto tab = counted(table, table_length);
    for (const Table& t : it->c->db->tables) {
      // Names are compared exactly and not as patterns; a null argument leaves its part open.
      if ((sch && *sch != t.schema) || (tab && *tab != t.name)) continue;
      for (std::size_t k = 0; k < t.key.size(); ++k) {
        // Key columns come in the order of the key and not of the table, numbered from 1. The key
        // has no name of its own, so one is made from the table's, as in PK_T for table T.
        it->rows.push_back({catalog_cell(it->c), schema_cell(t), Cell{t.name},
                            Cell{t.columns[t.key[k]].name}, number(static_cast<long>(k) + 1),
                            Cell{"PK_" + t.name}});
      }
    }
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDISpecialColumns(void* iterator, int32_t identifier_type, const char* catalog,
                                      int32_t catalog_length, const char* schema,
                                      int32_t schema_length, const char* table,
                                      int32_t table_length, int32_t scope, int32_t nullable) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr) return RDI_ERROR;
    log_line(it->c, "RDISpecialColumns id=" + std::to_string(identifier_type) + " cat=" +
                        shown(catalog, catalog_length) + " sch=" + shown(schema, schema_length) +
                        " tab=" + shown(table, table_length) + " scope=" + std::to_string(scope) +
                        " nullable=" + std::to_string(nullable));
    start_rows(it, {5, 12, 5, 12, 4, 4, 5, 5});
    if (!catalog_matches(it->c, counted(catalog, catalog_length))) return RDI_SUCCESS;
    auto sch = counted(schema, schema_length);
    auto tab = counted(table, table_length);
    for (const Table& t : it->c->db->tables) {
      if ((sch && *sch != t.schema) || (tab && *tab != t.name)) continue;
      // The key columns are the answer whatever identifier_type and nullable say, and scope is
      // given back as it came. A table without a key yields no rows.
      for (int32_t k : t.key) {
        const Column& col = t.columns[k];
        it->rows.push_back({number(scope), Cell{col.name}, number(col.sql_type),
                            Cell{type_name(col.sql_type)}, number(col.length), number(col.length),
                            Cell{}, number(1)});
      }
    }
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDIStatistics(void* iterator, const char* catalog, int32_t catalog_length,
                                  const char* schema, int32_t schema_length, const char* table,
                                  int32_t table_length, int32_t unique, int32_t reserved) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr) return RDI_ERROR;
    log_line(it->c, "RDIStatistics cat=" + shown(catalog, catalog_length) +
                        " sch=" + shown(schema, schema_length) +
                        " tab=" + shown(table, table_length) + " unique=" + std::to_string(unique) +
                        " reserved=" + std::to_string(reserved));
    start_rows(it, {12, 12, 12, 5, 12, 12, 5, 5, 12, 12, 4, 4, 12});
    if (!catalog_matches(it->c, counted(catalog, catalog_length))) return RDI_SUCCESS;
    auto sch = counted(schema, schema_length);
    auto tab = counted(table, table_length);
    for (const Table& t : it->c->db->tables) {
      if ((sch && *sch != t.schema) || (tab && *tab != t.name)) continue;
      // A row about the table itself comes before its indexes and carries the row count; its index
      // cells stay NULL.
      it->rows.push_back({catalog_cell(it->c), schema_cell(t), Cell{t.name}, Cell{}, Cell{}, Cell{},
                          number(SQL_TABLE_STAT), Cell{}, Cell{}, Cell{},
                          number(static_cast<long>(t.rows.size())), number(1), Cell{}});
      for (const Index& index : t.indexes) {
        // Applies when unique indexes alone were asked for; another value of unique lists all of
        // them.
        if (unique == SQL_INDEX_UNIQUE && !index.unique) continue;
        // An index over two columns gives two rows, numbered 1 and 2. The flag in each row says
        // whether the index is not unique, hence 0 for a unique one.
        for (std::size_t k = 0; k < index.columns.size(); ++k) {
          it->rows.push_back({catalog_cell(it->c), schema_cell(t), Cell{t.name},
                              number(index.unique ? 0 : 1), Cell{}, Cell{index.name},
                              number(SQL_INDEX_OTHER), number(static_cast<long>(k) + 1),
                              Cell{t.columns[index.columns[k]].name}, Cell{"A"},
                              number(static_cast<long>(t.rows.size())), Cell{}, Cell{}});
        }
      }
    }
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDIForeignKeys(void* iterator, const char* pk_catalog,
                                   int32_t pk_catalog_length, const char* pk_schema,
                                   int32_t pk_schema_length, const char* pk_table,
                                   int32_t pk_table_length, const char* fk_catalog,
                                   int32_t fk_catalog_length, const char* fk_schema,
                                   int32_t fk_schema_length, const char* fk_table,
                                   int32_t fk_table_length) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr) return RDI_ERROR;
    log_line(it->c, "RDIForeignKeys pkcat=" + shown(pk_catalog, pk_catalog_length) +
                        " pksch=" + shown(pk_schema, pk_schema_length) +
                        " pktab=" + shown(pk_table, pk_table_length) +
                        " fkcat=" + shown(fk_catalog, fk_catalog_length) +
                        " fksch=" + shown(fk_schema, fk_schema_length) +
                        " fktab=" + shown(fk_table, fk_table_length));
    // The previous result is cleared all the same, so a fetch afterwards finds no rows rather than
    // old ones.
    start_rows(it, std::vector<int32_t>(14, 12));  // this driver keeps no foreign keys
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDIGetData(void* iterator, int32_t column, int32_t c_type, void* buffer,
                               SQLLEN buffer_length, SQLLEN* length) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr) return RDI_ERROR;
    try {
      return deliver(it, column, c_type, buffer, buffer_length, length);
    } catch (...) {
      // The cell's text could not be converted, as when a VARCHAR of letters is read as
      // SQL_C_LONG.
      post(it->c, it->sh, "22018", "Invalid character value for cast specification");
      return RDI_ERROR;
    }
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

// Runs a scan. It keeps the rows that pass the restrictions this driver can apply and leaves the
// other restrictions to the engine, which may thus get more rows than match. The key columns are
// logged and play no part in the scan.
TESTRDI_API int32_t RDIStartQuery(void* iterator, RDITableInfo* info, RDIColumnInfo*,
                                  int32_t* key_columns, int32_t qualifier_count,
                                  RDIQualifier** qualifiers) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr || info == nullptr) return RDI_ERROR;
    Table* t = table_of(it->c, info);
    std::string text = "RDIStartQuery table=" + std::string(info->name) + " keys=[";
    for (int32_t k = 0; key_columns != nullptr && k < info->pk_column_count; ++k) {
      if (k) text += ",";
      text += std::to_string(key_columns[k]);
    }
    text += "] quals=[";
    if (t == nullptr) {
      log_line(it->c, text + "]");
      post(it->c, it->sh, "42S02", "Base table or view not found");
      return RDI_ERROR;
    }
    std::vector<bool> applied(static_cast<std::size_t>(std::max(0, qualifier_count)), false);
    start_rows(it, {});
    try {
      for (const Row& row : t->rows) {
        bool keep = true;
        for (int32_t i = 0; i < qualifier_count; ++i) {
          auto verdict = restriction(*t, row, *qualifiers[i]);
          // An undecided condition must not drop the row, since the engine still has to test it.
          if (!verdict) continue;
          // The loop goes on after a false verdict, so that each qualifier gets its mark for the
          // log even if no row passes the ones before it.
          applied[i] = true;
          keep = keep && *verdict;
        }
        if (!keep) continue;
        // Cells are copied, so later changes to the table do not disturb a scan in progress.
        // row_ids gets its entry at the same time to stay in step.
        it->rows.push_back(row.cells);
        it->row_ids.push_back(row.row_id);
      }
      // The verdict per qualifier does not depend on the rows: with no rows,
      // ask once against an empty row to learn which ones this driver applies.
      if (t->rows.empty()) {
        Row empty;
        // With all cells NULL, restriction returns before it compares anything, so this probe
        // cannot fail on a text that is no number.
        empty.cells.assign(t->columns.size(), Cell{});
        for (int32_t i = 0; i < qualifier_count; ++i) {
          applied[i] = restriction(*t, empty, *qualifiers[i]).has_value();
        }
      }
    } catch (...) {
      post(it->c, it->sh, "22018", "Invalid character value for cast specification");
      return RDI_ERROR;
    }
    for (int32_t i = 0; i < qualifier_count; ++i) {
      const RDIQualifier& q = *qualifiers[i];
      if (i) text += ",";
      text += std::to_string(q.column_id) + " op" + std::to_string(q.operation);
      if (q.column_info2 != nullptr) text += " col" + std::to_string(q.column_id2);
      if (q.value != nullptr) text += " " + shown_value(q.value);
      text += applied[i] ? " applied" : " left";
    }
    log_line(it->c, text + "] rows=" + std::to_string(it->rows.size()));
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDIGetTypeInfo(void* iterator, int32_t sql_type) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr) return RDI_ERROR;
    log_line(it->c, "RDIGetTypeInfo type=" + std::to_string(sql_type));
    // Succeeds with an empty result, so this driver gives no type list of its own.
    start_rows(it, {});
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

// Builds the table in a local and logs the whole request before deciding, so that a refused
// definition can be checked as well. The flag good gathers what was found wrong on the way, and
// the table joins the database as the last step.
TESTRDI_API int32_t RDICreateTable(void* iterator, RDITableInfo* info, int32_t column_count,
                                   RDIColumnDef* columns, int32_t key_count, RDIPrimaryKeyDef* keys,
                                   int32_t option_count, RDITableDef* options) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr || info == nullptr) return RDI_ERROR;
    std::string text = "RDICreateTable table=" + std::string(info->schema) + "." + info->name +
                       " link='" + info->link_name + "' columns=[";
    Table t;
    t.schema = info->schema;
    t.name = info->name;
    bool good = valid_name(t.name);
    for (int32_t i = 0; i < column_count; ++i) {
      Column c;
      // strnlen stops at the size of the field, so a name that fills it without a terminator is
      // read no further.
      c.name = std::string(columns[i].column_name, strnlen(columns[i].column_name, RDI_NAME_SIZE));
      c.sql_type = columns[i].base_type;
      // Without a length, INTEGER gets 10 and the other types 15. The log shows the length as it
      // was passed and not this one.
      c.length = columns[i].length > 0 ? columns[i].length : (c.sql_type == 4 ? 10 : 15);
      c.non_null = columns[i].non_null != 0;
      // INTEGER, DOUBLE and VARCHAR are accepted; the long types can come from the declaration
      // file but not from here.
      good = good && valid_name(c.name) && (c.sql_type == 4 || c.sql_type == 8 || c.sql_type == 12);
      if (i) text += ",";
      text += c.name + " " + std::to_string(c.sql_type) + "(" +
              std::to_string(columns[i].length) + ")";
      if (c.non_null) text += " NOT NULL";
      if (columns[i].definition_text[0] != '\0') {
        text += " AS '" + std::string(columns[i].definition_text) + "'";
      }
      t.columns.push_back(c);
    }
    text += "] key=[";
    for (int32_t k = 0; k < key_count; ++k) {
      std::string name(keys[k].column_name, strnlen(keys[k].column_name, RDI_NAME_SIZE));
      if (k) text += ",";
      text += name;
      if (keys[k].key_word != 0) text += "#" + std::to_string(keys[k].key_word);
      int32_t index = t.column_index(name);
      good = good && index >= 0;
      // An unknown column puts -1 into the key. good is false by then, so the table is dropped
      // before the -1 can be used as a position.
      t.key.push_back(index);
    }
    text += "] options=" + std::to_string(option_count);
    // Each definition by its type: 1 UNIQUE (its columns), 3 CHECK (its
    // text), 11 file name, 12 PRIMARY KEY number.
    for (int32_t i = 0; options != nullptr && i < option_count; ++i) {
      const RDITableDef& d = options[i];
      text += " " + std::to_string(d.definition_type) + ":";
      switch (d.definition_type) {
        case RDI_TABLE_DEF_UNIQUE:
          text += "(";
          for (int32_t k = 0; k < d.column_count && d.columns != nullptr; ++k) {
            text += (k ? "," : "") + std::string(d.columns[k].column_name);
          }
          text += ")";
          break;
        case RDI_TABLE_DEF_CHECK:
          text += "'" + std::string(d.check_text != nullptr ? d.check_text : "") + "'";
          break;
        case RDI_TABLE_DEF_FILE_NAME:
          text += "'" + std::string(d.file_name) + "'";
          break;
        // PRIMARY KEY and types without a case of their own show their key number.
        default:
          text += std::to_string(d.key_number);
          break;
      }
    }
    log_line(it->c, text);
    if (!good) {
      post(it->c, it->sh, "HY000", "Table definition refused");
      return RDI_ERROR;
    }
    if (it->c->db->find(t.schema, t.name) != nullptr) {
      post(it->c, it->sh, "42S01", "Base table or view already exists");
      return RDI_ERROR;
    }
    it->c->db->tables.push_back(std::move(t));
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDICreateIndex(void* iterator, RDITableInfo* info, RDIIndexName* name,
                                   int32_t unique, int32_t column_count, RDIIndexColumn* columns) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr || info == nullptr || name == nullptr) return RDI_ERROR;
    std::string text = "RDICreateIndex table=" + std::string(info->name) + " index=" + name->name +
                       " unique=" + std::to_string(unique) + " columns=[";
    Table* t = table_of(it->c, info);
    Index index;
    index.name = name->name;
    index.unique = unique != 0;
    // A missing table counts as one more reason to refuse, so the request is still logged in full.
    // Past the test of good below, t is not null.
    bool good = t != nullptr && valid_name(index.name);
    for (int32_t i = 0; i < column_count; ++i) {
      if (i) text += ",";
      // A column may read A#2 DESC key 1. DESC stands for direction 0; another direction is not
      // shown.
      text += std::string(columns[i].column_name) + "#" +
              std::to_string(columns[i].column_id) +
              (columns[i].direction == 0 ? " DESC" : "") +
              (columns[i].key_number != 0 ? " key " + std::to_string(columns[i].key_number) : "");
      int32_t c = t != nullptr ? t->column_index(columns[i].column_name) : -1;
      good = good && c >= 0;
      index.columns.push_back(c);
    }
    log_line(it->c, text + "]");
    if (!good) {
      post(it->c, it->sh, "42S12", "Index definition refused");
      return RDI_ERROR;
    }
    // An index name has to be unique within its table; two tables may use the same one.
    for (const Index& existing : t->indexes) {
      if (existing.name == index.name) {
        post(it->c, it->sh, "42S11", "Index already exists");
        return RDI_ERROR;
      }
    }
    t->indexes.push_back(index);
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDIDropTable(void* iterator, RDITableInfo* info) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr || info == nullptr) return RDI_ERROR;
    log_line(it->c, "RDIDropTable table=" + std::string(info->schema) + "." + info->name);
    auto& tables = it->c->db->tables;
    auto found = std::find_if(tables.begin(), tables.end(), [&](const Table& t) {
      return t.name == info->name && t.schema == info->schema;
    });
    if (found == tables.end()) {
      post(it->c, it->sh, "42S02", "Base table or view not found");
      return RDI_ERROR;
    }
    // Iterators keep copies of rows, so their results stay readable after the table is gone.
    tables.erase(found);
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDIDropIndex(void* iterator, RDIIndexName* name) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr || name == nullptr) return RDI_ERROR;
    log_line(it->c, "RDIDropIndex index=" + std::string(name->name));
    // The request names no table, so the tables are searched in order and the first index of that
    // name goes.
    for (Table& t : it->c->db->tables) {
      for (auto i = t.indexes.begin(); i != t.indexes.end(); ++i) {
        if (i->name == name->name) {
          t.indexes.erase(i);
          // Returning at once matters: the erase has made i invalid for the loop.
          return RDI_SUCCESS;
        }
      }
    }
    post(it->c, it->sh, "42S12", "Index not found");
    return RDI_ERROR;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

// Tells the engine which columns name a row, for its later row operations. keys needs room for up
// to RDI_MAX_KEY_COLUMNS entries, where the loop stops.
TESTRDI_API int32_t RDITablePKInfo(void* sh, void* handle, const char* catalog, const char* schema,
                                   const char* table, int32_t* key_count, RDIKeyColumn* keys,
                                   RDITableInfo*, void*) {
  try {
    Connection* c = connection_of(handle);
    if (c == nullptr || key_count == nullptr || keys == nullptr) return RDI_ERROR;
    log_line(c, "RDITablePKInfo cat=" + plain(catalog) + " sch=" + plain(schema) +
                    " tab=" + plain(table));
    Table* t = table != nullptr ? c->db->find(schema != nullptr ? schema : "", table) : nullptr;
    if (t == nullptr) {
      post(c, sh, "42S02", "Base table or view not found");
      return RDI_ERROR;
    }
    *key_count = 0;
    // Without a declared key the row identifier serves: the full row key with ROWKEY=32, else the
    // row id. names_row knows both codes.
    if (t->key.empty()) {
      keys[0] = RDIKeyColumn{};
      fill_name(keys[0].column_name, c->full_row_key ? "ROWKEY" : "ROWID");
      keys[0].column_id = c->full_row_key ? RDI_COLUMN_ROW_KEY : RDI_COLUMN_ROW_ID;
      *key_count = 1;
      return RDI_SUCCESS;
    }
    for (int32_t k : t->key) {
      if (*key_count >= RDI_MAX_KEY_COLUMNS) break;
      RDIKeyColumn& out = keys[(*key_count)++];
      out = RDIKeyColumn{};
      fill_name(out.column_name, t->columns[k].name);
      // Counts from 0, and RDIFetchRow reads its records the same way; RDIDeleteRow and
      // RDIUpdateRow read column codes that count from 1.
      out.column_id = k;
    }
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

// Reads one row by its key and makes it current at once, so RDIGetData can follow without
// RDIFetch. lock_mode is logged and has no other effect.
TESTRDI_API int32_t RDIFetchRow(void* iterator, RDITableInfo* info, int32_t count,
                                RDIQualifier* qualifiers, int32_t lock_mode, void* concurrency) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr || info == nullptr) return RDI_ERROR;
    log_line(it->c, "RDIFetchRow table=" + std::string(info->name) +
                        " keys=" + shown_records(count, qualifiers, false) +
                        " lock=" + std::to_string(lock_mode));
    Table* t = table_of(it->c, info);
    if (t == nullptr) {
      post(it->c, it->sh, "42S02", "Base table or view not found");
      return RDI_ERROR;
    }
    try {
      auto found = named_rows(it->c, *t, count, qualifiers, true);
      // Nothing is posted, and the iterator keeps its previous result.
      if (found.empty()) return RDI_NO_DATA;
      // If several rows match, the first in table order is taken. The reference leads into the
      // table and not into the iterator, so start_rows does not affect it.
      const Row& row = t->rows[found.front()];
      start_rows(it, {});
      it->rows.push_back(row.cells);
      it->row_ids.push_back(row.row_id);
      // The result has this one row, so a following RDIFetch gives RDI_NO_DATA.
      it->position = 0;
      it->offsets.assign(row.cells.size(), 0);
      it->done.assign(row.cells.size(), false);
      // The buffer needs room for a whole version number, which RDIUpdateRow raises with each
      // change of the row.
      if (concurrency != nullptr) std::memcpy(concurrency, &row.version, sizeof row.version);
      return RDI_SUCCESS;
    } catch (...) {
      post(it->c, it->sh, "22018", "Invalid key value");
      return RDI_ERROR;
    }
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

namespace {

// A NOT NULL column without a value, or a second row of one key value.
bool row_violates(Iterator* it, const Table& t, const Row& row, const Row* replacing) {
  // The function posts its own message, so callers just return RDI_ERROR. row must already have
  // one cell for each column of t.
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    if (t.columns[i].non_null && !row.cells[i]) {
      post(it->c, it->sh, "23000", "Integrity constraint violation: " + t.columns[i].name);
      return true;
    }
  }
  // A table without a key takes duplicate rows.
  if (t.key.empty()) return false;
  for (const Row& other : t.rows) {
    // An updated row must not clash with its own old form. The test is by address, so replacing
    // has to point into t.rows; RDIInsert passes nullptr.
    if (&other == replacing) continue;
    bool same = true;
    // All key cells must agree for a clash. They compare as stored text, and two NULLs count as
    // equal.
    for (int32_t k : t.key) same = same && other.cells[k] == row.cells[k];
    if (same) {
      post(it->c, it->sh, "23000", "Integrity constraint violation: duplicate key");
      return true;
    }
  }
  return false;
}

}  // namespace

TESTRDI_API int32_t RDIInsert(void* iterator, RDITableInfo* info, int32_t count,
                              RDIQualifier* values, SQLLEN* changed) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr || info == nullptr) return RDI_ERROR;
    log_line(it->c, "RDIInsert table=" + std::string(info->name) +
                        " values=" + shown_records(count, values, false));
    Table* t = table_of(it->c, info);
    if (t == nullptr) {
      post(it->c, it->sh, "42S02", "Base table or view not found");
      return RDI_ERROR;
    }
    Row row;
    // Columns without a value in the call stay NULL, so leaving out a NOT NULL column is refused
    // below.
    row.cells.assign(t->columns.size(), Cell{});
    for (int32_t i = 0; i < count; ++i) {
      int32_t index = values[i].column_id - 1;
      if (index < 0 || index >= static_cast<int32_t>(t->columns.size())) {
        post(it->c, it->sh, "07009", "Invalid column number");
        return RDI_ERROR;
      }
      row.cells[index] = value_text(values[i].value);
    }
    // Tested before the row gets its id, so a refused insert changes nothing and uses up no id.
    if (row_violates(it, *t, row, nullptr)) return RDI_ERROR;
    row.row_id = t->next_row_id++;
    t->rows.push_back(row);
    if (changed != nullptr) *changed = 1;
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDIDeleteRow(void* iterator, RDITableInfo* info, int32_t count,
                                 RDIQualifier* qualifiers, SQLLEN* changed) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr || info == nullptr) return RDI_ERROR;
    log_line(it->c, "RDIDeleteRow table=" + std::string(info->name) +
                        " keys=" + shown_records(count, qualifiers, false));
    Table* t = table_of(it->c, info);
    if (t == nullptr) {
      post(it->c, it->sh, "42S02", "Base table or view not found");
      return RDI_ERROR;
    }
    try {
      // All rows are found before the first is erased, so a bad key value stops the call with the
      // table unchanged.
      auto found = named_rows(it->c, *t, count, qualifiers, false);
      // Goes from the back, since each erase moves the later rows down: with positions 1 and 3,
      // erasing 1 first would put the other row at 2.
      for (auto r = found.rbegin(); r != found.rend(); ++r) {
        t->rows.erase(t->rows.begin() + static_cast<std::ptrdiff_t>(*r));
      }
      if (changed != nullptr) *changed = static_cast<SQLLEN>(found.size());
      return RDI_SUCCESS;
    } catch (...) {
      post(it->c, it->sh, "22018", "Invalid key value");
      return RDI_ERROR;
    }
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDIUpdateRow(void* iterator, RDITableInfo* info, int32_t count,
                                 RDIQualifier* qualifiers, int32_t modifier_count,
                                 RDIQualifier* modifiers, SQLLEN* changed) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr || info == nullptr) return RDI_ERROR;
    log_line(it->c, "RDIUpdateRow table=" + std::string(info->name) +
                        " keys=" + shown_records(count, qualifiers, false) +
                        " set=" + shown_records(modifier_count, modifiers, true));
    Table* t = table_of(it->c, info);
    if (t == nullptr) {
      post(it->c, it->sh, "42S02", "Base table or view not found");
      return RDI_ERROR;
    }
    try {
      auto found = named_rows(it->c, *t, count, qualifiers, false);
      for (std::size_t r : found) {
        // The changes go into a copy, so a row that breaks a constraint is refused with its stored
        // form untouched.
        Row updated = t->rows[r];
        for (int32_t m = 0; m < modifier_count; ++m) {
          if (modifiers[m].changed == 0) continue;  // only the columns marked changed are written
          int32_t index = modifiers[m].column_id - 1;
          if (index < 0 || index >= static_cast<int32_t>(t->columns.size())) {
            post(it->c, it->sh, "07009", "Invalid column number");
            return RDI_ERROR;
          }
          updated.cells[index] = value_text(modifiers[m].value);
        }
        if (row_violates(it, *t, updated, &t->rows[r])) return RDI_ERROR;
        // RDIFetchRow hands this number out, so a reader can see that the row has changed since.
        ++updated.version;
        t->rows[r] = updated;
      }
      // Counts the rows found, even those whose new values equal the old; no match is a success
      // with 0.
      if (changed != nullptr) *changed = static_cast<SQLLEN>(found.size());
      return RDI_SUCCESS;
    } catch (...) {
      post(it->c, it->sh, "22018", "Invalid key value");
      return RDI_ERROR;
    }
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDIStartTransaction(void* dbc, void* handle) {
  try {
    Connection* c = connection_of(handle);
    if (c == nullptr) return RDI_ERROR;
    log_line(c, std::string("RDIStartTransaction dbc=") + (dbc == c->dbc ? "own" : "other"));
    // Copies the whole database, so created tables and row ids are covered as well as rows. With a
    // SHARE name the copy includes what other connections have done so far. A second start
    // replaces the first copy.
    c->snapshot = *c->db;
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDIEndTransaction(void* dbc, void* handle, int32_t completion) {
  try {
    Connection* c = connection_of(handle);
    if (c == nullptr) return RDI_ERROR;
    log_line(c, std::string("RDIEndTransaction dbc=") + (dbc == c->dbc ? "own" : "other") +
                    (completion == 0 ? " commit" : " rollback"));
    // With FAILCOMMIT=1 commit and rollback both fail, and the snapshot stays.
    if (c->fail_commit) {
      post(c, dbc, "HY000", "Test target cannot end its transaction");
      return RDI_ERROR;
    }
    // Assigns to the object behind db and leaves the pointer alone, so other connections of the
    // same SHARE name see the restored tables. A commit copies nothing, because changes were made
    // in place.
    if (completion == 1 && c->snapshot) *c->db = *c->snapshot;
    c->snapshot.reset();
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

namespace {

int32_t change_grant(Iterator* it, RDITableInfo* info, RDIPrivilegeDef* privilege, bool grant) {
  if (it == nullptr || info == nullptr || privilege == nullptr) return RDI_ERROR;
  std::string user = privilege->user != nullptr ? privilege->user : "";
  // An empty column means a grant on the whole table, as in the declaration file.
  std::string column = privilege->column_name != nullptr ? privilege->column_name : "";
  log_line(it->c, std::string(grant ? "RDIGrant" : "RDIRevoke") + " table=" + info->name +
                      " priv=" + std::to_string(privilege->priv) + " user=" + user +
                      " column=" + (column.empty() ? "-" : column));
  Table* t = table_of(it->c, info);
  if (t == nullptr) {
    post(it->c, it->sh, "42S02", "Base table or view not found");
    return RDI_ERROR;
  }
  // The grantee REFUSED is refused, so that a failing entry among others
  // can be shown.
  if (user == "REFUSED") {
    post(it->c, it->sh, "28000", "Grantee refused");
    return RDI_ERROR;
  }
  auto same = [&](const Grant& g) {
    return g.user == user && g.priv == privilege->priv && g.column == column;
  };
  // An equal entry is removed in both cases and a grant then adds it anew. Granting twice thus
  // leaves one entry, and revoking what was not granted succeeds.
  t->grants.erase(std::remove_if(t->grants.begin(), t->grants.end(), same), t->grants.end());
  if (grant) t->grants.push_back(Grant{user, privilege->priv, column});
  return RDI_SUCCESS;
}

}  // namespace

// A bad handle comes out of iterator_of as nullptr, which change_grant answers with RDI_ERROR;
// RDIRevoke relies on the same test.
TESTRDI_API int32_t RDIGrant(void* iterator, RDITableInfo* info, RDIPrivilegeDef* privilege) {
  return change_grant(iterator_of(iterator), info, privilege, true);
}

TESTRDI_API int32_t RDIRevoke(void* iterator, RDITableInfo* info, RDIPrivilegeDef* privilege) {
  return change_grant(iterator_of(iterator), info, privilege, false);
}

// Takes a column out of the table and keeps the stored column positions right. The column is found
// by its name; column_index is just logged.
TESTRDI_API int32_t RDIDropColumn(void* iterator, RDITableInfo* info, const char* column_name,
                                  int32_t column_index) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr || info == nullptr) return RDI_ERROR;
    log_line(it->c, "RDIDropColumn table=" + std::string(info->name) +
                        " column=" + plain(column_name) + " index=" + std::to_string(column_index));
    Table* t = table_of(it->c, info);
    // A missing table, a null name and an unknown column all end as -1 and share one message.
    int32_t c = (t != nullptr && column_name != nullptr) ? t->column_index(column_name) : -1;
    if (c < 0) {
      post(it->c, it->sh, "42S22", "Column not found");
      return RDI_ERROR;
    }
    // Refused before anything is changed, since the key would otherwise be left with a position
    // that leads to another column.
    if (std::find(t->key.begin(), t->key.end(), c) != t->key.end()) {
      post(it->c, it->sh, "42000", "A key column cannot be dropped");
      return RDI_ERROR;
    }
    t->columns.erase(t->columns.begin() + c);
    // Cells belong to columns by position, so each row must lose the same place as the column
    // list.
    for (Row& r : t->rows) r.cells.erase(r.cells.begin() + c);
    // Positions behind the dropped column move down by one: dropping column 1 turns a key of 0 and
    // 3 into 0 and 2.
    for (int32_t& k : t->key) k -= k > c ? 1 : 0;
    for (Index& index : t->indexes) {
      // The dropped column must leave the index before the rest are shifted. With columns 1 and 2
      // and c = 1, shifting first would make both 1, and both would be erased.
      std::erase(index.columns, c);
      for (int32_t& k : index.columns) k -= k > c ? 1 : 0;
    }
    // An index that covered just the dropped column has nothing left and goes with it.
    std::erase_if(t->indexes, [](const Index& index) { return index.columns.empty(); });
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDIAddColumn(void* iterator, RDITableInfo* info, int32_t count,
                                 RDIColumnDef* columns) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr || info == nullptr) return RDI_ERROR;
    std::string text = "RDIAddColumn table=" + std::string(info->name) + " columns=[";
    Table* t = table_of(it->c, info);
    for (int32_t i = 0; i < count; ++i) {
      if (i) text += ",";
      text += std::string(columns[i].column_name);
    }
    log_line(it->c, text + "]");
    if (t == nullptr) {
      post(it->c, it->sh, "42S02", "Base table or view not found");
      return RDI_ERROR;
    }
    for (int32_t i = 0; i < count; ++i) {
      Column c;
      c.name = std::string(columns[i].column_name, strnlen(columns[i].column_name, RDI_NAME_SIZE));
      c.sql_type = columns[i].base_type;
      c.length = columns[i].length > 0 ? columns[i].length : 10;
      // Checking against the table also catches a name given twice in one call, since the earlier
      // columns of the call are already in it.
      if (!valid_name(c.name) || t->column_index(c.name) >= 0 ||
          (c.sql_type != 4 && c.sql_type != 8 && c.sql_type != 12)) {
        post(it->c, it->sh, "42S21", "Column refused");
        return RDI_ERROR;
      }
      t->columns.push_back(c);
      // Stored rows get a NULL cell, because they must stay as wide as the column list.
      for (Row& r : t->rows) r.cells.emplace_back();
    }
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

// The log line is the whole effect; the table itself is not changed.
TESTRDI_API int32_t RDIAddConstraint(void* iterator, RDITableInfo* info, int32_t count,
                                     RDIPrimaryKeyDef* columns, int32_t, int32_t) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr || info == nullptr) return RDI_ERROR;
    std::string text = "RDIAddConstraint table=" + std::string(info->name) + " columns=[";
    for (int32_t i = 0; i < count; ++i) {
      if (i) text += ",";
      text += columns[i].column_name;
    }
    log_line(it->c, text + "]");
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDIProcedures(void* iterator, const char* catalog, int32_t catalog_length,
                                  const char* schema, int32_t schema_length, const char* procedure,
                                  int32_t procedure_length) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr) return RDI_ERROR;
    log_line(it->c, "RDIProcedures cat=" + shown(catalog, catalog_length) +
                        " sch=" + shown(schema, schema_length) +
                        " proc=" + shown(procedure, procedure_length));
    // Succeeds with an empty result, as RDIProcedureColumns does: this driver keeps no procedures.
    start_rows(it, {});
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDIProcedureColumns(void* iterator, const char* catalog, int32_t catalog_length,
                                        const char* schema, int32_t schema_length,
                                        const char* procedure, int32_t procedure_length,
                                        const char* column, int32_t column_length) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr) return RDI_ERROR;
    log_line(it->c, "RDIProcedureColumns cat=" + shown(catalog, catalog_length) +
                        " sch=" + shown(schema, schema_length) +
                        " proc=" + shown(procedure, procedure_length) +
                        " col=" + shown(column, column_length));
    start_rows(it, {});
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDICreateUser(void* iterator, const char* user, const char* password) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr || user == nullptr) return RDI_ERROR;
    // The password is never written anywhere, the call log included.
    log_line(it->c, "RDICreateUser user=" + std::string(user) +
                        " password=" + (password != nullptr ? "****" : "NULL"));
    // Users belong to the connection and not to the database, so a rollback does not undo this,
    // and connections of one SHARE name do not see each other's users.
    it->c->users.emplace_back(user);
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

TESTRDI_API int32_t RDIDropUser(void* iterator, const char* user) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr || user == nullptr) return RDI_ERROR;
    log_line(it->c, "RDIDropUser user=" + std::string(user));
    // Removes every entry of that name; dropping an unknown user succeeds.
    std::erase(it->c->users, std::string(user));
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}

#ifdef TESTRDI_WITH_PREPARE
// Whole queries: a SELECT of columns or * from one table, with a WHERE of
// comparisons between a column and a literal joined by AND, is run here and
// its rows returned; any other statement is declined (3, nothing posted), so
// that the engine runs it itself. The log shows the statement as SQL.
namespace testrdi {
namespace {

// Receives the printed statement piece by piece; context is the std::string that RDIPrepare
// passes. A failed append drops the piece, so that no exception passes through the printer.
void collect_text(const char* piece, void* context) {
  try {
    static_cast<std::string*>(context)->append(piece);
  } catch (...) {
  }
}

// Gives the query part of the parse tree if it is plain enough to run here: one SELECT from one
// table, without ORDER BY, GROUP BY, HAVING or DISTINCT. nullptr means that the statement is
// declined. The result points into the engine's tree and is not owned.
const sql_query* simple_query(const sql92_handle* parse) {
  if (parse == nullptr || parse->root == nullptr || ListCount(parse->root->list) != 1) return nullptr;
  const auto* node = static_cast<const Node*>(ListData(ListFirst(parse->root->list)));
  if (node == nullptr || node->kind != TW_KIND_SELECT_STATEMENT) return nullptr;
  const auto* statement = reinterpret_cast<const sql_select_statement*>(node);
  if (statement->order_by != nullptr || statement->query == nullptr ||
      statement->query->query == nullptr) {
    return nullptr;
  }
  const sql_query* query = statement->query->query;
  if (query->group_by != nullptr || query->having != nullptr || query->prolog == nullptr ||
      query->prolog->quantifier == TW_QUANTIFIER_DISTINCT || query->prolog->from == nullptr ||
      ListCount(query->prolog->from->list) != 1) {
    return nullptr;
  }
  return query;
}

// Gives the name in a plain column reference and nullptr for another kind of expression, which
// callers take as a reason to decline. The text belongs to the parse tree.
const char* column_name(const Node* node) {
  if (node == nullptr || node->kind != TW_KIND_COLUMN_REFERENCE) return nullptr;
  const auto* ref = reinterpret_cast<const sql_column_reference*>(node);
  return ref->column != nullptr ? ref->column->text : nullptr;
}

bool literal(const Node* node) {
  return node != nullptr && (node->kind == TW_KIND_VALUE || node->kind == TW_KIND_SHORT_VALUE);
}

// The row's verdict on the condition; nullopt when this driver cannot
// evaluate the condition.
std::optional<bool> holds_on(const Table& t, const Row& row, const Node* condition) {
  if (condition == nullptr) return true;
  if (condition->kind != TW_KIND_EXPRESSION) return std::nullopt;
  const auto* e = reinterpret_cast<const sql_expression*>(condition);
  if (e->expr_class == TW_EXPR_AND) {
    // Both sides are evaluated even when the left one is false, so a condition this driver cannot
    // evaluate is declined whatever the row holds.
    auto left = holds_on(t, row, e->left);
    auto right = holds_on(t, row, e->right);
    if (!left || !right) return std::nullopt;
    return *left && *right;
  }
  if (e->expr_class != TW_EXPR_OPERATOR || e->op < TW_OP_LT || e->op > TW_OP_NE) return std::nullopt;
  const Node* column = e->left;
  const Node* value = e->right;
  int32_t op = e->op;
  // Brings 5 < a into the form a > 5, so that the column stands on the left for the comparison.
  if (!literal(value) && literal(column)) {
    std::swap(column, value);
    // Indexed by the operator code, so the entries must follow the numeric order of the codes; the
    // leading zeros fill the codes below the comparisons. Less and greater change places, while
    // equal and not equal stay.
    const int32_t mirrored[] = {0, 0, 0, 0, 0, 0, 0, TW_OP_GT, TW_OP_LT, TW_OP_LE, TW_OP_GE, TW_OP_EQ, TW_OP_NE};
    op = mirrored[op];
  }
  const char* name = column_name(column);
  if (name == nullptr || !literal(value)) return std::nullopt;
  const int32_t index = t.column_index(name);
  if (index < 0) return std::nullopt;
  const Cell& cell = row.cells[static_cast<std::size_t>(index)];
  auto text = value_text(value);
  if (!cell || !text) return false;
  // holds reads RDI_OP codes, so this needs the TW_OP codes of the six comparisons to have the
  // same values.
  return holds(op, compare(t.columns[static_cast<std::size_t>(index)].sql_type, *cell, *text));
}

}  // namespace
}  // namespace testrdi

// Runs a whole statement and stores its rows, or declines it. The statement is logged before the
// checks, so a declined one can be seen too. A second log line with the row count marks one that
// was run.
TESTRDI_API int32_t RDIPrepare(void* iterator, RDITableInfo* info, void* parse_handle,
                               int32_t link_index, SQLLEN* row_count) {
  try {
    Iterator* it = iterator_of(iterator);
    if (it == nullptr || info == nullptr) return RDI_ERROR;
    const auto* parse = static_cast<const sql92_handle*>(parse_handle);
    std::string sql;
    if (parse != nullptr) sql92_print_parse_tree(parse->root, collect_text, &sql);
    log_line(it->c, "RDIPrepare table=" + std::string(info->name) + " link=" +
                        std::to_string(link_index) + " sql='" + sql + "'");
    const sql_query* query = simple_query(parse);
    Table* t = table_of(it->c, info);
    if (query == nullptr || t == nullptr) return RDI_ERROR;
    std::vector<int32_t> picked;
    // No select list stands for *, which picks all columns in table order.
    if (query->prolog->select_list == nullptr) {
      for (std::size_t c = 0; c < t->columns.size(); ++c) picked.push_back(static_cast<int32_t>(c));
    } else {
      for (ListEntry* e = ListFirst(query->prolog->select_list->list); e != nullptr; e = ListNext(e)) {
        const auto* item = static_cast<const sql_select_sublist*>(ListData(e));
        const char* name = item != nullptr ? column_name(item->expression) : nullptr;
        const int32_t c = name != nullptr ? t->column_index(name) : -1;
        // An expression or an unknown name in the list declines the whole statement.
        if (c < 0) return RDI_ERROR;
        picked.push_back(c);
      }
    }
    std::vector<int32_t> types;
    for (int32_t c : picked) types.push_back(t->columns[static_cast<std::size_t>(c)].sql_type);
    // row_ids stays empty from here on, so RDIGetData gives no row identifiers for these rows.
    start_rows(it, types);
    for (const Row& row : t->rows) {
      auto keep = holds_on(*t, row, query->prolog->condition);
      if (!keep) {
        // Rows kept so far are thrown away, so a declined statement leaves no partial result.
        start_rows(it, {});
        return RDI_ERROR;
      }
      if (!*keep) continue;
      std::vector<Cell> cells;
      for (int32_t c : picked) cells.push_back(row.cells[static_cast<std::size_t>(c)]);
      it->rows.push_back(std::move(cells));
    }
    if (row_count != nullptr) *row_count = static_cast<SQLLEN>(it->rows.size());
    log_line(it->c, "RDIPrepare rows=" + std::to_string(it->rows.size()));
    return RDI_SUCCESS;
  } catch (...) {
    return RDI_ERROR;  // nothing may leave an entry point
  }
}
#endif
