// The descriptor transport ("*TTY Driver"): packets over a connection
// descriptor that is already open (the bridge server's accepted socket).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "rpc/transport.h"

namespace tw::rpc {
namespace {

// Frames each packet as a four-byte length followed by the payload, over a descriptor the caller
// supplies. NETLoad calls TTYinit, which publishes the operations; after that each one works on
// the record that tty_conn allocates. The record holds the send buffer, the idle clock and the
// last message, so a failing send or receive returns 1 and leaves its reason for tty_error.
// Receiving goes through wait_readable, which shares the idle clock across calls.
constexpr int kWaitStep = 5;  // seconds of one select step

struct TtyRecord {
  char message[kDriverMessage];
  uint8_t packet[4 + kMaxPayload];
  int descriptor;
  long idle_timeout;  // seconds, 0 for none
  long idle_counter;
};

int32_t tty_term() { return 0; }

int32_t tty_conn(void** record, int32_t, const NETOpts* options, int32_t descriptor) {
  auto* r = static_cast<TtyRecord*>(std::calloc(1, sizeof(TtyRecord)));
  *record = r;
  // The caller's pointer is already null here, which is how NETConnect recognises an allocation
  // failure.
  if (r == nullptr) return 1;
  r->descriptor = descriptor;
  int type = 0;
  socklen_t size = sizeof type;
  // SO_TYPE can be read only from a socket, so other descriptors skip the TCP option. Its result
  // is ignored because a socket need not be TCP.
  if (getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &size) == 0) {
    int on = 1;
    (void)setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  long idle = 0;
  // Absent, malformed, zero, negative and LONG_MAX values all leave the zero from calloc, meaning
  // no time-out.
  if (parse_decimal(options->text[kOptIdleTimeout], &idle) && idle > 0 && idle != LONG_MAX) {
    r->idle_timeout = idle;
  }
  return 0;
}

// Does not close the descriptor, which stays with whoever opened it.
int32_t tty_disc(void* record) {
  std::free(record);
  return 0;
}

int32_t tty_send(void* record, const uint8_t* bytes, uint32_t n) {
  auto* r = static_cast<TtyRecord*>(record);
  // This bound protects the copy into packet and keeps n + 4 from wrapping.
  if (n > kMaxPayload) {
    set_message(r->message, "Failed to write data \nPacket (size=%u) too big for buffer (size=%u)\n",
                n, kMaxPayload);
    return 1;
  }
  put_length(r->packet, n);
  if (n > 0) std::memcpy(r->packet + 4, bytes, n);
  // Header and payload leave in one call. MSG_NOSIGNAL turns a closed peer into an error return
  // instead of a SIGPIPE.
  const ssize_t sent = send(r->descriptor, r->packet, n + 4, MSG_NOSIGNAL);
  if (sent != static_cast<ssize_t>(n + 4)) {
    set_message(r->message, "Failed to write data \nfwrite(len=4)=%d\n", static_cast<int>(sent));
    return 1;
  }
  return 0;
}

// Waits for the descriptor to become readable in steps of 5 seconds; with an
// idle time-out, fails once the silence has passed it. Every read waits here,
// so a peer that stops half way through a packet is bounded too.
bool wait_readable(TtyRecord* r) {
  for (;;) {
    fd_set readable;
    // select overwrites the set and may change the timeval, so both are rebuilt for each step.
    FD_ZERO(&readable);
    FD_SET(r->descriptor, &readable);
    timeval step{kWaitStep, 0};
    const int ready = select(r->descriptor + 1, &readable, nullptr, nullptr, &step);
    if (ready > 0) {
      r->idle_counter = 0;
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      set_message(r->message, "Failed to read data \nselect()\n- %s\n", error_text());
      return false;
    }
    if (ready == 0 && r->idle_timeout > 0) {
      r->idle_counter += kWaitStep;
      // The limit is checked in whole steps: with a time-out of 12 the counter goes 5, 10, 15 and
      // fails at 15. An interrupted wait adds nothing.
      if (r->idle_counter > r->idle_timeout) {
        set_message(r->message, "Idle time-out\n");
        return false;
      }
    }
  }
}

int32_t tty_recv(void* record, uint8_t* buffer, uint32_t capacity, uint32_t* length) {
  auto* r = static_cast<TtyRecord*>(record);
  *length = 0;
  uint8_t header[4];
  if (!wait_readable(r)) return 1;
  const ssize_t got = recv(r->descriptor, header, 4, MSG_WAITALL);
  if (got != 4) {
    set_message(r->message, "Failed to read data \n recv(..,4,...)=%d - short read",
                static_cast<int>(got));
    return 1;
  }
  const uint32_t n = get_length(header);
  // This length value marks a refusal: text follows instead of a payload. The call still returns
  // 1, with the text as the message and its size in *length.
  if (n == kRefusal) {
    char text[512] = {};
    const ssize_t t = recv(r->descriptor, text, sizeof text - 1, 0);
    text[t > 0 ? t : 0] = '\0';
    // The peer's text goes through "%s" so that percent signs in it are not read as formats.
    set_message(r->message, "%s", text);
    *length = t > 0 ? static_cast<uint32_t>(t) : 0;
    return 1;
  }
  if (n > capacity) {
    set_message(r->message, "Failed to receive data \nPacket (size=%u) too big for buffer (size=%d)\n",
                n, static_cast<int>(capacity));
    return 1;
  }
  uint32_t done = 0;
  // recv may deliver only part of the payload, so the loop continues from done. A result of 0
  // means the peer closed early and fails the call; an empty packet skips the loop.
  while (done < n) {
    if (!wait_readable(r)) return 1;
    const ssize_t part = recv(r->descriptor, buffer + done, n - done, 0);
    if (part <= 0) {
      if (part < 0 && errno == EINTR) continue;
      set_message(r->message, "Failed to read data \nrecv(len=%u)=%d\n", n, static_cast<int>(part));
      return 1;
    }
    done += static_cast<uint32_t>(part);
  }
  *length = n;
  return 0;
}

const char* tty_error(void* record) {
  return record ? static_cast<TtyRecord*>(record)->message : "no message";
}

}  // namespace

int32_t TTYinit(NETDriver* driver) {
  driver->description = "SYSV TTY interface";
  // The initialiser is positional, so this order must match the fields of ops.
  driver->ops = {tty_term, tty_conn, tty_disc, tty_send, tty_recv, tty_error};
  return 0;
}

}  // namespace tw::rpc
