// zel-mktable: the byte structure of multi-byte codesets — parsing and
// writing <zel:state> lines, the structure implied by the mappings when a
// file has none, and the canonical form that goes into a table image.
#include <algorithm>
#include <functional>
#include <set>

#include "codeset/table_view.hpp"
#include "codeset/types.hpp"
#include "mktable.hpp"

namespace zel::mktable {

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int parse_byte(const std::string& s, std::size_t& i, const std::string& file, int line) {
  const int h = i < s.size() ? hex(s[i]) : -1;
  const int l = i + 1 < s.size() ? hex(s[i + 1]) : -1;
  if (h < 0 || l < 0) throw failure(file, line, "<zel:state>: expected a byte in hex, such as 81");
  i += 2;
  return h * 16 + l;
}

void skip_space(const std::string& s, std::size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

}  // namespace

state_row parse_state(const std::string& text, const std::string& file, int line) {
  state_row row;
  row.fill(st_illegal);
  std::size_t i = 0;
  skip_space(text, i);
  while (i < text.size()) {
    const int lo = parse_byte(text, i, file, line);
    int hi = lo;
    if (i < text.size() && text[i] == '-') {
      ++i;
      hi = parse_byte(text, i, file, line);
      if (hi < lo) throw failure(file, line, "<zel:state>: a range must not run backwards");
    }
    int entry = st_final;
    if (i < text.size() && text[i] == ':') {
      ++i;
      std::size_t n = 0;
      long v = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 4) {
        v = v * 10 + (text[i++] - '0');
        ++n;
      }
      if (n == 0) throw failure(file, line, "<zel:state>: expected a state number after ':'");
      entry = int(v);
    }
    for (int b = lo; b <= hi; ++b) row[std::size_t(b)] = entry;
    skip_space(text, i);
    if (i == text.size()) break;
    if (text[i] != ',') throw failure(file, line, "<zel:state>: expected ',' between ranges");
    ++i;
    skip_space(text, i);
  }
  return row;
}

std::string format_state(const state_row& row) {
  std::string out;
  char buf[32];
  for (int b = 0; b < 256;) {
    const int e = row[std::size_t(b)];
    int last = b;
    while (last + 1 < 256 && row[std::size_t(last + 1)] == e) ++last;
    if (e != st_illegal) {
      if (!out.empty()) out += ", ";
      if (last == b) std::snprintf(buf, sizeof buf, "%02x", b);
      else std::snprintf(buf, sizeof buf, "%02x-%02x", b, last);
      out += buf;
      if (e >= 0) out.append(":").append(std::to_string(e));
    }
    b = last + 1;
  }
  return out;
}

namespace {

// The structure the mappings imply: a character begins with any first byte
// of a mapping, and each further byte position (per character length)
// takes every byte that some mapping has there.
std::vector<state_row> implied(const charmap& cm, int type) {
  std::set<bytes> seqs;
  for (const auto& [b, u] : cm.to) seqs.insert(b);
  for (const auto& [u, b] : cm.from) seqs.insert(b);
  std::vector<state_row> rows(1);
  rows[0].fill(st_illegal);
  // State of (length, position) for position >= 1.
  std::map<std::pair<std::size_t, std::size_t>, int> state;
  auto state_of = [&](std::size_t len, std::size_t pos) {
    const auto [it, fresh] = state.emplace(std::make_pair(len, pos), int(rows.size()));
    if (fresh) {
      rows.emplace_back();
      rows.back().fill(st_illegal);
    }
    return it->second;
  };
  if (is_stateful(unsigned(type))) {
    // The structure every stateful EBCDIC code page shares: in the
    // double-byte state 0x40 0x40 is the space, the other characters take
    // two bytes from 0x41-0xFE, and a control byte or 0xFF there begins no
    // character.
    rows.resize(4);
    for (state_row& r : rows) r.fill(st_illegal);
    rows[0][0x0E] = rows[0][0x0F] = st_final;
    for (unsigned b = 0x00; b <= 0x3F; ++b)
      if (b != 0x0E && b != 0x0F) rows[0][b] = 1;
    rows[0][0xFF] = 1;
    rows[0][0x40] = 2;
    for (unsigned b = 0x41; b <= 0xFE; ++b) rows[0][b] = 3, rows[3][b] = st_final;
    rows[2][0x40] = st_final;
    return rows;
  }
  for (const bytes& s : seqs) {
    int cur = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto b = static_cast<unsigned char>(s[i]);
      const int next = i + 1 == s.size() ? st_final : state_of(s.size(), i + 1);
      rows[std::size_t(cur)][b] = next;
      cur = next;
    }
  }
  return rows;
}

}  // namespace

std::vector<state_row> byte_structure(const charmap& cm, int type) {
  const bool given = !cm.states.empty();
  const std::vector<state_row> raw = given ? cm.states : implied(cm, type);
  auto line_of = [&](std::size_t s) {
    return given && s < cm.state_lines.size() ? cm.state_lines[s] : 0;
  };
  const std::size_t n = raw.size();
  for (std::size_t s = 0; s < n; ++s)
    for (int e : raw[s])
      if (e >= 0 && std::size_t(e) >= n)
        throw failure(cm.file, line_of(s),
                      "<zel:state>: state " + std::to_string(e) + " does not exist (there are " +
                          std::to_string(n) + ")");
  // Heights (longest way to the end of a character), refusing cycles.
  std::vector<int> height(n, -1);
  std::vector<char> busy(n, 0);
  std::function<int(std::size_t)> h = [&](std::size_t s) -> int {
    if (height[s] >= 0) return height[s];
    if (busy[s])
      throw failure(cm.file, line_of(s), "<zel:state>: the states lead back to themselves");
    busy[s] = 1;
    int m = 0;
    for (int e : raw[s])
      if (e >= 0) m = std::max(m, h(std::size_t(e)) + 1);
    busy[s] = 0;
    return height[s] = m;
  };
  h(0);
  // Merge equal states bottom-up: a state's identity is its row with its
  // transitions replaced by the identities of their targets.
  std::vector<std::size_t> reach;
  {
    std::vector<char> seen(n, 0);
    reach.push_back(0);
    seen[0] = 1;
    for (std::size_t i = 0; i < reach.size(); ++i)
      for (int e : raw[reach[i]])
        if (e >= 0 && !seen[std::size_t(e)]) {
          seen[std::size_t(e)] = 1;
          reach.push_back(std::size_t(e));
        }
  }
  std::vector<std::size_t> by_height = reach;
  std::stable_sort(by_height.begin(), by_height.end(),
                   [&](std::size_t a, std::size_t b) { return height[a] < height[b]; });
  std::map<state_row, int> ids;
  std::vector<state_row> unique;
  std::vector<int> id(n, -1);
  for (std::size_t s : by_height) {
    state_row r = raw[s];
    for (int& e : r)
      if (e >= 0) e = id[std::size_t(e)];
    const auto [it, fresh] = ids.emplace(r, int(unique.size()));
    if (fresh) unique.push_back(r);
    id[s] = it->second;
  }
  // Number them: greater height first (so every transition leads to a
  // higher number and the start is 0), ties in the order a walk from the
  // start meets them.
  const std::size_t m = unique.size();
  std::vector<int> uheight(m, 0), meet(m, -1);
  for (std::size_t s : reach) uheight[std::size_t(id[s])] = height[s];
  {
    std::vector<int> queue{id[0]};
    meet[std::size_t(id[0])] = 0;
    for (std::size_t i = 0; i < queue.size(); ++i)
      for (int e : unique[std::size_t(queue[i])])
        if (e >= 0 && meet[std::size_t(e)] < 0) {
          meet[std::size_t(e)] = int(queue.size());
          queue.push_back(e);
        }
  }
  std::vector<int> order(m);
  for (std::size_t i = 0; i < m; ++i) order[i] = int(i);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    if (uheight[std::size_t(a)] != uheight[std::size_t(b)])
      return uheight[std::size_t(a)] > uheight[std::size_t(b)];
    return meet[std::size_t(a)] < meet[std::size_t(b)];
  });
  std::vector<int> number(m);
  for (std::size_t i = 0; i < m; ++i) number[std::size_t(order[i])] = int(i);
  std::vector<state_row> rows(m);
  for (std::size_t i = 0; i < m; ++i) {
    state_row r = unique[std::size_t(order[i])];
    for (int& e : r)
      if (e >= 0) e = number[std::size_t(e)];
    rows[i] = r;
  }
  if (rows.size() > zel::layout::st_max_states)
    throw failure(cm.file, line_of(0),
                  "the byte structure has " + std::to_string(rows.size()) +
                      " states; a table holds at most " +
                      std::to_string(zel::layout::st_max_states));

  // Every mapping must be a character of the structure.
  auto check = [&](const bytes& b, int line) {
    if (is_stateful(unsigned(type)) && b.size() == 1) return;
    int cur = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
      const int e = rows[std::size_t(cur)][static_cast<unsigned char>(b[i])];
      if (i + 1 == b.size() ? e != st_final : e < 0)
        throw failure(cm.file, line,
                      hex_bytes(b) + " is not a character of the byte structure (<zel:state>)");
      cur = e;
    }
  };
  for (const auto& [b, u] : cm.to) {
    const auto l = cm.to_line.find(b);
    check(b, l != cm.to_line.end() ? l->second : 0);
  }
  for (const auto& [u, b] : cm.from) {
    const auto l = cm.from_line.find(u);
    check(b, l != cm.from_line.end() ? l->second : 0);
  }
  return rows;
}

std::array<bool, 256> restart_set(const std::vector<state_row>& rows) {
  std::vector<int> can_end(rows.size(), -1);
  std::function<bool(std::size_t)> ends = [&](std::size_t s) -> bool {
    if (can_end[s] >= 0) return can_end[s] != 0;
    bool ok = false;
    for (int e : rows[s]) ok = ok || e == st_final;
    for (int e : rows[s]) ok = ok || (e >= 0 && ends(std::size_t(e)));
    can_end[s] = ok;
    return ok;
  };
  std::array<bool, 256> set{};
  for (std::size_t b = 0; b < 256; ++b) {
    const int e = rows[0][b];
    set[b] = e == st_final || (e >= 0 && ends(std::size_t(e)));
  }
  return set;
}

}  // namespace zel::mktable
