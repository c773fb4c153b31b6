// Shared by the tests of one build's internals. Each such test file is
// compiled once per build, inside that build's namespace, and its typed tests
// run over the build's tag, so every test name carries the build
// ("Suite/standard.Case", "Suite/px7.Case").
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "isam/build.h"
#include "isam/descriptor_table.h"
#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS::test {

using Builds = ::testing::Types<BuildTag>;

struct BuildName {
  template <class T>
  static std::string GetName(int) {
    return T::traits.name;
  }
};

using Bytes = std::vector<uint8_t>;

// Byte order of keys of one length.
inline bool keyLess(const Bytes& a, const Bytes& b) {
  return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

// A handle registered in the descriptor table for the life of the object.
class RegisteredFile {
 public:
  explicit RegisteredFile(int mode = ISM_INOUT) {
    file.mode = mode;
    file.name = "registered";
    isfd = isAdmTakeSlot(&file);
  }
  ~RegisteredFile() { isAdmFreeSlot(isfd); }
  RegisteredFile(const RegisteredFile&) = delete;
  RegisteredFile& operator=(const RegisteredFile&) = delete;

  IsamFile file;
  int isfd;
};

// A key description of the given parts: {start, length, type}.
inline keydesc makeKey(std::initializer_list<keypart> parts, int flags = 0) {
  keydesc kd{};
  kd.k_flags = static_cast<uint16_t>(flags);
  for (const keypart& p : parts) kd.k_part[kd.k_nparts++] = p;
  return kd;
}

inline keypart part(int start, int length, int type) {
  return keypart{static_cast<int16_t>(start), static_cast<int16_t>(length),
                 static_cast<uint16_t>(type)};
}

}  // namespace tw::isam::TW_ISAM_NS::test
