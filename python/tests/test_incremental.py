"""Incremental decoding and encoding: at every split of the input the
result equals the one-shot conversion; shift states and characters cut by
a chunk's end carry over; final=True closes the shift state."""
import codecs
import io

import pytest

import zel

SAMPLES = {
    "cp930": "ABC 日本語のテキスト 123 ｶﾀｶﾅ xyz 漢字\n次の行",
    "cp1390": "Euro € 日本 ABC 漢字かな",
    "cp933": "한국어 텍스트 abc 漢字",
    "cp935": "中文文本 abc 汉字",
    "cp937": "中文繁體 abc 漢字",
    "cp1364": "한국어 abc",
    "cp1388": "中文 abc",
    "shift_jis": "日本語 ｶﾀｶﾅ abc",
    "gb18030": "中文 \U0001F600 € abc \u00e9",
    "euc_tw": "中文繁體 abc",
    "euc_jp": "日本語 abc ｶﾅ",
    "cp037": "Hello, world! 123",
    "utf-8": "héllo \U0001F600 日本",
}


@pytest.mark.parametrize("codeset", sorted(SAMPLES))
def test_decode_at_every_split(codeset):
    text = SAMPLES[codeset]
    data = zel.encode(text, codeset)
    assert zel.decode(data, codeset) == text
    for i in range(len(data) + 1):
        for j in range(i, len(data) + 1):
            dec = codecs.getincrementaldecoder("zel-" + codeset)()
            got = dec.decode(data[:i]) + dec.decode(data[i:j]) + dec.decode(data[j:], final=True)
            assert got == text, (i, j)


@pytest.mark.parametrize("codeset", sorted(SAMPLES))
def test_encode_at_every_split(codeset):
    text = SAMPLES[codeset]
    data = zel.encode(text, codeset)
    for i in range(len(text) + 1):
        enc = codecs.getincrementalencoder("zel-" + codeset)()
        got = enc.encode(text[:i]) + enc.encode(text[i:]) + enc.encode("", final=True)
        assert got == data, i


def test_final_closes_the_shift_state():
    nichi = zel.encode("日", "cp930")
    assert len(nichi) == 4 and nichi[0] == 0x0E and nichi[3] == 0x0F
    enc = codecs.getincrementalencoder("zel-cp930")()
    assert enc.encode("A日") == b"\xc1" + nichi[:3]
    assert enc.encode("", final=True) == b"\x0f"
    dec = codecs.getincrementaldecoder("zel-cp930")()
    assert dec.decode(nichi[:2]) == ""
    assert dec.decode(nichi[2:3]) == "日"
    assert dec.decode(b"", final=True) == ""
    # A new decoder starts single-byte.
    assert codecs.getincrementaldecoder("zel-cp930")().decode(b"\xc1", True) == "A"


def test_cut_character_at_the_end_is_an_error():
    dec = codecs.getincrementaldecoder("zel-cp930")()
    assert dec.decode(b"\xc1\x0e\x45") == "A"
    with pytest.raises(UnicodeDecodeError) as e:
        dec.decode(b"", final=True)
    assert (e.value.start, e.value.end) == (0, 1)


def test_iterdecode_and_textiowrapper(tmp_path):
    text = (SAMPLES["cp930"] + "\n") * 500
    data = zel.encode(text, "cp930")
    chunks = [data[i:i + 7] for i in range(0, len(data), 7)]
    assert "".join(codecs.iterdecode(chunks, "zel-cp930")) == text
    assert b"".join(codecs.iterencode(text.splitlines(True), "zel-cp930")) == data
    w = io.TextIOWrapper(io.BytesIO(data), encoding="zel-cp930", newline="")
    w._CHUNK_SIZE = 5
    assert w.read() == text
    path = tmp_path / "extract.txt"
    path.write_bytes(data)
    with open(path, encoding="zel-cp930", newline="") as f:
        lines = list(f)
    assert "".join(lines) == text and len(lines) == 500 * 2
    with open(path, "w", encoding="zel-cp1390", newline="") as f:
        f.write(SAMPLES["cp1390"])
    assert path.read_bytes().decode("zel-cp1390") == SAMPLES["cp1390"]


def test_tell_and_seek_keep_the_shift_state(tmp_path):
    text = "ABC日本語\nDEF漢字\n"
    path = tmp_path / "x.txt"
    path.write_bytes(zel.encode(text, "cp930"))
    with open(path, encoding="zel-cp930", newline="") as f:
        f.read(4)
        pos = f.tell()
        rest = f.read()
        f.seek(pos)
        assert f.read() == rest == text[4:]
