// The status arrays the driver writes into the server's descriptors and the
// operation arrays and bookmark the client hands over, copied between the
// ends; and the description of every result column in one reply.
//
// None of these calls clears the statement's diagnostics. A size that does
// not match is refused before anything is copied; besides the client's
// claims, every copy is held to the room the server's buffer really has
// (its allocation), so that no array is read or written past its end even
// when its descriptor's sizes changed after it was made.
#include <malloc.h>

#include <cstring>

#include "bridge/server/handlers/vabs_procs.h"
#include "bridge/server/procedures/vabs_buffers.h"
#include "bridge/server/vabs_handles.h"

namespace {

vab_stmt* checked_stmt(uint32_t handle) { return vabs_stmt_of(handle); }

SQLRETURN general_error(vab_stmt* stmt, int32_t native, const char* text) {
  return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", native, "%s", text);
}

vabs_desc* slot(vab_stmt* stmt, int which) {
  switch (which) {
    case VABS_SLOT_APD: return static_cast<vabs_desc*>(stmt->apd);
    case VABS_SLOT_ARD: return static_cast<vabs_desc*>(stmt->ard);
    case VABS_SLOT_IPD: return static_cast<vabs_desc*>(stmt->ipd);
    default: return static_cast<vabs_desc*>(stmt->ird);
  }
}

// The bytes a buffer of the server holds (0 for none).
size_t room_of(const void* buffer) { return buffer != nullptr ? malloc_usable_size(const_cast<void*>(buffer)) : 0; }

// The rows of the row arrays: the rowset of the last fetch when that was an
// extended fetch, else the array size.
SQLULEN row_count(vab_stmt* stmt) {
  const vabs_desc* ard = slot(stmt, VABS_SLOT_ARD);
  return stmt->fetch_kind == 2 ? ard->rowset_size : ard->array_size;
}

// True when `rows` status entries are exactly `bytes` and fit the array.
bool fits(SQLULEN rows, int32_t bytes, const SQLUSMALLINT* array) {
  if (bytes < 0 || rows > static_cast<SQLULEN>(INT32_MAX / 2)) return false;
  const size_t want = static_cast<size_t>(rows) * sizeof(SQLUSMALLINT);
  return want == static_cast<size_t>(bytes) && want <= room_of(array);
}

SQLRETURN copy_status_out(vab_stmt* stmt, const vabs_desc* desc, SQLULEN rows, int32_t* length,
                          int16_t* out, const char* unset, const char* mismatch) {
  if (desc->status_array == nullptr) return general_error(stmt, 13, unset);
  if (!fits(rows, *length, desc->status_array)) return general_error(stmt, 24, mismatch);
  if (out != nullptr && *length > 0) std::memcpy(out, desc->status_array, static_cast<size_t>(*length));
  return SQL_SUCCESS;
}

SQLRETURN copy_operations_in(vab_stmt* stmt, vabs_desc* desc, int32_t length, const int16_t* in,
                             const char* mismatch) {
  if (desc->status_array == nullptr) return general_error(stmt, 13, "General error: ArrayStatusPtr not set ");
  if (!fits(desc->array_size, length, desc->status_array)) return general_error(stmt, 25, mismatch);
  if (in != nullptr && length > 0) std::memcpy(desc->status_array, in, static_cast<size_t>(length));
  return SQL_SUCCESS;
}

}  // namespace

int16_t s_fetch_row_status(uint32_t handle, int32_t* length, int16_t* statuses) {
  vab_stmt* stmt = checked_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  return copy_status_out(stmt, slot(stmt, VABS_SLOT_IRD), row_count(stmt), length, statuses,
                         "General error: IRD ArrayStatusPtr not set ",
                         "General error: IRD Inconsistent array size ");
}

int16_t s_fetch_parameter_status(uint32_t handle, int32_t* length, int16_t* statuses) {
  vab_stmt* stmt = checked_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  return copy_status_out(stmt, slot(stmt, VABS_SLOT_IPD), slot(stmt, VABS_SLOT_APD)->array_size,
                         length, statuses, "General error: IPD ArrayStatusPtr not set ",
                         "General error: IPD Inconsistent parameter array size ");
}

int16_t s_fetch_rows_processed(uint32_t handle, int32_t* rows_fetched, int32_t* sets_processed) {
  vab_stmt* stmt = checked_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  const SQLULEN* fetched = slot(stmt, VABS_SLOT_IRD)->rows_processed;
  const SQLULEN* processed = slot(stmt, VABS_SLOT_IPD)->rows_processed;
  if (fetched == nullptr && processed == nullptr) {
    return general_error(stmt, 13, "General error: RowsProcessedPtr not set ");
  }
  // A count beyond the wire's 32 bits is refused, never cut.
  constexpr SQLULEN most = INT32_MAX;
  if ((fetched != nullptr && *fetched > most) || (processed != nullptr && *processed > most)) {
    return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "22003", 0, "Numeric value out of range");
  }
  if (fetched != nullptr) *rows_fetched = static_cast<int32_t>(*fetched);
  if (processed != nullptr) *sets_processed = static_cast<int32_t>(*processed);
  return SQL_SUCCESS;
}

int16_t s_synch_row_operations_array(uint32_t handle, int32_t length, int16_t* operations) {
  vab_stmt* stmt = checked_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  return copy_operations_in(stmt, slot(stmt, VABS_SLOT_ARD), length, operations,
                            "General error: ARD Inconsistent array size ");
}

int16_t s_synch_parameter_operations_array(uint32_t handle, int32_t length, int16_t* operations) {
  vab_stmt* stmt = checked_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  return copy_operations_in(stmt, slot(stmt, VABS_SLOT_APD), length, operations,
                            "General error: APD Inconsistent array size ");
}

int16_t s_synch_bookmark(uint32_t handle, int32_t length, char* bookmark) {
  vab_stmt* stmt = checked_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  const auto* dbc = static_cast<const connection_t*>(stmt->connection);
  void* buffer = stmt->attrs.fetch_bookmark_ptr;
  // The buffer was made with the maximum of its time; the connection's may
  // have grown since, so its own room bounds the copy too.
  const int32_t bytes = bookmark != nullptr && length > 0 ? length : 0;
  if (buffer == nullptr || bytes > dbc->max_bookmark_size || static_cast<size_t>(bytes) > room_of(buffer)) {
    return general_error(stmt, 19,
                         "General error: Inconsistent SQL_ATTR_FETCH_BOOKMARK_PTR in client and server VAB");
  }
  if (bytes > 0) std::memcpy(buffer, bookmark, static_cast<size_t>(bytes));
  return SQL_SUCCESS;
}

int16_t s_get_all_col_types(uint32_t handle, int32_t* length, int16_t* types) {
  const int32_t room = types != nullptr && *length > 0 ? *length / 2 : 0;
  *length = 0;
  vab_stmt* stmt = checked_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  int32_t stored = 0;
  for (int32_t i = 0; i <= stmt->column_count && i < room; ++i) {
    SQLCHAR name[256];
    SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    const SQLRETURN rc = SQLDescribeCol(stmt->driver_stmt, static_cast<SQLUSMALLINT>(i), name, sizeof name,
                                        &name_length, &type, &size, &digits, &nullable);
    if (!SQL_SUCCEEDED(rc)) {
      if (i != 0) return rc;
      type = SQL_VARBINARY;  // no bookmark column to describe
    }
    types[i] = type;
    stored = i + 1;
  }
  *length = 2 * stored;
  return SQL_SUCCESS;
}

int16_t s_describe_col_all(uint32_t handle, uint16_t n, int32_t* names_length, char* names,
                           int32_t* types_length, int16_t* types, int32_t* sizes_length,
                           int32_t* sizes, int32_t* digits_length, int16_t* digits,
                           int32_t* nullables_length, int16_t* nullables) {
  const int32_t names_room = names != nullptr && *names_length > 0 ? *names_length : 0;
  vab_stmt* stmt = checked_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  SQLSMALLINT count = 0;
  const SQLRETURN rc = SQLNumResultCols(stmt->driver_stmt, &count);
  if (!SQL_SUCCEEDED(rc)) return rc;
  const vabs_desc* ird = slot(stmt, VABS_SLOT_IRD);
  if (ird->records_allocated <= static_cast<int32_t>(n)) {
    return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "07009", 0, "Invalid descriptor index");
  }
  if (count != static_cast<SQLSMALLINT>(n) || count < 0) {
    return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 37,
                     "General error: Mismatched number of columns (%u and %u)",
                     static_cast<unsigned>(count), static_cast<unsigned>(n));
  }
  const auto holds = [n](const int32_t* length, const void* buffer, int32_t width) {
    return n == 0 || (buffer != nullptr && *length >= static_cast<int32_t>(n) * width);
  };
  // A names room below one byte a column would leave no room for their NULs.
  if (!holds(types_length, types, 2) || !holds(sizes_length, sizes, 4) ||
      !holds(digits_length, digits, 2) || !holds(nullables_length, nullables, 2) ||
      (n > 0 && names_room < static_cast<int32_t>(n))) {
    return general_error(stmt, 38, "General error: Internal buffer too small");
  }
  if (n == 0) {
    *names_length = names_room < 1 ? names_room : 1;
    return SQL_SUCCESS;
  }
  const int32_t width = names_room / n;
  int32_t packed = 0;
  for (int i = 1; i <= n; ++i) {
    const vabs_desc_rec& r = ird->records[i];
    sizes[i - 1] = vabs::capped_size(static_cast<SQLULEN>(r.octet_length < 0 ? 0 : r.octet_length));
    types[i - 1] = r.concise_type;
    digits[i - 1] = r.scale;
    nullables[i - 1] = r.nullable;
    size_t length = r.name_length > 0 ? strnlen(r.column_name, sizeof r.column_name) : 0;
    if (length > static_cast<size_t>(r.name_length)) length = static_cast<size_t>(r.name_length);
    if (length > static_cast<size_t>(width - 1)) length = static_cast<size_t>(width - 1);
    std::memcpy(names + packed, r.column_name, length);
    names[packed + static_cast<int32_t>(length)] = '\0';
    packed += static_cast<int32_t>(length) + 1;
  }
  *names_length = packed + 1 <= names_room ? packed + 1 : names_room;
  return SQL_SUCCESS;
}
