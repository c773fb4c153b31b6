// Trace lines that name ODBC functions, options and attributes.
#include <cstdint>

#include <sql.h>
#include <sqlext.h>

#include "bridge/common/vab_log.h"

namespace {

// Tells the printing functions how to show an entry's value. They differ on what they do not test
// for: log_set_connect_option prints "<UNKNOWN value type>" for kNone, while the other value
// printers fall back to a hexadecimal number. The function table carries kNone throughout, since
// log_get_functions prints names without values.
enum Kind { kNone, kInteger, kText, kPointer };

// One row of a lookup table. The id is signed and 32 bits wide so that one type can hold function
// codes, connect options and attributes, some of which ODBC defines as negative, such as
// SQL_ATTR_CURSOR_SCROLLABLE with -1. The name points to a string literal, so log_stmt_attr can
// return it without a lifetime concern.
struct Name {
  int32_t id;
  const char* name;
  Kind kind;
};

// Scans from the top and returns the first entry with this id, or nullptr, which callers must test
// before use. The array length is deduced from the argument, so a table can grow without a
// separate count here, and its rows need no sorting. If an id were listed twice, the later row
// would not be found.
template <std::size_t N>
const Name* find(const Name (&table)[N], int32_t id) {
  for (const Name& entry : table) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

// The ODBC 3 functions with their SQL_API codes.
const Name kFunctions[] = {
    {SQL_API_SQLALLOCHANDLE, "SQLALLOCHANDLE", kNone},
    {SQL_API_SQLBINDCOL, "SQLBINDCOL", kNone},
    {SQL_API_SQLBINDPARAM, "SQLBINDPARAM", kNone},
    {SQL_API_SQLBINDPARAMETER, "SQLBINDPARAMETER", kNone},
    {SQL_API_SQLBROWSECONNECT, "SQLBROWSECONNECT", kNone},
    {SQL_API_SQLBULKOPERATIONS, "SQLBULKOPERATIONS", kNone},
    {SQL_API_SQLCANCEL, "SQLCANCEL", kNone},
    {SQL_API_SQLCLOSECURSOR, "SQLCLOSECURSOR", kNone},
    {SQL_API_SQLCOLATTRIBUTE, "SQLCOLATTRIBUTE", kNone},
    {SQL_API_SQLCOLUMNPRIVILEGES, "SQLCOLUMNPRIVILEGES", kNone},
    {SQL_API_SQLCOLUMNS, "SQLCOLUMNS", kNone},
    {SQL_API_SQLCONNECT, "SQLCONNECT", kNone},
    {SQL_API_SQLCOPYDESC, "SQLCOPYDESC", kNone},
    {SQL_API_SQLDATASOURCES, "SQLDATASOURCES", kNone},
    {SQL_API_SQLDESCRIBECOL, "SQLDESCRIBECOL", kNone},
    {SQL_API_SQLDESCRIBEPARAM, "SQLDESCRIBEPARAM", kNone},
    {SQL_API_SQLDISCONNECT, "SQLDISCONNECT", kNone},
    {SQL_API_SQLDRIVERCONNECT, "SQLDRIVERCONNECT", kNone},
    {SQL_API_SQLDRIVERS, "SQLDRIVERS", kNone},
    {SQL_API_SQLENDTRAN, "SQLENDTRAN", kNone},
    {SQL_API_SQLEXECDIRECT, "SQLEXECDIRECT", kNone},
    {SQL_API_SQLEXECUTE, "SQLEXECUTE", kNone},
    {SQL_API_SQLEXTENDEDFETCH, "SQLEXTENDEDFETCH", kNone},
    {SQL_API_SQLFETCH, "SQLFETCH", kNone},
    {SQL_API_SQLFETCHSCROLL, "SQLFETCHSCROLL", kNone},
    {SQL_API_SQLFOREIGNKEYS, "SQLFOREIGNKEYS", kNone},
    {SQL_API_SQLFREEHANDLE, "SQLFREEHANDLE", kNone},
    {SQL_API_SQLFREESTMT, "SQLFREESTMT", kNone},
    {SQL_API_SQLGETCONNECTATTR, "SQLGETCONNECTATTR", kNone},
    {SQL_API_SQLGETCURSORNAME, "SQLGETCURSORNAME", kNone},
    {SQL_API_SQLGETDATA, "SQLGETDATA", kNone},
    {SQL_API_SQLGETDESCFIELD, "SQLGETDESCFIELD", kNone},
    {SQL_API_SQLGETDESCREC, "SQLGETDESCREC", kNone},
    {SQL_API_SQLGETDIAGFIELD, "SQLGETDIAGFIELD", kNone},
    {SQL_API_SQLGETDIAGREC, "SQLGETDIAGREC", kNone},
    {SQL_API_SQLGETENVATTR, "SQLGETENVATTR", kNone},
    {SQL_API_SQLGETFUNCTIONS, "SQLGETFUNCTIONS", kNone},
    {SQL_API_SQLGETINFO, "SQLGETINFO", kNone},
    {SQL_API_SQLGETSTMTATTR, "SQLGETSTMTATTR", kNone},
    {SQL_API_SQLGETTYPEINFO, "SQLGETTYPEINFO", kNone},
    {SQL_API_SQLMORERESULTS, "SQLMORERESULTS", kNone},
    {SQL_API_SQLNATIVESQL, "SQLNATIVESQL", kNone},
    {SQL_API_SQLNUMPARAMS, "SQLNUMPARAMS", kNone},
    {SQL_API_SQLNUMRESULTCOLS, "SQLNUMRESULTCOLS", kNone},
    {SQL_API_SQLPARAMDATA, "SQLPARAMDATA", kNone},
    {SQL_API_SQLPREPARE, "SQLPREPARE", kNone},
    {SQL_API_SQLPRIMARYKEYS, "SQLPRIMARYKEYS", kNone},
    {SQL_API_SQLPROCEDURECOLUMNS, "SQLPROCEDURECOLUMNS", kNone},
    {SQL_API_SQLPROCEDURES, "SQLPROCEDURES", kNone},
    {SQL_API_SQLPUTDATA, "SQLPUTDATA", kNone},
    {SQL_API_SQLROWCOUNT, "SQLROWCOUNT", kNone},
    {SQL_API_SQLSETCONNECTATTR, "SQLSETCONNECTATTR", kNone},
    {SQL_API_SQLSETCURSORNAME, "SQLSETCURSORNAME", kNone},
    {SQL_API_SQLSETDESCFIELD, "SQLSETDESCFIELD", kNone},
    {SQL_API_SQLSETDESCREC, "SQLSETDESCREC", kNone},
    {SQL_API_SQLSETENVATTR, "SQLSETENVATTR", kNone},
    {SQL_API_SQLSETPOS, "SQLSETPOS", kNone},
    {SQL_API_SQLSETSTMTATTR, "SQLSETSTMTATTR", kNone},
    {SQL_API_SQLSPECIALCOLUMNS, "SQLSPECIALCOLUMNS", kNone},
    {SQL_API_SQLSTATISTICS, "SQLSTATISTICS", kNone},
    {SQL_API_SQLTABLES, "SQLTABLES", kNone},
    {SQL_API_SQLTABLEPRIVILEGES, "SQLTABLEPRIVILEGES", kNone},
};
// Adding or dropping a function stops the build until this number is changed too, so the list
// cannot shrink or grow unnoticed.
static_assert(sizeof kFunctions / sizeof kFunctions[0] == 62);

// Options of the older SQLSetConnectOption call, used by log_set_connect_option. The numbers
// largely coincide with those in kConnectAttrs, but the kinds need not: QUIET_MODE is kNone here
// and kPointer there, so the two tables cannot simply be merged.
const Name kConnectOptions[] = {
    {SQL_ACCESS_MODE, "ACCESS_MODE", kInteger},
    {SQL_AUTOCOMMIT, "AUTOCOMMIT", kInteger},
    {SQL_CURRENT_QUALIFIER, "CURRENT_QUALIFIER", kText},
    {SQL_LOGIN_TIMEOUT, "LOGIN_TIMEOUT", kInteger},
    {SQL_ODBC_CURSORS, "ODBC_CURSORS", kInteger},
    {SQL_OPT_TRACE, "OPT_TRACE", kInteger},
    {SQL_OPT_TRACEFILE, "OPT_TRACEFILE", kText},
    {SQL_PACKET_SIZE, "PACKET_SIZE", kInteger},
    // A window handle: its value means nothing in a trace.
    {SQL_QUIET_MODE, "QUIET_MODE", kNone},
    {SQL_TRANSLATE_DLL, "TRANSLATE_DLL", kText},
    {SQL_TRANSLATE_OPTION, "TRANSLATE_OPTION", kInteger},
    {SQL_TXN_ISOLATION, "TXN_ISOLATION", kInteger},
};

// The kind decides which of log_col_attribute's two value arguments is read: character_value for
// kText, numeric_value for the rest. The SQL_COLUMN_ rows are the ODBC 2 codes, whose numbers
// differ from their SQL_DESC_ counterparts, so both sets are needed to name requests from old and
// new applications.
const Name kColumnFields[] = {
    {SQL_DESC_AUTO_UNIQUE_VALUE, "AUTO_UNIQUE_VALUE", kInteger},
    {SQL_DESC_CASE_SENSITIVE, "CASE_SENSITIVE", kInteger},
    {SQL_DESC_CONCISE_TYPE, "CONCISE_TYPE", kInteger},
    {SQL_DESC_COUNT, "COUNT", kInteger},
    {SQL_DESC_DISPLAY_SIZE, "DISPLAY_SIZE", kInteger},
    {SQL_DESC_FIXED_PREC_SCALE, "FIXED_PREC_SCALE", kInteger},
    {SQL_DESC_LENGTH, "LENGTH", kInteger},
    {SQL_DESC_NULLABLE, "NULLABLE", kInteger},
    {SQL_DESC_NUM_PREC_RADIX, "NUM_PREC_RADIX", kInteger},
    {SQL_DESC_OCTET_LENGTH, "OCTET_LENGTH", kInteger},
    {SQL_DESC_PRECISION, "PRECISION", kInteger},
    {SQL_DESC_SCALE, "SCALE", kInteger},
    {SQL_DESC_SEARCHABLE, "SEARCHABLE", kInteger},
    {SQL_DESC_TYPE, "TYPE", kInteger},
    {SQL_DESC_UNNAMED, "UNNAMED", kInteger},
    {SQL_DESC_UNSIGNED, "UNSIGNED", kInteger},
    {SQL_DESC_UPDATABLE, "UPDATABLE", kInteger},
    {SQL_COLUMN_NULLABLE, "COLUMN_NULLABLE", kInteger},
    {SQL_COLUMN_LENGTH, "COLUMN_LENGTH", kInteger},
    {SQL_COLUMN_PRECISION, "COLUMN_PRECISION", kInteger},
    {SQL_COLUMN_SCALE, "COLUMN_SCALE", kInteger},
    {SQL_DESC_BASE_COLUMN_NAME, "BASE_COLUMN_NAME", kText},
    {SQL_DESC_BASE_TABLE_NAME, "BASE_TABLE_NAME", kText},
    {SQL_DESC_CATALOG_NAME, "CATALOG_NAME", kText},
    {SQL_DESC_LABEL, "LABEL", kText},
    {SQL_DESC_LITERAL_PREFIX, "LITERAL_PREFIX", kText},
    {SQL_DESC_LITERAL_SUFFIX, "LITERAL_SUFFIX", kText},
    {SQL_DESC_LOCAL_TYPE_NAME, "LOCAL_TYPE_NAME", kText},
    {SQL_DESC_NAME, "NAME", kText},
    {SQL_DESC_SCHEMA_NAME, "SCHEMA_NAME", kText},
    {SQL_DESC_TABLE_NAME, "TABLE_NAME", kText},
    {SQL_DESC_TYPE_NAME, "TYPE_NAME", kText},
    {SQL_COLUMN_NAME, "COLUMN_NAME", kText},
};

// The kind matters more here than in the other tables: on a get, log_connect_attr uses it to
// decide how the caller's buffer is read. An attribute marked with the wrong kind would be read
// with the wrong width or as a string.
const Name kConnectAttrs[] = {
    {SQL_ATTR_CONNECTION_DEAD, "CONNECTION_DEAD", kInteger},
    {SQL_ATTR_ACCESS_MODE, "ACCESS_MODE", kInteger},
    {SQL_ATTR_ASYNC_ENABLE, "ASYNC_ENABLE", kInteger},
    {SQL_ATTR_AUTO_IPD, "AUTO_IPD", kInteger},
    {SQL_ATTR_AUTOCOMMIT, "AUTOCOMMIT", kInteger},
    {SQL_ATTR_CONNECTION_TIMEOUT, "CONNECTION_TIMEOUT", kInteger},
    {SQL_ATTR_CURRENT_CATALOG, "CURRENT_CATALOG", kText},
    {SQL_ATTR_LOGIN_TIMEOUT, "LOGIN_TIMEOUT", kInteger},
    {SQL_ATTR_METADATA_ID, "METADATA_ID", kInteger},
    {SQL_ATTR_ODBC_CURSORS, "ODBC_CURSORS", kInteger},
    {SQL_ATTR_PACKET_SIZE, "PACKET_SIZE", kInteger},
    {SQL_ATTR_QUIET_MODE, "QUIET_MODE", kPointer},
    {SQL_ATTR_TRACE, "TRACE", kInteger},
    {SQL_ATTR_TRACEFILE, "TRACEFILE", kText},
    {SQL_ATTR_TRANSLATE_OPTION, "TRANSLATE_OPTION", kInteger},
    {SQL_ATTR_TXN_ISOLATION, "TXN_ISOLATION", kInteger},
};

// These names keep their full SQL_ prefix, unlike those of the connection and column tables, and
// log_stmt_attr also returns them to its caller. Changing the spelling therefore changes more than
// the trace.
const Name kStmtAttrs[] = {
    {SQL_ATTR_APP_PARAM_DESC, "SQL_ATTR_APP_PARAM_DESC", kPointer},
    {SQL_ATTR_APP_ROW_DESC, "SQL_ATTR_APP_ROW_DESC", kPointer},
    {SQL_ATTR_ASYNC_ENABLE, "SQL_ATTR_ASYNC_ENABLE", kInteger},
    {SQL_ATTR_CONCURRENCY, "SQL_ATTR_CONCURRENCY", kInteger},
    {SQL_ATTR_CURSOR_SCROLLABLE, "SQL_ATTR_CURSOR_SCROLLABLE", kInteger},
    {SQL_ATTR_CURSOR_SENSITIVITY, "SQL_ATTR_CURSOR_SENSITIVITY", kInteger},
    {SQL_ATTR_CURSOR_TYPE, "SQL_ATTR_CURSOR_TYPE", kInteger},
    {SQL_ATTR_ENABLE_AUTO_IPD, "SQL_ATTR_ENABLE_AUTO_IPD", kInteger},
    {SQL_ATTR_FETCH_BOOKMARK_PTR, "SQL_ATTR_FETCH_BOOKMARK_PTR", kPointer},
    {SQL_ATTR_IMP_PARAM_DESC, "SQL_ATTR_IMP_PARAM_DESC", kPointer},
    {SQL_ATTR_IMP_ROW_DESC, "SQL_ATTR_IMP_ROW_DESC", kPointer},
    {SQL_ATTR_KEYSET_SIZE, "SQL_ATTR_KEYSET_SIZE", kInteger},
    {SQL_ATTR_MAX_LENGTH, "SQL_ATTR_MAX_LENGTH", kInteger},
    {SQL_ATTR_MAX_ROWS, "SQL_ATTR_MAX_ROWS", kInteger},
    {SQL_ATTR_METADATA_ID, "SQL_ATTR_METADATA_ID", kInteger},
    {SQL_ATTR_NOSCAN, "SQL_ATTR_NOSCAN", kInteger},
    {SQL_ATTR_PARAM_BIND_OFFSET_PTR, "SQL_ATTR_PARAM_BIND_OFFSET_PTR", kPointer},
    {SQL_ATTR_PARAM_BIND_TYPE, "SQL_ATTR_PARAM_BIND_TYPE", kInteger},
    {SQL_ATTR_PARAM_OPERATION_PTR, "SQL_ATTR_PARAM_OPERATION_PTR", kPointer},
    {SQL_ATTR_PARAM_STATUS_PTR, "SQL_ATTR_PARAM_STATUS_PTR", kPointer},
    {SQL_ATTR_PARAMS_PROCESSED_PTR, "SQL_ATTR_PARAMS_PROCESSED_PTR", kPointer},
    {SQL_ATTR_PARAMSET_SIZE, "SQL_ATTR_PARAMSET_SIZE", kInteger},
    {SQL_ATTR_QUERY_TIMEOUT, "SQL_ATTR_QUERY_TIMEOUT", kInteger},
    {SQL_ATTR_RETRIEVE_DATA, "SQL_ATTR_RETRIEVE_DATA", kInteger},
    {SQL_ATTR_ROW_ARRAY_SIZE, "SQL_ATTR_ROW_ARRAY_SIZE", kInteger},
    {SQL_ATTR_ROW_BIND_OFFSET_PTR, "SQL_ATTR_ROW_BIND_OFFSET_PTR", kPointer},
    {SQL_ATTR_ROW_BIND_TYPE, "SQL_ATTR_ROW_BIND_TYPE", kInteger},
    {SQL_ATTR_ROW_NUMBER, "SQL_ATTR_ROW_NUMBER", kInteger},
    {SQL_ATTR_ROW_OPERATION_PTR, "SQL_ATTR_ROW_OPERATION_PTR", kPointer},
    {SQL_ATTR_ROW_STATUS_PTR, "SQL_ATTR_ROW_STATUS_PTR", kPointer},
    {SQL_ATTR_ROWS_FETCHED_PTR, "SQL_ATTR_ROWS_FETCHED_PTR", kPointer},
    {SQL_ATTR_SIMULATE_CURSOR, "SQL_ATTR_SIMULATE_CURSOR", kInteger},
    {SQL_ATTR_USE_BOOKMARKS, "SQL_ATTR_USE_BOOKMARKS", kInteger},
    {SQL_ROWSET_SIZE, "SQL_ROWSET_SIZE", kInteger},
};

// ODBC passes integer attributes inside the pointer argument itself, so the address bits are the
// number and nothing is dereferenced. A value of 5 arrives as address 5 and is printed as 0x5.
unsigned long as_integer(const void* value) {
  return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(value));
}

// Passing a null pointer to %s is undefined, so null becomes an empty string. No length is taken,
// so a text that is not null must end in a zero character.
const char* as_text(const void* value) {
  return value != nullptr ? static_cast<const char*>(value) : "";
}

}  // namespace

// Traces the result of SQLGetFunctions, whose output has three layouts depending on the function
// asked for: an array with one element per function, a bitmap, or a single value. The layout must
// match the request, because the pointer carries no size. A null result, or a single function that
// is not in kFunctions, leaves no line.
extern "C" void log_get_functions(SQLUSMALLINT function, const SQLUSMALLINT* supported) {
  if (supported == nullptr) return;
  if (function == SQL_API_ALL_FUNCTIONS) {
    log_msg("\tSupported\t\t!Supported");
    for (const Name& entry : kFunctions) {
      // The ODBC 2 style array has 100 elements indexed by function code. Later functions have
      // codes beyond it, such as SQL_API_SQLALLOCHANDLE with 1001, and reading those would run
      // past the end.
      if (entry.id >= 100) continue;
      // One tab puts the name under the first heading, four tabs put it under the second, so the
      // column alone tells whether the function is supported.
      log_msg(supported[entry.id] != 0 ? "\t%s\n" : "\t\t\t\t%s\n", entry.name);
    }
  } else if (function == SQL_API_ODBC3_ALL_FUNCTIONS) {
    log_msg("\tSupported\t\t!Supported\n");
    for (const Name& entry : kFunctions) {
      // The ODBC 3 result packs 16 functions into each element: the code divided by 16 selects the
      // element and the low four bits select the bit. For SQL_API_SQLALLOCHANDLE, 1001 >> 4 is 62
      // and 1001 & 0xF is 9, so bit 0x200 of supported[62] is tested.
      const bool exists = (supported[entry.id >> 4] & (1u << (entry.id & 0xF))) != 0;
      log_msg(exists ? "\t%s\n" : "\t\t\t\t%s\n", entry.name);
    }
  } else if (const Name* entry = find(kFunctions, function)) {
    log_msg("\t%s %s Supported\n", entry->name, *supported != 0 ? "" : "NOT");
  }
}

// Traces an option set through the older call, where one integer argument carries either a number
// or the address of a text. Only the kind found in the table tells them apart, so an unknown
// option is reported without touching its value. Setting SQL_AUTOCOMMIT to 1 gives a tab,
// AUTOCOMMIT, a tab and 0x1.
extern "C" void log_set_connect_option(SQLUSMALLINT option, SQLULEN value) {
  const Name* entry = find(kConnectOptions, option);
  if (entry == nullptr) {
    log_msg("\tUNKNOWN Connection attribute\tnon-determined-value-type\n");
    return;
  }
  log_msg("\t%s", entry->name);
  if (entry->kind == kInteger) {
    log_msg("\t0x%lx\n", static_cast<unsigned long>(value));
  } else if (entry->kind == kText) {
    // The integer is turned back into the address it carries. This is done for kText alone, since
    // following a plain number as an address could crash the process.
    log_msg("\t%s\n", as_text(reinterpret_cast<const void*>(value)));
  } else {
    log_msg("\t<UNKNOWN value type>\n");
  }
}

// Traces one column attribute as a single line built from two log_msg calls: the column number
// first, then the name and value. The caller may pass null for the argument that does not apply,
// and also for the one that does: a missing text prints as empty and a missing number as 0x0.
extern "C" void log_col_attribute(SQLUSMALLINT column, SQLUSMALLINT field,
                                  const char* character_value, const SQLLEN* numeric_value) {
  log_msg("\tColumn: %u ", static_cast<unsigned>(column));
  const Name* entry = find(kColumnFields, field);
  if (entry == nullptr) {
    log_msg("\tUNKNOWN\tnon-determined-value-type\n");
  } else if (entry->kind == kText) {
    log_msg("%s\t%s\n", entry->name, as_text(character_value));
  } else {
    // The signed number is shown as unsigned hexadecimal, so a length of 10 prints as 0xa, while
    // -1 prints as all f digits.
    log_msg("%s\t0x%lx\n", entry->name,
            static_cast<unsigned long>(numeric_value != nullptr ? *numeric_value : 0));
  }
}

// Serves both setting and getting a connection attribute; a nonzero set means setting. The
// distinction matters for numbers and pointers, which must be fetched from the buffer on a get. On
// a get the buffer must already be filled, so the call belongs after the value has been read.
extern "C" void log_connect_attr(SQLINTEGER attribute, SQLPOINTER value, int32_t set) {
  const Name* entry = find(kConnectAttrs, attribute);
  if (entry == nullptr) {
    log_msg("\tUNKNOWN\tnon-determined-value-type\n");
    return;
  }
  log_msg("\t%s ", entry->name);
  // A set passes the value itself, a get the buffer the value was read into.
  if (entry->kind == kText) {
    // No test of set is needed: in both directions the argument is the address of the characters.
    log_msg("\t%s\n", as_text(value));
  } else if (entry->kind == kPointer) {
    void* pointer = value;
    // On a get the buffer holds a pointer, so one more level is followed; otherwise the trace
    // would show the buffer's own address. A null buffer prints as a null pointer.
    if (set == 0) pointer = value != nullptr ? *static_cast<void**>(value) : nullptr;
    log_msg("\t%p\n", pointer);
  } else {
    unsigned long number = as_integer(value);
    // A get replaces the address just converted with the number stored there. Exactly one
    // SQLUINTEGER is read, so the buffer must hold at least that much; reading a wider type could
    // pick up bytes beyond it.
    if (set == 0) number = value != nullptr ? *static_cast<const SQLUINTEGER*>(value) : 0;
    log_msg("0x%lx\n", number);
  }
  // ODBC lets applications read these two attributes but not set them. The note is written for a
  // get as well as a set, on a line after the value.
  if (attribute == SQL_ATTR_CONNECTION_DEAD || attribute == SQL_ATTR_AUTO_IPD) {
    log_msg("Read-Only attribute\n");
  }
}

// Looks up a statement attribute's name and optionally traces it. Mode 2 returns the name and
// writes nothing, mode 1 writes name and value, and other modes write the name alone. The result
// is never null, because an unknown attribute gets a fixed text, and it must not be freed.
extern "C" const char* log_stmt_attr(SQLINTEGER attribute, SQLPOINTER value, int32_t mode) {
  const Name* entry = find(kStmtAttrs, attribute);
  const char* name = entry != nullptr ? entry->name : "Unknown Statement attribute";
  if (mode == 2) return name;
  if (mode != 1) {
    log_msg("\t%s\n", name);
    return name;
  }
  log_msg("\t%s\t", name);
  if (entry == nullptr) {
    log_msg("UNKNOWN\tnon-determined-value-type\n");
  } else if (entry->kind == kPointer) {
    // The argument is printed as it stands, with no extra level followed as log_connect_attr does
    // on a get. A caller tracing a get must therefore pass the value, not the buffer that holds
    // it.
    log_msg("%p\n", value);
  } else if (entry->kind == kText) {
    log_msg("%s\n", as_text(value));
  } else {
    log_msg("0x%lx\n", as_integer(value));
  }
  return name;
}
