// The information-schema provider in slot 1 of every connection (link name
// "$$$INFO_SCHEMA$$$"): thirteen read-only tables of schema "INFO_SCHEMA"
// whose rows come from the engine's own catalogue lists (tables, views,
// columns, privileges, statistics over every storage target), run on
// internal statements and renamed, reordered and rewritten here, plus a
// fixed table of server attributes. The tables themselves never appear in
// the ODBC catalogue lists.
#include <cstdio>
#include <cstring>
#include <string>

#include "sqlengine/multiplexer/read_only_provider.h"
#include "sqlengine/multiplexer/view_store.h"
#include "support/tw_diag.h"
#include "support/tw_memory.h"
#include "tw/engine_functions.h"

namespace tw::smx {
namespace {

// Serves the INFO_SCHEMA tables from the engine's own catalogue lists, with the server attributes
// coming from a fixed array and the tables without rows ending at once. A provider handle holds
// the borrowed connection, and each iterator made from it holds the state of one query: its kind,
// its internal statements and its end flag. start_query has to run first, because it looks up the
// table, sets the kind and starts the list. After that fetch moves to a row, and get_data turns
// the table's column number into a list column or a computed value. make_provider gathers these
// functions into the one constant interface that info_schema_provider hands out.
constexpr const char* kInfoSchema = "INFO_SCHEMA";

// ---------------------------------------------------------------------------
// The tables and their columns.

enum class ColumnType { kVarchar, kInteger, kChar, kNone };

// One column as the tables below declare it. describe() turns an entry into the interface's column
// description.
struct info_column {
  const char* name;
  ColumnType type;
  // Counts for the text types, where describe() copies it into every length field; an integer's
  // sizes come from the engine's own type description instead.
  int32_t size;
  bool nullable;
};

constexpr info_column V(const char* n, int32_t size) { return {n, ColumnType::kVarchar, size, false}; }
constexpr info_column Vn(const char* n, int32_t size) { return {n, ColumnType::kVarchar, size, true}; }
constexpr info_column I(const char* n) { return {n, ColumnType::kInteger, 10, false}; }
constexpr info_column In(const char* n) { return {n, ColumnType::kInteger, 10, true}; }
constexpr info_column C(const char* n, int32_t size) { return {n, ColumnType::kChar, size, false}; }

// The table kinds a query sets; kNoRows for the tables without rows.
enum class Kind : int32_t {
  // The state before a query and of a query on a table without rows: start_query leaves the kind
  // here and sets at_end, so kNoRows is seen in the table list but never stored in an iterator.
  kNone = -1,
  kNoRows = 0,
  kColumnPrivileges = 2,
  kColumns = 3,
  kIndexes = 4,
  kServerInfo = 7,
  kTablePrivileges = 8,
  kTables = 9,
  kViews = 12,
};

// The position in each of these arrays is the column number, counted from 1, that get_data and its
// helpers switch on. Inserting or moving an entry in a table with rows therefore means changing
// the matching mapping too, or values appear under the wrong name.
constexpr info_column kCharacterSets[] = {
    V("CHARSET_CAT", 128),        V("CHARSET_SCHEM", 128),     V("CHARSET_NAME", 128),
    V("FORM_OF_USE", 128),        I("NUM_CHARS"),              V("DEF_COLLATE_CAT", 254),
    V("DEF_COLLATE_SCHEM", 254),  V("DEF_COLATE_NAME", 254),   Vn("REMARKS", 254)};
constexpr info_column kCollations[] = {
    V("COLLATION_CAT", 128), V("COLLATION_SCHEM", 128), V("COLLATION_NAME", 128),
    V("CHARSET_CAT", 128),   V("CHARSET_SCHEM", 128),   V("CHARSET_NAME", 128),
    V("PAD_ATTRIBUTE", 254), Vn("REMARKS", 254)};
constexpr info_column kColumnPrivileges[] = {
    V("GRANTOR", 128),     V("GRANTEE", 128),     V("TABLE_CAT", 128),
    V("TABLE_SCHEM", 128), V("TABLE_NAME", 128),  V("COLUMN_NAME", 128),
    V("PRIVILEGE_TYPE", 256), V("IS_GRANTABLE", 256), Vn("REMARKS", 256)};
// Columns 1 to 16 are mapped in columns_data; 17 to 23, the character set, the collation and the
// remarks, come out as NULL there.
constexpr info_column kColumns[] = {
    V("TABLE_CAT", 128),        V("TABLE_SCHEM", 128),      V("TABLE_NAME", 128),
    V("COLUMN_NAME", 128),      I("ORDINAL_POSITION"),      Vn("COLUMN_DEF", 254),
    V("IS_NULLABLE", 254),      V("DATA_TYPE", 254),        In("CHAR_MAX_LENGTH"),
    In("CHAR_OCTET_LENGTH"),    In("NUM_PREC"),             In("NUM_PREC_RADIX"),
    In("NUM_SCALE"),            In("DATETIME_PREC"),        Vn("INTERVAL_TYPE", 128),
    In("INTERVAL_PREC"),        Vn("CHAR_SET_CAT", 128),    Vn("CHAR_SET_SCHEM", 128),
    Vn("CHAR_SET_NAME", 128),   Vn("COLLATION_CAT", 128),   Vn("COLLATION_SCHEM", 128),
    Vn("COLLATION_NAME", 128),  Vn("REMARKS", 256)};
// Rows come from a walk over two lists, the tables and then each table's statistics; see
// fetch_index for the walk and indexes_data for the column mapping.
constexpr info_column kIndexes[] = {
    V("TABLE_CAT", 128),  V("TABLE_SCHEM", 128),   V("TABLE_NAME", 128),
    V("COLUMN_NAME", 128), V("INDEX_NAME", 128),   I("ORDINAL_POSITION"),
    V("NON_UNIQUE", 128), C("ASC_OR_DESC", 1),     Vn("REMARKS", 256)};
constexpr info_column kSchemata[] = {
    V("CAT_NAME", 128),            V("SCHEM_NAME", 128),
    V("SCHEM_OWNER", 128),         Vn("DEF_CHAR_SET_CAT", 128),
    Vn("DEF_CHAR_SET_SCHEM", 128), Vn("DEF_CHAR_SET_NAME", 128),
    Vn("REMARKS", 254),            {"", ColumnType::kNone, 0, false}};
constexpr info_column kServerInfo[] = {V("SERVER_ATTRIBUTE", 254), V("ATTRIBUTE_VALUE", 254)};
constexpr info_column kSqlLanguages[] = {
    V("SOURCE", 254),         V("SOURCE_YEAR", 254),   V("CONFORMANCE", 254), V("INTEGRITY", 254),
    V("IMPLEMENTATION", 254), V("BINDING_STYLE", 254), V("PROGRAMMING_LANG", 254)};
constexpr info_column kTablePrivileges[] = {
    V("GRANTOR", 128),     V("GRANTEE", 128),         V("TABLE_CAT", 128),
    V("TABLE_SCHEM", 128), V("TABLE_NAME", 128),      V("PRIVILEGE_TYPE", 254),
    V("IS_GRANTABLE", 254), Vn("REMARKS", 254)};
constexpr info_column kTables[] = {V("TABLE_CAT", 128), V("TABLE_SCHEM", 128), V("TABLE_NAME", 128),
                                   V("TABLE_TYPE", 254), Vn("REMARKS", 254)};
constexpr info_column kTranslations[] = {
    V("TRANSLATION_CAT", 128), V("TRANSLATION_SCHEM", 128), V("TRANSLATION_NAME", 128),
    V("SRC_CHARSET_CAT", 128), V("SRC_CHARSET_SCHEM", 128), V("SRC_CHARSET_NAME", 128),
    V("TGT_CHARSET_CAT", 128), V("TGT_CHARSET_SCHEM", 128), V("TGT_CHARSET_NAME", 128)};
constexpr info_column kUsagePrivileges[] = {
    V("GRANTOR", 128),      V("GRANTEE", 128),        V("OBJECT_CAT", 128),
    V("OBJECT_SCHEM", 128), V("OBJECT_NAME", 128),    V("OBJECT_TYPE", 254),
    V("PRIVILEGE_TYPE", 254), V("IS_GRANTABLE", 254), Vn("REMARKS", 254)};
constexpr info_column kViews[] = {
    V("TABLE_CAT", 128),         V("TABLE_SCHEM", 128),    V("TABLE_NAME", 128),
    Vn("VIEW_DEFINITION", 16384), Vn("CHECK_OPTION", 128), Vn("IS_UPDATABLE", 128),
    Vn("REMARKS", 128)};

// One table's entry in kInfoTables. The pointers refer to constant arrays, so an entry found by
// find_table stays valid for the whole program and is never freed.
struct info_table {
  const char* name;
  const info_column* columns;
  int32_t column_count;
  Kind kind;
};

// Takes the column count from the array's own length, so the count cannot drift from the
// declaration: kTables has five entries and gives column_count 5.
template <size_t N>
constexpr info_table T(const char* name, const info_column (&columns)[N], Kind kind) {
  return {name, columns, static_cast<int32_t>(N), kind};
}

constexpr info_table kInfoTables[] = {
    T("CHARACTER_SETS", kCharacterSets, Kind::kNoRows),
    T("COLLATIONS", kCollations, Kind::kNoRows),
    T("COLUMN_PRIVILEGES", kColumnPrivileges, Kind::kColumnPrivileges),
    T("COLUMNS", kColumns, Kind::kColumns),
    T("INDEXES", kIndexes, Kind::kIndexes),
    T("SCHEMATA", kSchemata, Kind::kNoRows),
    T("SERVER_INFO", kServerInfo, Kind::kServerInfo),
    T("SQL_LANGUAGES", kSqlLanguages, Kind::kNoRows),
    T("TABLE_PRIVILEGES", kTablePrivileges, Kind::kTablePrivileges),
    T("TABLES", kTables, Kind::kTables),
    T("TRANSLATIONS", kTranslations, Kind::kNoRows),
    T("USAGE_PRIVILEGES", kUsagePrivileges, Kind::kNoRows),
    T("VIEWS", kViews, Kind::kViews),
};
// Adding a table means raising this number. A new Kind also needs a case in start_query, fetch and
// get_data; without one, start_query's default ends the query with no rows.
static_assert(std::size(kInfoTables) == 13);

// The table of the exact (case-sensitive) schema and name; null otherwise.
const info_table* find_table(const char* schema, const char* name) {
  // Either name may be missing, and a null must not reach strcmp; it counts as no match, like a
  // foreign schema.
  if (schema == nullptr || name == nullptr || std::strcmp(schema, kInfoSchema) != 0) return nullptr;
  for (const info_table& t : kInfoTables) {
    if (std::strcmp(t.name, name) == 0) return &t;
  }
  return nullptr;
}

void copy_text(char* field, size_t size, const char* text) {
  // Cuts the text to size - 1 characters and always ends it with a zero byte. The fixed "%s"
  // format keeps a percent sign in the text from being read as a conversion.
  std::snprintf(field, size, "%s", text != nullptr ? text : "");
}

void describe(const info_table& t, int32_t i, const char* schema, const char* table,
              RDIColumnInfo* out) {
  *out = RDIColumnInfo{};
  // The index i counts from 0 and must be below the table's column_count; column_info makes sure
  // of that by clipping its loop.
  copy_text(out->schema, RDI_NAME_SIZE, schema);
  copy_text(out->table, RDI_NAME_SIZE, table);
  copy_text(out->column, RDI_NAME_SIZE, t.columns[i].name);
  const info_column& c = t.columns[i];
  extended_type_info& type = out->type_info;
  switch (c.type) {
    case ColumnType::kInteger:
      get_extended_type_info(&type, SQL_INTEGER);
      break;
    case ColumnType::kVarchar:
    case ColumnType::kChar: {
      const bool varying = c.type == ColumnType::kVarchar;
      // The engine's defaults are loaded first and then overwritten with the declared name, quotes
      // and lengths. In the other order the defaults would replace the declared values.
      get_extended_type_info(&type, varying ? SQL_VARCHAR : SQL_CHAR);
      copy_text(type.type_name, TW_TYPE_TEXT, varying ? "CHARACTER VARYING" : "CHARACTER");
      copy_text(type.literal_prefix, TW_TYPE_TEXT, "'");
      copy_text(type.literal_suffix, TW_TYPE_TEXT, "'");
      // All the size fields get the declared length: TABLE_TYPE, declared with 254, reports 254 as
      // length, precision, column size and display size alike.
      type.length = type.precision = type.column_size = type.display_size = c.size;
      type.sql_precision = c.size;
      break;
    }
    // Such an entry keeps the zeroed type from the reset above; only its names, nullability and
    // number are filled in.
    case ColumnType::kNone:
      break;
  }
  if (c.type != ColumnType::kNone) type.radix = 10;
  type.nullable = c.nullable ? 1 : 0;
  // Column numbers count from 1 in the interface, so array index 0 becomes column 1.
  out->column_id = i + 1;
}

// ---------------------------------------------------------------------------
// The server attributes.

struct server_attribute {
  const char* name;
  int32_t kind;  // 1 text, 4 integer, 5 SQLGetInfo type; 0 ends the list
  const char* text;
  // The value itself for kind 4; for kind 5 it is the information type that server_data asks the
  // connection for when the column is read.
  int32_t number;
};

// Row 0 is a placeholder that is never returned: start_query sets the row to 0 and fetch steps
// forward before it answers, so the first row seen is CATALOG_NAME. The entry with the null name
// stops the walk and must stay last.
constexpr server_attribute kServerAttributes[] = {
    {"DUMMY_FIRST_ENTRY", 1, "", 0},
    {"CATALOG_NAME", 1, "YES", 0},
    {"COLLATION_SEQ", 1, "ISO 8859-1", 0},
    {"IDENTIFIER_LENGTH", 5, nullptr, 10005},
    {"INTERVAL_FRACTION_PRECISION", 4, nullptr, 6},
    {"INTERVAL_LEADING_PRECISION", 4, nullptr, 2},
    {"ROW_LENGTH", 5, nullptr, 104},
    {"TIME_PRECISION", 4, nullptr, 2},
    {"TIMESTAMP_PRECISION", 4, nullptr, 2},
    {"TXN_ISOLATION", 1, "REPEATABLE READ", 0},
    {"USER_LENGTH", 5, nullptr, 107},
    {nullptr, 0, nullptr, 0},
};

// ---------------------------------------------------------------------------
// The provider's handle and iterator.

struct info_provider {
  engine_connection* connection = nullptr;
  // Not called in the provider's own functions; view_definition hands it on to the view store
  // along with the connection.
  RDICallback callback = nullptr;
  char dsn[RDI_NAME_SIZE] = {};
};

// The state of one query, reusable for the next: start_query resets it, and close_iterator frees
// it. It owns the two internal statements, while statement and provider are borrowed and must
// outlive it.
struct info_iterator {
  // The application's statement. Internal statements are created from it, and their diagnostics
  // are passed to it.
  engine_statement* statement = nullptr;
  info_provider* provider = nullptr;
  // Runs the catalogue list. It is made by the first query that needs a list and then kept for
  // later queries, being readied again each time.
  engine_statement* first = nullptr;
  engine_statement* second = nullptr;  // the statistics of one table (INDEXES)
  Kind kind = Kind::kNone;
  // Once set, fetch answers RDI_NO_DATA without touching a statement, until start_query clears it.
  bool at_end = false;
  // True while statement 2 has rows left to read. fetch_index uses it to choose between the
  // current table's statistics and the next table.
  bool second_running = false;
  // Index into kServerAttributes of the current SERVER_INFO row.
  int32_t server_row = 0;
  // The table whose statistics statement 2 lists.
  std::string index_names[3];
};

info_provider* provider_of(void* handle) { return static_cast<info_provider*>(handle); }
info_iterator* iterator_of(void* it) { return static_cast<info_iterator*>(it); }

// Gives null if the iterator has no provider or the provider no connection, so callers test the
// result before they use it.
const engine_function_table* functions_of(const info_iterator* it) {
  const info_provider* p = it->provider;
  return p != nullptr && p->connection != nullptr ? p->connection->functions : nullptr;
}

void post_hy001(engine_statement* s) {
  // Without a statement or an error list there is nowhere to post, and the caller's return code
  // alone reports the failure.
  if (s == nullptr || s->errors == nullptr) return;
  SetReturnCode(s->errors, SQL_ERROR);
  PostError(s->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY001", "Memory allocation error");
}

// Readies an internal statement for a catalogue list: its current plan and
// results go, it gets fresh run-time memory and counts as prepared. 0, or -1
// with "HY001" posted.
int32_t prepare_stmt(engine_statement* s) {
  // The statement must belong to a connection with a function table, since neither pointer is
  // tested here.
  const engine_function_table* f = s->dbc->functions;
  f->release_exec(s);
  if (f->release_ird != nullptr) f->release_ird(s);
  // What these pointers referred to has just been released, so they are cleared before anything
  // can fail; an early return then leaves no stale plan behind.
  s->exec = nullptr;
  s->run = nullptr;
  // The new memory is taken from the statement's own pool. The prepared mark below is set only
  // once this has succeeded.
  s->exec_pool = tw_mem_alloc_handle(s->pool);
  if (s->exec_pool == nullptr) {
    post_hy001(s);
    return -1;
  }
  s->use_bookmarks = 0;
  s->prepared = 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Descriptions.

int32_t table_info(void*, void* handle, const char*, const char* schema, const char* name,
                   RDITableInfo* out) {
  const info_table* t = find_table(schema, name);
  // A name outside the thirteen tables is answered with "not this target", which is not an error
  // and posts nothing.
  if (handle == nullptr || t == nullptr || out == nullptr) return RDI_NOT_THIS_TARGET;
  RDITableInfo info{};
  copy_text(info.schema, RDI_NAME_SIZE, schema);
  copy_text(info.name, RDI_NAME_SIZE, name);
  info.column_count = t->column_count;
  // The tables have no primary key and nothing to compare for concurrent changes, so both counts
  // are zero.
  info.pk_column_count = 0;
  info.concur_length = 0;
  *out = info;
  return RDI_SUCCESS;
}

// Fills the descriptions and still answers "not this target", so that the
// multiplexer neither caches them nor claims them for this slot.
int32_t column_info(void*, void*, const char*, const char* schema, const char* name, int32_t count,
                    RDIColumnInfo* out) {
  const info_table* t = find_table(schema, name);
  if (t == nullptr) return RDI_NOT_THIS_TARGET;
  // Writes no more entries than the caller has room for: with room for 3 and the 23 columns of
  // COLUMNS, the first 3 are described. A null array or a count of zero describes none.
  const int32_t n = count < t->column_count ? count : t->column_count;
  for (int32_t i = 0; i < n && out != nullptr; ++i) describe(*t, i, schema, name, &out[i]);
  return RDI_NOT_THIS_TARGET;
}

int32_t open(void* dbc, void** handle, RDICallback callback, const char* dsn) {
  if (handle == nullptr) return RDI_ERROR;
  // The non-throwing form turns a failed allocation into RDI_ERROR, so no exception leaves the
  // function for the caller.
  auto* p = new (std::nothrow) info_provider;
  if (p == nullptr) return RDI_ERROR;
  p->connection = static_cast<engine_connection*>(dbc);
  p->callback = callback;
  // A missing name leaves the field empty, as the struct's initialiser made it.
  if (dsn != nullptr) copy_text(p->dsn, sizeof p->dsn, dsn);
  *handle = p;
  return RDI_SUCCESS;
}

int32_t close(void* handle) {
  delete provider_of(handle);
  return RDI_SUCCESS;
}

// There is no data source behind these tables to log on to, so connecting just returns an empty
// output string and succeeds.
int32_t connect(void*, con_str*, void*, char* output, int32_t) {
  if (output != nullptr) output[0] = '\0';
  return RDI_SUCCESS;
}

int32_t disconnect(void*) { return RDI_SUCCESS; }

// Creates only the iterator's own state; no internal statement exists until start_list needs one.
// The result belongs to the caller, who gives it back through close_iterator.
void* open_iterator(void* sh, void* handle) {
  auto* statement = static_cast<engine_statement*>(sh);
  info_provider* p = provider_of(handle);
  if (p == nullptr) return nullptr;
  auto* it = new (std::nothrow) info_iterator;
  if (it == nullptr) {
    post_hy001(statement);
    return nullptr;
  }
  it->statement = statement;
  it->provider = p;
  return it;
}

// Drops the statistics of the current table. Pointer and flag are cleared together, so fetch_index
// never reads from a released statement.
void release_second(info_iterator* it) {
  view_release_stmt(it->second);
  it->second = nullptr;
  it->second_running = false;
}

int32_t close_iterator(void* iterator) {
  info_iterator* it = iterator_of(iterator);
  if (it == nullptr) return RDI_SUCCESS;
  // Both statements go before the iterator, which holds the only pointers to them.
  release_second(it);
  view_release_stmt(it->first);
  delete it;
  return RDI_SUCCESS;
}

// Nothing to do here: the end flag, the kind and the running lists are reset by the next
// start_query.
int32_t reset_iterator(void*) { return RDI_SUCCESS; }

// The catalogue lists never show the information-schema tables.
void end_list(void* iterator) {
  // With the end flag set, the next fetch reports no data whatever the iterator was used for
  // before.
  if (info_iterator* it = iterator_of(iterator)) it->at_end = true;
}
using no_rows = read_only::empty_lists<end_list>;

// ---------------------------------------------------------------------------
// Queries.

// Prepares statement 1 and starts one catalogue list on it: 0, or 3 with the
// list's diagnostics handed to the application's statement.
int32_t start_list(info_iterator* it, catalog_setup_function setup) {
  if (setup == nullptr) return RDI_ERROR;
  // Made with the first query: the catalogue walks open an iterator of
  // every slot and need none.
  if (it->first == nullptr && view_create_stmt(it->statement, &it->first) != 0) return RDI_ERROR;
  // Statement 1 may still hold the list of an earlier query on this iterator, so it is cleared
  // before each new list.
  if (prepare_stmt(it->first) != 0) {
    pass_diagnostics(it->first, it->statement);
    return RDI_ERROR;
  }
  // The setup call gets the statement and no name arguments, so the list covers every object and
  // not just those a query asks for.
  const int32_t rc = setup(it->first);
  // The engine's 1 means success with information, and the list is then running just as with 0.
  if (rc != 0 && rc != 1) {
    pass_diagnostics(it->first, it->statement);
    return RDI_ERROR;
  }
  return RDI_SUCCESS;
}

int32_t start_query(void* iterator, RDITableInfo* table, RDIColumnInfo*, int32_t*, int32_t,
                    RDIQualifier**) {
  // The requested columns and the qualifiers are left unnamed and unused: the list runs unfiltered
  // and offers all its columns.
  info_iterator* it = iterator_of(iterator);
  if (it == nullptr || table == nullptr) return RDI_ERROR;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    // A table of another schema is an error here, while an unknown name within the schema gives an
    // empty result further down.
    if (std::strcmp(table->schema, kInfoSchema) != 0) return RDI_ERROR;
    const engine_function_table* f = functions_of(it);
    if (f == nullptr) return RDI_ERROR;
    // Clears what an earlier query left, before the table is looked up. An INDEXES walk stopped
    // halfway would otherwise still have its second statement running when the next walk begins.
    release_second(it);
    it->kind = Kind::kNone;
    it->at_end = false;
    const info_table* t = find_table(table->schema, table->name);
    if (t == nullptr || t->kind == Kind::kNoRows) {
      it->at_end = true;
      return RDI_SUCCESS;
    }
    it->kind = t->kind;
    switch (t->kind) {
      case Kind::kColumns: return start_list(it, f->_callback_columns_setup);
      case Kind::kColumnPrivileges: return start_list(it, f->_callback_cpriv_setup);
      case Kind::kTablePrivileges: return start_list(it, f->_callback_tpriv_setup);
      case Kind::kTables: return start_list(it, f->_callback_table_setup);
      case Kind::kViews: return start_list(it, f->_callback_views_setup);
      case Kind::kIndexes:
        // The first table's statistics start with the first fetch.
        return start_list(it, f->_callback_table_setup);
      case Kind::kServerInfo:
        // Points at the placeholder row; the first fetch steps past it.
        it->server_row = 0;
        return RDI_SUCCESS;
      default:
        it->at_end = true;
        return RDI_SUCCESS;
    }
  });
}

// One column of an internal statement's current row in the C type: the
// engine's column delivery, its codes mapped to the interface's.
int32_t read_column(info_iterator* it, engine_statement* s, int32_t column, int32_t c_type,
                    void* buffer, SQLLEN buffer_length, SQLLEN* length) {
  const engine_function_table* f = functions_of(it);
  if (f == nullptr || f->extract_data == nullptr || s == nullptr) return RDI_ERROR;
  SQLLEN indicator = 0;
  // One variable serves as both indicator and length, so the caller gets a single value: the byte
  // length, or SQL_NULL_DATA for a NULL.
  const int rc = f->extract_data(s, column, c_type, 0, buffer, buffer_length, &indicator, &indicator, 1);
  if (length != nullptr) *length = indicator;
  if (rc == 0 || rc == 1) return rc;
  if (rc == 100) return RDI_NO_DATA;
  // The engine posted its error on the internal statement, which the application never sees, so it
  // is moved to the application's own statement.
  pass_diagnostics(s, it->statement);
  return RDI_ERROR;
}

// A text column of an internal statement's row; NULL gives an empty text.
// False when it could not be read.
bool read_text(info_iterator* it, engine_statement* s, int32_t column, std::string* out,
               bool* was_null = nullptr) {
  // Names are the main use. A longer text comes back cut to the buffer with "success with info",
  // which is accepted below as a normal read.
  char buffer[RDI_NAME_SIZE * 2] = {};
  SQLLEN length = 0;
  const int32_t rc = read_column(it, s, column, SQL_C_CHAR, buffer, sizeof buffer, &length);
  if (rc != RDI_SUCCESS && rc != RDI_SUCCESS_WITH_INFO) return false;
  // Lets a caller tell NULL from an empty text, since both give an empty string; fetch_index needs
  // this for the index name.
  if (was_null != nullptr) *was_null = length == SQL_NULL_DATA;
  *out = length == SQL_NULL_DATA ? std::string() : std::string(buffer);
  return true;
}

// A name part as a catalogue call's argument: an empty one is not given.
const char* argument(const std::string& part) { return part.empty() ? nullptr : part.c_str(); }

// The next index column of the walk over every table's statistics.
int32_t fetch_index(info_iterator* it) {
  const engine_function_table* f = functions_of(it);
  // Each turn either returns a matching index row or moves on. The inner list is read while it
  // runs; when it ends, the next table is fetched and its statistics started, and the loop goes
  // back to reading. Tables without indexes are passed over this way and give no row.
  for (;;) {
    if (it->second_running) {
      const int32_t rc = f->fetch_positioned(it->second, SQL_FETCH_NEXT, 0);
      if (rc == 0 || rc == 1) {
        std::string index, names[3];
        bool no_index = false;
        // Column 6 of the statistics list is the index name, and columns 1 to 3 are catalog,
        // schema and table.
        if (!read_text(it, it->second, 6, &index, &no_index)) return RDI_ERROR;
        // The table's own statistics row has no index name. An empty
        // catalog or schema is not given, so tables of the same name in
        // other schemas answer too (as do others where a target takes the
        // names as patterns): their own turn in the walk lists them.
        if (no_index) continue;
        for (int32_t i = 0; i < 3; ++i) {
          if (!read_text(it, it->second, i + 1, &names[i])) return RDI_ERROR;
        }
        // NULL parts were read as empty texts on both sides, so a table without a catalog matches
        // its own rows. With the current table {"", "", "T"}, a row of {"", "S", "T"} is skipped
        // here and returned when S.T has its turn.
        if (names[0] != it->index_names[0] || names[1] != it->index_names[1] ||
            names[2] != it->index_names[2]) {
          continue;
        }
        return rc;
      }
      if (rc != 100) {
        pass_diagnostics(it->second, it->statement);
        return RDI_ERROR;
      }
      // The statistics are used up but the statement is kept; it is released once the next table
      // has been read.
      it->second_running = false;
    }
    const int32_t next = f->fetch_positioned(it->first, SQL_FETCH_NEXT, 0);
    if (next == 100) {
      // The end of the table list is the end of the whole walk, because the last table's
      // statistics were already read to their end.
      it->at_end = true;
      return RDI_NO_DATA;
    }
    if (next != 0 && next != 1) {
      pass_diagnostics(it->first, it->statement);
      return RDI_ERROR;
    }
    for (int32_t i = 0; i < 3; ++i) {
      // These names are the arguments for the statistics call below and also the texts its rows
      // are compared with.
      if (!read_text(it, it->first, i + 1, &it->index_names[i])) return RDI_ERROR;
    }
    // Each table gets a new second statement, so the previous one has to go first or its only
    // pointer would be overwritten.
    release_second(it);
    if (view_create_stmt(it->statement, &it->second) != 0) return RDI_ERROR;
    if (prepare_stmt(it->second) != 0) {
      pass_diagnostics(it->second, it->statement);
      return RDI_ERROR;
    }
    if (f->_callback_indexes_setup == nullptr) return RDI_ERROR;
    const int32_t started =
        f->_callback_indexes_setup(it->second, argument(it->index_names[0]),
                                   argument(it->index_names[1]), it->index_names[2].c_str());
    if (started != 0 && started != 1) {
      pass_diagnostics(it->second, it->statement);
      return RDI_ERROR;
    }
    // Set only after the list has started; after a failure above, the flag stays false and nothing
    // is read from a statement without results.
    it->second_running = true;
  }
}

int32_t fetch(void* iterator) {
  info_iterator* it = iterator_of(iterator);
  if (it == nullptr) return RDI_ERROR;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    if (it->at_end) return RDI_NO_DATA;
    const engine_function_table* f = functions_of(it);
    if (f == nullptr || f->fetch_positioned == nullptr) return RDI_ERROR;
    switch (it->kind) {
      case Kind::kColumnPrivileges:
      case Kind::kColumns:
      case Kind::kTablePrivileges:
      case Kind::kTables:
      case Kind::kViews: {
        // Only the position moves here. Values are read later by get_data, straight from the
        // current row of statement 1.
        const int32_t rc = f->fetch_positioned(it->first, SQL_FETCH_NEXT, 0);
        if (rc == 0 || rc == 1) return rc;
        if (rc == 100) {
          it->at_end = true;
          return RDI_NO_DATA;
        }
        pass_diagnostics(it->first, it->statement);
        return RDI_ERROR;
      }
      case Kind::kIndexes:
        return fetch_index(it);
      case Kind::kServerInfo:
        // Steps only while on a named entry, so the row number stops at the closing entry and
        // cannot run past the array.
        if (kServerAttributes[it->server_row].name != nullptr) ++it->server_row;
        if (kServerAttributes[it->server_row].name != nullptr) return RDI_SUCCESS;
        it->at_end = true;
        return RDI_NO_DATA;
      default:
        return RDI_NO_DATA;
    }
  });
}

// ---------------------------------------------------------------------------
// Column values.

int32_t put_null(SQLLEN* length) {
  if (length != nullptr) *length = SQL_NULL_DATA;
  return RDI_SUCCESS;
}

int32_t put_text(const std::string& text, void* buffer, SQLLEN buffer_length, SQLLEN* length) {
  if (buffer != nullptr && buffer_length > 0) {
    // One byte is kept for the closing zero. "BASE TABLE" has 10 characters: a buffer of 5
    // receives "BASE" and a buffer of 11 holds it whole.
    const size_t room = static_cast<size_t>(buffer_length) - 1;
    const size_t copied = text.size() < room ? text.size() : room;
    std::memcpy(buffer, text.data(), copied);
    static_cast<char*>(buffer)[copied] = '\0';
  }
  // Reports the full length even when the text was cut, so the caller can see how much room it
  // needs. In the example above that is 10 with only 4 characters copied.
  if (length != nullptr) *length = static_cast<SQLLEN>(text.size());
  // A text exactly as long as the buffer counts as cut, because the closing zero takes the last
  // byte. A buffer length of zero just asks for the length and is plain success.
  return buffer_length > 0 && text.size() >= static_cast<size_t>(buffer_length) ? RDI_SUCCESS_WITH_INFO
                                                                                : RDI_SUCCESS;
}

// An integer in the caller's C type: text for the character type, two bytes
// for the short types, four otherwise.
int32_t put_int(int32_t n, int32_t c_type, void* buffer, SQLLEN buffer_length, SQLLEN* length) {
  switch (c_type) {
    case SQL_C_CHAR:
      return put_text(std::to_string(n), buffer, buffer_length, length);
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT: {
      const int16_t s = static_cast<int16_t>(n);
      if (buffer != nullptr) std::memcpy(buffer, &s, sizeof s);
      if (length != nullptr) *length = sizeof s;
      return RDI_SUCCESS;
    }
    default:
      if (buffer != nullptr) std::memcpy(buffer, &n, sizeof n);
      if (length != nullptr) *length = sizeof n;
      return RDI_SUCCESS;
  }
}

// A column of statement 1's row read through unchanged.
int32_t pass(info_iterator* it, int32_t column, int32_t c_type, void* buffer, SQLLEN buffer_length,
             SQLLEN* length) {
  return read_column(it, it->first, column, c_type, buffer, buffer_length, length);
}

// A text column of statement 1's row, an empty text standing for NULL.
int32_t pass_not_null(info_iterator* it, int32_t column, void* buffer, SQLLEN buffer_length,
                      SQLLEN* length) {
  std::string text;
  // The catalog and schema columns are declared not nullable, so a target without them must show
  // an empty text and not NULL.
  if (!read_text(it, it->first, column, &text)) return RDI_ERROR;
  return put_text(text, buffer, buffer_length, length);
}

// Codes 1 to 13 index the array directly: 7 gives "YEAR TO MONTH" and 10 gives "DAY TO SECOND".
// Any other code gives an empty text, which also keeps the index within the array.
const char* interval_name(int32_t code) {
  static constexpr const char* kNames[] = {"",
                                           "YEAR",
                                           "MONTH",
                                           "DAY",
                                           "HOUR",
                                           "MINUTE",
                                           "SECOND",
                                           "YEAR TO MONTH",
                                           "DAY TO HOUR",
                                           "DAY TO MINUTE",
                                           "DAY TO SECOND",
                                           "HOUR TO MINUTE",
                                           "HOUR TO SECOND",
                                           "MINUTE TO SECOND"};
  return code >= 1 && code <= 13 ? kNames[code] : "";
}

// COLUMNS: the columns list's values in the information schema's order, the
// type's own details from its default description.
int32_t columns_data(info_iterator* it, int32_t column, int32_t c_type, void* buffer,
                     SQLLEN buffer_length, SQLLEN* length) {
  switch (column) {
    case 1:
    case 2: return pass_not_null(it, column, buffer, buffer_length, length);
    case 3:
    case 4: return pass(it, column, c_type, buffer, buffer_length, length);
    // The second argument is the column of the engine's list, which follows the order of ODBC's
    // SQLColumns: 17 is the ordinal position there, 13 the default and 18 the nullability.
    case 5: return pass(it, 17, c_type, buffer, buffer_length, length);
    case 6: return pass(it, 13, c_type, buffer, buffer_length, length);
    case 7: return pass(it, 18, c_type, buffer, buffer_length, length);
    case 9: return pass(it, 7, c_type, buffer, buffer_length, length);
    case 10: return pass(it, 16, c_type, buffer, buffer_length, length);
    case 11: return pass(it, 9, c_type, buffer, buffer_length, length);
    case 12: return pass(it, 10, c_type, buffer, buffer_length, length);
    case 8:
    case 13:
    case 14:
    case 15:
    case 16: {
      int32_t sql_type = 0;
      SQLLEN read = 0;
      // Column 5 of the list is the SQL type code. The values of these five columns are all
      // derived from it, so it is read as an integer whatever type the caller asked for.
      const int32_t rc = read_column(it, it->first, 5, SQL_C_SLONG, &sql_type, sizeof sql_type, &read);
      if (rc != RDI_SUCCESS && rc != RDI_SUCCESS_WITH_INFO) return rc;
      extended_type_info t{};
      // A missing type code, or one the engine has no description for, gives NULL for all five
      // columns.
      if (read == SQL_NULL_DATA || get_extended_type_info(&t, sql_type) != 0) return put_null(length);
      const bool datetime = t.verbose_type == SQL_DATETIME;
      const bool interval = t.verbose_type == SQL_INTERVAL;
      switch (column) {
        case 8: return put_text(t.type_name, buffer, buffer_length, length);
        case 13: return put_int(t.scale, c_type, buffer, buffer_length, length);
        case 14:
          // The precision of a number or text type has no meaning in this column, so only date,
          // time and interval types report one.
          if (!datetime && !interval) return put_null(length);
          return put_int(t.precision, c_type, buffer, buffer_length, length);
        // A date's or time's code is not an interval's: only intervals are named.
        case 15:
          return put_text(interval ? interval_name(t.datetime_interval_code) : "", buffer,
                          buffer_length, length);
        default:
          if (!interval) return put_null(length);
          return put_int(t.interval_precision, c_type, buffer, buffer_length, length);
      }
    }
    default: return put_null(length);
  }
}

int32_t indexes_data(info_iterator* it, int32_t column, int32_t c_type, void* buffer,
                     SQLLEN buffer_length, SQLLEN* length) {
  // Index rows live on statement 2; statement 1 stands on the table they belong to. The numbers
  // below are columns of the statistics list, where 9 is the column name, 8 its position and 10
  // the sort order.
  engine_statement* s = it->second;
  switch (column) {
    case 1:
    case 2:
    case 3: return read_column(it, s, column, c_type, buffer, buffer_length, length);
    case 4: return read_column(it, s, 9, c_type, buffer, buffer_length, length);
    case 5: return read_column(it, s, 6, c_type, buffer, buffer_length, length);
    case 6: return read_column(it, s, 8, c_type, buffer, buffer_length, length);
    case 7: {
      int32_t non_unique = 0;
      SQLLEN read = 0;
      // Read as a number because the list gives a flag while this table shows a word: 1 becomes
      // "YES", and 0 or NULL becomes "NO".
      const int32_t rc = read_column(it, s, 4, SQL_C_SLONG, &non_unique, sizeof non_unique, &read);
      if (rc != RDI_SUCCESS && rc != RDI_SUCCESS_WITH_INFO) return rc;
      return put_text(read != SQL_NULL_DATA && non_unique == 1 ? "YES" : "NO", buffer, buffer_length,
                      length);
    }
    case 8: return read_column(it, s, 10, c_type, buffer, buffer_length, length);
    default: return put_null(length);
  }
}

int32_t server_data(info_iterator* it, int32_t column, void* buffer, SQLLEN buffer_length,
                    SQLLEN* length) {
  const server_attribute& a = kServerAttributes[it->server_row];
  // The closing entry has no values, so a read after the last row reports no data.
  if (a.name == nullptr) return RDI_NO_DATA;
  if (column == 1) return put_text(a.name, buffer, buffer_length, length);
  if (column != 2) return RDI_SUCCESS;
  switch (a.kind) {
    case 1: return put_text(a.text, buffer, buffer_length, length);
    case 4: return put_text(std::to_string(a.number), buffer, buffer_length, length);
    default: {
      const engine_function_table* f = functions_of(it);
      engine_connection* c = it->provider->connection;
      if (f == nullptr || f->_callback_get_info == nullptr) return RDI_ERROR;
      // Room for a 32-bit answer: some of these types are answered in 32 bits.
      union {
        int16_t small;
        int32_t wide;
      } value{};
      // Clears all four bytes, so that an answer of two bytes leaves no undefined ones next to it.
      value.wide = 0;
      SQLSMALLINT written = 0;
      const SQLRETURN rc = f->_callback_get_info(c, static_cast<SQLUSMALLINT>(a.number), &value,
                                                 sizeof value, &written);
      if (!SQL_SUCCEEDED(rc)) return RDI_ERROR;
      // The reported size picks the member. Two bytes read through the wide one would come out
      // wrong on a big-endian machine, where they are the high half, and a negative short would
      // lose its sign.
      const int32_t n = written == sizeof(int16_t) ? value.small : value.wide;
      return put_text(std::to_string(n), buffer, buffer_length, length);
    }
  }
}

// VIEWS column 4: the stored text of the view of the current row.
int32_t view_definition(info_iterator* it, void* buffer, SQLLEN buffer_length, SQLLEN* length) {
  std::string names[3];
  for (int32_t i = 0; i < 3; ++i) {
    // Columns 1 to 3 of the views list name the view; together they are the key under which its
    // text is looked up.
    if (!read_text(it, it->first, i + 1, &names[i])) return RDI_ERROR;
  }
  // A temporary view provider that borrows this one's connection and callback, enough for the
  // lookup below.
  view_provider views;
  views.connection = it->provider->connection;
  views.callback = it->provider->callback;
  // Room for the longest stored text and its closing zero, since get_sql writes straight into the
  // string.
  std::string text(kViewTextMax + 1, '\0');
  // Only a result of 1 means a text was found. Otherwise the definition is NULL and the row stays
  // readable, as the column is declared nullable.
  if (get_sql(&views, names[0].c_str(), names[1].c_str(), names[2].c_str(), text.data(), nullptr) != 1) {
    return put_null(length);
  }
  // Cuts the string back from its full reserved size; without this put_text would report the whole
  // buffer as the text's length.
  text.resize(std::strlen(text.c_str()));
  return put_text(text, buffer, buffer_length, length);
}

int32_t get_data(void* iterator, int32_t column, int32_t c_type, void* buffer, SQLLEN buffer_length,
                 SQLLEN* length) {
  info_iterator* it = iterator_of(iterator);
  if (it == nullptr) return RDI_ERROR;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    switch (it->kind) {
      case Kind::kColumnPrivileges: {
        // Indexed by this table's column number, with entry 0 as filler because columns count from
        // 1. GRANTOR is column 1 here and column 5 of the list; TABLE_CAT is column 3 here and
        // column 1 there. The last column, REMARKS, has no source and is NULL.
        static constexpr int32_t kFrom[] = {0, 5, 6, 1, 2, 3, 4, 7, 8};
        if (column < 1 || column > 8) return put_null(length);
        return pass(it, kFrom[column], c_type, buffer, buffer_length, length);
      }
      case Kind::kTablePrivileges: {
        // The same kind of map for a list without a column name: GRANTOR comes from 4, TABLE_CAT
        // from 1 and PRIVILEGE_TYPE from 6.
        static constexpr int32_t kFrom[] = {0, 4, 5, 1, 2, 3, 6, 7};
        if (column < 1 || column > 7) return put_null(length);
        return pass(it, kFrom[column], c_type, buffer, buffer_length, length);
      }
      case Kind::kColumns:
        return columns_data(it, column, c_type, buffer, buffer_length, length);
      case Kind::kIndexes:
        return indexes_data(it, column, c_type, buffer, buffer_length, length);
      case Kind::kServerInfo:
        return server_data(it, column, buffer, buffer_length, length);
      case Kind::kTables:
        if (column == 5) return pass(it, 5, c_type, buffer, buffer_length, length);
        if (column == 4) {
          std::string type;
          if (!read_text(it, it->first, 4, &type)) return RDI_ERROR;
          // Views keep their type and everything else is folded into one: "TABLE" and "SYSTEM
          // TABLE" both come out as "BASE TABLE".
          return put_text(type == "VIEW" ? type : "BASE TABLE", buffer, buffer_length, length);
        }
        if (column >= 1 && column <= 3) return pass_not_null(it, column, buffer, buffer_length, length);
        return put_null(length);
      case Kind::kViews:
        switch (column) {
          case 1:
          case 2:
          case 3: return pass(it, column, c_type, buffer, buffer_length, length);
          case 4: return view_definition(it, buffer, buffer_length, length);
          case 5: return put_text("NONE", buffer, buffer_length, length);
          case 6: return put_text("NO", buffer, buffer_length, length);
          default: return put_null(length);
        }
      default:
        return RDI_NO_DATA;
    }
  });
}

// ---------------------------------------------------------------------------
// The information schema lists no types of its own (the views provider does).

int32_t type_info(void*, int32_t) { return RDI_SUCCESS; }

// Evaluated at compile time into kProvider. Entries start out empty and a later assignment wins,
// so the order matters: get_data and start_query are set after the empty-list defaults, and the
// refusal of changes comes last.
constexpr RDIDriverInterface make_provider() {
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
  ops.RDITables = no_rows::names;
  ops.RDIColumns = no_rows::names;
  no_rows::fill(ops);
  ops.RDIGetData = get_data;
  ops.RDIStartQuery = start_query;
  ops.RDIGetTypeInfo = type_info;
  // Views and the information schema cannot be changed through the provider.
  read_only::refuse_changes(ops);
  return ops;
}

constexpr RDIDriverInterface kProvider = make_provider();

}  // namespace

// The reference is to a constant that lives as long as the program and can be shared by all
// connections; what differs between them is kept in the handles and iterators.
const RDIDriverInterface& info_schema_provider() { return kProvider; }

}  // namespace tw::smx
