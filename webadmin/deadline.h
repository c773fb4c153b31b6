// Time limits of one request: a deadline on the monotonic clock and a wait
// for a socket to become readable before it.
#ifndef TW_WEBADMIN_DEADLINE_H
#define TW_WEBADMIN_DEADLINE_H

#include <time.h>

namespace webadmin {

// Every request's head and body must arrive within this many seconds of
// its connection.
constexpr int kRequestReadSeconds = 10;

timespec deadline_after(int seconds);
// Milliseconds left before the deadline, 0 when it has passed.
int milliseconds_left(const timespec& deadline);
// Waits until the socket is readable (or the peer closed); false when the
// deadline passes first or the socket fails.
bool wait_readable(int socket, const timespec& deadline);

}  // namespace webadmin

#endif
