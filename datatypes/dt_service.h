// The engine's service callback as the data-type code and the storage driver
// see it: a request code and the address of a request record of words.
// Requests used here: 1 post a diagnostic, 4 read the next piece of long data.
#ifndef TW_DATATYPES_DT_SERVICE_H
#define TW_DATATYPES_DT_SERVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t (*DTServiceCallback)(int32_t request, void* record);

#define DT_REQUEST_POST_DIAGNOSTIC 1
#define DT_REQUEST_READ_LONG_DATA 4

// The request records, one pointer-sized word per field.
typedef struct DTPostRecord {
  void* statement;
  const char* origin;
  intptr_t native_code;
  const char* sqlstate;
  const char* message;
} DTPostRecord;

typedef struct DTLongDataRecord {
  void* value;       // the engine Value
  void* buffer;
  intptr_t buffer_length;
  intptr_t out_length;  // 0 or less when no data is left
  intptr_t result;
} DTLongDataRecord;

#ifdef __cplusplus
}
#endif

#endif
