#!/usr/bin/env python3
"""A peer of the other byte order between a bridge client of this machine and
a bridge server: to the server it announces the byte-order marker of a
machine of the other order, so that the server swaps every integer it sends;
it reads each reply in that order, by the descriptors of the procedure table
the server sent, and writes it again in this machine's order for the client.
Requests pass as they are: a client of the other order would send its
integers in the server's order, which is what the client here sends.
Compression is off on both legs, so that the bytes of a request can pass
unread. Written from the RPC library's README, apart from the C++ code.

    byte_order_proxy.py <server port>

Prints the port it listens on (127.0.0.1), serves one client and ends when
either side closes; exit status 0 when the session ended cleanly."""

import os
import select
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "rpc", "tests"))
import peer  # noqa: E402

OTHER_MARKER = b"\x11\x99"  # the marker 0x1199 as a big-endian machine holds it
OWN_MARKER = b"\x99\x11"
# A typed vector element's type byte and the width its data is swapped by
# (0: a block passed as it is, None: no data).
ELEMENT_SCALARS = {1: 2, 2: 4, 6: 8}
ELEMENT_ARRAYS = {4: 2, 5: 4}


def swap_elements(data, width, order_in, order_out):
    """An integer array's elements from one byte order to the other; a
    trailing part of an element is left as it is."""
    whole = len(data) // width * width
    fmt = {2: "h", 4: "i"}[width]
    values = struct.unpack(order_in + "%d%s" % (whole // width, fmt), data[:whole])
    return struct.pack(order_out + "%d%s" % (len(values), fmt), *values) + data[whole:]


def copy_block(r, w, width=0):
    length, data, _ = r.block()
    if width and data:
        data = swap_elements(data, width, ">", "<")
    w.block(data, length=length)


def copy_scalar(r, w, size):
    fmt = {2: "h", 4: "i", 8: "q"}[size]
    (value,) = struct.unpack(">" + fmt, r.scalar(size))
    w.scalar(struct.pack("<" + fmt, value))


def copy_reply(server, client, table):
    r = peer.Reader(server, order=">")
    ordinal = r.start()
    peer.check(ordinal in table, "reply ordinal %d" % ordinal)
    w = peer.Writer(order="<")
    w.i16(ordinal)
    for flags, _, _ in table[ordinal]:
        if not flags & peer.OUT:
            continue
        kind = flags & 0x3FF
        if kind == peer.INT16:
            copy_scalar(r, w, 2)
        elif kind == peer.INT32:
            copy_scalar(r, w, 4)
        elif kind == peer.INT64:
            copy_scalar(r, w, 8)
        elif kind == peer.PTR:
            w.scalar(r.scalar(4))  # a handle is never swapped
        elif kind in (peer.MEM, peer.BYTES):
            copy_block(r, w)
        elif kind == peer.A16:
            copy_block(r, w, 2)
        elif kind == peer.A32:
            copy_block(r, w, 4)
        elif kind == peer.WV:
            count = r.i32()
            w.i32(count)
            for _ in range(count):
                (byte,) = r.scalar(1)
                w.byte(byte)
                if byte == 0:
                    continue
                if byte in ELEMENT_SCALARS:
                    copy_scalar(r, w, ELEMENT_SCALARS[byte])
                elif byte == 7:
                    w.scalar(r.scalar(4))
                elif byte in ELEMENT_ARRAYS:
                    copy_block(r, w, ELEMENT_ARRAYS[byte])
                else:
                    peer.check(byte in (3, 13, 14), "element type byte %d" % byte)
                    copy_block(r, w)
        else:
            raise peer.Failed("argument flags %#x" % flags)
    w.send(client)


def connect(port):
    deadline = time.time() + 20
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=30)
        except OSError:
            if time.time() > deadline:
                raise
            time.sleep(0.05)


def main():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(30)
    print(listener.getsockname()[1], flush=True)
    server = connect(int(sys.argv[1]))
    # The server's leg: this proxy is the client of the other byte order.
    handshake = peer.recv_packet(server)
    version = peer.recv_packet(server)
    peer.parse_parameters(peer.recv_packet(server))
    peer.send_packet(server, peer.own_parameters(marker=OTHER_MARKER, compress="0"))
    peer.check(peer.recv_packet(server) == b"A", "table start")
    records, table = [], {}
    while True:
        packet = peer.recv_packet(server)
        if packet == b"C":
            break
        ordinal, _, args = peer.parse_record(packet)
        records.append(packet)
        table[ordinal] = args
    # The client's leg: the proxy is a server of the client's own order.
    client, _ = listener.accept()
    client.settimeout(30)
    for packet in (handshake, version, peer.own_parameters(marker=OWN_MARKER, compress="0")):
        peer.send_packet(client, packet)
    parameters = peer.parse_parameters(peer.recv_packet(client))
    peer.check(parameters.get(6) == OWN_MARKER, "client marker %r" % parameters.get(6))
    peer.send_packet(client, b"A")
    for packet in records:
        peer.send_packet(client, packet)
    peer.send_packet(client, b"C")
    while True:
        ready, _, _ = select.select([client, server], [], [], 30)
        peer.check(ready, "idle for 30 s")
        if client in ready:
            data = client.recv(65536)
            if not data:
                break
            server.sendall(data)
        if server in ready:
            copy_reply(server, client, table)
    server.close()
    client.close()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (peer.Failed, OSError, EOFError) as e:
        print("proxy failed:", e, file=sys.stderr)
        sys.exit(1)
