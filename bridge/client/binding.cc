// SQLBindCol and SQLBindParameter of the client. Each binding is made twice:
// the server binds buffers of its own of the same types and sizes, told only
// whether each pointer is there, and the client keeps the whole binding,
// pointers included, in its ARD, or APD and IPD, for the transfers at fetch
// and execution time.
#include <climits>

#include "bridge/client/vabc.h"
#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"
#include "bridge/common/vab_types.h"

namespace {

// The highest record number a descriptor's 16-bit record count can hold.
constexpr SQLUSMALLINT kMaxRecord = SHRT_MAX - 1;

}  // namespace

// TYPE, CONCISE_TYPE and DATETIME_INTERVAL_CODE of a record bound with the
// type; mode 1 for C types, 2 for SQL types.
extern "C" void set_type_codes(vabc_desc_rec* rec, SQLSMALLINT type, uint32_t mode) {
  rec->concise_type = type;
  rec->type = type;
  SQLSMALLINT code = rec->datetime_interval_code;
  const bool c = mode == 1;
  if ((c ? is_c_dt_type(type) : is_sql_dt_type(type)) != 0) {
    set_dt_codes_from_a_type(type, &rec->type, &rec->concise_type, &code, mode);
  } else if ((c ? is_c_interval_type(type) : is_sql_interval_type(type)) != 0) {
    set_interval_codes_from_a_type(type, &rec->type, &rec->concise_type, &code, mode);
  }
  rec->datetime_interval_code = code;
}

namespace {

// The application's side of a binding in its ARD or APD record.
void record_binding(vabc_desc_rec* rec, SQLSMALLINT c_type, SQLPOINTER data, SQLLEN length, SQLLEN* indicator) {
  set_type_codes(rec, c_type, 1);
  rec->data_ptr = data;
  rec->octet_length = length;
  rec->octet_length_ptr = indicator;
  rec->indicator_ptr = indicator;
  rec->split_indicators = 0;  // the server shares one array too
}

// COUNT after a binding of record n: raised to n, or the unbound records at
// the top dropped.
void adjust_count(vabc_desc* desc, SQLUSMALLINT n, bool bound) {
  if (bound) {
    if (desc->count < static_cast<int16_t>(n)) desc->count = static_cast<int16_t>(n);
  } else {
    vabc_release_desc_recs(desc, 0, 0);
  }
}

// Grows the descriptor to hold record n; false when it could not.
bool holds(vabc_desc* desc, SQLUSMALLINT n) {
  if (static_cast<int32_t>(n) < desc->allocated_records) return true;
  return vabc_expand_desc_recs(desc, static_cast<int16_t>(n)) != nullptr;
}

const char* direction(SQLSMALLINT io, SQLSMALLINT wanted, const char* name) {
  return io == wanted ? name : "";
}

SQLRETURN refuse(vab_stmt* stmt, vabc_dbc* dbc, const char* subclass, const char* state,
                 const char* text, const char* function, const char* reason) {
  vabc_post(&stmt->errors, dbc, 0, subclass, state, "%s", text);
  VABC_TRACE(VABLOG_EXIT, "-%s()=SQL_ERROR (%s)\n", function, reason);
  return SQL_ERROR;
}

}  // namespace

extern "C" SQLRETURN vab_SQLBindCol(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT target_type,
                                    SQLPOINTER target, SQLLEN buffer_length, SQLLEN* indicator,
                                    int32_t internal) {
  VABC_TRACE(VABLOG_ENTRY, "SQLBindCol(%p,%u,%d,%p,%ld,%p)\n", handle, column, target_type, target,
             static_cast<long>(buffer_length), static_cast<void*>(indicator));
  SQLRETURN refusal = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(handle, "BindCol", &refusal);
  if (dbc == nullptr) return refusal;
  auto* stmt = static_cast<vab_stmt*>(handle);
  if (column == 0 && target_type != SQL_C_BOOKMARK && target_type != SQL_C_VARBOOKMARK) {
    return refuse(stmt, dbc, nullptr, "07006", "Restricted data type attribute violation", "SQLBindCol",
                  "Column 0 but not a bookmark type");
  }
  // The server's buffer length travels in 32 bits.
  if (buffer_length < 0 || buffer_length > INT32_MAX) {
    return refuse(stmt, dbc, nullptr, "HY090", "Invalid string or buffer length", "SQLBindCol",
                  "negative BufferLength");
  }
  if (column > kMaxRecord) {
    return refuse(stmt, dbc, nullptr, "07009", "Invalid descriptor index", "SQLBindCol", "column number");
  }
  vabc_desc* ard = vabc_stmt_desc(stmt, &vab_stmt::ard);
  vabc_desc* ird = ard != nullptr ? vabc_stmt_desc(stmt, &vab_stmt::ird) : nullptr;
  if (ird == nullptr) return SQL_ERROR;
  if (!holds(ard, column) || !holds(ird, column)) {
    return refuse(stmt, dbc, nullptr, "HY001", "Memory allocation error", "SQLBindCol",
                  "vabc_expand_desc_recs failed");
  }
  if (internal == 0 && (stmt->flags & VAB_STMT_BLOCK_MODE) != 0) {
    vabc_post(&stmt->errors, dbc, VABC_NATIVE_BACK_POINTER, nullptr, "HY000",
              "General error: Already in block-fetch-mode (SQLBindCol)");
    VABC_TRACE(VABLOG_EXIT, "-SQLBindCol()=SQL_ERROR (SQLBindCol in block-fetch-mode)\n");
    return SQL_ERROR;
  }
  const int rc = sql_bind_col(dbc->rpc_link, stmt->remote_stmt, column, target_type, target != nullptr ? 1 : 0,
                              static_cast<int32_t>(buffer_length), indicator != nullptr ? 1 : 0);
  if (!SQL_SUCCEEDED(rc)) {
    vabc_exchange_failed(&stmt->errors, dbc, rc);
    VABC_TRACE(VABLOG_EXIT, "-SQLBindCol()=SQL_ERROR (remote sql_bind_col error)\n");
    return static_cast<SQLRETURN>(rc);
  }
  record_binding(&ard->records[column], target_type, target, buffer_length, indicator);
  adjust_count(ard, column, target != nullptr);
  VABC_TRACE(VABLOG_EXIT, "-SQLBindCol()=%d\n", rc);
  return static_cast<SQLRETURN>(rc);
}

VABC_API SQLRETURN SQL_API SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                      SQLSMALLINT TargetType, SQLPOINTER TargetValue, SQLLEN BufferLength,
                                      SQLLEN* StrLen_or_Ind) {
  return vab_SQLBindCol(StatementHandle, ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind, 0);
}

VABC_API SQLRETURN SQL_API SQLBindParameter(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber,
                                            SQLSMALLINT InputOutputType, SQLSMALLINT ValueType,
                                            SQLSMALLINT ParameterType, SQLULEN ColumnSize,
                                            SQLSMALLINT DecimalDigits, SQLPOINTER ParameterValuePtr,
                                            SQLLEN BufferLength, SQLLEN* StrLen_or_IndPtr) {
  const SQLSMALLINT io = InputOutputType;
  VABC_TRACE(VABLOG_ENTRY, "SQLBindParameter(%p,%u,%d(%s:%s:%s),%d,%d,%lu,%d,%p,%ld,%p)\n", StatementHandle,
             ParameterNumber, io, direction(io, SQL_PARAM_INPUT, "Input"),
             direction(io, SQL_PARAM_OUTPUT, "Output"), direction(io, SQL_PARAM_INPUT_OUTPUT, "Input/Output"),
             ValueType, ParameterType, static_cast<unsigned long>(ColumnSize), DecimalDigits, ParameterValuePtr,
             static_cast<long>(BufferLength), static_cast<void*>(StrLen_or_IndPtr));
  SQLRETURN refusal = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(StatementHandle, "BindParameter", &refusal);
  if (dbc == nullptr) return refusal;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  const char* f = "SQLBindParameter";
  if (ParameterNumber == 0 || ParameterNumber > kMaxRecord) {
    return refuse(stmt, dbc, nullptr, "07009", "Invalid descriptor index", f, "negative ParameterNumber");
  }
  if (io != SQL_PARAM_INPUT && io != SQL_PARAM_INPUT_OUTPUT && io != SQL_PARAM_OUTPUT) {
    return refuse(stmt, dbc, "ODBC 3.0", "HY105", "Invalid parameter type", f, "invalid InputOutputType");
  }
  if (io != SQL_PARAM_OUTPUT && ParameterValuePtr == nullptr && StrLen_or_IndPtr == nullptr) {
    return refuse(stmt, dbc, nullptr, "HY009", "Invalid use of null pointer", f, "inconsistent parameters");
  }
  if (valid_c_type(ValueType) != 0) {
    return refuse(stmt, dbc, nullptr, "HY003", "Invalid application buffer type", f, "not a valid C type");
  }
  if (valid_sql_type(ParameterType) != 0) {
    return refuse(stmt, dbc, nullptr, "HY004", "Invalid SQL data type", f, "not a valid SQL type");
  }
  // The server's buffer length travels in 32 bits.
  if (BufferLength < 0 || BufferLength > INT32_MAX) {
    return refuse(stmt, dbc, nullptr, "HY090", "Invalid string or buffer length", f, "BufferLength");
  }
  vabc_desc* apd = vabc_stmt_desc(stmt, &vab_stmt::apd);
  vabc_desc* ipd = apd != nullptr ? vabc_stmt_desc(stmt, &vab_stmt::ipd) : nullptr;
  if (ipd == nullptr) return SQL_ERROR;
  if (!holds(apd, ParameterNumber)) {
    return refuse(stmt, dbc, nullptr, "HY001", "Memory allocation error", f, "failed to expand apd");
  }
  if (!holds(ipd, ParameterNumber)) {
    return refuse(stmt, dbc, nullptr, "HY001", "Memory allocation error", f, "failed to expand ipd");
  }
  // A size beyond 32 bits reaches the server as the largest it can hold.
  const int32_t size = ColumnSize > static_cast<SQLULEN>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(ColumnSize);
  const int rc = sql_bind_parameter(dbc->rpc_link, stmt->remote_stmt, ParameterNumber, io, ValueType,
                                    ParameterType, ParameterValuePtr != nullptr ? 1 : 0, size, DecimalDigits,
                                    static_cast<int32_t>(BufferLength), StrLen_or_IndPtr != nullptr ? 1 : 0);
  if (!SQL_SUCCEEDED(rc)) {
    vabc_exchange_failed(&stmt->errors, dbc, rc);
    VABC_TRACE(VABLOG_EXIT, "-SQLBindParameter()=%d (remote call)\n", rc);
    return static_cast<SQLRETURN>(rc);
  }
  if (io != SQL_PARAM_INPUT) stmt->flags &= ~VAB_STMT_NO_OUTPUT_PARAMS;
  record_binding(&apd->records[ParameterNumber], ValueType, ParameterValuePtr, BufferLength, StrLen_or_IndPtr);
  vabc_desc_rec* i = &ipd->records[ParameterNumber];
  i->parameter_type = io;
  set_type_codes(i, ParameterType, 2);
  i->length = static_cast<SQLLEN>(size);
  const bool digits = ParameterType == SQL_TYPE_TIME || ParameterType == SQL_TYPE_TIMESTAMP ||
                      ParameterType == SQL_NUMERIC || ParameterType == SQL_DECIMAL ||
                      is_sql_interval_type(ParameterType) != 0;
  i->precision = digits ? DecimalDigits : static_cast<int16_t>(size > SHRT_MAX ? SHRT_MAX : size);
  // An output parameter may be bound without pointers; it still counts.
  const bool bound = ParameterValuePtr != nullptr || StrLen_or_IndPtr != nullptr || io == SQL_PARAM_OUTPUT;
  adjust_count(apd, ParameterNumber, bound);
  // The IPD's records hold no pointers: it counts what the APD counts.
  ipd->count = apd->count;
  VABC_TRACE(VABLOG_EXIT, "-SQLBindParameter(...)=%d\n", rc);
  return static_cast<SQLRETURN>(rc);
}
