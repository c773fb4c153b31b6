// Parameters sent at execution time: SQLParamData names the parameter the
// server waits for, SQLPutData sends its data, a fixed-size value in the
// typed fields of its put data procedure and any other value as bytes.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "bridge/client/vabc.h"
#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_execution.h"
#include "bridge/client/vabc_stubs.h"
#include "bridge/common/vab_pack.h"
#include "bridge/common/vab_types.h"

namespace {

// Feeds parameter values to a statement that the server has paused during execution. The two entry
// points are tied together by stmt->param_need_data: SQLParamData stores the number the server
// asks for, SQLPutData reads it, and -1 means that none is awaited. The application alternates
// between them until SQLParamData returns something other than SQL_NEED_DATA. SQLPutData takes the
// C type from the parameter's APD record, or derives it from the IPD record, and send_value picks
// the remote procedure for it. SQLPutData makes all its argument and descriptor checks before it
// sends anything.
SQLRETURN refused(vab_stmt* stmt, vabc_dbc* dbc, int32_t native, const char* state, const char* text,
                  const char* function, const char* reason) {
  vabc_post(&stmt->errors, dbc, native, nullptr, state, "%s", text);
  VABC_TRACE(VABLOG_EXIT, "-%s()=SQL_ERROR (%s)\n", function, reason);
  return SQL_ERROR;
}

// Record n of a descriptor when the descriptor holds it.
vabc_desc_rec* record(vabc_desc* desc, int32_t n) {
  // Slot 0 is no parameter, and allocated_records counts it: with 4 slots only 1 to 3 pass.
  if (n < 1 || n >= desc->allocated_records) return nullptr;
  vabc_desc_rec* rec = &desc->records[n];
  return vabc_chk_handle(VABC_LIST_DESC_REC, rec) == 0 ? rec : nullptr;
}

// Frees what a packer allocated when the call ends.
struct Packed {
  // What each buffer holds depends on the packer: pack_dates puts the year in a, while
  // pack_timestamps puts it in b and the fraction in c.
  void* a = nullptr;
  void* b = nullptr;
  void* c = nullptr;
  int32_t la = 0, lb = 0, lc = 0;
  // Declared explicitly because the deleted copy constructor suppresses the implicit default one.
  // Copying is barred since two copies would free the same buffers.
  Packed() = default;
  Packed(const Packed&) = delete;
  Packed& operator=(const Packed&) = delete;
  // Runs after the return expression has been evaluated, so in "return put_data_...(p.a)" the
  // buffers live until the remote call is over. Buffers never filled are NULL, which free accepts.
  ~Packed() {
    std::free(a);
    std::free(b);
    std::free(c);
  }
};

// The bytes a variable-length value of the C type takes: the length given,
// or for SQL_NTS up to and with its NUL.
int32_t variable_bytes(SQLSMALLINT c_type, const void* data, SQLLEN length) {
  // The cast is lossless because SQLPutData has already refused lengths above INT32_MAX.
  if (length != SQL_NTS) return static_cast<int32_t>(length);
  if (data == nullptr) return 0;
  if (c_type == SQL_C_WCHAR) {
    const auto* w = static_cast<const SQLWCHAR*>(data);
    size_t n = 0;
    while (w[n] != 0) ++n;
    // Counts units first, then converts to bytes with the terminator: two characters in a 2-byte
    // SQLWCHAR give (2 + 1) * 2 = 6.
    return static_cast<int32_t>((n + 1) * sizeof(SQLWCHAR));
  }
  // "abc" gives 4, the NUL included.
  return static_cast<int32_t>(std::strlen(static_cast<const char*>(data)) + 1);
}

// One value sent with the put data procedure of its C type.
int send_value(vab_stmt* stmt, vabc_dbc* dbc, SQLSMALLINT c_type, SQLPOINTER data, int32_t bytes,
               int32_t indicator) {
  RPCHandle* link = dbc->rpc_link;
  const uint32_t remote = stmt->remote_stmt;
  Packed p;
  int packed = 0;
  const char* packer = nullptr;
  // The fixed-size forms read nothing of a NULL DataPtr.
  switch (c_type) {
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: {
      int32_t v = 0;
      // memcpy copes with any alignment of the application's buffer and keeps the bits of unsigned
      // values: 4294967295 travels as -1. Without data, v stays 0 and the indicator tells the
      // server what is meant.
      if (data != nullptr) std::memcpy(&v, data, sizeof v);
      return put_data_integer(link, remote, v, indicator);
    }
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: {
      int16_t v = 0;
      if (data != nullptr) std::memcpy(&v, data, sizeof v);
      return put_data_smallint(link, remote, v, indicator);
    }
    case SQL_C_FLOAT: {
      float v = 0;
      if (data != nullptr) std::memcpy(&v, data, sizeof v);
      return put_data_float(link, remote, v, indicator);
    }
    case SQL_C_DOUBLE: {
      double v = 0;
      if (data != nullptr) std::memcpy(&v, data, sizeof v);
      return put_data_double(link, remote, v, indicator);
    }
    case SQL_C_NUMERIC:
      // The packers work on arrays; one element is passed here, and 0 means success.
      packed = pack_numerics(stmt, static_cast<const SQL_NUMERIC_STRUCT*>(data), 1, &p.a, &p.la, 0);
      if (packed == 0) return put_data_numeric(link, remote, p.la, p.a, indicator);
      packer = "pack_numerics";
      break;
    case SQL_C_DATE: case SQL_C_TYPE_DATE:
      packed = pack_dates(stmt, static_cast<const SQL_DATE_STRUCT*>(data), 1, &p.a, &p.la, &p.b, &p.lb, 0);
      if (packed == 0) {
        int16_t year = 0;
        // The year travels as a separate argument, and the remaining date fields go as the 16-bit
        // array in b.
        std::memcpy(&year, p.a, sizeof year);
        return put_data_date(link, remote, year, static_cast<const int16_t*>(p.b), indicator);
      }
      packer = "pack_dates";
      break;
    case SQL_C_TIME: case SQL_C_TYPE_TIME:
      packed = pack_times(stmt, static_cast<const SQL_TIME_STRUCT*>(data), 1, &p.a, &p.la, 0);
      if (packed == 0) return put_data_time(link, remote, static_cast<const int16_t*>(p.a), indicator);
      packer = "pack_times";
      break;
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP:
      packed = pack_timestamps(stmt, static_cast<const SQL_TIMESTAMP_STRUCT*>(data), 1, &p.a, &p.la, &p.b,
                               &p.lb, &p.c, &p.lc, 0);
      if (packed == 0) {
        int16_t year = 0;
        int32_t fraction = 0;
        // The order differs from the date case: a is the 16-bit field array, b the year and c the
        // fraction.
        std::memcpy(&year, p.b, sizeof year);
        std::memcpy(&fraction, p.c, sizeof fraction);
        return put_data_timestamp(link, remote, year, static_cast<const int16_t*>(p.a), fraction, indicator);
      }
      packer = "pack_timestamps";
      break;
    default:
      // The interval types are recognised by a function rather than by case labels. Any type that
      // is no interval leaves this block and is sent as plain bytes.
      if (is_c_interval_type(c_type) != 0) {
        packed = pack_intervals(stmt, static_cast<const SQL_INTERVAL_STRUCT*>(data), 1, &p.a, &p.la, &p.b,
                                &p.lb, 0);
        if (packed == 0) {
          // The procedure takes five field words whatever the interval holds.
          int32_t fields[5] = {};
          // Copies the smaller of la and the 20 bytes of fields, so neither buffer is overrun.
          // With la = 8 two words are filled and the other three stay 0.
          std::memcpy(fields, p.a, static_cast<size_t>(p.la) < sizeof fields ? static_cast<size_t>(p.la)
                                                                               : sizeof fields);
          return put_data_interval(link, remote, fields, static_cast<const int16_t*>(p.b), indicator);
        }
        // This code alone has a diagnostic of its own; other packer failures leave the switch for
        // the common exit.
        if (packed == -2) {
          vabc_post(&stmt->errors, dbc, 14, nullptr, "HY000", "General error: Invalid interval type");
          return set_return_code(&stmt->errors, SQL_ERROR);
        }
        packer = "pack_intervals";
        break;
      }
      // The only procedure that uses the byte count; the typed ones have a size fixed by their
      // arguments.
      return sql_put_data(link, remote, bytes, data, indicator);
  }
  // Reached only after a packer failed, since every other path has returned, so packer is set.
  VABC_TRACE(VABLOG_EXIT, "-SQLPutData()=SQL_ERROR (%s error)\n", packer);
  const int stored = stmt->errors.return_code;
  // A return code already stored on the statement wins, unless it is SQL_SUCCESS; otherwise the
  // failure is reported as SQL_ERROR.
  return (stmt->errors.flags & VAB_DIAG_RETURN_CODE_SET) != 0 && stored != SQL_SUCCESS ? stored : SQL_ERROR;
}

}  // namespace

VABC_API SQLRETURN SQL_API SQLParamData(SQLHSTMT StatementHandle, SQLPOINTER* Value) {
  VABC_TRACE(VABLOG_ENTRY, "SQLParamData(%p,%p)\n", StatementHandle, static_cast<void*>(Value));
  const char* f = "SQLParamData";
  SQLRETURN refusal = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(StatementHandle, "ParamData", &refusal);
  if (dbc == nullptr) return refusal;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  int16_t parameter = 0;
  int rc = sql_param_data(dbc->rpc_link, stmt->remote_stmt, &parameter);
  SQLPOINTER given = nullptr;
  // Tested first because SQL_SUCCEEDED does not cover SQL_NEED_DATA, which would end up in the
  // failure branch.
  if (rc == SQL_NEED_DATA) {
    vabc_desc* apd = vabc_stmt_desc(stmt, &vab_stmt::apd);
    if (apd == nullptr) {
      VABC_TRACE(VABLOG_EXIT, "-SQLParamData()=SQL_ERROR (invlaid descriptor handle)\n");
      return SQL_ERROR;
    }
    // A number the server gives is used only when it names a bound record.
    if (parameter < 1 || parameter > apd->count) {
      vabc_post(&stmt->errors, dbc, 18, nullptr, "HY000", "General error: Parameter not bound (ParamData)");
      VABC_TRACE(VABLOG_EXIT, "-SQLParamData()=SQL_ERROR (parameter %u not bound)\n",
                 static_cast<unsigned>(static_cast<uint16_t>(parameter)));
      return SQL_ERROR;
    }
    // A number within count does not yet prove a usable record, so the slot and its handle are
    // checked as well.
    vabc_desc_rec* rec = record(apd, parameter);
    if (rec == nullptr) {
      return refused(stmt, dbc, VABC_NATIVE_HANDLE_LIST, "HY000",
                     "General error: Internal descriptor record invalid", f, "invalid descriptor record handle");
    }
    // The bound pointer is handed back as it stands and never read here: in ODBC the application
    // may bind any value it recognises the parameter by.
    given = rec->data_ptr;
    if (Value != nullptr) *Value = given;
    // Stored only after every check has passed, so SQLPutData never sees a number that was refused
    // here.
    stmt->param_need_data = parameter;
  } else if (SQL_SUCCEEDED(rc)) {
    // Execution is complete, so a later SQLPutData gets HY010.
    stmt->param_need_data = -1;
    vabc_new_result_set(stmt, 1, rc);
    // The returned code replaces the server's, so the application sees the outcome of this step as
    // well.
    rc = vabc_after_execution(stmt, dbc, rc, false);
  } else {
    vabc_exchange_failed(&stmt->errors, dbc, rc);
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLParamData()=%d (returned parameter: %p)\n", rc, given);
  return static_cast<SQLRETURN>(rc);
}

VABC_API SQLRETURN SQL_API SQLPutData(SQLHSTMT StatementHandle, SQLPOINTER Data, SQLLEN StrLen_or_Ind) {
  VABC_TRACE(VABLOG_ENTRY, "SQLPutData(%p,%p,%ld)\n", StatementHandle, Data, static_cast<long>(StrLen_or_Ind));
  const char* f = "SQLPutData";
  SQLRETURN refusal = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(StatementHandle, "PutData", &refusal);
  if (dbc == nullptr) return refusal;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  const SQLLEN ind = StrLen_or_Ind;
  // Without data only three indicators make sense: length 0, SQL_NULL_DATA and SQL_DEFAULT_PARAM.
  // NULL with a length of 10 is refused.
  if (Data == nullptr && ind != 0 && ind != SQL_NULL_DATA && ind != SQL_DEFAULT_PARAM) {
    return refused(stmt, dbc, 0, "HY009", "Invalid use of null pointer", f,
                   "invalid NULL DataPtr & StrLen_or_Ind combination");
  }
  // The length crosses in 32 bits.
  if (Data != nullptr && ((ind < 0 && ind != SQL_NTS && ind != SQL_NULL_DATA) || ind > INT32_MAX)) {
    // SQL_DEFAULT_PARAM is negative and not among the exceptions, so it is accepted only with a
    // NULL Data.
    return refused(stmt, dbc, 0, "HY090", "Invalid string or buffer length", f,
                   "invalid DataPtr & StrLen_or_Ind combination");
  }
  if (stmt->param_need_data == -1) {
    return refused(stmt, dbc, 0, "HY010", "Function sequence error", f, "not currently processing a parameter");
  }
  vabc_desc* apd = vabc_stmt_desc(stmt, &vab_stmt::apd, " (ParamData)");
  // The IPD is looked up only when the APD was found, so the single test below covers both.
  vabc_desc* ipd = apd != nullptr ? vabc_stmt_desc(stmt, &vab_stmt::ipd, " (ParamData)") : nullptr;
  if (ipd == nullptr) {
    VABC_TRACE(VABLOG_EXIT, "-SQLPutData()=SQL_ERROR (invalid APD)\n");
    return SQL_ERROR;
  }
  const int32_t parameter = stmt->param_need_data;
  // Checked again although SQLParamData did so, because the APD's count can change between the two
  // calls.
  if (parameter > apd->count) {
    vabc_post(&stmt->errors, dbc, 16, nullptr, "HY000", "General error: Parameter not bound (ParamData)");
    VABC_TRACE(VABLOG_EXIT, "-SQLPutData()=SQL_ERROR (invalid current parameter %d)\n", parameter);
    return SQL_ERROR;
  }
  vabc_desc_rec* a = record(apd, parameter);
  vabc_desc_rec* i = record(ipd, parameter);
  if (a == nullptr || i == nullptr) {
    return refused(stmt, dbc, VABC_NATIVE_HANDLE_LIST, "HY000",
                   "General error: Internal descriptor record (ParamData)", f, "invalid APD/IPD record");
  }
  SQLSMALLINT c_type = a->concise_type;
  if (c_type == SQL_C_DEFAULT) {
    SQLUSMALLINT default_type = 0;
    // SQL_C_DEFAULT leaves the choice to the parameter's SQL type, which only the IPD record
    // knows. A nonzero result means that no C type could be derived.
    if (sqltype2ctype(i->concise_type, &default_type) != 0) {
      vabc_post(&stmt->errors, dbc, VABC_NATIVE_HANDLE_LIST, nullptr, "HY000",
                "General error: Cannot determine length of datatype %d, OctetLength=%ld (SQLPutData)",
                i->concise_type, 0L);
      VABC_TRACE(VABLOG_EXIT, "-SQLPutData()=SQL_ERROR (sqltype2ctype error)\n");
      return SQL_ERROR;
    }
    c_type = static_cast<SQLSMALLINT>(default_type);
  }
  int32_t bytes = 0;
  // A NULL or default value has no bytes, so its type length is not looked up and cannot cause a
  // refusal.
  if (ind != SQL_NULL_DATA && ind != SQL_DEFAULT_PARAM) {
    // Negative means an unknown type and ends the call; 0 is treated as variable length, and a
    // positive value is the size sent whatever length the application gave.
    const int32_t fixed = get_type_len(c_type, 0, 0);
    if (fixed < 0) {
      vabc_post(&stmt->errors, dbc, VABC_NATIVE_HANDLE_LIST, nullptr, "HY000",
                "General error: Cannot determine length of datatype %d, OctetLength=%ld (SQLPutData)", c_type, 0L);
      VABC_TRACE(VABLOG_EXIT, "-SQLPutData()=SQL_ERROR (get_type_len error)\n");
      return SQL_ERROR;
    }
    // Variable-length data (character, binary, and SQL_C_DEFAULT of those)
    // sends the bytes the application names.
    bytes = c_type == SQL_C_CHAR || c_type == SQL_C_BINARY || fixed == 0 ? variable_bytes(c_type, Data, ind)
                                                                         : fixed;
  }
  // The indicator fits in 32 bits: with data its upper bound was checked above, and without data
  // only the three special values get here.
  const int rc = send_value(stmt, dbc, c_type, Data, bytes, static_cast<int32_t>(ind));
  if (!SQL_SUCCEEDED(rc)) vabc_exchange_failed(&stmt->errors, dbc, rc);
  VABC_TRACE(VABLOG_EXIT, "-SQLPutData()=%d\n", rc);
  return static_cast<SQLRETURN>(rc);
}
