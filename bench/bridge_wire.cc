// Preloaded into the bridge benchmark's client processes (LD_PRELOAD): it
// wraps send and recv, so that the socket traffic of a client process is
// counted where it happens (calls, bytes, and exchanges: a send that follows
// a receive opens a new round trip), whichever driver makes it — the bridge
// client's RPC library or psqlODBC's libpq. When asked, it also turns the
// client's compression offer of the RPC negotiation ("07:1^" in the
// parameter text) into "07:0^", as a peer without compression sends it, so
// that neither side compresses on that connection.
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Counters {
  uint64_t exchanges = 0;
  uint64_t sends = 0;
  uint64_t recvs = 0;
  uint64_t bytes_out = 0;
  uint64_t bytes_in = 0;
};

Counters counters;
bool received_last = true;
bool no_compression = false;

using SendFn = ssize_t (*)(int, const void*, size_t, int);
using RecvFn = ssize_t (*)(int, void*, size_t, int);

SendFn real_send() {
  static SendFn fn = reinterpret_cast<SendFn>(dlsym(RTLD_NEXT, "send"));
  return fn;
}
RecvFn real_recv() {
  static RecvFn fn = reinterpret_cast<RecvFn>(dlsym(RTLD_NEXT, "recv"));
  return fn;
}

// Where the compression offer of a parameter text (items "id:value^" from
// item 01 on) lies in the bytes, from `from` on; npos when they hold none.
size_t offer_at(const char* bytes, size_t n, size_t from) {
  static const char kOffer[] = "^07:1^";
  if (n < from + 3 || std::memcmp(bytes + from, "01:", 3) != 0) return SIZE_MAX;
  for (size_t at = from; at + sizeof kOffer - 1 <= n; ++at) {
    if (std::memcmp(bytes + at, kOffer, sizeof kOffer - 1) == 0) return at + 4;
  }
  return SIZE_MAX;
}

// The client's own parameter text goes out as one packet (a 4-byte length,
// then the text): the offer is rewritten in a copy, the length kept.
bool rewrite_offer(const void* buf, size_t n, std::vector<char>* copy) {
  const char* bytes = static_cast<const char*>(buf);
  const size_t at = offer_at(bytes, n, 4);
  if (at == SIZE_MAX) return false;
  copy->assign(bytes, bytes + n);
  (*copy)[at] = '0';
  return true;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ssize_t send(int fd, const void* buf, size_t n, int flags) {
  std::vector<char> copy;
  const void* out = buf;
  if (no_compression && rewrite_offer(buf, n, &copy)) out = copy.data();
  const ssize_t sent = real_send()(fd, out, n, flags);
  if (sent > 0) {
    if (received_last) ++counters.exchanges;
    received_last = false;
    ++counters.sends;
    counters.bytes_out += static_cast<uint64_t>(sent);
  }
  return sent;
}

__attribute__((visibility("default"))) ssize_t recv(int fd, void* buf, size_t n, int flags) {
  const ssize_t got = real_recv()(fd, buf, n, flags);
  if (got > 0 && no_compression) {
    // The server's text is read after its length: its offer is taken back
    // too, as each side decides from its own offer and the peer's.
    const size_t at = offer_at(static_cast<const char*>(buf), static_cast<size_t>(got), 0);
    if (at != SIZE_MAX) static_cast<char*>(buf)[at] = '0';
  }
  if (got > 0) {
    received_last = true;
    ++counters.recvs;
    counters.bytes_in += static_cast<uint64_t>(got);
  }
  return got;
}

// The counters so far: exchanges, sends, receives, bytes out, bytes in.
__attribute__((visibility("default"))) void tw_wire_read(uint64_t out[5]) {
  out[0] = counters.exchanges;
  out[1] = counters.sends;
  out[2] = counters.recvs;
  out[3] = counters.bytes_out;
  out[4] = counters.bytes_in;
}

// Connections made from now on offer no compression (1) or do (0).
__attribute__((visibility("default"))) void tw_wire_set_no_compression(int on) {
  no_compression = on != 0;
  received_last = true;
}

}  // extern "C"
