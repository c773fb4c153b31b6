// Making, opening and closing the schema store's two files: the store's root
// key and the connection's first open.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "sqlengine/multiplexer/schema_records.h"

using namespace tw::schema;

namespace {

// The store's files have these shapes; a file of another shape would be read
// into buffers of the wrong size.
bool shaped(int fd, int record_length, int indexes) {
  dictinfo info{};
  return isindexinfo(fd, &info, 0) == 0 && info.di_recsize == record_length &&
         info.di_nkeys == indexes;
}

// Opens the store's two files at these base names as a new root.
int32_t open_root_at(registry* reg, const std::string& index_path, const std::string& data_path,
                     reg_key** root) {
  const int index_fd = isopen(index_path.c_str(), kOpenMode);
  if (index_fd < 0) {
    report(reg, "Cannot open the schema file", index_path);
    return SCHEMA_OPEN_FAILED;
  }
  const int data_fd = isopen(data_path.c_str(), kOpenMode);
  if (data_fd < 0) {
    report(reg, "Cannot open the schema file", data_path);
    isclose(index_fd);
    return SCHEMA_OPEN_FAILED;
  }
  reg_key* key = new (std::nothrow) reg_key{};
  if (key == nullptr) {
    isclose(data_fd);
    isclose(index_fd);
    return SCHEMA_OPEN_FAILED;
  }
  key->index_fd = index_fd;
  key->data_fd = data_fd;
  key->is_root = true;
  if (!shaped(index_fd, kSchemaIndexRecord, 2) || !shaped(data_fd, kSchemaDataRecord, 1) ||
      isindexinfo(index_fd, &key->by_name, 1) != 0 ||
      isindexinfo(index_fd, &key->by_parent, 2) != 0 ||
      isindexinfo(data_fd, &key->by_chunk, 1) != 0) {
    reg_close_key(key);
    return SCHEMA_INDEX_INFO_FAILED;
  }
  *root = key;
  return SCHEMA_OK;
}

}  // namespace

int32_t tw::schema::open_root(registry* reg, reg_key** root) {
  return open_root_at(reg, file_path(reg, kIndexFile), file_path(reg, kDataFile), root);
}

namespace {

bool write_counter(int fd, int kind) {
  char record[kSchemaIndexRecord];
  make_counter_record(record, kind, 1);
  return iswrite(fd, record) == 0;
}

// Builds both files at these base names with their indexes and the two id
// counters; errors name the files by the names they are shown under.
bool build_files(registry* reg, const std::string& index_base, const std::string& data_base,
                 const std::string& index_shown, const std::string& data_shown) {
  keydesc by_name = name_index();
  const int index_fd = isbuild(index_base.c_str(), kSchemaIndexRecord, &by_name, kBuildMode);
  if (index_fd < 0) {
    report(reg, "Cannot create the schema file", index_shown);
    return false;
  }
  keydesc by_parent = parent_index();
  if (isaddindex(index_fd, &by_parent) != 0 || !write_counter(index_fd, kKindKey) ||
      !write_counter(index_fd, kKindValue)) {
    report(reg, "Cannot create the schema file", index_shown);
    isclose(index_fd);
    return false;
  }
  isclose(index_fd);

  keydesc by_chunk = chunk_index();
  const int data_fd = isbuild(data_base.c_str(), kSchemaDataRecord, &by_chunk, kBuildMode);
  if (data_fd < 0) {
    report(reg, "Cannot create the schema file", data_shown);
    return false;
  }
  isclose(data_fd);
  return true;
}

// A first connection builds the store under these names and moves it into
// place only when whole, so that a process killed while it builds leaves
// nothing a later connection would take for a store.
constexpr const char* kBuildSuffix = ".new";

void remove_files(const std::string& base) {
  for (const char* extension : {".idx", ".dat"}) ::unlink((base + extension).c_str());
}

// Builds the whole store (files, counters, the root's keys "views" and
// "tables") aside, then moves its files into place: the data file's first and
// the index file's ".idx" last, the name whose presence says a store is there.
// An earlier build's leftovers are cleared first; a store already in place is
// never replaced. The caller holds the folder's lock exclusively.
int32_t build_store(registry* reg) {
  const std::string index_path = file_path(reg, kIndexFile);
  const std::string data_path = file_path(reg, kDataFile);
  struct stat st;
  if (::lstat((index_path + ".idx").c_str(), &st) == 0) {
    iserrno = EEXIST;
    report(reg, "Cannot create the schema file", index_path);
    return SCHEMA_OPEN_FAILED;
  }
  const std::string index_aside = index_path + kBuildSuffix;
  const std::string data_aside = data_path + kBuildSuffix;
  const auto clear_aside = [&] {
    remove_files(index_aside);
    remove_files(data_aside);
  };
  clear_aside();
  if (!build_files(reg, index_aside, data_aside, index_path, data_path)) {
    clear_aside();
    return SCHEMA_OPEN_FAILED;
  }
  reg_key* root = nullptr;
  int32_t rc = open_root_at(reg, index_aside, data_aside, &root);
  for (const char* name : {"views", "tables"}) {
    if (rc != SCHEMA_OK) break;
    reg_key* key = nullptr;
    rc = reg_create_key(reg, root, name, &key);
    reg_close_key(key);
  }
  reg_close_key(root);
  for (const std::string* to : {&data_path, &index_path}) {
    for (const char* extension : {".dat", ".idx"}) {
      if (rc != SCHEMA_OK) break;
      if (::rename((*to + kBuildSuffix + extension).c_str(), (*to + extension).c_str()) != 0) {
        iserrno = errno;
        report(reg, "Cannot create the schema file", *to);
        rc = SCHEMA_OPEN_FAILED;
      }
    }
  }
  if (rc != SCHEMA_OK) clear_aside();
  return rc;
}

}  // namespace

int32_t create_schema(registry* reg) noexcept {
  return guarded(0, [&]() -> int32_t {
    const std::string index_path = file_path(reg, kIndexFile);
    const std::string data_path = file_path(reg, kDataFile);
    return build_files(reg, index_path, data_path, index_path, data_path) ? 1 : 0;
  });
}

namespace {

// A lock on the schema folder itself, held for one initialise_schema: shared
// while the store is opened, exclusive while it is built and given its first
// keys. So processes that connect at once build the store once, and none opens
// it half made. Without a folder that opens for reading there is no lock, and
// opening or building fails or goes on as it would anyway.
class FolderLock {
 public:
  explicit FolderLock(registry* reg)
      : fd_(::open(folder_path(reg).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  void shared() { take(LOCK_SH); }
  // Gives up the shared lock first: two holders that both asked to raise it
  // in place would wait for each other.
  void exclusive() {
    take(LOCK_UN);
    take(LOCK_EX);
  }

 private:
  void take(int operation) {
    if (fd_ < 0) return;
    while (::flock(fd_, operation) != 0 && errno == EINTR) {
    }
  }

  int fd_;
};

}  // namespace

int32_t initialise_schema(registry* reg, reg_key** root) noexcept {
  *root = nullptr;
  return guarded(SCHEMA_OPEN_FAILED, [&]() -> int32_t {
    FolderLock lock(reg);
    lock.shared();
    int32_t rc = reg_open_key(reg, nullptr, nullptr, root);
    if (rc != SCHEMA_OPEN_FAILED) return rc;
    // Another process may have built the store since; only one builds it.
    lock.exclusive();
    rc = reg_open_key(reg, nullptr, nullptr, root);
    if (rc != SCHEMA_OPEN_FAILED) return rc;
    // Files that exist but do not open fail creation too; keep both reasons.
    const std::string open_error = reg != nullptr ? reg->error : "";
    rc = build_store(reg);
    if (rc != SCHEMA_OK) {
      if (rc == SCHEMA_OPEN_FAILED && reg != nullptr && !open_error.empty()) {
        std::string both = open_error;
        both += "; ";
        both += reg->error;
        safe_strcpy(reg->error, both.c_str(), sizeof reg->error);
      }
      return rc;
    }
    return reg_open_key(reg, nullptr, nullptr, root);
  });
}

int32_t reg_close_key(reg_key* key) noexcept {
  if (key == nullptr) return SCHEMA_OK;
  const std::lock_guard<std::recursive_mutex> lock(store_mutex());
  if (key->is_root) {
    isclose(key->data_fd);
    isclose(key->index_fd);
  }
  reg_key* own_root = key->own_root;
  delete key;
  reg_close_key(own_root);
  return SCHEMA_OK;
}
