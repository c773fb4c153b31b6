// The RPC handle's life: allocation, initialisation, transport choice and
// options, connection and disconnection, termination, errors and the
// caller's pointers.
#include <lzo/lzoconf.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "rpc/rpc_handle.h"

namespace tw::rpc {
namespace {

// Handles initialised in this process; the transports are loaded while any.
int32_t initialised_handles = 0;

// Each pointer is set to NULL after the free, so this can run again on the same handle, as it does
// when RPCTerminate is followed by RPCFreeHandle.
void free_options(RPCHandle* h) {
  for (char*& option : h->options) {
    std::free(option);
    option = nullptr;
  }
  for (char*& option : h->low_options) {
    std::free(option);
    option = nullptr;
  }
}

// Ends the connection before the instance it was made from, and returns to state 2 with the
// options kept, so RPCConnect can be called again. The connection is NULL here after a failed
// connect, and both pointers are when RPCDisconnect is called in state 2.
void close_transport(RPCHandle* h) {
  NETDisconnect(h->connection);
  h->connection = nullptr;
  NETTerminate(h->instance);
  h->instance = nullptr;
  h->state = 2;
}

}  // namespace

void fail(int32_t code) { throw RpcFailure{code}; }

// API functions return only 0 or 1; the code itself stays in the handle for RPCReportError.
int32_t set_error(RPCHandle* h, int32_t code) {
  h->error = code;
  return code == 0 ? 0 : 1;
}

// Keeps a copy, because the text often belongs to a connection or instance that is closed right
// after. The old text is freed first, so the argument must not be h->error_text itself.
void set_error_text(RPCHandle* h, const char* text) {
  std::free(h->error_text);
  h->error_text = text ? strdup(text) : nullptr;
}

void free_peer_parameters(RPCHandle* h) {
  while (h->peer_parameters != nullptr) {
    // Read before the node is freed, as it can't be reached afterwards.
    PeerParameter* next = h->peer_parameters->next;
    std::free(h->peer_parameters->text);
    std::free(h->peer_parameters);
    h->peer_parameters = next;
  }
}

}  // namespace tw::rpc

using namespace tw::rpc;

extern "C" {

const int32_t RECEIVE_LOWWATERMARK = 8192;
const int32_t RECEIVE_BUFFER_SIZE = 16384;
const int32_t SEND_BUFFER_SIZE = 16384;
const int32_t RECEIVE_TIMEOUT = 0;
const int32_t SEND_TIMEOUT = 0;

// A handle moves through numbered states: 0 before RPCInitialise, 1 after it, 2 once a transport
// is chosen, 3 while connecting and 4 when connected. RPCDisconnect leads back to 2 and
// RPCTerminate to 0, and calls made in the wrong state fail with kBadState.
RPCHandle* RPCAllocHandle(void) { return new (std::nothrow) RPCHandle(); }

int32_t RPCFreeHandle(RPCHandle* h) {
  if (h == nullptr) return 1;
  // Only a handle that was not initialised, or has been terminated, may be freed; otherwise it
  // stays valid and carries the error.
  if (h->state != 0) return set_error(h, kBadState);
  free_procedures(h);
  free_peer_parameters(h);
  std::free(h->error_text);
  free_options(h);
  // Bit 0 of the flags given to RPCRegisterPrivatePtr hands the pointer to the handle, so it must
  // then come from malloc or its kin.
  if (h->private_flags & 1) std::free(h->private_pointer);
  delete h;
  return 0;
}

int32_t RPCInitialise(RPCHandle* h, int32_t mode, int32_t descriptor) {
  if (h == nullptr) return 1;
  h->error = 0;
  if (h->state != 0) return set_error(h, kBadState);
  if (mode != 0 && mode != 1) return set_error(h, kInvalidMode);
  // Only the first handle loads the libraries. The count goes up after this succeeds, so a failed
  // load is tried again by the next call.
  if (initialised_handles == 0 && (lzo_init() != LZO_E_OK || NETLoad() != 0)) {
    return set_error(h, kNetLoad);
  }
  ++initialised_handles;
  h->mode = mode;
  h->descriptor = descriptor;
  h->transport_count = 0;
  // Transports are numbered without gaps: the first index that NETTransportName refuses ends the
  // list, which holds at most 10.
  for (int32_t i = 0; i < 10; ++i) {
    const char* name = nullptr;
    const char* description = nullptr;
    if (NETTransportName(i, &name, &description) != 0) break;
    h->transports[i] = {name, description};
    h->transport_count = i + 1;
  }
  h->state = 1;
  return 0;
}

int32_t RPCEnumerateTransports(RPCHandle* h, int32_t index, const char** name,
                               const char** description) {
  if (h == nullptr) return 1;
  h->error = 0;
  if (h->state == 0) return set_error(h, kBadState);
  if (index < 0 || index >= h->transport_count) return set_error(h, kBadArgument);
  if (name) *name = h->transports[index].name;
  if (description) *description = h->transports[index].description;
  return 0;
}

int32_t RPCSetTransportOpts(RPCHandle* h, int32_t index, const char* host, const char* port,
                            const char* option3, const char* option4, const char* option5,
                            const char* idle_timeout, const char* connect_timeout) {
  if (h == nullptr) return 1;
  h->error = 0;
  if (h->state != 1 && h->state != 2) return set_error(h, kBadState);
  // A second call replaces the whole set. The low-level options are freed too, so
  // RPCSetLowLTransportOpts belongs after this call.
  if (h->state == 2) free_options(h);
  if (index < 0 || index >= h->transport_count) return set_error(h, kBadTransport);
  const char* given[7] = {host, port, option3, option4, option5, idle_timeout, connect_timeout};
  for (int i = 0; i < 7; ++i) {
    // NULL leaves the option unset.
    if (given[i] == nullptr) continue;
    h->options[i] = strdup(given[i]);
    if (h->options[i] == nullptr) return set_error(h, kNoMemory);
  }
  h->transport = index;
  h->state = 2;
  return 0;
}

// Takes count pairs of an int32_t id from 1 to 6 and a text; count is the number of pairs, not of
// arguments. A NULL text clears the option.
int32_t RPCSetLowLTransportOpts(RPCHandle* h, int32_t count, ...) {
  if (h == nullptr) return 1;
  h->error = 0;
  if (h->state != 2) return set_error(h, kBadState);
  va_list arguments;
  va_start(arguments, count);
  int32_t result = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t id = va_arg(arguments, int32_t);
    const char* text = va_arg(arguments, const char*);
    // Both arguments are taken before an unknown id is skipped, or the next round would read this
    // pair's text as an id.
    if (id < 1 || id > 6) continue;
    char* copy = text ? strdup(text) : nullptr;
    if (text != nullptr && copy == nullptr) {
      result = set_error(h, kNoMemory);
      // Leaves the loop without returning, so that va_end still runs. Pairs already stored stay in
      // place.
      break;
    }
    std::free(h->low_options[id - 1]);
    h->low_options[id - 1] = copy;
  }
  va_end(arguments);
  return result;
}

int32_t RPCConnect(RPCHandle* h, int32_t major, int32_t minor, const char* interface_id) {
  if (h == nullptr) return 1;
  h->error = 0;
  if (h->state != 2) return set_error(h, kBadState);
  set_error_text(h, nullptr);
  h->major = major;
  h->minor = minor;
  h->interface_id = interface_id;
  if (NETInitialise(h->transport, &h->instance) != 0) {
    if (h->instance == nullptr) return set_error(h, kNoMemory);
    // Copied before NETTerminate, since the message belongs to the instance.
    set_error_text(h, h->instance->message);
    NETTerminate(h->instance);
    h->instance = nullptr;
    return set_error(h, kOpenTransportFailed);
  }
  h->state = 3;
  NETOpts options{};
  options.text[kOptHost] = h->options[0];
  options.text[kOptPort] = h->options[1];
  // The three middle options are passed on in mode 1 only; in mode 0 they stay NULL even if they
  // were set.
  if (h->mode == 1) {
    options.text[kOpt3] = h->options[2];
    options.text[kOpt4] = h->options[3];
    options.text[kOpt5] = h->options[4];
  }
  options.text[kOptIdleTimeout] = h->options[5];
  options.text[kOptLowWater] = h->low_options[0];
  options.text[kOptReceiveBuffer] = h->low_options[1];
  options.text[kOptSendBuffer] = h->low_options[2];
  options.text[kOptConnectAttempts] = h->low_options[3];
  options.text[kOptConnectTimeout] = h->options[6];
  options.text[kOptReceiveTimeout] = h->low_options[4];
  options.text[kOptSendTimeout] = h->low_options[5];
  // The second argument is the reverse of the mode: mode 0 passes 1 and mode 1 passes 0.
  if (NETConnect(h->instance, h->mode == 0 ? 1 : 0, &options, h->descriptor, &h->connection) != 0) {
    // A driver whose connect failed has closed its socket; its record and
    // the connection are all that is left.
    NETConnection* connection = h->connection;
    // Detached from the handle so that close_transport does not disconnect it again; the two frees
    // below release what remains.
    h->connection = nullptr;
    // The driver's own message comes first, and the instance's is used when there is no record. It
    // must be copied before the record is freed.
    set_error_text(h, connection && connection->record ? connection->ops.error(connection->record)
                                                       : h->instance->message);
    if (connection != nullptr) std::free(connection->record);
    std::free(connection);
    close_transport(h);
    return set_error(h, kConnectFailed);
  }
  if (negotiate(h) != 0) {
    const int32_t code = h->error;
    // The transport's message (a refusal's text) outlives the connection.
    if (code == kTransportFailed) set_error_text(h, NETError(nullptr, h->connection));
    close_transport(h);
    return set_error(h, code);
  }
  // Reached only after a successful negotiation, so RPCIsConnected does not report a connection
  // that is still being set up.
  h->state = 4;
  return 0;
}

int32_t RPCDisconnect(RPCHandle* h) {
  if (h == nullptr) return 1;
  h->error = 0;
  if (h->state < 2 || h->state > 4) return set_error(h, kBadState);
  close_transport(h);
  return 0;
}

// A connected handle must go through RPCDisconnect first, as states 3 and 4 are refused.
int32_t RPCTerminate(RPCHandle* h) {
  if (h == nullptr) return 1;
  h->error = 0;
  if (h->state != 1 && h->state != 2) return set_error(h, kBadState);
  free_options(h);
  h->state = 0;
  // The transports are unloaded with the last initialised handle, the counterpart of the load in
  // RPCInitialise.
  if (--initialised_handles <= 0) {
    initialised_handles = 0;
    NETUnload();
  }
  close_trace_log();
  // Called last, with the state already 0, and the handle is not touched after it returns.
  if (h->terminate_callback != nullptr) h->terminate_callback(h->terminate_user_data);
  return 0;
}

int32_t RPCIsConnected(RPCHandle* h) { return h != nullptr && h->state == 4 ? 1 : 0; }

// Returns the stored code itself and leaves it set, so repeated calls give the same answer.
int32_t RPCReportError(RPCHandle* h, const char** text) {
  if (h == nullptr) return 1;
  bool found = false;
  const char* message = error_code_text(h->error, &found);
  // Codes such as 7, 8, 9 and 999 have no text in the table. The saved text is preferred because
  // after a failed connect the connection is already gone; then the live connection is asked, and
  // last the instance.
  if (found && message == nullptr) {
    if (h->error_text != nullptr) {
      message = h->error_text;
    } else if (h->connection != nullptr) {
      message = NETError(nullptr, h->connection);
    } else {
      message = NETError(h->instance, nullptr);
    }
  }
  if (text) *text = message;
  return h->error;
}

int32_t RPCSetError(RPCHandle* h, RPCErrorCallback callback, void* user_data) {
  if (h == nullptr) return 1;
  h->error_callback = callback;
  h->error_user_data = user_data;
  return 0;
}

int32_t RPCRegisterTerminateFn(RPCHandle* h, RPCTerminateCallback callback, void* user_data) {
  if (h == nullptr) return 1;
  h->terminate_callback = callback;
  h->terminate_user_data = user_data;
  return 0;
}

int32_t RPCRegisterPrivatePtr(RPCHandle* h, void* pointer, int32_t flags) {
  if (h == nullptr) return 1;
  h->private_pointer = pointer;
  h->private_flags = flags;
  return 0;
}

void* RPCGetPrivatePtr(RPCHandle* h) { return h ? h->private_pointer : nullptr; }

int32_t SetTracing(RPCHandle* h, const char* letters) {
  if (h == nullptr) return 1;
  if (letters != nullptr) {
    std::strncpy(h->tracing, letters, sizeof h->tracing - 1);
    // strncpy adds no NUL when the letters fill the room, so the last byte is set by hand; longer
    // input is cut.
    h->tracing[sizeof h->tracing - 1] = '\0';
  }
  return 0;
}

}  // extern "C"
