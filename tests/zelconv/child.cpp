// The child-process runner of the zelconv tests (child.hpp).
#include "child.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

// Starts one child at a time and serves its standard streams from a single thread until both
// outputs are closed, then collects its status. Arguments and environment are laid out before the
// fork; the child only rearranges descriptors, applies its limits and executes the program. A
// close-on-exec pipe carries an exec failure back to the parent, and a poll loop then moves the
// data. Problems in the set-up become gtest failures, so callers run inside a test. Small file
// helpers for the tests follow.
extern char** environ;

namespace zelconv_test {
namespace {

// Three layers go into one map, and the later one wins: the test's own environment, the fixed
// baseline, then o.env. A nullopt survives as an entry until the last loop leaves it out, so
// {"LC_ALL", nullopt} removes even the baseline value.
std::vector<std::string> child_environment(const child_options& o) {
  std::map<std::string, std::optional<std::string>> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Only the first '=' splits, so "A=b=c" gives A the value "b=c".
    if (eq != nullptr) vars[std::string(*e, std::size_t(eq - *e))] = std::string(eq + 1);
  }
  vars["LC_ALL"] = std::string("C");
  vars["ZELDIR"] = ZEL_TABLE_DIR;
  vars["ZEL_CODESET"] = std::nullopt;
  vars["BINDIR"] = std::nullopt;
  for (const auto& [k, v] : o.env) vars[k] = v;
  std::vector<std::string> r;
  for (const auto& [k, v] : vars)
    if (v) r.push_back(k + "=" + *v);
  return r;
}

// VmHWM of a running process, 0 when it cannot be read.
long peak_rss(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  std::fclose(f);
  return kib;
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

child_result run_zelconv(const child_options& o) {
  child_result r;
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return r;
  }
  // Pipe and pseudo-terminal both end up in this pair, so the code below need not know which it
  // has.
  int err_read = -1, err_write = -1;
  if (o.stderr_terminal) {
    err_read = posix_openpt(O_RDWR | O_NOCTTY);
    if (err_read < 0 || grantpt(err_read) != 0 || unlockpt(err_read) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      return r;
    }
    err_write = open(ptsname(err_read), O_RDWR | O_NOCTTY);
  } else {
    if (pipe(err) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return r;
    }
    err_read = err[0];
    err_write = err[1];
  }

  std::vector<std::string> args = {o.program.empty() ? std::string(ZELCONV) : o.program};
  args.insert(args.end(), o.args.begin(), o.args.end());
  // These pointers lead into the strings of args, which must stay unchanged until execve.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs = child_environment(o);
  std::vector<char*> envp;
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Closed on exec: its end of file tells that the child runs the program.
  int exec_pipe[2];
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return r;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(exec_pipe[0]);
    dup2(in[0], 0);
    if (!o.stdout_file.empty()) {
      const int fd = open(o.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
      close(fd);
    } else {
      dup2(out[1], 1);
    }
    dup2(err_write, 2);
    // A copy of in[1] left open here would keep the child from ever seeing the end of its own
    // input.
    for (int fd : {in[0], in[1], out[0], out[1], err_read, err_write})
      if (fd > 2) close(fd);
    if (o.file_size_limit != 0) {
      const rlimit lim{o.file_size_limit, o.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    // The change comes after stdout_file is opened but before execve: a relative stdout_file is
    // resolved in the test's directory, a relative program path in cwd.
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
    // An ignored signal would stay ignored across execve.
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    const int e = errno;
    if (write(exec_pipe[1], &e, sizeof e) < 0) _exit(127);
    _exit(127);
  }
  // Without this the read below would wait forever, as the parent itself would hold a write end.
  close(exec_pipe[1]);
  int exec_errno = 0;
  while (read(exec_pipe[0], &exec_errno, sizeof exec_errno) < 0 && errno == EINTR) {
  }
  close(exec_pipe[0]);
  if (exec_errno != 0)
    ADD_FAILURE() << "cannot run " << args[0] << ": " << std::strerror(exec_errno);
  // The parent drops the child's ends, or the outputs would never report end of file.
  close(in[0]);
  close(out[1]);
  close(err_write);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    close(in[1]);
    close(out[0]);
    close(err_read);
    return r;
  }

  // Feed standard input and drain both outputs at once, so that no pipe
  // fills up while the other side waits.
  signal(SIGPIPE, SIG_IGN);
  // POLLOUT promises some room, not room for the whole rest; a blocking write could stall while
  // the child waits for its output to be drained.
  set_nonblocking(in[1]);
  std::string pending = o.source ? std::string() : o.input;
  std::size_t sent = 0;
  bool input_done = false;
  int fds[3] = {in[1], out[0], err_read};
  std::vector<char> buf(1 << 16);
  for (;;) {
    pollfd p[3];
    int n = 0;
    int which[3];
    for (int i = 0; i < 3; ++i) {
      if (fds[i] < 0) continue;
      p[n] = {fds[i], short(i == 0 ? POLLOUT : POLLIN), 0};
      // Closed streams leave no gap in p, so which maps back: once input is closed, p[0] is
      // standard output and which[0] is 1.
      which[n++] = i;
    }
    if (n == 0) break;
    // Sampled only with a sink; otherwise the result stays 0. The maximum keeps the last good
    // value when a reading fails and gives 0.
    if (o.sink) r.peak_rss_kib = std::max(r.peak_rss_kib, peak_rss(pid));
    if (poll(p, nfds_t(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < n; ++k) {
      const int i = which[k];
      if (p[k].revents == 0) continue;
      if (i == 0) {
        // The source is asked again only when its last piece is fully written. An empty piece ends
        // the input, and the test below then closes the pipe.
        if (sent == pending.size() && o.source && !input_done) {
          pending.resize(buf.size());
          pending.resize(o.source(pending.data(), pending.size()));
          sent = 0;
          if (pending.empty()) input_done = true;
        }
        if (sent == pending.size()) {
          close(fds[0]);
          fds[0] = -1;
          continue;
        }
        const ssize_t w = write(fds[0], pending.data() + sent, pending.size() - sent);
        // A write may be partial: if 4096 of 65536 bytes go out, the next round continues at
        // offset 4096.
        if (w > 0) sent += std::size_t(w);
        else if (w < 0 && errno != EAGAIN && errno != EINTR) {
          close(fds[0]);  // the child stopped reading
          fds[0] = -1;
        }
      } else {
        const ssize_t got = read(fds[i], buf.data(), buf.size());
        if (got > 0) {
          if (i == 1 && o.sink) o.sink(buf.data(), std::size_t(got));
          else (i == 1 ? r.out : r.err).append(buf.data(), std::size_t(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          // End of file (a pseudo-terminal reports EIO once the child is gone).
          close(fds[i]);
          fds[i] = -1;
        }
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  signal(SIGPIPE, SIG_DFL);
  // 126 and 127 may also come from the set-up steps in the child above.
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

std::string make_temp_dir() {
  std::string tmpl = ::testing::TempDir() + "zelconv-XXXXXX";
  // mkdtemp replaces the X's in place, so tmpl itself becomes the path.
  if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  return tmpl;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), std::streamsize(data.size()));
}

// A directory that cannot be opened gives an empty list. Sorting is needed because readdir
// promises no order.
std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zelconv_test
