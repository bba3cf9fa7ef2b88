// The shipped tables with their "930variant" marker: the marker narrows the
// invariant characters for every EBCDIC codeset of the process, so every
// shipped EBCDIC code page but the katakana ones must convert exactly as it does
// without it, in both directions and both Unicode forms.  The marker is
// looked for once per process, so zel_ebcdic_dump (dump/ebcdic_dump.cpp)
// runs twice, each time a fresh process: once on the shipped table
// directory, marker included, and once on a directory that links to the
// same tables without the marker.  The code pages with half-width katakana
// where the others have the small letters (CP930, CP290, CP8482, CP1390)
// are the ones that must differ.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

#if defined(ZEL_HAVE_TABLES) && defined(ZEL_EBCDIC_DUMP)

struct manifest_row {
  std::string name;
  int type;
};

std::vector<manifest_row> ebcdic_tables() {
  std::vector<manifest_row> r;
  std::FILE* f = std::fopen(ZEL_SOURCE_DIR "/tables/codesets.tsv", "r");
  if (!f) return r;
  char line[256], name[64], icu[64];
  while (std::fgets(line, sizeof line, f)) {
    int type = 0;
    if (line[0] == '#' || std::sscanf(line, "%63s %d %63s", name, &type, icu) != 3) continue;
    if (type == 4 || type == 8) r.push_back({name, type});
  }
  std::fclose(f);
  return r;
}

// Runs the dump with ZELDIR set to `zeldir` (BINDIR and ZEL_CODESET unset)
// and returns its standard output; the exit status goes to *status.
std::string run_dump(const std::string& zeldir, const std::vector<std::string>& args, int* status) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!std::strncmp(*e, "ZELDIR=", 7) || !std::strncmp(*e, "BINDIR=", 7) ||
        !std::strncmp(*e, "ZEL_CODESET=", 12))
      continue;
    env.push_back(*e);
  }
  env.push_back("ZELDIR=" + zeldir);
  std::vector<std::string> argv_s = {ZEL_EBCDIC_DUMP};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (std::string& s : argv_s) argv.push_back(s.data());
  for (std::string& s : env) envp.push_back(s.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int fd[2];
  *status = -1;
  if (pipe(fd) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fd[1], 1);
  posix_spawn_file_actions_addclose(&fa, fd[0]);
  posix_spawn_file_actions_addclose(&fa, fd[1]);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(fd[1]);
  std::string out;
  if (rc == 0) {
    char buf[65536];
    for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    int ws = 0;
    waitpid(pid, &ws, 0);
    *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  }
  close(fd[0]);
  return out;
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> r;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) r.push_back(l);
  return r;
}

// A directory whose codeset/ holds links to the shipped EBCDIC tables and
// no marker; removed at the end.
class unmarked_dir {
 public:
  explicit unmarked_dir(const std::vector<manifest_row>& tables) {
    const char* tmp = std::getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/zel-unmarked-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return;
    root_ = buf.data();
    mkdir((root_ + "/codeset").c_str(), 0700);
    for (const manifest_row& r : tables) {
      const std::string link = root_ + "/codeset/" + r.name;
      if (symlink((std::string(ZEL_TABLE_DIR) + "/codeset/" + r.name).c_str(), link.c_str()) == 0)
        links_.push_back(link);
    }
  }
  ~unmarked_dir() {
    for (const std::string& l : links_) unlink(l.c_str());
    if (!root_.empty()) {
      rmdir((root_ + "/codeset").c_str());
      rmdir(root_.c_str());
    }
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::vector<std::string> links_;
};

// The first lines that differ between two detail dumps (after their flags
// lines, which differ by intent).
std::string first_differences(const std::string& a, const std::string& b) {
  const std::vector<std::string> x = lines(a), y = lines(b);
  std::string r;
  int shown = 0;
  for (std::size_t i = 1; i < std::max(x.size(), y.size()) && shown < 8; ++i) {
    const std::string l = i < x.size() ? x[i] : "(none)", m = i < y.size() ? y[i] : "(none)";
    if (l == m) continue;
    r += "\n  with:    " + l + "\n  without: " + m;
    ++shown;
  }
  return r;
}

TEST(shipped_ebcdic, every_code_page_but_cp930_converts_the_same_with_and_without_the_marker) {
  struct stat st;
  ASSERT_EQ(stat(ZEL_TABLE_DIR "/codeset/930variant", &st), 0)
      << "the build puts the 930variant marker beside the shipped tables";
  const std::vector<manifest_row> tables = ebcdic_tables();
  ASSERT_GT(tables.size(), 10u);
  unmarked_dir plain(tables);
  ASSERT_FALSE(plain.root().empty());

  std::vector<std::string> names;
  for (const manifest_row& r : tables) names.push_back(r.name);
  int st_with = 0, st_without = 0;
  const std::string with = run_dump(ZEL_TABLE_DIR, names, &st_with);
  const std::string without = run_dump(plain.root(), names, &st_without);
  ASSERT_EQ(st_with, 0) << with;
  ASSERT_EQ(st_without, 0) << without;
  const std::vector<std::string> a = lines(with), b = lines(without);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // The marker took effect in the one run and not in the other.
  EXPECT_EQ(a[0], "flags 89 87");
  EXPECT_EQ(b[0], "flags 115 114");
  ASSERT_EQ(a.size(), b.size());

  // "NAME SECTION RECORDS HASH" -> whether it matched.
  const std::set<std::string> katakana = {"CP930", "CP290", "CP8482", "CP1390"};
  std::map<std::string, int> differing;  // codeset -> sections that differ
  for (std::size_t i = 1; i < a.size(); ++i) {
    std::istringstream la(a[i]), lb(b[i]);
    std::string name, sect, name_b, sect_b;
    la >> name >> sect;
    lb >> name_b >> sect_b;
    ASSERT_EQ(name + sect, name_b + sect_b);
    if (a[i] == b[i]) continue;
    ++differing[name];
    if (katakana.count(name)) continue;
    int s1 = 0, s2 = 0;
    const std::string da = run_dump(ZEL_TABLE_DIR, {"--detail", sect, name}, &s1);
    const std::string db = run_dump(plain.root(), {"--detail", sect, name}, &s2);
    ADD_FAILURE() << name << " " << sect
                  << " differs with the marker (input -> status consumed state output):"
                  << first_differences(da, db);
  }
  for (const manifest_row& r : tables) {
    if (katakana.count(r.name)) continue;
    EXPECT_EQ(differing[r.name], 0) << r.name;
  }
  // These have half-width katakana where the built-in map has the small
  // letters: the marker changes their single bytes in both directions.
  for (const std::string& k : katakana) {
    if (std::any_of(tables.begin(), tables.end(),
                    [&](const manifest_row& r) { return r.name == k; })) {
      EXPECT_GE(differing[k], 4) << k;
    }
  }
}

#else

TEST(shipped_ebcdic, skipped) { GTEST_SKIP() << "needs the shipped tables"; }

#endif

}  // namespace
