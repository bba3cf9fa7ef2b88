#!/usr/bin/env python3
"""Writes the committed seed corpora, fuzz/corpus/<target>/seed-*.

    fuzz/seeds.py [BUILD_DIR]

Each seed follows the input layout its target's header comment gives.  With
BUILD_DIR, the table seeds of fuzz_table and fuzz_dump are compiled with its
zel-mktable: every fixture with few mappings, and small tables of each family.
Rerunning rewrites the seed-* files and leaves files of other names (inputs
kept from fuzzing runs, regressions) alone.
"""
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

# Family order of common.hpp: the first input byte of the conversion targets.
FAMILIES = ["utf8", "os", "sbcs", "dbcs", "mbcs", "ebcdic_dbcs", "ebcdic_sbcs", "gb18030"]
DIRECTIONS = ["to_ucs2", "from_ucs2", "to_utf8", "from_utf8"]

NATIVE = {
    "utf8": "Grüße, 世界 😀\n".encode() + b"\xc3\x28\xe2\x82\xf0\x9f",
    "os": bytes(range(0x20, 0x30)) + bytes(range(0xe0, 0x100)),
    "sbcs": b"caf\xe9 \x80\xa4 abc\n" + bytes(range(0x80, 0xa0)),
    "dbcs": b"A\x82\xa0\x82\xa2\x88\x9f\x81\x5c\\\xa6\xdf\x81",
    "mbcs": b"A\xa4\xa2\xa4\xa4\x8e\xb1\x8f\xb0\xa1\x8e\xa2\xa1\xa1\xff\xa4",
    "ebcdic_dbcs": b"\xc1\xc2\x0e\x44\x5a\x45\x41\x0f\x40\x81\x0e\x0e\x0f\x0f\x0e\x44",
    "ebcdic_sbcs": b"\xc8\x85\x93\x93\x96\x40\xa6\x96\x99\x93\x84\x5a\x25\x4a\x5f\xff",
    "gb18030": b"A\xc4\xe3\xba\xc3\x81\x30\x81\x30\x90\x30\x81\x30\xa1\xa1\x81\x30\x81",
}
UNITS = [0x48, 0x69, 0xE9, 0x20AC, 0x3042, 0x4E2D, 0xFF71, 0xD83D, 0xDE00, 0xD800, 0x41,
         0xDC00, 0xFFFF, 0x0E, 0x0F, 0x7F, 0x80]
UTF8 = "Hé € あ 中 ｱ 😀 ".encode() + b"\xff\xc3\xe3\x81\xf4\x90\x80\x80\xed\xa0\x80"


def write(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


def units_bytes(units):
    return b"".join(struct.pack("<H", u) for u in units)


def convert_seeds():
    for f, fam in enumerate(FAMILIES):
        for d, direction in enumerate(DIRECTIONS):
            if direction == "from_ucs2":
                text = units_bytes(UNITS)
            elif direction == "from_utf8":
                text = UTF8
            else:
                text = NATIVE[fam]
            head = bytes([f, 0, d | 12]) + bytes([f + 1, d + 1, 7, 42])
            write("convert", f"{fam}-{direction}", head + text)


def mbstring_seeds():
    for f, fam in enumerate(FAMILIES):
        s1 = b"ab, " + NATIVE[fam][:12] + b";x,y"
        s2 = b", ;" + NATIVE[fam][2:6]
        write("mbstring", fam, bytes([f, 0, 1, 2, 3, 4, len(s1)]) + s1 + s2)
        write("streams", fam, bytes([f, 0, 5, 6, 7, 8]) + b"line one\n" + NATIVE[fam] +
              b"\n%Y-%m-%d %H:%M:%S %A %B %c %%")


UCM_SBCS = b"""<code_set_name> "SEEDSBCS"
<uconv_class> "SBCS"
<subchar> \\x1A
CHARMAP
<U0041> \\x41 |0
<U00E9> \\xE9 |0
<U20AC> \\x80 |0
<U00A0> \\x20 |1
<U2022> \\x95 |3
END CHARMAP
"""
UCM_DBCS = b"""<code_set_name> "SEEDDBCS"
<uconv_class> "MBCS"
<zel:type> 2
CHARMAP
<U0041> \\x41 |0
<U3042> \\x82\\xA0 |0
<U4E00> \\x88\\xEA |0
<UFF71> \\xB1 |0
END CHARMAP
"""
UCM_MBCS = b"""<code_set_name> "SEEDMBCS"
<zel:type> 3
CHARMAP
<U0041> \\x41
<U3042> \\xA4\\xA2
<U4E02> \\x8F\\xB0\\xA1
<U4E00> \\x8E\\xA1\\xA1\\xA1
END CHARMAP
"""
UCM_EBCDIC = b"""<code_set_name> "SEEDEBCDIC"
<uconv_class> "EBCDIC_STATEFUL"
<zel:type> 4
CHARMAP
<U0041> \\xC1 |0
<U3000> \\x40\\x40 |0
<U4E00> \\x45\\x41 |0
<U00A2> \\x4A |0
END CHARMAP
"""
UCM_GB = b"""<code_set_name> "SEEDGB"
<zel:type> 10
CHARMAP
<U0041> \\x41
<U0080> \\x81\\x30\\x81\\x30
<U4E02> \\x81\\x40
<U00A4> \\xA1\\xE8
<U10000> \\x90\\x30\\x81\\x30
END CHARMAP
"""


def ucm_seeds():
    for i, (name, text) in enumerate([("sbcs", UCM_SBCS), ("dbcs", UCM_DBCS), ("mbcs", UCM_MBCS),
                                      ("ebcdic", UCM_EBCDIC), ("gb18030", UCM_GB)]):
        write("ucm", name, bytes([0]) + text)
    write("ucm", "sbcs-as-ebcdic", bytes([5]) + UCM_SBCS)
    write("ucm", "sequence", bytes([1]) + UCM_SBCS.replace(b"<U0041>", b"<U0041+U0308>"))


def names_seeds():
    for i, n in enumerate([b"utf-8", b"ISO8859-1", b"qva-943", b"os", b"DOS", b"Win", b"os2",
                           b"Shift_JIS", b"ibm-930", b"latin1", b"QVAQVA1", b"-._/", b"x" * 140]):
        write("names", f"{i:02d}", bytes([0x83 if i % 2 else 0x42]) + n)


def aliases_seeds():
    text = (b"# aliases\n943 MyFile-943\n  #KEY target\nLONE\nKEY target trailing\n" +
            b"X" * 130 + b" cut\nLAST last")
    for i, (size, name) in enumerate([(128, b"943"), (128, b"KEY"), (4, b"KEY"), (1, b""),
                                      (128, b"#KEY"), (128, b"LONE"), (128, b"LAST")]):
        write("aliases", f"{i:02d}", bytes([size - 1, len(name)]) + name + text)


def redirect_seeds():
    def files(*contents):
        out = b""
        for c in contents:
            out += struct.pack(">H", len(c)) + c
        return out
    write("redirect", "direct", bytes([0]) + files(b"T"))
    write("redirect", "spaced", bytes([0]) + files(b" \tT\r\n"))
    write("redirect", "chain4", bytes([0]) + files(b"B", b"C", b"D", b"E\n", b"T"))
    write("redirect", "chain5", bytes([0]) + files(b"B", b"C", b"D", b"E", b"A"))
    write("redirect", "long", bytes([1]) + files(b"T" + b"y" * 10, b"L"))
    write("redirect", "empty", bytes([0]) + files(b""))
    write("redirect", "bigger", bytes([0]) + files(b"L"))


def locale_seeds():
    for i, n in enumerate([b"en_US.UTF-8", b"ENUS437", b"Jp_JP", b"japanese", b"fr", b"zh_TW",
                           b"pt-BR", b"C", b"POSIX", b"de_DE@euro", b"ar_AA", b""]):
        write("locale", f"{i:02d}", bytes([6 + i, i]) + n)


def loc_path_seeds():
    seeds = [
        (8, b"%L/f", b"def", b"ja_JP.eucJP", b""),
        (8 | 4 | 16, b"%L/f", b"", b"", b"fr_FR.UTF-8"),
        (8, b"C/f", b"def", b"de", b""),
        (8, b"x%L%Ly", b"", b"en_US", b""),
        (8 | 2, b"%L/%L/f", b"", b"pt", b""),
        (1, b"", b"def", b"C", b""),
        (8, b"%L/f", b"def", b"z" * 40, b""),
    ]
    for i, (flags, fmt, d, lang, env) in enumerate(seeds):
        write("loc_path", f"{i:02d}", bytes([flags]) + b"\0".join([fmt, d, lang, env]))


# The fixtures of tests/fixtures.cmake: name, type, UCM file.
FIXTURES = [("FIXSBCS", 1, "fix_sbcs.ucm"), ("FIXEBCDIC", 8, "fix_ebcdic.ucm"),
            ("FIXDBCS", 2, "fix_dbcs.ucm"), ("FIXMBCS", 3, "fix_mbcs.ucm"),
            ("FIXMBCS4", 3, "fix_mbcs4.ucm"), ("FIXEBCDICDBCS", 4, "fix_ebcdic_dbcs.ucm"),
            ("FIXEBCDIC930", 4, "fix_ebcdic930.ucm"), ("FIXGB18030", 10, "fix_gb18030.ucm")]


def small_ucm(text, keep=24):
    """A fixture's UCM with few mappings: its header, every mapping that is
    not round-trip (|1, |2, |3), and of the others the first and last of each
    byte length and some evenly spread, up to `keep` in all."""
    lines = text.split(b"\n")
    start = lines.index(b"CHARMAP") + 1
    end = lines.index(b"END CHARMAP")
    maps = [l for l in lines[start:end] if l.startswith(b"<U")]
    def length(l):
        return l.split()[1].count(b"\\x")
    chosen = [l for l in maps if not l.rstrip().endswith(b"|0") and b"|" in l]
    for n in sorted({length(l) for l in maps}):
        group = [l for l in maps if length(l) == n]
        chosen += [group[0], group[-1]]
    step = max(1, len(maps) // max(1, keep - len(chosen)))
    chosen += maps[::step]
    kept = [l for l in maps if l in set(chosen)][:max(keep, len(set(chosen)))]
    return b"\n".join(lines[:start] + kept + lines[end:])


def table_seeds(build):
    """Table images for fuzz_table and fuzz_dump, compiled by the build's
    zel-mktable: every fixture with few mappings (the structures of the full
    fixtures, at a fraction of the work per input), and the small UCM seeds
    above as tables of each family."""
    tool = os.path.join(build, "tools", "mktable", "zel-mktable")
    if not os.access(tool, os.X_OK):
        print("seeds: no zel-mktable in", build, file=sys.stderr)
        return
    import subprocess
    import tempfile
    here_fixtures = os.path.join(HERE, "..", "tests", "fixtures")
    sources = []
    for name, typ, ucm in FIXTURES:
        with open(os.path.join(here_fixtures, ucm), "rb") as f:
            sources.append((name + "-small", typ, small_ucm(f.read())))
    for name, typ, text in [("sbcs", 1, UCM_SBCS), ("ebcdic-sbcs", 8, UCM_SBCS),
                            ("dbcs", 2, UCM_DBCS), ("mbcs", 3, UCM_MBCS),
                            ("ebcdic-dbcs", 4, UCM_EBCDIC), ("gb18030", 10, UCM_GB)]:
        sources.append(("tiny-" + name, typ, text))
    with tempfile.TemporaryDirectory() as tmp:
        for name, typ, text in sources:
            src = os.path.join(tmp, name + ".ucm")
            out = os.path.join(tmp, name)
            with open(src, "wb") as f:
                f.write(text)
            subprocess.run([tool, "--type", str(typ), "-o", out, src], check=True,
                           stderr=subprocess.DEVNULL)
            with open(out, "rb") as f:
                image = f.read()
            for target in ("table", "dump"):
                write(target, name, image)
    # Copies of the full fixtures written by earlier versions of this script.
    for target in ("table", "dump"):
        for name in ("FIXSBCS", "FIXEBCDIC", "FIXGB18030", "FIXMBCS4"):
            old = os.path.join(CORPUS, target, "seed-" + name)
            if os.path.exists(old):
                os.remove(old)


def main():
    convert_seeds()
    mbstring_seeds()
    ucm_seeds()
    names_seeds()
    aliases_seeds()
    redirect_seeds()
    locale_seeds()
    loc_path_seeds()
    if len(sys.argv) > 1:
        table_seeds(sys.argv[1])


if __name__ == "__main__":
    main()
