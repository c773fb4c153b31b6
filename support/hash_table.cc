// Chained string hash tables. Only the C library is used here: the RPC
// library compiles this file into itself as well.
#include "support/tw_hash.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Implements a string-keyed hash table whose buckets are singly linked chains. Finding, adding and
// removing all go through find_link, which hashes the key and returns the link to change, so that
// the head of a chain needs no special case. Keys are stored as the caller's pointers, not copies,
// and must stay valid and unchanged while their item is in the table. Hit counts stop at the
// largest int32_t instead of overflowing. To tear a table down, flush it first and then dispose of
// it, since disposal does not visit the items.
void count_hit(tw_hash_item* item) {
  if (item->hit_count < std::numeric_limits<int32_t>::max()) ++item->hit_count;
}

// The link that points at the first item with the key, or at the chain's
// terminating NULL when there is none.
tw_hash_item** find_link(const char* key, tw_hash_table* table) {
  // Neither pointer is checked here; the callers have already refused a null key or table.
  tw_hash_item** link = &table->buckets[tw_hash_string(key, table)];
  while (*link != nullptr && std::strcmp((*link)->key, key) != 0) link = &(*link)->next;
  return link;
}

}  // namespace

extern "C" {

tw_hash_table* tw_make_hash_table(int32_t bucket_count) {
  // A negative count is refused, while 0 asks for the default size.
  if (bucket_count < 0) return nullptr;
  if (bucket_count == 0) bucket_count = TW_HASH_DEFAULT_BUCKETS;
  auto* table = static_cast<tw_hash_table*>(std::malloc(sizeof(tw_hash_table)));
  if (table == nullptr) return nullptr;
  // calloc clears the array, so each chain starts out empty without a call to
  // tw_initialize_hash_table.
  table->buckets = static_cast<tw_hash_item**>(std::calloc(static_cast<size_t>(bucket_count), sizeof(tw_hash_item*)));
  if (table->buckets == nullptr) {
    std::free(table);
    return nullptr;
  }
  table->bucket_count = bucket_count;
  table->item_count = 0;
  return table;
}

// Clears the bucket heads without freeing what they point at, so items still chained become
// unreachable through the table.
void tw_initialize_hash_table(tw_hash_table* table) {
  if (table == nullptr) return;
  for (int32_t i = 0; i < table->bucket_count; ++i) table->buckets[i] = nullptr;
}

int32_t tw_hash_string(const char* key, const tw_hash_table* table) {
  if (key == nullptr || table == nullptr || table->bucket_count <= 0) return 0;
  uint32_t h = 0;
  for (const char* p = key; *p != '\0'; ++p) {
    // Each byte counts as a signed 8-bit value, whatever the signedness of char.
    const auto byte = static_cast<int8_t>(static_cast<unsigned char>(*p));
    // Unsigned arithmetic lets long keys wrap without undefined behaviour. For "ab", h is 97 and
    // then 97 * 4 + 98 = 486; with 10 buckets the index is 6.
    h = h * 4 + static_cast<uint32_t>(static_cast<int32_t>(byte));
  }
  // Masking off the top bit keeps the value within int32_t, and the remainder keeps it below
  // bucket_count.
  return static_cast<int32_t>((h & 0x7fffffffU) % static_cast<uint32_t>(table->bucket_count));
}

tw_hash_item* tw_find_hash_item(const char* key, tw_hash_table* table) {
  if (key == nullptr || table == nullptr) return nullptr;
  tw_hash_item* item = *find_link(key, table);
  if (item != nullptr) count_hit(item);
  return item;
}

tw_hash_item* tw_add_hash_item(const char* key, tw_hash_table* table) {
  if (key == nullptr || table == nullptr) return nullptr;
  tw_hash_item** link = find_link(key, table);
  if (*link != nullptr) {
    // An existing item is returned with its value unchanged, and the key passed in is not adopted,
    // so it remains the caller's.
    count_hit(*link);
    return *link;
  }
  auto* item = static_cast<tw_hash_item*>(std::malloc(sizeof(tw_hash_item)));
  if (item == nullptr) return nullptr;
  item->next = nullptr;
  item->key = key;
  // A new item starts without a value; the caller sets it through the returned pointer.
  item->value = nullptr;
  item->hit_count = 0;
  *link = item;
  ++table->item_count;
  return item;
}

// Unlinks the item without freeing it: the item, its key and its value pass to the caller.
tw_hash_item* tw_remove_hash_item(const char* key, tw_hash_table* table) {
  if (key == nullptr || table == nullptr) return nullptr;
  tw_hash_item** link = find_link(key, table);
  tw_hash_item* item = *link;
  if (item == nullptr) return nullptr;
  *link = item->next;
  item->next = nullptr;
  --table->item_count;
  return item;
}

tw_hash_item* tw_get_hash_bucket(int32_t index, const tw_hash_table* table) {
  // Null stands for an empty bucket as well as a bad index, so a walk over the table should be
  // bounded by bucket_count.
  if (table == nullptr || index < 0 || index >= table->bucket_count) return nullptr;
  return table->buckets[index];
}

int32_t tw_flush_hash_table(tw_hash_table* table, tw_hash_value_function value_function, int32_t free_flag) {
  if (table == nullptr) return 0;
  for (int32_t i = 0; i < table->bucket_count; ++i) {
    tw_hash_item* item = table->buckets[i];
    while (item != nullptr) {
      // Read before the item is freed below.
      tw_hash_item* next = item->next;
      // With free_flag 0 just the item structures are freed; keys and values stay with the caller.
      if (free_flag != 0) {
        if (item->value != nullptr) {
          if (value_function != nullptr)
            value_function(item->value);
          else
            std::free(item->value);
        }
        // A flush with freeing owns the keys the caller handed over.
        std::free(const_cast<char*>(item->key));
      }
      std::free(item);
      item = next;
    }
    table->buckets[i] = nullptr;
  }
  return table->bucket_count;
}

// Frees the bucket array and the table itself; items still chained would be leaked.
void tw_dispose_hash_table(tw_hash_table* table) {
  if (table == nullptr) return;
  std::free(table->buckets);
  std::free(table);
}

}  // extern "C"
