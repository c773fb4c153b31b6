// SQLDrivers: the client names itself as the one driver, with no
// attributes; the list alternates between its entry and its end.
#include <cstring>

#include "bridge/client/vabc.h"

namespace {
// Reports a single fixed driver entry to an application that lists drivers. A call passes the
// handle check, clears the environment's old diagnostics and has its arguments checked before a
// toggle in the environment decides the answer. At 0 the entry is delivered and the toggle becomes
// 1; otherwise the call answers SQL_NO_DATA and puts it back to 0. A refused call leaves the
// toggle alone, so it does not use up a step of the list.
constexpr char kDriverDescription[] = "Tarnwick Vablink";
}

VABC_API SQLRETURN SQL_API SQLDrivers(SQLHENV EnvironmentHandle, SQLUSMALLINT Direction,
                                      SQLCHAR* DriverDescription, SQLSMALLINT BufferLength1,
                                      SQLSMALLINT* DescriptionLengthPtr, SQLCHAR* DriverAttributes,
                                      SQLSMALLINT BufferLength2, SQLSMALLINT* AttributesLengthPtr) {
  VABC_TRACE(VABLOG_ENTRY, "SQLDrivers(%p,%u)\n", EnvironmentHandle, Direction);
  if (vabc_chk_handle(VABC_LIST_ENV, EnvironmentHandle) != 0) {
    VABC_TRACE(VABLOG_EXIT, "-SQLDrivers()=SQL_INVALID_HANDLE\n");
    return SQL_INVALID_HANDLE;
  }
  auto* env = static_cast<vabc_env*>(EnvironmentHandle);
  clear_error_list(&env->errors);
  SQLRETURN rc = SQL_SUCCESS;
  // An attribute buffer of 1 is refused because the empty list needs two NULs; 0 passes here and
  // becomes a truncation warning below when a target was given.
  if (BufferLength1 < 0 || BufferLength2 < 0 || BufferLength2 == 1) {
    vabc_post(&env->errors, nullptr, 0, nullptr, "HY090", "Invalid string or buffer length");
    rc = SQL_ERROR;
  } else if (Direction != SQL_FETCH_FIRST && Direction != SQL_FETCH_NEXT) {
    vabc_post(&env->errors, nullptr, 0, "ODBC 3.0", "HY103", "Invalid retrieval code");
    rc = SQL_ERROR;
  } else if (env->driver_list_toggle != 0) {
    env->driver_list_toggle = 0;
    rc = SQL_NO_DATA;
  } else {
    bool cut = false;
    if (DriverDescription != nullptr) {
      cut = vabc_put_text(kDriverDescription, DriverDescription, BufferLength1);
      if (cut) {
        vabc_post(&env->errors, nullptr, 0, nullptr, "01004", "String data, right truncated");
        rc = SQL_SUCCESS_WITH_INFO;
      }
    }
    // The length is the application's to read whether or not the text fitted.
    if (DescriptionLengthPtr != nullptr) {
      *DescriptionLengthPtr = static_cast<SQLSMALLINT>(std::strlen(kDriverDescription));
    }
    if (DriverAttributes != nullptr) {
      if (BufferLength2 >= 2) {
        // An empty list of attributes: its terminating pair of NULs.
        DriverAttributes[0] = '\0';
        DriverAttributes[1] = '\0';
      } else if (!cut) {
        // Skipped when the description was already cut, so that one call posts 01004 once at most.
        vabc_post(&env->errors, nullptr, 0, nullptr, "01004", "String data, right truncated");
        rc = SQL_SUCCESS_WITH_INFO;
      }
    }
    // The two closing NULs are not counted in the length.
    if (AttributesLengthPtr != nullptr) *AttributesLengthPtr = 0;
    // A cut entry counts as delivered too: the next call with valid arguments answers SQL_NO_DATA.
    env->driver_list_toggle = 1;
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLDrivers()=%d\n", rc);
  return rc;
}
