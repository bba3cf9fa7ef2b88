/* zel.hpp - a C++ interface over zel.h.
 *
 * Header-only and built on the C interface alone; link with libzel as a C
 * program does.  Needs C++17 (the std::span overloads need C++20).
 *
 *   zel::codeset sjis("Shift_JIS");              // any name zel_cs_new takes
 *   std::string utf8 = zel::to_utf8(sjis, native);
 *   std::string back = zel::from_utf8(sjis, utf8);
 *
 *   zel::converter conv("ibm-930", "utf-8");     // streaming, any two codesets
 *   auto r = conv.convert(input, buffer, sizeof buffer);  // status, counts
 *   ...                                          // after the last input:
 *   r = conv.finish(buffer, sizeof buffer);
 *
 * Errors.  Opening a codeset whose name resolves to no table throws
 * zel::unknown_codeset, a std::invalid_argument whose message says why and
 * where the library looked (out of memory: std::bad_alloc); using an empty
 * (moved-from) codeset throws std::invalid_argument; the strict conversions
 * throw zel::conversion_error, a std::runtime_error; growing a result may throw
 * std::bad_alloc.  Nothing else throws, and nothing throws across the C
 * interface: exceptions exist in this layer only.
 *
 * Text is rejected only where asked for: the library substitutes the
 * question mark for what it cannot decode or map, and so do these functions
 * for a text that ends inside a character (see to_utf8 below).  The strict
 * overloads, taking zel::strict, throw at the first such character:
 *
 *   try { std::string u = zel::to_utf8(sjis, native, zel::strict); }
 *   catch (const zel::conversion_error& e) { e.offset(); e.kind(); e.units(); }
 *
 * UCS-2 text is std::u16string: char16_t has the size and representation of
 * ucs2_t, and the buffers are handed to the C functions as ucs2_t.
 */
#ifndef ZEL_HPP
#define ZEL_HPP

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#if __cplusplus >= 202002L
#include <span>
#endif

#include "zel.h"

namespace zel {

static_assert(sizeof(char16_t) == sizeof(ucs2_t), "char16_t must match ucs2_t");

/* Thrown when a codeset name (or table path) leads to no usable table.  The
 * message says why (no table of that name, or a file that is not a valid
 * table) and where the library looked. */
class unknown_codeset : public std::invalid_argument {
 public:
  explicit unknown_codeset(const std::string& name, int error = ENOENT)
      : std::invalid_argument(message(name, error)),
        name_(std::make_shared<const std::string>(name)) {}
  /* The name as it was given. */
  const std::string& name() const noexcept { return *name_; }

 private:
  static std::string message(const std::string& name, int error) {
    std::string m = "zel: unknown codeset \"" + name + "\"";
    m += error == EINVAL ? ": a file of that name is not a valid table" : ": no table of that name";
    std::string dirs(zel_table_dirs(nullptr, 0) + 1, '\0');
    zel_table_dirs(&dirs[0], dirs.size());
    dirs.resize(dirs.size() - 1);
    std::string where;
    for (std::size_t at = 0; at < dirs.size();) {
      std::size_t end = dirs.find('\n', at);
      if (end == std::string::npos) end = dirs.size();
      if (end > at) where += (where.empty() ? "" : ", ") + dirs.substr(at, end - at);
      at = end + 1;
    }
    return m + " (looked in " + where + ")";
  }
  std::shared_ptr<const std::string> name_;  // shared: copying never throws
};

/* What a strict conversion met: ill-formed input, or a character without a
 * mapping in the target. */
enum class error_kind { malformed, unmapped };

/* Thrown by the strict conversions (the overloads taking zel::strict) at the
 * first character that the substituting ones would replace: where it is in
 * the input (bytes of native or UTF-8 text, code units of UCS-2 text), what
 * kind of fault it is and its input units (bytes; for UCS-2 input the units
 * as little-endian byte pairs). */
class conversion_error : public std::runtime_error {
 public:
  conversion_error(std::size_t offset, error_kind kind, std::string units)
      : std::runtime_error(message(offset, kind, units)),
        offset_(offset),
        kind_(kind),
        units_(std::make_shared<const std::string>(std::move(units))) {}
  std::size_t offset() const noexcept { return offset_; }
  error_kind kind() const noexcept { return kind_; }
  const std::string& units() const noexcept { return *units_; }

 private:
  static std::string message(std::size_t offset, error_kind kind, const std::string& units) {
    std::string m = kind == error_kind::malformed ? "zel: ill-formed input" : "zel: no mapping";
    m += " at offset " + std::to_string(offset) + ":";
    static const char hex[] = "0123456789ABCDEF";
    for (const char ch : units) {
      const auto c = static_cast<unsigned char>(ch);
      m += ' ';
      m += hex[c >> 4];
      m += hex[c & 15];
    }
    return m;
  }
  std::size_t offset_;
  error_kind kind_;
  std::shared_ptr<const std::string> units_;  // shared: copying never throws
};

/* The tag of the strict conversions. */
struct strict_t {
  explicit strict_t() = default;
};
inline constexpr strict_t strict{};

/* An open codeset: owns one descriptor from zel_cs_new and releases it with
 * zel_cs_free.  Move-only; a moved-from codeset is empty and may only be
 * assigned to or destroyed.  The descriptor carries shift state, so a
 * codeset serves one streaming conversion at a time; the whole-string
 * functions below work on a private copy and leave it untouched. */
class codeset {
 public:
  /* Opens a codeset by any name zel_cs_new accepts (case, punctuation and
   * aliases as the library resolves them), or by table path. */
  explicit codeset(const char* name) : cs_(open(name)) {}
  explicit codeset(const std::string& name) : codeset(name.c_str()) {}
  explicit codeset(std::string_view name) : codeset(std::string(name)) {}

  /* Takes ownership of a descriptor made by zel_cs_new or cs_new (null
   * gives an empty codeset). */
  static codeset adopt(cs_t* cs) noexcept { return codeset(cs, adopt_tag{}); }

  codeset(codeset&& other) noexcept : cs_(std::exchange(other.cs_, nullptr)) {}
  codeset& operator=(codeset&& other) noexcept {
    if (this != &other) {
      zel_cs_free(cs_);
      cs_ = std::exchange(other.cs_, nullptr);
    }
    return *this;
  }
  codeset(const codeset&) = delete;
  codeset& operator=(const codeset&) = delete;
  ~codeset() { zel_cs_free(cs_); }

  /* The descriptor, for the C functions; null when empty. */
  cs_t* get() const noexcept { return cs_; }
  /* Gives up ownership; the caller releases the descriptor with zel_cs_free. */
  cs_t* release() noexcept { return std::exchange(cs_, nullptr); }
  explicit operator bool() const noexcept { return cs_ != nullptr; }

  /* The codeset's name as the library reports it (zel_get_cs_name): the
   * table's cs_name, "UTF8" or "OS"; empty for an empty codeset. */
  const char* name() const noexcept { return cs_ != nullptr ? zel_get_cs_name(cs_) : ""; }
  /* The codeset type (CS_ASCII_SBCS ... CS_ASCII_GB18030); 0 when empty. */
  int type() const noexcept { return cs_ != nullptr ? cs_->type : 0; }

  friend void swap(codeset& a, codeset& b) noexcept { std::swap(a.cs_, b.cs_); }

 private:
  struct adopt_tag {};
  codeset(cs_t* cs, adopt_tag) noexcept : cs_(cs) {}
  static cs_t* open(const char* name) {
    errno = 0;
    cs_t* cs = zel_cs_new(name);
    if (cs != nullptr) return cs;
    const int error = errno;
    if (error == ENOMEM) throw std::bad_alloc();
    throw unknown_codeset(name, error);
  }
  cs_t* cs_ = nullptr;
};

namespace detail {

inline const cs_t& descriptor(const codeset& cs) {
  if (!cs) throw std::invalid_argument("zel: the codeset is empty");
  return *cs.get();
}

template <class In, class Out>
using dispatcher = int (*)(cs_t*, const In**, size_t*, Out**, size_t*);

/* Converts a whole text through one dispatcher, on a private copy of the
 * descriptor that starts in the direction's initial state.  The result
 * starts at `guess` units and doubles on CONV_FULL, resuming where the
 * conversion stopped; it is cut to the exact length at the end.  The
 * from-directions make the ending call, so a stateful codeset closes its
 * shift.  A text that ends inside a character (CONV_PARTIAL) gets one
 * question mark for that character: U+003F on the Unicode side, and on the
 * native side whatever the codeset makes of U+003F. */
template <class In>
std::string units_of(const In* p, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned v = static_cast<unsigned>(p[i]);
    s += static_cast<char>(v & 0xFF);
    if (sizeof(In) == 2) s += static_cast<char>(v >> 8);
  }
  return s;
}

template <class Result, class In, class Out, bool From>
Result whole(const codeset& cs, dispatcher<In, Out> fn, const In* in, std::size_t n,
             std::size_t guess, bool strict = false) {
  cs_t copy = descriptor(cs);
  if (From) copy.from_state = 0;
  else copy.to_state = 0;
  copy.mode = strict ? ZEL_STOP : ZEL_SUBSTITUTE;

  static const In question = In(0x3F);
  Result out(guess < 16 ? 16 : guess, typename Result::value_type());
  std::size_t used = 0;
  const In* p = in;
  size_t left = n;
  bool ending = false;
  for (;;) {
    Out* o = reinterpret_cast<Out*>(&out[0]) + used;
    size_t room = out.size() - used;
    const size_t room_before = room;
    int status;
    if (ending) {
      const In* none = nullptr;
      size_t zero = 0;
      status = fn(&copy, &none, &zero, &o, &room);
    } else {
      status = left == 0 ? CONV_DONE : fn(&copy, &p, &left, &o, &room);
    }
    used += room_before - room;
    if (status == ZEL_CONV_MALFORMED || status == ZEL_CONV_UNMAPPED)
      throw conversion_error(
          std::size_t(p - in),
          status == ZEL_CONV_MALFORMED ? error_kind::malformed : error_kind::unmapped,
          units_of(p, copy.bad_length));
    if (status == CONV_FULL) {
      out.resize(out.size() * 2);
      continue;
    }
    if (status == CONV_PARTIAL) {
      if (strict)
        throw conversion_error(std::size_t(p - in), error_kind::malformed, units_of(p, left));
      if (From) {
        p = &question;  // converted in the codeset's own terms
        left = 1;
      } else {
        if (used == out.size()) out.resize(out.size() * 2);
        out[used++] = typename Result::value_type(0x3F);
        left = 0;
      }
      continue;
    }
    if (From && !ending) {
      ending = true;
      continue;
    }
    break;
  }
  out.resize(used);
  return out;
}

}  // namespace detail

/* Native text to UTF-8. */
inline std::string to_utf8(const codeset& cs, std::string_view native) {
  return detail::whole<std::string, char, char, false>(
      cs, zel_to_utf8_r, native.data(), native.size(), native.size() + native.size() / 2);
}

/* UTF-8 to native text; a stateful codeset's text ends in its initial
 * shift state. */
inline std::string from_utf8(const codeset& cs, std::string_view utf8) {
  return detail::whole<std::string, char, char, true>(cs, zel_from_utf8_r, utf8.data(), utf8.size(),
                                                      utf8.size());
}

/* Native text to UCS-2 (supplementary characters as surrogate pairs where
 * the codeset has them: UTF-8, GB18030). */
inline std::u16string to_ucs2(const codeset& cs, std::string_view native) {
  return detail::whole<std::u16string, char, ucs2_t, false>(cs, zel_to_ucs2_r, native.data(),
                                                            native.size(), native.size());
}

/* UCS-2 to native text; a stateful codeset's text ends in its initial
 * shift state. */
inline std::string from_ucs2(const codeset& cs, std::u16string_view ucs2) {
  return detail::whole<std::string, ucs2_t, char, true>(
      cs, zel_from_ucs2_r, reinterpret_cast<const ucs2_t*>(ucs2.data()), ucs2.size(),
      2 * ucs2.size());
}

/* The strict conversions: the same, but the first character that the
 * functions above would substitute throws zel::conversion_error (a text
 * that ends inside a character is ill-formed at that character). */
inline std::string to_utf8(const codeset& cs, std::string_view native, strict_t) {
  return detail::whole<std::string, char, char, false>(
      cs, zel_to_utf8_r, native.data(), native.size(), native.size() + native.size() / 2, true);
}
inline std::string from_utf8(const codeset& cs, std::string_view utf8, strict_t) {
  return detail::whole<std::string, char, char, true>(cs, zel_from_utf8_r, utf8.data(), utf8.size(),
                                                      utf8.size(), true);
}
inline std::u16string to_ucs2(const codeset& cs, std::string_view native, strict_t) {
  return detail::whole<std::u16string, char, ucs2_t, false>(cs, zel_to_ucs2_r, native.data(),
                                                            native.size(), native.size(), true);
}
inline std::string from_ucs2(const codeset& cs, std::u16string_view ucs2, strict_t) {
  return detail::whole<std::string, ucs2_t, char, true>(
      cs, zel_from_ucs2_r, reinterpret_cast<const ucs2_t*>(ucs2.data()), ucs2.size(),
      2 * ucs2.size(), true);
}

/* What one streaming call did. */
struct result {
  int status;           /* CONV_DONE, CONV_FULL, CONV_PARTIAL, or in the
                           stopping mode ZEL_CONV_MALFORMED / ZEL_CONV_UNMAPPED */
  std::size_t consumed; /* input bytes taken */
  std::size_t produced; /* output bytes written */
  std::size_t bad = 0;  /* after a stop: the input bytes of the character */
};

/* A streaming conversion from one codeset to another, through UCS-2 (so
 * supplementary characters pass between UTF-8 and GB18030 as surrogate
 * pairs).  Feed the text in pieces of any size with convert(), then call
 * finish() once; the converter is then ready for the next text.
 *
 * convert(input, output) takes what it can of the input and writes what
 * fits into the output:
 *   CONV_DONE     all input taken and all of its output written;
 *   CONV_FULL     the output is full: write it out and call again with the
 *                 input not yet consumed (possibly none);
 *   CONV_PARTIAL  the input ends inside a character: call again with those
 *                 bytes (input - consumed) followed by more input.
 * The units between the two halves wait in an internal buffer of fixed size
 * (pivot_units, at least 4), so memory stays constant whatever the length
 * of the text.  A high surrogate that ends one round is kept for the next,
 * where its low surrogate follows.
 *
 * finish(output) writes what is still waiting and closes the text: a
 * stateful target codeset returns to its initial shift state (the closing
 * shift-in of EBCDIC), and both descriptors return to their initial state.
 * It returns CONV_FULL when the output cannot take all of that; call it
 * again with fresh room.  A high surrogate still waiting at that point had
 * no low surrogate and is written as a question mark.
 *
 * With set_mode(ZEL_STOP), convert() stops before the first character it
 * would substitute, on either side: everything before it is written, the
 * status is ZEL_CONV_MALFORMED or ZEL_CONV_UNMAPPED, `consumed` is the
 * character's offset in this call's input and `bad` its length, and the
 * converter is ready to go on from there: skip the character (or write a
 * replacement of your own) and call again with the rest.  The stopping
 * mode keeps nothing waiting between calls, so that every stop lies in the
 * call's own input: CONV_FULL leaves unconsumed the input of what is not
 * yet written (converted again by the next call), and a high surrogate at
 * the end of the input is CONV_PARTIAL like a cut-off character.  counts()
 * gives what was substituted in the substituting mode. */
class converter {
 public:
  converter(codeset from, codeset to, std::size_t pivot_units = 1024)
      : from_(std::move(from)),
        to_(std::move(to)),
        cap_(pivot_units < 4 ? 4 : pivot_units),
        pivot_(new ucs2_t[cap_]) {
    detail::descriptor(from_);
    detail::descriptor(to_);
    reset();
  }
  converter(const char* from, const char* to, std::size_t pivot_units = 1024)
      : converter(codeset(from), codeset(to), pivot_units) {}
  converter(std::string_view from, std::string_view to, std::size_t pivot_units = 1024)
      : converter(codeset(from), codeset(to), pivot_units) {}

  /* ZEL_SUBSTITUTE (the default) or ZEL_STOP, for both sides.  The mode
   * changes between texts, or between calls that leave nothing waiting
   * (units read in one mode are not written in the other): with units
   * waiting, a change of mode throws std::logic_error.  reset() drops them. */
  void set_mode(int mode) {
    check();
    if (mode != ZEL_SUBSTITUTE && mode != ZEL_STOP)
      throw std::invalid_argument("zel: unknown mode");
    if (mode != from_.get()->mode && head_ != tail_)
      throw std::logic_error("zel: the mode changes while converted units wait to be written");
    zel_cs_set_mode(from_.get(), mode);
    zel_cs_set_mode(to_.get(), mode);
  }

  /* What both sides substituted since they were opened or last reset. */
  zel_counts counts(bool reset = false) const {
    check();
    zel_counts a{0, 0}, b{0, 0};
    zel_cs_counts(from_.get(), &a, reset);
    zel_cs_counts(to_.get(), &b, reset);
    return zel_counts{a.malformed + b.malformed, a.unmapped + b.unmapped};
  }

  result convert(std::string_view input, char* output, std::size_t size) {
    check();
    result r{CONV_DONE, 0, 0};
    int round = CONV_DONE;  // how the last round of the source side ended
    for (;;) {
      const int drained = drain(output, size, r.produced);
      if (drained == CONV_FULL) {
        // In the stopping mode nothing is left waiting: the units not yet
        // written go back to the input, so that a stop at one of them can
        // be named in the next call's input.
        if (stopping() && head_ != tail_) r.consumed = rewind(input, head_);
        r.status = CONV_FULL;
        return r;
      }
      if (drained == ZEL_CONV_UNMAPPED || drained == ZEL_CONV_MALFORMED) {
        locate(input, r, drained);
        return r;
      }
      if (drained == CONV_PARTIAL) {
        if (!stopping()) {
          // A high surrogate waits at the front for its partner.
          pivot_[0] = pivot_[head_];
          head_ = 0;
          tail_ = 1;
        } else {
          // The stopping mode keeps nothing: the high surrogate goes back
          // to the input and is read again with what follows it.
          r.consumed = rewind(input, head_);
          if (round == ZEL_CONV_MALFORMED || round == ZEL_CONV_UNMAPPED) {
            // What follows it is a bad character, not its partner.
            r.status = ZEL_CONV_MALFORMED;
            r.bad = length_at(input, r.consumed);
            return r;
          }
          if (round != CONV_FULL) {
            r.status = CONV_PARTIAL;
            return r;
          }
          round = CONV_DONE;  // the buffer was full: the next round reads it
          continue;
        }
      }
      if (round == ZEL_CONV_MALFORMED || round == ZEL_CONV_UNMAPPED) {
        // The source side stopped, and everything before it is written.
        r.status = round;
        r.bad = from_.get()->bad_length;
        return r;
      }
      if (round == CONV_PARTIAL) {
        r.status = CONV_PARTIAL;
        return r;
      }
      if (r.consumed == input.size()) return r;  // CONV_DONE
      const char* p = input.data() + r.consumed;
      size_t left = input.size() - r.consumed;
      ucs2_t* u = pivot_.get() + tail_;
      size_t room = cap_ - tail_;
      // Where this round begins, to find the input of a unit again.
      batch_from_ = *from_.get();
      batch_input_ = r.consumed;
      batch_pivot_ = tail_;
      round = zel_to_ucs2_r(from_.get(), &p, &left, &u, &room);
      r.consumed = std::size_t(p - input.data());
      tail_ = std::size_t(u - pivot_.get());
      // CONV_DONE and CONV_FULL: drain what it made and go on; a stop or
      // CONV_PARTIAL: drain, then report.
    }
  }

  result finish(char* output, std::size_t size) {
    check();
    result r{CONV_DONE, 0, 0};
    for (;;) {
      const int drained = drain(output, size, r.produced);
      if (drained == CONV_FULL) {
        r.status = CONV_FULL;
        return r;
      }
      if (tail_ == head_) break;
      // A high surrogate without its partner: the question mark in its place.
      pivot_[head_] = 0x3F;
    }
    const char* none_in = nullptr;
    size_t zero = 0;
    ucs2_t* u = pivot_.get();
    size_t room = 0;
    zel_to_ucs2_r(from_.get(), &none_in, &zero, &u, &room);  // resets to_state
    const ucs2_t* none = nullptr;
    char* o = output + r.produced;
    size_t left = size - r.produced;
    const size_t before = left;
    r.status = zel_from_ucs2_r(to_.get(), &none, &zero, &o, &left);
    r.produced += before - left;
    return r;
  }

#if __cplusplus >= 202002L
  result convert(std::string_view input, std::span<char> output) {
    return convert(input, output.data(), output.size());
  }
  result finish(std::span<char> output) { return finish(output.data(), output.size()); }
#endif

  /* Drops what is waiting and returns both codesets to their initial state,
   * without writing a closing shift. */
  void reset() noexcept {
    head_ = tail_ = 0;
    if (from_) from_.get()->to_state = from_.get()->from_state = 0;
    if (to_) to_.get()->to_state = to_.get()->from_state = 0;
  }

  const codeset& from() const noexcept { return from_; }
  const codeset& to() const noexcept { return to_; }

 private:
  void check() const {
    if (!from_ || !to_ || !pivot_) throw std::invalid_argument("zel: the converter is empty");
  }

  bool stopping() const noexcept { return from_.get()->mode == ZEL_STOP; }

  /* Writes the waiting units [head_, tail_) into output from `produced`
   * on.  Returns CONV_FULL when the output filled first, or the target
   * side's stop with head_ on the character; otherwise the buffer is empty
   * again (CONV_DONE), or holds only a high surrogate at head_ that waits
   * for its partner (CONV_PARTIAL). */
  int drain(char* output, std::size_t size, std::size_t& produced) {
    if (head_ == tail_) {
      head_ = tail_ = 0;
      return CONV_DONE;
    }
    const ucs2_t* p = pivot_.get() + head_;
    size_t left = tail_ - head_;
    char* o = output + produced;
    size_t room = size - produced;
    const int status = zel_from_ucs2_r(to_.get(), &p, &left, &o, &room);
    produced = std::size_t(o - output);
    head_ = std::size_t(p - pivot_.get());
    if (status == CONV_FULL || status == ZEL_CONV_UNMAPPED || status == ZEL_CONV_MALFORMED ||
        status == CONV_PARTIAL)
      return status;
    head_ = tail_ = 0;
    return CONV_DONE;
  }

  /* The input offset of pivot unit `unit` of this round: the round's input
   * converted again, from where it began, into exactly the units before it,
   * and the shift bytes before the character there read too.  The source
   * side is left in the state there and the buffer emptied, so that
   * conversion goes on from that offset. */
  std::size_t rewind(std::string_view input, std::size_t unit) {
    const std::size_t units = unit > batch_pivot_ ? unit - batch_pivot_ : 0;
    cs_t again = batch_from_;
    again.mode = ZEL_SUBSTITUTE;
    const char* p = input.data() + batch_input_;
    size_t left = input.size() - batch_input_;
    if (units > 0) {
      if (scratch_.size() < units) scratch_.resize(units);
      ucs2_t* u = reinterpret_cast<ucs2_t*>(&scratch_[0]);
      size_t room = units;
      zel_to_ucs2_r(&again, &p, &left, &u, &room);
    }
    // A byte read alone, completely and without a unit, is a shift byte.
    while (left > 0) {
      cs_t probe = again;
      const char* q = p;
      size_t one = 1;
      ucs2_t unit_out;
      ucs2_t* u = &unit_out;
      size_t room = 1;
      if (zel_to_ucs2_r(&probe, &q, &one, &u, &room) != CONV_DONE || q != p + 1 || room != 1) break;
      again = probe;
      p = q;
      --left;
    }
    from_.get()->to_state = again.to_state;
    head_ = tail_ = 0;
    return std::size_t(p - input.data());
  }

  /* The input bytes of the character at input[at], in the source side's
   * state: it converted alone into exactly its units (one, or a surrogate
   * pair), so that nothing after it is taken. */
  std::size_t length_at(std::string_view input, std::size_t at) const {
    const char* p = input.data() + at;
    for (size_t want = 1; want <= 2; ++want) {
      cs_t one = *from_.get();
      one.mode = ZEL_SUBSTITUTE;
      const char* q = p;
      size_t left = input.size() - at;
      ucs2_t units[2];
      ucs2_t* u = units;
      size_t room = want;
      zel_to_ucs2_r(&one, &q, &left, &u, &room);
      if (room == 0 && q != p) return std::size_t(q - p);
    }
    return 0;
  }

  /* The target side stopped at pivot unit head_: the character is found in
   * this round's input, and the source side goes on from there. */
  void locate(std::string_view input, result& r, int status) {
    r.consumed = rewind(input, head_);
    r.status = status;
    r.bad = length_at(input, r.consumed);
  }

  codeset from_, to_;
  cs_t batch_from_{};
  std::size_t batch_input_ = 0, batch_pivot_ = 0;
  std::size_t cap_;
  std::unique_ptr<ucs2_t[]> pivot_;
  std::size_t head_ = 0, tail_ = 0;
  std::u16string scratch_;  // units converted again by rewind()
};

}  // namespace zel

#endif /* ZEL_HPP */
