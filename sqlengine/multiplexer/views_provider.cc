// The views provider in slot 0 of every connection (link name "$$$VIEWS$$$"):
// the views of the schema store as tables. A view is described by preparing
// its text on an internal statement; a query on it runs that text with the
// query's restrictions added to the view's own SELECT blocks; the views
// appear in the tables and columns lists. The same provider answers the
// engine's type list, in the form of the ODBC version of the connection.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sqlengine/multiplexer/read_only_provider.h"
#include "sqlengine/multiplexer/view_store.h"
#include "support/tw_diag.h"
#include "support/tw_memory.h"
#include "support/tw_node.h"
#include "support/tw_value.h"
#include "tw/engine_functions.h"

namespace tw::smx {
namespace {

// One row of a type list: the engine's default description of the type,
// with the auto-unique and nullable values and the name replaced where a row
// says so.
struct type_row {
  // The code handed to get_extended_type_info, and the value a request for one type is compared
  // with. kEndOfList here marks the row that ends the list.
  int32_t type;
  // When false, the row's auto_unique and nullable are ignored and the engine's own values stand,
  // so the zeros in the plain rows carry no meaning.
  bool override_flags;
  int32_t auto_unique;
  // When set, replaces both the type name and the local type name; null keeps what the engine
  // gives.
  const char* name;
  int32_t nullable;
};

// fetch_type stops on this value alone and has no count to go by, so both lists must end with it
// and no real row may use it.
constexpr int32_t kEndOfList = -9999;
constexpr const char* kAutoNumber = "INTEGER AUTONUMBER";

// Rows are returned in this order, nothing sorts them later. Type 4 stands twice, so a request for
// type 4 gives two rows: the plain integer and then the auto-number form. Dates are 91 to 93 here
// and 9 to 11 in the ODBC 2 list, which also has no rows for types 101 to 113.
constexpr type_row kOdbc3Types[] = {
    {1, false, 0, nullptr, 0},    {12, false, 0, nullptr, 0},  {-1, false, 0, nullptr, 0},
    {3, false, 0, nullptr, 0},    {2, false, 0, nullptr, 0},   {5, false, 0, nullptr, 0},
    {4, false, 0, nullptr, 0},    {4, true, 1, kAutoNumber, 0}, {7, false, 0, nullptr, 0},
    {6, false, 0, nullptr, 0},    {8, false, 0, nullptr, 0},   {-7, false, 0, nullptr, 0},
    {-6, false, 0, nullptr, 0},   {-5, false, 0, nullptr, 0},  {-2, false, 0, nullptr, 0},
    {-3, false, 0, nullptr, 0},   {-4, false, 0, nullptr, 0},  {91, false, 0, nullptr, 0},
    {92, false, 0, nullptr, 0},   {93, false, 0, nullptr, 0},  {102, false, 0, nullptr, 0},
    {101, false, 0, nullptr, 0},  {103, false, 0, nullptr, 0}, {104, false, 0, nullptr, 0},
    {105, false, 0, nullptr, 0},  {106, false, 0, nullptr, 0}, {108, false, 0, nullptr, 0},
    {109, false, 0, nullptr, 0},  {110, false, 0, nullptr, 0}, {111, false, 0, nullptr, 0},
    {112, false, 0, nullptr, 0},  {113, false, 0, nullptr, 0}, {kEndOfList, false, 0, nullptr, 0},
};

constexpr type_row kOdbc2Types[] = {
    {1, false, 0, nullptr, 0},   {12, false, 0, nullptr, 0}, {-1, false, 0, nullptr, 0},
    {3, false, 0, nullptr, 0},   {2, false, 0, nullptr, 0},  {5, false, 0, nullptr, 0},
    {4, false, 0, nullptr, 0},   {4, true, 1, kAutoNumber, 0}, {7, false, 0, nullptr, 0},
    {6, false, 0, nullptr, 0},   {8, false, 0, nullptr, 0},  {-7, false, 0, nullptr, 0},
    {-6, false, 0, nullptr, 0},  {-5, false, 0, nullptr, 0}, {-2, false, 0, nullptr, 0},
    {-3, false, 0, nullptr, 0},  {-4, false, 0, nullptr, 0}, {9, false, 0, nullptr, 0},
    {10, false, 0, nullptr, 0},  {11, false, 0, nullptr, 0}, {kEndOfList, false, 0, nullptr, 0},
};

// The counts include the closing row: 32 types and the end for ODBC 3, 20 types and the end for
// ODBC 2. Adding or removing a row means changing the number here too.
static_assert(std::size(kOdbc3Types) == 33 && std::size(kOdbc2Types) == 21);

// One index serves both view_iterator::text and view_iterator::patterns, so an argument and its
// compiled pattern share a slot.
enum Pattern { kCatalog = 0, kSchema = 1, kTable = 2, kColumn = 3 };

// The state of one listing or query. The flags running, tables, columns and types say what was
// started last; fetch and get_data choose their path by them, and restart clears them all before
// another one is set. With none set, both calls return RDI_ERROR.
struct view_iterator {
  engine_statement* statement = nullptr;
  view_provider* provider = nullptr;
  // Made by the first query and kept for later ones: restart leaves it alone, prepare_stmt clears
  // its earlier preparation, and close_iterator releases it.
  engine_statement* internal = nullptr;
  bool at_end = false;
  bool running = false;
  bool tables = false;
  bool columns = false;
  bool schemas_only = false;
  bool types = false;
  // Makes next_view open the walk with mode 0 once; every later step uses mode 1.
  bool first_scan = false;
  view_scan_state scan;
  char text[4][RDI_NAME_SIZE] = {};  // arguments, then the current view's names
  // Owns the nodes of all the compiled patterns, which are therefore released together and never
  // one by one.
  tw_mem_handle* pattern_memory = nullptr;
  sql_like* patterns[4] = {};
  int32_t column_count = 0;
  // Zero-based index into column_infos of the column last looked at; -1 until a first view has
  // been loaded.
  int32_t current_column = -1;
  std::vector<RDIColumnInfo> column_infos;
  // Type asked for by the caller; 0 lets every row of the list through.
  int32_t wanted_type = 0;
  int32_t type_position = 0;
  extended_type_info type = {};
};

view_provider* provider_of(void* handle) { return static_cast<view_provider*>(handle); }
view_iterator* iterator_of(void* it) { return static_cast<view_iterator*>(it); }

// Null when the provider or its connection is missing, so that callers can test one pointer before
// they use an engine function.
const engine_function_table* functions_of(const view_provider* p) {
  return p != nullptr && p->connection != nullptr ? p->connection->functions : nullptr;
}

const type_row* type_list(const view_provider* p) {
  return p->odbc_version == 3 ? kOdbc3Types : kOdbc2Types;
}

// The text of a counted argument; empty for a null one.
std::string counted(const char* text, int32_t length) {
  if (text == nullptr) return {};
  if (length == RDI_NTS) return text;
  // A zero length, or a negative one other than RDI_NTS, counts as an empty argument. A positive
  // length is taken as given, and the text then needs no terminator.
  if (length <= 0) return {};
  return std::string(text, static_cast<size_t>(length));
}

// Copies a text into a 128-byte field; false when it does not fit.
bool set_field(char (&field)[RDI_NAME_SIZE], const std::string& text) {
  // The terminator needs a byte of its own, so 127 characters fit and 128 do not. The text is
  // refused rather than cut, because a shortened name could match a different view.
  if (text.size() >= RDI_NAME_SIZE) return false;
  std::memcpy(field, text.c_str(), text.size() + 1);
  return true;
}

// The value borrows the text and does not copy it: the text must outlive the value. The const_cast
// only satisfies the payload's type.
Value char_value(const char* text) {
  Value v{};
  v.kind = TW_KIND_VALUE;
  v.type = TW_VALUE_CHAR;
  v.length = static_cast<int32_t>(std::strlen(text));
  v.null_indicator = 0;
  v.payload.text = const_cast<char*>(text);
  return v;
}

void release_patterns(view_iterator* it) {
  if (it->pattern_memory != nullptr) tw_mem_release_handle(it->pattern_memory);
  it->pattern_memory = nullptr;
  // The pattern nodes lived in the memory just released, so the pointers must go with it; passes
  // would otherwise read freed nodes.
  for (sql_like*& p : it->patterns) p = nullptr;
}

// Compiles a LIKE pattern over the text of the argument; false when memory
// runs out or the pattern does not compile.
bool compile_pattern(view_iterator* it, Pattern which) {
  const char* text = it->text[which];
  // An empty argument, which is also what counted makes of a null one, leaves the slot null, and
  // passes then accepts every name.
  if (*text == '\0') return true;
  const engine_function_table* f = functions_of(it->provider);
  if (f == nullptr || f->compile_like == nullptr) return false;
  // The first pattern of a listing makes the memory handle and the others share it.
  if (it->pattern_memory == nullptr) it->pattern_memory = tw_mem_alloc_handle(nullptr);
  if (it->pattern_memory == nullptr) return false;
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  Value* pattern = NewValue(it->pattern_memory, length + 1);
  auto* like = static_cast<sql_like*>(newNode(sizeof(sql_like), TW_KIND_LIKE, it->pattern_memory));
  if (pattern == nullptr || like == nullptr) return false;
  pattern->type = TW_VALUE_CHAR;
  pattern->length = length;
  pattern->null_indicator = 0;
  // The pattern gets its own copy of the text. This matters because next_view later writes the
  // names of each stored view over the same it->text slots.
  std::memcpy(pattern->payload.text, text, static_cast<size_t>(length) + 1);
  like->kind = TW_KIND_LIKE;
  like->operand = nullptr;
  like->negated = 0;
  like->pattern = reinterpret_cast<Node*>(pattern);
  like->escape = nullptr;
  like->program = nullptr;
  if (f->compile_like(like, it->pattern_memory, 0) != 0) return false;
  // Stored only once compiled, so passes never meets a half-built pattern. Nodes of a failed
  // attempt stay in pattern_memory until release_patterns runs.
  it->patterns[which] = like;
  return true;
}

bool passes(const view_iterator* it, Pattern which, const char* subject) {
  const sql_like* like = it->patterns[which];
  if (like == nullptr) return true;
  const engine_function_table* f = functions_of(it->provider);
  // A pattern that cannot be checked rejects the name; only a missing pattern accepts everything.
  if (f == nullptr || f->check_like == nullptr) return false;
  Value v = char_value(subject);
  return f->check_like(like, &v) != 0;
}

// A prepared internal statement for the view's text, or null with the
// reason on the statement; owned by the caller.
struct StatementOwner {
  void operator()(engine_statement* s) const { view_release_stmt(s); }
};
using OwnedStatement = std::unique_ptr<engine_statement, StatementOwner>;

OwnedStatement prepared_view(engine_statement* statement, const char* text) {
  engine_statement* internal = nullptr;
  if (view_create_stmt(statement, &internal) != 0) return nullptr;
  OwnedStatement owner(internal);
  // Prepared without restrictions, since this statement serves only to describe the view's
  // columns. On failure the diagnostics are copied across before the owner goes out of scope and
  // releases the statement that holds them.
  if (prepare_stmt(internal, text, 0, nullptr) != 0) {
    pass_diagnostics(internal, statement);
    return nullptr;
  }
  return owner;
}

int32_t table_info(void* sh, void* handle, const char* catalog, const char* schema,
                   const char* name, RDITableInfo* out) {
  auto* statement = static_cast<engine_statement*>(sh);
  const view_provider* p = provider_of(handle);
  if (p == nullptr || name == nullptr || out == nullptr) return RDI_NOT_THIS_TARGET;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    std::string text(kViewTextMax + 1, '\0');
    // A name that is not a stored view gives RDI_NOT_THIS_TARGET, while a view that exists but
    // cannot be prepared gives RDI_ERROR with the reason on the statement. Callers must keep the
    // two apart.
    if (get_sql(p, catalog, schema, name, text.data(), nullptr) != 1) return RDI_NOT_THIS_TARGET;
    OwnedStatement internal = prepared_view(statement, text.c_str());
    if (internal == nullptr) return RDI_ERROR;
    // Filled locally and copied to the caller only when every name fits, so the caller's record is
    // untouched on any failure.
    RDITableInfo info{};
    if (!set_field(info.catalog, catalog != nullptr ? catalog : "") ||
        !set_field(info.schema, schema != nullptr ? schema : "") || !set_field(info.name, name)) {
      return RDI_NOT_THIS_TARGET;
    }
    // The view's definition keeps no column count; it comes from the result columns of the freshly
    // prepared text.
    info.column_count = internal->ird_current != nullptr ? internal->ird_current->count : 0;
    info.pk_column_count = 0;
    info.concur_length = 0;
    *out = info;
    return RDI_SUCCESS;
  });
}

bool is_character_or_binary(int32_t type) {
  switch (type) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR:
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
      return true;
    default:
      return false;
  }
}

// Cuts a text that is too long and treats null as empty, unlike set_field, which refuses the long
// text.
void copy_text(char* field, size_t size, const char* text) {
  std::snprintf(field, size, "%s", text != nullptr ? text : "");
}

// One column description from the prepared view's result column.
// The column carries the view's own names, so that a query names it through
// the view (V.ID), as it names a table's columns.
void describe_column(const engine_descriptor_record& r, const char* stored_name, int32_t i,
                     const char* catalog, const char* schema, const char* view,
                     RDIColumnInfo* out) {
  *out = RDIColumnInfo{};
  copy_text(out->catalog, RDI_NAME_SIZE, catalog);
  copy_text(out->schema, RDI_NAME_SIZE, schema);
  copy_text(out->table, RDI_NAME_SIZE, view);
  // The name is the first non-empty one of the stored name, the result column's name and its
  // label. With none of them the zero-based index is used: the third column becomes "expr 2",
  // although its column_id is 3.
  if (stored_name != nullptr && *stored_name != '\0') {
    copy_text(out->column, RDI_NAME_SIZE, stored_name);
  } else if (r.name != nullptr && *r.name != '\0') {
    copy_text(out->column, RDI_NAME_SIZE, r.name);
  } else if (r.label != nullptr && *r.label != '\0') {
    copy_text(out->column, RDI_NAME_SIZE, r.label);
  } else {
    std::snprintf(out->column, RDI_NAME_SIZE, "expr %d", i);
  }
  extended_type_info& t = out->type_info;
  // The engine's default for the type supplies what the result column does
  // not carry (sizes of the type list, create parameters, scale range).
  get_extended_type_info(&t, r.concise_type);
  // From here on the result column's own values replace the type's defaults, so these lines have
  // to follow the call that fills in the whole record.
  t.type = r.concise_type;
  t.datetime_interval_code = r.datetime_interval_code;
  t.interval_precision = r.datetime_interval_precision;
  t.display_size = r.display_size;
  copy_text(t.literal_prefix, TW_TYPE_TEXT, r.literal_prefix);
  copy_text(t.literal_suffix, TW_TYPE_TEXT, r.literal_suffix);
  copy_text(t.type_name, TW_TYPE_TEXT, r.type_name);
  t.local_type_name[0] = '\0';
  t.nullable = r.nullable;
  t.radix = r.num_prec_radix;
  t.length = r.octet_length;
  t.precision = r.precision;
  t.scale = r.scale;
  t.auto_unique = r.auto_unique_value;
  t.verbose_type = r.type;
  t.case_sensitive = r.case_sensitive;
  t.unsigned_attribute = r.unsigned_flag;
  t.fixed_prec_scale = r.fixed_prec_scale;
  t.searchable = 3;
  t.updatable = 0;
  // For character and binary types the size is the declared length, kept apart from t.length,
  // which holds the length in bytes. Other types keep the column_size and sql_precision of the
  // engine's default.
  if (is_character_or_binary(r.concise_type)) {
    t.column_size = r.length;
    t.sql_precision = r.length;
  }
  out->column_id = i + 1;
}

int32_t column_info(void* sh, void* handle, const char* catalog, const char* schema,
                    const char* name, int32_t count, RDIColumnInfo* out) {
  auto* statement = static_cast<engine_statement*>(sh);
  const view_provider* p = provider_of(handle);
  if (p == nullptr || name == nullptr || (count > 0 && out == nullptr)) return RDI_NOT_THIS_TARGET;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    std::string text(kViewTextMax + 1, '\0');
    auto names = std::make_unique<view_names>();
    if (get_sql(p, catalog, schema, name, text.data(), names.get()) != 1) {
      return RDI_NOT_THIS_TARGET;
    }
    OwnedStatement internal = prepared_view(statement, text.c_str());
    if (internal == nullptr) return RDI_ERROR;
    const engine_descriptor* ird = internal->ird_current;
    const int32_t described = ird != nullptr ? ird->count : 0;
    // Stored names end at the first empty one. With "ID" stored for a view of three columns,
    // column 0 is called ID, and columns 1 and 2 fall back to the names of the view's query.
    bool names_left = true;
    for (int32_t i = 0; i < count; ++i) {
      const char* stored = nullptr;
      // The bound keeps the index within the names a view can store; a column from the 129th on
      // has stored null and takes its name from the result column.
      if (names_left && i < kViewNamesMax) {
        stored = names->name[i];
        if (*stored == '\0') names_left = false;
      }
      if (i < described) {
        // Result columns start at record 1 of the descriptor, so column i is described by record i
        // + 1.
        describe_column(ird->records[i + 1], names_left ? stored : nullptr, i, catalog, schema,
                        name, &out[i]);
      } else {
        // The caller may ask for more columns than the view has now. The surplus entries are
        // blanked and numbered, so none of them is left uninitialised.
        out[i] = RDIColumnInfo{};
        out[i].column_id = i + 1;
      }
    }
    return RDI_SUCCESS;
  });
}

int32_t open(void* dbc, void** handle, RDICallback callback, const char*) {
  if (handle == nullptr) return RDI_ERROR;
  auto* p = new (std::nothrow) view_provider;
  if (p == nullptr) return RDI_ERROR;
  // The connection is borrowed: close deletes only the handle. The ODBC version stays at its
  // default of 3 until connect reads the real one.
  p->connection = static_cast<engine_connection*>(dbc);
  p->callback = callback;
  *handle = p;
  return RDI_SUCCESS;
}

int32_t close(void* handle) {
  delete provider_of(handle);
  return RDI_SUCCESS;
}

int32_t connect(void* handle, con_str*, void*, char* output, int32_t) {
  // Done before the handle is checked, so the caller finds an empty output string even when the
  // call fails.
  if (output != nullptr) output[0] = '\0';
  view_provider* p = provider_of(handle);
  if (p == nullptr) return RDI_ERROR;
  const engine_connection* c = p->connection;
  // Without a connection or environment the version counts as 3. Any value other than 3 becomes 2,
  // so the rest of the provider has just two cases to tell apart.
  const int32_t version = c != nullptr && c->env != nullptr ? c->env->odbc_version : 3;
  p->odbc_version = version == 3 ? 3 : 2;
  return RDI_SUCCESS;
}

int32_t disconnect(void*) { return RDI_SUCCESS; }

void* open_iterator(void* sh, void* handle) {
  auto* statement = static_cast<engine_statement*>(sh);
  view_provider* p = provider_of(handle);
  if (p == nullptr) return nullptr;
  auto* it = new (std::nothrow) view_iterator;
  if (it == nullptr) {
    // The iterator cannot report its own failed allocation, so the error goes to the statement,
    // provided there is one with an error record.
    if (statement != nullptr && statement->errors != nullptr) {
      SetReturnCode(statement->errors, SQL_ERROR);
      PostError(statement->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY001",
                "Memory allocation error");
    }
    return nullptr;
  }
  it->statement = statement;
  it->provider = p;
  return it;
}

int32_t close_iterator(void* iterator) {
  view_iterator* it = iterator_of(iterator);
  if (it == nullptr) return RDI_SUCCESS;
  // The walk's state, with its schema store keys, lies inside the iterator, so the walk must be
  // ended before the iterator is deleted.
  scan_rdi(it->provider, nullptr, nullptr, nullptr, 2, &it->scan);
  release_patterns(it);
  view_release_stmt(it->internal);
  delete it;
  return RDI_SUCCESS;
}

// Nothing to undo here, because tables, columns, type_info and start_query each begin with
// restart.
int32_t reset_iterator(void*) { return RDI_SUCCESS; }

// Ends any earlier listing or query before a new one starts.
void restart(view_iterator* it) {
  scan_rdi(it->provider, nullptr, nullptr, nullptr, 2, &it->scan);
  release_patterns(it);
  // The internal statement is kept for the next query. wanted_type and type_position are not
  // cleared either; type_info sets both itself.
  it->at_end = it->running = it->tables = it->columns = it->schemas_only = it->types = false;
  it->first_scan = false;
  it->column_infos.clear();
  it->column_count = 0;
  it->current_column = -1;
  for (auto& t : it->text) t[0] = '\0';
}

int32_t tables(void* iterator, const char* catalog, int32_t catalog_length, const char* schema,
               int32_t schema_length, const char* table, int32_t table_length, const char* types,
               int32_t types_length) {
  view_iterator* it = iterator_of(iterator);
  if (it == nullptr) return RDI_ERROR;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    restart(it);
    it->tables = true;
    it->first_scan = true;
    // Null types set no limit. Otherwise the list must contain the text VIEW in capitals:
    // "TABLE,VIEW" goes on, while "TABLE" ends the listing before its first row.
    if (types != nullptr && counted(types, types_length).find("VIEW") == std::string::npos) {
      it->at_end = true;
    }
    if (!set_field(it->text[kCatalog], counted(catalog, catalog_length)) ||
        !set_field(it->text[kSchema], counted(schema, schema_length)) ||
        !set_field(it->text[kTable], counted(table, table_length))) {
      // A name longer than any stored one matches no view.
      it->at_end = true;
      return RDI_SUCCESS;
    }
    // Only the schema pattern "%" with an empty (not absent) catalog and
    // table asks for the schema list; any other schema lists its views.
    if (catalog != nullptr && table != nullptr && counted(catalog, catalog_length).empty() &&
        counted(table, table_length).empty() && types_length == 0 &&
        counted(schema, schema_length) == "%") {
      // No pattern is compiled in this case; next_view hands back what the walk gives without
      // testing it, and get_data fills in only the schema column.
      it->schemas_only = true;
      return RDI_SUCCESS;
    }
    // On an ODBC 2 connection the catalog argument restricts nothing here, as its pattern stays
    // null and passes accepts every catalog. The columns list, by contrast, compiles the catalog
    // pattern in both versions.
    if ((it->provider->odbc_version == 3 && !compile_pattern(it, kCatalog)) ||
        !compile_pattern(it, kSchema) || !compile_pattern(it, kTable)) {
      return RDI_ERROR;
    }
    return RDI_SUCCESS;
  });
}

int32_t columns(void* iterator, const char* catalog, int32_t catalog_length, const char* schema,
                int32_t schema_length, const char* table, int32_t table_length,
                const char* column, int32_t column_length) {
  view_iterator* it = iterator_of(iterator);
  if (it == nullptr) return RDI_ERROR;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    restart(it);
    it->columns = true;
    it->first_scan = true;
    if (!set_field(it->text[kCatalog], counted(catalog, catalog_length)) ||
        !set_field(it->text[kSchema], counted(schema, schema_length)) ||
        !set_field(it->text[kTable], counted(table, table_length)) ||
        !set_field(it->text[kColumn], counted(column, column_length))) {
      // As in tables, a name too long to be stored matches nothing: the call succeeds and the
      // first fetch finds no data.
      it->at_end = true;
      return RDI_SUCCESS;
    }
    for (Pattern which : {kCatalog, kSchema, kTable, kColumn}) {
      if (!compile_pattern(it, which)) return RDI_ERROR;
    }
    return RDI_SUCCESS;
  });
}

int32_t type_info(void* iterator, int32_t sql_type) {
  view_iterator* it = iterator_of(iterator);
  if (it == nullptr) return RDI_ERROR;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    restart(it);
    it->types = true;
    it->type_position = 0;
    // The ODBC 2 list knows the date types by their old codes, so the new ones are moved down by
    // 82: 91 becomes 9, 92 becomes 10 and 93 becomes 11. Without this such a request would find no
    // row.
    if (it->provider->odbc_version != 3 && sql_type >= SQL_TYPE_DATE && sql_type <= SQL_TYPE_TIMESTAMP) {
      sql_type -= SQL_TYPE_DATE - SQL_DATE;
    }
    it->wanted_type = sql_type;
    return RDI_SUCCESS;
  });
}

int32_t start_query(void* iterator, RDITableInfo* table, RDIColumnInfo*, int32_t*,
                    int32_t qualifier_count, RDIQualifier** qualifiers) {
  view_iterator* it = iterator_of(iterator);
  if (it == nullptr || table == nullptr) return RDI_ERROR;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    restart(it);
    std::string text(kViewTextMax + 1, '\0');
    // The description came from this provider, so a view that is gone now
    // (dropped through another connection) fails the query with a message.
    if (get_sql(it->provider, table->catalog, table->schema, table->name, text.data(), nullptr) !=
        1) {
      // RDI_ERROR and not RDI_NOT_THIS_TARGET: the table was already accepted as a view of this
      // provider when the query was prepared.
      PostSmxError(it->statement, nullptr, 0, "42S02", "Base table or view not found");
      return RDI_ERROR;
    }
    const engine_function_table* f = functions_of(it->provider);
    if (f == nullptr || f->initialise_exec == nullptr) return RDI_ERROR;
    // The internal statement is made with the first query; listings need none.
    if (it->internal == nullptr && view_create_stmt(it->statement, &it->internal) != 0) {
      return RDI_ERROR;
    }
    // A restriction on a column the view computes has no column of the
    // view's query to stand on; the view is then run whole, and the query on
    // it still tests its own condition on every row.
    if (prepare_stmt(it->internal, text.c_str(), qualifier_count, qualifiers) != 0 &&
        (qualifier_count == 0 || prepare_stmt(it->internal, text.c_str(), 0, nullptr) != 0)) {
      pass_diagnostics(it->internal, it->statement);
      return RDI_ERROR;
    }
    const int32_t started = f->initialise_exec(it->internal);
    // Both 0 and 1 count as started, 1 being success with information; anything else is a failure
    // whose reason must be moved to the application's statement.
    if (started != 0 && started != 1) {
      pass_diagnostics(it->internal, it->statement);
      return RDI_ERROR;
    }
    // Set last, so that after a failed start no mode is active, and fetch and get_data return
    // RDI_ERROR instead of touching a query that never began.
    it->running = true;
    return RDI_SUCCESS;
  });
}

// The next stored view whose names pass the catalog, schema and table
// patterns, its names in the iterator's texts; false when none is left.
bool next_view(view_iterator* it) {
  for (;;) {
    // Mode 0 opens the walk and gives the first view, so it must be used once per listing; using
    // it again would start the walk over.
    const int32_t mode = it->first_scan ? 0 : 1;
    it->first_scan = false;
    if (scan_rdi(it->provider, it->text[kCatalog], it->text[kSchema], it->text[kTable], mode,
                 &it->scan) != 1) {
      return false;
    }
    if (it->schemas_only) return true;
    // The texts now hold the names of the view just found, no longer the caller's arguments; those
    // live on only in the compiled patterns.
    if (passes(it, kCatalog, it->text[kCatalog]) && passes(it, kSchema, it->text[kSchema]) &&
        passes(it, kTable, it->text[kTable])) {
      return true;
    }
  }
}

// Whether the connection's user may read the view: its query starts, with
// the user's rights on every table it reads. What a refusal posts stays on
// the internal statement: the listing only passes the view over.
bool may_read(view_iterator* it) {
  std::string text(kViewTextMax + 1, '\0');
  if (get_sql(it->provider, it->text[kCatalog], it->text[kSchema], it->text[kTable], text.data(),
              nullptr) != 1)
    return false;
  const engine_function_table* f = functions_of(it->provider);
  engine_statement* internal = nullptr;
  if (f == nullptr || f->initialise_exec == nullptr ||
      view_create_stmt(it->statement, &internal) != 0)
    return false;
  // The trial statement is separate from it->internal and is released on every way out, so an
  // execution started here is dropped without fetching a row.
  OwnedStatement owner(internal);
  if (prepare_stmt(internal, text.c_str(), 0, nullptr) != 0) return false;
  const int32_t started = f->initialise_exec(internal);
  return started == 0 || started == 1;
}

int32_t fetch_column(view_iterator* it) {
  for (;;) {
    // True before the first view and after the last column of one. With column_count 3, indexes 0
    // and 1 move on to the next column; at index 2, 2 + 1 reaches 3 and the next view is loaded.
    if (it->column_infos.empty() || it->current_column + 1 >= it->column_count) {
      if (!next_view(it)) {
        it->at_end = true;
        return RDI_NO_DATA;
      }
      if (!may_read(it)) {
        // The emptied list sends the next pass straight to next_view, so a view the user may not
        // read leaves no rows and raises no error.
        it->column_infos.clear();
        it->column_count = 0;
        continue;
      }
      RDITableInfo info{};
      if (table_info(it->statement, it->provider, it->text[kCatalog], it->text[kSchema],
                     it->text[kTable], &info) != RDI_SUCCESS) {
        it->at_end = true;
        return RDI_NO_DATA;
      }
      it->column_count = info.column_count;
      it->column_infos.assign(static_cast<size_t>(info.column_count), RDIColumnInfo{});
      // A view without columns has nothing to return; column_infos is empty, so the next pass goes
      // on to the next view.
      if (info.column_count == 0) continue;
      if (column_info(it->statement, it->provider, it->text[kCatalog], it->text[kSchema],
                      it->text[kTable], info.column_count, it->column_infos.data()) !=
          RDI_SUCCESS) {
        it->at_end = true;
        return RDI_NO_DATA;
      }
      it->current_column = 0;
    } else {
      ++it->current_column;
    }
    // The column pattern is tested here because names are known only once the view is described. A
    // column that fails it sends the loop on to the next one, across views if need be.
    if (passes(it, kColumn, it->column_infos[static_cast<size_t>(it->current_column)].column)) {
      return RDI_SUCCESS;
    }
  }
}

int32_t fetch_type(view_iterator* it) {
  const type_row* list = type_list(it->provider);
  for (;; ++it->type_position) {
    const type_row& row = list[it->type_position];
    if (row.type == kEndOfList) {
      it->at_end = true;
      return RDI_NO_DATA;
    }
    // The loop's own increment moves past a skipped row. A wanted type of 0 skips nothing.
    if (it->wanted_type != 0 && row.type != it->wanted_type) continue;
    extended_type_info t{};
    // A type the engine has no description for is left out of the list, not reported as an error.
    if (get_extended_type_info(&t, row.type) != 0) continue;
    if (row.override_flags) {
      t.auto_unique = row.auto_unique;
      t.nullable = row.nullable;
    }
    if (row.name != nullptr) {
      copy_text(t.type_name, TW_TYPE_TEXT, row.name);
      copy_text(t.local_type_name, TW_TYPE_TEXT, row.name);
    }
    it->type = t;
    // Returning bypasses the loop's increment, so the position is moved by hand; otherwise each
    // fetch would give this row again.
    ++it->type_position;
    return RDI_SUCCESS;
  }
}

int32_t fetch(void* iterator) {
  view_iterator* it = iterator_of(iterator);
  if (it == nullptr) return RDI_ERROR;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    // Tested before any mode, so a list that has ended, or that end_list made empty, keeps
    // answering RDI_NO_DATA.
    if (it->at_end) return RDI_NO_DATA;
    if (it->running) {
      const engine_function_table* f = functions_of(it->provider);
      const int32_t rc = f->fetch_positioned(it->internal, SQL_FETCH_NEXT, 0);
      if (rc == 0 || rc == 1) return rc;
      // The engine's 100 means no more rows. at_end is not set here, so a further fetch asks the
      // engine again.
      if (rc == 100) return RDI_NO_DATA;
      pass_diagnostics(it->internal, it->statement);
      return RDI_ERROR;
    }
    if (it->tables) {
      if (!next_view(it)) {
        it->at_end = true;
        return RDI_NO_DATA;
      }
      return RDI_SUCCESS;
    }
    if (it->columns) return fetch_column(it);
    if (it->types) return fetch_type(it);
    return RDI_ERROR;
  });
}

// Column values of the lists: NULL, an integer or a text.
int32_t put_null(SQLLEN* length) {
  // The length alone tells the caller about NULL; the buffer is left as it was.
  if (length != nullptr) *length = SQL_NULL_DATA;
  return RDI_SUCCESS;
}

// An integer in the caller's C type: two bytes for the short types, text for
// the character type, four bytes otherwise.
int32_t put_int(int32_t n, int32_t c_type, void* buffer, SQLLEN buffer_length, SQLLEN* length) {
  switch (c_type) {
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT: {
      const int16_t s = static_cast<int16_t>(n);
      if (buffer != nullptr) std::memcpy(buffer, &s, sizeof s);
      if (length != nullptr) *length = sizeof s;
      return RDI_SUCCESS;
    }
    case SQL_C_CHAR: {
      // Large enough for the longest value, "-2147483648", which takes 11 characters and a
      // terminator.
      char text[16];
      std::snprintf(text, sizeof text, "%d", n);
      if (buffer != nullptr && buffer_length > 0) {
        std::snprintf(static_cast<char*>(buffer), static_cast<size_t>(buffer_length), "%s", text);
      }
      // The full length is reported even if the buffer was too short: 1234 in a buffer of 3 bytes
      // is written as "12" with length 4.
      if (length != nullptr) *length = static_cast<SQLLEN>(std::strlen(text));
      return RDI_SUCCESS;
    }
    default:
      // Four bytes are written whatever buffer_length says, so the caller's buffer must have room
      // for them.
      if (buffer != nullptr) std::memcpy(buffer, &n, sizeof n);
      if (length != nullptr) *length = sizeof n;
      return RDI_SUCCESS;
  }
}

int32_t put_text(const char* text, void* buffer, SQLLEN buffer_length, SQLLEN* length) {
  const size_t n = std::strlen(text);
  if (buffer != nullptr && buffer_length > 0) {
    // One byte is kept for the terminator. "VIEW" in a buffer of 3 bytes leaves room for 2, so
    // "VI" is written and the length is 4, which shows the caller that the text was cut.
    const size_t room = static_cast<size_t>(buffer_length) - 1;
    const size_t copied = n < room ? n : room;
    std::memcpy(buffer, text, copied);
    static_cast<char*>(buffer)[copied] = '\0';
  }
  if (length != nullptr) *length = static_cast<SQLLEN>(n);
  return RDI_SUCCESS;
}

int32_t put_text_or_null(const char* text, void* buffer, SQLLEN buffer_length, SQLLEN* length) {
  return *text == '\0' ? put_null(length) : put_text(text, buffer, buffer_length, length);
}

int32_t query_data(view_iterator* it, int32_t column, int32_t c_type, void* buffer,
                   SQLLEN buffer_length, SQLLEN* length) {
  engine_statement* s = it->internal;
  const engine_function_table* f = functions_of(it->provider);
  if (f == nullptr || f->extract_data == nullptr) return RDI_ERROR;
  // The two interval C types are replaced by the one that fits the column's own interval code:
  // code 3 gives 103 and code 10 gives 110. The column number is checked first because it indexes
  // the descriptor's records; with a code outside 1 to 13 the caller's type stands.
  if ((c_type == SQL_C_INTERVAL_YEAR || c_type == SQL_C_INTERVAL_DAY) && column >= 1 &&
      s->ird_current != nullptr && column <= s->ird_current->count) {
    const int32_t code = s->ird_current->records[column].datetime_interval_code;
    if (code >= 1 && code <= 13) c_type = 100 + code;
  }
  const int rc = f->extract_data(s, column, c_type, 0, buffer, buffer_length, length, length, 1);
  if (rc == 0 || rc == 1) return rc;
  if (rc == 100) return RDI_NO_DATA;
  pass_diagnostics(s, it->statement);
  return RDI_ERROR;
}

int32_t column_list_data(view_iterator* it, int32_t column, int32_t c_type, void* buffer,
                         SQLLEN buffer_length, SQLLEN* length) {
  // Before the first successful fetch current_column is -1, and after a restart the list is empty;
  // neither may be used as an index.
  if (it->current_column < 0 || it->current_column >= static_cast<int32_t>(it->column_infos.size())) {
    return RDI_ERROR;
  }
  const RDIColumnInfo& ci = it->column_infos[static_cast<size_t>(it->current_column)];
  const extended_type_info& t = ci.type_info;
  switch (column) {
    // The names of the view itself, which its columns belong to.
    case 1: return put_text(it->text[kCatalog], buffer, buffer_length, length);
    case 2: return put_text(it->text[kSchema], buffer, buffer_length, length);
    case 3: return put_text(it->text[kTable], buffer, buffer_length, length);
    case 4: return put_text(ci.column, buffer, buffer_length, length);
    case 5: {
      const int16_t type = static_cast<int16_t>(t.type);
      // Only four-byte integers and text are given as asked. Any other C type gets two bytes,
      // where put_int would have written four for a type it does not know.
      if (c_type == SQL_C_LONG || c_type == SQL_C_SLONG || c_type == SQL_C_CHAR) {
        return put_int(type, c_type, buffer, buffer_length, length);
      }
      return put_int(type, SQL_C_SSHORT, buffer, buffer_length, length);
    }
    case 6: return put_text(t.type_name, buffer, buffer_length, length);
    case 7: return put_int(t.display_size, c_type, buffer, buffer_length, length);
    case 8:
    case 16: return put_int(t.length, c_type, buffer, buffer_length, length);
    case 9: return put_int(t.scale, c_type, buffer, buffer_length, length);
    case 10: return put_int(t.radix, c_type, buffer, buffer_length, length);
    case 11: return put_int(t.nullable, c_type, buffer, buffer_length, length);
    case 14: return put_int(t.verbose_type, c_type, buffer, buffer_length, length);
    case 15: return put_int(t.datetime_interval_code, c_type, buffer, buffer_length, length);
    case 17: return put_int(it->current_column + 1, c_type, buffer, buffer_length, length);
    case 18: return put_text(t.nullable == 0 ? "NO" : "YES", buffer, buffer_length, length);
    // Columns 12 and 13, and any number outside 1 to 18, are NULL.
    default: return put_null(length);
  }
}

int32_t type_list_data(view_iterator* it, int32_t column, int32_t c_type, void* buffer,
                       SQLLEN buffer_length, SQLLEN* length) {
  const extended_type_info& t = it->type;
  const bool interval = t.verbose_type == SQL_INTERVAL;
  switch (column) {
    case 1: return put_text(t.type_name, buffer, buffer_length, length);
    case 2: return put_int(t.type, c_type, buffer, buffer_length, length);
    case 3:
      if (t.column_size == -1) return put_null(length);
      // A size without a fixed limit depends on the ODBC version. For 3 only the length is set, to
      // SQL_NO_TOTAL, and the buffer is not written; for 2 the largest 32-bit integer is returned
      // as the value.
      if (t.column_size == TW_TYPE_NO_TOTAL) {
        if (it->provider->odbc_version == 3) {
          if (length != nullptr) *length = SQL_NO_TOTAL;
          return RDI_SUCCESS;
        }
        return put_int(2147483647, c_type, buffer, buffer_length, length);
      }
      // column_size only decides between the special cases above; the value returned is
      // sql_precision.
      return put_int(t.sql_precision, c_type, buffer, buffer_length, length);
    case 4: return put_text_or_null(t.literal_prefix, buffer, buffer_length, length);
    case 5: return put_text_or_null(t.literal_suffix, buffer, buffer_length, length);
    case 6: return put_text_or_null(t.create_params, buffer, buffer_length, length);
    case 7: return put_int(t.nullable, c_type, buffer, buffer_length, length);
    case 8: return put_int(t.case_sensitive, c_type, buffer, buffer_length, length);
    case 9: return put_int(t.searchable, c_type, buffer, buffer_length, length);
    case 10:
      if (t.unsigned_attribute == -1) return put_null(length);
      return put_int(t.unsigned_attribute, c_type, buffer, buffer_length, length);
    case 11: return put_int(t.fixed_prec_scale, c_type, buffer, buffer_length, length);
    case 12: return put_int(t.auto_unique, c_type, buffer, buffer_length, length);
    case 13: return put_text(t.local_type_name, buffer, buffer_length, length);
    case 14: return put_int(t.minimum_scale, c_type, buffer, buffer_length, length);
    case 15: return put_int(t.maximum_scale, c_type, buffer, buffer_length, length);
    case 16: return put_int(t.verbose_type, c_type, buffer, buffer_length, length);
    case 17:
      // Only interval types have a subcode here; the same test guards the interval precision in
      // column 19.
      if (!interval) return put_null(length);
      return put_int(t.datetime_interval_code, c_type, buffer, buffer_length, length);
    case 18:
      if (t.radix < 1) return put_null(length);
      return put_int(t.radix, c_type, buffer, buffer_length, length);
    case 19:
      if (!interval) return put_null(length);
      return put_int(t.interval_precision, c_type, buffer, buffer_length, length);
    default: return put_null(length);
  }
}

int32_t get_data(void* iterator, int32_t column, int32_t c_type, void* buffer,
                 SQLLEN buffer_length, SQLLEN* length) {
  view_iterator* it = iterator_of(iterator);
  if (it == nullptr) return RDI_ERROR;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    // A running query is asked first; its columns are those of the view's text, whereas the lists
    // below have fixed column numbers.
    if (it->running) return query_data(it, column, c_type, buffer, buffer_length, length);
    if (it->tables && it->schemas_only) {
      if (column == 2) return put_text(it->text[kSchema], buffer, buffer_length, length);
      return put_null(length);
    }
    if (it->tables) {
      switch (column) {
        case 1: return put_text(it->text[kCatalog], buffer, buffer_length, length);
        case 2: return put_text(it->text[kSchema], buffer, buffer_length, length);
        case 3: return put_text(it->text[kTable], buffer, buffer_length, length);
        case 4: return put_text("VIEW", buffer, buffer_length, length);
        case 5: return put_text("", buffer, buffer_length, length);
        default:
          // Columns past the fifth report length 0 and not NULL, unlike the schema list above.
          if (length != nullptr) *length = 0;
          return RDI_SUCCESS;
      }
    }
    if (it->columns) return column_list_data(it, column, c_type, buffer, buffer_length, length);
    if (it->types) return type_list_data(it, column, c_type, buffer, buffer_length, length);
    return RDI_ERROR;
  });
}

// Views have no privileges, keys, special columns or statistics.
void end_list(void* iterator) {
  if (view_iterator* it = iterator_of(iterator)) {
    restart(it);
    // Set after restart, which clears it. The next fetch then finds no data; without it no mode
    // would be active and fetch would return RDI_ERROR.
    it->at_end = true;
  }
}


constexpr RDIDriverInterface make_views_provider() {
  // Starts with every entry null, so an operation set neither below nor by the two read_only
  // helpers stays null.
  RDIDriverInterface ops = {};
  ops.RDIOpen = open;
  ops.RDIClose = close;
  ops.RDIConnect = connect;
  ops.RDIDisconnect = disconnect;
  ops.RDIGetTableInfo = table_info;
  ops.RDIGetColumnInfo = column_info;
  ops.RDIOpenIterator = open_iterator;
  ops.RDICloseIterator = close_iterator;
  ops.RDIResetIterator = reset_iterator;
  ops.RDIFetch = fetch;
  ops.RDITables = tables;
  ops.RDIColumns = columns;
  read_only::empty_lists<end_list>::fill(ops);
  ops.RDIGetData = get_data;
  ops.RDIStartQuery = start_query;
  ops.RDIGetTypeInfo = type_info;
  // Views and the information schema cannot be changed through the provider.
  read_only::refuse_changes(ops);
  return ops;
}

constexpr RDIDriverInterface kViewsProvider = make_views_provider();

}  // namespace

// One constant table serves all connections; what differs between them is kept in the
// view_provider that open makes.
const RDIDriverInterface& views_provider() { return kViewsProvider; }

}  // namespace tw::smx
