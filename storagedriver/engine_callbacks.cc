// Requests of the engine's service callback, one wrapper per request.
#include "storagedriver/engine_callbacks.h"

#include <string.h>

namespace {

// Turns driver calls into requests to the engine: a wrapper fills a request record on its stack,
// passes it to handle->callback with the request code, and takes the answer from that record or
// through a pointer it carries. Nothing is read from the callback's return, so an unanswered
// request yields the value the record started with. The credentials wrapper also changes the
// handle itself.
bool can_call(const RDIHandle* handle) { return handle != nullptr && handle->callback != nullptr; }

template <size_t N>
void copy_text(char (&field)[N], const char* text, size_t text_size) {
  // The scan is bounded by the source field, which need not be terminated, then cut to the target:
  // 12 characters into a field of 8 keep 7 and the terminator.
  size_t length = strnlen(text, text_size);
  if (length > N - 1) length = N - 1;
  memcpy(field, text, length);
  field[length] = '\0';
}

}  // namespace

extern "C" int32_t CBPostError(RDIHandle* handle, void* target, const char* origin,
                               int32_t native, const char* sqlstate, const char* message) {
  if (!can_call(handle)) return 0;
  RDIRequestPostError r{target, origin, native, sqlstate, message};
  handle->callback(RDI_REQUEST_POST_ERROR, &r);
  return 0;
}

extern "C" void* CBcompile_like(RDIHandle* handle, void* like_node, tw_mem_handle* memory) {
  if (!can_call(handle)) return nullptr;
  RDIRequestCompileLike r{like_node, memory, nullptr};
  handle->callback(RDI_REQUEST_COMPILE_LIKE, &r);
  return r.pattern;
}

extern "C" int32_t CBcheck_expression(RDIHandle* handle, int32_t* result, void* expression,
                                      tw_mem_handle* memory) {
  if (!can_call(handle)) return 0;
  // The status starts at 0; the truth value travels separately, through the caller's result
  // pointer.
  RDIRequestCheckExpression r{result, 0, expression, memory};
  handle->callback(RDI_REQUEST_CHECK_EXPRESSION, &r);
  return r.result;
}

extern "C" int32_t CBGetExtendInfo(RDIHandle* handle, extended_type_info* description,
                                   int32_t sql_type) {
  if (!can_call(handle)) return 0;
  RDIRequestTypeDescription r{description, sql_type, 0};
  handle->callback(RDI_REQUEST_TYPE_DESCRIPTION, &r);
  return r.result;
}

extern "C" int32_t CBGetMetadataId(RDIHandle* handle, void* statement) {
  if (!can_call(handle)) return 0;
  RDIRequestMetadataId r{statement, 0};
  handle->callback(RDI_REQUEST_METADATA_ID, &r);
  return r.metadata_id;
}

extern "C" int32_t CBget_uid_pass(RDIHandle* handle) {
  if (handle == nullptr) return 0;
  if (handle->callback == nullptr) {
    handle->user[0] = '\0';
    handle->password[0] = '\0';
    return 0;
  }
  RDIRequestCredentials r;
  // Zeroed so that a field the callback leaves alone reads as empty below.
  memset(&r, 0, sizeof r);
  r.connection = handle->dbc;
  handle->callback(RDI_REQUEST_CREDENTIALS, &r);
  // User and password are replaced independently: an empty answer for one keeps the handle's
  // present value.
  if (r.user[0] != '\0') copy_text(handle->user, r.user, sizeof r.user);
  if (r.password[0] != '\0') copy_text(handle->password, r.password, sizeof r.password);
  memset(r.password, 0, sizeof r.password);
  return 0;
}
