#!/usr/bin/env python3
"""Writes numeric_golden.txt: reference answers for the numeric tests,
computed with Python's decimal module and exact integers.

A numeric is written as <sign><magnitude>/<scale>, e.g. -125/2 for -1.25.
Lines:
  P num text parsed            text of num; text read back at scale 0
                               (parsed is -2 when it does not fit)
  A a b rc result              a + b
  S a b rc result              a - b
  M a b rc result              a * b
  D a b rc result              a / b truncated at a's scale
  C a b cmp                    three-way comparison
  T bits scale rc result       double (IEEE bits, hex) to numeric; result
                               is - when rc is not 0 (1: not whole)
  F num bits cmp               numeric to the nearest double, and num
                               compared with that double's exact value
  I num int32 int64            whole part modulo 2^32 and 2^64
rc is 0, or -2 when the exact magnitude reaches 2^128 (result: its low 128
bits). Run it from anywhere; it writes next to itself.
"""
import decimal
import os
import random
import struct
from decimal import Decimal

LIMIT = 1 << 128
CTX = decimal.Context(prec=2000, rounding=decimal.ROUND_DOWN,
                      Emin=-999999, Emax=999999,
                      traps=[decimal.InvalidOperation, decimal.DivisionByZero])
decimal.setcontext(CTX)  # so that no operator rounds to the default 28 digits
rng = random.Random(20240131)


def value_of(num):
    negative, magnitude, scale = num
    return CTX.scaleb(Decimal(-magnitude if negative else magnitude), -scale)


def token(num):
    negative, magnitude, scale = num
    return "%s%d/%d" % ("-" if negative and magnitude else "+", magnitude, scale)


def at_scale(value, scale):
    """The exact value as (rc, numeric) at the given scale, truncated."""
    scaled = CTX.scaleb(value, scale).to_integral_value(rounding=decimal.ROUND_DOWN)
    magnitude = abs(int(scaled))
    rc = 0 if magnitude < LIMIT else -2
    return rc, (scaled < 0 and magnitude != 0, magnitude % LIMIT, scale)


def text_of(num):
    value = value_of(num)
    if value == 0:
        return "0"
    text = "{:f}".format(abs(value))
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return ("-" if value < 0 else "") + text


def random_magnitude():
    digits = rng.randint(1, 38)
    if rng.random() < 0.05:
        return rng.randrange(10 ** 38, LIMIT)  # 39 digits
    if rng.random() < 0.05:
        return 0
    return rng.randrange(10 ** (digits - 1), 10 ** digits)


def random_scale():
    r = rng.random()
    if r < 0.1:
        return rng.choice([-128, -40, 127, 60])
    if r < 0.2:
        return rng.randint(-10, -1)
    return rng.randint(0, 38)


def random_numeric(scale=None):
    return (rng.random() < 0.5, random_magnitude(),
            random_scale() if scale is None else scale)


def parsed(text):
    """What reading the text with scale 0 gives: a token, or -2."""
    negative = text.startswith("-")
    whole, _, fraction = text.lstrip("-").partition(".")
    magnitude = int(whole + fraction)
    if magnitude >= LIMIT:
        return "-2"
    return token((negative, magnitude, len(fraction)))


def double_bits(d):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", d))[0]


def sql_numeric():
    """A value of a NUMERIC(p, s) column: up to p digits, 0 <= s <= p <= 38."""
    precision = rng.randint(1, 38)
    scale = rng.randint(0, precision)
    return (rng.random() < 0.5, rng.randrange(0, 10 ** rng.randint(1, precision)), scale)


def operand_pair():
    # Mostly column-like values, some from the whole range of the structure.
    pick = lambda: sql_numeric() if rng.random() < 0.75 else random_numeric()
    return pick(), pick()


def main():
    lines = []
    for scale in range(-128, 128):  # every scale, random lengths of 1 to 38 digits
        for _ in range(3):
            digits = rng.randint(1, 38)
            num = (rng.random() < 0.5, rng.randrange(10 ** (digits - 1), 10 ** digits), scale)
            text = text_of(num)
            lines.append("P %s %s %s" % (token(num), text, parsed(text)))
    for _ in range(300):
        num = random_numeric()
        text = text_of(num)
        lines.append("P %s %s %s" % (token(num), text, parsed(text)))

    for op in "ASMD":
        for _ in range(400):
            a, b = operand_pair()
            if op == "D" and b[1] == 0:
                b = (b[0], 7, b[2])
            x, y = value_of(a), value_of(b)
            if op == "A":
                rc, r = at_scale(CTX.add(x, y), max(a[2], b[2]))
            elif op == "S":
                rc, r = at_scale(CTX.subtract(x, y), max(a[2], b[2]))
            elif op == "M":
                scale = a[2] + b[2]
                if not -128 <= scale <= 127:
                    continue
                rc, r = at_scale(CTX.multiply(x, y), scale)
            else:
                rc, r = at_scale(CTX.divide(x, y), a[2])
            lines.append("%s %s %s %d %s" % (op, token(a), token(b), rc, token(r)))

    for _ in range(400):
        a = random_numeric()
        if rng.random() < 0.3:  # the same value at another scale, or a neighbour
            shift = rng.randint(0, 5)
            b = (a[0], a[1] * 10 ** shift, a[2] + shift)
            if b[1] >= LIMIT or b[2] > 127:
                b = a
            if rng.random() < 0.5:
                b = (b[0], b[1] + rng.choice([-1, 1]) if b[1] else 1, b[2])
        else:
            b = random_numeric()
        x, y = value_of(a), value_of(b)
        lines.append("C %s %s %d" % (token(a), token(b), (x > y) - (x < y)))

    for _ in range(300):
        kind = rng.random()
        if kind < 0.4:
            d = rng.uniform(-1e6, 1e6)
        elif kind < 0.7:
            d = rng.choice([-1, 1]) * 10.0 ** rng.uniform(-30, 40)
        else:
            d = float(rng.randint(-10 ** 12, 10 ** 12)) * 10 ** rng.randint(0, 10)
        scale = rng.randint(-12, 40)
        exact = Decimal(d)  # the double's exact binary value
        if scale < 0 and CTX.scaleb(exact, scale) != CTX.scaleb(exact, scale).to_integral_value():
            lines.append("T %s %d 1 -" % (double_bits(d), scale))
            continue
        rc, r = at_scale(exact, scale)
        lines.append("T %s %d %d %s" % (double_bits(d), scale, rc, token(r) if rc == 0 else "-"))

    for _ in range(300):
        num = random_numeric()
        d = float(value_of(num))
        x, y = value_of(num), Decimal(d)
        lines.append("F %s %s %d" % (token(num), double_bits(d), (x > y) - (x < y)))

    for _ in range(300):
        num = random_numeric()
        whole = int(value_of(num).to_integral_value(rounding=decimal.ROUND_DOWN))
        i32 = (whole + (1 << 31)) % (1 << 32) - (1 << 31)
        i64 = (whole + (1 << 63)) % (1 << 64) - (1 << 63)
        lines.append("I %s %d %d" % (token(num), i32, i64))

    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "numeric_golden.txt")
    with open(path, "w") as out:
        out.write("# Generated by make_numeric_golden.py; do not edit.\n")
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
