// The driver's error table, the texts of the ISAM engine's error numbers, and
// the reporters that post them to the engine.
#include "storagedriver/driver_errors.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <iterator>

#include "isam/px7_isam.h"
#include "storagedriver/driver_log.h"
#include "storagedriver/engine_callbacks.h"

namespace {

// Turns a failure into one diagnostic for the engine and hands back RDI_ERROR, so a failing
// operation can report and return in one statement. rdierror looks its code up in the driver's
// table; isam_error fetches the engine's number for isam_error_number, which passes a number it
// has no text for to system_error. The message is built in a stack buffer, logged when bit 32 of
// the log mask is set, and then posted against the statement held in the handle.
constexpr const char* kSqlState = "HY000";
// snprintf and vsnprintf cut a longer text at 1023 characters and terminate it, so a long path
// shortens the message.
constexpr size_t kMessageSize = 1024;

// Searched in this order, which is not numeric.
constexpr DriverMessage kDriverErrors[] = {
    {204, "Memory Allocation Failure.", 0},
    {205, "Column is part of an index. Remove index first.", 0},
    {206, "User does not have %s privilege for column %s.", 2},
    {207, "User does not have %s privilege for table %s.", 2},
    {208, "Table name cannot be null in %s.", 1},
    {209, "No native double type defined.", 0},
    {213, "Column %s is not nullable.", 1},
    {210, "RDI cannot function without datatype libraries.", 0},
    {211, "Unable to load datatype library %s, %s.", 2},
    {212, "Unable to locate datatype family %d.", 1},
    {203, "Iterator %p is invalid in function %s.", 2},
    {201, "RDI Handle %p is invalid in function %s.", 2},
    {202, "RDI %p has not been connected in function %s.", 2},
    {215, "Table %s cannot be found.", 1},
    {216, "Column id %d is invalid for table %s.\n", 2},
    {217, "No datatype information could be found for column %s.", 1},
    {218, "User cannot perform DDL on file %s.\n", 1},
    {219, "No isamlibrary specified.", 0},
    {220, "Error loading isamlibrary %s, %s.", 2},
    {221, "Specified isam key %d is greater than number of indexes on file %d for file %s.", 3},
};

// A number without a row, such as 115, gets the system's text instead. A system error whose number
// also stands in this table would get the ISAM text from isam_error_number, so a known system
// error goes straight to system_error.
struct IsamText {
  int32_t number;
  const char* text;
};

constexpr IsamText kIsamTexts[] = {
    {100, "An attempt was made to add a duplicate value to an index with no duplicates "
          "allowed,or to add an index with no duplicates allowed while there are duplicate "
          "values for that key in the file."},
    {101, "An attempt was made to perform some operation on a file that was not previously "
          "opened,or not opened with the appropriate access mode."},
    {102, "One of the arguments of the call is not within the range of acceptable values."},
    {103, "One of more of the elements that make up the key description is outside the range "
          "of acceptable values."},
    {104, "The maximum number of files that may be open at one time would be exceeded if this "
          "request were processed."},
    {105, "The format of the file has been corrupted."},
    {106, "In order to add or delete an index, the file must have been opened with exclusive "
          "access."},
    {107, "The record requested by this call cannot be accessed because either it or the entire "
          "file has been locked."},
    {108, "An attempt was made to add an index that has been defined previously."},
    {109, "An attempt was made to delete the primary key value, The primary key may not be "
          "deleted."},
    {110, "The beginning or end-of-file was reached."},
    {111, "No Record could be found that contained the requested value in the specified "
          "position."},
    {112, "The call must operate on the current record. One has not been defined or the "
          "currentrecord has been deleted."},
    {113, "The file is exclusively locked, or opened by another user."},
    {114, "The filename is too long or otherwise invalid."},
    {116, "Adequate memory cannot be allocated for the execution of the function call."},
};

// A NULL refused by a column that cannot hold one breaks an integrity
// constraint, which applications test for by its SQLSTATE; every other
// failure of the driver is a general one.
const char* sqlstate_of(int32_t code) { return code == 213 ? "23000" : kSqlState; }

// The statement is read from the handle at this moment, so the operation in progress must have set
// it before it reports a failure.
void post(RDIHandle* handle, int32_t native, const char* message, const char* sqlstate = kSqlState) {
  CBPostError(handle, handle->statement, handle->info.name, native, sqlstate, message);
}

}  // namespace

// The first row with the code wins. The arguments field only separates zero from non-zero here:
// without arguments the text is copied through "%s" and args is never read; otherwise args must
// supply what the format's conversions expect.
extern "C" int32_t format_driver_message(const DriverMessage* table, size_t count, int32_t code,
                                         va_list args, char* message, size_t size) {
  const DriverMessage* row = nullptr;
  for (size_t k = 0; k < count && row == nullptr; ++k) {
    if (table[k].code == code) row = &table[k];
  }
  if (row == nullptr) return 0;
  if (row->arguments == 0) {
    snprintf(message, size, "%s", row->format);
  } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vsnprintf(message, size, row->format, args);  // formats of the driver's own tables only
#pragma GCC diagnostic pop
  }
  return 1;
}

// The further arguments must match the row's conversions in type and order: 203 takes a pointer
// and then a string, 221 two ints and then a string. Code 213 with "id" posts "Column id is not
// nullable." under SQLSTATE 23000.
extern "C" int32_t rdierror(RDIHandle* handle, int32_t code, ...) {
  if (handle == nullptr) return RDI_ERROR;
  char message[kMessageSize];
  va_list args;
  va_start(args, code);
  const int32_t found = format_driver_message(kDriverErrors, std::size(kDriverErrors), code, args,
                                              message, sizeof message);
  // Ends the list before the test below, so that both ways out have closed it.
  va_end(args);
  if (!found) return RDI_ERROR;
  // The finished message goes in as an argument, not as the format, so a percent sign in a table
  // name is not interpreted a second time.
  if (handle->log_mask & 32) rdilog(handle, "[rdierror] %s\n", message);
  post(handle, code, message, sqlstate_of(code));
  return RDI_ERROR;
}

extern "C" int32_t isam_error(RDIHandle* handle, int32_t file, const char* file_name) {
  if (handle == nullptr) return RDI_ERROR;
  // The number is read when this function is called, not when the operation failed.
  return isam_error_number(handle, *px7_is_errno(file), file_name);
}

extern "C" int32_t isam_error_number(RDIHandle* handle, int32_t number, const char* file_name) {
  if (handle == nullptr) return RDI_ERROR;
  const IsamText* row = nullptr;
  for (const IsamText& t : kIsamTexts) {
    if (t.number == number) {
      row = &t;
      break;
    }
  }
  // The hand-over ends there, since system_error does not come back to this table.
  if (row == nullptr) return system_error(handle, number, file_name);
  char message[kMessageSize];
  // Number 113 for file "orders" gives " File orders. The file is exclusively locked, or opened by
  // another user."; without a name only the leading space and the text remain.
  if (file_name != nullptr)
    snprintf(message, sizeof message, " File %s. %s", file_name, row->text);
  else
    snprintf(message, sizeof message, " %s", row->text);
  if (handle->log_mask & 32) rdilog(handle, "[isam_error] %s\n", message);
  post(handle, number, message);
  return RDI_ERROR;
}

extern "C" int32_t system_error(RDIHandle* handle, int32_t number, const char* file_name) {
  if (handle == nullptr) return RDI_ERROR;
  // strerror may reuse its buffer on a later call, so the text is copied into message before
  // anything is logged or posted.
  const char* text = strerror(number);
  char message[kMessageSize];
  if (file_name != nullptr)
    snprintf(message, sizeof message, " File %s, %s", file_name, text);
  else
    snprintf(message, sizeof message, " %s", text);
  // The log line adds the number in parentheses; the posted text leaves it out because the number
  // travels separately as the native code.
  if (handle->log_mask & 32) rdilog(handle, "[isam_error] %s (%d)\n", message, number);
  post(handle, number, message);
  return RDI_ERROR;
}
