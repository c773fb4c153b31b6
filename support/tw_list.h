// Doubly linked lists whose head and entries are blocks of a memory handle
//. A NULL List stands for the empty list wherever one is read.
#ifndef TW_SUPPORT_TW_LIST_H
#define TW_SUPPORT_TW_LIST_H

#include <stdint.h>

#include "support/tw_export.h"
#include "support/tw_memory.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ListEntry {
  void* data;  // the caller's pointer; the list never owns or frees it
  struct ListEntry* next;
  struct ListEntry* prev;
} ListEntry;

typedef struct List {
  ListEntry* first;
  ListEntry* last;
  int32_t count;
} List;

typedef void (*ListEnumerateFunction)(void* data, void* context, int32_t is_last);

TW_SUPPORT_API int32_t ListCount(const List* list);
TW_SUPPORT_API ListEntry* ListFirst(const List* list);
TW_SUPPORT_API ListEntry* ListLast(const List* list);
TW_SUPPORT_API ListEntry* ListNext(const ListEntry* entry);
TW_SUPPORT_API ListEntry* ListPrior(const ListEntry* entry);
TW_SUPPORT_API void* ListData(const ListEntry* entry);
TW_SUPPORT_API void ListRewrite(ListEntry* entry, void* data);

// Returns the list, made on the handle when NULL; NULL when out of memory.
TW_SUPPORT_API List* ListAppend(void* data, List* list, tw_mem_handle* handle);
// Links list2's entries behind list1's and returns list1; list2's head is
// not used again.
TW_SUPPORT_API List* ListMerge(List* list1, List* list2);
TW_SUPPORT_API void ListEnumerate(const List* list, ListEnumerateFunction function, void* context);
// Unlinks and frees the entry; returns the entry that followed it.
TW_SUPPORT_API ListEntry* ListDelete(List* list, ListEntry* entry, tw_mem_handle* handle);

#ifdef __cplusplus
}
#endif

#endif
