// A test's other process holding one record of an ISAM file locked: the
// first record in key order, or the record of a given number, kept until
// the holder goes out of scope (or, given a delay, let go by itself after
// that many milliseconds).
#ifndef TW_STORAGEDRIVER_TESTS_LOCK_HOLDER_H
#define TW_STORAGEDRIVER_TESTS_LOCK_HOLDER_H

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "isam/px7_isam.h"

namespace tw::testing {

class LockHolder {
 public:
  // record 0: the first record in the order of the file's first key.
  LockHolder(const std::string& path, int release_after_ms, int record = 0)
      : waits_(release_after_ms <= 0) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(go_) != 0) throw std::runtime_error("pipe");
    std::vector<char> buffer(65536);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(go_[1]);
      const int fd = px7_isopen(path.c_str(), ISM_INOUT | ISM_MANULOCK);
      char ok = fd >= 0 && lock(fd, buffer.data(), record) ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      if (release_after_ms > 0) {
        usleep(static_cast<useconds_t>(release_after_ms) * 1000);
      } else {
        char c;
        (void)!read(go_[0], &c, 1);
      }
      px7_isrelease(fd);
      px7_isclose(fd);
      _exit(0);
    }
    close(ready[1]);
    close(go_[0]);
    char ok = 'n';
    (void)!read(ready[0], &ok, 1);
    close(ready[0]);
    locked_ = ok == 'y';
  }
  ~LockHolder() {
    char c = 'x';
    if (waits_) (void)!write(go_[1], &c, 1);  // a holder that let go by itself has ended
    close(go_[1]);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool locked() const { return locked_; }

 private:
  static bool lock(int fd, char* buffer, int record) {
    if (record == 0) return px7_isread(fd, buffer, ISR_FIRST | ISR_LOCK) == 0;
    // Record-number order, positioned on the number, then read with a lock.
    struct keydesc none {};
    *px7_is_recnum(fd) = record;
    px7_isrecnum = record;
    if (px7_isstart(fd, &none, 0, buffer, ISR_EQUAL) != 0) return false;
    *px7_is_recnum(fd) = record;
    px7_isrecnum = record;
    return px7_isread(fd, buffer, ISR_EQUAL | ISR_LOCK) == 0;
  }

  bool waits_;
  pid_t pid_ = -1;
  int go_[2] = {-1, -1};
  bool locked_ = false;
};

}  // namespace tw::testing

#endif
