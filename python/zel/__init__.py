"""Python codecs for every codeset the zel library opens.

zel.register() makes each one a codec named "zel-" + its name
(b.decode("zel-cp930")); zel.decode and zel.encode convert directly.
"""
import codecs
import os

from . import _zel

__all__ = ["register", "decode", "encode", "codesets", "IncrementalDecoder",
           "IncrementalEncoder", "lookup"]

_DONE, _PARTIAL, _MALFORMED, _UNMAPPED = 0, 2, 3, 4
_FAST = {"strict": 0, "replace": 1, "ignore": 2}
_REASON = {_MALFORMED: "ill-formed input", _UNMAPPED: "no mapping"}


def _errmode(errors):
    # strict and the registered handlers stop in C and come back here.
    return 1 if errors == "replace" else 2 if errors == "ignore" else 0


def _decode(coder, encoding, data, final, errors):
    """Decodes data (bytes-like) on coder; returns (text, consumed)."""
    mode = _errmode(errors)
    parts = []
    pos = 0
    obj = None
    while True:
        text, pos, status, bad = coder.decode(data, pos, final, mode)
        parts.append(text)
        if status == _DONE or status == _PARTIAL:
            return "".join(parts), pos
        if obj is None:
            obj = data if isinstance(data, bytes) else bytes(data)
        exc = UnicodeDecodeError(encoding, obj, pos, pos + bad, _REASON[status])
        if errors == "strict":
            raise exc
        repl, newpos = codecs.lookup_error(errors)(exc)
        if not isinstance(repl, str):
            raise TypeError("decoding error handler must return (str, int) tuple")
        parts.append(repl)
        if newpos < 0:
            newpos += len(data)
        if not 0 <= newpos <= len(data):
            raise IndexError("position %d from error handler out of bounds" % newpos)
        pos = newpos


def _encode(coder, encoding, text, final, errors):
    """Encodes text on coder; returns bytes."""
    mode = _errmode(errors)
    parts = []
    pos = 0
    while True:
        out, pos, status, bad = coder.encode(text, pos, final, mode)
        parts.append(out)
        if status == _DONE:
            return b"".join(parts)
        exc = UnicodeEncodeError(encoding, text, pos, pos + bad, _REASON[status])
        if errors == "strict":
            raise exc
        repl, newpos = codecs.lookup_error(errors)(exc)
        if isinstance(repl, str):
            # A replacement string is encoded strictly, in the same shift state.
            repl = _encode(coder, encoding, repl, False, "strict")
        parts.append(bytes(repl))
        if newpos < 0:
            newpos += len(text)
        if not 0 <= newpos <= len(text):
            raise IndexError("position %d from error handler out of bounds" % newpos)
        pos = newpos


# One-shot conversions reuse descriptors: opening one costs more than
# converting a short string.  A descriptor goes back to its pool in the
# initial shift state; list.pop and list.append are atomic, so threads never
# share one.
_pools = {}


def _take(codeset):
    pool = _pools.get(codeset)
    if pool:
        try:
            return pool.pop()
        except IndexError:
            pass
    return _zel.Coder(codeset)


def _give(codeset, coder):
    coder.set_state(0, 0)
    pool = _pools.setdefault(codeset, [])
    if len(pool) < 8:
        pool.append(coder)


def decode(data, codeset, errors="strict"):
    """Decodes bytes in codeset to str."""
    coder = _take(codeset)
    try:
        return _decode(coder, "zel-" + codeset, data, True, errors)[0]
    finally:
        _give(codeset, coder)


def encode(text, codeset, errors="strict"):
    """Encodes str to bytes in codeset."""
    coder = _take(codeset)
    try:
        return _encode(coder, "zel-" + codeset, text, True, errors)
    finally:
        _give(codeset, coder)


class IncrementalDecoder(codecs.IncrementalDecoder):
    """One descriptor per decoder: its shift state and the bytes of a
    character cut off by a chunk's end carry over to the next chunk."""
    codeset = None

    def __init__(self, errors="strict"):
        super().__init__(errors)
        self._coder = _zel.Coder(self.codeset)
        self._pending = b""

    def decode(self, input, final=False):
        data = self._pending + bytes(input) if self._pending else input
        text, used = _decode(self._coder, "zel-" + self.codeset, data, final, self.errors)
        self._pending = bytes(data[used:])
        return text

    def reset(self):
        self._pending = b""
        self._coder.set_state(0, self._coder.get_state()[1])

    def getstate(self):
        return (self._pending, self._coder.get_state()[0])

    def setstate(self, state):
        self._pending = state[0]
        self._coder.set_state(state[1], self._coder.get_state()[1])


class IncrementalEncoder(codecs.IncrementalEncoder):
    """final=True closes an open double-byte run (writes its shift-in)."""
    codeset = None

    def __init__(self, errors="strict"):
        super().__init__(errors)
        self._coder = _zel.Coder(self.codeset)

    def encode(self, input, final=False):
        return _encode(self._coder, "zel-" + self.codeset, input, final, self.errors)

    def reset(self):
        self._coder.set_state(self._coder.get_state()[0], 0)

    def getstate(self):
        return self._coder.get_state()[1]

    def setstate(self, state):
        self._coder.set_state(self._coder.get_state()[0], state)


_cache = {}


def _codec_info(codeset):
    key = codeset.lower()
    info = _cache.get(key)
    if info is not None:
        return info
    try:
        _zel.Coder(codeset)
    except LookupError:
        return None
    name = "zel-" + codeset.lower()
    ns = {"codeset": codeset}
    dec = type("IncrementalDecoder", (IncrementalDecoder,), ns)
    enc = type("IncrementalEncoder", (IncrementalEncoder,), ns)

    def c_encode(text, errors="strict"):
        return encode(text, codeset, errors), len(text)

    def c_decode(data, errors="strict"):
        return decode(data, codeset, errors), len(data)

    class StreamWriter(codecs.StreamWriter):
        def __init__(self, stream, errors="strict"):
            super().__init__(stream, errors)
            self._enc = enc(errors)

        def encode(self, text, errors="strict"):
            return self._enc.encode(text), len(text)

        def reset(self):
            self.stream.write(self._enc.encode("", True))
            self._enc.reset()

    class StreamReader(codecs.StreamReader):
        def __init__(self, stream, errors="strict"):
            super().__init__(stream, errors)
            self._dec = dec(errors)

        def decode(self, data, errors="strict"):
            text = self._dec.decode(data)
            return text, len(data)

    info = codecs.CodecInfo(c_encode, c_decode, streamreader=StreamReader,
                            streamwriter=StreamWriter, incrementalencoder=enc,
                            incrementaldecoder=dec, name=name)
    _cache[key] = info
    return info


def lookup(name):
    """The codec search function: "zel-NAME" (or "zel_NAME") for every NAME
    the library resolves; None for anything else."""
    n = name.lower()
    if not (n.startswith("zel-") or n.startswith("zel_")) or len(n) <= 4:
        return None
    return _codec_info(name[4:])


_registered = False


def register():
    """Adds the zel codecs to Python's codec search, once."""
    global _registered
    if not _registered:
        codecs.register(lookup)
        _registered = True


_MARKERS = {"aliases", "sources", "930variant"}


def codesets():
    """What zel can open: a dict of table name -> sorted list of aliases,
    from every directory of the table search but the working directory
    (which the library tries last), plus the built-in UTF-8."""
    tables = {}
    aliases = {}
    for d in _zel.table_dirs().splitlines():
        if d == "./":
            continue  # the working directory's files are not codesets
        try:
            names = os.listdir(d)
        except OSError:
            continue
        for n in names:
            if n in _MARKERS or not n.isalnum() or not n.isupper() and not n.isdigit():
                continue
            if os.path.isfile(os.path.join(d, n)):
                tables.setdefault(n, set())
        try:
            with open(os.path.join(d, "aliases"), encoding="ascii", errors="replace") as f:
                for line in f:
                    w = line.split()
                    if len(w) >= 2 and not w[0].startswith("#"):
                        aliases.setdefault(w[0], w[1])
        except OSError:
            pass
    tables.setdefault("UTF8", set())
    for alias, table in aliases.items():
        if table in tables and alias != table:
            tables[table].add(alias)
    return {t: sorted(a) for t, a in sorted(tables.items())}
