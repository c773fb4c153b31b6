// The catalog functions SQLTables, SQLColumns, SQLStatistics, SQLPrimaryKeys,
// SQLForeignKeys, SQLSpecialColumns, SQLTablePrivileges, SQLColumnPrivileges,
// SQLProcedures, SQLProcedureColumns and SQLGetTypeInfo, and the information
// schema's way to run them on internal statements.
//
// Each one drops the statement's text, describes its fixed result columns in
// the IRD (generate_descriptors), starts the multiplexer's catalogue call of
// the same name on a new iterator (query_catalog) and leaves a result set over
// the rows. A function that defines an order reads every row into the
// external sort during the call; its result set then reads the sorted rows
// (fetch_table_from_sort), the others read the iterator as they go
// (fetch_tables). Names, patterns and SQL_ATTR_METADATA_ID are the storage
// targets' business: the arguments are handed on as they were given.
#include <algorithm>
#include <cstring>

#include "sqlengine/executor/catalog_result.h"
#include "sqlengine/executor/column_delivery.h"
#include "sqlengine/executor/external_sort.h"
#include "sqlengine/executor/result_set.h"
#include "sqlengine/executor/sorted_rows.h"
#include "sqlengine/multiplexer/smx.h"
#include "sqlengine/odbc/entry_lock.h"
#include "sqlengine/odbc/odbc_internal.h"
#include "support/tw_trace.h"
#include "support/tw_value.h"
#include "support/tw_value_flat.h"
#include "tw/engine_functions.h"

namespace tw::odbc {
namespace {

// One result column of a catalog function.
struct catalog_column_def {
  // The IRD's label and name fields point at this text without a copy, so it has to be a string
  // literal or something else that outlives the statement.
  const char* name;
  int16_t type;
  // Column size in ODBC terms: characters for the text types, decimal digits for the integers.
  // generate_descriptors derives the display size and the octet length from it.
  int32_t size;
  // 0 or 1, the values of SQL_NO_NULLS and SQL_NULLABLE. It is only reported in the IRD:
  // read_catalog_row stores a NULL from a target in a column marked 0 as well.
  int16_t nullable;
};

constexpr catalog_column_def V(const char* n) { return {n, SQL_VARCHAR, 254, 0}; }
constexpr catalog_column_def Vn(const char* n) { return {n, SQL_VARCHAR, 254, 1}; }
constexpr catalog_column_def Cn(const char* n) { return {n, SQL_CHAR, 1, 1}; }
constexpr catalog_column_def S(const char* n) { return {n, SQL_SMALLINT, 5, 0}; }
constexpr catalog_column_def Sn(const char* n) { return {n, SQL_SMALLINT, 5, 1}; }
constexpr catalog_column_def I(const char* n) { return {n, SQL_INTEGER, 10, 0}; }
constexpr catalog_column_def In(const char* n) { return {n, SQL_INTEGER, 10, 1}; }

// The place in each of these arrays is the column number the application sees and the one passed
// to SMXGetData. It is also what the key lists in kMembers count, from 1, so inserting or moving a
// column means renumbering that member's keys.
constexpr catalog_column_def kTables[] = {Vn("TABLE_CAT"), Vn("TABLE_SCHEM"), V("TABLE_NAME"),
                                          V("TABLE_TYPE"), Vn("REMARKS")};
constexpr catalog_column_def kColumns[] = {
    Vn("TABLE_CAT"),       Vn("TABLE_SCHEM"),      V("TABLE_NAME"),        V("COLUMN_NAME"),
    S("DATA_TYPE"),        V("TYPE_NAME"),         In("COLUMN_SIZE"),      In("BUFFER_LENGTH"),
    Sn("DECIMAL_DIGITS"),  Sn("NUM_PREC_RADIX"),   S("NULLABLE"),          Vn("REMARKS"),
    Vn("COLUMN_DEF"),      S("SQL_DATA_TYPE"),     Sn("SQL_DATETIME_SUB"), In("CHAR_OCTET_LENGTH"),
    I("ORDINAL_POSITION"), Vn("IS_NULLABLE")};
// NON_UNIQUE, the index names, ORDINAL_POSITION and COLUMN_NAME are nullable here because ODBC
// also returns a table statistics row in this result, which describes no index.
constexpr catalog_column_def kStatistics[] = {
    Vn("TABLE_CAT"),   Vn("TABLE_SCHEM"),       V("TABLE_NAME"),  Sn("NON_UNIQUE"), Vn("INDEX_QUALIFIER"),
    Vn("INDEX_NAME"),  S("TYPE"),               Sn("ORDINAL_POSITION"), Vn("COLUMN_NAME"), Cn("ASC_OR_DESC"),
    In("CARDINALITY"), In("PAGES"),             Vn("FILTER_CONDITION")};
constexpr catalog_column_def kPrimaryKeys[] = {Vn("TABLE_CAT"),   Vn("TABLE_SCHEM"), V("TABLE_NAME"),
                                               V("COLUMN_NAME"), S("KEY_SEQ"),      V("PK_NAME")};
constexpr catalog_column_def kForeignKeys[] = {
    Vn("PKTABLE_CAT"), Vn("PKTABLE_SCHEM"), V("PKTABLE_NAME"), V("PKCOLUMN_NAME"), Vn("FKTABLE_CAT"),
    Vn("FKTABLE_SCHEM"), V("FKTABLE_NAME"), V("FKCOLUMN_NAME"), S("KEY_SEQ"),      Sn("UPDATE_RULE"),
    Sn("DELETE_RULE"), Vn("FK_NAME"),       Vn("PK_NAME"),     Sn("DEFERRABILITY")};
constexpr catalog_column_def kSpecialColumns[] = {Sn("SCOPE"),       V("COLUMN_NAME"),   S("DATA_TYPE"),
                                                  V("TYPE_NAME"),    In("COLUMN_SIZE"),  In("BUFFER_LENGTH"),
                                                  Sn("DECIMAL_DIGITS"), Sn("PSEUDO_COLUMN")};
constexpr catalog_column_def kTablePrivileges[] = {Vn("TABLE_CAT"), Vn("TABLE_SCHEM"), V("TABLE_NAME"),
                                                   Vn("GRANTOR"),   V("GRANTEE"),      V("PRIVILEGE"),
                                                   Vn("IS_GRANTABLE")};
constexpr catalog_column_def kColumnPrivileges[] = {Vn("TABLE_CAT"), Vn("TABLE_SCHEM"), V("TABLE_NAME"),
                                                    V("COLUMN_NAME"), Vn("GRANTOR"),    V("GRANTEE"),
                                                    V("PRIVILEGE"),   Vn("IS_GRANTABLE")};
constexpr catalog_column_def kProcedures[] = {Vn("PROCEDURE_CAT"),    Vn("PROCEDURE_SCHEMA"),
                                              V("PROCEDURE_NAME"),    I("NUM_INPUT_PARAMS"),
                                              I("NUM_OUTPUT_PARAMS"), I("NUM_RESULT_PARAMS"),
                                              Vn("REMARKS"),          S("PROCEDURE_TYPE")};
constexpr catalog_column_def kProcedureColumns[] = {
    Vn("PROCEDURE_CAT"),   Vn("PROCEDURE_SCHEMA"), V("PROCEDURE_NAME"),    V("COLUMN_NAME"),
    S("COLUMN_TYPE"),      S("DATA_TYPE"),         V("TYPE_NAME"),         In("COLUMN_SIZE"),
    In("BUFFER_LENGTH"),   Sn("DECIMAL_DIGITS"),   Sn("NUM_PREC_RADIX"),   S("NULLABLE"),
    Vn("REMARKS"),         Vn("COLUMN_DEF"),       S("SQL_DATA_TYPE"),     Sn("SQL_DATETIME_SUB"),
    In("CHAR_OCTET_LENGTH"), I("ORDINAL_POSITION"), Vn("IS_NULLABLE")};
// With kProcedureColumns the widest table, at 19 columns. The offsets array in
// generate_descriptors has 20 places, so a table with more than 20 columns needs that array
// enlarged too.
constexpr catalog_column_def kTypeInfo[] = {
    V("TYPE_NAME"),       S("DATA_TYPE"),        In("COLUMN_SIZE"),   Vn("LITERAL_PREFIX"),
    Vn("LITERAL_SUFFIX"), Vn("CREATE_PARAMS"),   S("NULLABLE"),       S("CASE_SENSITIVE"),
    S("SEARCHABLE"),      Sn("UNSIGNED_ATTRIBUTE"), S("FIXED_PREC_SCALE"), Sn("AUTO_UNIQUE_VALUE"),
    Vn("LOCAL_TYPE_NAME"), Sn("MINIMUM_SCALE"),  Sn("MAXIMUM_SCALE"), S("SQL_DATA_TYPE"),
    Sn("SQL_DATETIME_SUB"), Sn("NUM_PREC_RADIX"), Sn("INTERVAL_PRECISION")};

// One member of the family: its columns and the key columns it sorts by.
struct catalog_member {
  // The SQL_API_ number of the function. It is the lookup key of member_of, the case in
  // query_catalog and the function given to stmt_state_transition.
  int32_t api;
  const catalog_column_def* columns;
  int32_t column_count;
  // Column numbers from 1, most significant key first; places from key_count on stay 0 and are not
  // read. The limit of five is repeated in setup_catalog and in the sort_keys array of
  // generate_descriptors.
  int32_t keys[5];
  int32_t key_count;
};

// Takes the column array by reference so that N, and with it column_count, follows from the array
// itself and cannot drift from it. As kMembers is constexpr, a sixth key would write past keys
// during constant evaluation and stop the build.
template <std::size_t N>
constexpr catalog_member member(int32_t api, const catalog_column_def (&columns)[N],
                                std::initializer_list<int32_t> keys) {
  catalog_member m{api, columns, static_cast<int32_t>(N), {}, 0};
  for (int32_t k : keys) m.keys[m.key_count++] = k;
  return m;
}

// The orders are those ODBC prescribes for each function. SQLStatistics, for example, has 4, 7, 5,
// 6, 8: NON_UNIQUE, TYPE, INDEX_QUALIFIER, INDEX_NAME, ORDINAL_POSITION.
constexpr catalog_member kMembers[] = {
    member(SQL_API_SQLCOLUMNS, kColumns, {1, 2, 3, 17}),
    member(SQL_API_SQLGETTYPEINFO, kTypeInfo, {2, 1}),
    member(SQL_API_SQLSPECIALCOLUMNS, kSpecialColumns, {1}),
    member(SQL_API_SQLSTATISTICS, kStatistics, {4, 7, 5, 6, 8}),
    member(SQL_API_SQLTABLES, kTables, {4, 1, 2, 3}),
    member(SQL_API_SQLCOLUMNPRIVILEGES, kColumnPrivileges, {1, 2, 3, 4, 7}),
    // SQLForeignKeys: the keys when a primary-key table is named; else 1, 2, 3, 9.
    member(SQL_API_SQLFOREIGNKEYS, kForeignKeys, {5, 6, 7, 9}),
    member(SQL_API_SQLPRIMARYKEYS, kPrimaryKeys, {1, 2, 3, 5}),
    member(SQL_API_SQLPROCEDURECOLUMNS, kProcedureColumns, {1, 2, 3, 5}),
    member(SQL_API_SQLPROCEDURES, kProcedures, {1, 2, 3}),
    member(SQL_API_SQLTABLEPRIVILEGES, kTablePrivileges, {1, 2, 3, 6}),
};

// A linear search is enough for a dozen entries. An api without an entry gives nullptr, which
// setup_catalog turns into -1.
const catalog_member* member_of(int32_t api) {
  for (const catalog_member& m : kMembers) {
    if (m.api == api) return &m;
  }
  return nullptr;
}

// The arguments of a catalogue call in the ODBC order: up to six counted
// names and up to three numbers.
struct catalog_arguments {
  // Borrowed pointers: nothing here copies the names, so they must stay valid until query_catalog
  // has made the multiplexer call. A slot that is not filled stays null with length 0.
  const char* text[6] = {};
  int32_t length[6] = {};
  // The meaning of each slot depends on the function. SQLSpecialColumns puts identifier type,
  // scope and nullable in 0, 1 and 2; SQLStatistics puts unique and reserved in 0 and 1;
  // SQLGetTypeInfo uses slot 0 alone.
  int32_t number[3] = {};
};

void post_hy001(engine_statement* s) { post(s->errors, "HY001", "Memory allocation error"); }

// These two tests decide how read_catalog_row fetches a column. A column table that used a type
// outside both would need a branch there, as its value would otherwise stay NULL.
bool is_character(int16_t type) { return type == SQL_CHAR || type == SQL_VARCHAR; }
bool is_integer(int16_t type) { return type == SQL_TINYINT || type == SQL_SMALLINT || type == SQL_INTEGER; }

// The data bytes a column takes in a sort row, after its header. The code that lays out the row,
// the code that fills it and the code that reads it back all step by TW_DM_HEADER_SIZE plus this
// amount; a different size in one of them would shift the later columns.
int32_t room_of(const engine_descriptor_record& r) { return get_dm_length(r.concise_type, r.octet_length); }

catalog_result* catalog_of(engine_statement* s) {
  // The kind is checked before the cast because s->run can be the plan of an ordinary query. The
  // nullptr given in that case is what lets release_cat_func and fetch_catalog be called on a
  // statement that runs no catalog function.
  auto* node = static_cast<Node*>(s->run);
  return node != nullptr && node->kind == TW_PLAN_CATALOG_RESULT ? reinterpret_cast<catalog_result*>(node)
                                                                   : nullptr;
}

// A fresh value of the column's type for the next row, NULL until read.
Value* renew_value(engine_descriptor* ird, engine_descriptor_record& r) {
  // The value names its own owner, and it is released there and not to record_pool, because the
  // two need not be the same pool.
  if (r.value != nullptr) release_value(r.value->owner, r.value);
  // Text gets one byte more than the column holds, for the terminating zero: 255 for 254. If the
  // allocation fails, r.value is left null, so a later clean-up does not release the old value a
  // second time.
  r.value = NewValue(ird->record_pool, is_character(r.concise_type) ? r.octet_length + 1 : 0);
  if (r.value == nullptr) return nullptr;
  r.value->type = sql_to_value_type(r.concise_type);
  // -1 marks the value as NULL. read_catalog_row sets it to 0 only once the target has delivered
  // something other than SQL_NULL_DATA.
  r.value->null_indicator = -1;
  r.value->length = 0;
  if (is_character(r.concise_type)) r.value->payload.text[0] = '\0';
  return r.value;
}

// Reads the iterator's next row into the IRD values: 0, 1 (information),
// 100 at the end, -1 posted.
int32_t read_catalog_row(engine_statement* s) {
  catalog_result* cat = catalog_of(s);
  if (cat == nullptr) return -1;
  // RDI_NO_DATA is the normal end and becomes 100. A code that is neither a success nor the end is
  // treated as an error, so an unexpected one cannot pass for a row.
  const int32_t fetched = SMXFetch(cat->iterator);
  if (fetched == RDI_NO_DATA) return SQL_NO_DATA;
  if (fetched == RDI_ERROR || (fetched != RDI_SUCCESS && fetched != RDI_SUCCESS_WITH_INFO)) return -1;
  bool information = fetched == RDI_SUCCESS_WITH_INFO;
  engine_descriptor* ird = s->ird_current;
  // Columns start at 1 because records[0] is kept for the bookmark, which the iterator knows
  // nothing of.
  for (int32_t column = 1; column <= ird->count; ++column) {
    engine_descriptor_record& r = ird->records[column];
    Value* v = renew_value(ird, r);
    if (v == nullptr) {
      post_hy001(s);
      return -1;
    }
    // Set to 0 for each column, so that a NULL in one column cannot carry over to the next and a
    // target that leaves the indicator alone counts as having delivered a value.
    SQLLEN indicator = 0;
    int32_t rc = RDI_SUCCESS;
    if (is_integer(r.concise_type)) {
      int32_t number = 0;
      // SMALLINT columns are fetched as a 32-bit SQL_C_LONG too, which gives the integer types one
      // path. The length recorded is therefore 4 for both, while the value's type still follows
      // the column.
      rc = SMXGetData(cat->iterator, column, SQL_C_LONG, &number, sizeof number, &indicator);
      v->payload.integer = number;
      if (indicator != SQL_NULL_DATA) {
        v->null_indicator = 0;
        v->length = static_cast<int32_t>(sizeof number);
      }
    } else if (is_character(r.concise_type)) {
      // The buffer length includes the terminator, matching the extra byte that renew_value
      // allocated. Passing octet_length alone would cut the last character of a full 254-byte
      // name.
      rc = SMXGetData(cat->iterator, column, SQL_C_CHAR, v->payload.text, r.octet_length + 1, &indicator);
      // Keeps the text terminated even when the target filled the whole buffer without writing a
      // zero.
      v->payload.text[r.octet_length] = '\0';
      if (indicator != SQL_NULL_DATA) {
        // A catalog text never holds more than the column's 254 bytes; a
        // target that cannot tell the length gives what fits in the buffer.
        const std::size_t fits = strnlen(v->payload.text, static_cast<std::size_t>(r.octet_length));
        // The smaller of the reported and the found length wins. An indicator of 300 for a
        // truncated text with 254 bytes in the buffer gives 254, an indicator of 5 for "VIEWS"
        // gives 5, and a negative one such as SQL_NO_TOTAL gives what strnlen found.
        std::size_t length = indicator >= 0 ? std::min<std::size_t>(static_cast<std::size_t>(indicator), fits)
                                            : fits;
        v->payload.text[length] = '\0';
        v->length = static_cast<int32_t>(length);
        v->null_indicator = 0;
      }
    }
    // The columns before the failing one already hold the new row's values by now, so after -1 the
    // IRD is a mix and must not be delivered as a row.
    if (rc == RDI_ERROR) return -1;
    if (rc == RDI_SUCCESS_WITH_INFO) information = true;
  }
  return information ? 1 : 0;
}

// The row source of a catalog function read straight from the iterator: the
// row into the IRD values and the bound columns.
int32_t fetch_tables(engine_statement* s, int32_t, int32_t) {
  // The orientation and offset parameters are unnamed because the iterator only moves forward:
  // whatever the caller asks for, this gives the next row.
  const int32_t read = read_catalog_row(s);
  // The end and errors leave before copy_ird_to_ard, so the application's bound buffers keep their
  // contents when there is no row.
  if (read != 0 && read != 1) return read;
  const int32_t delivered = copy_ird_to_ard(s);
  if (delivered != 0 && delivered != 1) return delivered;
  // A warning from either half, reading or delivering, is enough to make the whole fetch return 1.
  return read == 1 || delivered == 1 ? 1 : 0;
}

// The row source of a sorted catalog function: the next sorted row.
int32_t fetch_table_from_sort(engine_statement* s, int32_t, int32_t) {
  catalog_result* cat = catalog_of(s);
  if (cat == nullptr || cat->sort == nullptr) return -1;
  // The row is read into cat->sort_row, the same buffer query_catalog used to build rows for
  // SORTput. That is possible because all puts are over before the first get.
  const int32_t got = SORTget(cat->sort, cat->sort_row);
  if (got == TW_SORT_NO_MORE_ROWS) return SQL_NO_DATA;
  if (got != TW_SORT_OK) {
    post_general(s->errors, "error in sortget");
    return -1;
  }
  engine_descriptor* ird = s->ird_current;
  int32_t offset = 0;
  for (int32_t column = 1; column <= ird->count; ++column) {
    engine_descriptor_record& r = ird->records[column];
    bool no_memory = false;
    // The new value is made before the old one is released, so a failure leaves the record with
    // its previous, still valid value. The flag tells lack of memory, reported as HY001, from an
    // item that could not be turned into a value.
    Value* v = tw::executor::value_from_item(ird->record_pool, cat->sort_row + offset, r, &no_memory);
    if (v == nullptr) {
      if (no_memory) {
        post_hy001(s);
      } else {
        post_general(s->errors, "error in sortget");
      }
      return -1;
    }
    if (r.value != nullptr) release_value(r.value->owner, r.value);
    r.value = v;
    // Walks the row by the layout generate_descriptors fixed. The step depends on the column's
    // room and not on the length of the value, so a NULL or a short text moves the offset as far
    // as a full one.
    offset += TW_DM_HEADER_SIZE + room_of(r);
  }
  return copy_ird_to_ard(s);
}

// Describes the result columns in the IRD, makes the catalog_result run node
// with its iterator, the sort when keys are given, and the result set.
// 0, 1 ("01S02" when cursor attributes had to change) or -1 posted.
int32_t generate_descriptors(engine_statement* s, int32_t api, const catalog_column_def* columns,
                             int32_t column_count, int32_t key_count, const int32_t* keys) {
  // Descriptors come first, then the run node, the iterator, the sort and last the result set, as
  // each step uses the ones before it. A failure returns -1 with the finished steps still in
  // place; releasing them is up to the caller.
  engine_descriptor* ird = s->ird_current;
  release_pd(ird);
  ird->record_pool = tw_mem_alloc_handle(ird->pool);
  // One record more than there are columns, for the bookmark in records[0]: SQLColumns has 18
  // columns and gets 19 records.
  const std::size_t bytes = sizeof(engine_descriptor_record) * static_cast<std::size_t>(column_count + 1);
  auto* records = ird->record_pool != nullptr
                      ? static_cast<engine_descriptor_record*>(tw_mem_alloc(ird->record_pool, bytes))
                      : nullptr;
  if (records == nullptr) {
    release_pd(ird);
    post_hy001(s);
    return -1;
  }
  // The zeroes matter to renew_value, which releases a value that is not null; on uninitialised
  // memory it would release a random pointer. They also give the fields not set below a defined
  // value.
  std::memset(records, 0, bytes);
  ird->records = records;
  ird->count = static_cast<int16_t>(column_count);
  // Without bookmarks records[0] simply stays zeroed, so column numbers are the same in both
  // cases.
  if (s->use_bookmarks != SQL_UB_OFF) set_bookmark_record(&records[0]);
  for (int32_t i = 0; i < column_count; ++i) {
    const catalog_column_def& def = columns[i];
    engine_descriptor_record& r = records[i + 1];
    r.label = def.name;
    r.name = def.name;
    r.unnamed = SQL_NAMED;
    const char* type_name = get_type_name(def.type);
    std::snprintf(r.type_name, sizeof r.type_name, "%s", type_name != nullptr ? type_name : "");
    std::snprintf(r.local_type_name, sizeof r.local_type_name, "%s", r.type_name);
    r.display_size = get_display_size(def.type, def.size);
    // Radix 10 goes with the decimal sizes of the integer columns, 5 and 10 digits; text columns
    // report 0.
    r.num_prec_radix = def.type == SQL_INTEGER || def.type == SQL_SMALLINT ? 10 : 0;
    r.octet_length = get_octet_length(def.type, def.size);
    r.length = r.octet_length;
    r.searchable = SQL_PRED_SEARCHABLE;
    r.case_sensitive = SQL_TRUE;
    r.type = def.type;
    r.concise_type = def.type;
    r.nullable = def.nullable;
    r.deferrable = 1;
    r.data_ptr = tw_mem_alloc(ird->record_pool, static_cast<std::size_t>(r.octet_length) + 1);
    // The first NULL value is made here, so that each column has a value object before the first
    // row is read.
    if (r.data_ptr == nullptr || renew_value(ird, r) == nullptr) {
      release_pd(ird);
      // The count was already set above. With the records gone it has to return to 0, or a later
      // walk over 1 to count would go through released memory.
      ird->count = 0;
      post_hy001(s);
      return -1;
    }
  }
  ird->populated = 1;

  auto* cat = static_cast<catalog_result*>(tw_mem_alloc(s->exec_pool, sizeof(catalog_result)));
  if (cat == nullptr) {
    post_hy001(s);
    return -1;
  }
  // Null sort and iterator pointers tell release_cat_func which parts came into being, so it can
  // run after a failure at any point from here on.
  std::memset(cat, 0, sizeof *cat);
  cat->kind = TW_PLAN_CATALOG_RESULT;
  cat->fetcher = fetch_tables;
  // Hung on the statement before the iterator is opened, so that catalog_of, and through it
  // release_cat_func, finds the node if a later step fails.
  s->run = cat;
  cat->iterator = SMXOpenIterator(s, s->dbc->smx);
  if (cat->iterator == nullptr) return -1;  // "HY001" posted

  if (key_count > 0) {
    sort_key sort_keys[5] = {};
    // Start of each column's item in the sort row, indexed from 0 while the columns count from 1.
    int32_t offsets[20] = {};
    int32_t length = 0;
    // Items are packed in column order, each a header followed by its room. KEY_SEQ of
    // SQLPrimaryKeys, column 5, thus starts after four text items, at 4 * (TW_DM_HEADER_SIZE +
    // their room), and the final length is the size of the whole row.
    for (int32_t column = 1; column <= column_count; ++column) {
      offsets[column - 1] = length;
      length += TW_DM_HEADER_SIZE + room_of(records[column]);
    }
    for (int32_t k = 0; k < key_count; ++k) {
      const engine_descriptor_record& r = records[keys[k]];
      sort_keys[k].value_type = r.concise_type;
      sort_keys[k].offset = offsets[keys[k] - 1];
      // The key covers the item's header as well as its data, so its offset is that of the header
      // and not of the first data byte.
      sort_keys[k].length = TW_DM_HEADER_SIZE + room_of(r);
      sort_keys[k].flags = 0;
    }
    // Only the type list and the table list ask the sort for distinct rows. The other functions
    // pass 0, and a function added to kMembers does so too unless it is named here.
    const int32_t distinct = api == SQL_API_SQLGETTYPEINFO || api == SQL_API_SQLTABLES ? 1 : 0;
    cat->sort_row_length = length;
    cat->sort_row = static_cast<unsigned char*>(tw_mem_alloc(s->exec_pool, static_cast<std::size_t>(length)));
    // A failed row buffer is reported as TW_SORT_NO_MEMORY, which lets it share the error path of
    // SORTbegin.
    const int32_t begun = cat->sort_row != nullptr
                              ? SORTbegin(length, distinct, key_count, sort_keys, &cat->sort, s->exec_pool, s)
                              : TW_SORT_NO_MEMORY;
    if (begun != TW_SORT_OK) {
      // Makes sure release_cat_func does not call SORTend for a sort that never began.
      cat->sort = nullptr;
      if (begun == TW_SORT_NO_MEMORY) {
        post_hy001(s);
      } else {
        post_general(s->errors, "error in sortbegin");
      }
      return -1;
    }
  }

  // The rows can be neither updated nor read again by key.
  bool changed = false;
  // The application's cursor attributes are lowered to what the rows can offer and the call still
  // succeeds; "01S02" tells it to read the attributes again.
  if (s->concurrency != SQL_CONCUR_READ_ONLY) {
    s->concurrency = SQL_CONCUR_READ_ONLY;
    changed = true;
  }
  if (s->cursor_sensitivity != SQL_INSENSITIVE) {
    s->cursor_sensitivity = SQL_INSENSITIVE;
    changed = true;
  }
  // Keyset and dynamic cursors fall back to static, which keeps them scrollable. A forward-only
  // cursor is left as it is and causes no warning.
  if (s->cursor_type == SQL_CURSOR_KEYSET_DRIVEN || s->cursor_type == SQL_CURSOR_DYNAMIC) {
    s->cursor_type = SQL_CURSOR_STATIC;
    changed = true;
  }
  // Taken after the adjustments above: a cursor that was keyset-driven on entry has become static
  // by now and gets TW_RS_STATIC.
  const int32_t mode = s->cursor_type == SQL_CURSOR_STATIC ? TW_RS_STATIC : TW_RS_FORWARD_ONLY;
  if (RSCreate(s, s->exec_pool, mode, ird, 0) == nullptr) return -1;
  if (changed) {
    post(s->errors, "01S02", "Option value changed", true);
    return 1;
  }
  return 0;
}

// Starts the multiplexer's catalogue call of the function and, for a sorted
// function, reads every row into the sort. 0, 1 (information), -1 posted.
int32_t query_catalog(engine_statement* s, int32_t api, const catalog_arguments& a) {
  // Needs the node and iterator of generate_descriptors, so the two must run in that order on the
  // same statement.
  catalog_result* cat = catalog_of(s);
  if (cat == nullptr) return -1;
  SmxIterator* it = cat->iterator;
  const char* const* t = a.text;
  const int32_t* n = a.length;
  int32_t started = RDI_ERROR;
  switch (api) {
    case SQL_API_SQLCOLUMNS:
      started = SMXColumns(it, t[0], n[0], t[1], n[1], t[2], n[2], t[3], n[3]);
      break;
    case SQL_API_SQLGETTYPEINFO:
      started = SMXGetTypeInfo(it, a.number[0]);
      break;
    case SQL_API_SQLSPECIALCOLUMNS:
      // Identifier type goes before the names, scope and nullable after them, as in the ODBC call.
      // The slots must match the ones SQLSpecialColumns fills.
      started = SMXSpecialColumns(it, a.number[0], t[0], n[0], t[1], n[1], t[2], n[2], a.number[1], a.number[2]);
      break;
    case SQL_API_SQLSTATISTICS:
      started = SMXStatistics(it, t[0], n[0], t[1], n[1], t[2], n[2], a.number[0], a.number[1]);
      break;
    case SQL_API_SQLTABLES:
      started = SMXTables(it, t[0], n[0], t[1], n[1], t[2], n[2], t[3], n[3]);
      break;
    case SQL_API_SQLCOLUMNPRIVILEGES:
      started = SMXColumnPrivileges(it, t[0], n[0], t[1], n[1], t[2], n[2], t[3], n[3]);
      break;
    case SQL_API_SQLFOREIGNKEYS:
      // Slots 0 to 2 name the primary-key table and 3 to 5 the foreign-key table.
      started = SMXForeignKeys(it, t[0], n[0], t[1], n[1], t[2], n[2], t[3], n[3], t[4], n[4], t[5], n[5]);
      break;
    case SQL_API_SQLPRIMARYKEYS:
      started = SMXPrimaryKeys(it, t[0], n[0], t[1], n[1], t[2], n[2]);
      break;
    case SQL_API_SQLPROCEDURECOLUMNS:
      started = SMXProcedureColumns(it, t[0], n[0], t[1], n[1], t[2], n[2], t[3], n[3]);
      break;
    case SQL_API_SQLPROCEDURES:
      started = SMXProcedures(it, t[0], n[0], t[1], n[1], t[2], n[2]);
      break;
    case SQL_API_SQLTABLEPRIVILEGES:
      started = SMXTablePrivileges(it, t[0], n[0], t[1], n[1], t[2], n[2]);
      break;
    default:
      return -1;
  }
  if (started == RDI_ERROR) return -1;
  // Without a sort there is nothing to read ahead, and the rows stay in the iterator for the
  // fetches.
  if (cat->sort == nullptr || (started != RDI_SUCCESS && started != RDI_SUCCESS_WITH_INFO)) return started;
  // A target's warning does not cost the rows their order: they are sorted
  // whatever the targets reported.
  bool information = started == RDI_SUCCESS_WITH_INFO;
  engine_descriptor* ird = s->ird_current;
  for (;;) {
    // Fills only the IRD values, not the bound columns. The application's buffers are thus
    // untouched while the call gathers rows and are first written by a fetch.
    const int32_t read = read_catalog_row(s);
    if (read == SQL_NO_DATA) break;
    if (read != 0 && read != 1) return -1;
    if (read == 1) information = true;
    // The buffer is reused for each row. Clearing it means that bytes write_value_item leaves
    // unwritten, such as those behind a short name, are zero and not the remains of the row
    // before.
    std::memset(cat->sort_row, 0, static_cast<std::size_t>(cat->sort_row_length));
    int32_t offset = 0;
    for (int32_t column = 1; column <= ird->count; ++column) {
      engine_descriptor_record& r = ird->records[column];
      tw::executor::write_value_item(cat->sort_row + offset, r.value, sql_to_value_type(r.concise_type),
                                     room_of(r));
      offset += TW_DM_HEADER_SIZE + room_of(r);
    }
    const int32_t put = SORTput(cat->sort, cat->sort_row);
    if (put != TW_SORT_OK) {
      // A cancelled sort still ends in -1, but without the general error, which would describe a
      // cancellation as a failure of the sort.
      if (put != TW_SORT_CANCELLED) post_general(s->errors, "error in sortput");
      return -1;
    }
  }
  // Runs once, after the last put and before the first get. It is called for an empty result as
  // well, so that fetch_table_from_sort can then report the end in the usual way.
  const int32_t sorted = SORTexecute(cat->sort);
  if (sorted != TW_SORT_OK) {
    if (sorted != TW_SORT_CANCELLED) post_general(s->errors, "error in sortexecute");
    return -1;
  }
  // Switched only when the sorted rows are ready. The iterator has been read to its end by now, so
  // a result set still reading from it would find no rows.
  RSSubclassFetcher(s->rs, fetch_table_from_sort);
  return information ? 1 : 0;
}

// Describes and starts a catalog function on a statement whose exec_pool is
// in place: 0, 1 or -1 posted.
int32_t setup_catalog(engine_statement* s, int32_t api, const catalog_arguments& a, bool named_pk_table) {
  const catalog_member* m = member_of(api);
  if (m == nullptr) return -1;
  // The keys are copied because kMembers is constant and SQLForeignKeys may replace them for this
  // one call.
  int32_t keys[5] = {};
  std::copy(m->keys, m->keys + m->key_count, keys);
  // The default order is by foreign-key table, for a caller who named the primary-key table and
  // gets the tables that refer to it. Otherwise the rows are ordered by primary-key table. Both
  // lists have four keys, so m->key_count holds for either; a list of another length would need
  // its own count.
  if (api == SQL_API_SQLFOREIGNKEYS && !named_pk_table) {
    const int32_t by_primary_key[] = {1, 2, 3, 9};
    std::copy(std::begin(by_primary_key), std::end(by_primary_key), keys);
  }
  const int32_t described = generate_descriptors(s, api, m->columns, m->column_count, m->key_count, keys);
  if (described == -1) return -1;
  const int32_t started = query_catalog(s, api, a);
  if (started == -1) return -1;
  // Either half can have a warning: a changed cursor attribute from the description or a target's
  // message from the query.
  return described == 1 || started == 1 ? 1 : 0;
}

// The family's entry point: replaces the statement's text and results by the
// catalog function's.
SQLRETURN run_catalog(engine_statement* s, int32_t api, const catalog_arguments& a, bool named_pk_table = false) {
  SetupErrorHeader(s->errors, 0);
  // Checked before anything is changed, so a call that the statement's state forbids leaves its
  // present text and results alone.
  if (stmt_state_transition(kCheck, s, api, 1) != 0) return SQL_ERROR;
  // The new pool is obtained before the old results are released. If memory runs out here, the
  // statement still has what it had before the call.
  tw_mem_handle* pool = tw_mem_alloc_handle(s->pool);
  if (pool == nullptr) {
    post_hy001(s);
    return SQL_ERROR;
  }
  // From here on the previous results are gone, and a failure can no longer bring them back.
  release_exec(s);
  drop_statement_text(s);
  s->exec_list = nullptr;
  // Set before setup_catalog, which allocates the run node, the sort row and the result set from
  // it.
  s->exec_pool = pool;
  s->row_count = 0;
  const int32_t result = setup_catalog(s, api, a, named_pk_table);
  if (result == -1) {
    release_exec(s);
    release_ird(s);
    // The last argument carries the outcome: 0 after a failure, 1 after a success. The failed call
    // has also dropped the old results, so the state has to move in this case too.
    stmt_state_transition(kMove, s, api, 0);
    return SQL_ERROR;
  }
  if (stmt_state_transition(kMove, s, api, 1) != 0) {
    release_exec(s);
    release_ird(s);
    return SQL_ERROR;
  }
  // 0 and 1 are the values of SQL_SUCCESS and SQL_SUCCESS_WITH_INFO, so the result needs no
  // mapping.
  return static_cast<SQLRETURN>(result);
}

// Counted names as the catalogue calls take them: a 16-bit ODBC length
// sign-extended to 32 bits.
void name(catalog_arguments& a, int index, SQLCHAR* text, SQLSMALLINT length) {
  // Null stays null, and the sign extension keeps SQL_NTS at -3, so the callee can still tell a
  // missing or zero-terminated name from a counted one.
  a.text[index] = reinterpret_cast<const char*>(text);
  a.length[index] = length;
}

// The catalog, schema and table names most catalog functions take first.
catalog_arguments table_names(SQLCHAR* catalog, SQLSMALLINT catalog_length, SQLCHAR* schema,
                              SQLSMALLINT schema_length, SQLCHAR* table, SQLSMALLINT table_length) {
  catalog_arguments a;
  name(a, 0, catalog, catalog_length);
  name(a, 1, schema, schema_length);
  name(a, 2, table, table_length);
  return a;
}

template <class Work>
SQLRETURN catalog_entry(SQLHSTMT handle, Work&& work) {
  // An invalid handle has no error list to post to, so it is answered by the return code alone.
  engine_statement* s = as_stmt(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] { return work(s); });
}

// The information schema's set-up of a catalog function on its own internal
// statement, which already has its exec_pool.
int32_t internal_setup(engine_statement* s, int32_t api, const catalog_arguments& a) {
  try {
    // The handlers below use s->errors. Nothing before this test can throw, so they are reached
    // only with a statement that passed it.
    if (s == nullptr || s->tag != ENGINE_TAG_STATEMENT) return -1;
    // A pool is made only when the statement has none, as an existing one may already hold the
    // caller's data. Unlike run_catalog, this path neither releases earlier results nor moves the
    // statement's state.
    if (s->exec_pool == nullptr) {
      s->exec_pool = tw_mem_alloc_handle(s->pool);
      if (s->exec_pool == nullptr) {
        post_hy001(s);
        return -1;
      }
    }
    // The false has no effect on the functions the callbacks below start, as setup_catalog looks
    // at it for SQLForeignKeys only.
    return setup_catalog(s, api, a, false);
  } catch (const std::bad_alloc&) {
    post_hy001(s);
  } catch (...) {
    post_general(s->errors, "Internal Error");
  }
  return -1;
}

}  // namespace

// Ends a catalog function's results: the iterator is closed, the sort
// released and the IRD's values dropped (a static cursor's lie on the exec
// pool, which goes next); the rest lies on the exec pool.
void release_cat_func(engine_statement* s) {
  catalog_result* cat = catalog_of(s);
  if (cat == nullptr) return;
  engine_descriptor* ird = s->ird_current;
  // The tests are made on each pass because clean-up can also come after a failure in
  // generate_descriptors or on a statement whose descriptor has been emptied.
  for (int32_t column = 1; ird != nullptr && ird->records != nullptr && column <= ird->count; ++column) {
    engine_descriptor_record& r = ird->records[column];
    if (r.value != nullptr) release_value(r.value->owner, r.value);
    // Each pointer is cleared once its object is released, here and below, so a second call finds
    // nothing left to release.
    r.value = nullptr;
  }
  if (cat->sort != nullptr) SORTend(cat->sort);
  cat->sort = nullptr;
  if (cat->iterator != nullptr) SMXCloseIterator(cat->iterator);
  cat->iterator = nullptr;
}

int32_t fetch_catalog(engine_statement* s, int32_t orientation, int32_t offset) {
  // Goes through the node's fetcher, so the caller need not know where the rows come from. A
  // statement without a catalog node gives -1 with nothing posted here.
  catalog_result* cat = catalog_of(s);
  return cat != nullptr && cat->fetcher != nullptr ? cat->fetcher(s, orientation, offset) : -1;
}

// The lambdas capture nothing, which is what allows them to be stored as plain function pointers
// in the table.
void fill_catalog_functions(engine_function_table* f) {
  f->_callback_table_setup = [](engine_statement* s) {
    // Empty arguments pass null for each name with length 0, so the targets get no catalog,
    // schema, table or type to select by.
    return internal_setup(s, SQL_API_SQLTABLES, catalog_arguments{});
  };
  f->_callback_views_setup = [](engine_statement* s) {
    // Views come from the same SQLTables call, narrowed by the table type in slot 3. The length 4
    // counts "VIEW" without its terminator.
    catalog_arguments a;
    a.text[3] = "VIEW";
    a.length[3] = 4;
    return internal_setup(s, SQL_API_SQLTABLES, a);
  };
  f->_callback_columns_setup = [](engine_statement* s) {
    return internal_setup(s, SQL_API_SQLCOLUMNS, catalog_arguments{});
  };
  f->_callback_cpriv_setup = [](engine_statement* s) {
    return internal_setup(s, SQL_API_SQLCOLUMNPRIVILEGES, catalog_arguments{});
  };
  f->_callback_tpriv_setup = [](engine_statement* s) {
    return internal_setup(s, SQL_API_SQLTABLEPRIVILEGES, catalog_arguments{});
  };
  f->_callback_indexes_setup = [](engine_statement* s, const char* catalog, const char* schema,
                                  const char* table) {
    catalog_arguments a;
    a.text[0] = catalog;
    a.text[1] = schema;
    a.text[2] = table;
    // The names arrive as plain C strings without lengths, so SQL_NTS asks for them to be read up
    // to the terminating zero.
    a.length[0] = a.length[1] = a.length[2] = SQL_NTS;
    // Asks for all indexes and not just the unique ones; the 0 below is SQL_QUICK, which accepts
    // statistics that may be out of date.
    a.number[0] = SQL_INDEX_ALL;
    a.number[1] = 0;
    return internal_setup(s, SQL_API_SQLSTATISTICS, a);
  };
}

}  // namespace tw::odbc

using namespace tw::odbc;

TW_ODBC_API SQLRETURN SQL_API SQLTables(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                        SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                                        SQLSMALLINT table_length, SQLCHAR* types, SQLSMALLINT types_length) {
  // The lock is taken before the handle is looked up and held until the result has been computed,
  // so the whole call, clean-up included, runs under it. The other entry points do the same.
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  return catalog_entry(handle, [&](engine_statement* s) {
    catalog_arguments a = table_names(catalog, catalog_length, schema, schema_length, table, table_length);
    // The fourth name is the list of table types, not a column as in SQLColumns; query_catalog
    // passes it on from the same slot.
    name(a, 3, types, types_length);
    return run_catalog(s, SQL_API_SQLTABLES, a);
  });
}

TW_ODBC_API SQLRETURN SQL_API SQLColumns(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                         SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                                         SQLSMALLINT table_length, SQLCHAR* column, SQLSMALLINT column_length) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  // Traced before the handle is checked, so a call with an invalid handle appears in the trace
  // too. Each %S consumes two arguments, a pointer and its length.
  log_message("columns", __LINE__, TW_TRACE_CALL, "SQLColumns( %h, %S, %S, %S, %S )", handle, catalog,
              catalog_length, schema, schema_length, table, table_length, column, column_length);
  return catalog_entry(handle, [&](engine_statement* s) {
    catalog_arguments a = table_names(catalog, catalog_length, schema, schema_length, table, table_length);
    name(a, 3, column, column_length);
    return run_catalog(s, SQL_API_SQLCOLUMNS, a);
  });
}

TW_ODBC_API SQLRETURN SQL_API SQLStatistics(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                            SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                                            SQLSMALLINT table_length, SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  return catalog_entry(handle, [&](engine_statement* s) {
    catalog_arguments a = table_names(catalog, catalog_length, schema, schema_length, table, table_length);
    // The unsigned argument is taken as a signed 16-bit number before it widens, so 65535 arrives
    // as -1 and not as 65535.
    a.number[0] = static_cast<int16_t>(unique);
    a.number[1] = static_cast<int16_t>(reserved);
    return run_catalog(s, SQL_API_SQLSTATISTICS, a);
  });
}

TW_ODBC_API SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                             SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                                             SQLSMALLINT table_length) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  return catalog_entry(handle, [&](engine_statement* s) {
    catalog_arguments a = table_names(catalog, catalog_length, schema, schema_length, table, table_length);
    return run_catalog(s, SQL_API_SQLPRIMARYKEYS, a);
  });
}

TW_ODBC_API SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT handle, SQLCHAR* pk_catalog, SQLSMALLINT pk_catalog_length,
                                             SQLCHAR* pk_schema, SQLSMALLINT pk_schema_length, SQLCHAR* pk_table,
                                             SQLSMALLINT pk_table_length, SQLCHAR* fk_catalog,
                                             SQLSMALLINT fk_catalog_length, SQLCHAR* fk_schema,
                                             SQLSMALLINT fk_schema_length, SQLCHAR* fk_table,
                                             SQLSMALLINT fk_table_length) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  return catalog_entry(handle, [&](engine_statement* s) {
    catalog_arguments a;
    name(a, 0, pk_catalog, pk_catalog_length);
    name(a, 1, pk_schema, pk_schema_length);
    name(a, 2, pk_table, pk_table_length);
    name(a, 3, fk_catalog, fk_catalog_length);
    name(a, 4, fk_schema, fk_schema_length);
    name(a, 5, fk_table, fk_table_length);
    // Decides the sort order only. With SQL_NTS the length is -3, so the first character decides:
    // "ORDERS" counts as named, an empty string does not. A null pointer is ruled out first, as
    // the text could not be read.
    const bool named = pk_table != nullptr && (pk_table_length >= 1 || pk_table[0] != '\0');
    return run_catalog(s, SQL_API_SQLFOREIGNKEYS, a, named);
  });
}

TW_ODBC_API SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT handle, SQLUSMALLINT identifier_type, SQLCHAR* catalog,
                                                SQLSMALLINT catalog_length, SQLCHAR* schema,
                                                SQLSMALLINT schema_length, SQLCHAR* table, SQLSMALLINT table_length,
                                                SQLUSMALLINT scope, SQLUSMALLINT nullable) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  return catalog_entry(handle, [&](engine_statement* s) {
    catalog_arguments a = table_names(catalog, catalog_length, schema, schema_length, table, table_length);
    // The slot order is that of the ODBC arguments, with the names in between left out: identifier
    // type, scope, nullable.
    a.number[0] = static_cast<int16_t>(identifier_type);
    a.number[1] = static_cast<int16_t>(scope);
    a.number[2] = static_cast<int16_t>(nullable);
    return run_catalog(s, SQL_API_SQLSPECIALCOLUMNS, a);
  });
}

TW_ODBC_API SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                                 SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                                                 SQLSMALLINT table_length) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  return catalog_entry(handle, [&](engine_statement* s) {
    catalog_arguments a = table_names(catalog, catalog_length, schema, schema_length, table, table_length);
    return run_catalog(s, SQL_API_SQLTABLEPRIVILEGES, a);
  });
}

TW_ODBC_API SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                                  SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                                                  SQLSMALLINT table_length, SQLCHAR* column,
                                                  SQLSMALLINT column_length) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  log_message("columnprivileges", __LINE__, TW_TRACE_CALL, "SQLColumnPrivileges( %h, %S, %S, %S, %S )", handle,
              catalog, catalog_length, schema, schema_length, table, table_length, column, column_length);
  return catalog_entry(handle, [&](engine_statement* s) {
    catalog_arguments a = table_names(catalog, catalog_length, schema, schema_length, table, table_length);
    // The column name goes to slot 3, where query_catalog takes it from for SMXColumnPrivileges.
    name(a, 3, column, column_length);
    return run_catalog(s, SQL_API_SQLCOLUMNPRIVILEGES, a);
  });
}

TW_ODBC_API SQLRETURN SQL_API SQLProcedures(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                            SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* procedure,
                                            SQLSMALLINT procedure_length) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  return catalog_entry(handle, [&](engine_statement* s) {
    catalog_arguments a;
    name(a, 0, catalog, catalog_length);
    name(a, 1, schema, schema_length);
    // The procedure name takes the slot that holds the table name elsewhere, which is where
    // query_catalog looks for it.
    name(a, 2, procedure, procedure_length);
    return run_catalog(s, SQL_API_SQLPROCEDURES, a);
  });
}

TW_ODBC_API SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                                  SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* procedure,
                                                  SQLSMALLINT procedure_length, SQLCHAR* column,
                                                  SQLSMALLINT column_length) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  return catalog_entry(handle, [&](engine_statement* s) {
    catalog_arguments a;
    name(a, 0, catalog, catalog_length);
    name(a, 1, schema, schema_length);
    name(a, 2, procedure, procedure_length);
    name(a, 3, column, column_length);
    return run_catalog(s, SQL_API_SQLPROCEDURECOLUMNS, a);
  });
}

TW_ODBC_API SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT handle, SQLSMALLINT data_type) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  return catalog_entry(handle, [&](engine_statement* s) {
    catalog_arguments a;
    // Already signed, so it widens without a cast, and the negative type codes of ODBC keep their
    // value. SQL_ALL_TYPES, which is 0, is passed on like any other type.
    a.number[0] = data_type;
    return run_catalog(s, SQL_API_SQLGETTYPEINFO, a);
  });
}
