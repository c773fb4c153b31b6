// The schema store's record layouts, file paths, id counters and the lookups
// that every call shares.
#include "sqlengine/multiplexer/schema_records.h"

#include <cstring>
#include <new>

namespace tw::schema {

namespace {

keypart part(int start, int length, int type) {
  return keypart{static_cast<int16_t>(start), static_cast<int16_t>(length),
                 static_cast<uint16_t>(type)};
}

}  // namespace

// No duplicates are allowed over name, parent and kind together, so a key and a value of the same
// name can share a parent, but two values cannot. The files are built with this as the primary
// index, the one isdelete finds its record by.
keydesc name_index() {
  keydesc kd{};
  kd.k_flags = 0;
  kd.k_nparts = 3;
  kd.k_part[0] = part(kNameOffset, kNameLength, CHARTYPE);
  kd.k_part[1] = part(kParentOffset, 4, LONGTYPE);
  kd.k_part[2] = part(kKindOffset, 2, INTTYPE);
  return kd;
}

// Duplicates are needed here, since all children of one key carry the same parent id. Keys and
// values lie mixed under it, so a walk along this index has to select by kind.
keydesc parent_index() {
  keydesc kd{};
  kd.k_flags = ISK_DUPS;
  kd.k_nparts = 1;
  kd.k_part[0] = part(kParentOffset, 4, LONGTYPE);
  return kd;
}

// With the value id first, the chunks of one value lie together in chunk order, and each chunk
// number occurs once per value.
keydesc chunk_index() {
  keydesc kd{};
  kd.k_flags = 0;
  kd.k_nparts = 2;
  kd.k_part[0] = part(kValueIdOffset, 4, LONGTYPE);
  kd.k_part[1] = part(kChunkNumberOffset, 4, LONGTYPE);
  return kd;
}

void make_index_record(char* record, const char* name, int kind, int32_t own_id,
                       int32_t parent) {
  // Clearing first gives any bytes outside the fields a fixed value. stchar then pads a short name
  // with blanks and cuts a long one at kNameLength.
  std::memset(record, 0, kSchemaIndexRecord);
  stchar(name, record + kNameOffset, kNameLength);
  stint(kind, record + kKindOffset);
  stint(0, record + kReservedOffset);
  stlong(own_id, record + kOwnIdOffset);
  stlong(parent, record + kParentOffset);
}

void make_counter_record(char* record, int kind, int32_t next_id) {
  make_index_record(record, "", kind, next_id, 0);
  // The marker bytes replace the blank name, so the counter of a kind has one exact key in the
  // name index: marker name, parent 0 and that kind. Its own-id field holds the next id to give
  // out.
  std::memset(record + kNameOffset, kCounterNameByte, kNameLength);
}

bool is_counter_record(const char* record) {
  if (record_parent(record) != 0) return false;
  for (int i = 0; i < kNameLength; ++i) {
    if (static_cast<unsigned char>(record[kNameOffset + i]) != kCounterNameByte) return false;
  }
  return true;
}

int record_kind(const char* record) { return ldint(record + kKindOffset); }
int32_t record_own_id(const char* record) {
  return static_cast<int32_t>(ldlong(record + kOwnIdOffset));
}
int32_t record_parent(const char* record) {
  return static_cast<int32_t>(ldlong(record + kParentOffset));
}

std::string significant_key_name(const char* record) {
  char name[kKeyNameSignificant + 1];
  // ldchar drops the trailing blanks and adds the null, hence the extra byte in the buffer. Blanks
  // that ended the original name are lost with the padding.
  ldchar(record + kNameOffset, kKeyNameSignificant, name);
  return name;
}

void make_chunk_key(char* record, int32_t value_id, int32_t chunk) {
  std::memset(record, 0, kSchemaDataRecord);
  stlong(value_id, record + kValueIdOffset);
  stlong(chunk, record + kChunkNumberOffset);
}

namespace {

std::string schema_path(registry* reg) {
  char directory[256] = "";
  if (reg != nullptr) get_default(reg, "schema_path", directory, sizeof directory);
  return directory;
}

}  // namespace

// Recursive because reg_close_key calls itself for own_root while it still holds the lock.
std::recursive_mutex& store_mutex() {
  static std::recursive_mutex m;
  return m;
}

std::string folder_path(registry* reg) {
  const std::string directory = schema_path(reg);
  // An empty setting means the current directory, the same place file_path reaches by returning
  // the bare file name.
  return directory.empty() ? "." : directory;
}

std::string file_path(registry* reg, const char* file) {
  const std::string directory = schema_path(reg);
  if (directory.empty()) return file;
  return directory + "/" + file;
}

void report(registry* reg, const char* what, const std::string& path) {
  if (reg == nullptr) return;
  const int code = iserrno;
  // Codes 100 to 134 are C-ISAM's own and index is_errlist from 100, so 111 reads entry 11; the
  // rest are taken as system errno values.
  const char* reason = code >= 100 && code < 100 + 35 ? is_errlist[code - 100] : std::strerror(code);
  const std::string text = std::string(what) + " " + path + ": " + reason;
  safe_strcpy(reg->error, text.c_str(), sizeof reg->error);
}

reg_key* make_child(const reg_key* parent, const char* record) {
  reg_key* key = new (std::nothrow) reg_key{};
  if (key == nullptr) return nullptr;
  // The descriptors are borrowed: with is_root false, closing this key leaves them open, and it is
  // usable only while the root that owns them is.
  key->index_fd = parent->index_fd;
  key->data_fd = parent->data_fd;
  key->parent = const_cast<reg_key*>(parent);
  key->id = record_own_id(record);
  std::memcpy(key->record, record, kSchemaIndexRecord);
  key->is_root = false;
  key->own_root = nullptr;
  key->by_name = parent->by_name;
  key->by_parent = parent->by_parent;
  key->by_chunk = parent->by_chunk;
  return key;
}

int32_t next_id(const reg_key* key, int kind, int32_t* id) {
  char record[kSchemaIndexRecord];
  make_counter_record(record, kind, 0);
  keydesc by_name = key->by_name;
  if (isstart(key->index_fd, &by_name, 0, record, ISR_EQUAL) != 0) return SCHEMA_POSITION_FAILED;
  // The record lock is held from this read until isrelease, so two processes cannot take the same
  // id; ISR_WAIT waits for another holder instead of failing. A counter at 5 gives 5 and is
  // rewritten as 6.
  if (isread(key->index_fd, record, ISR_CURR | ISR_LOCK | ISR_WAIT) != 0) {
    return SCHEMA_READ_FAILED;
  }
  *id = record_own_id(record);
  stlong(*id + 1, record + kOwnIdOffset);
  const bool rewritten = isrewcurr(key->index_fd, record) == 0;
  // Released even when the rewrite failed, or other processes would go on waiting for the counter.
  isrelease(key->index_fd);
  return rewritten ? SCHEMA_OK : SCHEMA_WRITE_FAILED;
}

int32_t find_value(const reg_key* key, const char* name, char* record) {
  // The record is the search key going in and the found record coming out. Unlike the lookup of
  // keys, this one compares the whole stored name and minds case.
  make_index_record(record, name, kKindValue, 0, key->id);
  keydesc by_name = key->by_name;
  if (isstart(key->index_fd, &by_name, 0, record, ISR_EQUAL) != 0) {
    return iserrno == 111 ? SCHEMA_NOT_FOUND : SCHEMA_POSITION_FAILED;
  }
  // ISR_CURR reads the record isstart has just positioned on, so the two calls belong together in
  // this order.
  if (isread(key->index_fd, record, ISR_CURR) != 0) return SCHEMA_READ_FAILED;
  return SCHEMA_OK;
}

int32_t read_chunk(const reg_key* key, int32_t value_id, int32_t chunk, char* record) {
  make_chunk_key(record, value_id, chunk);
  keydesc by_chunk = key->by_chunk;
  // A chunk that does not exist also ends here as SCHEMA_POSITION_FAILED; there is no separate
  // not-found result as in find_value.
  if (isstart(key->data_fd, &by_chunk, 0, record, ISR_EQUAL) != 0) return SCHEMA_POSITION_FAILED;
  if (isread(key->data_fd, record, ISR_CURR) != 0) return SCHEMA_READ_FAILED;
  return SCHEMA_OK;
}

}  // namespace tw::schema
