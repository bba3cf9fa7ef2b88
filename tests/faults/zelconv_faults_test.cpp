// zelconv under faults: a full disk (the file size limit of `ulimit -f`, with
// SIGXFSZ at its default action as a shell leaves it, and /dev/full), a
// closed standard output, an input that opens but fails to read, and runs
// killed part way.  Whatever happens, an existing output file named with -o
// is never replaced by a partial one, no temporary file is left behind
// (except after SIGKILL, which nothing can catch), and the exit status says
// that the run failed: 1 with one "zelconv: ..." line on standard error, or
// death by the signal that stopped it.
//
// The child is started with fork and exec, so that each fault is set up
// exactly (closed descriptors, resource limits, signal dispositions).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// How the child's standard output is set up.
enum class out_mode { devnull, closed, file, pipe_closed_early };

struct child {
  std::vector<std::string> args;
  out_mode out = out_mode::devnull;
  std::string out_path;  // for out_mode::file
  int stdin_fd = -1;     // -1: /dev/null
  rlim_t fsize = RLIM_INFINITY;
  bool keep_stdin_open = false;  // the test feeds standard input itself
  pid_t pid = -1;
  int err_fd = -1;  // read end of the child's standard error
  int in_fd = -1;   // write end of the child's standard input (keep_stdin_open)

  void start() {
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    int in[2] = {-1, -1};
    if (keep_stdin_open) {
      ASSERT_EQ(pipe(in), 0);
    }
    int outp[2] = {-1, -1};
    if (out == out_mode::pipe_closed_early) {
      ASSERT_EQ(pipe(outp), 0);
    }
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The signals a shell would leave at their defaults.
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      const int devnull = open("/dev/null", O_RDWR);
      dup2(keep_stdin_open ? in[0] : stdin_fd >= 0 ? stdin_fd : devnull, STDIN_FILENO);
      switch (out) {
        case out_mode::devnull:
          dup2(devnull, STDOUT_FILENO);
          break;
        case out_mode::closed:
          close(STDOUT_FILENO);
          break;
        case out_mode::file: {
          const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          dup2(fd, STDOUT_FILENO);
          break;
        }
        case out_mode::pipe_closed_early:
          dup2(outp[1], STDOUT_FILENO);
          break;
      }
      dup2(err[1], STDERR_FILENO);
      for (int fd = 3; fd < 256; ++fd) close(fd);
      if (fsize != RLIM_INFINITY) {
        const rlimit lim{fsize, fsize};
        setrlimit(RLIMIT_FSIZE, &lim);
      }
      setenv("LC_ALL", "C", 1);
      unsetenv("ZEL_CODESET");
      unsetenv("BINDIR");
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(ZELCONV));
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(ZELCONV, argv.data());
      _exit(127);
    }
    close(err[1]);
    err_fd = err[0];
    if (keep_stdin_open) {
      close(in[0]);
      in_fd = in[1];
    }
    if (out == out_mode::pipe_closed_early) {
      close(outp[1]);
      close(outp[0]);  // nobody reads: the first write raises SIGPIPE
    }
  }

  // Waits for the child; returns its wait status and fills `err`.
  int wait(std::string* err) {
    if (in_fd >= 0) {
      close(in_fd);
      in_fd = -1;
    }
    std::string e;
    char buf[4096];
    ssize_t n;
    while ((n = read(err_fd, buf, sizeof buf)) > 0) e.append(buf, std::size_t(n));
    close(err_fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (err) *err = e;
    return status;
  }
};

bool failed_with_message(int status, const std::string& err, const std::string& part) {
  return WIFEXITED(status) && WEXITSTATUS(status) == 1 && err.rfind("zelconv: ", 0) == 0 &&
         err.find(part) != std::string::npos && std::count(err.begin(), err.end(), '\n') == 1;
}

class zelconv_faults : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zel-faults-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Ignored by the test process, so a failed write of our own is an error
    // and not a death; the child gets the default back.
    signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    for (const std::string& f : files()) unlink((dir_ + "/" + f).c_str());
    rmdir(dir_.c_str());
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string write(const std::string& name, const std::string& text) const {
    const std::string p = path(name);
    const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    return p;
  }
  std::string read(const std::string& p) const {
    std::string s;
    const int fd = open(p.c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, std::size_t(n));
    close(fd);
    return s;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> v;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          v.push_back(e->d_name);
      closedir(d);
    }
    std::sort(v.begin(), v.end());
    return v;
  }
  // The size of zelconv's temporary file beside `out`, or -1 while there is none.
  long temp_size() const {
    for (const std::string& f : files())
      if (f.rfind(".out.zelconv-", 0) == 0) {
        struct stat st;
        if (stat(path(f).c_str(), &st) == 0) return long(st.st_size);
      }
    return -1;
  }
  std::string dir_;
};

const std::string old_contents = "the old contents\n";

TEST_F(zelconv_faults, file_size_limit_with_default_sigxfsz_keeps_the_old_output) {
  // `ulimit -f` in a shell: SIGXFSZ would kill a program that lets it; the
  // write must fail instead, with the old output left in place.
  const std::string out = write("out", old_contents);
  const std::string in = write("in", std::string(200000, 'a') + "\n");
  child c;
  c.args = {"-f", "UTF-8", "-t", "UTF-8", "-o", out, in};
  c.fsize = 50000;
  c.start();
  std::string err;
  const int status = c.wait(&err);
  EXPECT_TRUE(failed_with_message(status, err, "write error: File too large")) << err;
  EXPECT_EQ(read(out), old_contents);
  EXPECT_EQ(files(), (std::vector<std::string>{"in", "out"}));

  // The same limit hit by standard output: the run fails just as plainly.
  child s;
  s.args = {"-f", "UTF-8", "-t", "UTF-8", in};
  s.out = out_mode::file;
  s.out_path = path("stdout");
  s.fsize = 50000;
  s.start();
  EXPECT_TRUE(
      failed_with_message(s.wait(&err), err, "standard output: write error: File too large"))
      << err;
}

TEST_F(zelconv_faults, a_full_device_as_output) {
  const std::string in = write("in", "some text\n");
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "-o /dev/full" : "standard output /dev/full");
    child c;
    c.args = {"-f", "UTF-8", "-t", "UTF-8", in};
    if (named) {
      c.args.insert(c.args.begin(), {"-o", "/dev/full"});
    } else {
      c.out = out_mode::file;
      c.out_path = "/dev/full";
    }
    c.start();
    std::string err;
    EXPECT_TRUE(failed_with_message(c.wait(&err), err, "No space left on device")) << err;
  }
}

TEST_F(zelconv_faults, closed_standard_output) {
  // Standard output closed by the caller (`zelconv ... >&-`): the first
  // write fails, with an input file (which may then be opened as descriptor
  // 1) and with standard input alike.
  const std::string in = write("in", "some text\n");
  for (bool from_file : {true, false}) {
    SCOPED_TRACE(from_file ? "input file" : "standard input");
    child c;
    c.args = {"-f", "UTF-8", "-t", "UTF-8"};
    if (from_file) c.args.push_back(in);
    else c.stdin_fd = open(in.c_str(), O_RDONLY);
    c.out = out_mode::closed;
    c.start();
    if (c.stdin_fd >= 0) close(c.stdin_fd);
    std::string err;
    EXPECT_TRUE(failed_with_message(c.wait(&err), err, "standard output: write error")) << err;
    EXPECT_EQ(read(in), "some text\n");  // the input is never written to
  }
  // With -o, standard output is not needed: the run succeeds.
  child o;
  o.args = {"-f", "UTF-8", "-t", "UTF-8", "-o", path("out"), in};
  o.out = out_mode::closed;
  o.start();
  std::string err;
  const int status = o.wait(&err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
  EXPECT_EQ(read(path("out")), "some text\n");
}

TEST_F(zelconv_faults, reader_gone_from_a_pipe) {
  // Standard output is a pipe nobody reads: the run ends by SIGPIPE (or, if
  // the signal is ignored, by a write error); it never reports success.
  const std::string in = write("in", std::string(100000, 'x'));
  child c;
  c.args = {"-f", "UTF-8", "-t", "UTF-8", in};
  c.out = out_mode::pipe_closed_early;
  c.start();
  std::string err;
  const int status = c.wait(&err);
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) ||
              failed_with_message(status, err, "Broken pipe"))
      << err;
}

TEST_F(zelconv_faults, input_that_fails_while_read_keeps_the_old_output) {
  // /proc/self/mem opens, but reading its first page fails (EIO): the
  // output so far is discarded and the old file stays.  The same as the
  // second of two inputs, after the first was converted and written.
  const std::string out = write("out", old_contents);
  const std::string first = write("first", std::string(100000, 'f'));
  for (bool after_good_input : {false, true}) {
    SCOPED_TRACE(after_good_input ? "second input" : "only input");
    child c;
    c.args = {"-f", "UTF-8", "-t", "UTF-8", "-o", out};
    if (after_good_input) c.args.push_back(first);
    c.args.push_back("/proc/self/mem");
    c.start();
    std::string err;
    EXPECT_TRUE(failed_with_message(c.wait(&err), err, "/proc/self/mem: read error")) << err;
    EXPECT_EQ(read(out), old_contents);
    EXPECT_EQ(files(), (std::vector<std::string>{"first", "out"}));
  }
}

TEST_F(zelconv_faults, killed_while_converting_keeps_the_old_output) {
  // A run that has written part of its output to the temporary file is
  // stopped.  SIGINT, SIGTERM and SIGHUP remove the temporary file and end
  // the run by that signal; SIGKILL leaves the temporary file (nothing can
  // remove it) but never the target.  In every case the old file stays.
  const std::string chunk(70000, 'k');  // more than one block of 64 KiB
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string out = write("out", old_contents);
    child c;
    c.args = {"-f", "UTF-8", "-t", "UTF-8", "-o", out};
    c.keep_stdin_open = true;
    c.start();
    // Feed input until the temporary file holds converted output; the child
    // waits for more, with its standard input still open.
    bool started = false;
    for (int i = 0; i < 2000 && !started; ++i) {
      if (i < 8) {
        ASSERT_EQ(::write(c.in_fd, chunk.data(), chunk.size()), ssize_t(chunk.size()));
      }
      started = temp_size() > 0;
      if (!started) poll(nullptr, 0, 10);
    }
    ASSERT_TRUE(started) << "no output reached the temporary file";
    ASSERT_EQ(kill(c.pid, sig), 0);
    std::string err;
    const int status = c.wait(&err);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
        << "status " << status << ": " << err;
    EXPECT_EQ(read(out), old_contents);
    if (sig == SIGKILL) {
      EXPECT_GE(temp_size(), 0);  // left behind, under its temporary name only
      for (const std::string& f : files())
        if (f != "out") unlink(path(f).c_str());
    }
    EXPECT_EQ(files(), std::vector<std::string>{"out"});
  }
}

TEST_F(zelconv_faults, killed_before_any_output_leaves_no_file) {
  // Killed while waiting for its first input: no target is created.
  child c;
  c.args = {"-f", "UTF-8", "-t", "UTF-8", "-o", path("out")};
  c.keep_stdin_open = true;
  c.start();
  bool waiting = false;
  for (int i = 0; i < 2000 && !waiting; ++i) {
    waiting = temp_size() >= 0;  // the temporary file exists: it is reading
    if (!waiting) poll(nullptr, 0, 10);
  }
  ASSERT_TRUE(waiting);
  ASSERT_EQ(kill(c.pid, SIGTERM), 0);
  std::string err;
  const int status = c.wait(&err);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << err;
  EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(zelconv_faults, success_after_the_faults_replaces_the_output) {
  // The control case: the same run without a fault replaces the old file
  // and leaves nothing else.
  const std::string out = write("out", old_contents);
  const std::string in = write("in", "caf\xc3\xa9\n");
  child c;
  c.args = {"-f", "UTF-8", "-t", "UTF-8", "-o", out, in};
  c.fsize = 50000;
  c.start();
  std::string err;
  const int status = c.wait(&err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
  EXPECT_EQ(read(out), "caf\xc3\xa9\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"in", "out"}));
}

}  // namespace
