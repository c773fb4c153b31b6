// The record layouts of the schema store's two files and the small helpers
// that every schema-store call shares (internal to this folder).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "sqlengine/multiplexer/schema_store.h"

namespace tw::schema {

// "schema_index": name (128, blank-padded), kind (2), reserved (2), own id
// (4), parent id (4); integers big-endian.
inline constexpr int kNameOffset = 0;
inline constexpr int kNameLength = 128;
inline constexpr int kKindOffset = 128;
inline constexpr int kReservedOffset = 130;
inline constexpr int kOwnIdOffset = 132;
inline constexpr int kParentOffset = 136;
// Only this many characters of a key's name count.
inline constexpr int kKeyNameSignificant = 127;

inline constexpr int kKindKey = 1;
inline constexpr int kKindValue = 2;

// "schema_data": value id (4), bytes from this chunk to the end (4), value
// type (2), reserved (2), chunk number (4), data (128).
inline constexpr int kValueIdOffset = 0;
inline constexpr int kRemainingOffset = 4;
inline constexpr int kTypeOffset = 8;
inline constexpr int kChunkReservedOffset = 10;
inline constexpr int kChunkNumberOffset = 12;
inline constexpr int kDataOffset = 16;

// Index records whose name is 128 bytes 0xFF, parent 0, hold the id counters:
// kind 1 the next key id, kind 2 the next value id.
inline constexpr unsigned char kCounterNameByte = 0xFF;

inline constexpr int kOpenMode = ISM_INOUT | ISM_MANULOCK;
inline constexpr int kBuildMode = ISM_INOUT | ISM_EXCLLOCK;

inline constexpr const char* kIndexFile = "schema_index";
inline constexpr const char* kDataFile = "schema_data";

// The key descriptions the files are built with.
keydesc name_index();
keydesc parent_index();
keydesc chunk_index();

// An index record: the name blank-padded to 128 bytes (cut beyond).
void make_index_record(char* record, const char* name, int kind, int32_t own_id, int32_t parent);
void make_counter_record(char* record, int kind, int32_t next_id);
bool is_counter_record(const char* record);
int record_kind(const char* record);
int32_t record_own_id(const char* record);
int32_t record_parent(const char* record);
// A key's name as it compares: the first 127 characters, trailing blanks off.
std::string significant_key_name(const char* record);

// A chunk record: value id and chunk number; the rest zero.
void make_chunk_key(char* record, int32_t value_id, int32_t chunk);

// The registry's "schema_path"; "." when it is empty.
std::string folder_path(registry* reg);
// The path of one of the store's files in the registry's "schema_path".
std::string file_path(registry* reg, const char* file);
// Leaves "what path: why" (from the last ISAM call) in the registry's error text.
void report(registry* reg, const char* what, const std::string& path);

// Opens both files as a new root: 1 when either fails to open (the reason in
// the registry's error text), 2 when their index descriptions cannot be read
// or are not the store's.
int32_t open_root(registry* reg, reg_key** root);

// A new key object for the key whose index record is given, sharing the
// descriptors of parent; null when memory is short.
reg_key* make_child(const reg_key* parent, const char* record);

// The store's calls take turns in a process: the ISAM engine under them
// keeps state for the whole process, and connections on several threads
// open and read the store at once. A call may enter another.
std::recursive_mutex& store_mutex();

// Runs a call under the store's lock so that nothing escapes it: a failure
// to allocate ends it with the given code.
template <typename Call>
int32_t guarded(int32_t failure, Call call) noexcept {
  try {
    const std::lock_guard<std::recursive_mutex> lock(store_mutex());
    return call();
  } catch (...) {
    return failure;
  }
}

// Takes the next id of a kind from its counter record, under the record's
// lock. 0 or a code (6 positioning, 4 reading, 5 rewriting).
int32_t next_id(const reg_key* key, int kind, int32_t* id);

// Finds a value of the key by its exact name: its index record in record.
int32_t find_value(const reg_key* key, const char* name, char* record);

// Positions on and reads chunk n of a value into record.
int32_t read_chunk(const reg_key* key, int32_t value_id, int32_t chunk, char* record);

// Walks the key's children of one kind (never the counters) in the order of
// the parent index; visit(record) returns true to stop. 0 when visit stopped
// the walk, 3 when the children ran out, else 6 (positioning) or 4 (reading).
template <typename Visit>
int32_t walk_children(const reg_key* key, int kind, Visit visit) {
  char record[kSchemaIndexRecord];
  make_index_record(record, "", kind, 0, key->id);
  keydesc by_parent = key->by_parent;
  if (isstart(key->index_fd, &by_parent, 0, record, ISR_EQUAL) != 0) {
    return iserrno == 111 ? SCHEMA_NOT_FOUND : SCHEMA_POSITION_FAILED;
  }
  for (;;) {
    if (isread(key->index_fd, record, ISR_NEXT) != 0) {
      return iserrno == 110 ? SCHEMA_NOT_FOUND : SCHEMA_READ_FAILED;
    }
    if (record_parent(record) != key->id) return SCHEMA_NOT_FOUND;
    if (record_kind(record) != kind || is_counter_record(record)) continue;
    if (visit(record)) return SCHEMA_OK;
  }
}

}  // namespace tw::schema
