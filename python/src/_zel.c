/* _zel: the C part of the zel package.  A Coder holds one descriptor in the
 * stopping mode, so one Coder serves one conversion (its shift state moves
 * with it).  decode and encode convert from a position and return at the
 * end of the input or at the first character that needs an error handler;
 * "replace" and "ignore" are handled here without returning. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <string.h>
#include <zel.h>

enum { ERR_STOP = 0, ERR_REPLACE = 1, ERR_IGNORE = 2 };

typedef struct {
  PyObject_HEAD cs_t *cs;
  int owned; /* 0: a private copy of a built-in descriptor */
} Coder;

static void coder_release(Coder *self) {
  if (!self->cs) return;
  if (self->owned) zel_cs_free(self->cs);
  else PyMem_Free(self->cs);
  self->cs = NULL;
}

static int coder_init(Coder *self, PyObject *args, PyObject *kw) {
  const char *name;
  static char *kwlist[] = {"name", NULL};
  if (!PyArg_ParseTupleAndKeywords(args, kw, "s", kwlist, &name)) return -1;
  coder_release(self);
  cs_t *cs = zel_cs_new(name);
  if (!cs) {
    PyErr_Format(PyExc_LookupError, "zel: no codeset %s", name);
    return -1;
  }
  self->owned = 1;
  if (cs == utf8_cs || cs == os_cs) {
    /* The built-in descriptors are shared: this coder works on a copy of
     * its own, so that its mode and shift state are its own. */
    cs_t *copy = PyMem_Malloc(sizeof *copy);
    if (!copy) {
      PyErr_NoMemory();
      return -1;
    }
    *copy = *cs;
    cs = copy;
    self->owned = 0;
  }
  zel_cs_set_mode(cs, ZEL_STOP);
  self->cs = cs;
  return 0;
}

static void coder_dealloc(Coder *self) {
  coder_release(self);
  Py_TYPE(self)->tp_free((PyObject *)self);
}

/* UCS-2 units to a str: surrogate pairs become one code point. */
static PyObject *ucs2_to_str(const ucs2_t *u, Py_ssize_t n) {
  for (Py_ssize_t i = 0; i < n; i++)
    if ((u[i] & 0xF800) == 0xD800) {
      int bo = -1; /* host order: little-endian on the machines we build for */
#if PY_BIG_ENDIAN
      bo = 1;
#endif
      return PyUnicode_DecodeUTF16((const char *)u, n * 2, "surrogatepass", &bo);
    }
  return PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, u, n);
}

/* Converts a bad range [p, p+len) in the substituting mode: the codeset's
 * own substitution, with the shift state moving as it would. */
static int to_substitute(cs_t *cs, const char *p, size_t len, ucs2_t **o, size_t *oleft) {
  zel_cs_set_mode(cs, ZEL_SUBSTITUTE);
  size_t l = len;
  int st = zel_to_ucs2_r(cs, &p, &l, o, oleft);
  zel_cs_set_mode(cs, ZEL_STOP);
  if (st == CONV_PARTIAL && *oleft) { /* cut off by the end: one question mark */
    *(*o)++ = 0x3F;
    --*oleft;
  }
  return st;
}

/* decode(data, pos, final, errmode) -> (text, pos, status, badlen)
 * status: 0 done (every byte consumed, and with final the state closed),
 * 2 partial (bytes from pos begin a character; keep them for the next call),
 * 3 malformed / 4 unmapped at pos, badlen bytes long. */
static PyObject *coder_decode(Coder *self, PyObject *args) {
  Py_buffer buf;
  Py_ssize_t pos;
  int final, errmode;
  if (!PyArg_ParseTuple(args, "y*npi", &buf, &pos, &final, &errmode)) return NULL;
  if (pos < 0 || pos > buf.len) {
    PyBuffer_Release(&buf);
    PyErr_SetString(PyExc_ValueError, "position out of range");
    return NULL;
  }
  /* Each byte gives at most one unit, a four-byte sequence two; grown when
   * full, so a call that stops early allocates little. */
  size_t cap = (size_t)(buf.len - pos < 65536 ? buf.len - pos : 65536) + 16;
  ucs2_t *out = PyMem_RawMalloc(cap * sizeof(ucs2_t));
  if (!out) {
    PyBuffer_Release(&buf);
    return PyErr_NoMemory();
  }
  ucs2_t *o = out;
  size_t oleft = cap;
  const char *base = (const char *)buf.buf;
  const char *p = base + pos;
  size_t left = (size_t)(buf.len - pos);
  int st;
  unsigned badlen = 0;
  Py_BEGIN_ALLOW_THREADS for (;;) {
    st = zel_to_ucs2_r(self->cs, &p, &left, &o, &oleft);
    if (st == CONV_DONE && final) {
      const char *end = NULL;
      size_t zero = 0;
      st = zel_to_ucs2_r(self->cs, &end, &zero, &o, &oleft);
    }
    if (st == CONV_FULL) {
      size_t used = (size_t)(o - out);
      size_t ncap = cap * 2 + 16;
      ucs2_t *n = PyMem_RawRealloc(out, ncap * sizeof(ucs2_t));
      if (!n) {
        st = -1;
        break;
      }
      out = n;
      cap = ncap;
      o = out + used;
      oleft = cap - used;
      continue;
    }
    if (st == CONV_PARTIAL && final) {
      st = ZEL_CONV_MALFORMED;
      self->cs->bad_length = (uint8_t)(left > 255 ? 255 : left);
    }
    if (st == ZEL_CONV_MALFORMED || st == ZEL_CONV_UNMAPPED) {
      badlen = self->cs->bad_length ? self->cs->bad_length : 1;
      if (badlen > left) badlen = (unsigned)left;
      if (badlen == 0) {
        st = CONV_DONE;
        break;
      } /* nothing left to name */
      if (errmode == ERR_IGNORE) {
        p += badlen;
        left -= badlen;
        continue;
      }
      if (errmode == ERR_REPLACE) {
        if (oleft < 8) { /* room for the substitution */
          size_t used = (size_t)(o - out);
          size_t ncap = cap * 2 + 16;
          ucs2_t *n = PyMem_RawRealloc(out, ncap * sizeof(ucs2_t));
          if (!n) {
            st = -1;
            break;
          }
          out = n;
          cap = ncap;
          o = out + used;
          oleft = cap - used;
        }
        to_substitute(self->cs, p, badlen, &o, &oleft);
        p += badlen;
        left -= badlen;
        continue;
      }
    }
    break;
  }
  Py_END_ALLOW_THREADS PyBuffer_Release(&buf);
  if (st < 0) {
    PyMem_RawFree(out);
    return PyErr_NoMemory();
  }
  PyObject *text = ucs2_to_str(out, o - out);
  PyMem_RawFree(out);
  if (!text) return NULL;
  return Py_BuildValue("(NniI)", text, (Py_ssize_t)(p - base), st, badlen);
}

/* Code points of text from pos to UCS-2 units; idx[i] is the code point
 * index of unit i (filled only when the text has supplementary
 * characters, else null). */
static ucs2_t *str_to_ucs2(PyObject *text, Py_ssize_t pos, size_t *nunits, Py_ssize_t **idx) {
  Py_ssize_t len = PyUnicode_GET_LENGTH(text);
  int kind = PyUnicode_KIND(text);
  const void *data = PyUnicode_DATA(text);
  Py_ssize_t n = len - pos;
  size_t units = (size_t)n;
  *idx = NULL;
  if (kind == PyUnicode_4BYTE_KIND) {
    const Py_UCS4 *d = (const Py_UCS4 *)data;
    for (Py_ssize_t i = pos; i < len; i++) units += d[i] > 0xFFFF;
  }
  ucs2_t *u = PyMem_Malloc((units + 1) * sizeof(ucs2_t));
  if (!u) return NULL;
  if (kind == PyUnicode_1BYTE_KIND) {
    const Py_UCS1 *d = (const Py_UCS1 *)data + pos;
    for (Py_ssize_t i = 0; i < n; i++) u[i] = d[i];
  } else if (kind == PyUnicode_2BYTE_KIND) {
    memcpy(u, (const Py_UCS2 *)data + pos, (size_t)n * 2);
  } else {
    const Py_UCS4 *d = (const Py_UCS4 *)data;
    if (units != (size_t)n) {
      *idx = PyMem_Malloc((units + 1) * sizeof(Py_ssize_t));
      if (!*idx) {
        PyMem_Free(u);
        return NULL;
      }
    }
    size_t k = 0;
    for (Py_ssize_t i = pos; i < len; i++) {
      Py_UCS4 c = d[i];
      if (c > 0xFFFF) {
        c -= 0x10000;
        if (*idx) (*idx)[k] = i;
        u[k++] = (ucs2_t)(0xD800 + (c >> 10));
        if (*idx) (*idx)[k] = i;
        u[k++] = (ucs2_t)(0xDC00 + (c & 0x3FF));
      } else {
        if (*idx) (*idx)[k] = i;
        u[k++] = (ucs2_t)c;
      }
    }
    if (*idx) (*idx)[k] = len;
  }
  *nunits = units;
  return u;
}

static int grow_bytes(char **out, size_t *cap, char **o, size_t *oleft) {
  size_t used = (size_t)(*o - *out);
  size_t ncap = *cap * 2 + 16;
  char *n = PyMem_Realloc(*out, ncap);
  if (!n) return -1;
  *out = n;
  *cap = ncap;
  *o = n + used;
  *oleft = ncap - used;
  return 0;
}

/* The index of the first surrogate code point of text in [pos, end), or
 * end.  Python's strings hold lone surrogates as code points of their own:
 * two of them side by side are not a pair, so each is converted alone
 * (ill-formed) rather than handed to the library as UCS-2. */
static Py_ssize_t first_surrogate(PyObject *text, Py_ssize_t pos, Py_ssize_t end) {
  int kind = PyUnicode_KIND(text);
  const void *data = PyUnicode_DATA(text);
  if (kind == PyUnicode_1BYTE_KIND) return end;
  for (Py_ssize_t i = pos; i < end; i++) {
    Py_UCS4 c = PyUnicode_READ(kind, data, i);
    if (c >= 0xD800 && c <= 0xDFFF) return i;
  }
  return end;
}

/* Code points converted to UCS-2 at a time: a stop costs no more than one
 * window, however long the text. */
#define ENCODE_WINDOW 4096

/* encode(text, pos, final, errmode) -> (bytes, pos, status, badlen), the
 * positions in code points; status as for decode (never partial: a lone
 * surrogate is malformed). */
static PyObject *coder_encode(Coder *self, PyObject *args) {
  PyObject *text;
  Py_ssize_t pos;
  int final, errmode;
  if (!PyArg_ParseTuple(args, "Unpi", &text, &pos, &final, &errmode)) return NULL;
  Py_ssize_t len = PyUnicode_GET_LENGTH(text);
  if (pos < 0 || pos > len) {
    PyErr_SetString(PyExc_ValueError, "position out of range");
    return NULL;
  }
  /* Grown when full: a call that stops early touches little. */
  size_t cap = (size_t)(len - pos < ENCODE_WINDOW ? len - pos : ENCODE_WINDOW) * 2 + 16;
  char *out = PyMem_Malloc(cap);
  if (!out) return PyErr_NoMemory();
  char *o = out;
  size_t oleft = cap;
  int st = CONV_DONE;
  Py_ssize_t cbad = 0;
  /* One segment at a time: the code points up to the next surrogate, at
   * most a window of them. */
  for (;;) {
    Py_ssize_t wend = len - pos > ENCODE_WINDOW ? pos + ENCODE_WINDOW : len;
    Py_ssize_t limit = first_surrogate(text, pos, wend);
    PyObject *seg =
        limit == len && pos == 0 ? (Py_INCREF(text), text) : PyUnicode_Substring(text, pos, limit);
    if (!seg) {
      PyMem_Free(out);
      return NULL;
    }
    size_t nunits;
    Py_ssize_t *idx;
    ucs2_t *u = str_to_ucs2(seg, 0, &nunits, &idx);
    Py_DECREF(seg);
    if (!u) {
      PyMem_Free(out);
      return PyErr_NoMemory();
    }
    const ucs2_t *p = u;
    size_t left = nunits;
    int seg_final = final && limit == len;
    unsigned badlen = 0;
    for (;;) {
      st = zel_from_ucs2_r(self->cs, &p, &left, &o, &oleft);
      if (st == CONV_DONE && seg_final) {
        const ucs2_t *end = NULL;
        size_t zero = 0;
        st = zel_from_ucs2_r(self->cs, &end, &zero, &o, &oleft);
      }
      if (st == CONV_FULL) {
        if (grow_bytes(&out, &cap, &o, &oleft)) {
          st = -1;
          break;
        }
        continue;
      }
      if (st == CONV_PARTIAL) { /* cannot happen: the segment holds no surrogate */
        st = ZEL_CONV_MALFORMED;
        self->cs->bad_length = 1;
      }
      if (st == ZEL_CONV_MALFORMED || st == ZEL_CONV_UNMAPPED) {
        badlen = self->cs->bad_length ? self->cs->bad_length : 1;
        if (badlen > left) badlen = (unsigned)left;
        if (badlen == 0) {
          st = CONV_DONE;
          break;
        } /* nothing left to name */
        if (errmode == ERR_IGNORE) {
          p += badlen;
          left -= badlen;
          continue;
        }
        if (errmode == ERR_REPLACE) {
          while (oleft < 16)
            if (grow_bytes(&out, &cap, &o, &oleft)) {
              st = -1;
              break;
            }
          if (st < 0) break;
          const ucs2_t *q = p;
          size_t l = badlen;
          zel_cs_set_mode(self->cs, ZEL_SUBSTITUTE);
          zel_from_ucs2_r(self->cs, &q, &l, &o, &oleft);
          zel_cs_set_mode(self->cs, ZEL_STOP);
          p += badlen;
          left -= badlen;
          continue;
        }
      }
      break;
    }
    Py_ssize_t k = (Py_ssize_t)(p - u);
    Py_ssize_t at = pos + (idx ? idx[k] : k);
    if (st != CONV_DONE && st >= 0) {
      cbad = idx ? idx[k + badlen] - idx[k] : (Py_ssize_t)badlen;
      if (cbad == 0) cbad = 1;
    }
    PyMem_Free(u);
    PyMem_Free(idx);
    if (st < 0) {
      PyMem_Free(out);
      return PyErr_NoMemory();
    }
    pos = at;
    if (st != CONV_DONE || limit == len) break;
    if (limit == wend) continue; /* the window's end, not a surrogate */
    /* A surrogate code point at pos (== limit): ill-formed. */
    if (errmode == ERR_STOP) {
      st = ZEL_CONV_MALFORMED;
      cbad = 1;
      break;
    }
    if (errmode == ERR_REPLACE) {
      /* the codeset's substitution for ill-formed input, as the library
       * writes it for a lone low surrogate */
      static const ucs2_t lone = 0xDFFF;
      const ucs2_t *q = &lone;
      size_t l = 1;
      while (oleft < 16)
        if (grow_bytes(&out, &cap, &o, &oleft)) {
          PyMem_Free(out);
          return PyErr_NoMemory();
        }
      zel_cs_set_mode(self->cs, ZEL_SUBSTITUTE);
      zel_from_ucs2_r(self->cs, &q, &l, &o, &oleft);
      zel_cs_set_mode(self->cs, ZEL_STOP);
    }
    pos++;
  }
  PyObject *res = PyBytes_FromStringAndSize(out, o - out);
  PyMem_Free(out);
  if (!res) return NULL;
  return Py_BuildValue("(NniI)", res, pos, st, (unsigned)cbad);
}

static PyObject *coder_get_state(Coder *self, PyObject *noargs) {
  (void)noargs;
  return Py_BuildValue("(ii)", self->cs->to_state, self->cs->from_state);
}

static PyObject *coder_set_state(Coder *self, PyObject *args) {
  int to, from;
  if (!PyArg_ParseTuple(args, "ii", &to, &from)) return NULL;
  self->cs->to_state = (uint8_t)to;
  self->cs->from_state = (uint8_t)from;
  Py_RETURN_NONE;
}

static PyObject *coder_type(Coder *self, void *closure) {
  (void)closure;
  return PyLong_FromLong(self->cs->type);
}

static PyObject *coder_name(Coder *self, void *closure) {
  (void)closure;
  const char *n = zel_get_cs_name(self->cs);
  return PyUnicode_FromString(n ? n : "");
}

static PyMethodDef coder_methods[] = {
    {"decode", (PyCFunction)coder_decode, METH_VARARGS, "decode(data, pos, final, errmode)"},
    {"encode", (PyCFunction)coder_encode, METH_VARARGS, "encode(text, pos, final, errmode)"},
    {"get_state", (PyCFunction)coder_get_state, METH_NOARGS, "(to_state, from_state)"},
    {"set_state", (PyCFunction)coder_set_state, METH_VARARGS, "set_state(to_state, from_state)"},
    {NULL, NULL, 0, NULL}};

static PyGetSetDef coder_getset[] = {{"type", (getter)coder_type, NULL, "codeset type", NULL},
                                     {"name", (getter)coder_name, NULL, "table name", NULL},
                                     {NULL, NULL, NULL, NULL, NULL}};

static PyTypeObject CoderType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "zel._zel.Coder",
    .tp_basicsize = sizeof(Coder),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "one zel descriptor in the stopping mode",
    .tp_new = PyType_GenericNew,
    .tp_init = (initproc)coder_init,
    .tp_dealloc = (destructor)coder_dealloc,
    .tp_methods = coder_methods,
    .tp_getset = coder_getset,
};

static PyObject *mod_table_dirs(PyObject *m, PyObject *noargs) {
  (void)m;
  (void)noargs;
  size_t n = zel_table_dirs(NULL, 0);
  char *b = PyMem_Malloc(n + 1);
  if (!b) return PyErr_NoMemory();
  zel_table_dirs(b, n + 1);
  PyObject *r = PyUnicode_DecodeFSDefaultAndSize(b, (Py_ssize_t)n);
  PyMem_Free(b);
  return r;
}

static PyObject *mod_table_name(PyObject *m, PyObject *args) {
  (void)m;
  const char *name;
  char out[128];
  if (!PyArg_ParseTuple(args, "s", &name)) return NULL;
  get_table_name(name, out, sizeof out);
  return PyUnicode_FromString(out);
}

static PyMethodDef mod_methods[] = {
    {"table_dirs", mod_table_dirs, METH_NOARGS, "the directories the table search tries"},
    {"table_name", mod_table_name, METH_VARARGS, "the normalised name of a codeset"},
    {NULL, NULL, 0, NULL}};

static struct PyModuleDef moddef = {
    PyModuleDef_HEAD_INIT, "zel._zel", NULL, -1, mod_methods, NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit__zel(void) {
  if (PyType_Ready(&CoderType) < 0) return NULL;
  PyObject *m = PyModule_Create(&moddef);
  if (!m) return NULL;
  Py_INCREF(&CoderType);
  if (PyModule_AddObject(m, "Coder", (PyObject *)&CoderType) < 0) {
    Py_DECREF(&CoderType);
    Py_DECREF(m);
    return NULL;
  }
  return m;
}
