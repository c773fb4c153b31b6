// The driver's wrappers over the engine's service callback: posting
// diagnostics, the LIKE compiler, the expression checker, type
// descriptions, the metadata-id attribute and the connection's credentials.
// Every wrapper does nothing and answers 0 when the handle or its callback
// is missing.
#ifndef TW_STORAGEDRIVER_ENGINE_CALLBACKS_H
#define TW_STORAGEDRIVER_ENGINE_CALLBACKS_H

#include <stdint.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Request 1: adds one diagnostic record to target (an engine statement or
// connection).
int32_t CBPostError(RDIHandle* handle, void* target, const char* origin, int32_t native,
                    const char* sqlstate, const char* message);
// Request 5: the compiled pattern of a LIKE node, NULL on failure.
void* CBcompile_like(RDIHandle* handle, void* like_node, tw_mem_handle* memory);
// Request 6: stores the expression's truth (1 TRUE) at result and answers
// the engine's status.
int32_t CBcheck_expression(RDIHandle* handle, int32_t* result, void* expression,
                           tw_mem_handle* memory);
// Request 7: fills description with the engine's default for sql_type;
// answers 0, or -1 for a type without a description.
int32_t CBGetExtendInfo(RDIHandle* handle, extended_type_info* description, int32_t sql_type);
// Request 9: 1 when the statement's metadata-identifier attribute is on.
int32_t CBGetMetadataId(RDIHandle* handle, void* statement);
// Request 10: replaces the handle's user and password by the engine's when
// these are not empty; without a callback both are emptied.
int32_t CBget_uid_pass(RDIHandle* handle);

#ifdef __cplusplus
}
#endif

#endif
