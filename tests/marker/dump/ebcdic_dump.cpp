// zel_ebcdic_dump: what EBCDIC codesets convert a fixed set of inputs to,
// for test_marker, which runs it once with the "930variant" marker in the
// first table directory and once without and compares the two.  The marker
// is looked for once per process, at the first table load, so each run is a
// process of its own.
//
//   zel_ebcdic_dump NAME...            one line per codeset and section:
//                                      "NAME SECTION RECORDS HASH"
//   zel_ebcdic_dump --detail SECTION NAME
//                                      one line per record of that section
//
// The first line is always "flags E U": how many entries of
// invar_eb_to_ucs and invar_ucs_to_eb are set after the first load.  Each
// codeset is opened by name, through ZELDIR.
//
// Sections (the double-byte state ones only for the stateful codesets):
//   to_ucs2.s0.each, to_utf8.s0.each   every byte alone, single-byte state
//   to_ucs2.s1.each, to_utf8.s1.each   every byte alone and every pair of a
//                                      first byte 0x40-0xFE and any second
//                                      byte, double-byte state
//   to_ucs2.s0.all, to_utf8.s0.all     all 256 bytes in one call (the
//                                      stateful codesets without 0x0E)
//   to_ucs2.s1.all, to_utf8.s1.all     all the double-byte state inputs in
//                                      one call
//   from_ucs2.sN.each, from_utf8.sN.each   every BMP code point alone (UTF-8
//                                      of the surrogates in their
//                                      three-byte form), from each state,
//                                      with the ending call
//   from_ucs2.all, from_utf8.all       every BMP code point in one call,
//                                      with the ending call
// A record is one call's status, input consumed, state after it and output;
// the "all" sections are one record each, so they take the block paths.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zel.h"

namespace {

using bytes = std::string;

struct record {
  int status;
  std::size_t consumed;
  unsigned state;
  bytes out;  // UCS-2 output as little-endian pairs
};

// FNV-1a over the records of one section.
class digest {
 public:
  void add(const record& r) {
    mix(std::uint64_t(r.status));
    mix(r.consumed);
    mix(r.state);
    mix(r.out.size());
    for (const char c : r.out) mix(static_cast<unsigned char>(c));
  }
  std::uint64_t value() const { return h_; }
  long count = 0;

 private:
  void mix(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h_ ^= (v >> (8 * i)) & 0xFF;
      h_ *= 0x100000001B3ull;
    }
  }
  std::uint64_t h_ = 0xCBF29CE484222325ull;
};

void put_utf8(bytes& s, unsigned v) {
  if (v < 0x80) {
    s += char(v);
  } else if (v < 0x800) {
    s += char(0xC0 | v >> 6);
    s += char(0x80 | (v & 0x3F));
  } else {
    s += char(0xE0 | v >> 12);
    s += char(0x80 | (v >> 6 & 0x3F));
    s += char(0x80 | (v & 0x3F));
  }
}

bytes hex(const bytes& b) {
  bytes s;
  char buf[4];
  for (const char ch : b) {
    const auto c = static_cast<unsigned char>(ch);
    std::snprintf(buf, sizeof buf, "%02X", c);
    s += buf;
  }
  return s.empty() ? "-" : s;
}

record to_ucs2(const cs_t& cs0, const bytes& in, unsigned state) {
  cs_t cs = cs0;
  cs.to_state = std::uint8_t(state);
  std::vector<ucs2_t> buf(in.size() + 8);
  const char* p = in.data();
  size_t left = in.size();
  ucs2_t* o = buf.data();
  size_t room = buf.size();
  record r{zel_to_ucs2_r(&cs, &p, &left, &o, &room), in.size() - left, cs.to_state, {}};
  for (ucs2_t* q = buf.data(); q < o; ++q) {
    r.out += char(*q & 0xFF);
    r.out += char(*q >> 8);
  }
  return r;
}

record to_utf8(const cs_t& cs0, const bytes& in, unsigned state) {
  cs_t cs = cs0;
  cs.to_state = std::uint8_t(state);
  bytes buf(3 * in.size() + 8, '\0');
  const char* p = in.data();
  size_t left = in.size();
  char* o = buf.data();
  size_t room = buf.size();
  record r{zel_to_utf8_r(&cs, &p, &left, &o, &room), in.size() - left, cs.to_state, {}};
  r.out.assign(buf.data(), o);
  return r;
}

// From UCS-2 or UTF-8, then the ending call; the status is the first call's.
template <class Unit, class Conv>
record from(const cs_t& cs0, const std::vector<Unit>& in, unsigned state, Conv conv) {
  cs_t cs = cs0;
  cs.from_state = std::uint8_t(state);
  bytes buf(4 * in.size() + 8, '\0');
  const Unit* p = in.data();
  size_t left = in.size();
  char* o = buf.data();
  size_t room = buf.size();
  record r{conv(&cs, &p, &left, &o, &room), in.size() - left, 0, {}};
  const Unit* none = nullptr;
  conv(&cs, &none, &left, &o, &room);
  r.state = cs.from_state;
  r.out.assign(buf.data(), o);
  return r;
}
record from_ucs2(const cs_t& cs, const std::vector<ucs2_t>& in, unsigned state) {
  return from(cs, in, state, zel_from_ucs2_r);
}
record from_utf8(const cs_t& cs, const bytes& in, unsigned state) {
  const std::vector<char> v(in.begin(), in.end());
  return from(cs, v, state, zel_from_utf8_r);
}

// One section: its inputs (native bytes, or UCS-2 units as two bytes each)
// and how each is converted.
struct section {
  std::string name;
  std::vector<bytes> inputs;
  record (*convert)(const cs_t&, const bytes&, unsigned);
  unsigned state;
};

std::vector<ucs2_t> units_of(const bytes& b) {
  std::vector<ucs2_t> u;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2)
    u.push_back(
        ucs2_t(static_cast<unsigned char>(b[i]) | static_cast<unsigned char>(b[i + 1]) << 8));
  return u;
}
bytes unit_bytes(unsigned v) { return bytes{char(v & 0xFF), char(v >> 8)}; }

std::vector<section> sections(bool stateful) {
  auto to16 = [](const cs_t& cs, const bytes& in, unsigned st) { return to_ucs2(cs, in, st); };
  auto to8 = [](const cs_t& cs, const bytes& in, unsigned st) { return to_utf8(cs, in, st); };
  auto from16 = [](const cs_t& cs, const bytes& in, unsigned st) {
    return from_ucs2(cs, units_of(in), st);
  };
  auto from8 = [](const cs_t& cs, const bytes& in, unsigned st) { return from_utf8(cs, in, st); };

  std::vector<bytes> s0_each, s1_each, bmp16, bmp8;
  bytes s0_all, s1_all, all16, all8;
  for (int b = 0; b < 256; ++b) {
    s0_each.push_back(bytes(1, char(b)));
    if (!(stateful && b == 0x0E)) s0_all += char(b);
  }
  if (stateful) {
    for (int b = 0; b < 256; ++b) {
      s1_each.push_back(bytes(1, char(b)));
      if (b <= 0x3F && b != 0x0F) s1_all += char(b);
    }
    s1_all += '\xFF';
    for (int b = 0x40; b <= 0xFE; ++b)
      for (int c = 0; c < 256; ++c) {
        s1_each.push_back(bytes{char(b), char(c)});
        s1_all += char(b);
        s1_all += char(c);
      }
  }
  for (unsigned v = 0; v <= 0xFFFF; ++v) {
    bmp16.push_back(unit_bytes(v));
    bytes u8;
    put_utf8(u8, v);
    bmp8.push_back(u8);
    all16 += unit_bytes(v);
    all8 += u8;
  }

  std::vector<section> s = {
      {"to_ucs2.s0.each", s0_each, to16, 0},   {"to_utf8.s0.each", s0_each, to8, 0},
      {"to_ucs2.s0.all", {s0_all}, to16, 0},   {"to_utf8.s0.all", {s0_all}, to8, 0},
      {"from_ucs2.s0.each", bmp16, from16, 0}, {"from_utf8.s0.each", bmp8, from8, 0},
      {"from_ucs2.all", {all16}, from16, 0},   {"from_utf8.all", {all8}, from8, 0},
  };
  if (stateful) {
    s.push_back({"to_ucs2.s1.each", s1_each, to16, 1});
    s.push_back({"to_utf8.s1.each", s1_each, to8, 1});
    s.push_back({"to_ucs2.s1.all", {s1_all}, to16, 1});
    s.push_back({"to_utf8.s1.all", {s1_all}, to8, 1});
    s.push_back({"from_ucs2.s1.each", bmp16, from16, 1});
    s.push_back({"from_utf8.s1.each", bmp8, from8, 1});
  }
  return s;
}

int flagged(const unsigned char* f) {
  int n = 0;
  for (int i = 0; i < 256; ++i) n += f[i] != 0;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> names;
  std::string detail;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--detail") == 0 && i + 1 < argc) {
      detail = argv[++i];
    } else {
      names.push_back(argv[i]);
    }
  }
  if (names.empty()) {
    std::fprintf(stderr, "usage: zel_ebcdic_dump [--detail SECTION] NAME...\n");
    return 2;
  }
  std::vector<cs_t*> open;
  for (const std::string& n : names) {
    cs_t* cs = zel_cs_new(n.c_str());
    if (cs == nullptr || (cs->type != CS_EBCDIC_SBCS && cs->type != CS_EBCDIC_DBCS)) {
      std::fprintf(stderr, "zel_ebcdic_dump: %s is not an EBCDIC codeset here\n", n.c_str());
      return 1;
    }
    open.push_back(cs);
  }
  std::printf("flags %d %d\n", flagged(invar_eb_to_ucs), flagged(invar_ucs_to_eb));
  for (std::size_t k = 0; k < open.size(); ++k) {
    const cs_t& cs = *open[k];
    for (const section& s : sections(cs.type == CS_EBCDIC_DBCS)) {
      if (!detail.empty() && detail != s.name) continue;
      digest d;
      for (const bytes& in : s.inputs) {
        const record r = s.convert(cs, in, s.state);
        d.add(r);
        ++d.count;
        if (detail.empty()) continue;
        if (s.inputs.size() > 1) {
          std::printf("%s -> %d %zu %u %s\n", hex(in).c_str(), r.status, r.consumed, r.state,
                      hex(r.out).c_str());
          continue;
        }
        // One long call: its outcome, then its output 32 bytes a line.
        std::printf("%d %zu %u\n", r.status, r.consumed, r.state);
        for (std::size_t at = 0; at < r.out.size(); at += 32)
          std::printf("@%zu %s\n", at, hex(r.out.substr(at, 32)).c_str());
      }
      if (detail.empty())
        std::printf("%s %s %ld %016llx\n", names[k].c_str(), s.name.c_str(), d.count,
                    static_cast<unsigned long long>(d.value()));
    }
    zel_cs_free(open[k]);
  }
  return 0;
}
