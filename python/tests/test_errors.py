"""The errors modes: strict (the exception names the bad range), replace
(the codeset's substitution), ignore, and handlers registered with
codecs.register_error."""
import codecs

import pytest

import zel

# (codeset, bytes, start, end): one bad character in each.
BAD_BYTES = [
    ("shift_jis", b"ab\x81\x20cd", 2, 3),        # a lead byte before a byte that starts a character
    ("shift_jis", b"ab\xa0cd", 2, 3),             # a byte that starts nothing
    ("gb18030", b"ab\x81\x30\x81cd", 2, 3),       # a four-byte sequence broken
    ("utf-8", b"ab\xe0\x80\xafcd", 2, 3),         # maximal subpart: three errors, the first here
    ("cp930", b"\xc1\x0e\x45\x41\x41\xff\x0f", 4, 6),  # a double-byte pair the structure forbids
    ("shift_jis", b"ab\x82", 2, 3),               # cut off by the end
]


@pytest.mark.parametrize("codeset,data,start,end", BAD_BYTES)
def test_strict_decode_names_the_range(codeset, data, start, end):
    with pytest.raises(UnicodeDecodeError) as e:
        data.decode("zel-" + codeset)
    assert (e.value.start, e.value.end) == (start, end)
    assert e.value.object == data
    # Python hands search functions the name with "-" as "_".
    assert e.value.encoding.replace("_", "-") == "zel-" + codeset.replace("_", "-")
    with pytest.raises(UnicodeDecodeError):
        zel.decode(data, codeset)


@pytest.mark.parametrize("codeset,data,start,end", BAD_BYTES)
def test_ignore_and_replace_and_handlers_decode(codeset, data, start, end):
    ign = zel.decode(data, codeset, "ignore")
    rep = zel.decode(data, codeset, "replace")
    head = zel.decode(data[:start], codeset, "strict")
    assert rep.startswith(head) and ign.startswith(head)
    assert rep[len(head)] == "?"
    assert len(rep) > len(ign)
    bs = data.decode("zel-" + codeset, "backslashreplace")
    assert ("\\x%02x" % data[start]) in bs
    if min(data[start:end]) >= 0x80:  # surrogateescape refuses ASCII bytes
        sur = data.decode("zel-" + codeset, "surrogateescape")
        assert sur[len(head)] == chr(0xDC00 + data[start])


def test_replace_equals_the_library_substitution():
    # In the substituting mode the library writes U+003F for every bad character.
    assert zel.decode(b"a\xa0b", "shift_jis", "replace") == "a?b"
    assert zel.decode(b"a\xe0\x80\xafb", "UTF-8", "replace") == "a???b"
    assert zel.encode("a\u20acb", "cp037", "replace") == b"\x81\x6f\x82"
    assert zel.encode("A\u20ac", "shift_jis", "replace") == b"A?"
    # a double-byte run substitutes with the double-byte substitution
    sub = zel.encode("日\U0001F600本", "cp930", "replace")
    # the library's substitution for a character no table has: the
    # single-byte question mark, leaving the double-byte run for it
    assert sub.decode("zel-cp930") == "日?本"


ENCODE_CASES = [
    ("cp037", "ab\u20accd", 2, 3),
    ("cp930", "日本\u20ac語", 2, 3),
    ("shift_jis", "a\U0001F600b", 1, 2),
    ("gb18030", "a\ud800b", 1, 2),                 # a lone surrogate
    ("cp1390", "x\U00020000y", 1, 2),
]


@pytest.mark.parametrize("codeset,text,start,end", ENCODE_CASES)
def test_encode_errors(codeset, text, start, end):
    with pytest.raises(UnicodeEncodeError) as e:
        text.encode("zel-" + codeset)
    assert (e.value.start, e.value.end) == (start, end) and e.value.object == text
    clean = text[:start] + text[end:]
    assert text.encode("zel-" + codeset, "ignore") == clean.encode("zel-" + codeset)
    xml = text.encode("zel-" + codeset, "xmlcharrefreplace")
    ref = "&#%d;" % ord(text[start])
    assert xml == (text[:start] + ref + text[end:]).encode("zel-" + codeset)
    assert text.encode("zel-" + codeset, "replace").decode("zel-" + codeset).count("?") <= 1


def test_registered_handler_with_position():
    seen = []

    def handler(exc):
        seen.append((type(exc).__name__, exc.start, exc.end))
        if isinstance(exc, UnicodeDecodeError):
            return ("<%d>" % (exc.end - exc.start), exc.end)
        return (b"??", exc.end)

    codecs.register_error("zel-test", handler)
    assert b"a\xa0b\xa0".decode("zel-shift_jis", "zel-test") == "a<1>b<1>"
    assert "x\u20acy".encode("zel-cp037", "zel-test") == b"\xa7??\xa8"
    assert seen == [("UnicodeDecodeError", 1, 2), ("UnicodeDecodeError", 3, 4),
                    ("UnicodeEncodeError", 1, 2)]


def test_incremental_errors_across_chunks():
    dec = codecs.getincrementaldecoder("zel-shift_jis")("replace")
    assert dec.decode(b"a\x82") == "a"
    assert dec.decode(b"\xa0\x82") == "\u3042"
    assert dec.decode(b"", final=True) == "?"
    enc = codecs.getincrementalencoder("zel-cp930")("strict")
    enc.encode("日")
    with pytest.raises(UnicodeEncodeError):
        enc.encode("\u20ac")


def test_surrogate_code_points_are_never_a_pair():
    # Two surrogate code points side by side are two ill-formed characters,
    # as in Python's codecs, not one supplementary character.
    for text in ("a\ud83d\ude00b", "a\ud800", "\udc00"):
        assert text.encode("zel-gb18030", "ignore") == text.encode("gb18030", "ignore")
        assert text.encode("zel-gb18030", "replace") == text.encode("gb18030", "replace")
        with pytest.raises(UnicodeEncodeError) as e:
            text.encode("zel-gb18030")
        first = min(i for i, c in enumerate(text) if "\ud800" <= c <= "\udfff")
        assert (e.value.start, e.value.end) == (first, first + 1)
    assert "x\udcff".encode("zel-cp037", "surrogateescape") == b"\xa7\xff"
    assert "\U0001F600\ud800y".encode("zel-gb18030", "replace") == "\U0001F600?y".encode("gb18030")


def test_long_text_with_many_errors():
    # Every stop hands one character to the handler; the text around it is
    # converted a window at a time, so this stays linear, and the windows'
    # ends fall inside double-byte runs.
    text = "日本\u20ac" * 30000
    assert zel.encode(text, "cp930", "xmlcharrefreplace") == zel.encode("日本&#8364;" * 30000, "cp930")
    assert len(zel.decode(zel.encode(text, "cp930", "ignore"), "cp930")) == 60000
    sup = "a\U0001F600" * 50000
    assert zel.encode(sup, "gb18030") == sup.encode("gb18030")
    assert zel.encode(sup + "\ud800", "gb18030", "replace") == (sup + "?").encode("gb18030")
    data = b"\xa0" * 200000
    assert zel.decode(bytearray(data), "shift_jis", "surrogateescape") == "\udca0" * 200000
