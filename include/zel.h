/* zel.h - codeset-independent text handling: the public C interface.
 *
 * One header for C (C99 and later) and C++.  Everything declared here is
 * exported from libzel.so; nothing else is.
 *
 * Conventions
 * - Every function that works in a codeset takes a descriptor (cs_t *) first;
 *   a null descriptor means the default codeset def_cs.  The first entry
 *   point that needs the default initialises the library (zel_init).
 * - "to" converts from the native codeset to Unicode, "from" back.
 * - Counts are in the unit of their data: bytes for native and UTF-8 text,
 *   code units (ucs2_t) for UCS-2 text.
 * - Nothing is printed or logged; results are statuses, counts, pointers
 *   (null on failure) or 0xFFFF (the stream functions' end-of-file value).
 *   Input that cannot be decoded or mapped becomes the question mark
 *   (U+003F, 0x3F, or 0x6F in EBCDIC); it is never an error.  Decoding is
 *   strict: an ill-formed sequence never becomes a character (in UTF-8:
 *   overlong forms, encoded surrogates, values above U+10FFFF, bytes that
 *   start nothing), it ends before the first of its later bytes that could
 *   start a character (the rule of ICU's converters and of the WHATWG
 *   Encoding Standard; for UTF-8 the maximal subpart: E0 80 AF is three
 *   question marks, F0 9F 98 41 one and 'A') and it is one question mark.
 *   A sequence that the codeset's byte structure completes is one
 *   character even when it has no mapping.  A supplementary character (a
 *   surrogate pair, or four bytes of UTF-8) that a codeset lacks is one
 *   question mark too.  A sequence cut off by the input end is
 *   CONV_PARTIAL only while its bytes can still begin a character.
 *
 * Threads
 * - The library starts no threads.  First use is safe from any number of
 *   threads at once: initialisation (zel_init, or the first entry point
 *   given a null descriptor) runs once, and every thread that needs the
 *   default codeset meanwhile waits until it has finished; the one-time
 *   "930variant" check is made by the first table load, whichever thread
 *   makes it, and every other load waits for it.  Initialisation, like
 *   zel_os_cs_name and the generic names OS, DOS and WIN, sets the process
 *   locale from the environment (setlocale), which the C library does not
 *   allow while another thread uses its locale-dependent functions.
 * - A descriptor carries shift state, so it serves one conversion at a time.
 *   Any number of threads may convert concurrently, each with its own
 *   descriptor; descriptors opened on the same codeset share their read-only
 *   table image and no writable data.  zel_cs_new and zel_cs_free may be
 *   called from any thread at any time.
 * - zel_set_def_cs, zel_uninit, and zel_cs_free of the default or locale
 *   descriptor change what other threads' null descriptors mean: they must
 *   not run while other threads use the default.
 *
 * Descriptors and table images
 * - Every table file is read and validated once per process: its image is
 *   kept in a cache keyed by the file's device, inode, size and modification
 *   time, and shared, by reference count, by every descriptor opened on it.
 *   A file replaced or rewritten since is read and validated afresh (a file
 *   modified within two seconds before it was read is compared byte for
 *   byte before its image is shared again, as file-system clocks are
 *   coarse); a removed file is not found.  Redirect files are read at every
 *   open.  zel_cs_free releases the descriptor and its reference; an image
 *   no descriptor uses stays cached, so that opening the codeset again
 *   costs no read, until zel_uninit releases it.  An image still in use
 *   when zel_uninit runs is released with its last descriptor.  The aliases
 *   file is parsed once and read again only when it changes.
 * - A copy of a cs_t record (the whole-string and scanning functions make
 *   private copies, and callers may copy records by value) shares the
 *   original's table image and holds no reference of its own: it may be
 *   used only while the descriptor it was copied from has not been
 *   released, and is never passed to zel_cs_free.  The library's own copies
 *   live only during the call that made them.
 * - zel_cs_table returns the shared image: it is read-only and belongs to
 *   the library, valid while the descriptor lives.
 *
 * Table files
 * - Table-driven codesets are described by binary table files.  A name is
 *   normalised (get_table_name) and looked for, the first table file found
 *   ending the search, in
 *     1. $ZELDIR/codeset/NAME
 *     2. $ZELDIR/NAME
 *     3. $BINDIR/../generic/codeset/NAME
 *     4. the table directory of the library's own installation, found from
 *        where libzel lies: <libdir>/../share/zel/codeset/NAME as installed
 *        (the relative path fixed at configure time), then
 *        <libdir>/share/zel/codeset/NAME (a build tree), so that a program
 *        finds the installed tables without ZELDIR, also after the whole
 *        prefix has moved;
 *     5. NAME as it stands, relative to the working directory (last, so a
 *        stray file there never stands for an installed codeset).
 *   A name holding '/' is a path: it is tried below each prefix and, last,
 *   as it stands.  The aliases file is looked for in the same directories.
 *   zel_table_dirs lists the directories.  When zel_cs_new fails it sets
 *   errno: ENOENT (no table of that name anywhere), EINVAL (a file was
 *   found but is not a valid table), ENOMEM (out of memory) or EIO (a file
 *   that could not be read).  When a table is loaded, every
 *   region the converters of its type can reach is validated against the
 *   image size: row indexes, trie nodes and their counts, prefix records and
 *   their counts (at most 14), and for GB18030 the range lists, indexes and
 *   value lists including their terminating records.  A table that could
 *   make a converter read outside its image is rejected exactly like a
 *   missing table (zel_cs_new returns null); the converters then read the
 *   image without further checks.
 */
#ifndef ZEL_H
#define ZEL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#if defined(ZEL_BUILDING_LIBRARY)
#define ZEL_API __attribute__((visibility("default")))
#else
#define ZEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Types                                                                     */

typedef uint16_t ucs2_t;

/* Codeset types (cs_t.type). */
#define CS_ASCII_SBCS 1
#define CS_ASCII_DBCS 2
#define CS_ASCII_MBCS 3
#define CS_EBCDIC_DBCS 4
#define CS_UTF8 6
#define CS_EBCDIC_SBCS 8
#define CS_OS 9
#define CS_ASCII_GB18030 10

/* Converter statuses. */
#define CONV_DONE 0    /* input consumed, or an ending call finished */
#define CONV_FULL 1    /* the next character's output does not fit */
#define CONV_PARTIAL 2 /* the input ends inside a character */
/* Only in the stopping mode (zel_cs_set_mode): the conversion stopped at a
 * character it would have substituted. */
#define ZEL_CONV_MALFORMED 3 /* the input at the cursor is ill-formed */
#define ZEL_CONV_UNMAPPED 4  /* the character at the cursor has no mapping */

/* A codeset descriptor. */
typedef struct cs_t {
  const unsigned char *table; /* table image, or null (UTF-8, pass-through) */
  uint16_t type;              /* codeset type */
  uint16_t loaded;            /* 1 when a table image was loaded */
  uint16_t hdr62;             /* header field at offset 62, not interpreted */
  uint16_t hdr56;             /* header field at offset 56, not interpreted */
  unsigned char hdr64[16];    /* header bytes 64-79, not interpreted */
  uint8_t from_state;         /* shift state of the from-directions */
  uint8_t to_state;           /* shift state of the to-directions */
  uint8_t mode;               /* ZEL_SUBSTITUTE or ZEL_STOP */
  uint8_t bad_length;         /* units of the input the last stop names */
  uint32_t table_size;        /* size of the table image in bytes */
} cs_t;
/* mode and bad_length fill what was padding: the size and the offsets of
 * the other fields are those of the first release. */

/* ------------------------------------------------------------------------ */
/* Descriptors, default codeset and initialisation                           */

ZEL_API extern cs_t utf8_uc_ch_t; /* built-in UTF-8 descriptor */
ZEL_API extern cs_t os_uc_ch_t;   /* built-in pass-through descriptor */
ZEL_API extern cs_t *utf8_cs;     /* always &utf8_uc_ch_t */
ZEL_API extern cs_t *os_cs;       /* always &os_uc_ch_t */
ZEL_API extern cs_t *def_cs;      /* the default codeset */
ZEL_API extern cs_t *os_loc_cs;   /* the codeset of the process locale */
ZEL_API extern unsigned char zel_initialized;

ZEL_API cs_t *zel_cs_new(const char *name);
/* Writes the directories the table search tries, in its order, each ending
 * in '/' and followed by a newline ("./" for the working directory), into
 * buf, cut to size and terminated when size > 0.  Returns the length of the
 * whole list. */
ZEL_API size_t zel_table_dirs(char *buf, size_t size);
ZEL_API cs_t *cs_new(const char *name);
ZEL_API int zel_cs_free(cs_t *cs);
ZEL_API const unsigned char *zel_cs_table(cs_t *cs, size_t *size);
ZEL_API const char *zel_get_cs_name(cs_t *cs);
ZEL_API int zel_set_def_cs(cs_t *cs);
ZEL_API cs_t *zel_get_def_cs(void);
ZEL_API int zel_init(void);
ZEL_API int zel_uninit(void);

/* EBCDIC invariant flag tables (writable; narrowed once by the "930variant"
 * marker) and the built-in code page maps. */
ZEL_API extern unsigned char invar_eb_to_ucs[256];
ZEL_API extern unsigned char invar_ucs_to_eb[256];
ZEL_API extern const ucs2_t def_eb_to_ucs[256];
ZEL_API extern const unsigned char def_ucs_to_eb[256];

/* ------------------------------------------------------------------------ */
/* Substitution: the stopping mode and the counts                            */
/*
 * By default (ZEL_SUBSTITUTE) a character that cannot be converted becomes
 * the question mark and the conversion goes on.  In the stopping mode
 * (ZEL_STOP) the restartable converters and dispatchers stop before such a
 * character instead: everything before it is converted and written, the
 * input cursor is on its first unit, the shift state is the one before it,
 * and the status is ZEL_CONV_MALFORMED (ill-formed input: a byte sequence
 * the codeset's structure does not allow, bad UTF-8, a lone surrogate, a
 * sequence cut off by the ending call) or ZEL_CONV_UNMAPPED (a well-formed
 * character without a mapping: unassigned in the native codeset, or absent
 * from the target).  cs->bad_length holds the number of input units
 * (bytes, or UCS-2 code units) the character takes; the caller may skip
 * them, write a substitute of its own, and call again.  As ever, the
 * output test comes first: with no room left the call returns CONV_FULL,
 * and the stop comes with the next call.  The whole-string, per-character,
 * string, stream and case functions keep substituting in either mode.
 *
 * The mode is a field of the descriptor: a copy keeps it.  Setting it on a
 * built-in descriptor (utf8_cs, os_cs) changes it for every user.
 */
#define ZEL_SUBSTITUTE 0
#define ZEL_STOP 1

/* Sets the mode; returns the previous one, or -1 for an unknown mode (the
 * mode is then unchanged).  A null descriptor is the default codeset. */
ZEL_API int zel_cs_set_mode(cs_t *cs, int mode);

/* What a descriptor has substituted since it was opened or its counts were
 * last reset, by kind.  Counted in the substituting mode, for the
 * descriptors zel_cs_new returns and the built-in ones (a caller's copy of
 * a descriptor counts for none); the whole-string functions count for the
 * descriptor they are given. */
typedef struct zel_counts {
  size_t malformed; /* ill-formed sequences, each one substitution */
  size_t unmapped;  /* characters without a mapping */
} zel_counts;

/* Stores the counts (when counts is not null) and, when reset is nonzero,
 * sets them to zero.  Returns 0, or -1 for a descriptor without counts.
 * A null descriptor is the default codeset. */
ZEL_API int zel_cs_counts(cs_t *cs, zel_counts *counts, int reset);

/* ------------------------------------------------------------------------ */
/* Codeset names                                                             */

/* Normalises name into out (upper case, letters and digits, no leading
 * "QVA", generic names replaced, aliases applied).  Returns 1 when size is
 * 0, else 0.  The result is cut to fit out; names longer than 127
 * characters are cut to 127 before they are normalised. */
ZEL_API int get_table_name(const char *name, char *out, size_t size);
ZEL_API int zel_os_cs_name(char *out, size_t size);

/* ------------------------------------------------------------------------ */
/* Counted dispatchers                                                       */
/*
 * The conversion contract, shared by the four dispatchers and every
 * converter below.  The input is [*in, *in + *inleft), the output
 * [*out, *out + *outleft) (the converters take end pointers instead of
 * counts); a call moves the cursors past what it consumed and wrote (and
 * the dispatchers lower the counts by as much), and returns
 *   CONV_DONE     all of the input is converted and written;
 *   CONV_FULL     the next character's output does not fit: nothing of it
 *                 is written, *in is on its first unit; call again with
 *                 more room.  The input test comes first, so converting the
 *                 last input into the last output place gives CONV_DONE;
 *   CONV_PARTIAL  the input ends inside a character whose bytes can still
 *                 begin one: *in is on its first unit; call again with
 *                 those units and the input that follows them;
 *   ZEL_CONV_MALFORMED, ZEL_CONV_UNMAPPED  only in the stopping mode (see
 *                 zel_cs_set_mode above).
 * A character is converted whole or not at all, and a shift state moves
 * only together with the character that moves it; a shift byte belongs to
 * the character after it.  After the last input, call once more with a
 * null *in (the ending call): nothing is consumed, the to-directions return
 * to the initial shift state, and a stateful from-direction writes the
 * shift-in that closes an open double-byte run; that write can itself be
 * CONV_FULL, in which case call it again with room.  A null descriptor is
 * the default codeset.
 */

ZEL_API int zel_to_ucs2_r(cs_t *cs, const char **in, size_t *inleft, ucs2_t **out, size_t *outleft);
ZEL_API int zel_from_ucs2_r(cs_t *cs, const ucs2_t **in, size_t *inleft, char **out,
                            size_t *outleft);
ZEL_API int zel_to_utf8_r(cs_t *cs, const char **in, size_t *inleft, char **out, size_t *outleft);
ZEL_API int zel_from_utf8_r(cs_t *cs, const char **in, size_t *inleft, char **out, size_t *outleft);

/* ------------------------------------------------------------------------ */
/* Converters: (cs, &in, inend, &out, outend) -> status                      */
/* One family per codeset type, the contract above; the dispatchers call
 * the family of the descriptor's type (any other type converts as the
 * pass-through codeset). */

/* the pass-through codeset (bytes 0x00-0xFF are U+0000-U+00FF) */
ZEL_API int os_to_ucs2_r(cs_t *cs, const char **in, const char *inend, ucs2_t **out,
                         ucs2_t *outend);
ZEL_API int os_from_ucs2_r(cs_t *cs, const ucs2_t **in, const ucs2_t *inend, char **out,
                           char *outend);
ZEL_API int os_to_utf8_r(cs_t *cs, const char **in, const char *inend, char **out, char *outend);
ZEL_API int os_from_utf8_r(cs_t *cs, const char **in, const char *inend, char **out, char *outend);
/* ASCII-based single-byte code pages (type 1) */
ZEL_API int ascii_sbcs_to_ucs2_r(cs_t *cs, const char **in, const char *inend, ucs2_t **out,
                                 ucs2_t *outend);
ZEL_API int ascii_sbcs_from_ucs2_r(cs_t *cs, const ucs2_t **in, const ucs2_t *inend, char **out,
                                   char *outend);
ZEL_API int ascii_sbcs_to_utf8_r(cs_t *cs, const char **in, const char *inend, char **out,
                                 char *outend);
ZEL_API int ascii_sbcs_from_utf8_r(cs_t *cs, const char **in, const char *inend, char **out,
                                   char *outend);
/* ASCII-based double-byte code pages (type 2) */
ZEL_API int ascii_dbcs_to_ucs2_r(cs_t *cs, const char **in, const char *inend, ucs2_t **out,
                                 ucs2_t *outend);
ZEL_API int ascii_dbcs_from_ucs2_r(cs_t *cs, const ucs2_t **in, const ucs2_t *inend, char **out,
                                   char *outend);
ZEL_API int ascii_dbcs_to_utf8_r(cs_t *cs, const char **in, const char *inend, char **out,
                                 char *outend);
ZEL_API int ascii_dbcs_from_utf8_r(cs_t *cs, const char **in, const char *inend, char **out,
                                   char *outend);
/* ASCII-based multi-byte code pages (type 3) */
ZEL_API int ascii_mbcs_to_ucs2_r(cs_t *cs, const char **in, const char *inend, ucs2_t **out,
                                 ucs2_t *outend);
ZEL_API int ascii_mbcs_from_ucs2_r(cs_t *cs, const ucs2_t **in, const ucs2_t *inend, char **out,
                                   char *outend);
ZEL_API int ascii_mbcs_to_utf8_r(cs_t *cs, const char **in, const char *inend, char **out,
                                 char *outend);
ZEL_API int ascii_mbcs_from_utf8_r(cs_t *cs, const char **in, const char *inend, char **out,
                                   char *outend);
/* GB18030 (type 10) */
ZEL_API int ascii_gb18030_to_ucs2_r(cs_t *cs, const char **in, const char *inend, ucs2_t **out,
                                    ucs2_t *outend);
ZEL_API int ascii_gb18030_from_ucs2_r(cs_t *cs, const ucs2_t **in, const ucs2_t *inend, char **out,
                                      char *outend);
ZEL_API int ascii_gb18030_to_utf8_r(cs_t *cs, const char **in, const char *inend, char **out,
                                    char *outend);
ZEL_API int ascii_gb18030_from_utf8_r(cs_t *cs, const char **in, const char *inend, char **out,
                                      char *outend);
/* EBCDIC single-byte code pages (type 8) */
ZEL_API int ebcdic_sbcs_to_ucs2_r(cs_t *cs, const char **in, const char *inend, ucs2_t **out,
                                  ucs2_t *outend);
ZEL_API int ebcdic_sbcs_from_ucs2_r(cs_t *cs, const ucs2_t **in, const ucs2_t *inend, char **out,
                                    char *outend);
ZEL_API int ebcdic_sbcs_to_utf8_r(cs_t *cs, const char **in, const char *inend, char **out,
                                  char *outend);
ZEL_API int ebcdic_sbcs_from_utf8_r(cs_t *cs, const char **in, const char *inend, char **out,
                                    char *outend);
/* stateful EBCDIC double-byte code pages (type 4) */
ZEL_API int ebcdic_dbcs_to_ucs2_r(cs_t *cs, const char **in, const char *inend, ucs2_t **out,
                                  ucs2_t *outend);
ZEL_API int ebcdic_dbcs_from_ucs2_r(cs_t *cs, const ucs2_t **in, const ucs2_t *inend, char **out,
                                    char *outend);
ZEL_API int ebcdic_dbcs_to_utf8_r(cs_t *cs, const char **in, const char *inend, char **out,
                                  char *outend);
ZEL_API int ebcdic_dbcs_from_utf8_r(cs_t *cs, const char **in, const char *inend, char **out,
                                    char *outend);
/* the UTF-8 codeset */
ZEL_API int utf8_to_ucs2_r(cs_t *cs, const char **in, const char *inend, ucs2_t **out,
                           ucs2_t *outend);
ZEL_API int utf8_from_ucs2_r(cs_t *cs, const ucs2_t **in, const ucs2_t *inend, char **out,
                             char *outend);
ZEL_API int utf8_to_utf8_r(cs_t *cs, const char **in, const char *inend, char **out, char *outend);

/* ------------------------------------------------------------------------ */
/* Whole-string conversion                                                   */
/* A negative inlen means NUL-terminated input; the output is then
 * terminated and the count includes the terminator.  A sequence that the
 * end of the input cuts off becomes one question mark.  A negative length, or
 * one whose buffer size would overflow, given to the allocating functions
 * returns null with a count of 0. */

ZEL_API ptrdiff_t zel_to_utf8(cs_t *cs, const char *in, ptrdiff_t inlen, char *out, size_t outsize);
ZEL_API ptrdiff_t zel_from_utf8(cs_t *cs, const char *in, ptrdiff_t inlen, char *out,
                                size_t outsize);
ZEL_API ptrdiff_t zel_to_ucs2(cs_t *cs, const char *in, ptrdiff_t inlen, ucs2_t *out,
                              size_t outsize);
ZEL_API ptrdiff_t zel_from_ucs2(cs_t *cs, const ucs2_t *in, ptrdiff_t inlen, char *out,
                                size_t outsize);
/* The whole-string functions with a report: the same conversion and result,
 * and in *report (when not null) the size the whole result needs, in units
 * of the output and with the terminator when the input is terminated (so a
 * result was cut exactly when needed > outsize), and what was substituted.
 * outsize may be 0 (out may then be null) to measure only.  Like the
 * whole-string functions they always substitute, in either mode. */
typedef struct zel_conv_report {
  size_t needed;    /* output units the whole result takes */
  size_t malformed; /* substitutions for ill-formed input */
  size_t unmapped;  /* substitutions for characters without a mapping */
} zel_conv_report;

ZEL_API ptrdiff_t zel_to_utf8_ex(cs_t *cs, const char *in, ptrdiff_t inlen, char *out,
                                 size_t outsize, zel_conv_report *report);
ZEL_API ptrdiff_t zel_from_utf8_ex(cs_t *cs, const char *in, ptrdiff_t inlen, char *out,
                                   size_t outsize, zel_conv_report *report);
ZEL_API ptrdiff_t zel_to_ucs2_ex(cs_t *cs, const char *in, ptrdiff_t inlen, ucs2_t *out,
                                 size_t outsize, zel_conv_report *report);
ZEL_API ptrdiff_t zel_from_ucs2_ex(cs_t *cs, const ucs2_t *in, ptrdiff_t inlen, char *out,
                                   size_t outsize, zel_conv_report *report);

ZEL_API char *zel_tou_alloc(cs_t *cs, const char *in, size_t inlen, size_t *outlen);
ZEL_API char *zel_fromu_alloc(cs_t *cs, const char *in, size_t inlen, size_t *outlen);
ZEL_API void zel_free(void *p);

/* ------------------------------------------------------------------------ */
/* Character conversion                                                      */
/* zel_mbtowc, zel_mblen and zel_wctomb convert on the caller's descriptor,
 * so a stateful codeset's shift state moves with them; zel_mbstowcs and
 * zel_wcstombs work on a private copy that starts in the initial state.  A
 * native character is at most four bytes long.  zel_mbtowc fails (-1) on a
 * character outside the Basic Multilingual Plane; zel_mblen measures it.
 *
 * NUL-terminated native strings (zel_mbstowcs here, and every scan of the
 * string, case and byte-type functions) are never read beyond their
 * terminator.  A character whose bytes would reach the terminator - the
 * input ends inside it, or it would take the NUL as one of its own bytes,
 * as a double-byte first byte directly before the NUL does - counts as one
 * substituted character: one byte long, converting to U+003F.  The scan
 * then stops at the terminator.  A shift byte directly before the NUL still
 * ends the string normally.  (In UTF-8 the NUL ends a well-formed start like
 * any byte that does not continue it: the start is one substitution of all
 * its bytes.)
 *
 * zel_wcstombs takes a surrogate pair as one character (it fails on a high
 * surrogate without its low one, as zel_wctomb does on a high surrogate). */

ZEL_API int zel_mbtowc(cs_t *cs, ucs2_t *pwc, const char *s, size_t n);
ZEL_API int zel_mblen(cs_t *cs, const char *s, size_t n);
ZEL_API int zel_wctomb(cs_t *cs, char *s, ucs2_t wc);
ZEL_API ptrdiff_t zel_mbstowcs(cs_t *cs, ucs2_t *pwcs, const char *s, size_t n);
ZEL_API ptrdiff_t zel_wcstombs(cs_t *cs, char *s, const ucs2_t *pwcs, size_t n);

/* ------------------------------------------------------------------------ */
/* Multibyte string functions                                                */
/* Searches never match, and copies never cut, a byte inside a character:
 * scans step from character to character (the per-character functions give
 * each length; see the terminator rule above), and a copy that must be cut
 * holds whole characters only.  zel_strrchr and zel_strtok go on after the
 * whole character they found, so a later match never begins inside it.
 * zel_strtok and zel_wcstok keep their position in the caller's pointer.
 * Every function here reads a string from its start in the initial shift
 * state, on a private copy of the descriptor: the caller's shift state is
 * neither used nor changed. */

ZEL_API char *zel_strncpy(cs_t *cs, char *dst, const char *src, size_t n);
ZEL_API char *zel_strncat(cs_t *cs, char *dst, const char *src, size_t n);
ZEL_API size_t zel_strnlen(cs_t *cs, const char *s, size_t maxlen);
ZEL_API char *zel_strchr(cs_t *cs, const char *s, int c);
ZEL_API char *zel_strrchr(cs_t *cs, const char *s, int c);
ZEL_API size_t zel_strcspn(cs_t *cs, const char *s, const char *reject);
ZEL_API size_t zel_strspn(cs_t *cs, const char *s, const char *accept);
ZEL_API char *zel_strpbrk(cs_t *cs, const char *s, const char *accept);
ZEL_API char *zel_strtok(cs_t *cs, char *s, const char *delim, char **save);
ZEL_API char *zel_strstr(cs_t *cs, const char *hay, const char *needle);

/* ------------------------------------------------------------------------ */
/* UCS-2 string functions                                                    */

ZEL_API size_t zel_wcslen(const ucs2_t *s);
ZEL_API size_t zel_wcsnlen(const ucs2_t *s, size_t n);
ZEL_API ucs2_t *zel_wcscpy(ucs2_t *dst, const ucs2_t *src);
ZEL_API ucs2_t *zel_wcsncpy(ucs2_t *dst, const ucs2_t *src, size_t n);
ZEL_API ucs2_t *zel_wcscat(ucs2_t *dst, const ucs2_t *src);
ZEL_API ucs2_t *zel_wcsncat(ucs2_t *dst, const ucs2_t *src, size_t n);
ZEL_API int zel_wcsncmp(const ucs2_t *s1, const ucs2_t *s2, size_t n);
ZEL_API ucs2_t *zel_wcschr(const ucs2_t *s, ucs2_t c);
ZEL_API ucs2_t *zel_wcsrchr(const ucs2_t *s, ucs2_t c);
ZEL_API size_t zel_wcsspn(const ucs2_t *s, const ucs2_t *accept);
ZEL_API size_t zel_wcscspn(const ucs2_t *s, const ucs2_t *reject);
ZEL_API ucs2_t *zel_wcspbrk(const ucs2_t *s, const ucs2_t *accept);
ZEL_API ucs2_t *zel_wcstok(ucs2_t *s, const ucs2_t *delim, ucs2_t **save);
ZEL_API ucs2_t *zel_wcswcs(const ucs2_t *hay, const ucs2_t *needle);

/* ------------------------------------------------------------------------ */
/* Wide-character stream I/O                                                 */
/* Characters are single UCS-2 units; 0xFFFF is the end-of-file and failure
 * value (the unit U+FFFF reads as it).  Every byte goes through fgetc,
 * ungetc and fputc, every conversion through zel_mbtowc and zel_wctomb;
 * nothing is buffered.  A null stream, or a null string for zel_fgetws and
 * zel_fputws, fails (0xFFFF, or null).
 * - zel_fgetwc reads at most four bytes for one character.  At end of file
 *   the bytes of a character cut off there are pushed back in the order
 *   read.  A character outside the Basic Multilingual Plane gives 0xFFFF
 *   and its four bytes stay consumed.
 * - zel_fgetws(cs, ws, n, fp) stores at most n - 1 units, the newline
 *   included, and a terminator; n = 1 stores only the terminator.  n of 0
 *   or less reads nothing, writes nothing and returns null.
 * - Push-back of a character is all or nothing: when the stream refuses a
 *   byte, the bytes already pushed back by that call are read off again.
 *   zel_ungetwc then returns 0xFFFF with the stream as it was; in
 *   zel_fgetwc the bytes of the cut-off character stay consumed.
 * - zel_fputws returns the number of units written, or 0xFFFF when a unit
 *   cannot be converted or written (a count of exactly 65535 reads as it);
 *   it writes a surrogate pair as one character;
 *   a U+FFFF in the string is written like any unit and is no failure.
 * - Stateful EBCDIC codesets: zel_fgetwc converts every attempt from the
 *   state its character started in, so a shift byte is consumed once and
 *   to_state ends where the text puts it (a shift byte pushed back at end
 *   of file takes its state back with it).  zel_ungetwc writes the bytes
 *   that read the character from the current to_state and return to it
 *   (shift bytes around it where needed) and leaves from_state alone.
 *   zel_fputwc writes a shift byte only with a character that needs it and
 *   never closes an open double-byte run; a write that fails before its
 *   first byte leaves from_state as it was. */

ZEL_API unsigned zel_fgetwc(cs_t *cs, FILE *fp);
ZEL_API ucs2_t *zel_fgetws(cs_t *cs, ucs2_t *ws, int n, FILE *fp);
ZEL_API unsigned zel_ungetwc(cs_t *cs, ucs2_t wc, FILE *fp);
ZEL_API unsigned zel_fputwc(cs_t *cs, ucs2_t wc, FILE *fp);
ZEL_API unsigned zel_fputws(cs_t *cs, const ucs2_t *ws, FILE *fp);

/* ------------------------------------------------------------------------ */
/* Case mapping                                                              */

ZEL_API ucs2_t zel_towupper(void *ctx, ucs2_t wc);
ZEL_API ucs2_t zel_towlower(void *ctx, ucs2_t wc);
ZEL_API ucs2_t *zel_wcsupper(void *ctx, ucs2_t *ws);
ZEL_API ucs2_t *zel_wcslower(void *ctx, ucs2_t *ws);
ZEL_API char *zel_strupper(cs_t *cs, void *ctx, char *s);
ZEL_API char *zel_strlower(cs_t *cs, void *ctx, char *s);
ZEL_API int zel_wcsicmp(cs_t *cs, void *ctx, const ucs2_t *s1, const ucs2_t *s2);
ZEL_API int zel_wcsnicmp(void *ctx, const ucs2_t *s1, const ucs2_t *s2, size_t n);
ZEL_API int zel_stricmp(cs_t *cs, void *ctx, const char *s1, const char *s2);
ZEL_API int zel_strnicmp(cs_t *cs, void *ctx, const char *s1, const char *s2, size_t n);

/* ------------------------------------------------------------------------ */
/* Character classification (0 for every value above U+FFFF)                */

ZEL_API int zel_iswalnum(uint32_t c);
ZEL_API int zel_iswalpha(uint32_t c);
ZEL_API int zel_iswblank(uint32_t c);
ZEL_API int zel_iswcntrl(uint32_t c);
ZEL_API int zel_iswdigit(uint32_t c);
ZEL_API int zel_iswgraph(uint32_t c);
ZEL_API int zel_iswlower(uint32_t c);
ZEL_API int zel_iswprint(uint32_t c);
ZEL_API int zel_iswpunct(uint32_t c);
ZEL_API int zel_iswspace(uint32_t c);
ZEL_API int zel_iswupper(uint32_t c);
ZEL_API int zel_iswxdigit(uint32_t c);

/* ------------------------------------------------------------------------ */
/* Byte types and time formatting                                            */
/* zel_mbsbtype gives 0 for a single-byte character, 1 for the first byte of
 * a multibyte character, 2 for a later byte, and -1 for a position that
 * starts no character: the terminator, any position beyond it (the string
 * is never read past its terminator), a negative position, a null string,
 * or bytes that yield no character (shift bytes only).  An ill-formed
 * sequence is one character, as it converts to one substitute (an
 * undecodable byte one byte long; in UTF-8 C0 AF is two of them, and E2 82
 * before 'A' one of two bytes).  A character cut off by the terminator
 * follows the terminator rule above.  The scan walks from the start of the
 * string, in the initial shift state, on a private copy of the descriptor;
 * in a stateful codeset a shift byte belongs to the character after it.
 * zel_ismbs1st is 1 only where zel_mbsbtype is 1.
 *
 * zel_strftime formats in the process locale through its codeset
 * (os_loc_cs), converting the format and the result from and to cs; with
 * cs equal to os_loc_cs it is the C library's strftime.  The format is
 * converted as a whole string: a last character cut off by its terminator
 * is left out.  A result too long for max is cut to the whole characters
 * that fit, terminated, and its length returned.  0 means nothing was
 * formatted: a null format, time or buffer, or max 0 (buf untouched); an
 * empty result, a result longer than four bytes per byte of max, or no
 * memory for the working buffers (unless cs is os_loc_cs, buf then holds
 * the empty string). */

ZEL_API int zel_mbsbtype(cs_t *cs, const char *s, ptrdiff_t pos);
ZEL_API int zel_ismbs1st(cs_t *cs, const char *s, const char *p);
ZEL_API size_t zel_strftime(cs_t *cs, void *reserved, char *buf, size_t max, const char *fmt,
                            const struct tm *tm);

/* ------------------------------------------------------------------------ */
/* Locale names and localized paths                                          */

ZEL_API int zel_os_lang_name(char *buf, size_t size);
ZEL_API int zel_canonical_loc(const char *name, char *buf, size_t size);
ZEL_API int zel_canonical_lang(const char *name, char *buf, size_t size);
ZEL_API const char *zel_setlocale(int category, const char *locale);
ZEL_API char *zel_get_loc_path(const char *format, const char *defpath, const char *lang);

ZEL_API extern const int kTRUE;
ZEL_API extern const int kFALSE;
ZEL_API extern const char kDefaultLang[];
ZEL_API extern const char kLangSpec[];

#ifdef __cplusplus
}
#endif

#endif /* ZEL_H */
