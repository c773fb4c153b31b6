// Describing a statement's result columns and parameters: SQLNumResultCols,
// SQLDescribeCol, SQLColAttribute, SQLNumParams and SQLDescribeParam. The
// server answers; the client checks the arguments, disguises wide types when
// the data source asks for it, answers parameter descriptions from what a
// preparation cached, and widens the wire's 32-bit sizes into the
// application's whole cells.
#include "bridge/client/vabc.h"
#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"
#include "bridge/client/vabc_transfer.h"

namespace {

// The room the server may write into an output text buffer.
int32_t capacity_of(const void* buffer, SQLSMALLINT buffer_length) {
  // A null buffer and a zero or negative length all give 0, and callers send a null pointer along
  // with a 0. SQL_NTS (-3) therefore counts as no room, while a 30-byte buffer gives 30.
  return buffer != nullptr && buffer_length > 0 ? buffer_length : 0;
}

// Maps the three wide character types to their narrow counterparts and passes any other type
// through unchanged. SQL_WVARCHAR (-9) becomes SQL_VARCHAR (12), while SQL_INTEGER (4) stays 4.
// SQLDescribeCol compares the result with its input to see whether a disguise took place.
SQLSMALLINT narrow_type(SQLSMALLINT type) {
  switch (type) {
    case SQL_WLONGVARCHAR: return SQL_LONGVARCHAR;
    case SQL_WVARCHAR: return SQL_VARCHAR;
    case SQL_WCHAR: return SQL_CHAR;
    default: return type;
  }
}

// Decides which of the caller's outputs vab_SQLColAttribute fills: true means the character buffer
// and its length, false leaves the field to numeric_attribute. A field in neither function is
// refused before any call to the server, so supporting a new one means adding it to exactly one of
// them.
bool character_attribute(SQLUSMALLINT field) {
  switch (field) {
    // Both the ODBC 2 name field (1) and the ODBC 3 SQL_DESC_NAME (1011) are listed, because they
    // are different numbers and either may be asked for.
    case SQL_COLUMN_NAME:
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_LABEL:
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
    case SQL_DESC_LOCAL_TYPE_NAME:
    case SQL_DESC_NAME:
      return true;
    default:
      return false;
  }
}

bool numeric_attribute(SQLUSMALLINT field) {
  // The fields from 2 to 13 are numbered without a gap, so one range test covers them.
  // SQL_DESC_TYPE_NAME is 14, just past the end, and is text. The ODBC 3 numbers in the switch lie
  // far outside the range and have to be named one by one.
  if (field >= SQL_DESC_CONCISE_TYPE && field <= SQL_DESC_SEARCHABLE) return true;
  switch (field) {
    case SQL_DESC_NUM_PREC_RADIX:
    case SQL_DESC_COUNT:
    case SQL_DESC_TYPE:
    case SQL_DESC_LENGTH:
    case SQL_DESC_PRECISION:
    case SQL_DESC_SCALE:
    case SQL_DESC_NULLABLE:
    case SQL_DESC_UNNAMED:
    case SQL_DESC_OCTET_LENGTH:
      return true;
    default:
      return false;
  }
}

// A count answered by the server into an int16 cell.
SQLRETURN count_of(SQLHSTMT handle, const char* name, SQLSMALLINT* count, bool parameters) {
  // vabc_stmt_frame replaces this value through the pointer when it turns the handle down. The
  // handle is cast to a statement only after it has returned a connection.
  SQLRETURN rc = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(handle, name, &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(handle);
  // The server's answer lands in a local first, so the application's cell keeps its old value when
  // the call fails.
  int16_t value = 0;
  const int result = parameters ? sql_num_params(dbc->rpc_link, stmt->remote_stmt, &value)
                                : sql_num_result_cols(dbc->rpc_link, stmt->remote_stmt, &value);
  // SQL_SUCCESS_WITH_INFO counts as success here, and the count is stored for it too. A null count
  // pointer is accepted and the answer dropped.
  if (SQL_SUCCEEDED(result)) {
    if (count != nullptr) *count = value;
  } else {
    // This adds a record only when the RPC link itself failed. An error answered by the server's
    // driver leaves the list alone and is passed on through the return code.
    vabc_exchange_failed(&stmt->errors, dbc, result);
  }
  return static_cast<SQLRETURN>(result);
}

}  // namespace

VABC_API SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT* ColumnCountPtr) {
  VABC_TRACE(VABLOG_ENTRY, "SQLNumResultCols(%p,%p)\n", StatementHandle, static_cast<void*>(ColumnCountPtr));
  const SQLRETURN rc = count_of(StatementHandle, "NumResultCols", ColumnCountPtr, false);
  // The count is read back from the application's cell, which count_of has filled only on success,
  // so the test on rc must come before the dereference.
  if (SQL_SUCCEEDED(rc) && (vablog & VABLOG_FETCH) != 0) {
    log_msg("-SQLNumResultCols()=%d (value=%d)\n", rc, ColumnCountPtr != nullptr ? *ColumnCountPtr : 0);
  } else {
    VABC_TRACE(VABLOG_EXIT, "-SQLNumResultCols()=%d\n", rc);
  }
  return rc;
}

VABC_API SQLRETURN SQL_API SQLNumParams(SQLHSTMT StatementHandle, SQLSMALLINT* ParameterCountPtr) {
  VABC_TRACE(VABLOG_ENTRY, "SQLNumParams(%p,%p)\n", StatementHandle, static_cast<void*>(ParameterCountPtr));
  const SQLRETURN rc = count_of(StatementHandle, "NumParams", ParameterCountPtr, true);
  // On failure the cell may never have been written, hence both tests before it is read for the
  // trace.
  if (SQL_SUCCEEDED(rc) && ParameterCountPtr != nullptr) {
    VABC_TRACE(VABLOG_EXIT, "\t%d parameters\n", *ParameterCountPtr);
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLNumParams=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLCHAR* ColumnName,
                                          SQLSMALLINT BufferLength, SQLSMALLINT* NameLengthPtr,
                                          SQLSMALLINT* DataTypePtr, SQLULEN* ColumnSizePtr,
                                          SQLSMALLINT* DecimalDigitsPtr, SQLSMALLINT* NullablePtr) {
  VABC_TRACE(VABLOG_ENTRY, "SQLDescribeCol(%p,%u,%p,%d,%p,%p,%p,%p,%p)\n", StatementHandle, ColumnNumber,
             static_cast<void*>(ColumnName), BufferLength, static_cast<void*>(NameLengthPtr),
             static_cast<void*>(DataTypePtr), static_cast<void*>(ColumnSizePtr),
             static_cast<void*>(DecimalDigitsPtr), static_cast<void*>(NullablePtr));
  SQLRETURN rc = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(StatementHandle, "DescribeCol", &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  // A negative length is refused here, even when ColumnName is null, because capacity_of would
  // quietly turn it into 0 and the caller would never learn of the mistake.
  if (BufferLength < 0) {
    vabc_post(&stmt->errors, dbc, 0, nullptr, "HY090", "Invalid string or buffer length");
    VABC_TRACE(VABLOG_EXIT, "-SQLDescribeCol()=SQL_ERROR (BufferLength < 0)\n");
    return SQL_ERROR;
  }
  // Goes out as the room in the buffer and comes back as the number of name bytes received, which
  // is why the trace below uses it as the print width. It starts as an SQLSMALLINT or 0, so
  // narrowing it to int16 for the call loses nothing.
  int32_t capacity = capacity_of(ColumnName, BufferLength);
  int16_t name_length = 0, type = 0, digits = 0, nullable = 0;
  int32_t size = 0;
  // The column number crosses in the procedure's int16 as its bits.
  rc = static_cast<SQLRETURN>(sql_describe_col(dbc->rpc_link, stmt->remote_stmt, static_cast<int16_t>(ColumnNumber),
                                               &capacity, capacity > 0 ? ColumnName : nullptr,
                                               static_cast<int16_t>(capacity), &name_length, &type, &size,
                                               &digits, &nullable));
  // On failure the function leaves before any of the numeric outputs is stored.
  if (!SQL_SUCCEEDED(rc)) {
    vabc_exchange_failed(&stmt->errors, dbc, rc);
    VABC_TRACE(VABLOG_EXIT, "-SQLDescribeCol()=%d\n", rc);
    return rc;
  }
  // This is the length the server reported, not the number of bytes copied. With a short or absent
  // buffer it can exceed what was received, which lets the caller see how much room the name
  // needs.
  if (NameLengthPtr != nullptr) *NameLengthPtr = name_length;
  // A negative size is stored as 0. Cast directly, -4 would become 18446744073709551612 in a
  // 64-bit SQLULEN and be taken for a huge column.
  if (ColumnSizePtr != nullptr) *ColumnSizePtr = static_cast<SQLULEN>(size < 0 ? 0 : size);
  if (DecimalDigitsPtr != nullptr) *DecimalDigitsPtr = digits;
  if (NullablePtr != nullptr) *NullablePtr = nullable;
  // The name as received, which need not end in a NUL.
  VABC_TRACE(VABLOG_DETAIL, "\tColumn:%u Name:%.*s Type:%d Size:%lu DD:%d N:%d\n", ColumnNumber,
             static_cast<int>(capacity), capacity > 0 ? reinterpret_cast<const char*>(ColumnName) : "", type,
             static_cast<unsigned long>(size < 0 ? 0 : size), digits, nullable);
  // The type is stored last, after the detail trace has logged the server's own value. With the
  // option bit set, a column the server calls -9 is traced as -9 and handed to the application as
  // 12.
  if (DataTypePtr != nullptr) {
    SQLSMALLINT shown = type;
    if ((dbc->option_bits & VABC_OPT_DISGUISEWIDE) != 0) {
      shown = narrow_type(type);
      VABC_TRACE(VABLOG_FETCH, "\tDisguising Wide\n");
      if (shown != type) VABC_TRACE(VABLOG_FETCH, "\t%d disguised as %d\n", type, shown);
    }
    *DataTypePtr = shown;
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLDescribeCol()=%d\n", rc);
  return rc;
}

extern "C" SQLRETURN vab_SQLColAttribute(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                         SQLUSMALLINT FieldIdentifier, SQLPOINTER CharacterAttributePtr,
                                         SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr,
                                         SQLLEN* NumericAttributePtr) {
  VABC_TRACE(VABLOG_ENTRY, "SQLColAttribute(%p,%u,%u,%p,%d,%p,%p)\n", StatementHandle, ColumnNumber,
             FieldIdentifier, CharacterAttributePtr, BufferLength, static_cast<void*>(StringLengthPtr),
             static_cast<void*>(NumericAttributePtr));
  SQLRETURN rc = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(StatementHandle, "ColAttribute", &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  // The two tests split the fields into text, number and unknown. Everything below relies on a
  // field that is not text being numeric.
  const bool text = character_attribute(FieldIdentifier);
  if (!text && !numeric_attribute(FieldIdentifier)) {
    vabc_post(&stmt->errors, dbc, 0, nullptr, "HY091", "Invalid descriptor field identifier");
    return SQL_ERROR;
  }
  // The length matters only for text, so a numeric request may carry any value in it. SQL_NTS is
  // let through although it is negative.
  if (text && BufferLength < 0 && BufferLength != SQL_NTS) {
    vabc_post(&stmt->errors, dbc, 0, nullptr, "HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  // A numeric attribute touches no character buffer; a text one no number.
  char* buffer = text ? static_cast<char*>(CharacterAttributePtr) : nullptr;
  int32_t capacity = text ? capacity_of(buffer, BufferLength) : 0;
  int16_t length = 0;
  // The wire value is signed, so a -1 from the server is still -1 after widening to a 64-bit
  // SQLLEN. Filling only the lower half of the application's cell would leave stale upper bytes.
  int32_t number = 0;
  rc = static_cast<SQLRETURN>(sql_col_attribute(dbc->rpc_link, stmt->remote_stmt, ColumnNumber, FieldIdentifier,
                                                &capacity, capacity > 0 ? buffer : nullptr,
                                                static_cast<int16_t>(capacity), &length, &number));
  if (!SQL_SUCCEEDED(rc)) {
    vabc_exchange_failed(&stmt->errors, dbc, rc);
  } else if (text) {
    // The length is stored for text only. A numeric request leaves the caller's StringLengthPtr
    // cell untouched, just as a text request leaves NumericAttributePtr untouched.
    if (StringLengthPtr != nullptr) *StringLengthPtr = length;
  } else if (NumericAttributePtr != nullptr) {
    *NumericAttributePtr = number;  // widened into the whole cell
  }
  if (SQL_SUCCEEDED(rc) && (vablog & VABLOG_FETCH) != 0) {
    // The logger takes a pointer to a full SQLLEN, so the 32-bit number is widened into a local. A
    // null pointer tells it that the attribute was text.
    const SQLLEN wide = number;
    log_col_attribute(ColumnNumber, FieldIdentifier, capacity > 0 ? buffer : nullptr, text ? nullptr : &wide);
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLColAttribute(...)=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLColAttribute(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                           SQLUSMALLINT FieldIdentifier, SQLPOINTER CharacterAttributePtr,
                                           SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr,
                                           SQLLEN* NumericAttributePtr) {
  // The work is done under a second name with C linkage, so both entry points behave alike and
  // changes belong in vab_SQLColAttribute.
  return vab_SQLColAttribute(StatementHandle, ColumnNumber, FieldIdentifier, CharacterAttributePtr, BufferLength,
                             StringLengthPtr, NumericAttributePtr);
}

VABC_API SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber,
                                            SQLSMALLINT* DataTypePtr, SQLULEN* ParameterSizePtr,
                                            SQLSMALLINT* DecimalDigitsPtr, SQLSMALLINT* NullablePtr) {
  VABC_TRACE(VABLOG_ENTRY, "SQLDescribeParam(%p,%u,%p,%p,%p,%p)\n", StatementHandle, ParameterNumber,
             static_cast<void*>(DataTypePtr), static_cast<void*>(ParameterSizePtr),
             static_cast<void*>(DecimalDigitsPtr), static_cast<void*>(NullablePtr));
  SQLRETURN rc = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(StatementHandle, "DescribeParam", &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  // Parameters are numbered from 1, so 0 is refused before the cache or the server is asked.
  if (ParameterNumber == 0) {
    vabc_post(&stmt->errors, dbc, 0, nullptr, "07009", "Invalid descriptor index");
    VABC_TRACE(VABLOG_EXIT, "-SQLDescribeParam()=SQL_ERROR (ParameterNumber < 1)\n");
    return SQL_ERROR;
  }
  SQLSMALLINT type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  // Numbers beyond the cache's int16 are never cached: the server answers.
  rc = SQL_ERROR;
  // The bound keeps the cast below from wrapping: parameter 40000 would turn into -25536 as an
  // int16 and look up the wrong entry. Such a number leaves rc at SQL_ERROR and goes straight to
  // the server.
  if (stmt->param_descriptions != nullptr && ParameterNumber <= INT16_MAX) {
    rc = static_cast<SQLRETURN>(retrieve_param_description(stmt, static_cast<int16_t>(ParameterNumber), &type,
                                                           &size, &digits, &nullable));
  }
  // No cache, a number out of its range and a failed lookup all arrive here with rc unsuccessful.
  // A cached answer skips this block and costs no exchange with the server.
  if (!SQL_SUCCEEDED(rc)) {
    // The wire's size is 32 bits while SQLULEN may be 64, so the server fills separate locals
    // which are then copied over, rather than writing through a pointer to the wider type.
    int16_t t = 0, d = 0, n = 0;
    int32_t s = 0;
    rc = static_cast<SQLRETURN>(
        sql_describe_param(dbc->rpc_link, stmt->remote_stmt, ParameterNumber, &t, &s, &d, &n));
    if (!SQL_SUCCEEDED(rc)) {
      vabc_exchange_failed(&stmt->errors, dbc, rc);
      VABC_TRACE(VABLOG_BIND, "\tServer/Driver's SQLDescribeParam failed\n");
      VABC_TRACE(VABLOG_EXIT, "-SQLDescribeParam()=%d\n", rc);
      return rc;
    }
    type = t;
    // As for columns, a negative size becomes 0 instead of wrapping to a huge unsigned number.
    size = static_cast<SQLULEN>(s < 0 ? 0 : s);
    digits = d;
    nullable = n;
  }
  // Both sources meet here, so the outputs are stored the same way whether the values came from
  // the cache or the server. Each pointer is optional.
  if (DataTypePtr != nullptr) *DataTypePtr = type;
  if (ParameterSizePtr != nullptr) *ParameterSizePtr = size;
  if (DecimalDigitsPtr != nullptr) *DecimalDigitsPtr = digits;
  if (NullablePtr != nullptr) *NullablePtr = nullable;
  if (DataTypePtr != nullptr) VABC_TRACE(VABLOG_DETAIL, "\tData Type: %d\n", type);
  if (ParameterSizePtr != nullptr) VABC_TRACE(VABLOG_DETAIL, "\tSize: %lu\n", static_cast<unsigned long>(size));
  if (DecimalDigitsPtr != nullptr) VABC_TRACE(VABLOG_DETAIL, "\tDecimal Digits: %d\n", digits);
  if (NullablePtr != nullptr) VABC_TRACE(VABLOG_DETAIL, "\tNullable: %d\n", nullable);
  VABC_TRACE(VABLOG_EXIT, "-SQLDescribeParam()=%d\n", rc);
  return rc;
}
