// The project's ISAM engine, once per build: the standard build (is* calls)
// and the second build (px7_* calls), driven through their public C calls.
// A file is the pair dir/f.idx and dir/f.dat, built with a unique index on
// (id LONGTYPE, name CHARTYPE) and a duplicates index on the group, opened
// ISM_INOUT | ISM_MANULOCK (shared open, one operation lock per call) and
// without ISM_SYNCWRITE, so nothing is ever synced.
#include <cstring>
#include <string>

#include "bench/engine.h"
#include "isam/isam.h"
#include "isam/px7_isam.h"

namespace tw::bench {
namespace {

// The calls of one build, named without their prefix.
#define TW_BENCH_ISAM_CALLS(Name, P)                                                    \
  struct Name {                                                                          \
    static int build(const char* n, int len, keydesc* kd, int mode) {                    \
      return P##isbuild(n, len, kd, mode);                                               \
    }                                                                                    \
    static int vbuild(const char* n, int minLen, int maxLen, keydesc* kd, int mode) {    \
      return P##isvbuild(n, minLen, maxLen, kd, mode);                                   \
    }                                                                                    \
    static int addindex(int fd, keydesc* kd) { return P##isaddindex(fd, kd); }          \
    static int open(const char* n, int mode) { return P##isopen(n, mode); }              \
    static int close(int fd) { return P##isclose(fd); }                                  \
    static int write(int fd, char* rec) { return P##iswrite(fd, rec); }                  \
    static int read(int fd, char* rec, int mode) { return P##isread(fd, rec, mode); }    \
    static int start(int fd, keydesc* kd, int len, char* rec, int mode) {                \
      return P##isstart(fd, kd, len, rec, mode);                                         \
    }                                                                                    \
    static int rewrite(int fd, char* rec) { return P##isrewrite(fd, rec); }              \
    static int erase(int fd, char* rec) { return P##isdelete(fd, rec); }                 \
    static int& err() { return P##iserrno; }                                             \
    static int& reclen() { return P##isreclen; }                                         \
  }

// An empty prefix pastes to the plain names, such as isbuild, while px7_ gives px7_isbuild. err
// and reclen return references, because isreclen is set before a write as well as read after a
// read.
TW_BENCH_ISAM_CALLS(StandardCalls, );
TW_BENCH_ISAM_CALLS(Px7Calls, px7_);
#undef TW_BENCH_ISAM_CALLS

// Values of iserrno that the engine turns into an ordinary result; any other error ends in
// EngineError.
constexpr int kEndOfFile = 110;
constexpr int kNotFound = 111;
constexpr int kDuplicate = 100;
constexpr int kMode = ISM_INOUT | ISM_MANULOCK;

// Without ISK_DUPS the index is unique, and a second record with the same id and name is refused
// with error 100, which insert reports as false. The id sorts first, the name decides among equal
// ids.
keydesc primaryKey() {
  keydesc k{};
  k.k_flags = 0;
  k.k_nparts = 2;
  k.k_part[0] = {static_cast<int16_t>(kIdOff), 4, LONGTYPE};
  k.k_part[1] = {static_cast<int16_t>(kNameOff), static_cast<int16_t>(kNameLen), CHARTYPE};
  return k;
}

// Many records share a group, so this index must allow duplicates.
keydesc groupKey() {
  keydesc k{};
  k.k_flags = ISK_DUPS;
  k.k_nparts = 1;
  k.k_part[0] = {static_cast<int16_t>(kGroupOff), 4, LONGTYPE};
  return k;
}

// Runs one open file through the static calls of C. The library keeps a current index and position
// per descriptor; onPrimary_ tracks whether that index is the unique one, so that find can save a
// call. Nearly all calls pass through the one buffer record_, so its content lasts only until the
// next of them.
template <typename C>
class IsamEngine final : public Engine {
 public:
  // A destructor must not throw, so the result of the close is ignored here, unlike in close().
  ~IsamEngine() override {
    if (fd_ >= 0) C::close(fd_);
  }

  void create(const std::string& dir, bool varlen) override {
    const std::string base = dir + "/f";
    // isbuild takes a writable descriptor; the copy keeps primary_ unchanged for the later isstart
    // calls.
    keydesc pk = primary_;
    const int fd = varlen ? C::vbuild(base.c_str(), kVarMin, kVarMax, &pk, kMode | ISM_VARLEN)
                          : C::build(base.c_str(), kFixedLen, &pk, kMode);
    if (fd < 0) fail("isbuild");
    // Stored before the index is added, so that a failure there still leaves a descriptor for
    // close() or the destructor to release.
    fd_ = fd;
    keydesc gk = group_;
    if (C::addindex(fd_, &gk) < 0) fail("isaddindex");
    // Opened again so that the handle holds its open lock like any other
    // open (adding an index gives it up).
    C::close(fd_);
    // If the open below fails, no stale descriptor is left to be closed a second time.
    fd_ = -1;
    open(dir, varlen);
  }

  void open(const std::string& dir, bool varlen) override {
    const std::string base = dir + "/f";
    // length() depends on this, so it must match the way the file was built.
    varlen_ = varlen;
    const int fd = C::open(base.c_str(), kMode | (varlen ? ISM_VARLEN : 0));
    if (fd < 0) fail("isopen");
    fd_ = fd;
    // Makes the first find select the unique index itself through isstart.
    onPrimary_ = false;
  }

  void close() override {
    if (fd_ < 0) return;
    const int fd = fd_;
    // Cleared before the call, so a failed close is not tried again by the destructor. Closing
    // twice does nothing.
    fd_ = -1;
    if (C::close(fd) < 0) fail("isclose");
  }

  bool insert(const uint8_t* rec, size_t len) override {
    std::memcpy(record_, rec, len);
    // For variable-length files the library takes the record's length from isreclen, so it must be
    // set before the write.
    C::reclen() = static_cast<int>(len);
    if (C::write(fd_, record_) == 0) return true;
    if (C::err() == kDuplicate) return false;
    fail("iswrite");
  }

  // The caller's buffer serves as search key and result: the key goes in at the front and the
  // record read overwrites it. While the unique index is current, one isread is enough. After a
  // group or storage scan, isstart first switches the index back, and later finds need one call
  // again.
  size_t find(const uint8_t* key, uint8_t* out) override {
    char* buf = reinterpret_cast<char*>(out);
    std::memcpy(buf, key, kKeyLen);
    int rc;
    if (onPrimary_) {
      rc = C::read(fd_, buf, ISR_EQUAL);
    } else {
      rc = C::start(fd_, &primary_, 0, buf, ISR_EQUAL);
      if (rc == 0) {
        // Set only after isstart succeeded; if the key was not found, the next find goes through
        // isstart again.
        onPrimary_ = true;
        rc = C::read(fd_, buf, ISR_CURR);
      }
    }
    if (rc == 0) return length();
    // Covers both paths, as iserrno comes from whichever call failed last.
    if (C::err() == kNotFound) return 0;
    fail("isread equal");
  }

  void rewrite(const uint8_t* rec, size_t len) override {
    std::memcpy(record_, rec, len);
    C::reclen() = static_cast<int>(len);
    // isrewrite locates the record by the unique key inside it, not by the current position. A
    // missing record is an error here.
    if (C::rewrite(fd_, record_) < 0) fail("isrewrite");
  }

  void remove(const uint8_t* key) override {
    // Only the key bytes are set; the rest of record_ is left over from earlier calls and does not
    // matter, since isdelete looks at the unique key alone.
    std::memcpy(record_, key, kKeyLen);
    if (C::erase(fd_, record_) < 0) fail("isdelete");
  }

  size_t scanKey(const uint8_t* from, size_t limit, Visit visit) override {
    if (from != nullptr) std::memcpy(record_, from, kKeyLen);
    // Length 0 compares the whole key. With ISR_FIRST the content of record_ is not used, so a
    // null from needs no key.
    if (C::start(fd_, &primary_, 0, record_, from != nullptr ? ISR_GTEQ : ISR_FIRST) < 0) {
      // No record at or above from is an empty result, as with the key past the end in
      // checkRanges.
      if (C::err() == kNotFound || C::err() == kEndOfFile) return 0;
      fail("isstart");
    }
    onPrimary_ = true;
    return readOn(limit, visit);
  }

  size_t scanStorage(Visit visit) override {
    keydesc order{};  // no parts: record-number order
    if (C::start(fd_, &order, 0, record_, ISR_FIRST) < 0) fail("isstart record order");
    // The current order is now by record number, where an ISR_EQUAL read by key would not search
    // the unique index.
    onPrimary_ = false;
    return readOn(SIZE_MAX, visit);
  }

  size_t scanGroup(int32_t g, Visit visit) override {
    putBe32(reinterpret_cast<uint8_t*>(record_) + kGroupOff, g);
    // Cleared before isstart, so it is right whether or not the call succeeds.
    onPrimary_ = false;
    if (C::start(fd_, &group_, 0, record_, ISR_EQUAL) < 0) {
      if (C::err() == kNotFound) return 0;
      fail("isstart group");
    }
    size_t n = 0;
    while (C::read(fd_, record_, ISR_NEXT) == 0) {
      const auto* rec = reinterpret_cast<const uint8_t*>(record_);
      // ISR_NEXT runs on into the following group. If group 4 has three records, the fourth read
      // brings one of a higher group and the result is 3; the highest group ends at end of file
      // instead.
      if (getBe32(rec + kGroupOff) != g) return n;
      ++n;
      if (!visit(rec, length())) return n;
    }
    if (C::err() != kEndOfFile) fail("isread next");
    return n;
  }

  bool isDataFile(const std::string& f) const override { return f == "f.idx" || f == "f.dat"; }

 private:
  // Reads ISR_NEXT after an isstart: the first read returns the record the
  // start found.
  size_t readOn(size_t limit, Visit visit) {
    size_t n = 0;
    while (n < limit) {
      if (C::read(fd_, record_, ISR_NEXT) < 0) {
        if (C::err() == kEndOfFile) break;
        fail("isread next");
      }
      // Counted before visit is asked, so the record on which visit stops is included. The pointer
      // visit receives is record_, which the next read overwrites.
      ++n;
      if (!visit(reinterpret_cast<const uint8_t*>(record_), length())) break;
    }
    return n;
  }

  size_t length() const {
    // isreclen holds the length from the latest read, so this must be called before any further
    // library call.
    return varlen_ ? static_cast<size_t>(C::reclen()) : kFixedLen;
  }

  // Must directly follow the failed call, because another one could change iserrno. Being
  // noreturn, it lets insert and find end without a return value.
  [[noreturn]] static void fail(const char* what) {
    throw EngineError(std::string(what) + ": iserrno " + std::to_string(C::err()));
  }

  keydesc primary_ = primaryKey();
  keydesc group_ = groupKey();
  int fd_ = -1;
  bool varlen_ = false;
  bool onPrimary_ = false;  // the current index is the unique one
  // Sized for the longest variable record; the copies into it do not check len.
  char record_[kVarMax];
};

}  // namespace

std::unique_ptr<Engine> makeIsamStandard() { return std::make_unique<IsamEngine<StandardCalls>>(); }
std::unique_ptr<Engine> makeIsamPx7() { return std::make_unique<IsamEngine<Px7Calls>>(); }

}  // namespace tw::bench
