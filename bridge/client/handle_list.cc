// The process-wide list of live client handles, the handle check of every
// entry point, and the doubly linked lists of a connection's records.
#include <cstdlib>
#include <cstring>

#include "bridge/client/vabc.h"

namespace {

// Keeps one process-wide, singly linked list of the live client handles and uses it to decide
// whether a pointer given by an application may be read. A handle is added with its type when it
// is created and removed before its memory goes. In between, the check looks it up here and then
// compares the tag at its start. Separate from that list, two template routines link and unlink
// connections, statements and descriptors in lists whose heads the caller owns.
struct handle_node {
  int32_t type;
  void* handle;
  handle_node* next;
};

// Shared by every environment and connection of the process.
handle_node* handle_listp = nullptr;

// A type outside these five gets a null tag, which vabc_chk_handle turns into a refusal.
const char* tag_of(int32_t type) {
  switch (type) {
    case VABC_LIST_ENV: return VABC_ENV_TAG;
    case VABC_LIST_DBC: return VABC_DBC_TAG;
    case VABC_LIST_STMT: return VAB_STMT_TAG;
    case VABC_LIST_DESC: return VABC_DESC_TAG;
    case VABC_LIST_DESC_REC: return VABC_DESC_REC_TAG;
    default: return nullptr;
  }
}

}  // namespace

// Returns 0, or 1 when there is no memory for the node; the handle is then unlisted and the check
// will refuse it.
extern "C" int32_t add_handle_to_list(int32_t type, void* handle) {
  auto* node = static_cast<handle_node*>(std::malloc(sizeof(handle_node)));
  if (node == nullptr) return 1;
  node->type = type;
  node->handle = handle;
  node->next = handle_listp;
  handle_listp = node;
  return 0;
}

// Walks by the address of each link, so the first node is removed like the others. Returns -2 for
// a handle listed under another type, which stays listed, and -1 for one not found. The handle
// itself is not freed.
extern "C" int32_t remove_handle_from_list(int32_t type, void* handle) {
  for (handle_node** at = &handle_listp; *at != nullptr; at = &(*at)->next) {
    if ((*at)->handle != handle) continue;
    if ((*at)->type != type) return -2;
    handle_node* gone = *at;
    *at = gone->next;
    std::free(gone);
    return 0;
  }
  return -1;
}

extern "C" int32_t is_handle_in_list(int32_t type, const void* handle) {
  for (const handle_node* n = handle_listp; n != nullptr; n = n->next) {
    if (n->handle == handle && n->type == type) return 0;
  }
  return 1;
}

extern "C" int32_t vabc_chk_handle(int32_t type, const void* handle) {
  const char* tag = tag_of(type);
  if (tag == nullptr || handle == nullptr) return 1;
  // The list is asked first: only a listed handle is ever read.
  if (type != VABC_LIST_DESC_REC && is_handle_in_list(type, handle) != 0) return 1;
  // A descriptor record gets here without a lookup, so its caller must pass at least four readable
  // bytes.
  return std::memcmp(handle, tag, 4) == 0 ? 0 : 1;
}

namespace {

// The links of each kind of record, so that one pair of routines serves the
// three lists.
template <class Record> void push_front(Record** head, Record* record) {
  record->previous = nullptr;
  record->next = *head;
  if (*head != nullptr) (*head)->previous = record;
  *head = record;
}

// The head moves only if it names this record. Both links are cleared so that the record can be
// pushed again.
template <class Record> void unlink(Record** head, Record* record) {
  if (record->previous != nullptr) {
    record->previous->next = record->next;
  } else if (*head == record) {
    *head = record->next;
  }
  if (record->next != nullptr) record->next->previous = record->previous;
  record->next = nullptr;
  record->previous = nullptr;
}

}  // namespace

// The head is the address of the list's first pointer, passed untyped; the type must match both it
// and the record, as the casts trust it.
extern "C" void add_to_ll(int32_t type, void* head, void* record) {
  if (head == nullptr || record == nullptr) return;
  switch (type) {
    case VABC_LIST_DBC:
      push_front(static_cast<vabc_dbc**>(head), static_cast<vabc_dbc*>(record));
      break;
    case VABC_LIST_STMT:
      push_front(static_cast<vab_stmt**>(head), static_cast<vab_stmt*>(record));
      break;
    case VABC_LIST_DESC:
      push_front(static_cast<vabc_desc**>(head), static_cast<vabc_desc*>(record));
      break;
    default:
      break;
  }
}

extern "C" void remove_from_ll(int32_t type, void* head, void* record) {
  if (head == nullptr || record == nullptr) return;
  switch (type) {
    case VABC_LIST_DBC:
      unlink(static_cast<vabc_dbc**>(head), static_cast<vabc_dbc*>(record));
      break;
    case VABC_LIST_STMT:
      unlink(static_cast<vab_stmt**>(head), static_cast<vab_stmt*>(record));
      break;
    case VABC_LIST_DESC:
      unlink(static_cast<vabc_desc**>(head), static_cast<vabc_desc*>(record));
      break;
    default:
      break;
  }
}
