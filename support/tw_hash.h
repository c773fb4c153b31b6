// Chained hash tables keyed by NUL-terminated texts, for looking up named
// entries. Keys are not copied. Tables and items come from malloc, so a caller
// frees an item it removed with free. This header and hash_table.cc use only
// the C library, so that the RPC library can compile its own copy.
#ifndef TW_SUPPORT_TW_HASH_H
#define TW_SUPPORT_TW_HASH_H

#include <stdint.h>

#define TW_HASH_API __attribute__((visibility("default")))

// Bucket count of a table made with a bucket count of 0.
#define TW_HASH_DEFAULT_BUCKETS 53

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tw_hash_item {
  struct tw_hash_item* next;  // following item of the same bucket
  const char* key;            // the caller's text, kept alive by the caller
  void* value;                // the caller's pointer, NULL when made
  int32_t hit_count;          // successful finds of this item
} tw_hash_item;

typedef struct tw_hash_table {
  tw_hash_item** buckets;  // bucket_count chain heads, NULL when empty
  int32_t bucket_count;
  int32_t item_count;  // items added less items removed; a flush keeps it
} tw_hash_table;

// Receives each item's value when a table is flushed with freeing.
typedef void (*tw_hash_value_function)(void* value);

// NULL when out of memory or for a negative bucket count.
TW_HASH_API tw_hash_table* tw_make_hash_table(int32_t bucket_count);
// Empties every bucket without freeing the items.
TW_HASH_API void tw_initialize_hash_table(tw_hash_table* table);
// h = h * 4 + byte over the key's bytes as signed chars (32 bits, wrapping),
// top bit cleared, modulo the bucket count.
TW_HASH_API int32_t tw_hash_string(const char* key, const tw_hash_table* table);
// Exact, case-sensitive match; counts a hit on the item found.
TW_HASH_API tw_hash_item* tw_find_hash_item(const char* key, tw_hash_table* table);
// The existing item (with a hit counted), else a new item appended at the end
// of the key's bucket. NULL for a NULL table or when out of memory.
TW_HASH_API tw_hash_item* tw_add_hash_item(const char* key, tw_hash_table* table);
// Unlinks and returns the first item with the key; the caller frees it.
TW_HASH_API tw_hash_item* tw_remove_hash_item(const char* key, tw_hash_table* table);
// First item of a bucket, for walking the table bucket by bucket.
TW_HASH_API tw_hash_item* tw_get_hash_bucket(int32_t index, const tw_hash_table* table);
// Frees every item. With free_flag set each item's value goes to
// value_function (or to free when it is NULL) and its key is freed too.
// Returns the bucket count (0 for a NULL table).
TW_HASH_API int32_t tw_flush_hash_table(tw_hash_table* table, tw_hash_value_function value_function,
                                        int32_t free_flag);
// Frees the bucket array and the table; flush the items first.
TW_HASH_API void tw_dispose_hash_table(tw_hash_table* table);

#ifdef __cplusplus
}
#endif

#endif
