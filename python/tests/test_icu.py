"""zel's codecs beside ICU for the code pages Python lacks.  The oracle is
the UCM text the build extracts from ICU's conversion API for each table
(<build>/tables/ucm, named by ZEL_UCM_DIR): every round trip (|0) must
decode and encode as ICU has it, whole runs of characters in one call, and
every fallback (|1 from Unicode, |3 to Unicode) go its one way."""
import os
import re

import pytest

import zel

UCM_DIR = os.environ.get("ZEL_UCM_DIR", "")
CODESETS = ["CP930", "CP933", "CP935", "CP937", "CP939", "CP1364", "CP1371", "CP1388",
            "CP1390", "CP1399", "CP1047", "CP277", "CP278", "CP280", "CP284", "CP285",
            "CP297", "CP871", "CP290", "CP420", "CP1025", "CP1097", "CP1112", "CP1122",
            "CP1123"] + ["CP%d" % n for n in range(1141, 1150)] + ["EUCTW", "SHIFTJIS"]
LINE = re.compile(r"^<U([0-9A-F]{4,6})>\s+((?:\\x[0-9A-F]{2})+)\s+\|([013])")


def round_trips(name, kind="0"):
    path = os.path.join(UCM_DIR, name + ".ucm")
    if not os.path.exists(path):
        pytest.skip("no ICU mapping data (ZEL_UCM_DIR) for " + name)
    out = []
    with open(path, encoding="ascii") as f:
        for line in f:
            m = LINE.match(line)
            if m and m.group(3) == kind:
                out.append((chr(int(m.group(1), 16)),
                            bytes(int(h, 16) for h in m.group(2).split("\\x")[1:])))
    return out


def ebcdic_lf(c, b):
    # Every EBCDIC table reads 0x15 and 0x25 as LF and writes LF as 0x15.
    return b in (b"\x15", b"\x25") or c in ("\n", "\x85")


@pytest.mark.parametrize("name", CODESETS)
def test_round_trips_equal_icu(name):
    pairs = round_trips(name)
    stateful = name in ("CP930", "CP933", "CP935", "CP937", "CP939", "CP1364", "CP1371",
                        "CP1388", "CP1390", "CP1399")
    ebcdic = name.startswith("CP") and name != "EUCTW" and name != "SHIFTJIS"
    if ebcdic:
        pairs = [(c, b) for c, b in pairs if not ebcdic_lf(c, b)]
    else:
        # Bytes below 0x80 of the ASCII-based tables are ASCII (the IBM PC
        # code pages' swap of 0x1A, 0x1C and 0x7F is not applied).
        pairs = [(c, b) for c, b in pairs if b[0] >= 0x80]
    single = [(c, b) for c, b in pairs if len(b) == 1]
    multi = [(c, b) for c, b in pairs if len(b) > 1]
    text = "".join(c for c, _ in single) + "".join(c for c, _ in multi)
    if stateful:
        data = b"".join(b for _, b in single) + b"\x0e" + b"".join(b for _, b in multi) + b"\x0f"
    else:
        data = b"".join(b for _, b in single) + b"".join(b for _, b in multi)
    if zel.decode(data, name) != text:
        bad = [(c, b) for c, b in pairs
               if zel.decode(b"\x0e" + b + b"\x0f" if stateful and len(b) > 1 else b, name) != c]
        assert bad == [], "%d decode differences, first %r" % (len(bad), bad[:10])
    if zel.encode(text, name) != data:
        bad = [(c, b) for c, b in pairs
               if zel.encode(c, name) != (b"\x0e" + b + b"\x0f" if stateful and len(b) > 1 else b)]
        assert bad == [], "%d encode differences, first %r" % (len(bad), bad[:10])


@pytest.mark.parametrize("name", CODESETS)
def test_fallbacks_equal_icu(name):
    """ICU's fallbacks: from Unicode (|1) each character writes the bytes,
    to Unicode (|3) the bytes read as the character."""
    stateful = name in ("CP930", "CP933", "CP935", "CP937", "CP939", "CP1364", "CP1371",
                        "CP1388", "CP1390", "CP1399")

    def native(b):
        return b"\x0e" + b + b"\x0f" if stateful and len(b) > 1 else b

    ascii_based = name in ("EUCTW", "SHIFTJIS")
    bad = []
    for c, b in round_trips(name, "1"):
        if ascii_based and b[0] < 0x80 or not ascii_based and (c in "\n\x85"):
            continue
        if zel.encode(c, name) != native(b):
            bad.append(("from", c, b))
    for c, b in round_trips(name, "3"):
        if ascii_based and b[0] < 0x80 or not ascii_based and b in (b"\x15", b"\x25"):
            continue
        if zel.decode(native(b), name) != c:
            bad.append(("to", c, b))
    assert bad == [], "%d differences, first %r" % (len(bad), bad[:10])


def test_codesets_lists_the_tables_with_aliases():
    sets = zel.codesets()
    for name in CODESETS + ["GB18030", "CP037", "UTF8"]:
        assert name in sets
    assert "IBM930" in sets["CP930"] and "1390" in sets["CP1390"]
    for table, aliases in sets.items():
        for a in [table] + aliases[:3]:
            assert zel.lookup("zel-" + a) is not None, a


def test_names_resolve_and_python_codecs_stay():
    import codecs
    # Python hands search functions the name with "-" as "_".
    assert codecs.lookup("zel-ibm-1390").name in ("zel-ibm-1390", "zel-ibm_1390")
    assert "é".encode("zel-shift_jis", "replace") == b"?"
    assert codecs.lookup("cp037").name == "cp037"
    assert zel.lookup("cp037") is None and zel.lookup("zel-no-such-codeset") is None
    with pytest.raises(LookupError):
        b"a".decode("zel-no-such-codeset")
