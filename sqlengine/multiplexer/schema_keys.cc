// Opening, creating, deleting and listing the schema store's keys. A key is
// found among its parent's children along the parent index, by the first 127
// characters of its name, ignoring case.
#include <strings.h>

#include <cstring>
#include <string>

#include "sqlengine/multiplexer/schema_records.h"

using namespace tw::schema;

namespace {

// The child key record of that name, in record.
int32_t find_child(const reg_key* parent, const char* name, char* record) {
  char wanted_record[kSchemaIndexRecord];
  make_index_record(wanted_record, name, kKindKey, 0, 0);
  // Passing the wanted name through a record cuts and trims it exactly as a stored name, so the
  // two sides compare alike: a 200-character name is matched on its first 127 characters.
  const std::string wanted = significant_key_name(wanted_record);
  return walk_children(parent, kKindKey, [&](const char* child) {
    if (strcasecmp(significant_key_name(child).c_str(), wanted.c_str()) != 0) return false;
    std::memcpy(record, child, kSchemaIndexRecord);
    return true;
  });
}

int32_t open_child(const reg_key* parent, const char* name, reg_key** key) {
  char record[kSchemaIndexRecord];
  const int32_t rc = find_child(parent, name, record);
  if (rc != SCHEMA_OK) return rc;
  *key = make_child(parent, record);
  return *key != nullptr ? SCHEMA_OK : SCHEMA_OPEN_FAILED;
}

int32_t create_child(const reg_key* parent, const char* name, reg_key** key) {
  // Only SCHEMA_NOT_FOUND leads on to a new record; an existing key is opened instead, and a
  // failed lookup creates nothing. This check is what keeps names distinct ignoring case, as the
  // unique name index compares exact bytes and would accept "Tables" beside "tables".
  int32_t rc = open_child(parent, name, key);
  if (rc != SCHEMA_NOT_FOUND) return rc;
  int32_t id = 0;
  // The id is used up here, so a write that fails below leaves a gap in the numbering and the id
  // is not handed out again.
  rc = next_id(parent, kKindKey, &id);
  if (rc != SCHEMA_OK) return rc;
  char record[kSchemaIndexRecord];
  make_index_record(record, name, kKindKey, id, parent->id);
  if (iswrite(parent->index_fd, record) != 0) return SCHEMA_WRITE_FAILED;
  *key = make_child(parent, record);
  return *key != nullptr ? SCHEMA_OK : SCHEMA_OPEN_FAILED;
}

// Runs a lookup or creation of a child under a root of its own, which the
// child then closes with itself.
template <typename Step>
int32_t under_own_root(registry* reg, reg_key** key, Step step) {
  // The child works through this root's file descriptors, so the root has to outlive it. On
  // failure the root is closed here; on success it passes to the child's own_root, which
  // reg_close_key closes after the child. A step that returns SCHEMA_OK must have set *key.
  reg_key* root = nullptr;
  int32_t rc = open_root(reg, &root);
  if (rc != SCHEMA_OK) return rc;
  rc = step(root);
  if (rc != SCHEMA_OK) {
    reg_close_key(root);
    return rc;
  }
  (*key)->own_root = root;
  return SCHEMA_OK;
}

}  // namespace

int32_t reg_open_key(registry* reg, reg_key* parent, const char* name, reg_key** key) noexcept {
  *key = nullptr;
  return guarded(SCHEMA_OPEN_FAILED, [&]() -> int32_t {
    if (parent == nullptr) {
      if (name == nullptr) return open_root(reg, key);
      return under_own_root(reg, key, [&](reg_key* root) { return open_child(root, name, key); });
    }
    if (name == nullptr) {
      // A key object of its own for the parent, so that closing both is safe.
      *key = make_child(parent, parent->record);
      // make_child treats its first argument as the parent, so the id and parent are then set
      // again to make this a twin of the key and not its child. The id comes from the key itself
      // because opening a root never fills its record.
      if (*key == nullptr) return SCHEMA_OPEN_FAILED;
      (*key)->id = parent->id;
      (*key)->parent = parent->parent;
      return SCHEMA_OK;
    }
    return open_child(parent, name, key);
  });
}

int32_t reg_create_key(registry* reg, reg_key* parent, const char* name, reg_key** key) noexcept {
  if (name == nullptr) return reg_open_key(reg, parent, nullptr, key);
  *key = nullptr;
  return guarded(SCHEMA_OPEN_FAILED, [&]() -> int32_t {
    if (parent == nullptr) {
      return under_own_root(reg, key, [&](reg_key* root) { return create_child(root, name, key); });
    }
    return create_child(parent, name, key);
  });
}

int32_t reg_delete_key(reg_key* parent, const char* name) noexcept {
  if (parent == nullptr || name == nullptr) return SCHEMA_NOT_FOUND;
  return guarded(SCHEMA_DELETE_FAILED, [&]() -> int32_t {
    char record[kSchemaIndexRecord];
    int32_t rc = find_child(parent, name, record);
    if (rc != SCHEMA_OK) return rc;
    char below[kSchemaIndexRecord];
    // The parent index covers the parent id alone, so the blank name and the kind play no part in
    // the probe. For a key with id 7, any record whose parent is 7 refuses the deletion, a value
    // as much as a subkey.
    make_index_record(below, "", kKindKey, 0, record_own_id(record));
    keydesc by_parent = parent->by_parent;
    if (isstart(parent->index_fd, &by_parent, 0, below, ISR_EQUAL) == 0) {
      return SCHEMA_KEY_NOT_EMPTY;
    }
    // Only 111, no such record, shows that the key is empty; after any other error that is unknown
    // and the key stays.
    if (iserrno != 111) return SCHEMA_POSITION_FAILED;
    return isdelete(parent->index_fd, record) == 0 ? SCHEMA_OK : SCHEMA_DELETE_FAILED;
  });
}

int32_t reg_enum_key(reg_key* key, int32_t position, char* name, int32_t size) noexcept {
  if (position < 0) return SCHEMA_NOT_FOUND;
  return guarded(SCHEMA_READ_FAILED, [&]() -> int32_t {
    std::string found;
    int32_t seen = 0;
    const int32_t rc = walk_children(key, kKindKey, [&](const char* child) {
      // For position 2 the first two children are passed over with seen at 0 and 1, and the third
      // is taken.
      if (seen++ < position) return false;
      found = significant_key_name(child);
      return true;
    });
    if (rc != SCHEMA_OK) return rc;
    // The added one is the terminating null: a 10-character name needs a size of 11. A zero or
    // negative size is refused too, and name is then left untouched.
    if (static_cast<int64_t>(found.size()) + 1 > size) return SCHEMA_BUFFER_TOO_SMALL;
    std::memcpy(name, found.c_str(), found.size() + 1);
    return SCHEMA_OK;
  });
}
