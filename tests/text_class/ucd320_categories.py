#!/usr/bin/env python3
"""Writes the Unicode 3.2.0 general category of every BMP code point, one
two-letter category per line, line n for code point n (65536 lines).

The classification tests compute their expectations from this file, ICU's
character ages and the class rules they state themselves, apart from the
library's own table generator.
"""
import sys
import unicodedata

ucd = unicodedata.ucd_3_2_0
if ucd.unidata_version != "3.2.0":
    sys.exit("no Unicode 3.2.0 database in this Python")
with open(sys.argv[1], "w", encoding="ascii", newline="\n") as f:
    f.write("".join(ucd.category(chr(c)) + "\n" for c in range(0x10000)))
