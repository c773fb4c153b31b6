// Environment attributes of the client: kept in the environment and sent
// when a connection makes its server-side environment; connection pooling is
// process-wide.
#include "bridge/client/vabc.h"

namespace {

// Sets and reads the attributes of an environment. A value that is set is checked, stored in the
// environment and marked by a bit in set_attributes; reading looks at that bit first and answers
// an error or a default while it is clear. Connection pooling lives in one variable shared by the
// whole process instead. The attributes have to be set before the environment gets its first
// connection.
bool zero_or_one(intptr_t v) { return v == 0 || v == 1; }

}  // namespace

extern "C" SQLRETURN vab_SQLSetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value,
                                       SQLINTEGER string_length) {
  VABC_TRACE(VABLOG_ENTRY, "SQLSetEnvAttr(%p,%ld,%p,%lu)\n", handle, static_cast<long>(attribute),
             value, static_cast<unsigned long>(string_length));
  // The number travels in the pointer argument itself, so nothing is read through it.
  const intptr_t v = reinterpret_cast<intptr_t>(value);
  // Comes before the handle check, so even a null handle can set pooling. With no environment
  // known at this point, a value outside 0 to 2 gives SQL_ERROR without a diagnostic record.
  if (attribute == SQL_ATTR_CONNECTION_POOLING) {
    // Process-wide, so taken with any handle.
    if (v < 0 || v > 2) {
      VABC_TRACE(VABLOG_EXIT, "-SQLSetEnvAttr()=SQL_ERROR (invalid pooling value)\n");
      return SQL_ERROR;
    }
    twvab_connection_pooling = static_cast<int32_t>(v);
    VABC_TRACE(VABLOG_EXIT, "-SQLSetEnvAttr()=%d\n", SQL_SUCCESS);
    return SQL_SUCCESS;
  }
  if (vabc_chk_handle(VABC_LIST_ENV, handle) != 0) {
    VABC_TRACE(VABLOG_EXIT, "-SQLSetEnvAttr()=SQL_INVALID_HANDLE\n");
    return SQL_INVALID_HANDLE;
  }
  auto* env = static_cast<vabc_env*>(handle);
  clear_error_list(&env->errors);
  SQLRETURN rc = SQL_SUCCESS;
  // Connections take these attributes along when they are made, so a later change would leave the
  // two sides different. The test comes before the attribute is looked at: an unknown one also
  // gives HY011 here.
  if (env->first_connection != nullptr) {
    vabc_post(&env->errors, nullptr, 0, nullptr, "HY011", "Attribute cannot be set now");
    rc = SQL_ERROR;
  } else if (attribute == SQL_ATTR_ODBC_VERSION) {
    if (v == SQL_OV_ODBC2 || v == SQL_OV_ODBC3) {
      env->odbc_version = static_cast<int32_t>(v);
      // SQLGetEnvAttr trusts the stored field only when this bit is set, so field and bit must
      // change together.
      env->set_attributes |= VABC_ENV_ODBC_VERSION_SET;
    } else {
      rc = SQL_ERROR;
    }
  } else if (attribute == SQL_ATTR_CP_MATCH) {
    if (zero_or_one(v)) {
      env->cp_match = static_cast<int32_t>(v);
      env->set_attributes |= VABC_ENV_CP_MATCH_SET;
    } else {
      rc = SQL_ERROR;
    }
  } else if (attribute == SQL_ATTR_OUTPUT_NTS) {
    if (zero_or_one(v)) {
      env->output_nts = static_cast<int32_t>(v);
      env->set_attributes |= VABC_ENV_OUTPUT_NTS_SET;
    } else {
      rc = SQL_ERROR;
    }
  } else {
    vabc_post(&env->errors, nullptr, 0, nullptr, "HY092", "Option type out of range");
    rc = SQL_ERROR;
  }
  // The branches that reject a value only set rc, and HY024 is posted for them here. HY011 and
  // HY092 have already left a record, and since the list was cleared on entry the count speaks for
  // this call alone.
  if (rc == SQL_ERROR && env->errors.record_count == 0) {
    vabc_post(&env->errors, nullptr, 0, nullptr, "HY024", "Invalid attribute value");
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLSetEnvAttr()=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute,
                                         SQLPOINTER Value, SQLINTEGER StringLength) {
  return vab_SQLSetEnvAttr(EnvironmentHandle, Attribute, Value, StringLength);
}

VABC_API SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute,
                                         SQLPOINTER Value, SQLINTEGER BufferLength,
                                         SQLINTEGER* StringLength) {
  VABC_TRACE(VABLOG_ENTRY, "SQLGetEnvAttr(%p,%ld,%p,%ld,%p)\n", EnvironmentHandle,
             static_cast<long>(Attribute), Value, static_cast<long>(BufferLength),
             static_cast<void*>(StringLength));
  if (vabc_chk_handle(VABC_LIST_ENV, EnvironmentHandle) != 0) {
    VABC_TRACE(VABLOG_EXIT, "-SQLGetEnvAttr()=SQL_INVALID_HANDLE\n");
    return SQL_INVALID_HANDLE;
  }
  auto* env = static_cast<vabc_env*>(EnvironmentHandle);
  clear_error_list(&env->errors);
  SQLRETURN rc = SQL_SUCCESS;
  int32_t answer = 0;
  switch (Attribute) {
    case SQL_ATTR_ODBC_VERSION:
      // Until the application sets it, the version is not there to read.
      if ((env->set_attributes & VABC_ENV_ODBC_VERSION_SET) != 0) {
        answer = env->odbc_version;
      } else {
        rc = SQL_ERROR;
      }
      break;
    // Reading the process-wide value needs a valid environment handle, although setting it does
    // not.
    case SQL_ATTR_CONNECTION_POOLING:
      answer = twvab_connection_pooling;
      break;
    case SQL_ATTR_CP_MATCH:
      answer = (env->set_attributes & VABC_ENV_CP_MATCH_SET) != 0 ? env->cp_match : 0;
      break;
    case SQL_ATTR_OUTPUT_NTS:
      // Unset, this attribute reads as 1, while cp_match reads as 0.
      answer = (env->set_attributes & VABC_ENV_OUTPUT_NTS_SET) != 0 ? env->output_nts : 1;
      break;
    default:
      vabc_post(&env->errors, nullptr, 0, nullptr, "HY092", "Option type out of range");
      rc = SQL_ERROR;
      break;
  }
  // A failed call leaves the application's variable as it was; a null address is accepted and
  // simply gets no answer.
  if (rc == SQL_SUCCESS && Value != nullptr) *static_cast<SQLINTEGER*>(Value) = answer;
  VABC_TRACE(VABLOG_EXIT, "-SQLGetEnvAttr()=%d\n", rc);
  return rc;
}
