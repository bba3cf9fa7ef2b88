// Runs the built zelconv (or another program, such as the iconv the tests
// compare with) as a child process: arguments, environment,
// standard input from a string or a generator, standard output captured or
// streamed to a consumer, standard error captured (through a pipe or a
// pseudo-terminal), and the exit status with the child's peak memory.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelconv_test {

struct child_options {
  std::string program;            // the program to run; the built zelconv when empty
  std::vector<std::string> args;  // without the program name
  std::string input;              // standard input, unless `source` is set
  // Produces standard input piece by piece: fills up to `size` bytes and
  // returns how many, 0 at the end.
  std::function<std::size_t(char* buf, std::size_t size)> source;
  // Receives standard output piece by piece instead of `out`.
  std::function<void(const char* data, std::size_t size)> sink;
  // Environment changes on top of the test's baseline (LC_ALL=C, ZELDIR at
  // the built tables, no ZEL_CODESET or BINDIR); nullopt unsets.
  std::map<std::string, std::optional<std::string>> env;
  std::string stdout_file;       // when set, standard output goes to this file (opened for writing)
  bool stderr_terminal = false;  // standard error is a pseudo-terminal
  rlim_t file_size_limit = 0;    // RLIMIT_FSIZE in bytes, 0 for none
  std::string cwd;
};

struct child_result {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out, err;
  // The child's peak resident size after exec (VmHWM), sampled while it
  // runs; unlike the rusage of a forked child it does not count the pages
  // of the test process that forked it.
  long peak_rss_kib = 0;
};

child_result run_zelconv(const child_options& options);

// A fresh empty directory below the test's temporary directory.
std::string make_temp_dir();
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
// The names in a directory, "." and ".." left out, sorted.
std::vector<std::string> list_dir(const std::string& dir);

}  // namespace zelconv_test
