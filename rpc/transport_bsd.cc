// The TCP transport ("*BSD Driver"): a client connects to host and port with
// retries and a time-out; a server listens and accepts one client.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "rpc/transport.h"

namespace tw::rpc {
namespace {

// Carries length-prefixed packets over one TCP connection, as the functions that BSDinit puts into
// a driver's table. bsd_conn allocates a record, prepares a socket with make_socket and hands it
// to listen_and_accept or connect_client; bsd_send and bsd_recv then move whole packets over it,
// and bsd_disc closes the socket and frees the record. Failures return 1 and leave their text in
// the record, where bsd_error finds it, so the record outlives a failed connect and still has to
// go through bsd_disc. Outgoing packets are built in the record's own buffer, so two sends must
// not run on one record at the same time.
struct BsdRecord {
  int socket;
  int send_size;
  int receive_size;
  char message[kDriverMessage];
  uint8_t packet[4 + kMaxPayload];
};

// A low-level option as a number; fallback when absent or negative.
long option_number(const NETOpts* options, NetOption which, long fallback) {
  long value = 0;
  // Zero is a valid value and is returned as such; only a missing, malformed or negative text such
  // as "-1" gives the fallback.
  if (!parse_decimal(options->text[which], &value) || value < 0) return fallback;
  return value;
}

// Raises one buffer size (never lowers it). False on a failure, with the
// message set.
bool grow_buffer(BsdRecord* r, int option, int wanted, const char* which) {
  int current = 0;
  socklen_t size = sizeof current;
  if (getsockopt(r->socket, SOL_SOCKET, option, &current, &size) != 0) {
    set_message(r->message, "Failed to obtain socket %s buffer size\n- %s\n", which, error_text());
    return false;
  }
  // A wanted size of 0 keeps whatever the system chose, and so does a buffer that is already large
  // enough.
  if (wanted <= 0 || wanted <= current) return true;
  if (setsockopt(r->socket, SOL_SOCKET, option, &wanted, sizeof wanted) != 0) {
    set_message(r->message, "Failed to increase %s socket buffer size to %d\n- %s\n", which, wanted,
                error_text());
    return false;
  }
  size = sizeof current;
  if (getsockopt(r->socket, SOL_SOCKET, option, &current, &size) != 0) {
    set_message(r->message, "Failed to check socket %s buffer size\n- %s\n", which, error_text());
    return false;
  }
  // A difference is noted but is no failure: Linux doubles the size it is given, so asking for
  // 16384 can read back as 32768. The message may therefore hold text after a successful connect.
  if (current != wanted) {
    set_message(r->message, "Reported socket %s buffer size (%d) is not what was set (%d)\n", which,
                current, wanted);
  }
  return true;
}

// Makes and sets up a socket into r->socket; false with the message set.
bool make_socket(BsdRecord* r, const NETOpts* options) {
  // On a false return the socket may be open or negative, and bsd_conn sorts out which.
  r->socket = socket(AF_INET, SOCK_STREAM, 0);
  if (r->socket < 0) {
    set_message(r->message, "Failed to create socket \nsocket(AF_INET, SOCKSTREAM,..)=%d\n- %s\n,\n",
                r->socket, error_text());
    return false;
  }
  // Small packets go out at once instead of waiting for earlier data to be acknowledged, which
  // matters when each side waits for the other's answer.
  int on = 1;
  if (setsockopt(r->socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    set_message(r->message, "Failed to set TCP_NODELAY\n- %s\n", error_text());
    return false;
  }
  r->send_size = static_cast<int>(option_number(options, kOptSendBuffer, 16384));
  r->receive_size = static_cast<int>(option_number(options, kOptReceiveBuffer, 16384));
  if (!grow_buffer(r, SO_SNDBUF, r->send_size, "send")) return false;
  if (!grow_buffer(r, SO_RCVBUF, r->receive_size, "receive")) return false;
  // Only a low-water mark that was asked for is set: on Linux a mark above
  // the size of a small packet keeps the reader asleep until more arrives,
  // so the default of 8192 would stall every negotiation text.
  const int low_water = static_cast<int>(option_number(options, kOptLowWater, 0));
  if (low_water != 0) {
    int current = 0;
    socklen_t size = sizeof current;
    // The mark is only ever raised, and failing to do so is ignored, since reads work without it.
    if (getsockopt(r->socket, SOL_SOCKET, SO_RCVLOWAT, &current, &size) == 0 &&
        current < low_water) {
      (void)setsockopt(r->socket, SOL_SOCKET, SO_RCVLOWAT, &low_water, sizeof low_water);
    }
  }
  const NetOption timeouts[2] = {kOptReceiveTimeout, kOptSendTimeout};
  const int names[2] = {SO_RCVTIMEO, SO_SNDTIMEO};
  for (int i = 0; i < 2; ++i) {
    long seconds = 0;
    // Without a positive number of seconds no limit is set, and a read or write may block for
    // good. Once a limit runs out, recv fails and bsd_recv reports it like any other read error.
    if (parse_decimal(options->text[timeouts[i]], &seconds) && seconds > 0) {
      timeval tv{seconds, 0};
      (void)setsockopt(r->socket, SOL_SOCKET, names[i], &tv, sizeof tv);
    }
  }
  return true;
}

// The server's side: listens on the host given (127.0.0.1 when none) and
// accepts one client.
int32_t listen_and_accept(BsdRecord* r, const NETOpts* options) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const char* host = options->text[kOptHost];
  // Only a dotted IPv4 address is accepted here; unlike the client's side, names are not looked
  // up.
  if (host != nullptr && *host != '\0' && inet_pton(AF_INET, host, &address.sin_addr) != 1) {
    set_message(r->message, "Failed to bind socket \nbind()\n- %s\n", "bad listening address");
    close(r->socket);
    return 1;
  }
  long port = 0;
  if (!parse_decimal(options->text[kOptPort], &port) || port < 0 || port > 65535) port = 0;
  address.sin_port = htons(static_cast<uint16_t>(port));
  // Lets a restarted server bind its port again while connections of the previous run are still in
  // TIME_WAIT.
  int on = 1;
  (void)setsockopt(r->socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(r->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    set_message(r->message, "Failed to bind socket \nbind()\n- %s\n", error_text());
    close(r->socket);
    return 1;
  }
  if (listen(r->socket, 5) != 0) {
    set_message(r->message, "Failed to listen on port \nlisten()\n- %s\n", error_text());
    close(r->socket);
    return 1;
  }
  // Kept apart because r->socket is about to change its meaning from the listening socket to the
  // client's.
  const int listener = r->socket;
  const int client = accept(listener, nullptr, nullptr);
  if (client < 0) {
    set_message(r->message, "Failed to accept connection \naccept()\n- %s\n", error_text());
    close(listener);
    return 1;
  }
  // Only one client is served: the listening socket is of no further use.
  close(listener);
  r->socket = client;
  return 0;
}

// Does nothing on purpose. With the signal's default action the process would end, and if it were
// ignored connect would not be interrupted; an empty handler makes connect return with EINTR.
void ignore_alarm(int) {}

// The host as a dotted number, else looked up by name.
bool resolve(BsdRecord* r, const char* host, in_addr* out) {
  bool dotted = host[0] >= '0' && host[0] <= '9' && std::strchr(host, '.') != nullptr &&
                std::strspn(host, "0123456789.") == std::strlen(host);
  if (dotted && inet_pton(AF_INET, host, out) == 1) return true;
  const hostent* entry = gethostbyname(host);
  // The socket is AF_INET, so only a 4-byte IPv4 address can be used.
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_length != 4) {
    set_message(r->message, "Failed to get hostname %s \ngethostbyname(), h_error=%d\n- %s", host,
                h_errno, hstrerror(h_errno));
    return false;
  }
  // The address is already in network byte order. It is copied out because gethostbyname returns
  // storage that a later call may overwrite.
  std::memcpy(out, entry->h_addr_list[0], 4);
  return true;
}

int32_t connect_client(BsdRecord* r, const NETOpts* options) {
  const long attempts = option_number(options, kOptConnectAttempts, 5);
  long timeout = 0;
  if (!parse_decimal(options->text[kOptConnectTimeout], &timeout) || timeout < 0) timeout = 0;
  struct sigaction catcher {}, old {};
  catcher.sa_handler = ignore_alarm;
  sigemptyset(&catcher.sa_mask);
  sigaddset(&catcher.sa_mask, SIGALRM);
  bool alarm_set = false;
  // The alarm covers the whole loop, with its attempts and pauses, and not each attempt on its
  // own.
  if (timeout > 0) {
    if (sigaction(SIGALRM, &catcher, &old) != 0) {
      std::fprintf(stderr, "Failed to action SIGALRM\n- %s\n", error_text());
    } else {
      alarm_set = true;
      alarm(static_cast<unsigned>(timeout));
    }
  }
  const char* host = options->text[kOptHost] ? options->text[kOptHost] : "127.0.0.1";
  long port = 0;
  if (!parse_decimal(options->text[kOptPort], &port) || port < 0 || port > 65535) port = 0;
  int32_t result = 1;
  for (long n = 0;; ++n) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // A failed look-up ends the loop at once; only a refused connection is tried again.
    if (!resolve(r, host, &address.sin_addr)) {
      close(r->socket);
      break;
    }
    const int rc = connect(r->socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (rc == 0) {
      result = 0;
      break;
    }
    // n counts from 0, so with 3 attempts the refusals at n = 0 and n = 1 are retried and the one
    // at n = 2 is reported. A setting of 0 or 1 still makes one attempt.
    if (errno == ECONNREFUSED && n + 1 < attempts) {
      timespec wait{0, (n + 1) * 100 * 1000000L};
      // The alarm interrupts this pause as well, so the time-out also takes effect between
      // attempts.
      if (nanosleep(&wait, nullptr) != 0) {
        set_message(r->message, "Connection attempt timed out\n");
        close(r->socket);
        break;
      }
      // After a failed connect the state of a socket is unspecified, so each retry starts with a
      // new one, set up with the same options.
      close(r->socket);
      if (!make_socket(r, options)) break;
      continue;
    }
    // The message is made before the socket is closed, because close may change errno.
    if (errno == ECONNREFUSED) {
      set_message(r->message, "Connection refused, connect(), after %ld attempts\n", n + 1);
    } else if (errno == EINTR) {
      set_message(r->message, "Connection attempt timed out\n");
    } else {
      set_message(r->message, "Failed to connect, connect()=%d %s\n", rc, error_text());
    }
    close(r->socket);
    break;
  }
  if (alarm_set) {
    // The alarm is cancelled before the old handler returns; in the other order a late SIGALRM
    // could reach the old handler or end the process.
    alarm(0);
    if (sigaction(SIGALRM, &old, nullptr) != 0) {
      std::fprintf(stderr, "Failed to reaction SIGALRM\n- %s\n", error_text());
    }
  }
  return result;
}

int32_t bsd_term() { return 0; }

int32_t bsd_conn(void** record, int32_t is_server, const NETOpts* options, int32_t) {
  auto* r = static_cast<BsdRecord*>(std::calloc(1, sizeof(BsdRecord)));
  *record = r;
  if (r == nullptr) return 1;
  // calloc leaves 0 here, which is a valid descriptor, so -1 has to mark that there is no socket
  // yet.
  r->socket = -1;
  if (!make_socket(r, options)) {
    if (r->socket >= 0) close(r->socket);
    r->socket = -1;
    return 1;
  }
  const int32_t result = is_server ? listen_and_accept(r, options) : connect_client(r, options);
  // The descriptor may already be closed by now, and bsd_disc closes whatever is not negative.
  // With -1 it cannot close a number that has since been given to another file.
  if (result != 0) r->socket = -1;
  return result;
}

int32_t bsd_disc(void* record) {
  auto* r = static_cast<BsdRecord*>(record);
  if (r->socket >= 0) {
    // Ends only the sending direction, so the peer sees the end of the data while its own last
    // bytes can still be read. Closing with unread data could reset the connection and cost the
    // peer what it had not read yet.
    shutdown(r->socket, SHUT_WR);
    // Drains what the peer still sends, for at most five seconds.
    char discard[1024];
    for (int waited = 0; waited < 50;) {
      pollfd p{r->socket, POLLIN, 0};
      const int ready = poll(&p, 1, 100);
      if (ready == 0) {
        ++waited;
        continue;
      }
      if (ready < 0 && errno == EINTR) continue;
      // A result of 0 means that the peer has closed its side too, which ends the wait early.
      if (ready < 0 || recv(r->socket, discard, sizeof discard, 0) <= 0) break;
    }
    close(r->socket);
  }
  std::free(r);
  return 0;
}

int32_t bsd_send(void* record, const uint8_t* bytes, uint32_t n) {
  auto* r = static_cast<BsdRecord*>(record);
  // Keeps the copy below within the packet buffer, which has room for the header and kMaxPayload
  // bytes.
  if (n > kMaxPayload) {
    set_message(r->message, "Failed to send data \nsend(len=%u)\n- %s\n", n, "packet too big");
    return 1;
  }
  put_length(r->packet, n);
  // With n = 0 the packet is the header alone, and bytes is not touched, so it may be null.
  if (n > 0) std::memcpy(r->packet + 4, bytes, n);
  uint32_t done = 0;
  // Header and payload go out as one block, and send may take only part of it: for n = 3 the loop
  // runs until all 7 bytes are gone.
  while (done < n + 4) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE,
    // which would end the process.
    const ssize_t sent = send(r->socket, r->packet + done, n + 4 - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      set_message(r->message, "Failed to send data \nsend(len=%u)\n- %s\n", n, error_text());
      return 1;
    }
    done += static_cast<uint32_t>(sent);
  }
  return 0;
}

// Reads exactly n bytes; false when the peer closed or a read failed.
bool read_all(BsdRecord* r, uint8_t* out, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    // MSG_WAITALL can still return early, for instance after a signal, so the loop asks for the
    // remainder.
    const ssize_t got = recv(r->socket, out + done, n - done, MSG_WAITALL);
    if (got < 0 && errno == EINTR) {
      std::printf("Interrupted\n");
      continue;
    }
    if (got <= 0) {
      // A closed connection is not an error to recv, which leaves errno alone; it is set here so
      // that the caller's message has a reason to show.
      if (got == 0) errno = ECONNRESET;
      return false;
    }
    done += static_cast<uint32_t>(got);
  }
  return true;
}

int32_t bsd_recv(void* record, uint8_t* buffer, uint32_t capacity, uint32_t* length) {
  auto* r = static_cast<BsdRecord*>(record);
  *length = 0;
  uint8_t header[4];
  if (!read_all(r, header, 4)) {
    set_message(r->message, "Failed to receive packet header \nrecv()\n- %s (errno=%d)\n",
                error_text(), errno);
    return 1;
  }
  const uint32_t n = get_length(header);
  if (n > capacity) {
    // The refusal mark is the largest 32-bit value, so it always lands in this too-big branch.
    // What follows it is plain text without a length, taken with a single recv of at most 511
    // bytes.
    if (n == kRefusal) {
      char text[512] = {};
      const ssize_t t = recv(r->socket, text, sizeof text - 1, 0);
      text[t > 0 ? t : 0] = '\0';
      // The peer's text goes in as an argument and not as the format, so percent signs in it stay
      // plain characters. The length set next sets a refusal with text apart from the other
      // failures, which leave it at 0.
      set_message(r->message, "%s", text);
      *length = t > 0 ? static_cast<uint32_t>(t) : 0;
      return 1;
    }
    // The payload stays unread, so the stream is no longer at the start of a packet and further
    // receives on it would take payload for a header.
    set_message(r->message, "Failed to receive data \nPacket (size=%u) too big for buffer (size=%d)\n",
                n, static_cast<int>(capacity));
    return 1;
  }
  if (!read_all(r, buffer, n)) {
    set_message(r->message, "Failed to receive data \nrecv(len=%u)\n- %s\n", n, error_text());
    return 1;
  }
  *length = n;
  return 0;
}

const char* bsd_error(void* record) {
  // The text belongs to the record: a later failure overwrites it and bsd_disc frees it. A null
  // record is what bsd_conn leaves when its allocation fails.
  return record ? static_cast<BsdRecord*>(record)->message : "no message";
}

}  // namespace

int32_t BSDinit(NETDriver* driver) {
  driver->description = "BSD Sockets Interface";
  // The order must match the members of NETDriverOps, as the functions are assigned by position.
  driver->ops = {bsd_term, bsd_conn, bsd_disc, bsd_send, bsd_recv, bsd_error};
  return 0;
}

}  // namespace tw::rpc
