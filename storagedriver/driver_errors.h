// The driver's three error reporters: its own error table, the ISAM engine's
// error numbers and operating-system errors. Each posts one diagnostic
// ("HY000", origin the driver's name) through the engine's callback and
// answers 3, the status the failing operation returns.
#ifndef TW_STORAGEDRIVER_DRIVER_ERRORS_H
#define TW_STORAGEDRIVER_DRIVER_ERRORS_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// One message of an error table: its code, its printf format and how many
// arguments the format takes.
typedef struct DriverMessage {
  int32_t code;
  const char* format;
  int32_t arguments;
} DriverMessage;

// Writes the message of the first row of table (count rows) with code into
// message (size bytes), its format filled from args. Returns 0, writing
// nothing, for a code not in the table.
int32_t format_driver_message(const DriverMessage* table, size_t count, int32_t code,
                              va_list args, char* message, size_t size);

// Posts the message of code (201-221) filled with the further arguments.
// Returns 3; an unknown code or a NULL handle posts nothing.
int32_t rdierror(RDIHandle* handle, int32_t code, ...);
// Posts the ISAM error of file (the global one for a negative handle) with
// the file name when given; a number outside the ISAM table goes on as
// system_error. Returns 3.
int32_t isam_error(RDIHandle* handle, int32_t file, const char* file_name);
// The same for an ISAM error number the driver found itself.
int32_t isam_error_number(RDIHandle* handle, int32_t number, const char* file_name);
// Posts the system's text for number, with the file name when given. Returns 3.
int32_t system_error(RDIHandle* handle, int32_t number, const char* file_name);

#ifdef __cplusplus
}
#endif

#endif
