// Minimal table images for the loader, descriptor and validator tests, and
// a scratch directory that the tests fill with table, redirect, marker and
// aliases files.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace zel_test {

struct image {
  std::vector<unsigned char> b;

  explicit image(unsigned type = 1, std::size_t size = 2048, const char* name = "TEST")
      : b(size, 0) {
    b[8] = 'u', b[9] = 'c', b[10] = 'v';
    put32(0, 1760);
    std::memcpy(&b[16], name, std::strlen(name));
    put16(48, std::uint16_t(type));
  }
  void put16(std::size_t off, std::uint16_t v) {
    b[off] = std::uint8_t(v), b[off + 1] = std::uint8_t(v >> 8);
  }
  void put32(std::size_t off, std::uint32_t v) {
    put16(off, std::uint16_t(v)), put16(off + 2, std::uint16_t(v >> 16));
  }
  void from_index(unsigned hi, std::uint16_t r) { put16(224 + 2 * hi, r); }
  void to_map(unsigned b8, std::uint16_t v) { put16(736 + 2 * b8, v); }
  void byte_type(unsigned b8, std::uint8_t t) { b[1248 + b8] = t; }
  std::size_t row(std::uint16_t r) const { return 1760 + 4 * std::size_t(r); }
};

// A fresh temporary directory, removed with its files at the end.
class scratch_dir {
 public:
  scratch_dir() {
    char tmpl[] = "/tmp/zel-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~scratch_dir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& rel) const { return path_ + "/" + rel; }
  void mkdir(const std::string& rel) const { ::mkdir(file(rel).c_str(), 0755); }
  void write(const std::string& rel, const std::string& text) const {
    std::ofstream(file(rel), std::ios::binary) << text;
  }
  void write(const std::string& rel, const image& img) const {
    std::ofstream(file(rel), std::ios::binary)
        .write(reinterpret_cast<const char*>(img.b.data()), std::streamsize(img.b.size()));
  }

 private:
  std::string path_;
};

// Sets an environment variable for the lifetime of the object.
class env_var {
 public:
  env_var(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~env_var() {
    if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

}  // namespace zel_test
