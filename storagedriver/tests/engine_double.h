// A small stand-in for the engine's service callback: it answers each
// request the driver makes the way the interface describes and records what
// it was asked, so that tests can see what reached the engine.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "storagedriver/driver_records.h"

namespace tw::testing {

// The texts are copied into strings, so an entry stays readable after the callback returns; target
// remains a bare pointer, kept for comparing addresses.
struct PostedError {
  void* target;
  std::string origin;
  int32_t native;
  std::string sqlstate;
  std::string message;
};

struct EngineDouble {
  std::vector<int32_t> requests;
  std::vector<PostedError> errors;
  // Answers of the double.
  void* like_pattern = nullptr;
  // The truth goes out through the request's argument1 while the status goes into its result, so a
  // test can give the two different values and see which one a wrapper returns.
  int32_t expression_truth = 1;
  int32_t expression_status = 0;
  int32_t metadata_id = 0;
  std::string user;
  std::string password;
  // What it was handed.
  void* like_node = nullptr;
  void* memory = nullptr;
  void* expression = nullptr;
  void* statement = nullptr;
  void* connection = nullptr;
  int32_t sql_type = 0;

  // serve() is a plain function pointer with no context argument, so it finds the live double
  // through this static.
  static EngineDouble*& current() {
    static EngineDouble* engine = nullptr;
    return engine;
  }

  static void serve(int32_t request, void* record) {
    EngineDouble* e = current();
    // With no double alive the request is dropped and the record keeps whatever the caller put in
    // it.
    if (e == nullptr) return;
    e->requests.push_back(request);
    switch (request) {
      case RDI_REQUEST_POST_ERROR: {
        auto* r = static_cast<RDIRequestPostError*>(record);
        // A null text becomes an empty string, because building a std::string from a null pointer
        // is undefined.
        e->errors.push_back({r->handle, r->component ? r->component : "", r->native_error,
                             r->sqlstate ? r->sqlstate : "", r->message ? r->message : ""});
        break;
      }
      case RDI_REQUEST_COMPILE_LIKE: {
        auto* r = static_cast<RDIRequestCompileLike*>(record);
        e->like_node = r->like_node;
        e->memory = r->memory_handle;
        r->pattern = e->like_pattern;
        break;
      }
      case RDI_REQUEST_CHECK_EXPRESSION: {
        auto* r = static_cast<RDIRequestCheckExpression*>(record);
        *static_cast<int32_t*>(r->argument1) = e->expression_truth;
        e->expression = r->argument2;
        e->memory = r->argument3;
        r->result = e->expression_status;
        break;
      }
      case RDI_REQUEST_TYPE_DESCRIPTION: {
        auto* r = static_cast<RDIRequestTypeDescription*>(record);
        e->sql_type = r->sql_type;
        // Type 9999 is the double's failing case: it returns -1 and leaves the description
        // unwritten.
        if (r->sql_type == 9999) {
          r->result = -1;
        } else {
          std::memset(r->description, 0, sizeof *r->description);
          r->result = 0;
        }
        break;
      }
      case RDI_REQUEST_METADATA_ID: {
        auto* r = static_cast<RDIRequestMetadataId*>(record);
        e->statement = r->statement;
        r->metadata_id = e->metadata_id;
        break;
      }
      case RDI_REQUEST_CREDENTIALS: {
        auto* r = static_cast<RDIRequestCredentials*>(record);
        e->connection = r->connection;
        // strncpy stops one byte short of the field and does not write that last byte, so a text
        // that fills the field relies on the caller having zeroed it.
        std::strncpy(r->user, e->user.c_str(), sizeof r->user - 1);
        std::strncpy(r->password, e->password.c_str(), sizeof r->password - 1);
        break;
      }
      default:
        break;
    }
  }

  // The newest double takes over, and destroying any double clears the pointer, so tests keep one
  // alive at a time.
  EngineDouble() { current() = this; }
  ~EngineDouble() { current() = nullptr; }
  EngineDouble(const EngineDouble&) = delete;
  EngineDouble& operator=(const EngineDouble&) = delete;
};

// A zero-filled driver handle wired to the double, as a connection leaves it.
inline RDIHandle make_handle() {
  // The callback is the static serve(), which looks up the double per request, so the handle may
  // be made before or after the double.
  RDIHandle h;
  std::memset(&h, 0, sizeof h);
  h.magic = RDI_HANDLE_MAGIC;
  h.callback = &EngineDouble::serve;
  std::strcpy(h.info.name, "Tarnwick Pelago RDI");
  h.current_call = -1;
  return h;
}

}  // namespace tw::testing
