// Files for the tests of the whole-file operations (checks, rebuilds, clone,
// copy, cluster): 40-byte records made through the public calls, raw views
// of the files' bytes, and the folder's contents.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "isam/file_ops.h"
#include "isam/tests/isam_file.h"
#include "isam/tests/record_file.h"
#include "tw/testing/temp_dir.h"

namespace tw::isam::TW_ISAM_NS::test {

inline constexpr int kWholeRecord = 40;

// Record i: id "r%04d" at 0 (the unique index), a name at 5 (8 bytes, the
// index with duplicates), the rest blank.
inline std::string wholeRecord(int i, const std::string& name) {
  char id[8];
  std::snprintf(id, sizeof id, "r%04d", i);
  std::string r(kWholeRecord, ' ');
  r.replace(0, 5, id);
  r.replace(5, std::min<std::size_t>(name.size(), 8), name.substr(0, 8));
  return r;
}

inline const keydesc kWholeById = makeKey({part(0, 5, CHARTYPE)});
inline const keydesc kWholeByName = makeKey({part(5, 8, CHARTYPE)}, ISK_DUPS);

template <class B>
class WholeFileTest : public tw::testing::TempDirTest {
 public:
  void TearDown() override { TW_ISAM_C(iscleanup)(); }

  std::string base(const std::string& name = "file") { return dir_.file(name); }

  // A new file under the name with the index; -1 when the build failed.
  int build(const std::string& name = "file", keydesc kd = kWholeById, int mode = ISM_INOUT,
            int reclen = kWholeRecord) {
    if ((mode & (ISM_READONLY | ISM_AUTOLOCK | ISM_MANULOCK | ISM_EXCLLOCK)) == 0) {
      mode |= ISM_MANULOCK;
    }
    const int fd = TW_ISAM_C(isbuild)(base(name).c_str(), reclen, &kd, mode);
    EXPECT_GE(fd, 0) << TW_ISAM_C(iserrno);
    return fd;
  }

  int write(int fd, const std::string& record) {
    std::string r = record;
    return TW_ISAM_C(iswrite)(fd, r.data());
  }

  // Records 1..count with the names given (default: scrambled ones).
  void fill(int fd, int count) {
    for (int i = 1; i <= count; ++i) ASSERT_EQ(write(fd, wholeRecord(i, nameOf(i))), 0) << i;
  }

  static std::string nameOf(int i) {
    char text[12];
    std::snprintf(text, sizeof text, "n%05d", (i * 7919) % 100000);
    return text;
  }

  // The record found under the key of index 1 (id), or "error N".
  std::string byId(int fd, int i) {
    std::string r = wholeRecord(i, "");
    keydesc kd = kWholeById;
    if (TW_ISAM_C(isstart)(fd, &kd, 0, r.data(), ISR_EQUAL) != 0 ||
        TW_ISAM_C(isread)(fd, r.data(), ISR_CURR) != 0) {
      return "error " + std::to_string(TW_ISAM_C(iserrno));
    }
    return r;
  }

  // Every record in the order of the description, with its record number.
  std::vector<std::pair<int, std::string>> inOrder(int fd, keydesc kd) {
    std::vector<std::pair<int, std::string>> out;
    std::string r(kWholeRecord, ' ');
    if (TW_ISAM_C(isstart)(fd, &kd, 0, r.data(), ISR_FIRST) != 0) return out;
    while (TW_ISAM_C(isread)(fd, r.data(), ISR_NEXT) == 0) out.emplace_back(TW_ISAM_C(isrecnum), r);
    return out;
  }

  // The names of the folder's entries.
  std::set<std::string> folder() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  // Byte offset of slot n's state byte in a data file of the slot length.
  static off_t stateOffset(int slotLength, int32_t n, int reclen = kWholeRecord) {
    return static_cast<off_t>(n - 1) * slotLength + slot::state(reclen);
  }
};

}  // namespace tw::isam::TW_ISAM_NS::test
