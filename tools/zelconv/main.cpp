// zelconv: converts text files from one codeset to another.
//
//   zelconv -f FROM -t TO [-c | --substitute [--report]] [-o OUTPUT]
//           [--ebcdic-lf=0x15|0x25] [--progress] [FILE...]
//   zelconv -l | --list
//   zelconv --info NAME
//
// Each input is read in pieces of a fixed size and converted through a
// buffer of UCS-2 units (stages.hpp): the input codeset's bytes to UCS-2 and
// UCS-2 to the output codeset's bytes, each side through the library's
// restartable dispatchers or, for UTF-16, UTF-32 and UCS-2, by zelconv
// itself.  Memory stays the same whatever the size of the input, and
// supplementary characters cross the buffer as surrogate pairs.  Every FILE
// is a text of its own: it starts in the initial shift state (and with a
// byte-order mark of its own), and the closing call after its last piece
// writes the shift-in a stateful target codeset needs.
//
// A character that cannot be converted (ill-formed input, a character of the
// input codeset without a Unicode mapping, or one the output codeset lacks)
// stops the conversion, naming the file, the character's byte offset, line
// and column, and its bytes or its code point; both sides then convert in
// the library's stopping mode.  -c leaves such characters out and exits
// with 1 at the end; --substitute writes the output codeset's substitution
// character for them (the library's substituting mode) and tells how many.
//
// With -o the result goes to a temporary file in the target's directory
// that replaces the target only when everything succeeded, so a failed run
// leaves the old file in place.  Errors are one line on standard error,
// "zelconv: ...", and the exit status is 1 (2 for a usage error).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "stages.hpp"
#include "zel.h"
#include "zel.hpp"
#include "zelconv.hpp"

namespace zelconv {
namespace {

#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define ZELCONV_HOST_ORDER "big-endian"
#else
#define ZELCONV_HOST_ORDER "little-endian"
#endif

constexpr const char* usage_text =
    "usage: zelconv -f FROM -t TO [-c | --substitute [--report]] [-o OUTPUT]\n"
    "               [--ebcdic-lf=0x15|0x25] [--progress] [FILE...]\n"
    "       zelconv -l | --list\n"
    "       zelconv --info NAME\n"
    "       zelconv --help | --version\n"
    "\n"
    "Converts each FILE (standard input when there is none, or for \"-\") from\n"
    "the codeset FROM to the codeset TO and writes the result to standard output.\n"
    "\n"
    "  -f, --from-code=NAME  codeset of the input\n"
    "  -t, --to-code=NAME    codeset of the output\n"
    "                        (either one defaults to $ZEL_CODESET, or else to the\n"
    "                        codeset of the locale)\n"
    "  -o, --output=FILE     write to FILE, which is replaced only when the whole\n"
    "                        conversion succeeds\n"
    "  -c                    leave out what cannot be converted and go on; the exit\n"
    "                        status is 1 when anything was left out\n"
    "      --substitute      write the output codeset's substitution character (the\n"
    "                        question mark) for what cannot be converted, go on,\n"
    "                        and tell the number of substitutions\n"
    "      --report          with -c or --substitute, also name each character left\n"
    "                        out or substituted (the first 100)\n"
    "      --ebcdic-lf=BYTE  the byte that stands for LF in EBCDIC input and output:\n"
    "                        0x15 (the default) reads 0x15 and 0x25 as LF and\n"
    "                        writes LF as 0x15; 0x25 reads 0x25 as LF and 0x15 as\n"
    "                        NEL (U+0085) and writes them so, as ICU's and glibc's\n"
    "                        EBCDIC converters do\n"
    "      --progress        show the progress on standard error when it is a\n"
    "                        terminal and the size of the input is known\n"
    "  -l, --list            list the codesets that open, with their aliases,\n"
    "                        by family\n"
    "      --info NAME       show how NAME resolves: normalised name, alias,\n"
    "                        table file, codeset type and name, and the ICU\n"
    "                        converter and mapping counts of a shipped table\n"
    "  -h, --help            show this help\n"
    "  -V, --version         show the version\n"
    "\n"
    "Codeset names are matched without regard to case and punctuation (utf-8,\n"
    "UTF8 and Utf_8 are one name) and through the aliases file; a name holding\n"
    "'/' is a table file path.  A name that does not open as given is tried\n"
    "without leading zeros in its numbers (ibm-0930), with the other vendors'\n"
    "prefixes for its code page number (win950, win1252) and in a few common\n"
    "spellings.\n"
    "\n"
    "What cannot be converted - ill-formed input (an input that ends inside a\n"
    "character too), a character of FROM without a Unicode mapping, a character\n"
    "TO lacks - stops the conversion: one line on standard error names the\n"
    "file, the byte offset of the character (from 0), its line and column (from\n"
    "1, in characters) and its bytes or U+XXXX; what came before it is written\n"
    "(with -o, OUTPUT is left as it was).  A suffix //IGNORE on TO is -c;\n"
    "//TRANSLIT is refused.\n"
    "\n"
    "UTF-16, UTF-32 and UCS-2 are read and written by zelconv itself, with the\n"
    "byte-order rules of glibc's iconv (the machine's order is " ZELCONV_HOST_ORDER
    "):\n"
    "  UTF-16, UTF-32   input: a byte-order mark at the start of each file sets\n"
    "                   the order and is removed; without one, the machine's\n"
    "                   order.  Output: a byte-order mark before the first\n"
    "                   character of each file, then the machine's order\n"
    "  UTF-16LE, UTF-16BE, UTF-32LE, UTF-32BE\n"
    "                   the order named; no mark is read or written (U+FEFF is a\n"
    "                   character)\n"
    "  UCS-2            the machine's order, no mark; UCS-2LE and UCS-2BE the\n"
    "                   order named.  Characters above U+FFFF have no mapping in\n"
    "                   UCS-2, and every surrogate in UCS-2 input is ill-formed\n"
    "A lone surrogate, and in UTF-32 a value above U+10FFFF, is ill-formed.\n"
    "\n"
    "The tables are looked for in $ZELDIR/codeset/ and $ZELDIR/; when ZELDIR is\n"
    "unset, zelconv uses the tables it was built or installed with.\n"
    "\n"
    "Exit status: 0 on success (--substitute included); 1 when the conversion\n"
    "stopped at a character that cannot be converted, when -c left anything out,\n"
    "and for an unknown codeset, an unreadable input or an unwritable output; 2\n"
    "for a usage error.\n";

constexpr std::size_t default_block = 64 * 1024;
constexpr std::size_t max_listed = 100;  // --report names at most this many
constexpr std::size_t max_block = std::size_t(1) << 26;

// ---------------------------------------------------------------------------
// The temporary output file, removed on failure and on a fatal signal.

char temp_path[4096];  // non-empty while a temporary output exists
bool progress_shown = false;

void remove_temp() noexcept {
  if (temp_path[0] != '\0') {
    unlink(temp_path);
    temp_path[0] = '\0';
  }
}

extern "C" void on_fatal_signal(int sig) {
  if (temp_path[0] != '\0') unlink(temp_path);  // async-signal-safe
  std::signal(sig, SIG_DFL);
  raise(sig);
}

void catch_fatal_signals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    std::signal(sig, on_fatal_signal);
  }
}

// ---------------------------------------------------------------------------
// Output

class output {
 public:
  // "" is standard output.
  void open(const std::string& path) {
    if (path.empty()) {
      fd_ = STDOUT_FILENO;
      to_stdout_ = true;
      name_ = "standard output";
      return;
    }
    name_ = path;
    std::string target = path;
    struct stat st;
    bool exists = lstat(path.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
      // Replace the file the link points at, not the link.
      if (char* r = realpath(path.c_str(), nullptr)) {
        target = r;
        std::free(r);
        exists = stat(target.c_str(), &st) == 0;
      }
    }
    if (exists && S_ISDIR(st.st_mode))
      fail("%s: cannot write: %s", name_.c_str(), std::strerror(EISDIR));
    if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      // A device, pipe or socket is written directly; it cannot be replaced.
      fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) fail("%s: cannot open: %s", name_.c_str(), std::strerror(errno));
      return;
    }
    target_ = target;
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string temp = dir + "/." + base + ".zelconv-XXXXXX";
    if (temp.size() >= sizeof temp_path)
      fail("%s: cannot create: %s", name_.c_str(), std::strerror(ENAMETOOLONG));
    std::memcpy(temp_path, temp.c_str(), temp.size() + 1);
    catch_fatal_signals();
    fd_ = mkostemp(temp_path, O_CLOEXEC);
    if (fd_ < 0) {
      const int e = errno;
      temp_path[0] = '\0';
      fail("%s: cannot create: %s", name_.c_str(), std::strerror(e));
    }
    // The new file gets the old one's mode (and owner, where allowed), or
    // the mode a newly created file would have.
    if (exists) {
      fchmod(fd_, st.st_mode & 07777);
      if (fchown(fd_, st.st_uid, st.st_gid) != 0) {
        // Not permitted for another owner: the file becomes ours.
      }
    } else {
      const mode_t mask = umask(0);
      umask(mask);
      fchmod(fd_, 0666 & ~mask);
    }
  }

  void write(const char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        fail("%s: write error: %s", name_.c_str(), std::strerror(errno));
      }
      p += w;
      n -= std::size_t(w);
    }
  }

  // Makes the output final: for -o, the temporary file replaces the target.
  void commit() {
    // Not by the descriptor: with standard output closed, the temporary
    // file itself may be descriptor 1.
    if (to_stdout_) return;
    if (!target_.empty() && fsync(fd_) != 0 && errno != EINVAL)
      fail("%s: write error: %s", name_.c_str(), std::strerror(errno));
    if (close(fd_) != 0) {
      fd_ = -1;
      fail("%s: write error: %s", name_.c_str(), std::strerror(errno));
    }
    fd_ = -1;
    if (!target_.empty()) {
      if (rename(temp_path, target_.c_str()) != 0)
        fail("%s: cannot replace: %s", name_.c_str(), std::strerror(errno));
      temp_path[0] = '\0';
    }
  }

 private:
  int fd_ = -1;
  std::string name_;
  std::string target_;  // set when writing through a temporary file
  bool to_stdout_ = false;
};

// ---------------------------------------------------------------------------
// Progress

class progress {
 public:
  progress(bool wanted, int fd, const char* name) : name_(name) {
    struct stat st;
    if (wanted && isatty(STDERR_FILENO) && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size > 0)
      total_ = std::uint64_t(st.st_size);
  }
  void update(std::uint64_t done) {
    if (total_ == 0) return;
    const int pct = int(done >= total_ ? 100 : done * 100 / total_);
    if (pct == last_) return;
    last_ = pct;
    progress_shown = true;
    std::fprintf(stderr, "\rzelconv: %s: %3d%% (%s of %s)", name_, pct, size_text(done).c_str(),
                 size_text(total_).c_str());
    std::fflush(stderr);
  }
  void end() {
    if (progress_shown) {
      std::fputc('\n', stderr);
      progress_shown = false;
    }
  }

 private:
  static std::string size_text(std::uint64_t n) {
    char buf[32];
    if (n < 1024) std::snprintf(buf, sizeof buf, "%ju bytes", std::uintmax_t(n));
    else if (n < 1024 * 1024) std::snprintf(buf, sizeof buf, "%.1f KiB", double(n) / 1024);
    else if (n < std::uint64_t(1) << 30)
      std::snprintf(buf, sizeof buf, "%.1f MiB", double(n) / (1024 * 1024));
    else std::snprintf(buf, sizeof buf, "%.2f GiB", double(n) / (1 << 30));
    return buf;
  }
  const char* name_;
  std::uint64_t total_ = 0;
  int last_ = -1;
};

// ---------------------------------------------------------------------------
// Conversion

struct options {
  std::string from, to, output, info;
  bool have_from = false, have_to = false, list = false, show_info = false, progress = false;
  // What becomes of characters that cannot be converted: the conversion
  // stops (the default), or they are left out (-c, //IGNORE) or
  // substituted, and --report names each.
  bool substitute = false, omit = false, report = false;
  ebcdic_newline newline = ebcdic_newline::x15;
  std::size_t block = default_block;
  std::vector<std::string> files;
};

[[noreturn]] void usage_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void usage_error(const char* format, ...) {
  std::fputs("zelconv: ", stderr);
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
  std::fputs(" (zelconv --help shows the usage)\n", stderr);
  std::exit(exit_usage);
}

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Takes the suffixes off a codeset name as iconv writes them: NAME//IGNORE,
// NAME//TRANSLIT, several of them (//TRANSLIT//IGNORE, //TRANSLIT,IGNORE)
// or none (NAME//).  A table path may hold "//" of its own: when the base
// holds a '/' and a word is not a suffix, the name is left whole.
struct suffixes {
  bool ignore = false, translit = false;
};

std::string strip_suffixes(const std::string& given, const char* option, suffixes& found) {
  const std::size_t at = given.find("//");
  if (at == std::string::npos) return given;
  const std::string base = given.substr(0, at);
  suffixes words;
  std::string word;
  const std::string rest = given.substr(at + 2) + "/";
  for (char c : rest) {
    if (c != '/' && c != ',') {
      word += c;
      continue;
    }
    const std::string w = upper(word);
    word.clear();
    if (w == "IGNORE") words.ignore = true;
    else if (w == "TRANSLIT") words.translit = true;
    else if (!w.empty()) {
      if (base.find('/') != std::string::npos) return given;
      usage_error("%s %s: unknown suffix //%s", option, given.c_str(), w.c_str());
    }
  }
  found.ignore |= words.ignore;
  found.translit |= words.translit;
  return base;
}

// The codeset of one side: by name, or the default one ($ZEL_CODESET, else
// the locale's).
struct side {
  zel::codeset cs;
  const unicode_form* form = nullptr;
  std::string name;  // for messages: as given, or the default's own name
};

side open_side(const std::string& given, bool have) {
  std::string name = given;
  if (!have) {
    const char* env = std::getenv("ZEL_CODESET");
    name = env != nullptr && *env != '\0' ? env : "OS";
  }
  named_codeset n = open_name(name);
  if (!n.ok()) fail("%s", open_failure(name).c_str());
  if (!have && n.cs != nullptr) name = zel_get_cs_name(n.cs);
  return {zel::codeset::adopt(n.cs), n.form, name};
}

// ---------------------------------------------------------------------------
// Characters that cannot be converted

std::string hex_bytes(const std::string& bytes) {
  std::string s;
  char b[8];
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    std::snprintf(b, sizeof b, "%s0x%02X", s.empty() ? "" : " ", c);
    s += b;
  }
  return s;
}

// What is wrong with it, for the messages.
std::string describe(const bad_char& c, const std::string& from, const std::string& to) {
  if (c.target) {
    char u[16];
    std::snprintf(u, sizeof u, "U+%04X", unsigned(c.code_point));
    if (c.kind == ZEL_CONV_UNMAPPED) return std::string(u) + " has no mapping in " + to;
    return std::string(u) + " is a lone surrogate";
  }
  const bool one = c.bytes.size() == 1;
  const std::string bytes = (one ? "byte " : "bytes ") + hex_bytes(c.bytes);
  if (c.cut_off) return "the input ends inside a character: " + bytes;
  if (c.kind == ZEL_CONV_MALFORMED) return bytes + (one ? " is" : " are") + " not valid " + from;
  return bytes + " of " + from + (one ? " has" : " have") + " no Unicode mapping";
}

std::string where(const bad_char& c) {
  char b[96];
  std::snprintf(b, sizeof b, "byte offset %ju (line %ju, column %ju)", std::uintmax_t(c.offset),
                std::uintmax_t(c.line), std::uintmax_t(c.column));
  return b;
}

// The characters left out or substituted, and what --report has named.
struct tally {
  std::size_t malformed = 0, unmapped = 0, listed = 0;
  std::size_t total() const { return malformed + unmapped; }
};

void end_progress_line() {
  if (progress_shown) {
    std::fputc('\n', stderr);
    progress_shown = false;
  }
}

std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

struct buffers {
  std::vector<char> in, out;
  std::size_t block;
  std::size_t out_used = 0;
};

void flush(buffers& b, output& out) {
  out.write(b.out.data(), b.out_used);
  b.out_used = 0;
}

// Writes what waits and closes the text, in as many calls as the output
// needs.
void finish_text(pipeline& conv, const char* name, buffers& b, output& out) {
  for (;;) {
    const zel::result r = conv.finish(b.out.data() + b.out_used, b.out.size() - b.out_used);
    b.out_used += r.produced;
    if (r.status != CONV_FULL) break;
    if (b.out_used == 0) fail("internal error: no room for the end of %s", name);
    flush(b, out);
  }
  flush(b, out);
}

struct run_context {
  std::string from, to;  // the codesets' names, for messages
};

// The conversion stopped at a character: what came before it is written,
// and the text closed, before the message.
[[noreturn]] void stopped(pipeline& conv, const char* name, buffers& b, output& out,
                          const run_context& ctx) {
  const bad_char c = conv.stopped();
  conv.abandon();
  finish_text(conv, name, b, out);
  if (c.cut_off)
    fail("%s: input ends inside a character at %s: %s", name, where(c).c_str(),
         hex_bytes(c.bytes).c_str());
  fail("%s: cannot convert at %s: %s", name, where(c).c_str(),
       describe(c, ctx.from, ctx.to).c_str());
}

// Converts in[pos...] as far as it goes (to the end when `last`), writing
// the output as it fills.
void convert_piece(pipeline& conv, std::string_view in, std::size_t& pos, bool last,
                   const char* name, buffers& b, output& out, const run_context& ctx) {
  for (;;) {
    const zel::result r =
        conv.convert(in.substr(pos), b.out.data() + b.out_used, b.out.size() - b.out_used, last);
    pos += r.consumed;
    b.out_used += r.produced;
    if (r.status == ZEL_CONV_MALFORMED || r.status == ZEL_CONV_UNMAPPED)
      stopped(conv, name, b, out, ctx);
    if (r.status != CONV_FULL) return;
    if (b.out_used == 0) fail("internal error: no progress converting %s", name);
    flush(b, out);
  }
}

// Converts one input, a text of its own, to the end, the closing call
// included.
void convert_input(pipeline& conv, int fd, const char* name, buffers& b, output& out,
                   bool want_progress, const run_context& ctx) {
  progress shown(want_progress, fd, name);
  conv.start();
  std::size_t carry = 0;  // unconsumed bytes at the front of b.in
  for (;;) {
    if (carry + b.block > b.in.size()) b.in.resize(carry + b.block);
    ssize_t n;
    do n = read(fd, b.in.data() + carry, b.block);
    while (n < 0 && errno == EINTR);
    if (n < 0) fail("%s: read error: %s", name, std::strerror(errno));
    if (n == 0) break;
    const std::size_t avail = carry + std::size_t(n);
    std::size_t pos = 0;
    convert_piece(conv, {b.in.data(), avail}, pos, false, name, b, out, ctx);
    carry = avail - pos;
    std::memmove(b.in.data(), b.in.data() + pos, carry);
    flush(b, out);
    shown.update(conv.at().offset + carry);
  }
  // The last call: a character cut off by the end of the text is bad.
  std::size_t pos = 0;
  convert_piece(conv, {b.in.data(), carry}, pos, true, name, b, out, ctx);
  finish_text(conv, name, b, out);
  shown.end();
}

int open_input(const std::string& file, const char* name) {
  if (file == "-") return STDIN_FILENO;
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("%s: cannot open: %s", name, std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
    fail("%s: cannot read: %s", name, std::strerror(EISDIR));
  return fd;
}

std::size_t parse_block(const std::string& v) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
  if (v.empty() || *end != '\0' || errno != 0 || n == 0 || n > max_block)
    usage_error("--block-size needs a number from 1 to %zu", max_block);
  return std::size_t(n);
}

ebcdic_newline parse_newline(const std::string& v) {
  const std::string u = upper(v);
  if (u == "0X15") return ebcdic_newline::x15;
  if (u == "0X25") return ebcdic_newline::x25;
  usage_error("--ebcdic-lf takes 0x15 or 0x25");
}

options parse(int argc, char** argv) {
  options o;
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (only_files || a == "-" || a.empty() || a[0] != '-') {
      o.files.push_back(a);
      continue;
    }
    if (a == "--") {
      only_files = true;
      continue;
    }
    // -fNAME, --from-code=NAME, or the value as the next argument.
    auto value = [&](const char* shrt, const char* lng, std::string& into) {
      const std::size_t ls = std::strlen(lng);
      if (shrt != nullptr && a == shrt) {
        if (i + 1 >= argc) usage_error("%s needs a value", shrt);
        into = argv[++i];
        return true;
      }
      if (shrt != nullptr && a.size() > 2 && a.compare(0, 2, shrt) == 0 && a[1] != '-') {
        into = a.substr(2);
        return true;
      }
      if (a == lng) {
        if (i + 1 >= argc) usage_error("%s needs a value", lng);
        into = argv[++i];
        return true;
      }
      if (a.compare(0, ls + 1, std::string(lng) + "=") == 0) {
        into = a.substr(ls + 1);
        return true;
      }
      return false;
    };
    std::string block, newline;
    if (value("-f", "--from-code", o.from)) o.have_from = true;
    else if (value("-t", "--to-code", o.to)) o.have_to = true;
    else if (value("-o", "--output", o.output)) {
      if (o.output.empty()) usage_error("-o needs a file name");
    } else if (value(nullptr, "--info", o.info)) o.show_info = true;
    // --block-size N sets the piece size (input bytes per read, and the
    // size of the UCS-2 and output buffers); the tests use it to put piece
    // boundaries everywhere.  Not in --help.
    else if (value(nullptr, "--block-size", block)) o.block = parse_block(block);
    else if (value(nullptr, "--ebcdic-lf", newline)) o.newline = parse_newline(newline);
    else if (a == "-l" || a == "--list") o.list = true;
    else if (a == "--progress") o.progress = true;
    else if (a == "--substitute") o.substitute = true;
    else if (a == "-c") o.omit = true;
    else if (a == "--report") o.report = true;
    else if (a == "-h" || a == "--help") {
      std::fputs(usage_text, stdout);
      std::exit(exit_ok);
    } else if (a == "-V" || a == "--version") {
      std::printf("zelconv (zel) %s\n", ZELCONV_VERSION);
      std::exit(exit_ok);
    } else {
      usage_error("unknown option %s", a.c_str());
    }
  }
  // Suffixes on TO choose what becomes of characters that cannot be
  // converted; on FROM they say nothing and are dropped, as iconv does.
  if (o.have_from) {
    suffixes ignored;
    o.from = strip_suffixes(o.from, "-f", ignored);
    if (o.from.empty()) o.have_from = false;
  }
  if (o.have_to) {
    suffixes found;
    const std::string given = o.to;
    o.to = strip_suffixes(o.to, "-t", found);
    if (found.translit)
      usage_error("-t %s: //TRANSLIT (transliteration) is not supported", given.c_str());
    if (found.ignore) o.omit = true;  // as -c
    if (o.to.empty()) o.have_to = false;
  }
  if (o.omit && o.substitute) usage_error("-c (or //IGNORE) and --substitute exclude each other");
  if (o.report && !o.omit && !o.substitute) usage_error("--report needs -c or --substitute");
  return o;
}

int run(int argc, char** argv) {
  // A file size limit fails the write (EFBIG), reported like any write
  // error, instead of killing the process with a half-written output.
  std::signal(SIGXFSZ, SIG_IGN);
  const options o = parse(argc, argv);
  if (o.list) return list_codesets(stdout);
  if (o.show_info) return show_info(o.info, stdout);

  side from = open_side(o.from, o.have_from);
  side to = open_side(o.to, o.have_to);
  const run_context ctx{from.name, to.name};
  // Left out or substituted characters, each told here (not for
  // --substitute alone, which the library counts).
  tally seen;
  std::string current;  // the input being converted
  std::function<void(const bad_char&)> each;
  if (o.omit || o.report) {
    each = [&](const bad_char& c) {
      (c.kind == ZEL_CONV_MALFORMED ? seen.malformed : seen.unmapped) += 1;
      if (!o.report || seen.listed == max_listed) return;
      ++seen.listed;
      end_progress_line();
      std::fprintf(stderr, "zelconv: %s: %s: %s\n", current.c_str(), where(c).c_str(),
                   describe(c, ctx.from, ctx.to).c_str());
    };
  }
  const bad_policy policy = o.omit         ? bad_policy::omit
                            : o.substitute ? bad_policy::substitute
                                           : bad_policy::stop;
  pipeline conv(decoder(std::move(from.cs), from.form, o.newline),
                encoder(std::move(to.cs), to.form, o.newline), std::max<std::size_t>(o.block, 4),
                policy, each);
  std::vector<std::string> files = o.files;
  if (files.empty()) files.push_back("-");
  auto display = [](const std::string& f) { return f == "-" ? std::string("standard input") : f; };
  // Every input must open before anything is written.
  for (const std::string& f : files)
    if (f != "-") close(open_input(f, display(f).c_str()));

  output out;
  out.open(o.output);
  buffers b;
  b.block = o.block;
  b.in.resize(o.block + 16);
  b.out.resize(std::max<std::size_t>(o.block, 16));
  for (const std::string& f : files) {
    current = display(f);
    const int fd = open_input(f, current.c_str());
    convert_input(conv, fd, current.c_str(), b, out, o.progress, ctx);
    if (fd != STDIN_FILENO) close(fd);
  }
  out.commit();
  if (policy == bad_policy::stop) return exit_ok;
  if (!each) {
    const zel_counts c = conv.counts();
    seen.malformed = c.malformed;
    seen.unmapped = c.unmapped;
  }
  if (seen.total() == 0) return exit_ok;
  const std::string listed = o.report && seen.total() > seen.listed
                                 ? "; the first " + std::to_string(seen.listed) + " are listed"
                                 : "";
  if (o.omit) {
    std::fprintf(stderr, "zelconv: %s left out: %zu ill-formed, %zu without a mapping%s\n",
                 counted(seen.total(), "character", "characters").c_str(), seen.malformed,
                 seen.unmapped, listed.c_str());
    return exit_failure;
  }
  std::fprintf(stderr,
               "zelconv: %s: %zu for ill-formed input, %zu for characters without a mapping%s\n",
               counted(seen.total(), "substitution", "substitutions").c_str(), seen.malformed,
               seen.unmapped, listed.c_str());
  return exit_ok;
}

}  // namespace

void cleanup_before_exit() noexcept {
  end_progress_line();
  remove_temp();
}

void fail(const char* format, ...) {
  cleanup_before_exit();
  std::fputs("zelconv: ", stderr);
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  std::exit(exit_failure);
}

}  // namespace zelconv

int main(int argc, char** argv) {
  try {
    return zelconv::run(argc, argv);
  } catch (const std::bad_alloc&) {
    zelconv::fail("out of memory");
  } catch (const std::exception& e) {
    zelconv::fail("%s", e.what());
  }
}
