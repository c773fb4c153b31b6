#!/usr/bin/env python3
"""Writes a few well-formed inputs for rpc_fuzz into a folder: a server
session with one call of each procedure, and a client negotiation with its
table and a reply to "probe". Usage: seeds.py <folder>"""
import os
import struct
import sys


def records(*packets):
    return b"".join(struct.pack("<H", len(p)) + p for p in packets)


PARAMS = b"01:Linux^02:6.1^03:x86_64^04:4^05:y^06:\x99\x11^07:1^\0"


def main(folder):
    os.makedirs(folder, exist_ok=True)
    # Ordinals: vectors 0, arrays 1, blocks 2, scalars 3.
    calls = [
        b"D" + struct.pack("<hhiqI", 3, 1, 2, 3, 4),
        b"D" + struct.pack("<hi", 2, 5) + b"hello" + struct.pack("<i", 16)
        + struct.pack("<i", 3) + b"abc" + struct.pack("<i", 8),
        b"D" + struct.pack("<hi", 1, 4) + struct.pack("<2h", 1, 2) + struct.pack("<i", 8)
        + struct.pack("<i", 8) + struct.pack("<2i", 1, 2) + struct.pack("<i", 8),
        b"D" + struct.pack("<hi", 0, 2) + b"\x02" + struct.pack("<i", 7) + b"\x03"
        + struct.pack("<i", 2) + b"xy" + struct.pack("<i", 2) + b"\x02\x03" + struct.pack("<i", 4),
        b"D" + struct.pack("<hi", 2, 600) + struct.pack("<i", 20) + bytes(20),
    ]
    with open(os.path.join(folder, "server"), "wb") as f:
        f.write(b"\0" + records(PARAMS, *calls))
    table = [b"A", b"B0!probe!2050!0!n!2052!0!n!2304!0!n!\0", b"B1!other!1025!0!x!\0", b"C"]
    reply = (b"D" + struct.pack("<hii", 0, 9, 3) + b"abc" + struct.pack("<i", 2) + b"\x03"
             + struct.pack("<i", 2) + b"hi" + b"\x02" + struct.pack("<i", 5))
    with open(os.path.join(folder, "client"), "wb") as f:
        f.write(b"\1" + records(b"54575250\0", b"1:0:8334-6525-5631223566\0", PARAMS, *table, reply))


if __name__ == "__main__":
    main(sys.argv[1])
