#!/usr/bin/env python3
"""Writes src/text/unicode_tables.cpp: the built-in case mapping and
character type tables of zel.

Inputs
- The case mappings: the rules in CASE_UPPER and CASE_LOWER below (a fixed
  set of pairs, not derived from any database).
- The character types: the general category of every code point in Unicode
  3.2.0, from the Python standard library (unicodedata.ucd_3_2_0), and the
  version that first assigned each code point, from the Unicode Character
  Database file DerivedAge.txt (Debian package unicode-data,
  /usr/share/unicode/DerivedAge.txt).  A code point's age never changes
  between database versions, so any DerivedAge.txt from 3.2.0 on gives the
  same tables.

Usage: gen_unicode_tables.py [--age DerivedAge.txt] [--output FILE]
Without --output the source is written to standard output.  The output
depends on nothing but these inputs: running the script again reproduces the
committed file byte for byte.
"""

import argparse
import sys
import unicodedata

DEFAULT_AGE_FILE = "/usr/share/unicode/DerivedAge.txt"

# ---------------------------------------------------------------------------
# Case mapping
#
# Each rule is (first, last, step, delta): every step-th code point from
# first to last maps to itself plus delta.  Step 2 selects the odd or even
# code points of a span, whichever first is.

CASE_UPPER = [
    # Basic Latin, Latin-1
    (0x0061, 0x007A, 1, -0x20),
    (0x00E0, 0x00F6, 1, -0x20),
    (0x00F8, 0x00FE, 1, -0x20),
    (0x00FF, 0x00FF, 1, 0x0178 - 0x00FF),
    # Latin Extended-A and -B
    (0x0101, 0x012F, 2, -1),
    (0x0133, 0x0137, 2, -1),
    (0x013A, 0x0148, 2, -1),
    (0x014B, 0x0177, 2, -1),
    (0x017A, 0x017E, 2, -1),
    (0x0183, 0x0183, 1, -1),
    (0x018C, 0x018C, 1, -1),
    (0x01A1, 0x01A1, 1, -1),
    (0x01B0, 0x01B0, 1, -1),
    (0x01CE, 0x01DC, 2, -1),
    (0x01DF, 0x01ED, 2, -1),
    # Greek
    (0x03AC, 0x03AC, 1, 0x0386 - 0x03AC),
    (0x03AD, 0x03AF, 1, -37),
    (0x03B1, 0x03C1, 1, -0x20),
    (0x03C3, 0x03CB, 1, -0x20),
    (0x03CC, 0x03CC, 1, 0x038C - 0x03CC),
    (0x03CD, 0x03CE, 1, -63),
    # Cyrillic
    (0x0430, 0x044F, 1, -0x20),
    (0x0451, 0x045C, 1, -0x50),
    (0x045E, 0x045F, 1, -0x50),
    (0x0491, 0x04BF, 2, -1),
    (0x04C2, 0x04C8, 2, -1),
    (0x04CA, 0x04CC, 2, -1),
    # Latin Extended Additional
    (0x1E01, 0x1E95, 2, -1),
    (0x1E9D, 0x1EF9, 2, -1),
    # Greek Extended
    (0x1F00, 0x1F07, 1, 8),
    (0x1F10, 0x1F15, 1, 8),
    (0x1F20, 0x1F27, 1, 8),
    (0x1F30, 0x1F37, 1, 8),
    (0x1F40, 0x1F45, 1, 8),
    (0x1F51, 0x1F57, 2, 8),
    (0x1F60, 0x1F67, 1, 8),
    (0x1F80, 0x1F87, 1, 8),
    (0x1F90, 0x1F97, 1, 8),
    (0x1FA0, 0x1FA7, 1, 8),
    (0x1FB0, 0x1FB1, 1, 8),
    (0x1FD0, 0x1FD1, 1, 8),
    (0x1FE0, 0x1FE1, 1, 8),
    (0x1F70, 0x1F71, 1, 74),
    (0x1F72, 0x1F75, 1, 86),
    (0x1F76, 0x1F77, 1, 100),
    (0x1F7A, 0x1F7B, 1, 112),
    (0x1F7C, 0x1F7D, 1, 126),
    (0x1FB3, 0x1FB3, 1, 9),
    (0x1FC3, 0x1FC3, 1, 9),
    (0x1FF3, 0x1FF3, 1, 9),
    (0x1FE5, 0x1FE5, 1, 7),
    # Fullwidth Latin
    (0xFF41, 0xFF5A, 1, -0x20),
]

CASE_LOWER = [
    (0x0041, 0x005A, 1, 0x20),
    (0x00C0, 0x00D6, 1, 0x20),
    (0x00D8, 0x00DE, 1, 0x20),
    (0x0178, 0x0178, 1, 0x00FF - 0x0178),
    (0x0100, 0x012E, 2, 1),
    (0x0132, 0x0136, 2, 1),
    (0x0139, 0x0147, 2, 1),
    (0x014A, 0x0176, 2, 1),
    (0x0179, 0x017D, 2, 1),
    (0x0182, 0x0182, 1, 1),
    (0x018B, 0x018B, 1, 1),
    (0x01A0, 0x01A0, 1, 1),
    (0x01AF, 0x01AF, 1, 1),
    (0x01CD, 0x01DB, 2, 1),
    (0x01DE, 0x01EC, 2, 1),
    (0x0386, 0x0386, 1, 0x03AC - 0x0386),
    (0x0388, 0x038A, 1, 37),
    (0x038C, 0x038C, 1, 0x03CC - 0x038C),
    (0x038E, 0x038F, 1, 63),
    (0x0391, 0x03A1, 1, 0x20),
    (0x03A3, 0x03AB, 1, 0x20),
    (0x0401, 0x040C, 1, 0x50),
    (0x040E, 0x040F, 1, 0x50),
    (0x0410, 0x042F, 1, 0x20),
    (0x0490, 0x04BE, 2, 1),
    (0x04C1, 0x04C7, 2, 1),
    (0x04C9, 0x04CB, 2, 1),
    (0x1E00, 0x1E94, 2, 1),
    (0x1E9C, 0x1EF8, 2, 1),
    (0x1F08, 0x1F0F, 1, -8),
    (0x1F18, 0x1F1D, 1, -8),
    (0x1F28, 0x1F2F, 1, -8),
    (0x1F38, 0x1F3F, 1, -8),
    (0x1F48, 0x1F4D, 1, -8),
    (0x1F59, 0x1F5F, 2, -8),
    (0x1F68, 0x1F6F, 1, -8),
    (0x1F88, 0x1F8F, 1, -8),
    (0x1F98, 0x1F9F, 1, -8),
    (0x1FA8, 0x1FAF, 1, -8),
    (0x1FB8, 0x1FB9, 1, -8),
    (0x1FD8, 0x1FD9, 1, -8),
    (0x1FE8, 0x1FE9, 1, -8),
    (0x1FBA, 0x1FBB, 1, -74),
    (0x1FC8, 0x1FCB, 1, -86),
    (0x1FDA, 0x1FDB, 1, -100),
    (0x1FEA, 0x1FEB, 1, -112),
    (0x1FFA, 0x1FFB, 1, -126),
    (0x1FBC, 0x1FBC, 1, -9),
    (0x1FCC, 0x1FCC, 1, -9),
    (0x1FFC, 0x1FFC, 1, -9),
    (0x1FEC, 0x1FEC, 1, -7),
    (0xFF21, 0xFF3A, 1, 0x20),
]

# The five ranges of each direction above U+01FF: name, first, last.
RANGES_UPPER = [
    ("UniCaseRange03ac", 0x03AC, 0x03CE),
    ("UniCaseRange0430", 0x0430, 0x045F),
    ("UniCaseRange0491", 0x0491, 0x04CC),
    ("UniCaseRange1e01", 0x1E01, 0x1FF7),
    ("UniCaseRangeff41", 0xFF41, 0xFF5A),
]
RANGES_LOWER = [
    ("UniCaseRange0386", 0x0386, 0x03AB),
    ("UniCaseRange0401", 0x0401, 0x042F),
    ("UniCaseRange0490", 0x0490, 0x04CB),
    ("UniCaseRange1e00", 0x1E00, 0x1FFC),
    ("UniCaseRangeff21", 0xFF21, 0xFF3A),
]


def fail(msg):
    sys.stderr.write("gen_unicode_tables: %s\n" % msg)
    sys.exit(1)


def case_deltas(rules):
    """Returns {code point: delta} for every mapped code point."""
    deltas = {}
    for first, last, step, delta in rules:
        for c in range(first, last + 1, step):
            if c in deltas:
                fail("U+%04X is mapped twice" % c)
            if not -128 <= delta <= 127 or delta == 0:
                fail("U+%04X: delta %d does not fit" % (c, delta))
            deltas[c] = delta
    return deltas


def check_case(upper, lower, ranges_upper, ranges_lower):
    for src, dst, what in ((upper, lower, "upper"), (lower, upper, "lower")):
        for c, d in src.items():
            if dst.get(c + d) != -d:
                fail("%s mapping of U+%04X has no inverse" % (what, c))
    for deltas, ranges in ((upper, ranges_upper), (lower, ranges_lower)):
        for c in deltas:
            if c <= 0x1FF:
                continue
            if not any(first <= c <= last for _, first, last in ranges):
                fail("U+%04X lies outside every range" % c)


# ---------------------------------------------------------------------------
# Character types

UPPER, LOWER, DIGIT, SPACE, PUNCT, CNTRL, BLANK, XDIGIT = (
    0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080)
ALPHA, ALNUM, GRAPH, PRINT = 0x0100, 0x0200, 0x0400, 0x0800

ATTR_NAMES = [
    (UPPER, "upper"), (LOWER, "lower"), (DIGIT, "digit"), (SPACE, "space"),
    (PUNCT, "punct"), (CNTRL, "cntrl"), (BLANK, "blank"), (XDIGIT, "xdigit"),
    (ALPHA, "alpha"), (ALNUM, "alnum"), (GRAPH, "graph"), (PRINT, "print"),
]

CATEGORY_ATTRS = {
    "Lu": UPPER | ALPHA | ALNUM | GRAPH | PRINT,
    "Ll": LOWER | ALPHA | ALNUM | GRAPH | PRINT,
    "Lt": ALPHA | ALNUM | GRAPH | PRINT,
    "Lo": ALPHA | ALNUM | GRAPH | PRINT,
    "Lm": PUNCT | GRAPH | PRINT,
    "Mn": GRAPH | PRINT,
    "Mc": GRAPH | PRINT,
    "Me": GRAPH | PRINT,
    "Nd": ALNUM | GRAPH | PRINT,
    "Nl": PUNCT | GRAPH | PRINT,
    "No": PUNCT | GRAPH | PRINT,
    "Pc": PUNCT | GRAPH | PRINT,
    "Pd": PUNCT | GRAPH | PRINT,
    "Ps": PUNCT | GRAPH | PRINT,
    "Pe": PUNCT | GRAPH | PRINT,
    "Pi": PUNCT | GRAPH | PRINT,
    "Pf": PUNCT | GRAPH | PRINT,
    "Po": PUNCT | GRAPH | PRINT,
    "Sm": PUNCT | GRAPH | PRINT,
    "Sc": PUNCT | GRAPH | PRINT,
    "Sk": PUNCT | GRAPH | PRINT,
    "So": PUNCT | GRAPH | PRINT,
    "Zs": SPACE | PRINT,
    "Zl": SPACE | CNTRL,
    "Zp": 0,
    "Cc": CNTRL,
    "Cf": CNTRL,
    "Cs": CNTRL,
    "Co": GRAPH | PRINT,
    "Cn": 0,
}

# Code points whose attributes the category does not give: first, last, word.
TYPE_OVERRIDES = [
    (0x0030, 0x0039, DIGIT | XDIGIT | ALNUM | GRAPH | PRINT),
    (0x0041, 0x0046, UPPER | XDIGIT | ALPHA | ALNUM | GRAPH | PRINT),
    (0x0061, 0x0066, LOWER | XDIGIT | ALPHA | ALNUM | GRAPH | PRINT),
    (0x0009, 0x0009, CNTRL | SPACE | BLANK),
    (0x000A, 0x000D, CNTRL | SPACE),
    (0x0020, 0x0020, SPACE | BLANK | PRINT),
    (0x06DD, 0x06DD, GRAPH | PRINT),
    (0x0B83, 0x0B83, GRAPH | PRINT),
    (0x17DC, 0x17DC, PUNCT | GRAPH | PRINT),
    (0x180B, 0x180D, CNTRL),
]


def version_key(text):
    return tuple(int(part) for part in text.split("."))


def read_ages(path):
    """Returns a bytearray with 1 for every BMP code point that the file says
    was assigned in Unicode 3.0 or earlier."""
    early = bytearray(0x10000)
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.readlines()
    except OSError as e:
        fail("cannot read %s: %s" % (path, e.strerror))
    seen = 0
    for line in lines:
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        cps, age = (field.strip() for field in line.split(";"))
        first, _, last = cps.partition("..")
        first = int(first, 16)
        last = int(last, 16) if last else first
        seen += 1
        if version_key(age) > (3, 0) or first > 0xFFFF:
            continue
        for c in range(first, min(last, 0xFFFF) + 1):
            early[c] = 1
    if seen == 0:
        fail("%s holds no ages" % path)
    return early


def char_types(early):
    ucd = unicodedata.ucd_3_2_0
    words = [0] * 0x10000
    for c in range(0x10000):
        if early[c]:
            words[c] = CATEGORY_ATTRS[ucd.category(chr(c))]
    for first, last, word in TYPE_OVERRIDES:
        for c in range(first, last + 1):
            words[c] = word
    return words


def attr_comment(word):
    names = [name for bit, name in ATTR_NAMES if word & bit]
    return " ".join(names) if names else "none"


# ---------------------------------------------------------------------------
# Output


def hex_rows(values, fmt, per_row, base, step=1, indent="    "):
    """Rows of per_row values, each opened by the index of its first value."""
    out = []
    for i in range(0, len(values), per_row):
        chunk = values[i:i + per_row]
        out.append("%s/* 0x%04X */ %s," % (
            indent, base + i * step, ", ".join(fmt(v) for v in chunk)))
    return "\n".join(out)


def delta_fmt(v):
    return "%4d" % v


def case_source(upper, lower):
    parts = []
    for table, deltas, ranges, what in (
            ("UniUpperTable", upper, RANGES_UPPER, "upper"),
            ("UniLowerTable", lower, RANGES_LOWER, "lower")):
        direct = [deltas.get(c, 0) for c in range(0x200)]
        parts.append(
            "// %s-case deltas for U+0000 to U+01FF.\n"
            "constexpr std::int8_t %s[512] = {\n%s\n};\n"
            % (what.capitalize(), table, hex_rows(direct, delta_fmt, 16, 0)))
        for name, first, last in ranges:
            values = [deltas.get(c, 0) for c in range(first, last + 1)]
            parts.append(
                "// U+%04X to U+%04X.\n"
                "constexpr std::int8_t %s[%d] = {\n%s\n};\n"
                % (first, last, name, len(values),
                   hex_rows(values, delta_fmt, 16, first)))
        rng = "Uni%sRange" % what.capitalize()
        entries = "\n".join(
            "    {0x%04X, 0x%04X, %s}," % (first, last, name)
            for name, first, last in ranges)
        parts.append(
            "constexpr uni_case_range %s[6] = {\n%s\n    {0, 0, nullptr},\n};\n"
            % (rng, entries))
    return "\n".join(parts)


def type_source(words):
    # Record tables: the distinct words of each area in ascending order, so
    # record 0 is the word without attributes wherever that occurs.
    base_words = sorted(set(words[:0x200]))
    high_words = sorted(set(words[0x200:]) | {0})
    if len(base_words) > 256 or len(high_words) > 256:
        fail("too many distinct attribute words")
    base_rec = {w: i for i, w in enumerate(base_words)}
    high_rec = {w: i for i, w in enumerate(high_words)}

    base = [base_rec[words[c]] for c in range(0x200)]
    index = [0] * 256
    data = []
    for block in range(2, 256):
        recs = [high_rec[words[(block << 8) | lo]] for lo in range(256)]
        if all(r == recs[0] for r in recs):
            index[block] = recs[0]
        else:
            index[block] = 512 + len(data)
            data.extend(recs)
    stored = len(data) // 256
    if 512 + len(data) - 256 > 0xFFFF:
        fail("UniCharTypeData does not fit 16-bit offsets")

    def records(name, table):
        rows = "\n".join("    /* %3d */ {0x%04X},  // %s" % (i, w, attr_comment(w))
                         for i, w in enumerate(table))
        return "constexpr uni_char_type %s[%d] = {\n%s\n};\n" % (name, len(table), rows)

    parts = [
        records("UniCharTypeTableB", base_words),
        records("UniCharTypeTable", high_words),
        "// Record in UniCharTypeTableB of each code point U+0000 to U+01FF.\n"
        "constexpr std::uint8_t UniCharTypeBase[512] = {\n%s\n};\n"
        % hex_rows(base, lambda v: "%3d" % v, 16, 0),
        "// One entry per block of 256 code points: a record in UniCharTypeTable\n"
        "// for a uniform block, or 512 plus the block's start in UniCharTypeData.\n"
        "// Blocks 0x00 and 0x01 are served by UniCharTypeBase.\n"
        "constexpr std::uint16_t UniCharTypeIndex[256] = {\n%s\n};\n"
        % hex_rows(index, lambda v: "%5d" % v, 8, 0, step=0x100),
        "// Records in UniCharTypeTable for the %d blocks that are not uniform.\n"
        "constexpr std::uint8_t UniCharTypeData[%d] = {\n%s\n};\n"
        % (stored, len(data), data_rows(index, data)),
        "static_assert(sizeof(UniCharTypeData) == %d * 256);\n" % stored,
    ]
    return "\n".join(parts), stored


def data_rows(index, data):
    out = []
    for block in range(2, 256):
        v = index[block]
        if v < 512:
            continue
        start = v - 512
        out.append("    // block 0x%02X" % block)
        out.append(hex_rows(data[start:start + 256], lambda r: "%2d" % r, 16,
                            block << 8))
    return "\n".join(out)


HEADER = """\
// unicode_tables.cpp - built-in case mapping and character type tables.
//
// Generated by tools/gen_unicode_tables.py, do not edit.
// Inputs: the case mapping rules in the generator; the general categories of
// Unicode 3.2.0 (Python's unicodedata.ucd_3_2_0) and the age of each code
// point (the Unicode Character Database's DerivedAge.txt).
#include "text/unicode_tables.hpp"

namespace zel {
"""

FOOTER = """\
// Spot checks.
static_assert(UniUpperTable[0x61] == -0x20 && UniLowerTable[0x41] == 0x20);
static_assert(0xFF + UniUpperTable[0xFF] == 0x178 && 0x178 + UniLowerTable[0x178] == 0xFF);
static_assert(UniUpperTable[0xB5] == 0 && UniUpperTable[0xDF] == 0 && UniLowerTable[0x130] == 0);
static_assert(UniCharTypeTable[0].attrs == 0);

}  // namespace zel
"""


def generate(age_file):
    upper = case_deltas(CASE_UPPER)
    lower = case_deltas(CASE_LOWER)
    check_case(upper, lower, RANGES_UPPER, RANGES_LOWER)
    words = char_types(read_ages(age_file))
    types, stored = type_source(words)
    text = HEADER + "\n" + case_source(upper, lower) + "\n" + types + "\n" + FOOTER
    return text, stored


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--age", default=DEFAULT_AGE_FILE,
                    help="DerivedAge.txt of the Unicode Character Database")
    ap.add_argument("--output", help="file to write (default: standard output)")
    args = ap.parse_args()
    if unicodedata.ucd_3_2_0.unidata_version != "3.2.0":
        fail("this Python has no Unicode 3.2.0 database")
    text, _ = generate(args.age)
    if args.output:
        with open(args.output, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
