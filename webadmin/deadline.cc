// Request deadlines.
#include "webadmin/deadline.h"

#include <errno.h>
#include <poll.h>

namespace webadmin {

// Turns a number of seconds into a point on the monotonic clock, which several waits on a socket
// can then share as one time limit.
timespec deadline_after(int seconds) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += seconds;
  return t;
}

int milliseconds_left(const timespec& deadline) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond part may be negative: from 10.9 s to 12.1 s is 2000 - 800 = 1200 ms.
  const long long ms = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000 +
                       (deadline.tv_nsec - now.tv_nsec) / 1000000;
  return ms > 0 ? static_cast<int>(ms) : 0;
}

bool wait_readable(int socket, const timespec& deadline) {
  for (;;) {
    const int left = milliseconds_left(deadline);
    if (left == 0) return false;
    pollfd p{socket, POLLIN, 0};
    const int rc = poll(&p, 1, left);
    // A signal restarts the wait with the time left worked out afresh, so interruptions do not
    // extend it.
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    return (p.revents & (POLLIN | POLLHUP)) != 0;
  }
}

}  // namespace webadmin
