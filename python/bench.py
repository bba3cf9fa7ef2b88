#!/usr/bin/env python3
"""Decode and encode speed (MB/s of native bytes) of zel's codecs beside
Python's own, for cp037, shift_jis and gb18030: one 8 MB conversion
(bytes.decode / str.encode), and the same data through an incremental
decoder in 64 KiB chunks.  Run with the package importable, e.g.
PYTHONPATH=<build dir> python3 bench.py."""
import codecs
import os
import sys
import time

# The source directory's zel/ has no extension built into it: use the
# installed or built package.
_here = os.path.dirname(os.path.abspath(__file__))
sys.path = [p for p in sys.path if os.path.abspath(p or ".") != _here]
import zel  # noqa: E402

zel.register()

TEXTS = {
    "cp037": "The quick brown fox jumps over the lazy dog. 0123456789 ,.;:!?() ",
    "shift_jis": "日本語のテキストと ASCII text, 漢字かなカナ ｶﾀｶﾅ 0123 ",
    "gb18030": "中文文本与 ASCII text, 汉字简体繁體 0123 € é ",
}
SIZE = 8 << 20
CHUNK = 64 << 10


def best(fn, reps=5):
    t = min(_time(fn) for _ in range(reps))
    return t


def _time(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def main():
    print("| codeset | codec | decode MB/s | encode MB/s | incremental decode MB/s |")
    print("|---|---|---:|---:|---:|")
    for name, unit in TEXTS.items():
        text = unit * (SIZE // len(unit.encode(name)))
        data = text.encode(name)
        mb = len(data) / 1e6
        for label, codec in (("Python", name), ("zel", "zel-" + name)):
            assert data.decode(codec) == text and text.encode(codec) == data
            dec = best(lambda: data.decode(codec))
            enc = best(lambda: text.encode(codec))

            def inc():
                d = codecs.getincrementaldecoder(codec)()
                for i in range(0, len(data), CHUNK):
                    d.decode(data[i:i + CHUNK])
                d.decode(b"", True)
            incr = best(inc, 3)
            print("| %s | %s | %.0f | %.0f | %.0f |" % (name, label, mb / dec, mb / enc, mb / incr))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
