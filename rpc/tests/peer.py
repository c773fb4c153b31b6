#!/usr/bin/env python3
"""An independent peer of the RPC protocol, written from rpc/README.md.

It speaks the protocol to libtwrpc.so in a real process (rpc_peer_host) over
127.0.0.1 or a socketpair, in either role, and checks the bytes the library
sends and what it does with the bytes it receives.

    peer.py --host <rpc_peer_host> <case>
"""
import argparse
import os
import socket
import struct
import subprocess
import sys
import time

import lzo

INTERFACE = "8334-6525-5631223566"
HANDSHAKE = b"54575250\0"

INT16, INT32, MEM, A16, A32, INT64, PTR, BYTES, WV, HANDLE = (
    0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200)
IN, OUT = 0x400, 0x800

# The host's table, in the order of its source; ordinals run backwards.
TABLE = [
    ("echo_block", [(0x0600, 0, ""), (0x0404, 4096, ""), (0x0804, 0, ""), (0x0801, 0, "")]),
    ("scalars", [(0x0401, 0, "in16"), (0x0402, 0, ""), (0x0420, 0, ""), (0x0440, 0, ""),
                 (0x0801, 0, "out16"), (0x0802, 0, ""), (0x0820, 0, ""), (0x0840, 0, "")]),
    ("arrays", [(0x0408, 0, ""), (0x0410, 0, ""), (0x0808, 0, ""), (0x0810, 0, "")]),
    ("wv_echo", [(0x0500, 0, ""), (0x0900, 0, "")]),
    ("make_block", [(0x0402, 0, ""), (0x0402, 0, ""), (0x0804, 0, "")]),
    ("end_session", [(0x0801, 0, "")]),
    ("handle_only", [(0x0600, 0, "")]),
    ("count", [(0x0802, 0, "")]),
]
ORDINAL = {name: len(TABLE) - 1 - i for i, (name, _) in enumerate(TABLE)}


class Failed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failed(what)


# Packets: a 4-byte big-endian length, then the payload.

def send_packet(sock, payload):
    sock.sendall(struct.pack(">I", len(payload)) + payload)


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        part = sock.recv(n - len(data))
        if not part:
            raise EOFError("peer closed")
        data += part
    return data


def recv_packet(sock):
    (n,) = struct.unpack(">I", recv_exact(sock, 4))
    check(n != 0xFFFFFFFF and n <= 8192, "packet length %d" % n)
    return recv_exact(sock, n)


# Negotiation.

def own_parameters(system="Linux", pointer="4", tracing="", marker=b"\x99\x11", compress="1"):
    items = [(1, system.encode()), (2, b"6.1"), (3, b"x86_64"), (4, pointer.encode()),
             (5, tracing.encode()), (6, marker), (7, compress.encode())]
    return b"".join(b"%02d:" % i + v + b"^" for i, v in items) + b"\0"


def parse_parameters(text):
    check(text.endswith(b"\0"), "parameter text without NUL")
    items = {}
    for item in text[:-1].split(b"^")[:-1]:
        ident, value = item.split(b":", 1)
        items[int(ident)] = value
    return items


def parse_record(packet):
    check(packet[:1] == b"B" and packet.endswith(b"\0"), "table record %r" % packet)
    fields = packet[1:-1].split(b"!")
    check(fields[-1] == b"", "record does not end in '!'")
    fields = fields[:-1]
    args = [(int(fields[i]), int(fields[i + 1]), fields[i + 2].decode())
            for i in range(2, len(fields), 3)]
    return int(fields[0]), fields[1].decode(), args


def client_negotiate(sock, **parameters):
    """The client's side against the library's server; returns the server's
    parameters and table {name: (ordinal, args)}."""
    check(recv_packet(sock) == HANDSHAKE, "handshake text")
    check(recv_packet(sock) == ("1:0:%s" % INTERFACE).encode() + b"\0", "version text")
    text = recv_packet(sock)
    check(text == expected_parameters(), "server parameters %r" % text)
    server = parse_parameters(text)
    send_packet(sock, own_parameters(**parameters))
    check(recv_packet(sock) == b"A", "table start")
    table = {}
    raw = {}
    while True:
        packet = recv_packet(sock)
        if packet == b"C":
            break
        ordinal, name, args = parse_record(packet)
        table[name] = (ordinal, args)
        raw[name] = packet
    return server, table, raw


# Frames and values. `order` is the byte order of the integers a side puts
# on the wire: a sender whose marker differs from its peer's swaps, so the
# library writes big-endian integers to a peer that announced 11 99.

class Writer:
    def __init__(self, order="<", compress=False, frame_size=4096):
        self.order, self.compress, self.frame_size = order, compress, frame_size
        self.frames, self.cur = [], bytearray(b"D")

    def post(self):
        if self.cur:
            self.frames.append(bytes(self.cur))
        self.cur = bytearray()

    def scalar(self, raw):
        if len(self.cur) + len(raw) >= self.frame_size:
            self.post()
        self.cur += raw

    def i16(self, v):
        self.scalar(struct.pack(self.order + "h", v))

    def i32(self, v):
        self.scalar(struct.pack(self.order + "i", v))

    def i64(self, v):
        self.scalar(struct.pack(self.order + "q", v))

    def byte(self, v):
        self.scalar(bytes([v]))

    def raw(self, data):
        while data:
            if len(self.cur) >= self.frame_size:
                self.post()
            room = self.frame_size - len(self.cur)
            self.cur += data[:room]
            data = data[room:]

    def block(self, data, length=None, width=0):
        length = len(data) if length is None else length
        if width and data:
            fmt = {2: "h", 4: "i"}[width]
            values = struct.unpack("<%d%s" % (len(data) // width, fmt), data)
            data = struct.pack(self.order + "%d%s" % (len(values), fmt), *values)
        self.i32(length)
        if length <= 0:
            return
        if self.compress and 500 <= length <= 32768:
            packed = lzo.compress(bytes(data), 1, False)
            self.i32(len(packed))
            self.raw(packed)
        else:
            self.raw(data)

    def send(self, sock):
        self.post()
        for f in self.frames:
            send_packet(sock, f)


class Reader:
    def __init__(self, sock, order="<", compress=False):
        self.sock, self.order, self.compress = sock, order, compress
        self.frame, self.at, self.sizes = b"", 0, []

    def next_frame(self):
        self.frame, self.at = recv_packet(self.sock), 0
        check(len(self.frame) > 0, "empty frame")
        self.sizes.append(len(self.frame))

    def start(self):
        self.next_frame()
        check(self.frame[:1] == b"D", "frame does not start with 'D'")
        self.at = 1
        return self.i16()

    def scalar(self, n):
        if len(self.frame) - self.at < n:
            self.next_frame()
        v = self.frame[self.at:self.at + n]
        self.at += n
        return v

    def i16(self):
        return struct.unpack(self.order + "h", self.scalar(2))[0]

    def i32(self):
        return struct.unpack(self.order + "i", self.scalar(4))[0]

    def i64(self):
        return struct.unpack(self.order + "q", self.scalar(8))[0]

    def raw(self, n):
        out = b""
        while len(out) < n:
            if self.at >= len(self.frame):
                self.next_frame()
            part = self.frame[self.at:self.at + n - len(out)]
            self.at += len(part)
            out += part
        return out

    def block(self):
        """(length, data, was it packed)."""
        length = self.i32()
        if length <= 0:
            return length, b"", False
        if self.compress and 500 <= length <= 32768:
            packed = self.i32()
            data = lzo.decompress(self.raw(packed), False, length)
            return length, data, True
        return length, self.raw(length), False


# The host process.

class Host:
    def __init__(self, program, role, where, *extra, pass_fds=()):
        self.proc = subprocess.Popen([program, role, str(where)] + list(extra),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     pass_fds=pass_fds)

    def finish(self, timeout=30):
        out, err = self.proc.communicate(timeout=timeout)
        out, err = out.decode(), err.decode()
        if self.proc.returncode != 0 or "ERROR: AddressSanitizer" in err or "runtime error" in err:
            raise Failed("host exited %d\n%s\n%s" % (self.proc.returncode, out, err))
        return out


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def tcp_server_host(program, *extra):
    port = free_port()
    host = Host(program, "server-tcp", port, *extra)
    deadline = time.time() + 20
    while True:
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=30)
            return host, sock
        except OSError:
            if time.time() > deadline or host.proc.poll() is not None:
                raise
            time.sleep(0.05)


def pair_server_host(program, *extra):
    mine, theirs = socket.socketpair()
    host = Host(program, "server-fd", theirs.fileno(), *extra, pass_fds=(theirs.fileno(),))
    theirs.close()
    mine.settimeout(30)
    return host, mine


def call(sock, name, build, order="<", compress=False, frame_size=4096):
    w = Writer(order="<", compress=compress, frame_size=frame_size)
    w.i16(ORDINAL[name])
    build(w)
    w.send(sock)
    r = Reader(sock, order=order, compress=compress)
    check(r.start() == ORDINAL[name], "reply ordinal")
    return r


def end(sock, host, order="<"):
    r = call(sock, "end_session", lambda w: None, order=order)
    check(r.frame == b"D" + struct.pack(order + "hh", ORDINAL["end_session"], 7),
          "end_session reply bytes %r" % r.frame)
    sock.close()
    out = host.finish()
    check("run 0 last %d end_session" % ORDINAL["end_session"] in out, out)
    return out


# Cases: the library as the server.

def server_negotiation(program, connect=tcp_server_host):
    host, sock = connect(program)
    server, table, raw = client_negotiate(sock)
    check(set(server) == {1, 2, 3, 4, 5, 6, 7}, "parameter ids %r" % sorted(server))
    check(server[4] == b"4" and server[6] == b"\x99\x11" and server[7] == b"1", repr(server))
    check(server[5] == b"", "tracing letters")
    check(set(table) == {n for n, _ in TABLE}, "procedure names")
    for name, args in TABLE:
        check(table[name][0] == ORDINAL[name], "ordinal of " + name)
    r = call(sock, "count", lambda w: None)
    check(r.i32() == 0 and r.at == len(r.frame), "count reply")
    end(sock, host)


def server_negotiation_socketpair(program):
    server_negotiation(program, connect=pair_server_host)


def procedure_table(program):
    host, sock = pair_server_host(program)
    _, table, raw = client_negotiate(sock)
    check(raw["handle_only"] == b"B1!handle_only!\0", repr(raw["handle_only"]))
    check(raw["echo_block"] == b"B7!echo_block!1028!4096!n!2052!0!n!2049!0!n!\0",
          repr(raw["echo_block"]))
    check(raw["scalars"] == b"B6!scalars!1025!0!in16!1026!0!n!1056!0!n!1088!0!n!"
          b"2049!0!out16!2050!0!n!2080!0!n!2112!0!n!\0", repr(raw["scalars"]))
    end(sock, host)


def echo(sock, data, capacity, compress=False, length=None, order="<", frame_size=4096):
    def build(w):
        w.block(data, length)
        w.i32(capacity)
    r = call(sock, "echo_block", build, order=order, compress=compress, frame_size=frame_size)
    length, back, packed = r.block()
    rc = r.i16()
    check(r.at == len(r.frame), "bytes left in the reply")
    return r, length, back, packed, rc


def frame_edges(program):
    host, sock = pair_server_host(program)
    client_negotiate(sock, compress="0")
    # 'D', ordinal, length and 4089 bytes fill the request's first frame to
    # exactly 4096 bytes; the capacity starts the next. The reply is the same
    # shape: a full frame and one holding the 2-byte return code.
    for n, sizes in ((4089, [4096, 2]), (4090, [4096, 3]), (4000, [4009])):
        data = bytes((i * 13) & 0xFF for i in range(n))
        r, length, back, _, rc = echo(sock, data, 8192)
        check(length == n and back == data and rc == 0, "echo of %d bytes" % n)
        check(r.sizes == sizes, "reply frames %r for %d" % (r.sizes, n))
    # 1023 int32 values after 'D' and the ordinal hold 4095 bytes; the next
    # one opens a second frame (here: int32 arrays of a frame's worth).
    values = list(range(2000))
    def build(w):
        w.block(b"", 0)
        w.block(struct.pack("<%di" % len(values), *values), width=4)
        w.i32(0)
        w.i32(8000)
    r = call(sock, "arrays", build)
    check(r.block()[0] == 0, "empty int16 array")
    length, back, _ = r.block()
    check(length == 8000 and struct.unpack("<2000i", back) == tuple(values), "int32 array")
    # A scalar never straddles two frames: 900 int32 elements of a vector
    # (a type byte and 4 bytes each after 7 bytes of header) leave the first
    # reply frame at 4093 bytes, where the next int32 would pass 4095.
    def vector(w):
        w.i32(900)
        for i in range(900):
            w.byte(2)
            w.i32(i * 1000)
        w.i32(900)
        for i in range(900):
            w.byte(2)
    r = call(sock, "wv_echo", vector)
    check(r.i32() == 900, "vector count")
    for i in range(900):
        check(r.scalar(1) == b"\x02" and r.i32() == i * 1000, "vector element %d" % i)
    check(r.sizes == [4093, 7 + 900 * 5 - 4093], "vector frames %r" % r.sizes)
    end(sock, host)


def compression(program):
    for offer in ("1", "0"):
        host, sock = pair_server_host(program)
        client_negotiate(sock, compress=offer)
        on = offer == "1"
        for n in (499, 500, 32768, 32769):
            data = bytes((i * 7 // 3) & 0xFF for i in range(n))
            def build(w, n=n):
                w.i32(n)
                w.i32(3)
                w.i32(0)
            r = call(sock, "make_block", build, compress=on)
            length, back, packed = r.block()
            expected = bytes((i * 7 + 3) & 0xFF for i in range(n))
            check(length == n and back == expected, "make_block %d" % n)
            check(packed == (on and 500 <= n <= 32768), "compression of %d with offer %s" % (n, offer))
            _, length, back, packed, rc = echo(sock, data, 40000, compress=on)
            check(length == n and back == data and rc == 0, "echo %d" % n)
        end(sock, host)


def other_byte_order(program):
    host, sock = pair_server_host(program)
    client_negotiate(sock, marker=b"\x11\x99")
    def build(w):
        w.i16(-2)
        w.i32(100000)
        w.i64(0x0123456789ABCDEF)
        w.scalar(b"\xEF\xBE\xAD\xDE")
    r = call(sock, "scalars", build, order=">")
    check(r.i16() == -1 and r.i32() == 100001 and r.i64() == 0x0123456789ABCDF0, "swapped scalars")
    check(r.scalar(4) == b"\xEF\xBE\xAD\xDE", "a handle is never swapped")
    def arrays(w):
        w.block(struct.pack("<2h", 1, 2), width=2)
        w.block(struct.pack("<2i", 1, 2), width=4)
        w.i32(16)
        w.i32(16)
    r = call(sock, "arrays", arrays, order=">")
    check(r.block()[1] == b"\x00\x01\x00\x02", "int16 array in the peer's order")
    check(r.block()[1] == b"\x00\x00\x00\x01\x00\x00\x00\x02", "int32 array in the peer's order")
    _, _, back, _, _ = echo(sock, b"\x01\x02\x03", 8, order=">")
    check(back == b"\x01\x02\x03", "bytes are never swapped")
    # A typed vector: an int32, a block and an int16 array.
    def wv(w):
        w.i32(3)
        w.byte(2)
        w.i32(0x01020304)
        w.byte(3)
        w.block(b"abc")
        w.byte(4)
        w.block(struct.pack("<2h", 1, 2), width=2)
        w.i32(3)
        w.byte(2)
        w.byte(3)
        w.i32(8)
        w.byte(4)
        w.i32(8)
    r = call(sock, "wv_echo", wv, order=">")
    check(r.i32() == 3, "vector count")
    check(r.scalar(1) == b"\x02" and r.i32() == 0x01020304, "vector int32")
    check(r.scalar(1) == b"\x03" and r.block()[1] == b"abc", "vector block")
    check(r.scalar(1) == b"\x04" and r.block()[1] == b"\x00\x01\x00\x02", "vector int16 array")
    end(sock, host, order=">")


def lengths_and_nulls(program):
    host, sock = pair_server_host(program)
    client_negotiate(sock)
    # A NULL block travels as length 0; a negative length sends no bytes and
    # comes back as it went.
    _, length, back, _, rc = echo(sock, b"", 0)
    check(length == 0 and back == b"" and rc == 0, "null block")
    _, length, back, _, _ = echo(sock, b"", 16, length=-5)
    check(length == -5 and back == b"", "negative length")
    # Output-only typed vector with a NULL scalar (sent as type 0) and a
    # block of capacity 0.
    def wv(w):
        w.i32(2)
        w.byte(0)
        w.byte(3)
        w.i32(0)
        w.i32(2)
        w.byte(0)
        w.byte(3)
        w.i32(0)
    r = call(sock, "wv_echo", wv)
    check(r.i32() == 2 and r.scalar(1) == b"\x00" and r.scalar(1) == b"\x03", "vector types")
    check(r.block()[0] == 0, "empty vector block")
    end(sock, host)


def vms_frames(program):
    host, sock = pair_server_host(program)
    client_negotiate(sock, system="OpenVMS", compress="0")
    data = bytes(range(256)) * 8
    r, length, back, _, _ = echo(sock, data, 4096)
    check(back == data and max(r.sizes) <= 1024 and len(r.sizes) == 3, "VMS frames %r" % r.sizes)
    end(sock, host)


def end_session(program):
    host, sock = tcp_server_host(program)
    client_negotiate(sock)
    end(sock, host)


def expect_end(host, sock, code):
    sock.close()
    out = host.finish()
    check(("error %d " % code) in out and "run 1" in out, "expected error %d, got:\n%s" % (code, out))
    return out


def hostile(program):
    cases = []

    def case(name, code, action, text="", **negotiation):
        cases.append((name, code, action, text, negotiation))

    def frames(*packets):
        return lambda sock: [send_packet(sock, p) for p in packets]

    o = ORDINAL
    case("bad ordinal", 14, frames(b"D" + struct.pack("<h", 8)))
    case("negative ordinal", 14, frames(b"D" + struct.pack("<h", -1)))
    case("no D", 16, frames(b"X" + struct.pack("<h", 0)))
    case("empty packet", 15, frames(b""))
    case("frame over 4096", 7, frames(b"D" + b"\0" * 5000),
         text="Packet (size=5001) too big for buffer (size=4096)")
    case("short ordinal", 17, frames(b"D", b"D"))
    case("truncated frame", 7,
         lambda s: s.sendall(struct.pack(">I", 100) + b"D" + struct.pack("<h", o["echo_block"])))
    case("block cut short", 7,
         frames(b"D" + struct.pack("<hi", o["echo_block"], 100000) + b"x" * 100))
    case("block over 16 MiB", 22,
         frames(b"D" + struct.pack("<hi", o["echo_block"], 16 * 1024 * 1024 + 1)))
    case("2 GiB capacity", 22,
         frames(b"D" + struct.pack("<hii", o["echo_block"], 0, 0x7FFFFFFF)))
    case("packed length over its bound", 25,
         frames(b"D" + struct.pack("<hii", o["echo_block"], 1000, 40000)), compress="1")
    case("packed length negative", 25,
         frames(b"D" + struct.pack("<hii", o["echo_block"], 1000, -1)), compress="1")
    case("bad packed data", 25,
         frames(b"D" + struct.pack("<hii", o["echo_block"], 1000, 8) + b"\xff" * 8 +
                struct.pack("<i", 0)), compress="1")
    case("type byte 8", 22, frames(b"D" + struct.pack("<hi", o["wv_echo"], 1) + b"\x08"))
    case("type byte 15", 22, frames(b"D" + struct.pack("<hi", o["wv_echo"], 1) + b"\x0f"))
    case("vector count over its bound", 22,
         frames(b"D" + struct.pack("<hi", o["wv_echo"], 1 << 20)))
    case("vector count negative", 22, frames(b"D" + struct.pack("<hi", o["wv_echo"], -1)))
    case("count beyond the elements sent", 7,
         frames(b"D" + struct.pack("<hi", o["wv_echo"], 1000) + b"\x02" + struct.pack("<i", 5)))
    case("vector capacities over the call's bound", 22,
         frames(b"D" + struct.pack("<hi", o["wv_echo"], 0) + struct.pack("<i", 5) +
                (b"\x03" + struct.pack("<i", 16 * 1024 * 1024)) * 5))
    case("peer closes", 7, lambda s: None)
    for name, code, action, text, negotiation in cases:
        host, sock = pair_server_host(program)
        client_negotiate(sock, **negotiation)
        action(sock)
        try:
            out = expect_end(host, sock, code)
            check(text in out, "message %r not in:\n%s" % (text, out))
        except Failed as e:
            raise Failed("%s: %s" % (name, e))
    # At negotiation: a pointer size other than 4, no pointer size, a
    # parameter without its '^'.
    for name, text, code in (("pointer size 8", own_parameters(pointer="8"), 22),
                             ("no pointer size", b"01:Linux^07:1^\0", 23),
                             ("parameter without value", b"01:Linux^04:4^05:y\0", 22)):
        host, sock = pair_server_host(program)
        recv_packet(sock), recv_packet(sock), recv_packet(sock)
        send_packet(sock, text)
        try:
            while True:
                recv_packet(sock)
        except (EOFError, OSError):
            pass
        sock.close()
        out = host.finish()
        check("connect %d " % code in out, "%s: %s" % (name, out))


# Cases: the library as the client.

class ClientSide:
    """A listening socket for the host's client, and the host itself."""

    def __init__(self, program):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(30)
        self.host = Host(program, "client", self.listener.getsockname()[1])
        self.sock, _ = self.listener.accept()
        self.sock.settimeout(30)

    def negotiate(self, version="1:0:" + INTERFACE, marker=b"\x99\x11", tracing=""):
        send_packet(self.sock, HANDSHAKE)
        send_packet(self.sock, version.encode() + b"\0")
        send_packet(self.sock, own_parameters(marker=marker, tracing=tracing))
        client = recv_packet(self.sock)
        return client

    def send_table(self):
        send_packet(self.sock, b"A")
        for name, args in reversed(TABLE):
            text = "B%d!%s!" % (ORDINAL[name], name)
            for flags, size, arg in args:
                if flags & HANDLE:
                    continue
                text += "%d!%d!%s!" % (flags, size, arg or "n")
            send_packet(self.sock, text.encode() + b"\0")
        send_packet(self.sock, b"C")

    def finish(self):
        self.sock.close()
        self.listener.close()
        return self.host.finish()


def expected_parameters():
    u = os.uname()
    return (b"01:%s^02:%s^03:%s^04:4^05:^06:\x99\x11^07:1^\0"
            % (u.sysname[:49].encode(), u.release[:49].encode(), u.machine[:49].encode()))


def client_negotiation(program):
    side = ClientSide(program)
    client = side.negotiate()
    check(client == expected_parameters(), "client parameters %r" % client)
    side.send_table()
    serve_client_calls(side, "<", "<")
    out = side.finish()
    check("transport 0 *TTY Driver SYSV TTY interface" in out and
          "transport 1 *BSD Driver BSD Sockets Interface" in out, out)


def serve_client_calls(side, recv_order, send_order, compress=True):
    """Answers the host client's fixed calls and checks their requests."""
    sock = side.sock
    # scalars
    r = Reader(sock, order=recv_order, compress=compress)
    check(r.start() == ORDINAL["scalars"], "scalars ordinal")
    check((r.i16(), r.i32(), r.i64()) == (-2, 100000, 0x0123456789ABCDEF), "scalars request")
    handle = r.scalar(4)
    check(handle == b"\xEF\xBE\xAD\xDE", "handle bytes %r" % handle)
    check(r.at == len(r.frame), "nothing sent for output scalars")
    w = Writer(order=send_order, compress=compress)
    w.i16(ORDINAL["scalars"])
    w.i16(-1)
    w.i32(100001)
    w.i64(0x0123456789ABCDF0)
    w.scalar(handle)
    w.send(sock)
    # echo "hello" given with length -3: 6 bytes with the NUL; capacity 64.
    r = Reader(sock, order=recv_order, compress=compress)
    check(r.start() == ORDINAL["echo_block"], "echo ordinal")
    length, data, _ = r.block()
    check(length == 6 and data == b"hello\0", "-3 length sends the NUL %r" % data)
    check(r.i32() == 64, "capacity sent")
    w = Writer(order=send_order, compress=compress)
    w.i16(ORDINAL["echo_block"])
    w.block(b"hello\0")
    w.i16(0)
    w.send(sock)
    # echo 600 bytes: compressed both ways; capacity 0.
    r = Reader(sock, order=recv_order, compress=compress)
    check(r.start() == ORDINAL["echo_block"], "echo ordinal")
    length, data, packed = r.block()
    check(length == 600 and packed == compress, "600-byte block compressed=%s" % packed)
    check(r.i32() == 0, "capacity 0")
    w = Writer(order=send_order, compress=compress)
    w.i16(ORDINAL["echo_block"])
    w.block(data)
    w.i16(0)
    w.send(sock)
    # make_block 300 into a capacity of 256: the library refuses it (18).
    r = Reader(sock, order=recv_order, compress=compress)
    check(r.start() == ORDINAL["make_block"], "make_block ordinal")
    check((r.i32(), r.i32(), r.i32()) == (300, 1, 256), "make_block request")
    w = Writer(order=send_order, compress=compress)
    w.i16(ORDINAL["make_block"])
    w.block(bytes(300))
    w.send(sock)


def check_client_output(out):
    for line in ("exists scalars=1 nope=0",
                 "scalars 0 -1 100001 %d 0xdeadbeef" % 0x0123456789ABCDF0,
                 "echo 0 6 hello 0", "echo600 rc=0 same=1",
                 "callback 13", "nope 13 RPC-NONAME Function name not in dispatch table",
                 "callback 18", "over 18 RPC-TRUNC Data would be lost", "callbacks 2"):
        check(line in out, "missing %r in:\n%s" % (line, out))


def client_calls(program):
    side = ClientSide(program)
    side.negotiate()
    side.send_table()
    serve_client_calls(side, "<", "<")
    check_client_output(side.finish())


def client_other_byte_order(program):
    side = ClientSide(program)
    side.negotiate(marker=b"\x11\x99")
    side.send_table()
    # The library swaps what it sends; this peer "swaps" too, so it sends
    # little-endian integers.
    serve_client_calls(side, ">", "<")
    check_client_output(side.finish())


def client_bad_version(program):
    for version, code in (("2:0:" + INTERFACE, 20), ("1:1:" + INTERFACE, 20),
                          ("1:0:other", 19), ("1" + INTERFACE, 20)):
        side = ClientSide(program)
        side.negotiate(version=version)
        out = side.finish()
        check("connect %d " % code in out, "%s: %s" % (version, out))
    # A bad handshake.
    side = ClientSide(program)
    send_packet(side.sock, b"54575251\0")
    out = side.finish()
    check("connect 11 " in out, out)


def client_negotiation_tables(program):
    """Malformed and duplicate table records."""
    for records, code in (([b"B0!count!2050!0!n!\0", b"B1!count!2050!0!n!\0"], 30),
                          ([b"B0!count!2050!0!\0"], 12), ([b"Bx!count!\0"], 12),
                          ([b"Z\0"], 12), ([b"B0!count!9999!0!n!\0"], 12)):
        side = ClientSide(program)
        side.negotiate()
        try:
            send_packet(side.sock, b"A")
            for r in records:
                send_packet(side.sock, r)
            send_packet(side.sock, b"C")
        except OSError:
            pass  # the client may close as soon as it sees the fault
        out = side.finish()
        check("connect %d " % code in out, "%r: %s" % (records, out))


def refusal_preamble(program):
    side = ClientSide(program)
    text = b"Too many connections from your host\0"
    side.sock.sendall(struct.pack(">I", 0xFFFFFFFF) + text)
    out = side.finish()
    check("connect 7 Too many connections from your host" in out, out)
    client_negotiation_tables(program)


def reply_over_capacity(program):
    client_calls(program)


CASES = {f.__name__: f for f in (
    server_negotiation, server_negotiation_socketpair, refusal_preamble, procedure_table,
    frame_edges, compression, other_byte_order, lengths_and_nulls, reply_over_capacity,
    vms_frames, end_session, hostile, client_negotiation, client_calls, client_bad_version,
    client_other_byte_order)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    try:
        CASES[args.case](args.host)
    except Failed as e:
        print("FAILED:", e)
        return 1
    print("ok", args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
