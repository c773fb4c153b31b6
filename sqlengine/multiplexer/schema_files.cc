// Making, opening and closing the schema store's two files: the store's root
// key and the connection's first open.
#include <fcntl.h>
#include <sys/file.h>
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

}  // namespace

int32_t tw::schema::open_root(registry* reg, reg_key** root) {
  const std::string index_path = file_path(reg, kIndexFile);
  const std::string data_path = file_path(reg, kDataFile);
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

namespace {

bool write_counter(int fd, int kind) {
  char record[kSchemaIndexRecord];
  make_counter_record(record, kind, 1);
  return iswrite(fd, record) == 0;
}

}  // namespace

int32_t create_schema(registry* reg) noexcept {
  return guarded(0, [&]() -> int32_t {
    const std::string index_path = file_path(reg, kIndexFile);
    keydesc by_name = name_index();
    const int index_fd = isbuild(index_path.c_str(), kSchemaIndexRecord, &by_name, kBuildMode);
    if (index_fd < 0) {
      report(reg, "Cannot create the schema file", index_path);
      return 0;
    }
    keydesc by_parent = parent_index();
    if (isaddindex(index_fd, &by_parent) != 0 || !write_counter(index_fd, kKindKey) ||
        !write_counter(index_fd, kKindValue)) {
      report(reg, "Cannot create the schema file", index_path);
      isclose(index_fd);
      return 0;
    }
    isclose(index_fd);

    const std::string data_path = file_path(reg, kDataFile);
    keydesc by_chunk = chunk_index();
    const int data_fd = isbuild(data_path.c_str(), kSchemaDataRecord, &by_chunk, kBuildMode);
    if (data_fd < 0) {
      report(reg, "Cannot create the schema file", data_path);
      return 0;
    }
    isclose(data_fd);
    return 1;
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
    if (create_schema(reg) == 0) {
      if (reg != nullptr && !open_error.empty()) {
        std::string both = open_error;
        both += "; ";
        both += reg->error;
        safe_strcpy(reg->error, both.c_str(), sizeof reg->error);
      }
      return SCHEMA_OPEN_FAILED;
    }
    rc = reg_open_key(reg, nullptr, nullptr, root);
    for (const char* name : {"views", "tables"}) {
      if (rc != SCHEMA_OK) break;
      reg_key* key = nullptr;
      rc = reg_create_key(reg, *root, name, &key);
      reg_close_key(key);
    }
    if (rc != SCHEMA_OK) {
      // The caller gets no root on failure, so none may stay open.
      reg_close_key(*root);
      *root = nullptr;
    }
    return rc;
  });
}

int32_t reg_close_key(reg_key* key) noexcept {
  if (key == nullptr) return SCHEMA_OK;
  if (key->is_root) {
    isclose(key->data_fd);
    isclose(key->index_fd);
  }
  reg_key* own_root = key->own_root;
  delete key;
  reg_close_key(own_root);
  return SCHEMA_OK;
}
