// List operations.
#include <cstdio>

#include "support/tw_list.h"
#include "support/tw_memory.h"

extern "C" {

// Implements a doubly linked list of untyped data pointers, with its head and entries allocated
// through a memory handle. The list-level readers accept a null list as an empty one, and
// ListAppend creates the head on first use, so callers must keep the pointer it returns. Data is
// never freed here.
int32_t ListCount(const List* list) { return list == nullptr ? 0 : list->count; }

ListEntry* ListFirst(const List* list) { return list == nullptr ? nullptr : list->first; }

ListEntry* ListLast(const List* list) { return list == nullptr ? nullptr : list->last; }

// The entry is dereferenced unchecked, here and in the three functions below, so a walk must stop
// at null.
ListEntry* ListNext(const ListEntry* entry) { return entry->next; }

ListEntry* ListPrior(const ListEntry* entry) { return entry->prev; }

void* ListData(const ListEntry* entry) { return entry->data; }

void ListRewrite(ListEntry* entry, void* data) { entry->data = data; }

List* ListAppend(void* data, List* list, tw_mem_handle* handle) {
  List* head = list;
  if (head == nullptr) {
    head = static_cast<List*>(tw_mem_alloc(handle, sizeof(List)));
    if (head == nullptr) return nullptr;
    head->first = nullptr;
    head->last = nullptr;
    head->count = 0;
  }
  auto* entry = static_cast<ListEntry*>(tw_mem_alloc(handle, sizeof(ListEntry)));
  if (entry == nullptr) {
    // Frees the head just when this call made it; an existing list is left as it was.
    if (list == nullptr) tw_mem_free(handle, head);
    return nullptr;
  }
  entry->data = data;
  entry->next = nullptr;
  entry->prev = head->last;
  if (head->last != nullptr) {
    head->last->next = entry;
  } else {
    head->first = entry;
  }
  head->last = entry;
  ++head->count;
  return head;
}

// Moves the entries of list2 without copying them. Unless list1 was null, use the returned list
// and not list2, whose head still points at the shared entries. The two must be different lists,
// or the chain would become a loop.
List* ListMerge(List* list1, List* list2) {
  if (list1 == nullptr) return list2;
  if (list2 == nullptr || list2->first == nullptr) return list1;
  if (list1->first == nullptr) {
    list1->first = list2->first;
  } else {
    list1->last->next = list2->first;
    list2->first->prev = list1->last;
  }
  list1->last = list2->last;
  list1->count += list2->count;
  return list1;
}

void ListEnumerate(const List* list, ListEnumerateFunction function, void* context) {
  if (list == nullptr || function == nullptr) return;
  for (ListEntry* e = list->first; e != nullptr;) {
    ListEntry* next = e->next;  // the function may delete its own entry
    try {
      // The last-entry flag comes from next, read before the call, so the function must not delete
      // the following entry, and anything it appends during the last call is not visited.
      function(e->data, context, next == nullptr ? 1 : 0);
    } catch (...) {
      std::fputs("libtwsupp: a ListEnumerate function threw an exception; enumeration stopped\n",
                 stderr);
      return;
    }
    e = next;
  }
}

// Returns the following entry so that a loop can delete as it goes. The entry must belong to list,
// which is not checked; the head remains even when the list becomes empty.
ListEntry* ListDelete(List* list, ListEntry* entry, tw_mem_handle* handle) {
  if (list == nullptr || entry == nullptr) return nullptr;
  ListEntry* next = entry->next;
  if (entry->prev != nullptr) {
    entry->prev->next = next;
  } else {
    list->first = next;
  }
  if (next != nullptr) {
    next->prev = entry->prev;
  } else {
    list->last = entry->prev;
  }
  --list->count;
  tw_mem_free(handle, entry);
  return next;
}

}  // extern "C"
