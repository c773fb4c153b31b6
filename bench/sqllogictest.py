#!/usr/bin/python3
# Runs sqllogictest files (statement and query records with their answers)
# through the unixODBC driver manager on the SQL engine's driver over the
# storage driver's own dictionary, checks every answer against the file's, and
# times the same records on SQLite (Python's sqlite3) for comparison.
#
# Each file runs on a fresh data source in a folder of its own under TMPDIR.
# The records run in a worker process; one that passes the time limit is
# ended and a new worker connects to the same data source (its tables are in
# ISAM files) and goes on with the next record.
import argparse
import hashlib
import multiprocessing
import os
import re
import shutil
import sqlite3
import sys
import tempfile
import time

OUR_NAME = "tarnwick"


class Record:
    def __init__(self, kind, line, sql, types="", sort="nosort", expect_ok=True, expected=None,
                 conditions=()):
        self.kind = kind            # "statement" or "query"
        self.line = line            # of the record's first line in its file
        self.sql = sql
        self.types = types
        self.sort = sort
        self.expect_ok = expect_ok
        self.expected = expected    # list of lines after ----
        self.conditions = conditions


def parse(path):
    records = []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    conditions = []
    while i < len(lines):
        line = lines[i].rstrip()
        if line == "" or line.startswith("#"):
            i += 1
            continue
        words = line.split()
        if words[0] in ("skipif", "onlyif"):
            conditions.append((words[0], words[1]))
            i += 1
            continue
        if words[0] == "hash-threshold":
            i += 1
            continue
        if words[0] == "halt":
            break
        start = i + 1
        i += 1
        body = []
        while i < len(lines) and lines[i].strip() != "" and lines[i] != "----":
            body.append(lines[i])
            i += 1
        expected = None
        if i < len(lines) and lines[i] == "----":
            i += 1
            expected = []
            while i < len(lines) and lines[i].strip() != "":
                expected.append(lines[i].strip())
                i += 1
        sql = "\n".join(body)
        if words[0] == "statement":
            records.append(Record("statement", start, sql, expect_ok=words[1] == "ok",
                                  conditions=tuple(conditions)))
        elif words[0] == "query":
            records.append(Record("query", start, sql, types=words[1],
                                  sort=words[2] if len(words) > 2 else "nosort",
                                  expected=expected or [], conditions=tuple(conditions)))
        conditions = []
    return records


def applies(record, engine):
    for kind, name in record.conditions:
        if kind == "skipif" and name == engine:
            return False
        if kind == "onlyif" and name != engine:
            return False
    return True


def render(value, kind):
    if value is None:
        return "NULL"
    if kind == "I":
        if isinstance(value, str):
            try:
                return str(int(float(value)))
            except ValueError:
                return "0"
        return str(int(value))
    if kind == "R":
        try:
            return "%.3f" % float(value)
        except (TypeError, ValueError):
            return "0.000"
    text = str(value)
    if text == "":
        return "(empty)"
    return "".join(c if " " <= c <= "~" else "@" for c in text)


def answer_lines(record, rows):
    values = []
    if record.sort == "rowsort":
        rows = sorted([[render(v, record.types[j] if j < len(record.types) else "T")
                        for j, v in enumerate(r)] for r in rows])
        for r in rows:
            values.extend(r)
    else:
        for r in rows:
            values.extend(render(v, record.types[j] if j < len(record.types) else "T")
                          for j, v in enumerate(r))
        if record.sort == "valuesort":
            values.sort()
    return values


def matches(record, values):
    expected = record.expected
    m = re.match(r"^(\d+) values hashing to ([0-9a-f]+)$", expected[0]) if len(expected) == 1 else None
    if m:
        digest = hashlib.md5("".join(v + "\n" for v in values).encode()).hexdigest()
        return int(m.group(1)) == len(values) and digest == m.group(2)
    return values == expected


# Messages that say a statement is outside the dialect, not that it failed.
REFUSED = re.compile(r"parse error|syntax|not supported|not implemented|HYC00|42000", re.I)


def worker(conn_string, pipe):
    import pyodbc
    try:
        connection = pyodbc.connect(conn_string, autocommit=True)
    except Exception as e:  # noqa: BLE001 - reported to the parent
        pipe.send(("connect", str(e)))
        return
    # Text read as SQL_C_CHAR whatever type the driver describes.
    for sql_type in (pyodbc.SQL_CHAR, pyodbc.SQL_WCHAR):
        connection.setdecoding(sql_type, encoding="latin-1", ctype=pyodbc.SQL_CHAR)
    pipe.send(("ready", ""))
    while True:
        message = pipe.recv()
        if message is None:
            return
        kind, sql = message
        start = time.perf_counter()
        try:
            cursor = connection.cursor()
            cursor.execute(sql)
            rows = [tuple(r) for r in cursor.fetchall()] if kind == "query" else []
            cursor.close()
            pipe.send(("ok", rows, time.perf_counter() - start))
        except Exception as e:  # noqa: BLE001 - the record's outcome
            pipe.send(("error", str(e), time.perf_counter() - start))


class Driver:
    def __init__(self, conn_string, limit):
        self.conn_string = conn_string
        self.limit = limit
        self.process = None
        self.pipe = None

    def start(self):
        parent, child = multiprocessing.Pipe()
        self.process = multiprocessing.Process(target=worker, args=(self.conn_string, child))
        self.process.start()
        self.pipe = parent
        if not parent.poll(60):
            raise RuntimeError("the driver did not connect")
        status, text = parent.recv()
        if status != "ready":
            raise RuntimeError("connect failed: " + text)

    def run(self, kind, sql):
        if self.process is None:
            self.start()
        self.pipe.send((kind, sql))
        if self.pipe.poll(self.limit):
            return self.pipe.recv()
        self.process.kill()
        self.process.join()
        self.process = None
        return ("timeout", "", self.limit)

    def stop(self):
        if self.process is not None:
            self.pipe.send(None)
            self.process.join(10)
            if self.process.is_alive():
                self.process.kill()
            self.process = None


def data_source(folder, driver, rdi, dt):
    for sub in ("schema", "data", "engine"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    with open(os.path.join(folder, "odbcinst.ini"), "w") as f:
        f.write("")
    with open(os.path.join(folder, "odbc.ini"), "w") as f:
        f.write("[slt]\nDriver = %s\nRDI Count = 1\ntarget_driver1 = %s\n"
                "target_string1 = schema_path=%s/schema;data_path=%s/data;dtcount=1;dtlibrary1=%s\n"
                "product_adapter = 0\ntmp_path = %s/data/\nschema_path = %s/engine\n"
                "owner_password = Secret1\npassword_key = k3yk3y12\nmanager_password = Manager1\n"
                % (driver, rdi, folder, folder, dt, folder, folder))
    os.environ["ODBCINI"] = os.path.join(folder, "odbc.ini")
    os.environ["ODBCSYSINI"] = folder
    return "DSN=slt;UID=dbo;PWD=Secret1"


def sqlite_times(records):
    db = sqlite3.connect(":memory:")
    times = {}
    for r in records:
        if not applies(r, "sqlite"):
            continue
        start = time.perf_counter()
        try:
            rows = db.execute(r.sql).fetchall()
            del rows
        except sqlite3.Error:
            pass
        times[r.line] = time.perf_counter() - start
    return times


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--driver", required=True)
    p.add_argument("--rdi", required=True)
    p.add_argument("--dt", required=True)
    p.add_argument("--limit", type=float, default=10.0, help="seconds a record may take")
    p.add_argument("--slowest", type=int, default=15)
    p.add_argument("--failures", type=int, default=0, help="print this many failing records per file")
    p.add_argument("files", nargs="+")
    args = p.parse_args()

    totals = {"pass": 0, "wrong": 0, "refused": 0, "error": 0, "timeout": 0, "skipped": 0}
    refused_messages = {}
    timings = []
    for path in args.files:
        name = os.path.basename(path)
        records = parse(path)
        folder = tempfile.mkdtemp(prefix="slt_")
        driver = Driver(data_source(folder, args.driver, args.rdi, args.dt), args.limit)
        lite = sqlite_times(records)
        counts = {k: 0 for k in totals}
        shown = 0
        try:
            for r in records:
                if not applies(r, OUR_NAME):
                    counts["skipped"] += 1
                    continue
                outcome = driver.run(r.kind, r.sql)
                status = outcome[0]
                elapsed = outcome[2]
                verdict = "pass"
                detail = ""
                if status == "timeout":
                    verdict = "timeout"
                elif r.kind == "statement":
                    if (status == "ok") != r.expect_ok:
                        verdict = "refused" if status == "error" and REFUSED.search(outcome[1]) else "error"
                        detail = outcome[1]
                elif status == "error":
                    verdict = "refused" if REFUSED.search(outcome[1]) else "error"
                    detail = outcome[1]
                elif not matches(r, answer_lines(r, outcome[1])):
                    verdict = "wrong"
                    detail = " ".join(answer_lines(r, outcome[1])[:12])
                counts[verdict] += 1
                if verdict == "refused":
                    quoted = re.search(r'"(.*)"', detail)
                    key = (quoted.group(1) if quoted else detail.split("]")[-1])[:70]
                    refused_messages[key] = refused_messages.get(key, 0) + 1
                if r.kind == "query":
                    timings.append((elapsed, name, r.line, lite.get(r.line), verdict))
                if verdict != "pass" and shown < args.failures:
                    shown += 1
                    print("  %s:%d %s: %s\n    %s" % (name, r.line, verdict, detail[:300],
                                                     r.sql.replace("\n", " ")[:300]))
        finally:
            driver.stop()
            shutil.rmtree(folder, ignore_errors=True)
        ran = sum(counts[k] for k in counts if k != "skipped")
        print("%s: %d records run, %d pass (%.1f%%), %d wrong, %d refused, %d error, %d timeout, "
              "%d skipped" % (name, ran, counts["pass"], 100.0 * counts["pass"] / max(ran, 1),
                              counts["wrong"], counts["refused"], counts["error"], counts["timeout"],
                              counts["skipped"]))
        sys.stdout.flush()
        for k in totals:
            totals[k] += counts[k]
    ran = sum(totals[k] for k in totals if k != "skipped")
    print("all: %d records run, %d pass (%.1f%%), %d wrong, %d refused, %d error, %d timeout, "
          "%d skipped" % (ran, totals["pass"], 100.0 * totals["pass"] / max(ran, 1), totals["wrong"],
                          totals["refused"], totals["error"], totals["timeout"], totals["skipped"]))
    print("refused, by message:")
    for message, n in sorted(refused_messages.items(), key=lambda kv: -kv[1]):
        print("  %6d  %s" % (n, message))
    print("slowest queries (ours, SQLite's, seconds):")
    for elapsed, name, line, lite, verdict in sorted(timings, reverse=True)[:args.slowest]:
        print("  %-14s line %-6d %9.4f  %9s  %s" % (name, line, elapsed,
                                                   "%.4f" % lite if lite is not None else "-", verdict))


if __name__ == "__main__":
    main()
