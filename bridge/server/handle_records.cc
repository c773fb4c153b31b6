// The handle records' lists and helpers: a statement with its four implicit
// descriptors, descriptors and their record arrays, the check of a record's
// tag, the server's own diagnostics and the type mapping for ODBC 2.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge/server/vabs_bound.h"
#include "bridge/server/vabs_handles.h"

namespace {

// A connection's statements and descriptors are made, found and freed here. Each listed record is
// known in up to three places that must agree: the connection's list, the statement's descriptor
// slots and the table of identifiers. Creation therefore links records only once they are
// complete, and removal takes a record out of lists and slots before it is withdrawn from the
// table and freed. The list functions find, create or remove depending on their flags, and
// failures are posted to the error list of a record that survives them.
bool has_tag(const void* record, const char* tag) {
  return std::memcmp(record, tag, 4) == 0;
}

void clear_tag(void* record) { std::memset(record, 0, 4); }

// Returns the field itself, so callers can both read and replace what a slot holds. A value other
// than the first three means the IRD, so callers must pass only real slot numbers.
void*& slot_ref(vab_stmt* stmt, int slot) {
  switch (slot) {
    case VABS_SLOT_APD: return stmt->apd;
    case VABS_SLOT_ARD: return stmt->ard;
    case VABS_SLOT_IPD: return stmt->ipd;
    default: return stmt->ird;
  }
}

void release_record(vabs_desc_rec& r) {
  vabs_free_record_buffers(&r);
  for (void*& p : r.owned) {
    std::free(p);
    // The record can stay in its array after this, so cleared pointers keep a second release from
    // freeing the same memory twice.
    p = nullptr;
  }
}

// One pointer is enough: a record with only an indicator buffer still counts as bound.
bool bound(const vabs_desc_rec& r) {
  return r.data != nullptr || r.octet_lengths != nullptr || r.indicators != nullptr;
}

// Frees a descriptor that is already out of every list and slot.
void free_descriptor(vabs_desc* d) {
  std::free(d->status_array);
  std::free(d->extended_status);
  std::free(d->bind_offset);
  std::free(d->rows_processed);
  // Mode 1 frees the records and their array together.
  vabs_release_desc_recs(d, 0, 1);
  clear_error_list(&d->errors);
  // The table finds records by address, so the entry has to go before the memory can be handed out
  // again for another record.
  vabs_withdraw_handle(d);
  clear_tag(d);
  std::free(d);
}

// Frees the statement alone; its descriptors and list links are the caller's to deal with first.
// It also serves a statement that never got an identifier, since withdrawing an unknown record
// does nothing.
void free_statement(vab_stmt* s) {
  std::free(s->attrs.fetch_bookmark_ptr);
  clear_error_list(&s->errors);
  vabs_withdraw_handle(s);
  clear_tag(s);
  std::free(s);
}

void post_memory_error(connection_t* dbc) {
  vabs_post(VABS_TYPE_DBC, dbc, "ISO 9075", "HY001", 0, "Memory allocation error");
}

// A new statement with its four implicit descriptors, all in the table and
// linked; NULL (and nothing kept) when memory or identifiers ran out.
vab_stmt* create_statement(connection_t* dbc, SQLHSTMT driver_stmt) {
  vab_stmt* s = allocate_statement(dbc);
  if (s == nullptr || vabs_issue_handle(VABS_TYPE_STMT, s) == 0) {
    if (s != nullptr) free_statement(s);
    post_memory_error(dbc);
    return nullptr;
  }
  s->errors.handle_type = SQL_HANDLE_STMT;
  s->driver_stmt = driver_stmt;
  // The order must match the slot numbers counted up from VABS_SLOT_APD, because the loop uses one
  // index for both.
  const SQLINTEGER attributes[] = {SQL_ATTR_APP_PARAM_DESC, SQL_ATTR_APP_ROW_DESC,
                                   SQL_ATTR_IMP_PARAM_DESC, SQL_ATTR_IMP_ROW_DESC};
  vabs_desc* made[4] = {};
  for (int i = 0; i < 4; ++i) {
    SQLHDESC driver_desc = SQL_NULL_HDESC;
    SQLGetStmtAttr(driver_stmt, attributes[i], &driver_desc, 0, nullptr);
    made[i] = vabs_alloc_desc(dbc, s, driver_desc);
    if (made[i] == nullptr || vabs_issue_handle(VABS_TYPE_DESC, made[i]) == 0) {
      // The range includes i because the failing descriptor may exist and only lack an identifier.
      // With i = 2, descriptors 0 and 1 are freed, and 2 if it was allocated. Nothing is linked
      // yet, so no list needs repair.
      for (int j = 0; j <= i; ++j) {
        if (made[j] != nullptr) free_descriptor(made[j]);
      }
      free_statement(s);
      post_memory_error(dbc);
      return nullptr;
    }
    made[i]->slot = static_cast<int16_t>(VABS_SLOT_APD + i);
    slot_ref(s, VABS_SLOT_APD + i) = made[i];
  }
  // Linking waits until all four descriptors exist, so the failure paths above never leave a
  // half-made statement in the connection's lists. New statements go to the head.
  s->next = dbc->statements;
  if (dbc->statements != nullptr) dbc->statements->previous = s;
  dbc->statements = s;
  for (vabs_desc* d : made) {
    d->next = dbc->descriptors;
    dbc->descriptors = d;
  }
  s->attrs.concurrency = SQL_CONCUR_READ_ONLY;
  s->attrs.retrieve_data = SQL_RD_ON;
  static_cast<vabs_desc*>(s->apd)->bind_type = 0;
  static_cast<vabs_desc*>(s->ard)->bind_type = 0;
  return s;
}

bool unlink_descriptor(connection_t* dbc, vabs_desc* d) {
  // Walking the links rather than the records lets the head be removed like every other entry.
  for (vabs_desc** at = &dbc->descriptors; *at != nullptr; at = &(*at)->next) {
    if (*at == d) {
      *at = d->next;
      return true;
    }
  }
  return false;
}

}  // namespace

// Tells a record number out of range from NULL, which means memory ran out. It must only be
// compared, never followed.
vabs_desc_rec* const vabs_invalid_desc_count = reinterpret_cast<vabs_desc_rec*>(-1);

// Returns 0 for a match, 1 for a NULL record, 2 for an unknown type and 3 for a wrong tag. The
// type is judged first, so an unknown type gives 2 even with NULL. The tag is read from the
// record, so the pointer must lead to readable memory.
int vabs_chk_handle(int type, const void* record) {
  const char* tag = nullptr;
  switch (type) {
    case VABS_TYPE_ENV: tag = VABS_ENV_TAG; break;
    case VABS_TYPE_DBC: tag = VABS_DBC_TAG; break;
    case VABS_TYPE_STMT: tag = VAB_STMT_TAG; break;
    case VABS_TYPE_DESC: tag = VABS_DESC_TAG; break;
    case VABS_TYPE_DESC_REC: tag = VABS_DESC_REC_TAG; break;
    default:
      VABS_TRACE(VABLOG_INTERNAL, "vabs_chk_handle - Invalid handle type\n");
      return 2;
  }
  if (record == nullptr) return 1;
  return has_tag(record, tag) ? 0 : 3;
}

// NULL comes back for a NULL record and for types without an error list, such as
// VABS_TYPE_DESC_REC. The tag is not checked, so type must be the record's real one.
error_list* vabs_errors_of(int type, void* record) {
  if (record == nullptr) return nullptr;
  switch (type) {
    case VABS_TYPE_ENV: return &static_cast<vabs_env*>(record)->errors;
    case VABS_TYPE_DBC: return &static_cast<connection_t*>(record)->errors;
    case VABS_TYPE_STMT: return &static_cast<vab_stmt*>(record)->errors;
    case VABS_TYPE_DESC: return &static_cast<vabs_desc*>(record)->errors;
    default: return nullptr;
  }
}

SQLHANDLE vabs_driver_handle_of(int type, void* record) {
  if (record == nullptr) return SQL_NULL_HANDLE;
  switch (type) {
    case VABS_TYPE_ENV: return static_cast<vabs_env*>(record)->driver_env;
    case VABS_TYPE_DBC: return static_cast<connection_t*>(record)->driver_dbc;
    case VABS_TYPE_STMT: return static_cast<vab_stmt*>(record)->driver_stmt;
    case VABS_TYPE_DESC: return static_cast<vabs_desc*>(record)->driver_desc;
    default: return SQL_NULL_HANDLE;
  }
}

// Statements and descriptors lead to their connection, whose DSN is the name. An environment, or a
// connection that fails the tag check, gives an empty string.
const char* vabs_server_name_of(int type, void* record) {
  const connection_t* dbc = nullptr;
  if (record != nullptr) {
    switch (type) {
      case VABS_TYPE_DBC: dbc = static_cast<connection_t*>(record); break;
      case VABS_TYPE_STMT:
        dbc = static_cast<connection_t*>(static_cast<vab_stmt*>(record)->connection);
        break;
      case VABS_TYPE_DESC: dbc = static_cast<vabs_desc*>(record)->connection; break;
      default: break;
    }
  }
  return dbc != nullptr && vabs_chk_handle(VABS_TYPE_DBC, dbc) == 0 ? dbc->dsn : "";
}

SQLRETURN vabs_post(int type, void* record, const char* subclass_origin, const char* sqlstate,
                    int32_t native, const char* format, ...) {
  error_list* list = vabs_errors_of(type, record);
  char text[VAB_DIAG_MESSAGE_MAX + 1];
  va_list arguments;
  va_start(arguments, format);
  if (std::vsnprintf(text, sizeof text, format, arguments) < 0) text[0] = '\0';
  va_end(arguments);
  // The finished text goes in as an argument of "%s", so a percent sign in it is not read as a
  // format again.
  post_error(list, VAB_COMPONENT_SERVER, 1, 0, nullptr, vabs_server_name_of(type, record), native,
             0, subclass_origin, sqlstate, "%s", text);
  return static_cast<SQLRETURN>(set_return_code(list, SQL_ERROR));
}

SQLRETURN vabs_post_warning(int type, void* record, const char* sqlstate, const char* text) {
  error_list* list = vabs_errors_of(type, record);
  post_error(list, VAB_COMPONENT_SERVER, 1, 0, nullptr, vabs_server_name_of(type, record), 0, 0,
             "ISO 9075", sqlstate, "%s", text);
  return static_cast<SQLRETURN>(set_return_code(list, SQL_SUCCESS_WITH_INFO));
}

// The owner decides the kind: with a statement the descriptor is implicit, without one explicit.
// The caller still has to issue its identifier and link it.
vabs_desc* vabs_alloc_desc(connection_t* dbc, vab_stmt* owner, SQLHDESC driver_desc) {
  auto* d = static_cast<vabs_desc*>(std::calloc(1, sizeof(vabs_desc)));
  if (d == nullptr) return nullptr;
  std::memcpy(d->tag, VABS_DESC_TAG, 4);
  d->owner = owner;
  d->driver_desc = driver_desc;
  d->connection = dbc;
  d->alloc_type = owner != nullptr ? VABS_DESC_IMPLICIT : VABS_DESC_EXPLICIT;
  d->array_size = 1;
  d->rowset_size = 1;
  d->errors.handle_type = SQL_HANDLE_DESC;
  d->errors.current_record = -1;
  return d;
}

// Find and create look up the driver's handle, and create makes a record only when none is found.
// Other flags remove stmt: NULL then means it is gone or was not listed, while stmt itself comes
// back when one of its descriptors could not be removed.
vab_stmt* find_statement_in_list(connection_t* dbc, vab_stmt* stmt, SQLHSTMT driver_stmt,
                                 int flags) {
  if (flags == VABS_LIST_FIND || flags == VABS_LIST_CREATE) {
    for (vab_stmt* s = dbc->statements; s != nullptr; s = s->next) {
      if (driver_stmt != SQL_NULL_HSTMT && s->driver_stmt == driver_stmt) return s;
    }
    if (flags == VABS_LIST_FIND) return nullptr;
    if (driver_stmt == SQL_NULL_HSTMT) {
      VABS_TRACE(VABLOG_INTERNAL, "\t^-find_statement_in_list=NULL (Null driver handle)\n");
      return nullptr;
    }
    return create_statement(dbc, driver_stmt);
  }
  bool listed = false;
  // Only addresses are compared, so stmt is not read until it is known to be in the list.
  for (vab_stmt* s = dbc->statements; s != nullptr && !listed; s = s->next) listed = s == stmt;
  if (!listed) return nullptr;
  for (int slot = VABS_SLOT_APD; slot <= VABS_SLOT_IRD; ++slot) {
    void*& held = slot_ref(stmt, slot);
    auto* d = static_cast<vabs_desc*>(held);
    // Only the statement's own descriptors go with it; an explicit one in a
    // slot stays for its other users.
    if (d != nullptr && d->owner == stmt) {
      // Removal answers NULL on success, so a pointer here is a failure. The statement stays
      // listed, though slots handled earlier are already empty.
      if (find_descriptor_in_list(dbc, stmt, d, SQL_NULL_HDESC, VABS_LIST_REMOVE) != nullptr) {
        vabs_post(VABS_TYPE_DBC, dbc, "ISO 9075", "HY000", 6,
                  "General error: find_statement_in_list() (Failed to remove descriptor %p)",
                  static_cast<void*>(d));
        return stmt;
      }
    }
    held = nullptr;
  }
  // The statement's own descriptors may also sit in no slot (a slot that
  // holds an explicit one): they go too.
  for (vabs_desc** at = &dbc->descriptors; *at != nullptr;) {
    vabs_desc* d = *at;
    if (d->owner == stmt) {
      *at = d->next;
      free_descriptor(d);
    } else {
      // Advance only when nothing was removed; after an unlink, the link already leads to the next
      // descriptor.
      at = &d->next;
    }
  }
  if (stmt->previous != nullptr) stmt->previous->next = stmt->next;
  if (stmt->next != nullptr) stmt->next->previous = stmt->previous;
  if (dbc->statements == stmt) dbc->statements = stmt->next;
  free_statement(stmt);
  return nullptr;
}

vabs_desc* find_descriptor_in_list(connection_t* dbc, vab_stmt* stmt, vabs_desc* desc,
                                   SQLHDESC driver_desc, int flags) {
  (void)stmt;
  // A failed removal must not return NULL, which means success, so a NULL desc is answered with
  // -1.
  vabs_desc* const failure = desc != nullptr ? desc : reinterpret_cast<vabs_desc*>(-1);
  if (vabs_chk_handle(VABS_TYPE_DBC, dbc) != 0) {
    return flags == VABS_LIST_REMOVE ? failure : nullptr;
  }
  if (flags == VABS_LIST_FIND || flags == VABS_LIST_CREATE) {
    for (vabs_desc* d = dbc->descriptors; d != nullptr; d = d->next) {
      if (d->driver_desc == driver_desc) return d;
    }
    if (flags == VABS_LIST_FIND) return nullptr;
    vabs_desc* d = vabs_alloc_desc(dbc, nullptr, driver_desc);
    if (d == nullptr) return nullptr;
    if (vabs_issue_handle(VABS_TYPE_DESC, d) == 0) {
      free_descriptor(d);
      return nullptr;
    }
    d->next = dbc->descriptors;
    dbc->descriptors = d;
    return d;
  }
  bool listed = false;
  for (vabs_desc* d = dbc->descriptors; d != nullptr && !listed; d = d->next) listed = d == desc;
  if (!listed) {
    VABS_TRACE(VABLOG_DETAIL, "\tAttempt to free a descriptor %p not in list\n",
               static_cast<void*>(desc));
    return failure;
  }
  // The tag is read only after the list search has shown that the address belongs to a current
  // descriptor.
  if (vabs_chk_handle(VABS_TYPE_DESC, desc) != 0) {
    VABS_TRACE(VABLOG_DETAIL, "\tAttempt to delete invalid descriptor %p\n",
               static_cast<void*>(desc));
    return failure;
  }
  // This comes before the slots are repaired, so the search for a replacement below cannot find
  // the descriptor being freed.
  unlink_descriptor(dbc, desc);
  // An implicit descriptor can be set only in its own statement's slot, as
  // check_descriptor_set_valid requires, so one slot is enough to clear.
  if (desc->owner != nullptr && desc->alloc_type == VABS_DESC_IMPLICIT) {
    void*& held = slot_ref(desc->owner, desc->slot);
    if (held == desc) held = nullptr;
  } else {
    // Every statement that used it gets its own implicit descriptor back.
    for (vab_stmt* s = dbc->statements; s != nullptr; s = s->next) {
      for (int slot = VABS_SLOT_APD; slot <= VABS_SLOT_IRD; ++slot) {
        void*& held = slot_ref(s, slot);
        if (held != desc) continue;
        VABS_TRACE(VABLOG_DETAIL, "\tExplicit descriptor - reverting to implicit one\n");
        // Cleared first, so a statement without an implicit descriptor for this slot ends with
        // NULL and not with a pointer to freed memory.
        held = nullptr;
        for (vabs_desc* d = dbc->descriptors; d != nullptr; d = d->next) {
          if (d->owner == s && d->slot == slot) held = d;
        }
      }
    }
  }
  free_descriptor(desc);
  return nullptr;
}

// Returns 0 when the descriptor may be set and 1 when not. Only the two application slots can be
// set. An explicit descriptor must belong to the same connection; an implicit one may only go back
// to its own statement and slot, so a statement's ARD is refused as its APD.
int check_descriptor_set_valid(connection_t* dbc, vab_stmt* stmt, SQLINTEGER attribute,
                               vabs_desc* desc) {
  int slot = 0;
  if (attribute == SQL_ATTR_APP_PARAM_DESC) slot = VABS_SLOT_APD;
  if (attribute == SQL_ATTR_APP_ROW_DESC) slot = VABS_SLOT_ARD;
  if (slot == 0 || vabs_chk_handle(VABS_TYPE_DESC, desc) != 0) return 1;
  if (desc->alloc_type == VABS_DESC_EXPLICIT && desc->owner == nullptr) {
    return desc->connection == dbc ? 0 : 1;
  }
  return desc->owner == stmt && desc->slot == slot ? 0 : 1;
}

int find_statement_descriptor_refs(vabs_desc* desc, vab_stmt** first) {
  int count = 0;
  if (first != nullptr) *first = nullptr;
  connection_t* dbc = desc->connection;
  for (vab_stmt* s = dbc != nullptr ? dbc->statements : nullptr; s != nullptr; s = s->next) {
    for (int slot = VABS_SLOT_APD; slot <= VABS_SLOT_IRD; ++slot) {
      if (slot_ref(s, slot) != desc) continue;
      // Slots are counted, not statements: a descriptor serving as both APD and ARD of one
      // statement counts twice. The first match is the newest such statement, since new ones join
      // at the head.
      if (count++ == 0 && first != nullptr) *first = s;
    }
  }
  return count;
}

// Returns record n, growing the array to n + 1 records if needed. With 3 allocated and n = 5, it
// grows to 6, and records 3 to 5 are zeroed and tagged. Growth may move the array, so record
// pointers taken earlier must not be used afterwards. desc->count is left alone.
vabs_desc_rec* vabs_expand_desc_recs(vabs_desc* desc, int n) {
  // Record numbers are 16-bit; n + 1 below 1 names no record.
  if (n < 0 || n > SHRT_MAX) return vabs_invalid_desc_count;
  if (n < desc->records_allocated) return &desc->records[n];
  const size_t wanted = static_cast<size_t>(n) + 1;
  auto* grown = static_cast<vabs_desc_rec*>(std::realloc(desc->records, wanted * sizeof(vabs_desc_rec)));
  // A failed realloc keeps the old block, and desc->records still points to it.
  if (grown == nullptr) return nullptr;
  for (size_t i = static_cast<size_t>(desc->records_allocated); i < wanted; ++i) {
    std::memset(&grown[i], 0, sizeof grown[i]);
    std::memcpy(grown[i].tag, VABS_DESC_REC_TAG, 4);
  }
  desc->records = grown;
  desc->records_allocated = static_cast<int32_t>(wanted);
  return &grown[n];
}

// Mode 1 frees everything. Mode 0 ignores from and releases unbound records from the end: with 0
// to 5 allocated and 3 the highest bound, 5 and 4 go and count becomes 3. Other modes release the
// records above from: with from = 2, records 5 to 3 go and count becomes 2. Outside mode 1, record
// 0 is kept and the array does not shrink.
void vabs_release_desc_recs(vabs_desc* desc, int from, int mode) {
  const int last = desc->records_allocated - 1;
  int highest = 0;
  if (mode == 1) {
    for (int i = last; i >= 0; --i) release_record(desc->records[i]);
    std::free(desc->records);
    desc->records = nullptr;
    desc->records_allocated = 0;
  } else if (mode == 0) {
    int i = last;
    for (; i >= 1 && !bound(desc->records[i]); --i) release_record(desc->records[i]);
    highest = i > 0 ? i : 0;
  } else {
    const int keep = from < 0 ? 0 : from;
    for (int i = last; i > keep; --i) release_record(desc->records[i]);
    highest = keep < last ? keep : (last > 0 ? last : 0);
  }
  // The cast loses nothing for arrays grown by vabs_expand_desc_recs, whose highest index is
  // SHRT_MAX.
  desc->count = static_cast<int16_t>(highest);
}

// The comparison is exact, letter case included.
bool is_sql_server(const connection_t* dbc) {
  const bool yes = std::strcmp(dbc->driver_name, "SQLSRV32.DLL") == 0;
  if (yes) VABS_TRACE(VABLOG_DETAIL, "=This appears to be SQLServer driver\n");
  return yes;
}

bool is_access_driver(const connection_t* dbc) {
  const bool yes = std::strcmp(dbc->driver_name, "odbcjt32.dll") == 0;
  if (yes) VABS_TRACE(VABLOG_DETAIL, "=This appears to be Access ODBC driver\n");
  return yes;
}

namespace {
// A missing connection or environment counts as not ODBC 2, so the mappings then return types
// unchanged.
bool odbc2(const connection_t* dbc) {
  return dbc != nullptr && dbc->env != nullptr && dbc->env->odbc_version == SQL_OV_ODBC2;
}
}  // namespace

// For ODBC 2 applications, wide character types become their narrow counterparts and the ODBC 3
// date and time codes the older ones, such as SQL_TYPE_DATE (91) to SQL_DATE (9).
SQLSMALLINT map_sql_types(const connection_t* dbc, SQLSMALLINT type) {
  if (!odbc2(dbc)) return type;
  switch (type) {
    case SQL_WLONGVARCHAR: return SQL_LONGVARCHAR;
    case SQL_WVARCHAR: return SQL_VARCHAR;
    case SQL_WCHAR: return SQL_CHAR;
    case SQL_TYPE_DATE: return SQL_DATE;
    case SQL_TYPE_TIME: return SQL_TIME;
    case SQL_TYPE_TIMESTAMP: return SQL_TIMESTAMP;
    default: return type;
  }
}

// Only the date and time codes change here; wide character C types pass through, unlike in
// map_sql_types.
SQLSMALLINT map_c_types(const connection_t* dbc, SQLSMALLINT type) {
  if (!odbc2(dbc)) return type;
  switch (type) {
    case SQL_C_TYPE_DATE: return SQL_C_DATE;
    case SQL_C_TYPE_TIME: return SQL_C_TIME;
    case SQL_C_TYPE_TIMESTAMP: return SQL_C_TIMESTAMP;
    default: return type;
  }
}

// On false, *out is untouched. 2147483647 still fits; 2147483648 does not.
bool vabs_narrow(SQLLEN value, int32_t* out) {
  if (value < INT32_MIN || value > INT32_MAX) return false;
  *out = static_cast<int32_t>(value);
  return true;
}
