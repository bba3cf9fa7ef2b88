"""zel's codecs beside Python's own where both exist.  The tables carry
ICU's mappings; the differences that data has from Python's tables are
named below, and every other character must convert alike."""
import pytest

import zel

# Code points Python's codec and the table map differently, and why.
EBCDIC_LF = "EBCDIC 0x15 (NEL) reads as LF, and LF writes as 0x15: the library's rule for every EBCDIC table"
DIFFERENCES = {
    "cp037": {"decode": {b"\x15": EBCDIC_LF}, "encode": {"\n": EBCDIC_LF}},
    "cp500": {"decode": {b"\x15": EBCDIC_LF}, "encode": {"\n": EBCDIC_LF}},
    "cp1140": {"decode": {b"\x15": EBCDIC_LF}, "encode": {"\n": EBCDIC_LF}},
    "cp1252": {
        "decode": {bytes([b]): "ICU's code page 5348 maps the five bytes Python leaves undefined to C1 controls"
                   for b in (0x81, 0x8D, 0x8F, 0x90, 0x9D)},
        "encode": {chr(b): "the same five C1 controls, round trips in ICU's table"
                   for b in (0x81, 0x8D, 0x8F, 0x90, 0x9D)},
    },
    "gb18030": {
        "decode": {b"\xa8\xbc": "GB 18030-2005: 0xA8BC is U+1E3F, which Python's table (2000) has as U+E7C7"},
        "encode": {"\u1e3f": "GB 18030-2005's 0xA8BC", "\ue7c7": "GB 18030-2005 moved it to 0x8135F437"},
    },
}

# EUC-JP and Big5: ICU's tables are Microsoft's flavours (euc-jp-2007 with
# the NEC and IBM extension rows and Microsoft's choice for six JIS
# characters; windows-950-2000 with its private-use rows and the ETEN
# extensions), Python's the plain standards.  Too many code points to list
# one by one: each kind of difference is counted, and the counts are pinned.
def _kind(p, z, c=None):
    pua = (lambda s: isinstance(s, str) and len(s) >= 1 and 0xE000 <= ord(s[0]) < 0xF900)
    return ("python" if p is not None else "-") + "/" + (
        "zel" if z is not None else "-") + ("/pua" if pua(z) or pua(c) else "")


KINDS = {
    "euc_jp": {
        "decode": {
            ("-/zel", 1): (30, "C1 bytes 0x80-0x8D and 0x90-0xA0 read as C1 controls"),
            ("-/zel", 2): (3186, "NEC row 13, the IBM extension rows 0xF9-0xFC, user-defined rows (and C1 bytes before a byte)"),
            ("python/zel", 2): (6, "Microsoft's mapping of 〜 ‖ − ¢ £ ¬ (FULLWIDTH forms)"),
        },
        "encode": {
            "python/zel": (281, "characters Python writes in JIS X 0212 (0x8F) that the table writes in the NEC/IBM rows"),
            "-/zel": (203, "C1 controls, and the fullwidth and NEC/IBM characters round-tripping in the table"),
        },
    },
    "big5": {
        "decode": {
            ("-/zel", 1): (1, "0x80 reads as U+0080"),
            ("-/zel/pua", 1): (1, "0xFF reads as U+F8F8"),
            ("-/zel/pua", 2): (5968, "the user-defined rows 0x81-0xA0, 0xC6A1-0xC8FE, 0xFA-0xFE read as private use"),
            ("python/zel/pua", 2): (249, "0xC6A1-0xC7FC: Python's kana and Cyrillic extension, private use in the table"),
            ("-/zel", 2): (42, "the ETEN extension (0xF9D6-0xF9FE) and the Euro at 0xA3E1"),
            ("python/zel", 2): (11, "punctuation Microsoft maps otherwise (0xA145 ‧, 0xA14E ﹑, 0xA1C2 ¯, 0xA1E3 ～, ...)"),
        },
        "encode": {
            "-/zel/pua": (6218, "private-use characters round-tripping in the user-defined rows"),
            "python/-": (250, "kana and Cyrillic Python writes in 0xC6A1-0xC7FC"),
            "-/zel": (46, "the ETEN box drawing, the Euro and Microsoft's punctuation"),
            "python/zel": (7, "‾ and box drawing Microsoft writes in the ETEN rows"),
        },
    },
}


def py_decode(b, codec):
    try:
        return b.decode(codec)
    except UnicodeDecodeError:
        return None


def zel_decode(b, codec):
    try:
        return b.decode("zel-" + codec)
    except UnicodeDecodeError:
        return None


def py_encode(c, codec):
    try:
        return c.encode(codec)
    except UnicodeEncodeError:
        return None


def zel_encode(c, codec):
    try:
        return c.encode("zel-" + codec)
    except UnicodeEncodeError:
        return None


def sequences(codec):
    """Every single byte, and every two-byte sequence of the double-byte
    codecs' lead-byte ranges."""
    yield from (bytes([b]) for b in range(256))
    if codec in ("gb18030", "euc_jp", "big5"):
        for lead in range(0x81, 0xFF):
            for trail in range(0x40, 0xFF):
                yield bytes([lead, trail])


CODECS = ["cp037", "cp500", "cp1140", "cp1252", "gb18030", "euc_jp", "big5"]


@pytest.mark.parametrize("codec", ["euc_jp", "big5"])
def test_kinds_of_difference(codec):
    from collections import Counter
    dec = Counter()
    for b in sequences(codec):
        p, z = py_decode(b, codec), zel_decode(b, codec)
        if p != z:
            dec[(_kind(p, z), len(b))] += 1
    assert dict(dec) == {k: v[0] for k, v in KINDS[codec]["decode"].items()}
    enc = Counter()
    for i in range(0x10000):
        if 0xD800 <= i < 0xE000:
            continue
        c = chr(i)
        p, z = py_encode(c, codec), zel_encode(c, codec)
        if p == z or (p is None and z is not None and zel_decode(z, codec) != c):
            continue
        enc[_kind(p, z, c)] += 1
    assert dict(enc) == {k: v[0] for k, v in KINDS[codec]["encode"].items()}


@pytest.mark.parametrize("codec", CODECS)
def test_decode_equals_python(codec):
    if codec in KINDS:
        pytest.skip("counted by kind below")
    known = DIFFERENCES.get(codec, {}).get("decode", {})
    bad = []
    for b in sequences(codec):
        p, z = py_decode(b, codec), zel_decode(b, codec)
        if p != z and b not in known:
            bad.append((b, p, z))
    assert bad == [], "%d differences, first %r" % (len(bad), bad[:10])
    for b in known:
        assert py_decode(b, codec) != zel_decode(b, codec), "fixed: %r" % b


@pytest.mark.parametrize("codec", CODECS)
def test_encode_equals_python(codec):
    """Every BMP character (and for gb18030 a sample of the supplementary
    planes): the same bytes, or Python has none and the table has a
    fallback (bytes that do not read back as the character)."""
    if codec in KINDS:
        pytest.skip("counted by kind below")
    known = DIFFERENCES.get(codec, {}).get("encode", {})
    chars = [chr(c) for c in range(0x10000) if not 0xD800 <= c < 0xE000]
    if codec == "gb18030":
        chars += [chr(c) for c in range(0x10000, 0x110000, 997)]
    bad = []
    for c in chars:
        p, z = py_encode(c, codec), zel_encode(c, codec)
        if p == z or c in known:
            continue
        if p is None and z is not None and zel_decode(z, codec) != c:
            continue  # a fallback of ICU's table
        bad.append((c, p, z))
    assert bad == [], "%d differences, first %r" % (len(bad), bad[:10])


def test_supplementary_gb18030():
    s = "a\U0001F600b\U00010000\U0010FFFF"
    assert s.encode("zel-gb18030") == s.encode("gb18030")
    assert s.encode("gb18030").decode("zel-gb18030") == s
    assert zel.decode(s.encode("utf-8"), "UTF-8") == s


def test_supplementary_absent_is_unmapped():
    with pytest.raises(UnicodeEncodeError) as e:
        "ab\U0001F600c".encode("zel-cp037")
    assert (e.value.start, e.value.end) == (2, 3)
    assert "ab\U0001F600c".encode("zel-cp037", "ignore") == "abc".encode("cp037")
