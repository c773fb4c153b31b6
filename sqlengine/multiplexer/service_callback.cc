// The engine's service callback (RDICallback): how a storage driver posts
// diagnostics, borrows engine memory, reads long data, reaches the engine's
// LIKE compiler, expression checker and type descriptions, and learns the
// metadata-id attribute and the connection's credentials.
#include <cstring>

#include "sqlengine/multiplexer/smx_internal.h"
#include "support/tw_constr.h"
#include "support/tw_diag.h"
#include "support/tw_long_buffer.h"
#include "support/tw_memory.h"
#include "support/tw_value.h"
#include "tw/extended_type.h"

namespace {

// Process-wide: every connection hands in the same functions.
smx_compile_like_fn g_compile_like = nullptr;
smx_check_expression_fn g_check_expression = nullptr;

// Gives null both for a null value and for one without long data, so callers need only one test.
long_buffer* long_data_of(void* value) {
  auto* v = static_cast<Value*>(value);
  return v != nullptr ? v->long_data : nullptr;
}

// Copies at most 127 characters and a NUL; an absent attribute gives "".
void copy_credential(char (&field)[RDI_NAME_SIZE], const char* text) {
  // Clearing the whole field first keeps its last byte zero; strncpy adds no NUL when the text has
  // RDI_NAME_SIZE - 1 characters or more.
  std::memset(field, 0, sizeof field);
  if (text == nullptr) return;
  std::strncpy(field, text, RDI_NAME_SIZE - 1);
}

// The request code alone decides which structure the record is cast to, so the driver must pass
// the matching one. Answers go back in that structure, as there is no return value.
void serve(int32_t request, void* record) {
  switch (request) {
    case RDI_REQUEST_POST_ERROR: {
      auto* r = static_cast<RDIRequestPostError*>(record);
      PostSmxError(r->handle, r->component, r->native_error, r->sqlstate, r->message);
      break;
    }
    case RDI_REQUEST_ALLOCATE: {
      auto* r = static_cast<RDIRequestAllocate*>(record);
      // A negative size is answered with null, because the cast to size_t would turn -1 into a
      // huge request.
      r->block = r->size < 0 ? nullptr
                             : tw_mem_alloc(static_cast<tw_mem_handle*>(r->memory_handle),
                                            static_cast<size_t>(r->size));
      break;
    }
    case RDI_REQUEST_LONG_LENGTH: {
      auto* r = static_cast<RDIRequestLongLength*>(record);
      long_buffer* b = long_data_of(r->value);
      // A length of 0 can mean an empty buffer or a value with no long data.
      r->length = b != nullptr ? long_buffer_length(b) : 0;
      break;
    }
    case RDI_REQUEST_LONG_READ: {
      auto* r = static_cast<RDIRequestLongRead*>(record);
      long_buffer* b = long_data_of(r->value);
      if (b == nullptr) {
        r->delivered = 0;
        r->result = -1;
        break;
      }
      SQLLEN before = 0;
      // Extracting moves the buffer's position, so the old one is kept and the difference is what
      // was delivered: from 100 to 356 gives 256. Results other than 0 and 1 report 0 delivered.
      int32_t position = b->position;
      r->result = extract_from_long_buffer(b, r->buffer, r->buffer_size, &before);
      r->delivered = (r->result == 0 || r->result == 1) ? b->position - position : 0;
      break;
    }
    case RDI_REQUEST_COMPILE_LIKE: {
      auto* r = static_cast<RDIRequestCompileLike*>(record);
      r->pattern =
          g_compile_like != nullptr ? g_compile_like(r->like_node, r->memory_handle, 0) : nullptr;
      break;
    }
    case RDI_REQUEST_CHECK_EXPRESSION: {
      auto* r = static_cast<RDIRequestCheckExpression*>(record);
      // The driver gets -1 when no checker has been set, so the result is filled in either way.
      r->result = g_check_expression != nullptr
                      ? g_check_expression(r->argument1, r->argument2, r->argument3)
                      : -1;
      break;
    }
    case RDI_REQUEST_TYPE_DESCRIPTION: {
      auto* r = static_cast<RDIRequestTypeDescription*>(record);
      r->result = get_extended_type_info(r->description, r->sql_type);
      break;
    }
    case RDI_REQUEST_LONG_REWIND: {
      auto* r = static_cast<RDIRequestLongRewind*>(record);
      if (long_buffer* b = long_data_of(r->value)) rewind_long_buffer(b);
      break;
    }
    case RDI_REQUEST_METADATA_ID: {
      auto* r = static_cast<RDIRequestMetadataId*>(record);
      auto* sh = static_cast<engine_statement*>(r->statement);
      // The driver's pointer is untyped, so the tag must confirm a statement before metadata_id is
      // read; null or another kind of handle answers 0.
      r->metadata_id = (sh != nullptr && sh->tag == ENGINE_TAG_STATEMENT) ? sh->metadata_id : 0;
      break;
    }
    case RDI_REQUEST_CREDENTIALS: {
      auto* r = static_cast<RDIRequestCredentials*>(record);
      auto* dbc = static_cast<engine_connection*>(r->connection);
      // With a null or wrongly tagged connection, or one without attributes, both fields come back
      // as empty texts.
      const con_str* attributes =
          (dbc != nullptr && dbc->tag == ENGINE_TAG_CONNECTION) ? dbc->attributes : nullptr;
      copy_credential(r->user, attributes ? get_attribute_value(attributes, "UID") : nullptr);
      copy_credential(r->password, attributes ? get_attribute_value(attributes, "PWD") : nullptr);
      break;
    }
    default:
      break;  // unknown requests leave the record as it is
  }
}

}  // namespace

extern "C" {

void smx_set_engine_services(smx_compile_like_fn compile_like,
                             smx_check_expression_fn check_expression) {
  // The pointers are read at each request, so a new pair counts from the next request on.
  g_compile_like = compile_like;
  g_check_expression = check_expression;
}

void helper_function(int32_t request, void* record) {
  // Tested here because the cases in serve use the record without a check of their own.
  if (record == nullptr) return;
  try {
    serve(request, record);
  } catch (...) {
    // Nothing may leave the callback; the driver sees the record unanswered.
  }
}

}  // extern "C"
