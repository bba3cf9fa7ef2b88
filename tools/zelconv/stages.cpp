// zelconv: decoders, encoders and the pipeline (stages.hpp), and the
// Unicode encoding forms zelconv reads and writes itself.
#include "stages.hpp"

#include <cctype>
#include <cstring>
#include <utility>

namespace zelconv {
namespace {

constexpr bool host_big = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
constexpr ucs2_t question = 0x3F;

bool is_ebcdic(const zel::codeset& cs) {
  return cs && (cs.type() == CS_EBCDIC_SBCS || cs.type() == CS_EBCDIC_DBCS);
}

bool big_order(const unicode_form& f) {
  return f.order == byte_order::big || (f.order == byte_order::host && host_big);
}

std::uint32_t get16(const unsigned char* p, bool big) {
  return big ? std::uint32_t(p[0]) << 8 | p[1] : std::uint32_t(p[1]) << 8 | p[0];
}

std::uint32_t get32(const unsigned char* p, bool big) {
  return big ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
             : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

void put16(unsigned char* p, std::uint32_t v, bool big) {
  p[big ? 0 : 1] = static_cast<unsigned char>(v >> 8);
  p[big ? 1 : 0] = static_cast<unsigned char>(v);
}

void put32(unsigned char* p, std::uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) p[big ? 3 - i : i] = static_cast<unsigned char>(v >> (8 * i));
}

bool is_high(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

// ---------------------------------------------------------------------------
// The forms

const std::vector<unicode_form>& unicode_forms() {
  static const std::vector<unicode_form> forms = {
      {"UTF-16", "UTF16", 2, true, byte_order::host, false},
      {"UTF-16LE", "UTF16LE", 2, false, byte_order::little, false},
      {"UTF-16BE", "UTF16BE", 2, false, byte_order::big, false},
      {"UTF-32", "UTF32", 4, true, byte_order::host, false},
      {"UTF-32LE", "UTF32LE", 4, false, byte_order::little, false},
      {"UTF-32BE", "UTF32BE", 4, false, byte_order::big, false},
      {"UCS-2", "UCS2", 2, false, byte_order::host, true},
      {"UCS-2LE", "UCS2LE", 2, false, byte_order::little, true},
      {"UCS-2BE", "UCS2BE", 2, false, byte_order::big, true},
  };
  return forms;
}

const unicode_form* find_unicode_form(const std::string& name) {
  if (name.find_first_of("/\\") != std::string::npos) return nullptr;  // a table path
  std::string key;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) key += char(std::toupper(u));
  }
  for (const unicode_form& f : unicode_forms())
    if (key == f.key) return &f;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Position

void position::advance(std::size_t bytes, const ucs2_t* units, std::size_t n) {
  offset += bytes;
  for (std::size_t i = 0; i < n; ++i) {
    const ucs2_t u = units[i];
    if (u == 0x0A) {
      ++line;
      column = 1;
      after_high_ = false;
    } else if (after_high_ && is_low(u)) {
      after_high_ = false;  // the second half of a pair
    } else {
      ++column;
      after_high_ = is_high(u);
    }
  }
}

// ---------------------------------------------------------------------------
// Decoder

decoder::decoder(zel::codeset cs, const unicode_form* form, ebcdic_newline nl)
    : cs_(std::move(cs)), form_(form), swap_newlines_(nl == ebcdic_newline::x25 && is_ebcdic(cs_)) {
  start();
}

void decoder::start() {
  if (form_ != nullptr) {
    mark_pending_ = form_->mark;
    big_ = big_order(*form_);
  } else {
    cs_.get()->to_state = 0;
  }
}

void decoder::end() {
  if (form_ != nullptr) return;
  const char* none = nullptr;
  size_t zero = 0;
  ucs2_t unit;
  ucs2_t* u = &unit;
  size_t room = 0;
  zel_to_ucs2_r(cs_.get(), &none, &zero, &u, &room);
}

step decoder::decode(const char* in, std::size_t n, ucs2_t* out, std::size_t room) {
  if (form_ != nullptr) return form(in, n, out, room);
  if (swap_newlines_) return library_newlines(in, n, out, room);
  return library(in, n, out, room);
}

step decoder::library(const char* in, std::size_t n, ucs2_t* out, std::size_t room) {
  const char* p = in;
  size_t left = n;
  ucs2_t* o = out;
  size_t space = room;
  const int status = zel_to_ucs2_r(cs_.get(), &p, &left, &o, &space);
  return {status, std::size_t(p - in), std::size_t(o - out)};
}

// The library reads both 0x15 and 0x25 as LF in either shift state; the
// pieces between them go to the library, and each 0x15 or 0x25 that is a
// character of its own is read here.  One that follows a double-byte first
// byte (the library's CONV_PARTIAL just before it) is that character's
// second byte and goes to the library with it.
step decoder::library_newlines(const char* in, std::size_t n, ucs2_t* out, std::size_t room) {
  std::size_t done = 0, made = 0;
  while (done < n) {
    std::size_t stop = done;
    while (stop < n && in[stop] != '\x15' && in[stop] != '\x25') ++stop;
    if (stop > done) {
      step s = library(in + done, stop - done, out + made, room - made);
      done += s.consumed;
      made += s.produced;
      if (s.status == CONV_FULL) return {CONV_FULL, done, made};
      if (s.status == CONV_PARTIAL) {
        if (stop == n) return {CONV_PARTIAL, done, made};
        s = library(in + done, stop + 1 - done, out + made, room - made);
        done += s.consumed;
        made += s.produced;
        if (s.status != CONV_DONE) return {s.status, done, made};
        continue;
      }
    }
    if (done == n) break;
    if (made == room) return {CONV_FULL, done, made};
    out[made++] = in[done] == '\x25' ? 0x000A : 0x0085;
    ++done;
  }
  return {CONV_DONE, done, made};
}

// Malformed input, one question mark each: a surrogate in UCS-2, a lone
// surrogate in UTF-16 (a high one followed by anything but a low one is
// lone, and the unit after it is read afresh), and in UTF-32 a surrogate
// value or one above U+10FFFF.  An incomplete unit, or a high surrogate
// whose partner is not there yet, is CONV_PARTIAL.
step decoder::form(const char* in, std::size_t n, ucs2_t* out, std::size_t room) {
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  const std::size_t w = form_->unit;
  std::size_t i = 0, o = 0;
  if (mark_pending_) {
    if (n == 0) return {CONV_DONE, 0, 0};
    if (n < w) return {CONV_PARTIAL, 0, 0};
    mark_pending_ = false;
    const std::uint32_t be = w == 2 ? get16(p, true) : get32(p, true);
    const std::uint32_t le = w == 2 ? get16(p, false) : get32(p, false);
    if (be == 0xFEFF) big_ = true, i = w;
    else if (le == 0xFEFF) big_ = false, i = w;
  }
  const bool big = big_;
  for (;;) {
    if (n - i < w) return {i == n ? CONV_DONE : CONV_PARTIAL, i, o};
    if (o == room) return {CONV_FULL, i, o};
    if (w == 2) {
      const std::uint32_t u = get16(p + i, big);
      if (u < 0xD800 || u > 0xDFFF) {
        out[o++] = ucs2_t(u);
        i += 2;
        continue;
      }
      if (form_->bmp_only || is_low(u)) {
        out[o++] = question;
        i += 2;
        continue;
      }
      if (n - i < 4) return {CONV_PARTIAL, i, o};
      const std::uint32_t v = get16(p + i + 2, big);
      if (!is_low(v)) {
        out[o++] = question;
        i += 2;
        continue;
      }
      if (room - o < 2) return {CONV_FULL, i, o};
      out[o++] = ucs2_t(u);
      out[o++] = ucs2_t(v);
      i += 4;
    } else {
      const std::uint32_t c = get32(p + i, big);
      if (c <= 0xFFFF) {
        out[o++] = c >= 0xD800 && c <= 0xDFFF ? question : ucs2_t(c);
      } else if (c <= 0x10FFFF) {
        if (room - o < 2) return {CONV_FULL, i, o};
        out[o++] = ucs2_t(0xD800 | (c - 0x10000) >> 10);
        out[o++] = ucs2_t(0xDC00 | (c & 0x3FF));
      } else {
        out[o++] = question;
      }
      i += 4;
    }
  }
}

// ---------------------------------------------------------------------------
// Encoder

encoder::encoder(zel::codeset cs, const unicode_form* form, ebcdic_newline nl)
    : cs_(std::move(cs)), form_(form), swap_newlines_(nl == ebcdic_newline::x25 && is_ebcdic(cs_)) {
  start();
}

void encoder::start() {
  if (form_ != nullptr) {
    mark_pending_ = form_->mark;
    big_ = big_order(*form_);
  } else {
    cs_.get()->from_state = 0;
  }
}

step encoder::encode(const ucs2_t* in, std::size_t n, char* out, std::size_t room) {
  if (form_ != nullptr) return form(in, n, out, room);
  if (swap_newlines_) return library_newlines(in, n, out, room);
  return library(in, n, out, room);
}

step encoder::finish(char* out, std::size_t room) {
  if (form_ != nullptr) return {CONV_DONE, 0, 0};
  const ucs2_t* none = nullptr;
  size_t zero = 0;
  char* o = out;
  size_t space = room;
  const int status = zel_from_ucs2_r(cs_.get(), &none, &zero, &o, &space);
  return {status, 0, std::size_t(o - out)};
}

step encoder::library(const ucs2_t* in, std::size_t n, char* out, std::size_t room) {
  const ucs2_t* p = in;
  size_t left = n;
  char* o = out;
  size_t space = room;
  const int status = zel_from_ucs2_r(cs_.get(), &p, &left, &o, &space);
  return {status, std::size_t(p - in), std::size_t(o - out)};
}

// The library writes LF as 0x15 and NEL as its table says, each as a
// single-byte character (after a shift-in when a double-byte run is open).
// Each LF or NEL is converted alone, with the shift state kept for a
// retry, and its last byte made 0x25 or 0x15.
step encoder::library_newlines(const ucs2_t* in, std::size_t n, char* out, std::size_t room) {
  std::size_t done = 0, made = 0;
  while (done < n) {
    std::size_t stop = done;
    while (stop < n && in[stop] != 0x000A && in[stop] != 0x0085) ++stop;
    if (stop > done) {
      const step s = library(in + done, stop - done, out + made, room - made);
      done += s.consumed;
      made += s.produced;
      if (s.status != CONV_DONE) return {s.status, done, made};
    }
    if (done == n) break;
    const std::uint8_t state = cs_.get()->from_state;
    char bytes[8];
    const step s = library(in + done, 1, bytes, sizeof bytes);
    if (s.consumed != 1 || s.produced == 0 || s.produced > room - made) {
      cs_.get()->from_state = state;
      return {CONV_FULL, done, made};
    }
    bytes[s.produced - 1] = in[done] == 0x000A ? '\x25' : '\x15';
    std::memcpy(out + made, bytes, s.produced);
    made += s.produced;
    ++done;
  }
  return {CONV_DONE, done, made};
}

// What has no form in the target becomes U+003F: a lone surrogate, and in
// UCS-2 a supplementary character.  The byte-order mark goes out with the
// first character, in the same all-or-nothing step.
step encoder::form(const ucs2_t* in, std::size_t n, char* out, std::size_t room) {
  auto* q = reinterpret_cast<unsigned char*>(out);
  const std::size_t w = form_->unit;
  const bool big = big_;
  std::size_t i = 0, o = 0;
  while (i < n) {
    std::uint32_t c = in[i];
    std::size_t units = 1;
    if (is_high(c)) {
      if (i + 1 == n) return {CONV_PARTIAL, i, o};
      if (is_low(in[i + 1])) {
        c = 0x10000 + ((c & 0x3FF) << 10 | (in[i + 1] & 0x3FFu));
        units = 2;
      } else {
        c = question;
      }
    } else if (is_low(c)) {
      c = question;
    }
    if (c > 0xFFFF && form_->bmp_only) c = question;
    const std::size_t need = (mark_pending_ ? w : 0) + (w == 4 || c > 0xFFFF ? 4 : 2);
    if (room - o < need) return {CONV_FULL, i, o};
    if (mark_pending_) {
      if (w == 2) put16(q + o, 0xFEFF, big);
      else put32(q + o, 0xFEFF, big);
      o += w;
      mark_pending_ = false;
    }
    if (w == 4) {
      put32(q + o, c, big);
      o += 4;
    } else if (c > 0xFFFF) {
      put16(q + o, 0xD800 | (c - 0x10000) >> 10, big);
      put16(q + o + 2, 0xDC00 | (c & 0x3FF), big);
      o += 4;
    } else {
      put16(q + o, c, big);
      o += 2;
    }
    i += units;
  }
  return {CONV_DONE, i, o};
}

// ---------------------------------------------------------------------------
// Pipeline

pipeline::pipeline(decoder d, encoder e, std::size_t pivot_units)
    : dec_(std::move(d)),
      enc_(std::move(e)),
      cap_(pivot_units < 4 ? 4 : pivot_units),
      pivot_(new ucs2_t[cap_]) {}

void pipeline::start() {
  head_ = tail_ = 0;
  dec_.start();
  enc_.start();
  at_ = position();
}

zel::result pipeline::convert(std::string_view input, char* output, std::size_t size) {
  zel::result r{CONV_DONE, 0, 0};
  for (;;) {
    if (drain(output, size, r.produced) == CONV_FULL) {
      r.status = CONV_FULL;
      return r;
    }
    if (r.consumed == input.size()) return r;
    const step s = dec_.decode(input.data() + r.consumed, input.size() - r.consumed, pivot_.get() + tail_,
                               cap_ - tail_);
    at_.advance(s.consumed, pivot_.get() + tail_, s.produced);
    r.consumed += s.consumed;
    tail_ += s.produced;
    if (s.status == CONV_PARTIAL) {
      r.status = drain(output, size, r.produced) == CONV_FULL ? CONV_FULL : CONV_PARTIAL;
      return r;
    }
    // CONV_DONE: drain what it made; CONV_FULL: drain and go on.
  }
}

zel::result pipeline::finish(char* output, std::size_t size) {
  zel::result r{CONV_DONE, 0, 0};
  for (;;) {
    if (drain(output, size, r.produced) == CONV_FULL) {
      r.status = CONV_FULL;
      return r;
    }
    if (tail_ == head_) break;
    pivot_[head_] = question;  // a high surrogate without its partner
  }
  dec_.end();
  const step s = enc_.finish(output + r.produced, size - r.produced);
  r.produced += s.produced;
  r.status = s.status;
  return r;
}

// Writes the waiting units [head_, tail_) into output from `produced` on.
// CONV_FULL when the output filled first; otherwise the buffer is empty
// again, or holds only a high surrogate moved to the front (CONV_PARTIAL).
int pipeline::drain(char* output, std::size_t size, std::size_t& produced) {
  if (head_ == tail_) {
    head_ = tail_ = 0;
    return CONV_DONE;
  }
  const step s = enc_.encode(pivot_.get() + head_, tail_ - head_, output + produced, size - produced);
  produced += s.produced;
  head_ += s.consumed;
  if (s.status == CONV_FULL) return CONV_FULL;
  if (s.status == CONV_PARTIAL) {
    const std::size_t left = tail_ - head_;
    std::memmove(pivot_.get(), pivot_.get() + head_, left * sizeof(ucs2_t));
    head_ = 0;
    tail_ = left;
    return CONV_PARTIAL;
  }
  head_ = tail_ = 0;
  return CONV_DONE;
}

}  // namespace zelconv
