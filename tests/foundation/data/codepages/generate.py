#!/usr/bin/env python3
"""Writes the code page tables the code page tests compare against.

Run once with python3 (its codecs module is the independent source); the
output is committed, so the tests do not need Python. Usage:
    python3 generate.py   (writes cpNNN.txt beside this script)

Line forms:
    S bb uuuu            the single byte bb gives the UTF-16 code unit uuuu
    L bb                 bb is a lead byte: it is tested as pairs
    R bbbb uuuu n        n pairs from bbbb (same lead, consecutive trail
                         bytes) give n consecutive code units from uuuu
Code page 932 lists every pair; the other double-byte pages every lead byte
through its first, last and every eighth pair.
"""
import codecs
import os
import sys

PAGES = [874, 932, 936, 949, 950] + list(range(1250, 1259))

# Bytes that Python's codecs leave undefined, as Windows converts them
# (Microsoft's own code page tables, as published in its best-fit tables,
# WindowsBestFit/bestfitNNNN.txt, MBTABLE): control characters 0x80-0x9F
# map to themselves, the other holes to private-use code points.
def c1(*bs):
    return {b: b for b in bs}

UNDEFINED = {
    874: {**c1(0x81, 0x82, 0x83, 0x84, *range(0x86, 0x91), *range(0x98, 0xA0)),
          0xDB: 0xF8C1, 0xDC: 0xF8C2, 0xDD: 0xF8C3, 0xDE: 0xF8C4,
          0xFC: 0xF8C5, 0xFD: 0xF8C6, 0xFE: 0xF8C7, 0xFF: 0xF8C8},
    932: {},
    936: {0x80: 0x20AC, 0xFF: 0xF8F5},
    949: {0x80: 0x0080, 0xFF: 0xF8F7},
    950: {0x80: 0x0080, 0xFF: 0xF8F8},
    1250: c1(0x81, 0x83, 0x88, 0x90, 0x98),
    1251: c1(0x98),
    1252: c1(0x81, 0x8D, 0x8F, 0x90, 0x9D),
    1253: {**c1(0x81, 0x88, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x98, 0x9A, 0x9C, 0x9D, 0x9E, 0x9F),
           0xAA: 0xF8F9, 0xD2: 0xF8FA, 0xFF: 0xF8FB},
    1254: c1(0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E),
    1255: {**c1(0x81, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x9A, 0x9C, 0x9D, 0x9E, 0x9F),
           0xCA: 0x05BA, **{0xD9 + i: 0xF88D + i for i in range(7)},
           0xFB: 0xF894, 0xFC: 0xF895, 0xFF: 0xF896},
    1256: {},
    1257: {**c1(0x81, 0x83, 0x88, 0x8A, 0x8C, 0x90, 0x98, 0x9A, 0x9C, 0x9F), 0xA1: 0xF8FC, 0xA5: 0xF8FD},
    1258: c1(0x81, 0x8A, 0x8D, 0x8E, 0x8F, 0x90, 0x9A, 0x9D, 0x9E),
}


# The lead byte ranges of the double-byte pages (Windows' CPINFO.LeadByte).
LEADS = {932: set(range(0x81, 0xA0)) | set(range(0xE0, 0xFD)),
         936: set(range(0x81, 0xFF)), 949: set(range(0x81, 0xFF)), 950: set(range(0x81, 0xFF))}


def big5_eudc(lead, trail):
    """Windows maps Big5's user-defined area C6A1-C8FE to U+F6B1 onwards,
    157 code points per lead byte (trails 40-7E, A1-FE); Python's cp950
    gives C6A1-C7FC other characters there."""
    index = trail - 0x40 if trail <= 0x7E else trail - 0xA1 + 63
    return 0xF6B1 + (lead - 0xC6) * 157 + index - 63


def decode(cp, data):
    try:
        text = data.decode("cp%d" % cp)
    except UnicodeDecodeError:
        return None
    return ord(text) if len(text) == 1 and ord(text) < 0x10000 else None


def pair_unit(cp, lead, trail):
    if cp == 950 and 0xC6A1 <= (lead << 8 | trail) <= 0xC7FC and 0xA1 <= trail <= 0xFE or \
       cp == 950 and lead == 0xC7 and 0x40 <= trail <= 0x7E:
        return big5_eudc(lead, trail)
    return decode(cp, bytes([lead, trail]))


def write(cp, path):
    scope = "every lead/trail pair" if cp == 932 else "the first, last and every eighth pair of each lead byte"
    lines = ["# Code page %d: every single byte, and %s it defines." % (cp, scope),
             "# Source: Python %d.%d codecs 'cp%d' (Microsoft's table); bytes it leaves undefined"
             % (sys.version_info[0], sys.version_info[1], cp),
             "# from Microsoft's best-fit table (bestfit%d.txt, MBTABLE). Written by generate.py." % cp]
    if cp == 950:
        lines.append("# Pairs C6A1-C6FE, C740-C77E and C7A1-C7FC: Windows' user-defined area (U+F6B1 on),")
        lines.append("# where Python's cp950 gives other characters.")
    for b in range(256):
        unit = None if b in LEADS.get(cp, ()) else decode(cp, bytes([b]))
        if unit is not None:
            lines.append("S %02X %04X" % (b, unit))
            continue
        pairs = [(t, pair_unit(cp, b, t)) for t in range(256)]
        pairs = [(t, u) for t, u in pairs if u is not None]
        if cp != 932:
            # Every lead byte, through its first, last and every eighth pair.
            pairs = [p for i, p in enumerate(pairs) if i % 8 == 0 or i == len(pairs) - 1]
        if b in LEADS.get(cp, ()):
            lines.append("L %02X" % b)
            run = None
            for t, u in pairs + [(None, None)]:
                if run and t is not None and t == run[0] + run[2] and u == run[1] + run[2]:
                    run[2] += 1
                    continue
                if run:
                    lines.append("R %02X%02X %04X %d" % (b, run[0], run[1], run[2]))
                run = [t, u, 1] if t is not None else None
            continue
        if b not in UNDEFINED[cp]:
            raise SystemExit("cp%d: byte %02X has no source" % (cp, b))
        lines.append("S %02X %04X" % (b, UNDEFINED[cp][b]))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for cp in PAGES:
        write(cp, os.path.join(here, "cp%d.txt" % cp))
