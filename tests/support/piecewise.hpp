// Restartability checks shared by the converter tests: a text converted in
// random input and output pieces, resuming after every status the way a
// streaming caller does, must give exactly the one-call result.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "zel.h"

namespace zel_test {

template <class In, class Out>
using dispatcher = int (*)(cs_t*, const In**, size_t*, Out**, size_t*);

template <class Out>
struct outcome {
  std::vector<Out> out;                       // everything written, the ending call included
  std::size_t consumed = 0;                   // input consumed
  int last = -1;                              // status of the last converting call
  std::uint8_t to_state = 0, from_state = 0;  // before the ending call
};

// One call with ample output room, then the ending call.
template <class In, class Out>
outcome<Out> convert_whole(dispatcher<In, Out> fn, const cs_t& cs0, const std::vector<In>& input) {
  cs_t cs = cs0;
  outcome<Out> r;
  std::vector<Out> buf(input.size() * 4 + 8);
  const In* in = input.data();
  size_t inleft = input.size();
  Out* out = buf.data();
  size_t outleft = buf.size();
  r.last = fn(&cs, &in, &inleft, &out, &outleft);
  r.consumed = input.size() - inleft;
  r.to_state = cs.to_state, r.from_state = cs.from_state;
  const In* none = nullptr;
  size_t zero = 0;
  fn(&cs, &none, &zero, &out, &outleft);
  r.out.assign(buf.data(), out);
  return r;
}

// The same text fed in random pieces of input (1..max_in units) and random
// output room (1..max_out units); statuses are checked against the contract
// on every call.
template <class In, class Out>
outcome<Out> convert_pieces(dispatcher<In, Out> fn, const cs_t& cs0, const std::vector<In>& input,
                            unsigned seed, std::size_t max_in = 7, std::size_t max_out = 7) {
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t max) { return std::size_t(rng() % max) + 1; };
  cs_t cs = cs0;
  outcome<Out> r;
  std::size_t pos = 0;                                     // first unconsumed unit
  std::size_t fed = std::min(input.size(), pick(max_in));  // input made available
  for (int guard = 0; guard < 1000000; ++guard) {
    std::vector<Out> room(pick(max_out));
    const In* in = input.data() + pos;
    size_t inleft = fed - pos;
    Out* out = room.data();
    size_t outleft = room.size();
    const int status = fn(&cs, &in, &inleft, &out, &outleft);
    EXPECT_TRUE(status == CONV_DONE || status == CONV_FULL || status == CONV_PARTIAL) << status;
    EXPECT_EQ(in, input.data() + (fed - inleft)) << "input count and cursor disagree";
    EXPECT_EQ(std::size_t(out - room.data()), room.size() - outleft);
    r.out.insert(r.out.end(), room.data(), out);
    pos = std::size_t(in - input.data());
    r.last = status;
    if (status == CONV_DONE) {
      EXPECT_EQ(pos, fed);
    }
    if (status == CONV_FULL) continue;                 // drain and call again
    if (fed == input.size()) break;                    // DONE, or PARTIAL at the very end
    fed = std::min(input.size(), fed + pick(max_in));  // more input behind the rest
  }
  r.consumed = pos;
  r.to_state = cs.to_state, r.from_state = cs.from_state;
  // The ending call, in one-unit output pieces if it must write.
  for (int guard = 0; guard < 16; ++guard) {
    Out one[1];
    const In* none = nullptr;
    size_t zero = 0;
    Out* out = one;
    size_t outleft = 1;
    const int status = fn(&cs, &none, &zero, &out, &outleft);
    r.out.insert(r.out.end(), one, out);
    if (status == CONV_DONE) break;
    EXPECT_EQ(status, CONV_FULL);
  }
  return r;
}

// Runs both and compares output, consumption and the state left behind.
template <class In, class Out>
void expect_piecewise_equals_whole(dispatcher<In, Out> fn, const cs_t& cs,
                                   const std::vector<In>& input, int rounds = 20,
                                   std::size_t max_in = 7, std::size_t max_out = 7) {
  const outcome<Out> whole = convert_whole(fn, cs, input);
  for (int seed = 1; seed <= rounds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const outcome<Out> parts = convert_pieces(fn, cs, input, unsigned(seed), max_in, max_out);
    ASSERT_EQ(parts.out, whole.out);
    ASSERT_EQ(parts.consumed, whole.consumed);
    ASSERT_EQ(parts.to_state, whole.to_state);
    ASSERT_EQ(parts.from_state, whole.from_state);
  }
}

// Random input: bytes (any value) or UCS-2 units biased towards the
// interesting ranges (ASCII, surrogates, CJK, the top of the BMP).
inline std::vector<char> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<char> v(n);
  for (auto& c : v) {
    const auto r = static_cast<unsigned>(rng());
    c = static_cast<char>((r >> 8) % 4 == 0 ? r % 0x80 : r % 256);
  }
  return v;
}

inline std::vector<ucs2_t> random_units(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<ucs2_t> v(n);
  for (auto& u : v) {
    const auto r = static_cast<unsigned>(rng());
    switch ((r >> 20) % 6) {
      case 0:
        u = ucs2_t(r % 0x80);
        break;
      case 1:
        u = ucs2_t(0xD800 + r % 0x800);
        break;
      case 2:
        u = ucs2_t(0x4E00 + r % 0x5200);
        break;
      case 3:
        u = ucs2_t(0x80 + r % 0x780);
        break;
      default:
        u = ucs2_t(r);
        break;
    }
  }
  return v;
}

}  // namespace zel_test
