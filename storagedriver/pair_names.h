// The names of an ISAM pair's files (".idx", ".dat", ".lnk") made from the
// pair's base name in one buffer on the stack: the checks that run at every
// count and statistics request name each file without allocating.
#ifndef TW_STORAGEDRIVER_PAIR_NAMES_H
#define TW_STORAGEDRIVER_PAIR_NAMES_H

#include <limits.h>
#include <string.h>

#include <string_view>

namespace tw::pelago {

class PairName {
  static constexpr size_t kExtension = 4;
  static constexpr size_t kTooLong = ~size_t{0};

 public:
  PairName() = default;
  explicit PairName(std::string_view base) { assign(base); }
  // A base too long to name a file is kept as no name: every with() is
  // then nullptr, as a system call would refuse the name (ENAMETOOLONG).
  void assign(std::string_view base) {
    length_ = base.size() + kExtension < sizeof name_ ? base.size() : kTooLong;
    if (length_ != kTooLong) memcpy(name_, base.data(), base.size());
  }
  // The base name followed by extension (4 characters, ".idx"), valid until
  // the next call; nullptr for a base too long.
  const char* with(const char (&extension)[kExtension + 1]) {
    if (length_ == kTooLong) return nullptr;
    memcpy(name_ + length_, extension, kExtension + 1);
    return name_;
  }

 private:
  char name_[PATH_MAX + kExtension + 1];
  size_t length_ = kTooLong;
};

}  // namespace tw::pelago

#endif
