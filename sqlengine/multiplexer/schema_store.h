// The schema store: a small registry of named keys and typed values that the
// SQL engine keeps in two ISAM files of its own, "schema_index" and
// "schema_data", in the data source's "schema_path" (empty: the current
// directory). Keys form a tree under a root; values are cut into 128-byte
// chunks. The calls are internal to the driver; none throws.
#pragma once

#include <cstdint>

#include "isam/isam.h"
#include "support/tw_registry.h"

// Results of every call but create_schema.
enum : int32_t {
  SCHEMA_OK = 0,
  SCHEMA_OPEN_FAILED = 1,        // a file failed to open (or, at creation, to be built)
  SCHEMA_INDEX_INFO_FAILED = 2,  // reading an index description failed
  SCHEMA_NOT_FOUND = 3,
  SCHEMA_READ_FAILED = 4,        // a record read failed
  SCHEMA_WRITE_FAILED = 5,       // a record write or counter update failed
  SCHEMA_POSITION_FAILED = 6,    // a positioning failed
  SCHEMA_DELETE_FAILED = 7,
  SCHEMA_BUFFER_TOO_SMALL = 8,
  SCHEMA_KEY_NOT_EMPTY = 9,      // the key still has children or values
};

// Value types the engine stores; any other code is stored unchanged.
enum : int32_t {
  SCHEMA_TYPE_INTEGER = 2,
  SCHEMA_TYPE_TEXT = 3,
};

// Record sizes and the chunk size of the two files.
inline constexpr int kSchemaIndexRecord = 140;
inline constexpr int kSchemaDataRecord = 144;
inline constexpr int kSchemaChunk = 128;

// An open key. The root owns the descriptors of both files; every key opened
// under it shares them, so closing the root leaves those keys unusable. A key
// opened or created with a null parent holds a root of its own and closes it
// with itself.
struct reg_key {
  int index_fd;                     // "schema_index"
  int data_fd;                      // "schema_data"
  reg_key* parent;                  // the key it was opened from; null for a root
  int32_t id;                       // 0 for the root
  char record[kSchemaIndexRecord];  // its last index read
  bool is_root;                     // owns and closes the descriptors
  reg_key* own_root;                // the root it closes with itself, or null
  keydesc by_name;                  // index 1 of "schema_index": name + parent id + kind
  keydesc by_parent;                // index 2 of "schema_index": parent id, duplicates
  keydesc by_chunk;                 // index 1 of "schema_data": value id + chunk number
};

// Opens the root of the store in *root; when the files do not open and no
// store is in place, builds the whole store (its files, as create_schema
// does, and the root's keys "views" and "tables") under other names, moves it
// into place and opens its root; a process killed while it builds leaves no
// half store behind. 0 on success; otherwise the code of the step that failed (1 when
// the files can be neither opened nor built) and *root is null. On code 1 the
// registry's error text (registry_error) names the file and the reason.
// Callers in several processes at once build the store once: a lock on the
// schema folder keeps the opening from the building.
int32_t initialise_schema(registry* reg, reg_key** root) noexcept;

// Builds both files with their indexes and the two id counters. Returns 1 on
// success, 0 on any failure (the error text says why); files already made
// stay.
int32_t create_schema(registry* reg) noexcept;

// With a null parent, opens both files as a new root (1 when either fails,
// with the error text set; 2 when an index description cannot be read). With
// a null name the result is the root, or a new key object for the parent key
// itself (close both). Otherwise finds the child key by name among the
// parent's children, ignoring case and all but the first 127 characters
// (3 when there is none). Never writes.
int32_t reg_open_key(registry* reg, reg_key* parent, const char* name, reg_key** key) noexcept;

// As reg_open_key when the child exists; otherwise takes the next key id,
// writes the key's record and opens it.
int32_t reg_create_key(registry* reg, reg_key* parent, const char* name, reg_key** key) noexcept;

// Frees the key; a root also closes both files. Returns 0.
int32_t reg_close_key(reg_key* key) noexcept;

// Stores a value under the key: a text (type 3) with its NUL, any other type
// as length bytes. An existing value of that name keeps its id and gets new
// chunks. A failure part way leaves the chunks written so far.
int32_t reg_set_value(reg_key* key, const char* name, int32_t type, const void* data,
                      int32_t length) noexcept;

// Reads a value (names compare exactly, over 128 characters): its type into
// *type and its bytes into buffer. With a length cell, *length receives the
// value's length, and 8 is returned without copying when the capacity it held
// was smaller; without one the buffer must be large enough. Never writes.
int32_t reg_query_value(reg_key* key, const char* name, int32_t* type, void* buffer,
                        int32_t* length) noexcept;

// Deletes a value's chunks and then its index record (3 when missing).
int32_t reg_delete_value(reg_key* key, const char* name) noexcept;

// Deletes the child key of that name (found as reg_open_key finds it); 9 and
// nothing deleted while any key or value names it as parent.
int32_t reg_delete_key(reg_key* parent, const char* name) noexcept;

// The name of the position-th child key (from 0) in the order of the parent
// index (the order of creation), its first 127 characters without trailing
// blanks; 3 past the last child, 8 when the name and its NUL
// do not fit in size.
int32_t reg_enum_key(reg_key* key, int32_t position, char* name, int32_t size) noexcept;

// As reg_enum_key over the key's values (whose names count in all 128
// characters), also giving the value's type when type is not null.
int32_t reg_enum_value(reg_key* key, int32_t position, char* name, int32_t size,
                       int32_t* type) noexcept;
