"""A 200 MB stateful EBCDIC stream decoded and encoded in bounded memory:
the data is made on the fly, in chunks whose ends fall inside characters
and inside double-byte runs."""
import codecs
import resource

import zel

UNIT_TEXT = "ABC 日本語のテキスト 123 ｶﾀｶﾅ\n" * 8
UNIT = zel.encode(UNIT_TEXT, "cp930")
TOTAL = 200 * 1000 * 1000
CHUNK = 1 << 20 | 7  # odd: every chunk ends somewhere else in the unit


def chunks(units):
    """units copies of UNIT, as chunks of CHUNK bytes."""
    reps = CHUNK // len(UNIT) + 2
    buf = UNIT * reps
    total = units * len(UNIT)
    pos = 0
    while pos < total:
        n = min(CHUNK, total - pos)
        off = pos % len(UNIT)
        yield buf[off:off + n]
        pos += n


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def test_200_mb_in_bounded_memory():
    units = TOTAL // len(UNIT)
    before = peak_mb()
    chars = 0
    lines = 0
    out_bytes = 0
    enc = codecs.getincrementalencoder("zel-cp930")()
    for text in codecs.iterdecode(chunks(units), "zel-cp930"):
        chars += len(text)
        lines += text.count("\n")
        if chars <= 4 * CHUNK:  # the encoder over the first few megabytes
            out_bytes += len(enc.encode(text))
    out_bytes += len(enc.encode("", final=True))
    assert chars == units * len(UNIT_TEXT)
    assert lines == units * 8
    assert out_bytes > 0
    # A chunk of text and its bytes, a few times over, and nothing that grows
    # with the stream.
    assert peak_mb() - before < 64, "peak RSS grew by %.0f MB" % (peak_mb() - before)
