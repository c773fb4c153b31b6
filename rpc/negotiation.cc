// Negotiation inside RPCConnect: the handshake, the version text, the
// exchange of parameters and the switches the two sides agree on.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "rpc/rpc_handle.h"

namespace tw::rpc {
namespace {

// The fixed handshake value of the protocol, sent as "%X".
constexpr uint32_t kHandshakeMagic = 0x54575250u;
// Announced as parameter 07 and compared again in apply_parameters, so kFlagCompress is set only
// when this text and the peer's are both "1".
constexpr const char* kOwnCompression = "1";
// param_list has no entry 8, so this value is not announced. While it is "0", a peer that sends
// 08:1 sets kFlagPeerChallenge but not kFlagChallenge.
constexpr const char* kOwnChallenge = "0";

void send_text(RPCHandle* h, const char* text) {
  // The terminating NUL travels with the text. The handshake "54575250" therefore goes out as 9
  // bytes, and negotiate_client counts on that length.
  if (NETSend(h->connection, reinterpret_cast<const uint8_t*>(text),
              static_cast<uint32_t>(std::strlen(text) + 1)) != 0) {
    fail(kTransportFailed);
  }
}

// One negotiation packet of at most 256 bytes, NUL-ended here whether or
// not the peer sent the NUL. Returns the packet's length.
uint32_t receive_text(RPCHandle* h, char (&text)[kNegotiationCapacity + 1]) {
  uint32_t length = 0;
  // The limit passed is one byte less than the array holds, so a full packet of 256 bytes still
  // leaves index 256 for the NUL written below.
  if (NETReceive(h->connection, reinterpret_cast<uint8_t*>(text), kNegotiationCapacity, &length) !=
      0) {
    fail(kTransportFailed);
  }
  text[length] = '\0';
  return length;
}

// Walks param_list up to its entry with id 0 and joins the items in that order. Parameter 4 with
// the value "4" becomes "04:4^".
std::string own_parameter_text(RPCHandle* h) {
  std::string text;
  for (const rpc_param* p = param_list; p->id != 0; ++p) {
    const char* value = p->value(h);
    // A value of 255 characters plus "04:" and "^" makes 259, which fits item. Without this check
    // snprintf could cut off the closing caret that unpack_parameters needs.
    if (std::strlen(value) > 255) fail(kNoMemory);
    char item[300];
    std::snprintf(item, sizeof item, "%02d:%s^", static_cast<int>(p->id), value);
    text += item;
    // 255 characters and the NUL fill exactly the 256 bytes that receive_text accepts.
    if (text.size() > 255) fail(kNoMemory);
  }
  return text;
}

// The whole text must be digits: "4" gives 4, while "4a", "-4" and the empty text give -1.
long leading_number(const std::string& digits) {
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  // Nine digits reach at most 999999999, so the result also fits the int32_t that apply_parameters
  // stores it in.
  if (digits.size() > 9) return -1;
  return std::strtol(digits.c_str(), nullptr, 10);
}

// Pairs "id:value^" at the head of the peer's list, so it ends in reverse.
void unpack_parameters(RPCHandle* h, const char* text) {
  if (text == nullptr) fail(kInternal);
  free_peer_parameters(h);
  const char* p = text;
  for (;;) {
    const char* colon = std::strchr(p, ':');
    // Running out of colons is the normal end. An empty text leaves an empty list, which
    // apply_parameters then rejects for lack of parameter 4.
    if (colon == nullptr) return;
    const char* caret = std::strchr(colon + 1, '^');
    if (caret == nullptr) fail(kInvalidParameter);
    const std::string id(p, colon);
    auto* parameter = static_cast<PeerParameter*>(std::calloc(1, sizeof(PeerParameter)));
    if (parameter == nullptr) fail(kNoMemory);
    parameter->id = static_cast<int32_t>(std::strtol(id.c_str(), nullptr, 10));
    // The value runs to the first caret after the colon, so it may contain a colon but not a
    // caret.
    parameter->text = strndup(colon + 1, static_cast<size_t>(caret - colon - 1));
    if (parameter->text == nullptr) {
      // The record is not linked to the handle yet, so nothing else would free it once fail
      // throws.
      std::free(parameter);
      fail(kNoMemory);
    }
    parameter->next = h->peer_parameters;
    h->peer_parameters = parameter;
    p = caret + 1;
  }
}

// Turns the peer's list into handle flags by OR, which relies on negotiate having cleared them.
// Unknown ids are skipped, and parameter 4 is the only one that must be present.
void apply_parameters(RPCHandle* h) {
  bool pointer_size = false;
  // The marker is compared as bytes in memory, the same form in which marker_value sends it.
  const auto* own_marker = reinterpret_cast<const uint8_t*>(&h->byte_order_marker);
  for (const PeerParameter* p = h->peer_parameters; p != nullptr && p->id != 0; p = p->next) {
    const char* value = p->text;
    switch (p->id) {
      case 1:
        // Only the server reduces its frame size here; "VMS" may stand anywhere in the peer's
        // system type.
        if (h->mode == 0 && std::strstr(value, "VMS") != nullptr) h->frame_size = kVmsFrameSize;
        break;
      case 4: {
        pointer_size = true;
        // A value that is not a plain number comes back as -1 and fails the same test as a wrong
        // size.
        h->peer_pointer_size = static_cast<int32_t>(leading_number(value));
        // Handles cross the wire as 32-bit values: a peer with pointers of
        // another size cannot be served.
        if (h->peer_pointer_size != 4) fail(kInvalidParameter);
        break;
      }
      case 5: {
        // The peer may ask for calls to be traced; the values a call carries
        // (a login's password among them) are written to the log only when
        // this process's own letters ask for values too.
        const bool own_values = std::strpbrk(h->tracing, "ay") != nullptr;
        // If the peer sends "y" and this side's letters are empty, only calls are traced. With "a"
        // on this side, values are traced too.
        if (std::strpbrk(value, "cy")) h->flags |= kFlagTraceCalls;
        if (own_values && std::strpbrk(value, "ay")) h->flags |= kFlagTraceValues;
        break;
      }
      case 6:
        // 0x1199 is stored as 99 11 on a little-endian machine and 11 99 on a big-endian one.
        // Equal bytes need no swapping, and a value shorter than two bytes leaves the flag clear.
        if (std::strlen(value) >= 2 && (static_cast<uint8_t>(value[0]) != own_marker[0] ||
                                        static_cast<uint8_t>(value[1]) != own_marker[1])) {
          h->flags |= kFlagSwap;
        }
        break;
      case 7:
        if (std::strcmp(value, "1") == 0) {
          h->flags |= kFlagPeerCompresses;
          if (std::strcmp(kOwnCompression, "1") == 0) h->flags |= kFlagCompress;
        }
        break;
      case 8:
        if (std::strcmp(value, "1") == 0) {
          h->flags |= kFlagPeerChallenge;
          if (std::strcmp(kOwnChallenge, "1") == 0) h->flags |= kFlagChallenge;
        }
        break;
      default:
        break;
    }
  }
  if (!pointer_size) fail(kMissingParameter);
}

// "major:minor:interface" from the server, against the client's own.
void check_version(const RPCHandle* h, const char* text) {
  // Only the first two colons separate fields, so the interface text after them may hold colons
  // itself.
  const char* first = std::strchr(text, ':');
  if (first == nullptr || leading_number(std::string(text, first)) != h->major) fail(kBadVersion);
  const char* second = std::strchr(first + 1, ':');
  if (second == nullptr || leading_number(std::string(first + 1, second)) != h->minor) {
    fail(kBadVersion);
  }
  if (std::strcmp(second + 1, h->interface_id ? h->interface_id : "") != 0) fail(kBadUid);
}

// The server sends three packets before it reads one, and negotiate_client follows the same
// sequence from the other end. Changing the order on one side would make a packet be read as the
// wrong item. The table goes out before the client's parameters are judged, because the client
// reads it before applying its own list.
void negotiate_server(RPCHandle* h) {
  char handshake[32];
  std::snprintf(handshake, sizeof handshake, "%X", kHandshakeMagic);
  send_text(h, handshake);
  char version[kNegotiationCapacity];
  std::snprintf(version, sizeof version, "%ld:%ld:%s", static_cast<long>(h->major),
                static_cast<long>(h->minor), h->interface_id ? h->interface_id : "");
  send_text(h, version);
  send_text(h, own_parameter_text(h).c_str());
  char text[kNegotiationCapacity + 1];
  receive_text(h, text);
  unpack_parameters(h, text);
  send_procedure_table(h);
  apply_parameters(h);
}

void negotiate_client(RPCHandle* h) {
  char own[32];
  std::snprintf(own, sizeof own, "%X", kHandshakeMagic);
  char text[kNegotiationCapacity + 1];
  const uint32_t length = receive_text(h, text);
  // The length is compared first, so memcmp stays within own, and a handshake sent without its NUL
  // is refused.
  if (length != std::strlen(own) + 1 || std::memcmp(text, own, length) != 0) fail(kBadMagic);
  char version[kNegotiationCapacity + 1];
  // The version needs its own buffer because text is reused for the parameters before
  // check_version runs.
  receive_text(h, version);
  receive_text(h, text);
  unpack_parameters(h, text);
  send_text(h, own_parameter_text(h).c_str());
  check_version(h, version);
  receive_procedure_table(h);
  apply_parameters(h);
}

const char* tracing_value(RPCHandle* h) { return h->tracing; }

const char* marker_value(RPCHandle* h) {
  // The pointer outlives the call, but the next call on the same thread overwrites the text.
  // own_parameter_text copies it at once.
  thread_local char text[3];
  std::memcpy(text, &h->byte_order_marker, 2);
  text[2] = '\0';
  return text;
}

const char* compression_value(RPCHandle*) { return kOwnCompression; }
const char* system_type(RPCHandle*) { return GetSystemType(); }
const char* system_release(RPCHandle*) { return GetSystemInformation(); }
const char* processor_type(RPCHandle*) { return GetProcessorType(); }
const char* pointer_size(RPCHandle*) { return GetPtrSize(); }

}  // namespace

// Resets what an earlier connection agreed on, runs the side that mode selects, and turns
// exceptions into the handle's error code so that none reaches the caller.
int32_t negotiate(RPCHandle* h) {
  h->flags = 0;
  h->frame_size = kFrameCapacity;
  try {
    if (h->mode == 0) {
      negotiate_server(h);
    } else {
      negotiate_client(h);
    }
  } catch (const RpcFailure& failure) {
    return set_error(h, failure.code);
  } catch (const std::bad_alloc&) {
    return set_error(h, kNoMemory);
  }
  return 0;
}

}  // namespace tw::rpc

// own_parameter_text sends the entries in this order and stops at id 0, so that entry must stay
// last. A value must not contain '^', which ends an item on the wire.
extern "C" const rpc_param param_list[] = {
    {1, tw::rpc::system_type},      {2, tw::rpc::system_release},  {3, tw::rpc::processor_type},
    {4, tw::rpc::pointer_size},     {5, tw::rpc::tracing_value},   {6, tw::rpc::marker_value},
    {7, tw::rpc::compression_value}, {0, nullptr},
};
