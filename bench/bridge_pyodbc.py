#!/usr/bin/env python3
"""The pyodbc client of the bridge benchmark (bridge_bench.cc starts it).

Connects to the data source once, then per run: execute the scan and
fetchall (timed), hash the rows by type (untimed) and print one line
"hash rows wall client server postgres exchanges sends recvs out in"; a
failure prints "error TEXT". The canonical line of a row is the one of
bridge_bench.cc, so the hashes of both clients compare.
"""
import argparse
import ctypes
import datetime
import decimal
import os
import resource
import struct
import sys
import time

import pyodbc

COLUMNS = "id, code, label, amount, price, stamp, small, big"


def cpu_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children_of(parent):
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == parent:
            found.append(int(name))
    return found


def tree_cpu(pid):
    if pid <= 0:
        return 0.0
    return cpu_of(pid) + sum(cpu_of(c) for c in children_of(pid))


def own_cpu():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime


def cents_of(text):
    """As cents_of in bridge_bench.cc: digits past the second decimal dropped."""
    negative = text.startswith("-")
    text = text.lstrip("+-")
    whole, _, fraction = text.partition(".")
    value = int(whole or "0") * 100 + int((fraction[:2] + "00")[:2])
    return -value if negative else value


def typed(value, kind):
    """The canonical text of a value of the expected Python type; another type
    is marked, so that its hash differs."""
    if value is None:
        return "\\N"
    if not isinstance(value, kind) and not (kind is _Cents and isinstance(value, (float, decimal.Decimal))):
        return "?%s:%r" % (type(value).__name__, value)
    if kind is float:
        return "%016x" % struct.unpack("<Q", struct.pack("<d", value))[0]
    if kind is decimal.Decimal:
        return str(cents_of(format(value, "f")))
    if kind is _Cents:
        # SQLite's driver describes NUMERIC as DOUBLE: its float is the number
        # in SQLite's own text form; psqlODBC's is a Decimal.
        if isinstance(value, float):
            return str(cents_of("%.15g" % value))
        return typed(value, decimal.Decimal)
    if kind is datetime.datetime:
        return "%04d%02d%02d%02d%02d%02d.%06d" % (value.year, value.month, value.day, value.hour,
                                                   value.minute, value.second, value.microsecond)
    return str(value)


class _Cents:
    """A NUMERIC(12,2): a Decimal, or a float from a driver that says DOUBLE."""


KINDS = (int, str, str, float, _Cents, datetime.datetime, int, int)


def row_hash(rows):
    h = 1469598103934665603
    for row in rows:
        line = "|".join(typed(v, k) for v, k in zip(row, KINDS)) + "\n"
        for ch in line.encode():
            h = ((h ^ ch) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dsn", required=True)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--daemon", type=int, default=-1)
    parser.add_argument("--postmaster", type=int, default=-1)
    parser.add_argument("--wire", default="")
    parser.add_argument("--no-compression", default="0")
    args = parser.parse_args()

    counters = None
    if args.wire:
        try:
            wire = ctypes.CDLL(args.wire)
            wire.tw_wire_set_no_compression(int(args.no_compression))
            counters = wire.tw_wire_read
        except OSError:
            counters = None

    def wire_now():
        out = (ctypes.c_uint64 * 5)()
        if counters is not None:
            counters(out)
        return list(out)

    before = children_of(args.daemon) if args.daemon > 0 else []
    try:
        connection = pyodbc.connect("DSN=" + args.dsn, autocommit=True)
    except pyodbc.Error as e:
        print("error connect: %s" % e, flush=True)
        return
    # The ANSI drivers answer text as SQL_C_CHAR (psqlODBC's refuses SQL_C_WCHAR).
    connection.setdecoding(pyodbc.SQL_CHAR, encoding="utf-8", ctype=pyodbc.SQL_CHAR)
    connection.setdecoding(pyodbc.SQL_WCHAR, encoding="utf-8", ctype=pyodbc.SQL_CHAR)
    session = -1
    if args.daemon > 0:
        new = [p for p in children_of(args.daemon) if p not in before]
        session = new[0] if new else -1
    try:
        for _ in range(args.runs):
            cursor = connection.cursor()
            w0 = wire_now()
            c0, s0, t0 = own_cpu(), cpu_of(session) if session > 0 else 0.0, tree_cpu(args.postmaster)
            start = time.perf_counter()
            cursor.execute("SELECT %s FROM t ORDER BY id" % COLUMNS)
            rows = cursor.fetchall()
            wall = time.perf_counter() - start
            client = own_cpu() - c0
            server = cpu_of(session) - s0 if session > 0 else -1.0
            target = tree_cpu(args.postmaster) - t0
            w1 = wire_now()
            cursor.close()
            print("%016x %d %.6f %.6f %.6f %.6f %s" % (row_hash(rows), len(rows), wall, client, server, target,
                                                      " ".join(str(b - a) for a, b in zip(w0, w1))), flush=True)
    except pyodbc.Error as e:
        print("error %s" % e, flush=True)
    finally:
        connection.close()


if __name__ == "__main__":
    sys.exit(main())
