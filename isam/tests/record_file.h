// Files made and changed through the public calls, for the tests of reading
// and writing records: 20-byte records whose first field is their key.
#pragma once

#include <string>

#include "isam/tests/build_test.h"
#include "tw/testing/temp_dir.h"

namespace tw::isam::TW_ISAM_NS::test {

inline constexpr int kRecordLength = 20;

inline std::string status() {
  return {TW_ISAM_C(isstat1), TW_ISAM_C(isstat2), TW_ISAM_C(isstat3), TW_ISAM_C(isstat4)};
}

// A 20-byte record starting with the text, blank-padded.
inline std::string rec(const std::string& text) {
  std::string r(kRecordLength, ' ');
  r.replace(0, std::min(text.size(), r.size()), text);
  return r;
}

// The text of a record without its blank padding.
inline std::string trimmed(const std::string& r) {
  const auto end = r.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : r.substr(0, end + 1);
}

template <class B>
class RecordFileTest : public tw::testing::TempDirTest {
 protected:
  void TearDown() override { TW_ISAM_C(iscleanup)(); }

  std::string base(const std::string& name = "file") { return dir_.file(name); }

  // Builds the file with the index and writes the records, in order.
  int make(keydesc kd, std::initializer_list<std::string> records, int mode = ISM_INOUT) {
    const int fd = TW_ISAM_C(isbuild)(base().c_str(), kRecordLength, &kd, mode | ISM_MANULOCK);
    EXPECT_GE(fd, 0) << TW_ISAM_C(iserrno);
    for (const std::string& r : records) EXPECT_EQ(write(fd, r), 0) << r;
    return fd;
  }

  int write(int fd, const std::string& text) {
    std::string r = rec(text);
    return TW_ISAM_C(iswrite)(fd, r.data());
  }

  // Reads with the mode (the key, when given, in the record); the record's
  // text, or "error N".
  std::string read(int fd, int mode, const std::string& key = "") {
    std::string r = rec(key);
    if (TW_ISAM_C(isread)(fd, r.data(), mode) != 0) {
      return "error " + std::to_string(TW_ISAM_C(iserrno));
    }
    return trimmed(r);
  }
};

}  // namespace tw::isam::TW_ISAM_NS::test
