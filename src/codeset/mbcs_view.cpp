// The derived views of the multi-byte tables (mbcs_view.hpp).
#include "codeset/mbcs_view.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "codeset/table_view.hpp"
#include "codeset/validate.hpp"
#include "zel.h"

namespace zel {

mbcs_view* build_mbcs_view(const unsigned char* image) noexcept {
  const table_view t(image);
  const std::size_t data = t.data_offset();
  // One row for each lead with a node, after row 0.
  std::size_t count = 1;
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead)
    if (t.byte_type(lead) == 2 && t.to_map(lead) != 0xFFFF) ++count;
  const std::size_t head = (sizeof(mbcs_view) + 63) / 64 * 64;
  const std::size_t entries = count * pair_row + 2 * pair_view_pad;
  const std::size_t size = (head + 2 * entries + 63) / 64 * 64;
  void* block = std::aligned_alloc(64, size);
  if (block == nullptr) return nullptr;
  auto* view = new (block) mbcs_view{};
  auto* rows = reinterpret_cast<std::uint16_t*>(static_cast<unsigned char*>(block) + head);
  std::memset(rows, 0xFF, 2 * entries);
  rows += pair_view_pad;
  view->rows = rows;
  view->row_count = count;
  std::size_t next = 1;
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    const std::uint16_t node = t.to_map(lead);
    if (t.byte_type(lead) != 2 || node == 0xFFFF) continue;
    view->row_of[lead - 0x80] = static_cast<std::uint16_t>(next);
    std::uint16_t* row = rows + next++ * pair_row;
    // The node's entries stand for the bytes first .. first + count - 1; a
    // byte below first or past them has no value (the reader's step).
    const std::size_t at = data + layout::row_unit * node;
    const unsigned n = t.u16(at), first = t.u16(at + 2);
    for (unsigned i = 0; i < n && first + i <= 0xFF; ++i)
      if (first + i >= 0x80) row[first + i - 0x80] = t.u16(at + 4 + 2 * std::size_t(i));
  }
  // The first record without leading bytes that a two-byte tail names (the
  // loader has validated the records those name).  Row 0 mostly has one.
  view->two_byte_prefix = 0xFFFF;
  std::uint16_t last_row = 0xFFFF;
  for (unsigned hi = 0; hi < 256 && view->two_byte_prefix == 0xFFFF; ++hi) {
    const std::uint16_t r = t.from_index(hi);
    if (r == last_row) continue;
    last_row = r;
    const std::size_t row = t.row(r);
    for (unsigned lo = 0; lo < 256; ++lo) {
      const std::uint16_t p = t.u16(row + 4 * lo);
      if (p == 0xFFFF || t.u16(row + 4 * lo + 2) <= 0xFF) continue;
      if (t.u16(t.prefix(p) + 14) == 0) {
        view->two_byte_prefix = p;
        break;
      }
    }
  }
  return view;
}

}  // namespace zel
