// Procedure records: RPCExport's copy of the server's table, the table as it
// travels at negotiation ('A', one 'B' record per procedure, 'C'), and the
// client's table searched by name.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rpc/rpc_handle.h"

namespace tw::rpc {
namespace {

// Counted without the NUL: 1024 characters plus the NUL are the 1025 bytes of kTableRecordCapacity
// that the receiver accepts.
constexpr int32_t kMaxRecordText = 1024;

// Sends exactly n bytes, so the 'A' and 'C' markers travel as single bytes without a NUL.
void send_packet(RPCHandle* h, const void* bytes, uint32_t n) {
  if (NETSend(h->connection, static_cast<const uint8_t*>(bytes), n) != 0) fail(kTransportFailed);
}

uint32_t receive_packet(RPCHandle* h, char (&buffer)[kTableRecordCapacity + 1]) {
  uint32_t length = 0;
  if (NETReceive(h->connection, reinterpret_cast<uint8_t*>(buffer), kTableRecordCapacity,
                 &length) != 0) {
    fail(kTransportFailed);
  }
  buffer[length] = '\0';
  return length;
}

// A field of digits (and a leading '-') within [low, high]; false otherwise.
bool parse_field(const std::string& field, long low, long high, long* value) {
  // Eleven characters is the length of "-2147483648", the longest int32_t value in decimal.
  if (field.empty() || field.size() > 11) return false;
  size_t at = field[0] == '-' ? 1 : 0;
  // A lone '-' has no digits after it and is refused.
  if (at == field.size() || field.find_first_not_of("0123456789", at) != std::string::npos) {
    return false;
  }
  *value = std::strtol(field.c_str(), nullptr, 10);
  // The number is stored even when it is out of range, so callers must test the result before
  // using it.
  return *value >= low && *value <= high;
}

// Flags a server may announce: one kind other than the RPC handle, and the
// direction bits.
bool valid_flags(long flags) {
  if (flags & ~static_cast<long>(RPC_KIND_MASK | RPC_IN | RPC_OUT)) return false;
  const long kind = flags & RPC_KIND_MASK;
  // kind & (kind - 1) clears the lowest set bit, so anything left means that two kinds were given
  // at once: 3 & 2 leaves 2.
  if (kind == 0 || kind == RPC_HANDLE || (kind & (kind - 1)) != 0) return false;
  return (flags & (RPC_IN | RPC_OUT)) != 0;
}

// Also works on a record that was only partly filled, since records come from calloc and free
// accepts the null names.
void free_record(RPCFunc* f) {
  std::free(f->name);
  for (RPCArg& a : f->args) std::free(a.name);
  std::free(f);
}

// One 'B' record of the client's table.
void add_received_record(RPCHandle* h, const char* text, uint32_t length) {
  std::vector<std::string> fields;
  std::string field;
  // Starts after the 'B'. "B6!scalars!1025!0!in16!" gives five fields: ordinal, name, and one
  // group of flags, size and argument name. Text after the last '!' is dropped.
  for (uint32_t i = 1; i < length && text[i] != '\0'; ++i) {
    if (text[i] == '!') {
      fields.push_back(field);
      field.clear();
    } else {
      field += text[i];
    }
  }
  long ordinal = 0;
  if (fields.size() < 2 || !parse_field(fields[0], 0, INT16_MAX, &ordinal) || fields[1].empty()) {
    fail(kFunctionFails);
  }
  // The check above guarantees at least two fields, so the subtraction cannot wrap. The limit on
  // the next line keeps the index into f->args in range.
  const size_t arguments = (fields.size() - 2) / 3;
  if ((fields.size() - 2) % 3 != 0 || arguments > RPC_MAX_ARGS) fail(kFunctionFails);
  if (h->names == nullptr) {
    h->names = tw_make_hash_table(256);
    if (h->names == nullptr) fail(kNoMemory);
  }
  if (tw_find_hash_item(fields[1].c_str(), h->names) != nullptr) fail(kDuplicateFunction);
  auto* f = static_cast<RPCFunc*>(std::calloc(1, sizeof(RPCFunc)));
  if (f == nullptr) fail(kNoMemory);
  f->name = strdup(fields[1].c_str());
  f->ordinal = static_cast<int16_t>(ordinal);
  // Once linked, the record belongs to the handle, so the failures below can throw without freeing
  // it; free_procedures releases it.
  f->next = h->procedures;
  h->procedures = f;
  if (f->name == nullptr) fail(kNoMemory);
  for (size_t i = 0; i < arguments; ++i) {
    long flags = 0;
    long size = 0;
    const std::string& name = fields[2 + i * 3 + 2];
    if (!parse_field(fields[2 + i * 3], 0, 0xFFFF, &flags) || !valid_flags(flags) ||
        !parse_field(fields[2 + i * 3 + 1], INT32_MIN, INT32_MAX, &size) || name.empty()) {
      fail(kFunctionFails);
    }
    RPCArg& a = f->args[i];
    a.flags = static_cast<int16_t>(flags);
    a.size = static_cast<int32_t>(size);
    a.func = f;
    a.name = strdup(name.c_str());
    if (a.name == nullptr) fail(kNoMemory);
  }
  // Entered only after all its arguments have passed, so a rejected record cannot be found by
  // name.
  tw_hash_item* item = tw_add_hash_item(f->name, h->names);
  if (item == nullptr) fail(kNoMemory);
  item->value = f;
}

}  // namespace

// Leaves all the pointers it clears null, so it can be called again or on a handle that has no
// table.
void free_procedures(RPCHandle* h) {
  while (h->procedures != nullptr) {
    RPCFunc* next = h->procedures->next;
    free_record(h->procedures);
    h->procedures = next;
  }
  // The array only points at the records freed above; it does not own them.
  std::free(h->ordinals);
  h->ordinals = nullptr;
  h->ordinal_count = 0;
  if (h->names != nullptr) {
    tw_flush_hash_table(h->names, nullptr, 0);
    tw_dispose_hash_table(h->names);
    h->names = nullptr;
  }
  // Both pointers refer to records that no longer exist.
  h->call_in_progress = nullptr;
  h->call_in_reply = nullptr;
}

// Numbers the records in list order, which is the reverse of the exported order: of eight
// procedures the last gets ordinal 0 and the first gets 7. The same pass fills h->ordinals, so a
// number sent to the client leads back to its record.
void send_procedure_table(RPCHandle* h) {
  send_packet(h, "A", 1);
  int16_t ordinal = 0;
  for (RPCFunc* f = h->procedures; f != nullptr; f = f->next, ++ordinal) {
    f->ordinal = ordinal;
    // RPCExport sized this array by the number of records it linked, so each ordinal has a slot.
    h->ordinals[ordinal] = f;
    char item[kMaxRecordText + 64];
    // An overlong name is cut to 1087 characters here, which is still over 1024, so the size check
    // below refuses it.
    std::snprintf(item, sizeof item, "B%hd!%s!", ordinal, f->name);
    std::string text = item;
    for (const RPCArg& a : f->args) {
      // The first argument without flags ends the list. Handle arguments are left out, and the
      // client's valid_flags would refuse them.
      if (a.flags == 0) break;
      if (a.flags & RPC_HANDLE) continue;
      if (a.name != nullptr && a.name[0] != '\0') {
        std::snprintf(item, sizeof item, "%hd!%ld!%.1000s!", a.flags, static_cast<long>(a.size),
                      a.name);
        if (std::strlen(a.name) > 1000) fail(kNoMemory);
      } else {
        // An unnamed argument is sent as "n" because the client rejects an empty name.
        std::snprintf(item, sizeof item, "%hd!%ld!n!", a.flags, static_cast<long>(a.size));
      }
      text += item;
    }
    if (text.size() > static_cast<size_t>(kMaxRecordText)) fail(kNoMemory);
    send_packet(h, text.c_str(), static_cast<uint32_t>(text.size() + 1));
  }
  send_packet(h, "C", 1);
}

void receive_procedure_table(RPCHandle* h) {
  char packet[kTableRecordCapacity + 1];
  // The opening packet must be exactly one byte long; an 'A' followed by a NUL is refused.
  if (receive_packet(h, packet) != 1 || packet[0] != 'A') fail(kTransportFailed);
  for (;;) {
    const uint32_t length = receive_packet(h, packet);
    if (length == 1 && packet[0] == 'C') return;
    if (length == 0 || packet[0] != 'B') fail(kFunctionFails);
    add_received_record(h, packet, length);
  }
}

}  // namespace tw::rpc

using namespace tw::rpc;

extern "C" {

// Copies the table deeply, so the names need not outlive the call. A null name ends the table, and
// a null table exports nothing. After a failure the records made so far stay on the handle until
// free_procedures runs.
int32_t RPCExport(RPCHandle* h, const RPCFunc* table) {
  if (h == nullptr) return 1;
  h->error = 0;
  free_procedures(h);
  int32_t count = 0;
  for (const RPCFunc* t = table; t != nullptr && t->name != nullptr; ++t) {
    auto* f = static_cast<RPCFunc*>(std::calloc(1, sizeof(RPCFunc)));
    if (f == nullptr) return set_error(h, kNoMemory);
    f->next = h->procedures;
    h->procedures = f;
    f->name = strdup(t->name);
    f->implementation = t->implementation;
    f->last_word = t->last_word;
    if (f->name == nullptr) return set_error(h, kNoMemory);
    for (int i = 0; i < RPC_MAX_ARGS; ++i) {
      // The assignment also copies the caller's pointers, so func and name are replaced at once.
      // Otherwise free_record would free the caller's text.
      f->args[i] = t->args[i];
      f->args[i].func = f;
      f->args[i].name = t->args[i].name ? strdup(t->args[i].name) : nullptr;
      f->args[i].size = t->args[i].size;
      f->args[i].value = 0;
      f->args[i].value2 = 0;
      if (t->args[i].name != nullptr && f->args[i].name == nullptr) return set_error(h, kNoMemory);
    }
    ++count;
  }
  // Ordinals are int16_t, both in the record and on the wire.
  if (count > INT16_MAX) return set_error(h, kBadArgument);
  // At least one slot is requested, because calloc may return null for zero and that would look
  // like lack of memory.
  h->ordinals = static_cast<RPCFunc**>(std::calloc(count > 0 ? count : 1, sizeof(RPCFunc*)));
  if (h->ordinals == nullptr) return set_error(h, kNoMemory);
  h->ordinal_count = count;
  return 0;
}

// The name table is built from received records, so the answer is 0 on a server and on a client
// that has not negotiated yet.
int32_t RPCFuncExists(RPCHandle* h, const char* name) {
  if (h == nullptr || name == nullptr || h->names == nullptr) return 0;
  return tw_find_hash_item(name, h->names) != nullptr ? 1 : 0;
}

}  // extern "C"
