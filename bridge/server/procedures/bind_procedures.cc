// Binding columns and parameters to buffers of the server, and the integer
// statement attributes, among them the array sizes that grow those buffers
// and the pointer attributes for which the server hands the driver a buffer
// of its own. The client's pointers reach the server only as flags.
//
// The driver manager gets SQLLEN length arrays and SQLULEN cells; a buffer
// the driver is bound to always holds every row the driver may write.
#include <cstdlib>
#include <cstring>

#include "bridge/common/vab_types.h"
#include "bridge/server/handlers/vabs_procs.h"
#include "bridge/server/procedures/vabs_statement.h"
#include "bridge/server/vabs_bound.h"
#include "bridge/server/vabs_handles.h"

namespace {

// This and the four accessors below are plain casts that check nothing, so stmt must already have
// come through vabs_call_stmt. resize_buffers tests its descriptor itself.
connection_t* dbc_of(vab_stmt* stmt) { return static_cast<connection_t*>(stmt->connection); }
vabs_desc* ard_of(vab_stmt* stmt) { return static_cast<vabs_desc*>(stmt->ard); }
vabs_desc* apd_of(vab_stmt* stmt) { return static_cast<vabs_desc*>(stmt->apd); }
vabs_desc* ird_of(vab_stmt* stmt) { return static_cast<vabs_desc*>(stmt->ird); }
vabs_desc* ipd_of(vab_stmt* stmt) { return static_cast<vabs_desc*>(stmt->ipd); }

// The text travels as an argument of a fixed format, so a percent sign in it is harmless. Callers
// return the result directly as their own return code.
SQLRETURN post(vab_stmt* stmt, const char* sqlstate, int32_t native, const char* text) {
  return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", sqlstate, native, "%s", text);
}

// The native code tells the places apart in resize_buffers: 201 for the data buffer, 202 for the
// length array, 203 for a separate indicator array. Elsewhere it stays 0.
SQLRETURN memory_error(vab_stmt* stmt, int32_t native = 0) {
  return post(stmt, "HY001", native, "Memory allocation error");
}

SQLRETURN type_length_error(vab_stmt* stmt, SQLSMALLINT type, SQLLEN octets, const char* name) {
  return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 5,
                   "General error: Cannot determine length of datatype %d, OctetLength=%ld (%s)",
                   type, static_cast<long>(octets), name);
}

// A length array of the rows, zeroed and counted; NULL when refused.
SQLLEN* length_array(SQLULEN rows) {
  size_t bytes = 0;
  // A byte count that vabs_buffer_bytes refuses gives the same NULL as a failed allocation, so
  // callers have one failure to handle and report both as a memory error.
  if (!vabs_buffer_bytes(sizeof(SQLLEN), rows, &bytes)) return nullptr;
  return static_cast<SQLLEN*>(vabs_buffer_alloc(bytes));
}

// A data buffer of rows elements; NULL when refused.
void* data_buffer(size_t element, SQLULEN rows) {
  size_t bytes = 0;
  if (!vabs_buffer_bytes(element, rows, &bytes)) return nullptr;
  return vabs_buffer_alloc(bytes);
}

// The new buffers of a binding: a data buffer of rows elements when data is
// bound, a length array when an indicator is; an SQLRETURN when refused,
// with nothing kept.
SQLRETURN new_buffers(vab_stmt* stmt, int32_t element, bool data, bool indicator, SQLULEN rows,
                      const char* name, void** buffer, SQLLEN** lengths) {
  *buffer = nullptr;
  *lengths = nullptr;
  // element is looked at only when data is bound. A binding with an indicator alone leaves buffer
  // NULL, and the driver is then given the length array by itself.
  if (data) {
    *buffer = data_buffer(static_cast<size_t>(element), rows);
    if (*buffer == nullptr) {
      VABS_TRACE(VABLOG_EXIT, "-%s()=SQL_ERROR (allocating %d bytes for DataPtr)\n", name, element);
      return memory_error(stmt);
    }
  }
  if (indicator) {
    *lengths = length_array(rows);
    if (*lengths == nullptr) {
      // The data buffer made above goes back here, so the caller has nothing to free after a
      // refusal and the old binding is untouched.
      vabs_buffer_free(*buffer);
      *buffer = nullptr;
      VABS_TRACE(VABLOG_EXIT, "-%s()=SQL_ERROR (calloc for OctetLengthPtr failure)\n", name);
      return memory_error(stmt);
    }
  }
  return SQL_SUCCESS;
}

// The record takes the buffers the driver accepted, its old ones freed.
void install(vabs_desc_rec* r, void* buffer, SQLLEN* lengths, SQLULEN rows) {
  // Call this only after the driver has accepted the new buffers: until then it may still write to
  // the old ones, which are freed here. Lengths and indicators become the same array, and
  // resize_buffers recognises that by comparing the two pointers.
  vabs_free_record_buffers(r);
  r->data = buffer;
  r->octet_lengths = lengths;
  r->indicators = lengths;
  r->rows_allocated = rows;
}

// Tells rebind where the column size is kept: in precision for these types, in length for the
// others.
bool is_numeric_sql_type(SQLSMALLINT type) {
  return type == SQL_NUMERIC || type == SQL_DECIMAL || type == SQL_FLOAT || type == SQL_REAL ||
         type == SQL_DOUBLE;
}

// The driver bound again to a record's buffers, after they moved.
SQLRETURN rebind(vab_stmt* stmt, vabs_desc* desc, int n) {
  vabs_desc_rec& r = desc->records[n];
  const auto number = static_cast<SQLUSMALLINT>(n);
  // The descriptor is recognised by its address, so it must be the statement's current ARD or APD.
  // Any other one ends in SQL_ERROR below, with no diagnostic posted here.
  if (desc == ard_of(stmt)) {
    VABS_TRACE(VABLOG_BIND, "\t\tCalling SQLBindCol(%p,%u,%d,%p,%ld,%p)\n", stmt->driver_stmt,
               number, vabs_element_type(&r), r.data, static_cast<long>(r.octet_length),
               static_cast<void*>(r.octet_lengths));
    // The type passed is the one vabs_element_type gives for the record, the same that
    // resize_buffers sizes the elements with, so the buffer and the binding agree.
    return SQLBindCol(stmt->driver_stmt, number, vabs_element_type(&r), r.data, r.octet_length,
                      r.octet_lengths);
  }
  if (desc != apd_of(stmt)) return SQL_ERROR;
  vabs_desc* ipd = ipd_of(stmt);
  // A parameter is described in two records of the same number, the buffer in the APD and the SQL
  // type in the IPD. Without the second there is nothing to bind it as.
  if (n >= ipd->records_allocated) return SQL_ERROR;
  const vabs_desc_rec& p = ipd->records[n];
  // Undoes the way s_sql_bind_parameter stores its arguments. A DECIMAL of size 10 with 2 digits
  // is kept as precision 10 and scale 2, and gives size 10 and digits 2 again. A timestamp of size
  // 23 with 3 digits is kept as length 23 and precision 3, and gives 23 and 3.
  const SQLULEN size = is_numeric_sql_type(p.concise_type) ? static_cast<SQLULEN>(p.precision) : p.length;
  const SQLSMALLINT digits =
      p.concise_type == SQL_NUMERIC || p.concise_type == SQL_DECIMAL ? p.scale : p.precision;
  VABS_TRACE(VABLOG_BIND, "\t\tCalling SQLBindParameter(%p,%u,%d,%d,%lu,%d,%p,%ld,%p)\n",
             stmt->driver_stmt, number, vabs_element_type(&r), p.concise_type,
             static_cast<unsigned long>(size), digits, r.data, static_cast<long>(r.octet_length),
             static_cast<void*>(r.octet_lengths));
  return SQLBindParameter(stmt->driver_stmt, number, p.parameter_type, vabs_element_type(&r),
                          p.concise_type, size, digits, r.data, r.octet_length, r.octet_lengths);
}

// A length or indicator array alone also counts as bound, since the driver writes one entry per
// row there too.
bool has_buffers(const vabs_desc_rec& r) {
  return r.data != nullptr || r.octet_lengths != nullptr || r.indicators != nullptr;
}

// The bound buffers of an ARD or APD grown to the rows and bound again; they
// never shrink. 0 or an SQLRETURN.
SQLRETURN resize_buffers(vab_stmt* stmt, vabs_desc* desc, SQLULEN rows) {
  VABS_TRACE(VABLOG_INTERNAL, "\t^%s(%p,%p,%lu)\n", "resize_buffers", static_cast<void*>(stmt),
             static_cast<void*>(desc), static_cast<unsigned long>(rows));
  // The descriptor is tested before any of its fields is read; the records get the same test in
  // the first loop.
  if (vabs_chk_handle(VABS_TYPE_DESC, desc) != 0) {
    return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 5,
                     "General error: Internal server error, invalid descriptor (%s)",
                     "resize_buffers");
  }
  if (rows == 0) {
    return post(stmt, "HY000", 38, "General error: Resizing column/parameter buffers to zero size");
  }
  bool any = false;
  // A first pass checks each record before the second one moves a buffer, so an invalid record is
  // reported while the bindings are still unchanged.
  for (int i = 0; i < desc->records_allocated; ++i) {
    if (vabs_chk_handle(VABS_TYPE_DESC_REC, &desc->records[i]) != 0) {
      return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 5,
                       "General error: Internal server error, invalid descriptor record %d (%s)",
                       i, "resize_buffers");
    }
    any = any || has_buffers(desc->records[i]);
  }
  if (!any) {
    VABS_TRACE(VABLOG_DETAIL, "\t\tno bound columns or parameters found\n");
    return SQL_SUCCESS;
  }
  const connection_t* dbc = dbc_of(stmt);
  vabs_desc* ipd = ipd_of(stmt);
  for (int i = 0; i < desc->records_allocated; ++i) {
    vabs_desc_rec& r = desc->records[i];
    VABS_TRACE(VABLOG_DETAIL, "\t\tChecking if column/parameter %d needs resizing\n", i);
    if (!has_buffers(r)) continue;
    // rows_allocated is the largest size the record has been grown to. A record with 100 rows
    // keeps its buffers when the size falls to 10 and needs no new ones when it rises to 50.
    if (r.rows_allocated >= rows) {
      VABS_TRACE(VABLOG_DETAIL, "\t\tnot resizing downwards\n");
      continue;
    }
    if (r.data != nullptr) {
      // The element of a parameter can depend on the column size it was bound with, which stands
      // in the IPD record of the same number. Columns, and parameters without such a record, are
      // sized by type and octet length alone.
      const int32_t element =
          desc == apd_of(stmt) && i < ipd->records_allocated
              ? vabs_parameter_element(dbc, r, ipd->records[i].length)
              : vabs_element_length(vabs_element_type(&r), r.octet_length);
      // Without a positive element length the bytes for the new rows cannot be worked out, so the
      // resize stops at this record. Records before it keep their larger buffers.
      if (element <= 0) {
        return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 400,
                         "General error: Cannot determine length of datatype %d, OctetLength=%ld, "
                         "column %d (%s)",
                         r.concise_type, static_cast<long>(r.octet_length), i, "resize_buffers");
      }
      // Old and new byte counts come from the same element length. With 8 bytes an element,
      // growing from 10 to 25 rows passes 80 and 200 to vabs_buffer_grow.
      size_t old_bytes = 0;
      size_t bytes = 0;
      vabs_buffer_bytes(static_cast<size_t>(element), r.rows_allocated, &old_bytes);
      if (!vabs_buffer_bytes(static_cast<size_t>(element), rows, &bytes)) return memory_error(stmt, 201);
      void* grown = vabs_buffer_grow(r.data, old_bytes, bytes);
      if (grown == nullptr) return memory_error(stmt, 201);
      r.data = grown;
    }
    // Must be taken before octet_lengths is replaced, because afterwards the two pointers differ
    // even when they were one array. It is also true when both are NULL.
    const bool shared = r.indicators == r.octet_lengths;
    size_t old_bytes = 0;
    size_t bytes = 0;
    vabs_buffer_bytes(sizeof(SQLLEN), r.rows_allocated, &old_bytes);
    if (!vabs_buffer_bytes(sizeof(SQLLEN), rows, &bytes)) return memory_error(stmt, 202);
    if (r.octet_lengths != nullptr) {
      void* grown = vabs_buffer_grow(r.octet_lengths, old_bytes, bytes);
      if (grown == nullptr) return memory_error(stmt, 202);
      r.octet_lengths = static_cast<SQLLEN*>(grown);
      // With one array in both roles the indicator pointer has to follow the move, or it would
      // keep the old address.
      if (shared) r.indicators = r.octet_lengths;
    }
    if (!shared && r.indicators != nullptr) {
      void* grown = vabs_buffer_grow(r.indicators, old_bytes, bytes);
      if (grown == nullptr) return memory_error(stmt, 203);
      r.indicators = static_cast<SQLLEN*>(grown);
      SQLHDESC driver_desc = nullptr;
      const SQLINTEGER which = desc == ard_of(stmt) ? SQL_ATTR_APP_ROW_DESC : SQL_ATTR_APP_PARAM_DESC;
      SQLRETURN rc = SQLGetStmtAttr(stmt->driver_stmt, which, &driver_desc, 0, nullptr);
      if (SQL_SUCCEEDED(rc)) {
        rc = SQLSetDescField(driver_desc, static_cast<SQLSMALLINT>(i), SQL_DESC_INDICATOR_PTR,
                             r.indicators, 0);
      }
      if (!SQL_SUCCEEDED(rc)) return rc;
    }
    // The buffers may have moved, and the driver knows only the addresses of its last binding, so
    // each grown record is bound again before the next one is touched.
    const SQLRETURN rc = rebind(stmt, desc, i);
    if (!SQL_SUCCEEDED(rc)) {
      VABS_TRACE(VABLOG_EXIT, "\t-^%s()=SQL_ERROR (driver SQLBindCol or SQLBindParameter failed)\n",
                 "resize_buffers");
      return rc;
    }
    // Raised only once the driver has taken the buffers. After an earlier return the record still
    // counts as holding the old rows, so a later resize works on it again.
    r.rows_allocated = rows;
  }
  VABS_TRACE(VABLOG_INTERNAL, "\t-^%s()=SQL_SUCCESS\n", "resize_buffers");
  return SQL_SUCCESS;
}

// A status array of 2 x rows bytes; NULL when refused.
SQLUSMALLINT* status_array(SQLULEN rows) {
  size_t bytes = 0;
  if (!vabs_buffer_bytes(sizeof(SQLUSMALLINT), rows, &bytes)) return nullptr;
  // Status arrays come from calloc and are released with std::free, unlike the row buffers, which
  // belong to vabs_buffer_alloc and vabs_buffer_free. The two kinds must not be mixed.
  return static_cast<SQLUSMALLINT*>(std::calloc(1, bytes));
}

// desc must already have a status array holding at least old_rows entries. The callers here make
// sure of the first by testing the pointer.
SQLRETURN resize_status_array(SQLULEN rows, vab_stmt* stmt, SQLINTEGER attribute, vabs_desc* desc,
                              SQLULEN old_rows) {
  SQLUSMALLINT* grown = status_array(rows);
  if (grown == nullptr) return memory_error(stmt);
  // Entries already there are carried over and the added ones stay 0. In an operation array 0 is
  // SQL_ROW_PROCEED or SQL_PARAM_PROCEED, so added rows take part until told otherwise. Growing
  // from 10 to 25 rows copies 20 bytes.
  const SQLULEN kept = old_rows < rows ? old_rows : rows;
  std::memcpy(grown, desc->status_array, static_cast<size_t>(kept) * sizeof(SQLUSMALLINT));
  // The driver is moved to the new array before the old one is freed. If it refuses, it still
  // holds the old address, so the new array is the one to go.
  const SQLRETURN rc = SQLSetStmtAttr(stmt->driver_stmt, attribute, grown, 0);
  if (!SQL_SUCCEEDED(rc)) {
    std::free(grown);
    VABS_TRACE(VABLOG_EXIT,
               "-^resize_status_array()=SQL_ERROR (SQLSetStmtAttr for status array failed)\n");
    return rc;
  }
  std::free(desc->status_array);
  desc->status_array = grown;
  return SQL_SUCCESS;
}

// The status arrays the server gave the driver hold the rows of the
// sizes before a change (old_rows) and are grown to the rows.
SQLRETURN resize_row_status_array(SQLULEN rows, vab_stmt* stmt, vabs_desc* ard, vabs_desc* ird,
                                  SQLULEN old_rows) {
  // No allocated size is kept for status arrays, only the rows before the change. A fall from 100
  // to 10 leaves the array alone, and a later rise to 50 makes a new one of 50 entries, although
  // the old one had room.
  if (rows <= old_rows) return SQL_SUCCESS;
  if (ird->status_array != nullptr) {
    const SQLRETURN rc = resize_status_array(rows, stmt, SQL_ATTR_ROW_STATUS_PTR, ird, old_rows);
    if (!SQL_SUCCEEDED(rc)) return rc;
  }
  // If this one fails, the row status array above stays at its larger size, which still has room
  // for the old rows when apply_size goes back to them.
  if (ard->status_array != nullptr) {
    return resize_status_array(rows, stmt, SQL_ATTR_ROW_OPERATION_PTR, ard, old_rows);
  }
  return SQL_SUCCESS;
}

SQLRETURN resize_parameter_status_array(SQLULEN rows, vab_stmt* stmt, vabs_desc* apd,
                                        vabs_desc* ipd, SQLULEN old_rows) {
  // Works like resize_row_status_array with the roles set for parameters: the IPD holds the status
  // the driver writes, the APD the operations it reads.
  if (rows <= old_rows) return SQL_SUCCESS;
  if (ipd->status_array != nullptr) {
    VABS_TRACE(VABLOG_DETAIL, "\tResizing IPD Status Array @ %p\n", static_cast<void*>(ipd->status_array));
    const SQLRETURN rc = resize_status_array(rows, stmt, SQL_ATTR_PARAM_STATUS_PTR, ipd, old_rows);
    if (!SQL_SUCCEEDED(rc)) {
      VABS_TRACE(VABLOG_EXIT, "-^resize_parameter_status_array()=%d (resize_status_array() IPD failed)\n", rc);
      return rc;
    }
  }
  if (apd->status_array != nullptr) {
    VABS_TRACE(VABLOG_DETAIL, "\tResizing APD Status Array @ %p\n", static_cast<void*>(apd->status_array));
    const SQLRETURN rc = resize_status_array(rows, stmt, SQL_ATTR_PARAM_OPERATION_PTR, apd, old_rows);
    if (!SQL_SUCCEEDED(rc)) {
      VABS_TRACE(VABLOG_EXIT, "-^resize_parameter_status_array()=%d (resize_status_array() APD failed)\n", rc);
    }
    return rc;
  }
  return SQL_SUCCESS;
}

// 1 (with the diagnostic posted and SQL_ERROR stored) for an array size of 0.
int check_array_size(vab_stmt* stmt, SQLULEN size, const char* name) {
  // SQLULEN has no sign, so zero is the one value refused here. Negative sizes from the client are
  // turned away earlier, in s_sql_set_stmt_attr_integer.
  if (size != 0) return 0;
  vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 19, "General error: Negative ArraySize (%s)",
            name);
  return 1;
}

// SQL_C_DEFAULT sized by the type the column or parameter is described with;
// 0 when there is no description.
SQLSMALLINT described_c_type(SQLSMALLINT sql_type) {
  SQLUSMALLINT c_type = 0;
  // A type of 0 stands for a record without a description. A type that sqltype2ctype cannot
  // convert gives the same 0, so callers test for one value.
  if (sql_type == 0 || sqltype2ctype(sql_type, &c_type) != 0) return 0;
  return static_cast<SQLSMALLINT>(c_type);
}

SQLRETURN no_description(vab_stmt* stmt) {
  return post(stmt, "HY003", 0, "Invalid application buffer type");
}

}  // namespace

// data and indicator are only tested against 0; their values are never used as addresses. Both 0
// unbinds the column, and either one alone is a valid binding. Column 0, the bookmark column in
// ODBC, is not singled out here.
int16_t s_sql_bind_col(uint32_t handle, uint16_t column, int16_t c_type, int32_t data,
                       int32_t buffer_length, int32_t indicator) {
  VABS_TRACE(VABLOG_ENTRY, "sql_bind_col(%p,%u,%d,%ld,%ld,%ld)\n", reinterpret_cast<void*>(uintptr_t{handle}),
             column, c_type, static_cast<long>(data), static_cast<long>(buffer_length),
             static_cast<long>(indicator));
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  connection_t* dbc = dbc_of(stmt);
  vabs_desc* ard = ard_of(stmt);
  c_type = map_c_types(dbc, c_type);
  vabs_desc_rec* r = vabs_expand_desc_recs(ard, column);
  // vabs_expand_desc_recs has two failures: a sentinel for a number it does not accept and NULL
  // for lack of memory. The sentinel is not a record, so both tests must come before r is used.
  if (r == vabs_invalid_desc_count) return post(stmt, "07009", 0, "Invalid descriptor index");
  if (r == nullptr) return memory_error(stmt);

  if (data == 0 && indicator == 0) {
    // The driver lets go of the column first. Freeing the buffers before that would leave it with
    // addresses it could still write to.
    const SQLRETURN rc = SQLBindCol(stmt->driver_stmt, column, c_type, nullptr, buffer_length, nullptr);
    if (!SQL_SUCCEEDED(rc)) {
      VABS_TRACE(VABLOG_EXIT,
                 "-sql_bind_col()=%d (SQLBindCol in driver failed (when unbinding previously bound "
                 "column)\n",
                 rc);
      return rc;
    }
    vabs_free_record_buffers(r);
    r->octet_length = 0;
    vabs_release_desc_recs(ard, 0, 0);
    return rc;
  }

  // The buffers are made before the old ones go, so that a refusal leaves
  // the previous binding as the driver has it.
  SQLSMALLINT sized = c_type;
  if (c_type == SQL_C_DEFAULT) {
    const vabs_desc* ird = ird_of(stmt);
    // SQL_C_DEFAULT leaves the choice to the type of the result column, so the statement must have
    // that column and the IRD a record for it. Otherwise the element size cannot be known and the
    // call is refused.
    sized = column <= stmt->column_count && column < ird->records_allocated
                ? described_c_type(ird->records[column].concise_type)
                : 0;
    if (sized == 0) return no_description(stmt);
  }
  // Taken from the ARD's present sizes, so an array size set before the binding counts at once.
  // One set later reaches this buffer through apply_size and resize_buffers.
  const SQLULEN rows = vabs_descriptor_rows(ard, true);
  int32_t element = 0;
  if (data != 0) {
    // sized is used here and in the driver call below, never c_type, which may still be
    // SQL_C_DEFAULT. The message on failure shows the type as mapped from the client's.
    element = vabs_element_length(sized, buffer_length);
    if (element < 0) return type_length_error(stmt, c_type, buffer_length, "sql_bind_col");
  }
  void* buffer = nullptr;
  SQLLEN* lengths = nullptr;
  const SQLRETURN refused =
      new_buffers(stmt, element, data != 0, indicator != 0, rows, "sql_bind_col", &buffer, &lengths);
  if (refused != SQL_SUCCESS) return refused;
  const SQLRETURN rc = SQLBindCol(stmt->driver_stmt, column, sized, buffer, buffer_length, lengths);
  // The record has not been changed yet, so giving back the two new buffers is all the cleanup
  // needed.
  if (!SQL_SUCCEEDED(rc)) {
    vabs_buffer_free(buffer);
    vabs_buffer_free(lengths);
    VABS_TRACE(VABLOG_EXIT, "-sql_bind_col()=%d (driver SQLBindCol failure)\n", rc);
    return rc;
  }
  install(r, buffer, lengths, rows);
  r->octet_length = buffer_length;
  // Both types are kept: the one asked for, which can be SQL_C_DEFAULT, and the one the buffer was
  // really sized and bound with.
  r->concise_type = c_type;
  r->default_c_type = sized;
  // count follows the highest column bound. Binding column 5 when count is 3 raises it to 5;
  // binding column 2 after that leaves it.
  if (column > ard->count) {
    ard->count = static_cast<int16_t>(column);
  } else {
    vabs_release_desc_recs(ard, 0, 0);
  }
  VABS_TRACE(VABLOG_EXIT, "-sql_bind_col()=%d\n", rc);
  return rc;
}

int16_t s_sql_bind_parameter(uint32_t handle, uint16_t parameter, int16_t io_type, int16_t c_type,
                             int16_t sql_type, int32_t data, int32_t column_size,
                             int16_t decimal_digits, int32_t buffer_length, int32_t indicator) {
  static const char name[] = "sql_bind_parameter";
  VABS_TRACE(VABLOG_ENTRY, "%s(%p,%u,%d,%d,%d,%ld,%lu,%ld,%ld,%ld)\n", name,
             reinterpret_cast<void*>(uintptr_t{handle}), parameter, io_type, c_type, sql_type,
             static_cast<long>(data), static_cast<unsigned long>(static_cast<uint32_t>(column_size)),
             static_cast<long>(decimal_digits), static_cast<long>(buffer_length),
             static_cast<long>(indicator));
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  // ODBC numbers parameters from 1, so 0 is refused before a record is made for it.
  if (parameter == 0) {
    VABS_TRACE(VABLOG_EXIT, "-%s()=SQL_ERROR (negative ParameterNumber)\n", name);
    return post(stmt, "07009", 0, "Invalid descriptor index");
  }
  if (io_type != SQL_PARAM_INPUT && io_type != SQL_PARAM_INPUT_OUTPUT && io_type != SQL_PARAM_OUTPUT) {
    return vabs_post(VABS_TYPE_STMT, stmt, "ODBC 3.0", "HY105", 0, "Invalid parameter type");
  }
  // Only a pure output parameter may come without data and indicator, its result then being
  // dropped. An input needs at least an indicator to say what is sent.
  if (data == 0 && indicator == 0 && io_type != SQL_PARAM_OUTPUT) {
    return post(stmt, "HY009", 0, "Invalid use of null pointer");
  }
  // Both types are checked as the client sent them, before the mapping below replaces them. These
  // checks also come before the descriptors are expanded, so a refused call leaves no new records.
  if (valid_c_type(c_type) != 0) return post(stmt, "HY003", 0, "Invalid application buffer type");
  if (valid_sql_type(sql_type) != 0) return post(stmt, "HY004", 0, "Invalid SQL data type");
  // A column size beyond the wire's signed 32 bits is refused, never reinterpreted.
  if (column_size < 0) return post(stmt, "HY104", 0, "Invalid precision or scale value");
  connection_t* dbc = dbc_of(stmt);
  c_type = map_c_types(dbc, c_type);
  sql_type = map_sql_types(dbc, sql_type);
  vabs_desc* apd = apd_of(stmt);
  vabs_desc* ipd = ipd_of(stmt);
  vabs_desc_rec* a = vabs_expand_desc_recs(apd, parameter);
  // p takes over the failure value of a, so the second descriptor is not expanded after a failed
  // first one and the tests below cover both pointers.
  vabs_desc_rec* p = a == nullptr || a == vabs_invalid_desc_count ? a : vabs_expand_desc_recs(ipd, parameter);
  if (a == vabs_invalid_desc_count || p == vabs_invalid_desc_count) {
    return post(stmt, "07009", 0, "Invalid descriptor index");
  }
  if (a == nullptr || p == nullptr) return memory_error(stmt);

  SQLSMALLINT sized = c_type;
  if (c_type == SQL_C_DEFAULT) {
    // Unlike a column, a parameter needs no description from the driver: the default C type
    // follows from the SQL type given in this very call.
    sized = described_c_type(sql_type);
    if (sized == 0) {
      return post(stmt, "HY000", 6, "General error: Inconsistant ParameterValue (sql_bind_parameter)");
    }
  }
  // A scratch record with just the fields set here, so that the element size can be worked out
  // while the real APD record still describes the previous binding.
  vabs_desc_rec bound{};
  bound.concise_type = c_type;
  bound.default_c_type = sized;
  // SQL_SETPARAM_VALUE_MAX marks a call that came without a buffer length. It is negative, so 0 is
  // stored in its place and no size is computed from it.
  bound.octet_length = buffer_length == SQL_SETPARAM_VALUE_MAX ? 0 : buffer_length;
  const SQLULEN rows = vabs_descriptor_rows(apd, false);
  int32_t element = 0;
  if (data != 0) {
    // The column size is passed as well, and resize_buffers later repeats the calculation with the
    // length kept in the IPD. Both have to give the same element, or the byte counts for growing
    // would not fit the buffer.
    element = vabs_parameter_element(dbc, bound, static_cast<SQLULEN>(column_size));
    if (element < 0) return type_length_error(stmt, c_type, buffer_length, name);
  }
  void* buffer = nullptr;
  SQLLEN* lengths = nullptr;
  const SQLRETURN refused = new_buffers(stmt, element, data != 0, indicator != 0, rows, name, &buffer, &lengths);
  if (refused != SQL_SUCCESS) return refused;
  SQLRETURN rc;
  // The old SQLSetParam has no argument for the buffer length or the direction, so io_type does
  // not reach the driver on this branch, though the IPD record keeps it.
  if (buffer_length == SQL_SETPARAM_VALUE_MAX) {
    rc = SQLSetParam(stmt->driver_stmt, parameter, sized, sql_type, static_cast<SQLULEN>(column_size),
                     decimal_digits, buffer, lengths);
  } else {
    rc = SQLBindParameter(stmt->driver_stmt, parameter, io_type, sized, sql_type,
                          static_cast<SQLULEN>(column_size), decimal_digits, buffer, buffer_length,
                          lengths);
  }
  // As with columns, nothing has been stored in the two records so far; only the new buffers have
  // to go back.
  if (!SQL_SUCCEEDED(rc)) {
    vabs_buffer_free(buffer);
    vabs_buffer_free(lengths);
    VABS_TRACE(VABLOG_EXIT, "-%s()=%d (driver call failed)\n", name, rc);
    return rc;
  }
  install(a, buffer, lengths, rows);
  // Plain types have the same value in the concise and the verbose field. The calls below replace
  // the pair for interval and datetime types and fill in the code that belongs to it.
  a->concise_type = c_type;
  a->verbose_type = c_type;
  a->default_c_type = sized;
  a->octet_length = bound.octet_length;
  p->parameter_type = io_type;
  p->concise_type = sql_type;
  p->verbose_type = sql_type;
  // C type and SQL type are split separately, each in its own record, because a client may bind
  // for instance a character buffer to a timestamp parameter.
  if (is_c_interval_type(c_type)) {
    set_interval_codes_from_a_type(c_type, &a->verbose_type, &a->concise_type,
                                   &a->datetime_interval_code, 1);
  } else if (is_c_dt_type(c_type)) {
    set_dt_codes_from_a_type(c_type, &a->verbose_type, &a->concise_type, &a->datetime_interval_code, 1);
  }
  if (is_sql_interval_type(sql_type)) {
    set_interval_codes_from_a_type(sql_type, &p->verbose_type, &p->concise_type,
                                   &p->datetime_interval_code, 1);
  } else if (is_sql_dt_type(sql_type)) {
    set_dt_codes_from_a_type(sql_type, &p->verbose_type, &p->concise_type, &p->datetime_interval_code, 1);
  }
  p->precision = static_cast<SQLSMALLINT>(column_size);
  p->length = static_cast<SQLULEN>(column_size);
  // For times, timestamps and intervals the precision is the number of fractional digits, so it
  // replaces the column size set above while length keeps it. A timestamp of size 23 with 3 digits
  // ends as precision 3 and length 23.
  if (sql_type == SQL_TYPE_TIME || sql_type == SQL_TIME || sql_type == SQL_TYPE_TIMESTAMP ||
      sql_type == SQL_TIMESTAMP || p->verbose_type == SQL_INTERVAL) {
    p->precision = decimal_digits;
  } else if (sql_type == SQL_NUMERIC || sql_type == SQL_DECIMAL) {
    p->scale = decimal_digits;
  }
  // Only an output parameter gets here with both at 0, as the check near the top returned for the
  // others. It has no buffers, so count is not raised for it.
  if (data == 0 && indicator == 0) {
    vabs_release_desc_recs(apd, 0, 0);
  } else if (parameter > apd->count) {
    apd->count = static_cast<int16_t>(parameter);
  }
  VABS_TRACE(VABLOG_EXIT, "-%s(...)=%d\n", name, rc);
  return rc;
}

namespace {

// The statement's mirror of an attribute that it keeps; NULL for others.
int32_t* mirror_of(vab_stmt* stmt, int32_t attribute) {
  // Only looks up the place. The caller writes the value there after the driver has accepted it,
  // so the mirror never holds a refused setting.
  vab_stmt_attrs& m = stmt->attrs;
  switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT: return &m.query_timeout;
    case SQL_ATTR_MAX_ROWS: return &m.max_rows;
    case SQL_ATTR_NOSCAN: return &m.noscan;
    case SQL_ATTR_MAX_LENGTH: return &m.max_length;
    case SQL_ATTR_ASYNC_ENABLE: return &m.async_enable;
    case SQL_ATTR_CURSOR_TYPE: return &m.cursor_type;
    case SQL_ATTR_CONCURRENCY: return &m.concurrency;
    case SQL_ATTR_KEYSET_SIZE: return &m.keyset_size;
    case SQL_ATTR_SIMULATE_CURSOR: return &m.simulate_cursor;
    case SQL_ATTR_RETRIEVE_DATA: return &m.retrieve_data;
    case SQL_ATTR_USE_BOOKMARKS: return &m.use_bookmarks;
    case SQL_ATTR_ENABLE_AUTO_IPD: return &m.enable_auto_ipd;
    case SQL_ATTR_CURSOR_SCROLLABLE: return &m.cursor_scrollable;
    case SQL_ATTR_CURSOR_SENSITIVITY: return &m.cursor_sensitivity;
    case SQL_ATTR_METADATA_ID: return &m.metadata_id;
    // NULL does not yet mean unknown: sizes, pointers and bind types are also missing above, and
    // the caller tests for those before treating an attribute as the driver's own.
    default: return nullptr;
  }
}

bool is_size_attribute(int32_t attribute) {
  // SQL_ROWSET_SIZE is the size for SQLExtendedFetch and is kept apart from the array size of
  // SQLFetch and SQLFetchScroll. Both concern the same bound columns.
  return attribute == SQL_ATTR_PARAMSET_SIZE || attribute == SQL_ATTR_ROW_ARRAY_SIZE ||
         attribute == SQL_ROWSET_SIZE;
}

// For these the client's value says only whether a pointer is set. The two bind offset pointers
// are absent because the caller answers them before it asks here.
bool is_pointer_attribute(int32_t attribute) {
  switch (attribute) {
    case SQL_ATTR_FETCH_BOOKMARK_PTR: case SQL_ATTR_PARAM_OPERATION_PTR:
    case SQL_ATTR_PARAM_STATUS_PTR: case SQL_ATTR_PARAMS_PROCESSED_PTR:
    case SQL_ATTR_ROW_OPERATION_PTR: case SQL_ATTR_ROW_STATUS_PTR: case SQL_ATTR_ROWS_FETCHED_PTR:
      return true;
    default:
      return false;
  }
}

// The server's buffer for a pointer attribute set with a value, or an
// SQLRETURN when it is refused (checks, memory).
SQLRETURN pointer_buffer(vab_stmt* stmt, int32_t attribute, void** buffer) {
  static const char name[] = "sql_set_stmt_attr_integer";
  vabs_desc* apd = apd_of(stmt);
  vabs_desc* ard = ard_of(stmt);
  size_t bytes = 0;
  // Turns false only when a byte count is refused. That case and a failed calloc then share one
  // error after the switch.
  bool sized = true;
  switch (attribute) {
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
      // The bookmark buffer is as large as the connection's limit, so without a positive limit
      // there is no size to allocate.
      if (dbc_of(stmt)->max_bookmark_size <= 0) {
        return post(stmt, "HY000", 33, "General error: No maximum bookmark size set");
      }
      bytes = static_cast<size_t>(dbc_of(stmt)->max_bookmark_size);
      break;
    case SQL_ATTR_PARAM_OPERATION_PTR:
      // The array size has to be at least 1 before it is multiplied. With 3 parameters and an
      // array size of 10 the buffer takes 2 x 3 x 10 = 60 bytes; with no parameters yet, one is
      // assumed, which gives 20.
      if (check_array_size(stmt, apd->array_size, name) != 0) return SQL_ERROR;
      // Every row of the array size is read, whatever the count of parameters.
      sized = vabs_buffer_bytes(sizeof(SQLUSMALLINT) * static_cast<size_t>(apd->count > 1 ? apd->count : 1),
                                apd->array_size, &bytes);
      break;
    case SQL_ATTR_PARAM_STATUS_PTR:
      if (check_array_size(stmt, ipd_of(stmt)->array_size, name) != 0) return SQL_ERROR;
      // One status entry for each parameter set. When the array size grows later,
      // resize_parameter_status_array replaces this buffer.
      sized = vabs_buffer_bytes(sizeof(SQLUSMALLINT), ipd_of(stmt)->array_size, &bytes);
      break;
    case SQL_ATTR_ROW_OPERATION_PTR:
    case SQL_ATTR_ROW_STATUS_PTR: {
      const vabs_desc* checked = attribute == SQL_ATTR_ROW_STATUS_PTR ? ird_of(stmt) : ard;
      if (check_array_size(stmt, checked->array_size, name) != 0) return SQL_ERROR;
      // Room for the rows of a fetch and of an extended fetch alike.
      sized = vabs_buffer_bytes(sizeof(SQLUSMALLINT), vabs_descriptor_rows(ard, true), &bytes);
      break;
    }
    // The driver writes a full SQLULEN into these cells, 8 bytes on 64-bit Linux, so a 32-bit cell
    // would be overrun.
    default:  // the rows-processed and rows-fetched cells
      bytes = sizeof(SQLULEN);
      break;
  }
  *buffer = sized ? std::calloc(1, bytes > 0 ? bytes : 1) : nullptr;
  if (*buffer == nullptr) return post(stmt, "HY013", 0, "Memory Management Error");
  VABS_TRACE(VABLOG_FETCH, "\tNew Value %p\n", *buffer);
  return SQL_SUCCESS;
}

// Where the server keeps a pointer attribute's buffer.
void** pointer_home(vab_stmt* stmt, int32_t attribute) {
  // The attribute must be one that is_pointer_attribute accepts, since anything else would fall to
  // the default and yield the rows-fetched cell. Operation arrays stand in the application
  // descriptors, status arrays in the implementation ones, all under the name status_array.
  switch (attribute) {
    case SQL_ATTR_FETCH_BOOKMARK_PTR: return &stmt->attrs.fetch_bookmark_ptr;
    case SQL_ATTR_PARAM_OPERATION_PTR: return reinterpret_cast<void**>(&apd_of(stmt)->status_array);
    case SQL_ATTR_PARAM_STATUS_PTR: return reinterpret_cast<void**>(&ipd_of(stmt)->status_array);
    case SQL_ATTR_PARAMS_PROCESSED_PTR: return reinterpret_cast<void**>(&ipd_of(stmt)->rows_processed);
    case SQL_ATTR_ROW_OPERATION_PTR: return reinterpret_cast<void**>(&ard_of(stmt)->status_array);
    case SQL_ATTR_ROW_STATUS_PTR: return reinterpret_cast<void**>(&ird_of(stmt)->status_array);
    default: return reinterpret_cast<void**>(&ird_of(stmt)->rows_processed);
  }
}

// After the driver took a new array size: the descriptors' sizes and the
// buffers grown to it. When the buffers cannot grow, the driver and the
// descriptors go back to the old size, so that the driver never writes past
// a buffer.
SQLRETURN apply_size(vab_stmt* stmt, int32_t attribute, SQLULEN value, SQLINTEGER length) {
  // Two of the three size attributes concern columns, so the test is for the one that does not.
  // The same flag goes to vabs_descriptor_rows and selects the status arrays to grow.
  const bool columns = attribute != SQL_ATTR_PARAMSET_SIZE;
  vabs_desc* app = columns ? ard_of(stmt) : apd_of(stmt);
  vabs_desc* imp = columns ? ird_of(stmt) : ipd_of(stmt);
  SQLULEN* app_size = attribute == SQL_ROWSET_SIZE ? &app->rowset_size : &app->array_size;
  SQLULEN* imp_size = attribute == SQL_ROWSET_SIZE ? &imp->rowset_size : &imp->array_size;
  // The old sizes and the rows that follow from them have to be read before the new value is
  // stored. The sizes serve the way back, the rows tell how many status entries to copy.
  const SQLULEN old_size = *app_size;
  const SQLULEN old_imp_size = *imp_size;
  const SQLULEN old_rows = vabs_descriptor_rows(app, columns);
  *app_size = value;
  *imp_size = value;
  const SQLULEN rows = vabs_descriptor_rows(app, columns);
  VABS_TRACE(VABLOG_DETAIL,
             columns ? (attribute == SQL_ROWSET_SIZE
                            ? "\tReallocating buffers for bound columns with ROWSET size changed from %lu to %lu\n"
                            : "\tReallocating buffers for bound columns with array size changed from %lu to %lu\n")
                     : "\tReallocating buffers for bound parameters with array size changed from %lu to %lu\n",
             static_cast<unsigned long>(old_size), static_cast<unsigned long>(value));
  // Row buffers come first and status arrays second, and the second step is skipped when the first
  // fails. Buffers already grown are not cut back, since a larger one also holds the old rows.
  SQLRETURN rc = resize_buffers(stmt, app, rows);
  const char* failure = "sql_set_stmt_attr_integer()=SQL_ERROR (resize_buffers failure)\n";
  if (SQL_SUCCEEDED(rc)) {
    rc = columns ? resize_row_status_array(rows, stmt, app, imp, old_rows)
                 : resize_parameter_status_array(rows, stmt, app, imp, old_rows);
    failure = columns ? "sql_set_stmt_attr_integer()=SQL_ERROR (resize_row_status_array failure)\n"
                      : "sql_set_stmt_attr_integer()=SQL_ERROR (resize_parameter_status_array failure)\n";
  }
  if (SQL_SUCCEEDED(rc)) return SQL_SUCCESS;
  log_msg("%s", failure);
  *app_size = old_size;
  *imp_size = old_imp_size;
  // The driver already accepted the new size in the caller, so it has to be told the old one
  // again. The result is not examined: the client gets SQL_ERROR in either case.
  SQLSetStmtAttr(stmt->driver_stmt, attribute,
                 reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(old_size)), length);
  return SQL_ERROR;
}

}  // namespace

int16_t s_sql_set_stmt_attr_integer(uint32_t handle, int32_t attribute, int32_t value,
                                    int32_t length) {
  VABS_TRACE(VABLOG_ENTRY, "sql_set_stmt_attr_integer(%p,%ld,%ld,%ld)\n",
             reinterpret_cast<void*>(uintptr_t{handle}), static_cast<long>(attribute),
             static_cast<long>(value), static_cast<long>(length));
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  // The row number can only be read, so setting it is refused without asking the driver.
  if (attribute == SQL_ROW_NUMBER) {
    VABS_TRACE(VABLOG_EXIT, "-sql_set_stmt_attr_integer()=SQL_ERROR (RO)\n");
    return post(stmt, "HY017", 0, "Invalid use of an automatically allocated descriptor handle");
  }
  // The server's buffers are laid out column by column, whatever the client's own layout is. A
  // row-wise size is accepted but kept from the driver, which would otherwise step through the
  // buffers with the wrong stride. A value of 0 goes on to the driver.
  if ((attribute == SQL_ATTR_ROW_BIND_TYPE || attribute == SQL_ATTR_PARAM_BIND_TYPE) && value != 0) {
    VABS_TRACE(VABLOG_EXIT, "-sql_set_stmt_attr_integer(ROW_WISE BIND TYPE ignored)=SQL_SUCCESS\n");
    return SQL_SUCCESS;
  }
  // Accepted without effect: an offset applied by the driver would move its accesses away from the
  // buffers the server bound.
  if (attribute == SQL_ATTR_PARAM_BIND_OFFSET_PTR || attribute == SQL_ATTR_ROW_BIND_OFFSET_PTR) {
    return SQL_SUCCESS;
  }
  // A count the wire carries in 32 signed bits: a negative one is no count.
  if (is_size_attribute(attribute) && value < 0) {
    return post(stmt, "HY024", 0, "Invalid attribute value");
  }
  int32_t* mirror = mirror_of(stmt, attribute);
  const bool pointer = is_pointer_attribute(attribute);
  // What remains after these tests is an attribute with no known kind. One added to mirror_of or
  // to the two tests above it is passed on with its value instead of going through this branch.
  if (!pointer && !is_size_attribute(attribute) && mirror == nullptr &&
      attribute != SQL_ATTR_ROW_BIND_TYPE && attribute != SQL_ATTR_PARAM_BIND_TYPE) {
    // An attribute the server does not know could take the value as an
    // address: the driver gets none.
    const SQLRETURN rc = SQLSetStmtAttr(stmt->driver_stmt, attribute, nullptr, length);
    VABS_TRACE(VABLOG_EXIT, "-sql_set_stmt_attr_integer()=%d (driver for driver-specific attribute)\n", rc);
    return rc;
  }
  void* buffer = nullptr;
  // A value of 0 leaves buffer NULL. The same path then takes the pointer away from the driver and
  // frees the buffer the server kept for it.
  if (pointer && value != 0) {
    const SQLRETURN refused = pointer_buffer(stmt, attribute, &buffer);
    if (refused != SQL_SUCCESS) return refused;
  }
  // ODBC passes integer attributes in the pointer argument itself. Widening through intptr_t keeps
  // the sign of a negative value.
  const SQLPOINTER passed =
      pointer ? buffer : reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(value));
  const SQLRETURN rc = SQLSetStmtAttr(stmt->driver_stmt, attribute, passed, length);
  if (!SQL_SUCCEEDED(rc)) {
    // For an attribute that is not a pointer buffer is NULL here, and std::free accepts that. The
    // buffer from an earlier call stays in its home and in use.
    std::free(buffer);
    VABS_TRACE(VABLOG_EXIT, "-sql_set_stmt_attr_integer()=SQL_ERROR (driver)\n");
    return rc;
  }
  if (pointer) {
    void** home = pointer_home(stmt, attribute);
    // The old buffer may go only now, after the driver has been given the new address or NULL.
    std::free(*home);
    *home = buffer;
    if (attribute == SQL_ATTR_ROWS_FETCHED_PTR) {
      VABS_TRACE(VABLOG_FETCH, "\tRows Fetched ptr saved as %p\n", buffer);
    }
  } else if (attribute == SQL_ATTR_ROW_BIND_TYPE) {
    // Only 0, column-wise binding, arrives here, as other values returned earlier.
    ard_of(stmt)->bind_type = 0;
  } else if (attribute == SQL_ATTR_PARAM_BIND_TYPE) {
    apd_of(stmt)->bind_type = 0;
  } else if (is_size_attribute(attribute)) {
    // The driver has the new size already, but its buffers still fit the old one. They must be
    // grown before this call returns, or the next fetch or execute could write past them.
    if (!SQL_SUCCEEDED(apply_size(stmt, attribute, static_cast<SQLULEN>(value), length))) {
      return SQL_ERROR;
    }
  } else {
    *mirror = value;
  }
  VABS_TRACE(VABLOG_EXIT, "-sql_set_stmt_attr_integer()=%d\n", rc);
  return rc;
}
