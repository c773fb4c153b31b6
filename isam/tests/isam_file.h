// Real ISAM files for the tests: a writer that lays a file pair out the way a
// build does, through the engine's own layout code (header, one
// key-description node, a root per index; the live records' keys in the
// first index's root leaf), and raw readers and writers of their bytes that
// bypass the engine.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "isam/descriptor_table.h"
#include "isam/failure.h"
#include "isam/free_list.h"
#include "isam/header.h"
#include "isam/keys.h"
#include "isam/layout.h"
#include "isam/locking.h"
#include "isam/path.h"
#include "isam/slots.h"
#include "isam/system.h"
#include "isam/tests/build_test.h"
#include "isam/tests/node_builder.h"

namespace tw::isam::TW_ISAM_NS::test {

struct FileSpec {
  int reclength = 20;
  int maxlength = 0;
  int mode = 0;  // ISM_MASKED, ISM_VARLEN | ISM_COMPRESS: kept in the header's file flags
  bool precious = false;
  int nodeSize = kNodeSize;
  std::vector<keydesc> keys;     // an entry without parts marks record order
  std::vector<Bytes> records;    // record r + 1, reclength bytes each
  std::vector<int32_t> deleted;  // slots written deleted (and given to the data list)
};

// A record of length bytes starting with the text.
inline Bytes recordOf(const std::string& text, int length = 20) {
  Bytes r(length, ' ');
  std::copy(text.begin(), text.end(), r.begin());
  return r;
}

inline bool writeFile(const std::string& base, const FileSpec& spec) {
  IsamFile f;
  f.name = base;
  f.nodeSize = spec.nodeSize;
  f.reclength = spec.reclength;
  f.maxlength = spec.maxlength;
  f.mode = spec.mode;
  if (spec.precious) f.flags |= kFlagPrecious;
  f.slotLength = slot::length(spec.reclength, spec.maxlength != 0, (spec.mode & ISM_MASKED) != 0);
  const int ok = isCall(&f, CallKind::openClose, [&] {
    is_create(&f, kKindIndex, makename(base, kKindIndex));
    isMakeHead(f);
    f.firstKdsc = isGetFree(f, kIndexList);
    Bytes kdsc(f.nodeSize, 0);
    isMarkNode(f, kdsc, kMarkKdsc[0], kMarkKdsc[1]);
    int used = kdsc_node::kEntries;
    for (keydesc kd : spec.keys) {
      if (kd.k_nparts == 0) {
        f.flags |= kFlagRecordOrder;
      } else {
        kd.k_rootnode = isGetFree(f, kIndexList);
      }
      kdscEncode(kd, kdsc.data() + used);
      used += kdscEntryLength(kd);
      if (kd.k_nparts == 0) continue;
      auto p = isPathMake(f, kd);
      auto root = isMakeNode(f, *p);
      std::vector<Entry> entries;
      for (std::size_t r = 0; f.paths.empty() && r < spec.records.size(); ++r) {
        const int32_t n = static_cast<int32_t>(r) + 1;
        if (std::find(spec.deleted.begin(), spec.deleted.end(), n) != spec.deleted.end()) continue;
        Bytes key(p->kd.k_len);
        isKeyMake(*p, key.data(), spec.records[r].data());
        entries.push_back({key, 0, n});
      }
      std::sort(entries.begin(), entries.end(),
                [](const Entry& a, const Entry& b) { return keyLess(a.key, b.key); });
      if (buildNode(*p, *root, entries) != static_cast<int>(entries.size())) return 0;
      isPutNode(f, root->buffer, kd.k_rootnode);
      f.paths.push_back(std::move(p));
    }
    st_int(used, kdsc.data());
    isPutNode(f, kdsc, f.firstKdsc);
    isHeadKdsc(f);
    if (spec.reclength > 0) {
      is_create(&f, kKindData, makename(base, kKindData));
      f.freeLists[kDataList - 1].count = static_cast<int32_t>(spec.records.size());
      for (std::size_t r = 0; r < spec.records.size(); ++r) {
        isPutData(f, spec.records[r].data(), static_cast<int32_t>(r) + 1);
      }
      for (int32_t n : spec.deleted) {
        isDelData(f, n);
        isPutFree(f, kDataList, n);
      }
    }
    isFreeWrite(f);
    isHeadWrite(f);
    return 1;
  });
  f.paths.clear();
  is_close(&f, kKindIndex);
  is_close(&f, kKindData);
  return ok == 1;
}

// A file with one 4-byte character index and the given records.
inline FileSpec keyedFile(std::vector<Bytes> records = {}) {
  FileSpec spec;
  spec.keys = {makeKey({part(0, 4, CHARTYPE)})};
  spec.records = std::move(records);
  return spec;
}

inline Bytes readRaw(const std::string& file, off_t offset, std::size_t length) {
  Bytes b(length, 0);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t n = ::pread(fd, b.data(), length, offset);
  ::close(fd);
  b.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return b;
}

inline void writeRaw(const std::string& file, off_t offset, const Bytes& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << file;
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

inline Bytes rawNode(const std::string& base, int32_t n, int ns = kNodeSize) {
  return readRaw(base + ".idx", static_cast<off_t>(n - 1) * ns, ns);
}

inline void writeRawNode(const std::string& base, int32_t n, const Bytes& node) {
  writeRaw(base + ".idx", static_cast<off_t>(n - 1) * static_cast<off_t>(node.size()), node);
}

inline int32_t rawHeaderLong(const std::string& base, int offset) {
  const Bytes b = readRaw(base + ".idx", offset, 4);
  return b.size() == 4 ? ld_long(b.data()) : -1;
}

// The whole of a file, empty when it cannot be read.
inline Bytes fileBytes(const std::string& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  return ec ? Bytes{} : readRaw(file, 0, size);
}

// The record numbers on the data free list, read from the index file's
// free-list nodes (header offset 25 names the head).
inline std::set<int32_t> dataFreeList(const std::string& base) {
  std::set<int32_t> numbers;
  for (int32_t node = rawHeaderLong(base, 25), guard = 0; node != 0 && guard < 1000; ++guard) {
    const Bytes b = rawNode(base, node);
    const int used = ldMint(b.data(), 2);
    for (int at = 6; at < used; at += 4) numbers.insert(ld_long(b.data() + at));
    node = ld_long(b.data() + 2);
  }
  return numbers;
}

inline bool exists(const std::string& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0;
}

inline ino_t inodeOf(const std::string& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

inline ino_t inodeOf(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

inline bool descriptorOpen(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

// The lock a request of the given type on the range would run into, seen
// from a new open file description of the file: l_type F_UNLCK when none.
inline struct flock probe(const std::string& file, off_t start, off_t length,
                          short type = F_WRLCK) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 || ::fcntl(fd, F_OFD_GETLK, &fl) != 0) fl.l_type = -1;
  if (fd >= 0) ::close(fd);
  return fl;
}

// The file of a kind of a base name.
inline std::string fileOf(const std::string& base, int kind) {
  return base + (kind == kKindIndex ? ".idx" : ".dat");
}

// Whether record n of the base name is locked, seen from outside.
inline bool recordLocked(const std::string& base, int32_t n) {
  return probe(fileOf(base, kTraits.record_lock_kind), kTraits.record_lock_base + n, 1).l_type !=
         F_UNLCK;
}

// The handle behind an isfd of this build.
inline IsamFile& handleOf(int isfd) { return *isAdmItoD(isfd); }

// Runs a core operation in a frame of the given kind, as a public call would.
template <class Body>
int inCall(IsamFile& h, CallKind kind, Body&& body) {
  return isCall(&h, kind, [&] {
    body();
    return 1;
  });
}

// Runs body as the work of a write call, as the record calls make one: under
// the exclusive operation lock and up to date first, every staged path, the
// free lists and the header written at the end. 1, or 0 when it failed.
template <class Body>
int writeCall(IsamFile& h, Body&& body) {
  return inCall(h, CallKind::write, [&] {
    isLockWrite(h);
    isUpToDate(h);
    body();
    isPathWrite(h, static_cast<int>(h.paths.size()));
    isFreeWrite(h);
    isHeadWrite(h);
    isDropLock(h);
  });
}

}  // namespace tw::isam::TW_ISAM_NS::test
