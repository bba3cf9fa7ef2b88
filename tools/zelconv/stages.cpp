// zelconv: decoders, encoders and the pipeline (stages.hpp), and the
// Unicode encoding forms zelconv reads and writes itself.
#include "stages.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "codeset/types.hpp"

namespace zelconv {
namespace {

constexpr bool host_big = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
using zel::question_mark;

bool is_ebcdic(const zel::codeset& cs) {
  return cs && zel::is_ebcdic(static_cast<unsigned>(cs.type()));
}

bool big_order(const unicode_form& f) {
  return f.order == byte_order::big || (f.order == byte_order::host && host_big);
}

std::uint32_t get16(const unsigned char* p, bool big) {
  return big ? std::uint32_t(p[0]) << 8 | p[1] : std::uint32_t(p[1]) << 8 | p[0];
}

std::uint32_t get32(const unsigned char* p, bool big) {
  return big ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
                   p[3]
             : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 |
                   p[0];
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

void position::skip(std::size_t bytes) {
  offset += bytes;
  ++column;
  after_high_ = false;
}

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

void decoder::set_mode(int mode) {
  if (cs_) zel_cs_set_mode(cs_.get(), mode);
  stop_ = mode == ZEL_STOP;
}

decoder::state decoder::save() const {
  return {cs_ ? cs_.get()->to_state : std::uint8_t(0), mark_pending_, big_};
}

void decoder::restore(const state& s) {
  if (cs_) cs_.get()->to_state = s.shift;
  mark_pending_ = s.mark_pending;
  big_ = s.big;
}

zel_counts decoder::counts() const {
  zel_counts c{0, 0};
  if (cs_) zel_cs_counts(cs_.get(), &c, 0);
  c.malformed += malformed_;
  return c;
}

// A byte that is read alone, completely and without a unit, is a shift
// byte (or a byte-order mark's part, which the forms read before anything
// else and never leave here).
std::size_t decoder::silent_prefix(const char* in, std::size_t n) {
  if (form_ != nullptr) return 0;
  std::size_t k = 0;
  ucs2_t units[2];
  while (k < n) {
    const state before = save();
    const step s = decode(in + k, 1, units, 2);
    if (s.status != CONV_DONE || s.consumed != 1 || s.produced != 0) {
      restore(before);
      break;
    }
    ++k;
  }
  return k;
}

std::size_t decoder::pass(const char* in, std::size_t rest, std::size_t n, ucs2_t* out) {
  const bool stopping = stop_;
  set_mode(ZEL_SUBSTITUTE);
  std::size_t made = 0;
  // Room for exactly what it makes, so that nothing after it is read.
  for (std::size_t want = 1; want <= 2 && made == 0; ++want) {
    const state before = save();
    const step s = decode(in, rest, out, want);
    if (s.consumed == n && s.produced == want) made = want;
    else restore(before);
  }
  set_mode(stopping ? ZEL_STOP : ZEL_SUBSTITUTE);
  if (made == 0) {
    out[0] = question_mark;
    made = 1;
  }
  return made;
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
  const bool stopped = status == ZEL_CONV_MALFORMED || status == ZEL_CONV_UNMAPPED;
  return {status, std::size_t(p - in), std::size_t(o - out), stopped ? cs_.get()->bad_length : 0u};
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
      if (s.status == CONV_PARTIAL) {
        if (stop == n) return {CONV_PARTIAL, done, made};
        s = library(in + done, stop + 1 - done, out + made, room - made);
        done += s.consumed;
        made += s.produced;
        if (s.status != CONV_DONE) return {s.status, done, made, s.bad};
        continue;
      }
      if (s.status != CONV_DONE) return {s.status, done, made, s.bad};  // full, or a stop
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
// value or one above U+10FFFF.  In the stopping mode the call stops before
// it.  An incomplete unit, or a high surrogate whose partner is not there
// yet, is CONV_PARTIAL.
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
        if (stop_) return {ZEL_CONV_MALFORMED, i, o, 2};
        ++malformed_;
        out[o++] = question_mark;
        i += 2;
        continue;
      }
      if (n - i < 4) return {CONV_PARTIAL, i, o};
      const std::uint32_t v = get16(p + i + 2, big);
      if (!is_low(v)) {
        if (stop_) return {ZEL_CONV_MALFORMED, i, o, 2};
        ++malformed_;
        out[o++] = question_mark;
        i += 2;
        continue;
      }
      if (room - o < 2) return {CONV_FULL, i, o};
      out[o++] = ucs2_t(u);
      out[o++] = ucs2_t(v);
      i += 4;
    } else {
      const std::uint32_t c = get32(p + i, big);
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        if (stop_) return {ZEL_CONV_MALFORMED, i, o, 4};
        ++malformed_;
        out[o++] = question_mark;
      } else if (c <= 0xFFFF) {
        out[o++] = ucs2_t(c);
      } else {
        if (room - o < 2) return {CONV_FULL, i, o};
        out[o++] = ucs2_t(0xD800 | (c - 0x10000) >> 10);
        out[o++] = ucs2_t(0xDC00 | (c & 0x3FF));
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

void encoder::set_mode(int mode) {
  if (cs_) zel_cs_set_mode(cs_.get(), mode);
  stop_ = mode == ZEL_STOP;
}

zel_counts encoder::counts() const {
  zel_counts c{0, 0};
  if (cs_) zel_cs_counts(cs_.get(), &c, 0);
  c.malformed += malformed_;
  c.unmapped += unmapped_;
  return c;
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
  const bool stopped = status == ZEL_CONV_MALFORMED || status == ZEL_CONV_UNMAPPED;
  return {status, std::size_t(p - in), std::size_t(o - out), stopped ? cs_.get()->bad_length : 0u};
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
      if (s.status != CONV_DONE) return {s.status, done, made, s.bad};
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

// What has no form in the target becomes U+003F: a lone surrogate
// (malformed), and in UCS-2 a supplementary character (unmapped); in the
// stopping mode the call stops before it.  The byte-order mark goes out
// with the first character, in the same all-or-nothing step.
step encoder::form(const ucs2_t* in, std::size_t n, char* out, std::size_t room) {
  auto* q = reinterpret_cast<unsigned char*>(out);
  const std::size_t w = form_->unit;
  const bool big = big_;
  std::size_t i = 0, o = 0;
  while (i < n) {
    std::uint32_t c = in[i];
    std::size_t units = 1;
    int substituted = 0;  // counted once the character is written
    if (is_high(c)) {
      if (i + 1 == n) return {CONV_PARTIAL, i, o};
      if (is_low(in[i + 1])) {
        c = 0x10000 + ((c & 0x3FF) << 10 | (in[i + 1] & 0x3FFu));
        units = 2;
      } else {
        if (stop_) return {ZEL_CONV_MALFORMED, i, o, 1};
        c = question_mark;
        substituted = ZEL_CONV_MALFORMED;
      }
    } else if (is_low(c)) {
      if (stop_) return {ZEL_CONV_MALFORMED, i, o, 1};
      c = question_mark;
      substituted = ZEL_CONV_MALFORMED;
    }
    if (c > 0xFFFF && form_->bmp_only) {
      if (stop_) return {ZEL_CONV_UNMAPPED, i, o, 2};
      c = question_mark;
      substituted = ZEL_CONV_UNMAPPED;
    }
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
    if (substituted == ZEL_CONV_MALFORMED) ++malformed_;
    if (substituted == ZEL_CONV_UNMAPPED) ++unmapped_;
  }
  return {CONV_DONE, i, o};
}

// ---------------------------------------------------------------------------
// Pipeline

pipeline::pipeline(decoder d, encoder e, std::size_t pivot_units, bad_policy policy,
                   std::function<void(const bad_char&)> each)
    : dec_(std::move(d)),
      enc_(std::move(e)),
      cap_(pivot_units < 4 ? 4 : pivot_units),
      pivot_(new ucs2_t[cap_]),
      policy_(policy),
      each_(std::move(each)) {
  const int mode = stops() ? ZEL_STOP : ZEL_SUBSTITUTE;
  dec_.set_mode(mode);
  enc_.set_mode(mode);
}

void pipeline::start() {
  head_ = tail_ = 0;
  dec_.start();
  enc_.start();
  at_ = position();
  round_unit_ = 0;
  round_input_ = nullptr;
  round_size_ = 0;
}

zel_counts pipeline::counts() const {
  const zel_counts a = dec_.counts(), b = enc_.counts();
  return {a.malformed + b.malformed + own_malformed_, a.unmapped + b.unmapped};
}

// Converts as much of the input as fits.  Each round decodes into the
// buffer and drains it into the output; a round ends where the decoder
// stops, and the character it stopped at is dealt with once everything
// before it has been written.
zel::result pipeline::convert(std::string_view input, char* output, std::size_t size, bool last) {
  zel::result r{CONV_DONE, 0, 0};
  int pending = 0;  // what ended the last round: CONV_PARTIAL, a stop, or 0
  std::size_t pending_bad = 0;
  for (;;) {
    int d = drain(output, size, r.produced);
    if (d == CONV_FULL || d == ZEL_CONV_MALFORMED || d == ZEL_CONV_UNMAPPED) {
      r.status = d;
      break;
    }
    // The buffer is empty, or holds a high surrogate that waits for its
    // partner (CONV_PARTIAL).
    if (pending == CONV_PARTIAL && !last) {
      r.status = CONV_PARTIAL;
      break;
    }
    const bool input_ends = pending == 0 && r.consumed == input.size();
    if (d == CONV_PARTIAL && (pending != 0 || (input_ends && last))) {
      // What follows it is no low surrogate.
      d = lone_front(output, size, r.produced);
      if (d != CONV_DONE) {
        r.status = d;
        break;
      }
      continue;
    }
    if (pending != 0) {
      const bool cut = pending == CONV_PARTIAL;
      const int kind = cut ? ZEL_CONV_MALFORMED : pending;
      const std::size_t n = cut ? input.size() - r.consumed : pending_bad;
      pending = 0;
      d = source_bad(input, r.consumed, kind, n, cut);
      if (d != CONV_DONE) {
        r.status = d;
        break;
      }
      continue;
    }
    if (input_ends) break;
    begin_round(input.data() + r.consumed);
    const step s = dec_.decode(input.data() + r.consumed, input.size() - r.consumed,
                               pivot_.get() + tail_, cap_ - tail_);
    at_.advance(s.consumed, pivot_.get() + tail_, s.produced);
    round_size_ = s.consumed;
    r.consumed += s.consumed;
    tail_ += s.produced;
    if (s.status == CONV_PARTIAL || s.status == ZEL_CONV_MALFORMED ||
        s.status == ZEL_CONV_UNMAPPED) {
      pending = s.status;
      pending_bad = s.bad == 0 ? 1 : s.bad;
    }
    // CONV_DONE: drain what it made; CONV_FULL: drain and go on.
  }
  keep_round();
  return r;
}

zel::result pipeline::finish(char* output, std::size_t size) {
  zel::result r{CONV_DONE, 0, 0};
  for (;;) {
    const int d = drain(output, size, r.produced);
    if (d == CONV_FULL) {
      r.status = CONV_FULL;
      return r;
    }
    if (d == ZEL_CONV_MALFORMED || d == ZEL_CONV_UNMAPPED) abandon();  // what waits behind a stop
    if (tail_ == head_) break;
    // A high surrogate without its partner, in a text that had no last call.
    pivot_[head_] = question_mark;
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
// A character the encoder stops at is handled by the policy; with
// bad_policy::stop the stop is returned, the character at head_.
int pipeline::drain(char* output, std::size_t size, std::size_t& produced) {
  for (;;) {
    if (head_ == tail_) {
      head_ = tail_ = 0;
      return CONV_DONE;
    }
    const step s =
        enc_.encode(pivot_.get() + head_, tail_ - head_, output + produced, size - produced);
    produced += s.produced;
    head_ += s.consumed;
    if (s.status == CONV_FULL) return CONV_FULL;
    if (s.status == CONV_PARTIAL) {
      if (stops() && head_ >= round_unit_) front_ = locate(head_);
      pivot_[0] = pivot_[head_];
      head_ = 0;
      tail_ = 1;
      round_unit_ = 1;
      return CONV_PARTIAL;
    }
    if (s.status == ZEL_CONV_MALFORMED || s.status == ZEL_CONV_UNMAPPED) {
      const std::size_t n = s.bad == 0 ? 1 : std::min(s.bad, tail_ - head_);
      bad_char b = target_bad(s.status, n);
      if (policy_ == bad_policy::stop) {
        stopped_ = std::move(b);
        return s.status;
      }
      if (each_) each_(b);
      if (policy_ == bad_policy::omit) {
        head_ += n;
      } else {
        // The target's substitute is what it makes of U+003F.
        head_ += n - 1;
        pivot_[head_] = question_mark;
      }
      continue;
    }
    head_ = tail_ = 0;
    return CONV_DONE;
  }
}

// The high surrogate waiting at the front has no partner.
int pipeline::lone_front(char* output, std::size_t size, std::size_t& produced) {
  if (stops()) {
    bad_char b;
    b.kind = ZEL_CONV_MALFORMED;
    b.target = true;
    b.offset = front_.offset;
    b.line = front_.line;
    b.column = front_.column;
    b.code_point = pivot_[0];
    if (policy_ == bad_policy::stop) {
      stopped_ = std::move(b);
      return ZEL_CONV_MALFORMED;
    }
    if (each_) each_(b);
    if (policy_ == bad_policy::omit) {
      head_ = tail_ = 0;
      return CONV_DONE;
    }
  } else {
    ++own_malformed_;
  }
  pivot_[0] = question_mark;
  const int d = drain(output, size, produced);
  return d == CONV_FULL ? CONV_FULL : CONV_DONE;
}

// The decoder stopped at input[consumed], with the buffer empty: a
// character of n bytes that is ill-formed or has no Unicode mapping, or
// (cut) the rest of the text, which ends inside a character.
int pipeline::source_bad(std::string_view input, std::size_t& consumed, int kind, std::size_t n,
                         bool cut) {
  bad_char b;
  b.kind = kind;
  b.cut_off = cut;
  b.offset = at_.offset;
  b.line = at_.line;
  b.column = at_.column;
  b.bytes.assign(input.data() + consumed, n);
  if (policy_ == bad_policy::stop) {
    stopped_ = std::move(b);
    return kind;
  }
  if (each_) each_(b);
  ucs2_t units[2] = {question_mark, 0};
  std::size_t made = 1;
  if (!cut) made = dec_.pass(input.data() + consumed, input.size() - consumed, n, units);
  else if (!stops()) ++own_malformed_;
  if (policy_ == bad_policy::omit) {
    at_.skip(n);
  } else {
    front_ = at_;
    at_.advance(n, units, made);
    std::copy(units, units + made, pivot_.get());
    head_ = 0;
    tail_ = made;
    round_unit_ = made;
  }
  consumed += n;
  return CONV_DONE;
}

// A round begins with the buffer empty, or holding only its front
// character.
void pipeline::begin_round(const char* input) {
  round_state_ = dec_.save();
  round_at_ = at_;
  round_unit_ = tail_;
  round_input_ = input;
  round_size_ = 0;
}

// The call ends with units of the round still waiting: its input is kept
// for finding them, as the caller's buffer may change.
void pipeline::keep_round() {
  if (!stops() || head_ == tail_ || round_size_ == 0) return;
  const char* copy = round_copy_.data();
  if (round_input_ >= copy && round_input_ < copy + round_copy_.size()) return;  // kept already
  round_copy_.assign(round_input_, round_size_);
  round_input_ = round_copy_.data();
}

// The position of the character at buffer unit `unit`: the round's input
// converted again from its start into exactly the units before it, and the
// shift bytes before it.  Later characters of the round are found from
// there, so that a round with many of them is read again only once.
position pipeline::locate(std::size_t unit) {
  if (unit < round_unit_) return front_;
  const decoder::state now = dec_.save();
  dec_.restore(round_state_);
  const std::size_t want = unit - round_unit_;
  if (scratch_.size() < want + 2) scratch_.resize(want + 2);
  const step s = dec_.decode(round_input_, round_size_, scratch_.data(), want);
  position p = round_at_;
  p.advance(s.consumed, scratch_.data(), s.produced);
  const std::size_t silent =
      dec_.silent_prefix(round_input_ + s.consumed, round_size_ - s.consumed);
  p.offset += silent;
  round_state_ = dec_.save();
  round_at_ = p;
  round_input_ += s.consumed + silent;
  round_size_ -= s.consumed + silent;
  round_unit_ = unit;
  dec_.restore(now);
  return p;
}

bad_char pipeline::target_bad(int kind, std::size_t n) {
  bad_char b;
  b.kind = kind;
  b.target = true;
  const position p = locate(head_);
  b.offset = p.offset;
  b.line = p.line;
  b.column = p.column;
  std::uint32_t c = pivot_[head_];
  if (n == 2 && is_high(c) && is_low(pivot_[head_ + 1]))
    c = 0x10000 + ((c & 0x3FF) << 10 | (pivot_[head_ + 1] & 0x3FFu));
  b.code_point = c;
  return b;
}

}  // namespace zelconv
