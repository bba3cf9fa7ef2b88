// zel-mktable: the codeset table compiler.
//
//   zel-mktable --type T [--name NAME] [--all-warnings] -o OUT IN.ucm
//   zel-mktable --dump TABLE [-o OUT]      write a table back as UCM
//   zel-mktable --stats TABLE              describe a table
//
// T is the codeset type: 1 ASCII single-byte, 2 ASCII double-byte, 3 ASCII
// multi-byte, 4 stateful EBCDIC double-byte, 8 EBCDIC single-byte, 10
// GB18030.  Without --type the UCM's <zel:type> line (written by --dump)
// gives it.  At most 16 warnings are printed, then a count of the others,
// unless --all-warnings is given.  The output is written to a temporary
// file and renamed, so a failed run leaves no table behind.  Errors are one
// line, "zel-mktable: FILE:LINE: message", and the exit status is 1 (2 for
// a usage error).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "codeset/types.hpp"
#include "mktable.hpp"

namespace {

using namespace zel::mktable;
using zel::codeset_type;
using zel::codeset_types;
using zel::is_stateful;
using zel::is_table_type;

// Runs the command line: it either compiles a UCM file into a table, or decodes a table to print
// it as UCM or as statistics. main calls run, which parses the arguments and then takes one of
// these paths, passing a charmap between reader and writer. Output is built completely in memory
// before write_file is called, so a failed conversion never touches the target. Bad usage exits
// from within usage_error, while other errors travel as exceptions to main.
constexpr const char* usage =
    "usage: zel-mktable --type T [--name NAME] [--all-warnings] -o OUT IN.ucm\n"
    "       zel-mktable --dump TABLE [-o OUT]\n"
    "       zel-mktable --stats TABLE\n"
    "T: 1 ASCII single-byte, 2 ASCII double-byte, 3 ASCII multi-byte,\n"
    "   4 EBCDIC double-byte (stateful), 8 EBCDIC single-byte, 10 GB18030\n";

// Exits directly with status 2, so the handlers in main, which lead to status 1, are not involved.
[[noreturn]] void usage_error(const std::string& msg) {
  std::fprintf(stderr, "zel-mktable: %s\n%s", msg.c_str(), usage);
  std::exit(2);
}

std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw failure(path, 0, std::string("cannot open: ") + std::strerror(errno));
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) throw failure(path, 0, "read error");
  return data;
}

// Writes through a temporary file beside the target and renames it.
void write_file(const std::string& path, const void* data, std::size_t size) {
  // The temporary file lies in the target's directory because rename cannot cross file systems.
  // The process id keeps parallel runs apart.
  const std::string tmp = path + ".tmp" + std::to_string(getpid());
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) throw failure(path, 0, std::string("cannot create: ") + std::strerror(errno));
  const bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose is tested first so that the file is closed even after a short write. Its own result
  // matters too, since buffered data may fail only when flushed here.
  if (std::fclose(f) != 0 || !ok) {
    std::remove(tmp.c_str());
    throw failure(path, 0, "write error");
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved before remove, which may change errno.
    const int e = errno;
    std::remove(tmp.c_str());
    throw failure(path, 0, std::string("cannot rename the output: ") + std::strerror(e));
  }
}

std::string ucm_text(const charmap& cm) {
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* mem = open_memstream(&buf, &len);
  if (!mem) throw failure("-", 0, "out of memory");
  write_ucm(cm, mem);
  // buf and len are sure to describe the whole text only after the stream is closed. The buffer
  // then belongs to this function, which copies and frees it.
  std::fclose(mem);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// The table types, in order: "1, 2, 3, 4, 8 or 10".
std::string table_types_text() {
  std::vector<unsigned> types;
  for (const codeset_type& t : codeset_types)
    if (t.has_table) types.push_back(t.value);
  // Sorted so that the text does not depend on the order of codeset_types.
  std::sort(types.begin(), types.end());
  std::string s;
  for (std::size_t i = 0; i < types.size(); ++i)
    s += (i == 0 ? "" : i + 1 == types.size() ? " or " : ", ") + std::to_string(types[i]);
  return s;
}

int run(int argc, char** argv) {
  std::string mode, table, out, name, input;
  int type = 0;
  bool have_name = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not see the value as an option
    // or input file.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--type") {
      const std::string v = value();
      char* end = nullptr;
      type = int(std::strtol(v.c_str(), &end, 10));
      // An empty value needs its own test: strtol leaves end at the terminator, which looks like a
      // complete number. The sign is checked before the cast to unsigned.
      if (v.empty() || *end || type <= 0 || !is_table_type(unsigned(type)))
        usage_error("--type must be " + table_types_text());
    } else if (a == "--name") {
      name = value();
      // Remembered separately so that an empty --name still replaces the name from the UCM file.
      have_name = true;
    } else if (a == "-o" || a == "--output") {
      out = value();
    } else if (a == "--dump" || a == "--stats") {
      if (!mode.empty()) usage_error("give only one of --dump and --stats");
      mode = a;
      table = value();
    } else if (a == "--all-warnings") {
      warning_limit = 0;
    } else if (a == "-h" || a == "--help") {
      std::fputs(usage, stdout);
      // A lone "-" is not treated as an option and falls through to the input name.
      return 0;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      usage_error("unknown option " + a);
    } else {
      if (!input.empty()) usage_error("more than one input file");
      input = a;
    }
  }

  if (mode == "--dump" || mode == "--stats") {
    if (!input.empty()) usage_error("unexpected argument " + input);
    std::vector<std::string> stats;
    const std::vector<unsigned char> image = read_file(table);
    // A null stats pointer makes the decoder drop its notes, so --dump collects none.
    const charmap cm = decode(image, table, mode == "--stats" ? &stats : nullptr);
    if (mode == "--dump") {
      const std::string text = ucm_text(cm);
      if (out.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
      else write_file(out, text.data(), text.size());
      return 0;
    }
    // A from entry is a round trip when its bytes map back to the same code point, otherwise a
    // fallback from Unicode. The second loop counts only the bytes that do not come back. If 15
    // and 25 both read as U+000A, and U+000A writes 15, that is one round trip and one fallback to
    // Unicode.
    std::size_t round_trip = 0, from_only = 0, to_only = 0;
    for (const auto& [u, b] : cm.from) {
      const auto t = cm.to.find(b);
      (t != cm.to.end() && t->second == u ? round_trip : from_only)++;
    }
    for (const auto& [b, u] : cm.to) {
      const auto f = cm.from.find(u);
      if (f == cm.from.end() || f->second != b) ++to_only;
    }
    std::printf("%s\n", table.c_str());
    for (const std::string& s : stats) std::printf("  %s\n", s.c_str());
    std::printf(
        "  mappings: %zu round-trip, %zu fallbacks from Unicode, %zu fallbacks to Unicode\n",
        round_trip, from_only, to_only);
    return 0;
  }

  if (input.empty()) usage_error("no input file");
  if (out.empty()) usage_error("no output file (-o OUT)");
  const charmap cm = read_ucm(input);
  // The type given on the command line wins; the one in the file only fills the gap.
  if (type == 0) type = cm.type;
  if (type == 0) usage_error("no --type, and " + input + " has no <zel:type> line");
  // A --type value was already checked during parsing, so this catches a bad type from the file
  // and blames the file, not the usage.
  if (type <= 0 || !is_table_type(unsigned(type)))
    throw failure(input, 0, "<zel:type> must be " + table_types_text());
  const bool stateful = is_stateful(unsigned(type));
  // A file without a class gives no warning. A mismatch is only reported, and the chosen type
  // still decides how the table is compiled.
  if ((cm.uconv_class == "EBCDIC_STATEFUL") != stateful && !cm.uconv_class.empty())
    warn(input, 0,
         "<uconv_class> \"" + cm.uconv_class + "\" with --type " + std::to_string(type) +
             (stateful ? ": a type " + std::to_string(type) + " table is read with shift states"
                       : std::string(": the table has no shift states")));
  const std::vector<unsigned char> image = compile(cm, type, have_name ? name : cm.name);
  write_file(out, image.data(), image.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int status = run(argc, argv);
    flush_warnings();
    // failure derives from std::exception, so its handler must come first or the file and line
    // would be lost. Held-back warnings are flushed before the error, which leaves the error as
    // the last line.
    return status;
  } catch (const failure& f) {
    flush_warnings();
    if (f.line > 0)
      std::fprintf(stderr, "zel-mktable: %s:%d: %s\n", f.file.c_str(), f.line, f.what());
    else std::fprintf(stderr, "zel-mktable: %s: %s\n", f.file.c_str(), f.what());
  } catch (const std::exception& e) {
    flush_warnings();
    std::fprintf(stderr, "zel-mktable: %s\n", e.what());
  }
  return 1;
}
