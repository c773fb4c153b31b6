// The multiplexer's connection: opening the SmxHandle, loading the
// storage-driver libraries into slots by "RDIDriver%d" (a path, or a name of
// section "Drivers"), opening and connecting every target, disconnecting and
// closing them, and the iterators that statements use across the slots.
#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <memory>

#include "sqlengine/multiplexer/smx_internal.h"
#include "support/tw_constr.h"
#include "support/tw_diag.h"
#include "support/tw_memory.h"
#include "support/tw_registry.h"

namespace tw::smx {
namespace {

// Operation reaches members by byte offset and treats each one as a void*, so the struct must hold
// nothing but pointers. A member of another size, or one added without raising
// RDI_OPERATION_COUNT, stops the build here.
static_assert(sizeof(RDIDriverInterface) == RDI_OPERATION_COUNT * sizeof(void*),
              "the operation table is 48 pointers in order");

// One row ties a member of the table to the library symbol of the same name, so binding and
// checking can loop over rows instead of naming 48 members.
struct Operation {
  const char* name;
  std::size_t offset;
  // False makes the entry mandatory: bind_library refuses a library that lacks it. Turning a row
  // to true is only right once each caller tests the pointer for null.
  bool tested;  // the multiplexer tests the entry before calling it
};

// The macro makes the symbol text and the offset from one token, so renaming a member of
// RDIDriverInterface also changes the symbol looked up in driver libraries.
#define TW_OP(name, tested) {#name, offsetof(RDIDriverInterface, name), tested}
// The array has a fixed size, so a forgotten row would still compile and leave a zeroed one at the
// end, with a null name handed to dlsym. Add a row together with each new operation.
constexpr Operation kOperations[RDI_OPERATION_COUNT] = {
    TW_OP(RDIOpen, false),           TW_OP(RDIClose, false),
    TW_OP(RDIConnect, false),        TW_OP(RDIDisconnect, false),
    TW_OP(RDIGetInfo, true),         TW_OP(RDISetInfo, true),
    TW_OP(RDIGetTableInfo, false),   TW_OP(RDIGetColumnInfo, false),
    TW_OP(RDIOpenIterator, false),   TW_OP(RDICloseIterator, false),
    TW_OP(RDIResetIterator, false),  TW_OP(RDIFetch, false),
    TW_OP(RDITables, false),         TW_OP(RDIColumns, false),
    TW_OP(RDIColumnPrivileges, false), TW_OP(RDIPrimaryKeys, false),
    TW_OP(RDISpecialColumns, false), TW_OP(RDIStatistics, false),
    TW_OP(RDIForeignKeys, false),    TW_OP(RDITablePrivileges, false),
    TW_OP(RDIGetData, false),        TW_OP(RDIStartQuery, false),
    TW_OP(RDIGetTypeInfo, false),    TW_OP(RDICreateTable, false),
    TW_OP(RDICreateIndex, false),    TW_OP(RDIDropTable, false),
    TW_OP(RDIDropIndex, false),      TW_OP(RDITablePKInfo, false),
    TW_OP(RDIFetchRow, false),       TW_OP(RDIInsert, false),
    TW_OP(RDIDeleteRow, false),      TW_OP(RDIUpdateRow, false),
    TW_OP(RDIStartTransaction, false), TW_OP(RDIEndTransaction, false),
    TW_OP(RDIGrant, false),          TW_OP(RDIRevoke, false),
    TW_OP(RDIDropColumn, false),     TW_OP(RDIAddColumn, false),
    TW_OP(RDIAddConstraint, true),   TW_OP(RDIProcedures, true),
    TW_OP(RDIProcedureColumns, true), TW_OP(RDIGetProcInfo, true),
    TW_OP(RDIGetArgInfo, true),      TW_OP(RDICallProcedure, true),
    TW_OP(RDIPrepare, true),         TW_OP(RDIExecute, true),
    TW_OP(RDICreateUser, true),      TW_OP(RDIDropUser, true),
};
#undef TW_OP

void*& entry(RDIDriverInterface& ops, const Operation& op) {
  return *reinterpret_cast<void**>(reinterpret_cast<char*>(&ops) + op.offset);
}

void* entry(const RDIDriverInterface& ops, const Operation& op) {
  return *reinterpret_cast<void* const*>(reinterpret_cast<const char*>(&ops) + op.offset);
}

// A message of the connection sequence: "HY000" "General error: %s" on the
// connection, class origin "ISO 9075". A failure also sets the return code.
void post_connect_message(engine_connection* connection, const char* text, bool failure) {
  // Messages are dropped when there is nowhere to post them, so callers may pass a null
  // connection.
  if (connection == nullptr || connection->errors == nullptr) return;
  if (failure) SetReturnCode(connection->errors, SQL_ERROR);
  // The text goes in as an argument, not as the format, so a percent sign in a path or a loader
  // message is printed as it is.
  PostError(connection->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY000", "General error: %s",
            text);
}

// The operation pointers of a driver slot point into its library, so RDIClose and any other call
// must come before this. A provider has no library and only its record is freed.
void unload(SmxLink* link) {
  if (link == nullptr) return;
  if (link->library != nullptr) dlclose(link->library);
  delete link;
}

void unload_all(SmxHandle* handle) {
  for (SmxLink*& link : handle->links) {
    unload(link);
    link = nullptr;
  }
  handle->links.clear();
  handle->link_count = 0;
}

// RDIClose on every slot whose target has been opened.
void close_opened(SmxHandle* handle) {
  // Used when a connect fails part way, and must run before unload_all. Clearing the opened flag
  // keeps a later pass from closing the same target twice.
  for (SmxLink* link : handle->links) {
    if (link != nullptr && link->opened) {
      link->ops.RDIClose(link->connection_handle);
      link->opened = false;
    }
  }
}

// The library member stays null, which is how unload knows there is nothing to dlclose for a
// built-in provider.
SmxLink* provider_link(const RDIDriverInterface& ops, const char* name) {
  auto* link = new SmxLink;
  link->ops = ops;
  copy_name(link->name, name);
  return link;
}

// Loads the library of one driver slot: the attribute's value as a path,
// else as a key of section "Drivers". Records what was tried and why it failed.
SmxLink* load_driver(engine_connection* connection, const char* value, std::string* tried,
                     std::string* reason) {
  *tried = value;
  RDIDriverInterface ops = {};
  void* library = bind_library(value, &ops, reason);
  // The value is looked up as a driver name only after it failed as a path. If a path is found and
  // fails too, tried and reason describe that second attempt; if none is found, they keep the
  // first.
  if (library == nullptr && connection != nullptr && connection->env != nullptr &&
      connection->env->registry != nullptr) {
    char path[TW_REGISTRY_TEXT_MAX + 1] = {};
    get_profile_string(connection->env->registry, TW_REGISTRY_BRACES, "Drivers", value, "",
                       path, sizeof path);
    if (path[0] != '\0') {
      *tried = path;
      library = bind_library(path, &ops, reason);
    }
  }
  if (library == nullptr) return nullptr;
  auto* link = new SmxLink;
  link->library = library;
  link->ops = ops;
  return link;
}

// Reads an attribute as a whole number; false when absent or not a number.
bool attribute_number(const con_str* attributes, const char* key, long* out) {
  const char* text = attributes != nullptr ? get_attribute_value(attributes, key) : nullptr;
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  // The whole text must be consumed: "3" gives 3, while "3x" and "x" are refused. A number too
  // large for long comes back as the type's limit, which the range checks in SMXConnect turn away.
  if (end == text || *end != '\0') return false;
  *out = n;
  return true;
}

// Owner of a temporary memory handle for parsing one target string.
struct ScopedMemory {
  // Released by the destructor, so every return of connect_slot, including the early ones, gives
  // the memory back. Nothing that must outlive that call may be allocated from it.
  tw_mem_handle* handle = tw_mem_alloc_handle(nullptr);
  ~ScopedMemory() {
    if (handle != nullptr) tw_mem_release_handle(handle);
  }
};

// Steps 3 to 7 of one slot: name it from its target string, connect it and
// keep what it completed. Returns the code of the slot's connect.
int32_t connect_slot(SmxHandle* handle, int32_t slot, con_str* attributes, void* window,
                     tw_mem_handle* attribute_memory, bool* parse_failed) {
  SmxLink* link = handle->links[slot];
  ScopedMemory memory;
  // The exception is caught by guarded in SMXConnect, which answers RDI_ERROR.
  if (memory.handle == nullptr) throw std::bad_alloc();
  con_str target;
  init_con_str(&target);
  char key[32];
  // Driver slots start at 2 while attribute numbers start at 1, so slot 2 reads RDITARGET1 and
  // slot 3 reads RDITARGET2. For the provider slots the key is built but not used, and they
  // connect with an empty target.
  std::snprintf(key, sizeof key, "RDITARGET%d", slot - 1);
  if (slot >= kFirstDriverSlot) {
    const char* given = attributes != nullptr ? get_attribute_value(attributes, key) : nullptr;
    std::string text = given != nullptr ? given : "";
    text += ";";
    if (parse_connection_string(&target, memory.handle, text.c_str(), RDI_NTS,
                                CON_STR_NO_DEFAULT_DSN) != 0) {
      *parse_failed = true;
      return RDI_ERROR;
    }
    // The driver is given the keyword as DSN. The opposite call on the completed string below
    // restores TARGETDSN, the form this function expects when it reads the attribute.
    change_connection_string(&target, "TARGETDSN", "DSN", memory.handle);
    link->no_pass_through = 0;
    if (const char* pt = get_attribute_value(&target, "DISABLEPT")) {
      // Only the exact text "0" leaves pass-through on; "1", "00" or "no" all set the flag.
      // DISABLEPT and LKNAME are the multiplexer's own settings, so each is read and then removed
      // before the driver sees the target.
      link->no_pass_through = std::strcmp(pt, "0") == 0 ? 0 : 1;
      delete_connection_string(&target, "DISABLEPT", memory.handle);
    }
    link->name[0] = '\0';
    if (const char* name = get_attribute_value(&target, "LKNAME")) {
      // Longer link names are cut to the field, as the slot name holds 127.
      std::snprintf(link->name, sizeof link->name, "%s", name);
      delete_connection_string(&target, "LKNAME", memory.handle);
    }
  }

  // The buffer starts zeroed, the driver is told one byte less than its size, and the last byte is
  // set again afterwards, so the text is terminated even if the driver fills all 4095 bytes.
  char output[4096] = {};
  int32_t rc = link->ops.RDIConnect(link->connection_handle, &target, window, output,
                                    sizeof output - 1);
  if (rc != RDI_SUCCESS && rc != RDI_SUCCESS_WITH_INFO) return rc;

  output[sizeof output - 1] = '\0';
  if (output[0] != '\0') {
    con_str completed;
    init_con_str(&completed);
    // If the driver's text does not parse, output is left as the driver wrote it and is still
    // recorded below.
    if (parse_connection_string(&completed, memory.handle, output, RDI_NTS,
                                CON_STR_NO_DEFAULT_DSN) == 0) {
      change_connection_string(&completed, "DSN", "TARGETDSN", memory.handle);
      generate_connection_string(&completed, output, sizeof output);
    }
    if (slot >= kFirstDriverSlot && output[0] != '\0' && attributes != nullptr) {
      // The completed target is recorded in the caller's attributes, so it must come from
      // attribute_memory; the local memory is released when this function returns.
      append_pair(attributes, key, output, attribute_memory);
    }
  }
  return rc;
}

}  // namespace

bool copy_name(char (&field)[RDI_NAME_SIZE], std::string_view text) {
  // One byte is kept for the terminator: 127 characters fit, 128 are refused and the field keeps
  // its old content.
  if (text.size() >= RDI_NAME_SIZE) return false;
  std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
  return true;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // toupper is undefined for negative values, so bytes above 127 must be widened through
    // unsigned char. Comparison is byte by byte in the current C locale.
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (std::toupper(x) != std::toupper(y)) return false;
  }
  return true;
}

const char* missing_required_operation(const RDIDriverInterface& ops) {
  for (const Operation& op : kOperations) {
    if (!op.tested && entry(ops, op) == nullptr) return op.name;
  }
  return nullptr;
}

// On success the caller owns the returned library handle, which unload later closes. On every
// failure the table is left all null, so load_driver can pass the same table to a second attempt.
void* bind_library(const char* path, RDIDriverInterface* ops, std::string* reason) {
  *ops = {};
  if (path == nullptr || *path == '\0') {
    *reason = "no library named";
    return nullptr;
  }
  // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not in the middle
  // of a query. RTLD_LOCAL keeps the libraries apart, since each exports the same operation names.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // The loader's text is copied at once, because a later dl call may overwrite it.
    const char* why = dlerror();
    *reason = why != nullptr ? why : "";
    return nullptr;
  }
  // A symbol that is not exported becomes a null entry. That is accepted for rows marked as tested
  // and refused by the check that follows.
  for (const Operation& op : kOperations) entry(*ops, op) = dlsym(library, op.name);
  if (const char* missing = missing_required_operation(*ops)) {
    // Never call through a missing entry: the library is not placed at all.
    *reason = std::string("missing operation ") + missing;
    dlclose(library);
    *ops = {};
    return nullptr;
  }
  return library;
}

void post_routing_error(SmxIterator* it, const char* sqlstate, const char* message) {
  PostSmxError(it != nullptr ? it->statement : nullptr, kRoutingComponent, 0, sqlstate, message);
}

int32_t open_slot_iterators(SmxIterator* it, int32_t slot) {
  SmxHandle* handle = it->handle;
  // A negative slot means the full range: with link_count 5 it walks slots 0 to 4. With no slots
  // the first test below fails and the answer is RDI_ERROR.
  int32_t first = slot < 0 ? 0 : slot;
  int32_t last = slot < 0 ? handle->link_count - 1 : slot;
  if (first >= handle->link_count || last >= static_cast<int32_t>(it->pending.size())) {
    return RDI_ERROR;
  }
  for (int32_t s = first; s <= last; ++s) {
    SmxLink* link = handle->links[s];
    // An empty slot, or one whose iterator is already open, is skipped, so calling this again for
    // the same slot does not open a second driver iterator.
    if (link == nullptr || !it->pending[s]) continue;
    void* driver = link->ops.RDIOpenIterator(it->statement, link->connection_handle);
    // Slots opened earlier in this walk stay open with pending 0, and SMXCloseIterator closes
    // them. The failing slot stays pending.
    if (driver == nullptr) return RDI_ERROR;
    it->driver_iterators[s] = driver;
    it->status[s] = 0;
    // Cleared only after the driver iterator is stored: pending 0 together with a non-null pointer
    // is what reset and close take as open.
    it->pending[s] = 0;
  }
  return RDI_SUCCESS;
}

}  // namespace tw::smx

using namespace tw::smx;

extern "C" {

// Creates the handle with no slots; SMXConnect fills them. The out pointer is nulled first, so a
// failed open never leaves an old value there.
int32_t SMXOpen(engine_connection* connection, SmxHandle** out, void*, const char*) {
  if (out == nullptr) return RDI_ERROR;
  *out = nullptr;
  return guarded(RDI_ERROR, [&] {
    auto* handle = new (std::nothrow) SmxHandle;
    if (handle == nullptr) return RDI_ERROR;
    handle->connection = connection;
    clear_caches(handle);
    *out = handle;
    return RDI_SUCCESS;
  });
}

// Works in two passes: first every slot is loaded, then each filled slot is opened, told the ODBC
// version and connected in slot order. One driver that does not load is only a warning, but one
// target that does not open or connect ends the whole connection.
int32_t SMXConnect(SmxHandle* handle, con_str* attributes, void* window) {
  if (handle == nullptr) return RDI_ERROR;
  engine_connection* connection = handle->connection;
  int32_t result = guarded(RDI_ERROR, [&]() -> int32_t {
    long count = 0;
    if (!attribute_number(attributes, "RDICount", &count) || count < 1) {
      post_connect_message(connection, "target count < 0 in odbc.ini", true);
      return RDI_ERROR;
    }
    // A slot table sized by any number an attribute gives could exhaust the
    // process's memory; no connection has more targets than this.
    if (count > kMaxTargets) {
      post_connect_message(connection, "target count > 1000 in odbc.ini", true);
      return RDI_ERROR;
    }
    // A second connect first ends the targets of the first.
    SMXDisconnect(handle);
    // Two slots are added for the providers: a count of 3 gives 5 slots, with RDIDriver1 to
    // RDIDriver3 in slots 2 to 4. link_count must equal the size of links, since the iterator
    // functions index links by it.
    handle->link_count = static_cast<int32_t>(count) + 2;
    handle->links.assign(handle->link_count, nullptr);

    handle->links[kViewsSlot] = provider_link(views_provider(), kViewsLinkName);
    handle->links[kInfoSchemaSlot] = provider_link(info_schema_provider(), kInfoSchemaLinkName);
    bool warned = false;
    for (int32_t slot = kFirstDriverSlot; slot < handle->link_count; ++slot) {
      char key[32];
      std::snprintf(key, sizeof key, "RDIDriver%d", slot - 1);
      const char* value = attributes != nullptr ? get_attribute_value(attributes, key) : nullptr;
      std::string tried, reason;
      if (value != nullptr) handle->links[slot] = load_driver(connection, value, &tried, &reason);
      if (handle->links[slot] == nullptr) {
        std::string text = "Unable to load RDI driver " + tried + ", " + reason;
        post_connect_message(connection, text.c_str(), false);
        warned = true;
      }
    }
    int32_t filled = 0;
    for (SmxLink* link : handle->links) filled += link != nullptr ? 1 : 0;
    // The two providers are always counted, so 3 means at least one driver was loaded. With a
    // count of 2 and one library failing, filled is 3 and the connect goes on, ending in
    // RDI_SUCCESS_WITH_INFO.
    if (filled < 3) {
      post_connect_message(connection, "Unable to load any RDI drivers", true);
      unload_all(handle);
      return RDI_ERROR;
    }

    bool info = warned;
    int32_t odbc_version =
        (connection != nullptr && connection->env != nullptr) ? connection->env->odbc_version : 3;
    // Completed targets are added to the caller's attributes from the connection's own pool, so
    // they outlast this call.
    tw_mem_handle* attribute_memory = connection != nullptr ? connection->pool : nullptr;
    for (int32_t slot = 0; slot < handle->link_count; ++slot) {
      SmxLink* link = handle->links[slot];
      if (link == nullptr) continue;
      link->connection_handle = nullptr;
      const char* dsn = attributes != nullptr ? get_attribute_value(attributes, "DSN") : nullptr;
      int32_t rc = link->ops.RDIOpen(connection, &link->connection_handle, helper_function, dsn);
      if (rc != RDI_SUCCESS && rc != RDI_SUCCESS_WITH_INFO) {
        post_connect_message(connection, "SMXOpen failed", true);
        close_opened(handle);
        unload_all(handle);
        return RDI_ERROR;
      }
      // Set before the connect step, so that a failure there still closes this target along with
      // the earlier ones.
      link->opened = true;
      if (rc == RDI_SUCCESS_WITH_INFO) info = true;
      // RDISetInfo is one of the operations a library may lack, hence the test. It is called
      // before the connect, and its answer is not checked.
      if (link->ops.RDISetInfo != nullptr) {
        link->ops.RDISetInfo(link->connection_handle, RDI_INFO_ODBC_VERSION, odbc_version);
      }
      bool parse_failed = false;
      rc = connect_slot(handle, slot, attributes, window, attribute_memory, &parse_failed);
      if (parse_failed) {
        post_connect_message(connection, "SMXOpen parse", true);
        close_opened(handle);
        unload_all(handle);
        return RDI_ERROR;
      }
      if (rc != RDI_SUCCESS && rc != RDI_SUCCESS_WITH_INFO) {
        close_opened(handle);
        unload_all(handle);
        // The target's own code is passed on unchanged, and nothing is posted here.
        return rc;
      }
      if (rc == RDI_SUCCESS_WITH_INFO) info = true;
    }
    return info ? RDI_SUCCESS_WITH_INFO : RDI_SUCCESS;
  });
  return result;
}

// Each target is disconnected, then closed, and only then are the libraries unloaded. The handle
// itself survives and can be connected again; a second call finds no slots and does nothing.
int32_t SMXDisconnect(SmxHandle* handle) {
  if (handle == nullptr) return RDI_SUCCESS;
  return guarded(RDI_SUCCESS, [&] {
    for (SmxLink* link : handle->links) {
      if (link == nullptr || !link->opened) continue;
      link->ops.RDIDisconnect(link->connection_handle);
      link->ops.RDIClose(link->connection_handle);
      link->opened = false;
    }
    unload_all(handle);
    return RDI_SUCCESS;
  });
}

// Frees only the iterators parked for reuse. Slots are released by unload_all, and iterators still
// in use belong to their statements.
SmxHandle::~SmxHandle() {
  for (SmxIterator* it : spare_iterators) delete it;
}

// Unloads without calling RDIDisconnect or RDIClose, so SMXDisconnect has to come first for a
// connected handle.
int32_t SMXClose(SmxHandle* handle) {
  if (handle == nullptr) return RDI_SUCCESS;
  return guarded(RDI_SUCCESS, [&] {
    clear_caches(handle);
    unload_all(handle);
    delete handle;
    return RDI_SUCCESS;
  });
}

SmxIterator* SMXOpenIterator(engine_statement* statement, SmxHandle* handle) {
  SmxIterator* it = nullptr;
  try {
    if (handle != nullptr) {
      if (!handle->spare_iterators.empty()) {
        it = handle->spare_iterators.back();
        handle->spare_iterators.pop_back();
      } else {
        it = new SmxIterator;
      }
      it->handle = handle;
      it->statement = statement;
      std::size_t n = static_cast<std::size_t>(handle->link_count);
      // For a reused iterator, assign overwrites the old driver pointers while keeping the
      // vectors' capacity, which is what parking it saves.
      it->driver_iterators.assign(n, nullptr);
      it->status.assign(n, 0);
      it->pending.assign(n, 0);
      // Filled slots are only marked here; their driver iterators are opened later by
      // open_slot_iterators.
      for (std::size_t s = 0; s < n; ++s) it->pending[s] = handle->links[s] != nullptr ? 1 : 0;
      return it;
    }
  } catch (...) {
    delete it;
    it = nullptr;
  }
  PostSmxError(statement, kMultiplexerComponent, 0, "HY001", "Memory allocation error");
  return nullptr;
}

int32_t SMXResetIterator(SmxIterator* it) {
  if (it == nullptr || it->handle == nullptr) return RDI_ERROR;
  it->current = 0;
  it->single_slot = 0;
  const std::vector<SmxLink*>& links = it->handle->links;
  // The vectors were sized when the iterator was opened, while links may have been emptied by a
  // disconnect since, so the walk stops at the shortest.
  const std::size_t n = std::min({it->driver_iterators.size(), it->pending.size(), links.size()});
  for (std::size_t s = 0; s < n; ++s) {
    // Slots that were never opened have nothing to rewind and stay pending.
    if (it->pending[s] != 0 || it->driver_iterators[s] == nullptr || links[s] == nullptr) continue;
    links[s]->ops.RDIResetIterator(it->driver_iterators[s]);
  }
  return RDI_SUCCESS;
}

int32_t SMXCloseIterator(SmxIterator* it) {
  if (it == nullptr) return RDI_SUCCESS;
  // A closed iterator kept for reuse has no handle: closing it again
  // changes nothing.
  if (it->handle == nullptr) return RDI_SUCCESS;
  for (std::size_t s = 0; s < it->driver_iterators.size(); ++s) {
    // After a disconnect the slots are gone and their libraries unloaded, so the driver iterators
    // left in this record must not be called.
    SmxLink* link = it->handle->links.size() > s ? it->handle->links[s] : nullptr;
    if (link != nullptr && !it->pending[s] && it->driver_iterators[s] != nullptr) {
      link->ops.RDICloseIterator(it->driver_iterators[s]);
    }
  }
  // Saved because parking overwrites the iterator, handle included. The null handle marks it as
  // closed, and the members not named there return to their defaults for the next use.
  SmxHandle* handle = it->handle;
  try {
    if (handle->spare_iterators.size() < kSpareIterators) {
      *it = SmxIterator{.handle = nullptr,
                        .statement = nullptr,
                        .driver_iterators = std::move(it->driver_iterators),
                        .pending = std::move(it->pending),
                        .status = std::move(it->status)};
      handle->spare_iterators.push_back(it);
      return RDI_SUCCESS;
    }
  } catch (...) {
  }
  // Reached when four iterators are already parked or when storing this one threw.
  delete it;
  return RDI_SUCCESS;
}

}  // extern "C"
