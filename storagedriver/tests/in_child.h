// A test's other process: runs a body (a change to the files, mostly) in a
// forked child bounded by an alarm, and gives back its exit code.
#ifndef TW_STORAGEDRIVER_TESTS_IN_CHILD_H
#define TW_STORAGEDRIVER_TESTS_IN_CHILD_H

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tw::testing {

// The child's exit code, 128 + the signal that ended it, or -1 when it
// could not be started or waited for.
inline int in_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(20);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tw::testing

#endif
