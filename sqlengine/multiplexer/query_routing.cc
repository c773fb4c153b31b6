// Query, row, DDL and transaction routing: scans, row re-reads, inserts,
// updates, deletes, privileges and column changes go to the table's owning
// slot; DDL and users to the slot its link name chooses (the only driver
// when it is empty); transactions to every slot in order; and long column
// data is read again into its long buffer.
#include <cstring>
#include <functional>

#include "sqlengine/multiplexer/smx_internal.h"
#include "support/tw_diag.h"
#include "support/tw_long_buffer.h"
#include "support/tw_statement_poll.h"

namespace tw::smx {
namespace {

// Slots from 2 on are storage drivers; more than one asks for a link name.
bool several_drivers(const SmxHandle* handle) { return handle->link_count > 3; }

// Opens the owning slot's driver iterator; -1 when it cannot route.
int32_t owner_of(SmxIterator* it, const RDITableInfo* table) {
  // A missing iterator or table gives -1 without a diagnostic. The callers rely on this test and
  // touch the iterator only after a slot has come back.
  if (it == nullptr || table == nullptr) return -1;
  int32_t slot = table->link_index;
  if (slot < 0 || slot >= it->handle->link_count || it->handle->links[slot] == nullptr) {
    post_routing_error(it, "HY000", "General error: the table description names no storage target");
    return -1;
  }
  // A restart finds its slot's driver iterator open since the first start.
  if (static_cast<std::size_t>(slot) < it->pending.size() && it->pending[slot] == 0) return slot;
  // A slot returned from here has its driver iterator open, so driver_at can be used at once.
  // ddl_target gives no such promise.
  if (open_slot_iterators(it, slot) != RDI_SUCCESS) return -1;
  return slot;
}

// Chooses the DDL target by link name (NULL or empty: the only driver).
int32_t ddl_target(SmxIterator* it, const char* link_name) {
  SmxHandle* handle = it->handle;
  // Only chooses the slot; the callers open its iterator themselves. Without a name, a link_count
  // of 3 leaves a single driver and passes, while 4 is refused because the choice would be
  // ambiguous.
  if (link_name == nullptr || *link_name == '\0') {
    if (several_drivers(handle)) {
      post_routing_error(it, "IM001",
                         "DDL operations not permitted with more than one active SMX without "
                         "LINK specification");
      return -1;
    }
    if (handle->link_count <= kFirstDriverSlot || handle->links[kFirstDriverSlot] == nullptr) {
      post_routing_error(it, "IM001", "Unable to match LINK specification");
      return -1;
    }
    return kFirstDriverSlot;
  }
  // The search begins at slot 0, so a name can also select a slot in front of the storage drivers.
  // The first match wins, and empty slots are passed over.
  for (int32_t s = 0; s < handle->link_count; ++s) {
    if (handle->links[s] != nullptr && same_name(handle->links[s]->name, link_name)) return s;
  }
  post_routing_error(it, "IM001", "Unable to match LINK specification");
  return -1;
}

// Neither helper checks its slot. It must come from owner_of or ddl_target, or have been tested by
// the caller, and driver_at also needs the slot's iterator to be open.
SmxLink* link_at(SmxIterator* it, int32_t slot) { return it->handle->links[slot]; }
void* driver_at(SmxIterator* it, int32_t slot) { return it->driver_iterators[slot]; }

// Routes a row or privilege operation to the owning slot.
template <typename Call>
int32_t to_owner(SmxIterator* it, RDITableInfo* table, Call call) {
  return guarded(RDI_ERROR, [&]() -> int32_t {
    // owner_of tests both pointers, so the methods that only forward through here need no null
    // checks. The driver's result is returned unchanged.
    int32_t slot = owner_of(it, table);
    if (slot < 0) return RDI_ERROR;
    return call(link_at(it, slot)->ops, driver_at(it, slot));
  });
}

// Routes a DDL operation to the slot its link name chooses.
template <typename Call>
int32_t to_link(SmxIterator* it, const char* link_name, bool clear, Call call) {
  if (it == nullptr) return RDI_ERROR;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    int32_t slot = ddl_target(it, link_name);
    if (slot < 0) return RDI_ERROR;
    // The caches go after the target is settled but before the driver is called. A refused link
    // name leaves them alone, while a DDL statement that fails in the driver has still emptied
    // them.
    if (clear) clear_caches(it->handle);
    if (open_slot_iterators(it, slot) != RDI_SUCCESS) return RDI_ERROR;
    return call(link_at(it, slot)->ops, driver_at(it, slot));
  });
}

// The first RDI_ERROR ends the walk: later slots are not called, and those before it have already
// done their part. Otherwise one RDI_SUCCESS_WITH_INFO colours the whole result, so success, info,
// success gives info.
int32_t every_target(SmxHandle* handle, const std::function<int32_t(SmxLink*)>& call) {
  if (handle == nullptr) return RDI_ERROR;
  bool info = false;
  for (SmxLink* l : handle->links) {
    if (l == nullptr) continue;
    int32_t rc = call(l);
    if (rc == RDI_ERROR) return rc;
    if (rc == RDI_SUCCESS_WITH_INFO) info = true;
  }
  return info ? RDI_SUCCESS_WITH_INFO : RDI_SUCCESS;
}

}  // namespace
}  // namespace tw::smx

using namespace tw::smx;

extern "C" {

int32_t SMXStartQuery(SmxIterator* it, RDITableInfo* table, RDIColumnInfo* columns,
                      int32_t* key_columns, int32_t qualifier_count, RDIQualifier** qualifiers) {
  return guarded(RDI_ERROR, [&]() -> int32_t {
    int32_t slot = owner_of(it, table);
    if (slot < 0) return RDI_ERROR;
    // The iterator is tied to the owning slot before the driver starts, so these marks stand even
    // when RDIStartQuery fails. A null iterator never gets this far, because owner_of has refused
    // it.
    it->single_slot = 1;
    it->current = slot;
    it->kind = kKindNone;
    return link_at(it, slot)->ops.RDIStartQuery(driver_at(it, slot), table, columns, key_columns,
                                                qualifier_count, qualifiers);
  });
}

// Unlike SMXStartQuery, which takes an array of pointers, this takes the restrictions as one array
// of structures. The iterator is tested here because the poll reads it before owner_of could check
// it.
int32_t SMXFetchRow(SmxIterator* it, RDITableInfo* table, int32_t qualifier_count,
                    RDIQualifier* qualifiers, int32_t lock_mode, void* concurrency) {
  if (it == nullptr) return RDI_ERROR;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    // The statement is polled before anything is routed; a non-zero answer ends the call without
    // opening or touching a driver.
    if (poll_statement(it->statement) != 0) return RDI_ERROR;
    int32_t slot = owner_of(it, table);
    if (slot < 0) return RDI_ERROR;
    it->single_slot = 1;
    it->current = slot;
    it->kind = kKindNone;
    return link_at(it, slot)->ops.RDIFetchRow(driver_at(it, slot), table, qualifier_count,
                                              qualifiers, lock_mode, concurrency);
  });
}

// Like the other row and privilege operations that go through to_owner, it leaves the caches alone
// and does not set single_slot, current or kind itself.
int32_t SMXInsert(SmxIterator* it, RDITableInfo* table, int32_t value_count, RDIQualifier* values,
                  SQLLEN* changed) {
  return to_owner(it, table, [&](const RDIDriverInterface& ops, void* d) {
    return ops.RDIInsert(d, table, value_count, values, changed);
  });
}

int32_t SMXDeleteRow(SmxIterator* it, RDITableInfo* table, int32_t qualifier_count,
                     RDIQualifier* qualifiers, SQLLEN* changed) {
  return to_owner(it, table, [&](const RDIDriverInterface& ops, void* d) {
    return ops.RDIDeleteRow(d, table, qualifier_count, qualifiers, changed);
  });
}

int32_t SMXUpdateRow(SmxIterator* it, RDITableInfo* table, int32_t qualifier_count,
                     RDIQualifier* qualifiers, int32_t modifier_count, RDIQualifier* modifiers,
                     SQLLEN* changed) {
  return to_owner(it, table, [&](const RDIDriverInterface& ops, void* d) {
    return ops.RDIUpdateRow(d, table, qualifier_count, qualifiers, modifier_count, modifiers,
                            changed);
  });
}

int32_t SMXGrant(SmxIterator* it, RDITableInfo* table, RDIPrivilegeDef* privilege) {
  return to_owner(it, table, [&](const RDIDriverInterface& ops, void* d) {
    return ops.RDIGrant(d, table, privilege);
  });
}

int32_t SMXRevoke(SmxIterator* it, RDITableInfo* table, RDIPrivilegeDef* privilege) {
  return to_owner(it, table, [&](const RDIDriverInterface& ops, void* d) {
    return ops.RDIRevoke(d, table, privilege);
  });
}

int32_t SMXDropColumn(SmxIterator* it, RDITableInfo* table, const char* column_name,
                      int32_t column_index) {
  // Cached descriptions would still show the old columns. The clearing comes before the routing,
  // hence the null test here, and it holds even if the table then turns out to have no target.
  if (it != nullptr) clear_caches(it->handle);
  return to_owner(it, table, [&](const RDIDriverInterface& ops, void* d) {
    return ops.RDIDropColumn(d, table, column_name, column_index);
  });
}

int32_t SMXAddColumn(SmxIterator* it, RDITableInfo* table, int32_t column_count,
                     RDIColumnDef* columns) {
  // As with a dropped column, cached descriptions no longer fit the table, whether or not the
  // driver accepts the change.
  if (it != nullptr) clear_caches(it->handle);
  return to_owner(it, table, [&](const RDIDriverInterface& ops, void* d) {
    return ops.RDIAddColumn(d, table, column_count, columns);
  });
}

// Asks on the link's connection handle and not on a driver iterator, so no iterator is opened. A
// table without a target and a driver without RDIGetInfo both give RDI_NO_DATA, with no diagnostic
// and value not written, so the caller must be ready to go on without an answer.
int32_t SMXGetInfo(SmxIterator* it, const RDITableInfo* table, int32_t info_type, void* value) {
  if (it == nullptr || table == nullptr) return RDI_ERROR;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    int32_t slot = table->link_index;
    if (slot < 0 || slot >= it->handle->link_count || it->handle->links[slot] == nullptr) {
      return RDI_NO_DATA;
    }
    SmxLink* l = it->handle->links[slot];
    if (l->ops.RDIGetInfo == nullptr) return RDI_NO_DATA;
    return l->ops.RDIGetInfo(l->connection_handle, info_type, value);
  });
}

// The slot comes from the link_index argument; the one in the table description is not consulted,
// and table is handed to the driver unchecked. A bad slot or a driver without RDIPrepare gives
// RDI_ERROR with no diagnostic posted here.
int32_t SMXPrepare(SmxIterator* it, RDITableInfo* table, void* parse_handle, int32_t link_index,
                   SQLLEN* row_count) {
  if (it == nullptr) return RDI_ERROR;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    if (link_index < 0 || link_index >= it->handle->link_count) return RDI_ERROR;
    SmxLink* l = it->handle->links[link_index];
    if (l == nullptr || l->ops.RDIPrepare == nullptr) return RDI_ERROR;
    if (open_slot_iterators(it, link_index) != RDI_SUCCESS) return RDI_ERROR;
    // Set only after the slot's iterator is open, as in SMXStartQuery, so a failed opening does
    // not tie the iterator to this slot.
    it->single_slot = 1;
    it->current = link_index;
    it->kind = kKindNone;
    return l->ops.RDIPrepare(driver_at(it, link_index), table, parse_handle, link_index, row_count);
  });
}

int32_t SMXCallProcedure(void) { return RDI_ERROR; }
int32_t SMXExecute(void) { return RDI_ERROR; }

int32_t SMXCreateTable(SmxIterator* it, RDITableInfo* table, int32_t column_count,
                       RDIColumnDef* columns, int32_t key_count, RDIPrimaryKeyDef* keys,
                       int32_t option_count, RDITableDef* options) {
  // The table is tested here because its link name is read before to_link runs; to_link itself
  // checks the iterator.
  if (table == nullptr) return RDI_ERROR;
  // Passing false keeps the caches as a whole. Only the entry for this one name is forgotten, once
  // the target is chosen and its iterator is open.
  return to_link(it, table->link_name, false, [&](const RDIDriverInterface& ops, void* d) {
    // A new table of this name hides any cached one of another target.
    smx_forget_table(it->handle, table->catalog, table->schema, table->name);
    return ops.RDICreateTable(d, table, column_count, columns, key_count, keys, option_count,
                              options);
  });
}

int32_t SMXDropTable(SmxIterator* it, RDITableInfo* table) {
  if (table == nullptr) return RDI_ERROR;
  // A drop passes true, so all caches are emptied before the driver removes the table and no
  // description of it is left to be found.
  return to_link(it, table->link_name, true, [&](const RDIDriverInterface& ops, void* d) {
    return ops.RDIDropTable(d, table);
  });
}

// No table is given here, so the link name has to come from the index name itself.
int32_t SMXDropIndex(SmxIterator* it, RDIIndexName* index) {
  if (index == nullptr) return RDI_ERROR;
  return to_link(it, index->link_name, true, [&](const RDIDriverInterface& ops, void* d) {
    return ops.RDIDropIndex(d, index);
  });
}

int32_t SMXCreateIndex(SmxIterator* it, RDITableInfo* table, RDIIndexName* index, int32_t unique,
                       int32_t column_count, RDIIndexColumn* columns) {
  if (table == nullptr) return RDI_ERROR;
  // The table's link name decides the target; any link name in the index is not looked at. The
  // index goes to the driver unchecked.
  return to_link(it, table->link_name, true, [&](const RDIDriverInterface& ops, void* d) {
    return ops.RDICreateIndex(d, table, index, unique, column_count, columns);
  });
}

// Does not use to_link, because the driver's support is tested between choosing the slot and
// opening it. A driver without RDICreateUser is thus refused with IM001 before an iterator is
// opened for it. Users do not affect table descriptions, so no cache is cleared.
int32_t SMXCreateUser(SmxIterator* it, const char* user, const char* password,
                      const char* link_name) {
  if (it == nullptr) return RDI_ERROR;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    int32_t slot = ddl_target(it, link_name);
    if (slot < 0) return RDI_ERROR;
    SmxLink* l = link_at(it, slot);
    if (l->ops.RDICreateUser == nullptr) {
      post_routing_error(it, "IM001", "RDICreateUser not supported in RDI Driver");
      return RDI_ERROR;
    }
    if (open_slot_iterators(it, slot) != RDI_SUCCESS) return RDI_ERROR;
    return l->ops.RDICreateUser(driver_at(it, slot), user, password);
  });
}

// Takes the same steps in the same order as SMXCreateUser, so an unsupported driver is again
// refused before its iterator is opened.
int32_t SMXDropUser(SmxIterator* it, const char* user, const char* link_name) {
  if (it == nullptr) return RDI_ERROR;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    int32_t slot = ddl_target(it, link_name);
    if (slot < 0) return RDI_ERROR;
    SmxLink* l = link_at(it, slot);
    if (l->ops.RDIDropUser == nullptr) {
      post_routing_error(it, "IM001", "RDIDropUser not supported in RDI Driver");
      return RDI_ERROR;
    }
    if (open_slot_iterators(it, slot) != RDI_SUCCESS) return RDI_ERROR;
    return l->ops.RDIDropUser(driver_at(it, slot), user);
  });
}

// There is no link name to choose by, and the table's own link_index is not used either, so this
// works only where there is a single driver.
int32_t SMXAddConstraint(SmxIterator* it, RDITableInfo* table, int32_t column_count,
                         RDIPrimaryKeyDef* columns, int32_t reserved1, int32_t reserved2) {
  if (it == nullptr) return RDI_ERROR;
  return guarded(RDI_ERROR, [&]() -> int32_t {
    SmxHandle* handle = it->handle;
    // A new primary key changes the table's key description.
    clear_caches(handle);
    // Already past the clearing, so even a refusal here leaves the caches empty; the next lookups
    // just have to fill them again.
    if (several_drivers(handle)) {
      post_routing_error(it, "IM001", "DDL operations not permitted with more than one active SMX");
      return RDI_ERROR;
    }
    if (handle->link_count <= kFirstDriverSlot || handle->links[kFirstDriverSlot] == nullptr) {
      post_routing_error(it, "IM001", "DDL operation not supported");
      return RDI_ERROR;
    }
    if (open_slot_iterators(it, kFirstDriverSlot) != RDI_SUCCESS) return RDI_ERROR;
    SmxLink* l = link_at(it, kFirstDriverSlot);
    // Here the support test follows the opening of the iterator, the other way round from
    // SMXCreateUser.
    if (l->ops.RDIAddConstraint == nullptr) {
      post_routing_error(it, "IM001", "DDL operation not supported");
      return RDI_ERROR;
    }
    return l->ops.RDIAddConstraint(driver_at(it, kFirstDriverSlot), table, column_count, columns,
                                   reserved1, reserved2);
  });
}

// Transactions belong to connections, so each link is called with its connection handle and no
// iterator is needed. If one target fails to start, those in later slots are not started.
int32_t SMXStartTransaction(engine_connection* connection, SmxHandle* handle) {
  return guarded(RDI_ERROR, [&] {
    return every_target(handle, [&](SmxLink* l) {
      return l->ops.RDIStartTransaction(connection, l->connection_handle);
    });
  });
}

// The same completion value goes to each target in slot order. An error stops the walk, so the
// targets behind the failing one do not receive it. A null handle gives RDI_ERROR.
int32_t SMXEndTransaction(engine_connection* connection, SmxHandle* handle, int32_t completion) {
  return guarded(RDI_ERROR, [&] {
    return every_target(handle, [&](SmxLink* l) {
      return l->ops.RDIEndTransaction(connection, l->connection_handle, completion);
    });
  });
}

// Fetches the column again through the given iterator and rewrites the spill file piece by piece.
// It returns 0 with the file at its start, or -1 without a spill file or when reading or writing
// fails.
int32_t restart_long_buffer(long_buffer* buffer, SmxIterator* it) {
  if (buffer == nullptr || it == nullptr || buffer->spill == nullptr) return -1;
  return guarded(-1, [&]() -> int32_t {
    buffer->position = 0;
    buffer->data_present = 0;
    buffer->no_data = 0;
    // The buffer is tied to the iterator that now supplies its data, which may differ from the one
    // it was first filled through.
    buffer->iterator = it;
    if (file_seek(buffer->spill, 0) != 0) return -1;
    buffer->total_length = 0;
    const bool character = buffer->data_type == SQL_LONGVARCHAR;
    const int32_t c_type = character ? SQL_C_CHAR : SQL_C_BINARY;
    // The spill file is rewritten from its start; what an earlier, longer
    // value left behind lies past the new total length and is never read.
    int32_t rc = RDI_SUCCESS_WITH_INFO;
    bool failed = false;
    // RDI_SUCCESS_WITH_INFO means that a full piece came and more follows, and starting with it
    // makes the loop run at least once. If a piece were 100 bytes, 250 characters would arrive as
    // 99, 99 and 52. A code other than success, info or error ends the loop with nothing written.
    while (rc == RDI_SUCCESS_WITH_INFO) {
      SQLLEN length = 0;
      // column_index counts from 0, while SMXGetData counts columns from 1.
      rc = SMXGetData(it, buffer->column_index + 1, c_type, buffer->piece, TW_LONG_BUFFER_PIECE,
                      &length);
      std::size_t count = 0;
      if (rc == RDI_ERROR) return -1;
      if (rc == RDI_SUCCESS) {
        // Set only with the last piece, so a fetch error before that leaves it 0. A NULL sets
        // no_data as well, which tells it from an empty value, where total_length is also 0.
        buffer->data_present = 1;
        if (length == SQL_NULL_DATA) {
          buffer->no_data = 1;
        } else {
          // A character piece ends in a terminator that is not part of the data, so one byte less
          // counts. With a 100-byte piece, a length of 100 is cut to 99 for characters but stays
          // 100 for binary data, and a negative length becomes 0.
          SQLLEN room = character ? TW_LONG_BUFFER_PIECE - 1 : TW_LONG_BUFFER_PIECE;
          count = static_cast<std::size_t>(length < 0 ? 0 : (length > room ? room : length));
        }
      } else if (rc == RDI_SUCCESS_WITH_INFO) {
        // By ODBC convention, the length given with a truncated piece describes what remained in
        // all and not what was delivered, so the piece is taken as full.
        count = character ? TW_LONG_BUFFER_PIECE - 1 : TW_LONG_BUFFER_PIECE;
      }
      if (count > 0) {
        // A short write counts as failure, and total_length then covers only the pieces written
        // completely.
        if (file_write(buffer->piece, count, buffer->spill) != count) {
          failed = true;
          break;
        }
        buffer->total_length += static_cast<int32_t>(count);
      }
    }
    // Readers begin at the start of the file, so it is wound back even after a failed write.
    file_seek(buffer->spill, 0);
    buffer->position = 0;
    return failed ? -1 : 0;
  });
}

}  // extern "C"
