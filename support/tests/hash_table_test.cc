/*
 * Exercises a chained hash table with text keys: creation, hashing, adding, finding, removing,
 * flushing and resetting. Most tests build a table through make_table, whose smart pointer flushes
 * and disposes of it at the end without touching keys or values. The table stores the caller's key
 * pointer, so a key must outlive its item, and whoever allocated keys and values either frees them
 * or asks the flush to do so. An item taken out by a removal, or cut loose by initialization,
 * belongs to the test, which frees it with free.
 */
#include "support/tw_hash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Flushes with the flag at 0 so that literal and stack keys are left alone. A test that puts
// allocated keys or values in the table must release them itself before the pointer goes out of
// scope. unique_ptr skips the deleter for a null table.
struct TableDeleter {
  void operator()(tw_hash_table* table) const {
    tw_flush_hash_table(table, nullptr, 0);
    tw_dispose_hash_table(table);
  }
};
using TablePtr = std::unique_ptr<tw_hash_table, TableDeleter>;

// A count of 0 asks for the default of 53 buckets.
TablePtr make_table(int32_t buckets = 0) { return TablePtr(tw_make_hash_table(buckets)); }

// Lists a bucket's keys from the head of the chain to its tail, copied into strings so that the
// list can be compared after items are removed and freed.
std::vector<std::string> bucket_keys(const tw_hash_table* table, int32_t index) {
  std::vector<std::string> keys;
  for (const tw_hash_item* item = tw_get_hash_bucket(index, table); item != nullptr; item = item->next)
    keys.emplace_back(item->key);
  return keys;
}

// A size of 0 falls back to 53 while other sizes are taken as given, down to a single bucket. A
// negative size gives no table.
TEST(HashTableTest, MakesEmptyTables) {
  for (const auto& [asked, made] : {std::pair{0, 53}, std::pair{256, 256}, std::pair{1, 1}}) {
    TablePtr table = make_table(asked);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->bucket_count, made);
    EXPECT_EQ(table->item_count, 0);
    for (int32_t i = 0; i < made; ++i) EXPECT_EQ(tw_get_hash_bucket(i, table.get()), nullptr);
  }
  EXPECT_EQ(tw_make_hash_table(-1), nullptr);
}

// Each step multiplies the hash by 4 and adds the next byte, in 32 bits. The sign bit is cleared
// before the modulo: "\xc8" gives -56, which becomes 2147483592, and that mod 53 is 18. Sixteen
// steps multiply by 2 to the 32nd, so just the last 16 bytes of a long key count; the alphabet
// wraps to 477218558, which is 39 mod 53 and 254 mod 256.
TEST(HashTableTest, HashesBytesAsSignedWithWrapping) {
  const struct {
    const char* key;
    int32_t buckets;
    int32_t bucket;
  } cases[] = {
      {"AB", 53, 8},  // (65 * 4 + 66) mod 53
      {"BA", 53, 11},
      {"", 53, 0},
      {"AB", 256, 70},
      // 200 counts as -56: unsigned bytes would give 41 and 200.
      {"\xc8", 53, 18},
      {"\xc8", 256, 200},
      {"A\xc8", 53, 45},
      // Long keys overflow 32 bits many times over.
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 53, 39},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 256, 254},
      {"SQLGetDiagRec", 7, 6},
      {"\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7\xf6\xf5\xf4\xf3\xf2\xf1\xf0\xef", 256, 63},
  };
  for (const auto& c : cases) {
    TablePtr table = make_table(c.buckets);
    EXPECT_EQ(tw_hash_string(c.key, table.get()), c.bucket) << c.key << " in " << c.buckets;
  }
}

// Adding a key that is already there returns the existing item and counts as a hit, like a
// successful find.
TEST(HashTableTest, AddFindsExistingKeyAndCountsHits) {
  TablePtr table = make_table();
  char key[] = "Name";
  tw_hash_item* item = tw_add_hash_item(key, table.get());
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->key, key);  // the caller's text, not a copy
  EXPECT_EQ(item->value, nullptr);
  EXPECT_EQ(item->hit_count, 0);
  EXPECT_EQ(item->next, nullptr);
  EXPECT_EQ(table->item_count, 1);

  EXPECT_EQ(tw_add_hash_item("Name", table.get()), item);
  EXPECT_EQ(item->hit_count, 1);
  EXPECT_EQ(table->item_count, 1);

  // This text has its own address, so the find can succeed only by comparing characters.
  const std::string same_text = "Name";
  EXPECT_EQ(tw_find_hash_item(same_text.c_str(), table.get()), item);
  EXPECT_EQ(item->hit_count, 2);

  // Keys compare exactly: case and length matter, and a miss counts nothing.
  EXPECT_EQ(tw_find_hash_item("name", table.get()), nullptr);
  EXPECT_EQ(tw_find_hash_item("NAME", table.get()), nullptr);
  EXPECT_EQ(tw_find_hash_item("Nam", table.get()), nullptr);
  EXPECT_EQ(item->hit_count, 2);
}

TEST(HashTableTest, CollidingKeysChainInInsertionOrder) {
  TablePtr table = make_table();
  // "AB", "D6" and "E2" all hash to 326, while "IW" hashes to 379 and meets them only after the
  // modulo, as both leave 8. The chain thus holds equal hashes as well as different ones.
  const char* keys[] = {"AB", "IW", "D6", "E2"};  // all in bucket 8 of 53
  std::map<std::string, tw_hash_item*> items;
  for (const char* key : keys) {
    ASSERT_EQ(tw_hash_string(key, table.get()), 8);
    items[key] = tw_add_hash_item(key, table.get());
  }
  EXPECT_EQ(bucket_keys(table.get(), 8), (std::vector<std::string>{"AB", "IW", "D6", "E2"}));
  for (const char* key : keys) EXPECT_EQ(tw_find_hash_item(key, table.get()), items[key]);

  // Removing the head, a middle item and the tail relinks the rest.
  tw_hash_item* removed = tw_remove_hash_item("AB", table.get());
  EXPECT_EQ(removed, items["AB"]);
  // Removal unlinks the item and hands it over. Only the item is freed, because its key is a
  // literal.
  std::free(removed);
  EXPECT_EQ(bucket_keys(table.get(), 8), (std::vector<std::string>{"IW", "D6", "E2"}));
  EXPECT_EQ(tw_find_hash_item("IW", table.get()), items["IW"]);
  std::free(tw_remove_hash_item("D6", table.get()));
  std::free(tw_remove_hash_item("E2", table.get()));
  EXPECT_EQ(bucket_keys(table.get(), 8), (std::vector<std::string>{"IW"}));
  EXPECT_EQ(table->item_count, 1);

  EXPECT_EQ(tw_remove_hash_item("AB", table.get()), nullptr);
  EXPECT_EQ(table->item_count, 1);

  // A key added again after removal goes to the end of the chain.
  tw_add_hash_item("AB", table.get());
  EXPECT_EQ(bucket_keys(table.get(), 8), (std::vector<std::string>{"IW", "AB"}));
  EXPECT_EQ(table->item_count, 2);
}

// With 53 buckets the 20000 keys make chains of several hundred items, with 256 much shorter ones,
// so linking is tested at both depths.
TEST(HashTableTest, ManyEntriesAreFoundIteratedRemovedAndFlushed) {
  for (const int32_t buckets : {0, 256}) {
    TablePtr table = make_table(buckets);
    constexpr int kCount = 20000;
    std::vector<std::string> names;
    for (int i = 0; i < kCount; ++i) names.push_back("procedure_" + std::to_string(i));
    for (const std::string& name : names) {
      // Ownership of key and value goes to the table's flush.
      tw_hash_item* item = tw_add_hash_item(strdup(name.c_str()), table.get());
      ASSERT_NE(item, nullptr);
      item->value = strdup(name.c_str());
    }
    EXPECT_EQ(table->item_count, kCount);

    // Walking the buckets visits every item once, each in its key's bucket.
    std::set<std::string> seen;
    for (int32_t b = 0; b < table->bucket_count; ++b)
      for (const tw_hash_item* item = tw_get_hash_bucket(b, table.get()); item != nullptr; item = item->next) {
        EXPECT_EQ(tw_hash_string(item->key, table.get()), b);
        // The insert fails on a repeated key, so an item linked into two places would show up
        // here.
        EXPECT_TRUE(seen.insert(item->key).second) << item->key;
      }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kCount));

    // Takes out the even-numbered names, so that removals hit chains at many positions and the odd
    // half must survive them.
    for (int i = 0; i < kCount; i += 2) {
      tw_hash_item* item = tw_remove_hash_item(names[i].c_str(), table.get());
      ASSERT_NE(item, nullptr);
      // A removed item no longer reaches the flush, so its key and value are freed by hand, and
      // before the item that holds their pointers.
      std::free(const_cast<char*>(item->key));
      std::free(item->value);
      std::free(item);
    }
    EXPECT_EQ(table->item_count, kCount / 2);
    for (int i = 0; i < kCount; ++i) {
      tw_hash_item* item = tw_find_hash_item(names[i].c_str(), table.get());
      if (i % 2 == 0) {
        EXPECT_EQ(item, nullptr) << names[i];
      } else {
        ASSERT_NE(item, nullptr) << names[i];
        EXPECT_STREQ(static_cast<const char*>(item->value), names[i].c_str());
      }
    }
    // Values go to free when no value function is given; the leak checker
    // catches any key or value left behind.
    EXPECT_EQ(tw_flush_hash_table(table.get(), nullptr, 1), table->bucket_count);
  }
}

// Global because the release callback is a plain function that receives only the value. Tests
// clear it before each flush.
std::vector<void*> released_values;
void release_value(void* value) { released_values.push_back(value); }

TEST(HashTableTest, FlushEmptiesBucketsAndKeepsItemCount) {
  TablePtr table = make_table(7);
  int values[3] = {1, 2, 3};
  const char* names[] = {"one", "two", "three"};
  for (int i = 0; i < 3; ++i) tw_add_hash_item(strdup(names[i]), table.get())->value = &values[i];
  // This item has a null value, and the flush must not pass it to the callback: four items, three
  // releases.
  tw_add_hash_item(strdup("no value"), table.get());

  released_values.clear();
  EXPECT_EQ(tw_flush_hash_table(table.get(), release_value, 1), 7);
  EXPECT_EQ(std::set<void*>(released_values.begin(), released_values.end()),
            (std::set<void*>{&values[0], &values[1], &values[2]}));
  EXPECT_EQ(released_values.size(), 3u);
  for (int32_t b = 0; b < 7; ++b) EXPECT_EQ(tw_get_hash_bucket(b, table.get()), nullptr);
  // A flush leaves item_count as it was, so the later add makes it 5 although the table holds one
  // item.
  EXPECT_EQ(table->item_count, 4);

  // Without the flag neither keys nor values are touched: these live on the
  // stack, and freeing them would be caught.
  char key[] = "stack key";
  tw_add_hash_item(key, table.get())->value = &values[0];
  released_values.clear();
  EXPECT_EQ(tw_flush_hash_table(table.get(), release_value, 0), 7);
  EXPECT_TRUE(released_values.empty());
  EXPECT_EQ(tw_find_hash_item(key, table.get()), nullptr);
  EXPECT_EQ(table->item_count, 5);
}

TEST(HashTableTest, InitializeEmptiesBucketsWithoutFreeingItems) {
  TablePtr table = make_table();
  // The pointers are kept because after the reset the table can no longer reach these items.
  tw_hash_item* a = tw_add_hash_item("alpha", table.get());
  tw_hash_item* b = tw_add_hash_item("beta", table.get());
  tw_initialize_hash_table(table.get());
  for (int32_t i = 0; i < table->bucket_count; ++i) EXPECT_EQ(tw_get_hash_bucket(i, table.get()), nullptr);
  EXPECT_EQ(tw_find_hash_item("alpha", table.get()), nullptr);
  // The items still belong to the caller, whole.
  EXPECT_STREQ(a->key, "alpha");
  EXPECT_STREQ(b->key, "beta");
  std::free(a);
  std::free(b);
}

// A null table is accepted by every call here and gives null or 0. Bucket numbers run from 0 to 52
// in a default table, and those outside give null.
TEST(HashTableTest, NullTablesAndOutOfRangeBuckets) {
  EXPECT_EQ(tw_find_hash_item("x", nullptr), nullptr);
  EXPECT_EQ(tw_add_hash_item("x", nullptr), nullptr);
  EXPECT_EQ(tw_remove_hash_item("x", nullptr), nullptr);
  EXPECT_EQ(tw_get_hash_bucket(0, nullptr), nullptr);
  EXPECT_EQ(tw_flush_hash_table(nullptr, nullptr, 1), 0);
  tw_initialize_hash_table(nullptr);
  tw_dispose_hash_table(nullptr);

  TablePtr table = make_table();
  tw_add_hash_item("AB", table.get());
  EXPECT_NE(tw_get_hash_bucket(8, table.get()), nullptr);
  EXPECT_EQ(tw_get_hash_bucket(53, table.get()), nullptr);
  EXPECT_EQ(tw_get_hash_bucket(-1, table.get()), nullptr);
}

}  // namespace
