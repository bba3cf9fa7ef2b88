// The single-byte code pages' maps, made once per table image (see
// sbcs_views.hpp), kept by the registry of image views.
#include "conv/sbcs_views.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codeset/table_view.hpp"
#include "codeset/validate.hpp"
#include "zel.h"

namespace zel::conv {

namespace {

// Whether the value v of a from-row maps to byte c and back (a fallback,
// such as a full-width form written as its ASCII letter, does not count).
bool round_trip(const table_view& t, unsigned char c, std::uint32_t v, unsigned char subst_byte,
                std::uint32_t subst_ucs) noexcept {
  return (c != subst_byte || (v == subst_ucs && v != 0xFFFF)) && t.to_map(c) == v;
}

void build(sbcs_maps& m, const unsigned char* image, unsigned type) noexcept {
  const table_view t(image);
  const bool ebcdic = type != CS_ASCII_SBCS;
  m.ebcdic = ebcdic;
  m.single_byte = type != CS_EBCDIC_DBCS;
  m.latin1 = false;
  // The flags as they are now, and the maps made from that copy, so that
  // the two agree even while a program changes the flag tables.
  std::memcpy(m.eb_to_ucs, invar_eb_to_ucs, sizeof m.eb_to_ucs);
  std::memcpy(m.ucs_to_eb, invar_ucs_to_eb, sizeof m.ucs_to_eb);
  m.has_eb = false;
  if (ebcdic) {
    // (The view reads the flag tables themselves: taken only if they did
    // not change meanwhile.)
    simd::build_eb_view(m.eb);
    simd::widen_eb_view(m.eb, simd::own_table_of(t, !m.single_byte));
    m.has_eb = simd::same_256(m.eb_to_ucs, invar_eb_to_ucs) &&
               simd::same_256(m.ucs_to_eb, invar_ucs_to_eb);
  }
  if (!m.single_byte) return;
  simd::build_byte_map(m.to, image + layout::to_map, ebcdic ? m.eb_to_ucs : nullptr);
  const unsigned char subst_byte = t.subst_byte();
  const std::uint32_t subst_ucs = t.subst_ucs();
  const unsigned char question = ebcdic ? 0x6F : 0x3F;
  const unsigned char* flags = ebcdic ? m.ucs_to_eb : nullptr;
  m.from.question = question;
  simd::build_row_map(m.from.row0, 0, image + t.row(t.from_index(0)), subst_byte, subst_ucs,
                      question, flags);
  // Row h: the one with the most values that map both ways (not a
  // surrogate row): the code page's own script.
  std::uint32_t best = 0, most = 0;
  for (std::uint32_t h = 1; h < 256; ++h) {
    if (h - 0xD8 < 8) continue;
    const unsigned char* row = image + t.row(t.from_index(h));
    std::uint32_t k = 0;
    for (std::uint32_t low = 0; low < 256; ++low)
      k += round_trip(t, row[low], h << 8 | low, subst_byte, subst_ucs);
    if (k > most) most = k, best = h;
  }
  m.from.h = best;
  if (best != 0)
    simd::build_row_map(m.from.rowh, best, image + t.row(t.from_index(best)), subst_byte, subst_ucs,
                        question, flags);
  m.latin1 = !ebcdic && !m.to.holes;
  for (unsigned b = 0; b < 256 && m.latin1; ++b)
    m.latin1 = m.to.lo[b] == b && m.to.hi[b] == 0 && m.from.row0[b] == b;
}

}  // namespace

sbcs_maps* build_sbcs_maps(const unsigned char* image) noexcept {
  void* block = std::aligned_alloc(alignof(sbcs_maps), sizeof(sbcs_maps));
  if (block == nullptr) return nullptr;
  auto* m = new (block) sbcs_maps{};
  build(*m, image, table_type(image));
  return m;
}

const simd::byte_map* cached_to_map(const sbcs_maps* m, const unsigned char* to_flags) noexcept {
  if (m == nullptr || !m->single_byte || m->ebcdic != (to_flags != nullptr)) return nullptr;
  if (to_flags != nullptr && !simd::same_256(to_flags, m->eb_to_ucs)) return nullptr;
  return &m->to;
}

const simd::row_maps* cached_row_maps(const sbcs_maps* m,
                                      const unsigned char* from_flags) noexcept {
  if (m == nullptr || !m->single_byte || m->ebcdic != (from_flags != nullptr)) return nullptr;
  if (from_flags != nullptr && !simd::same_256(from_flags, m->ucs_to_eb)) return nullptr;
  return &m->from;
}

const simd::eb_view* cached_eb_view(const unsigned char* image, bool stateful) noexcept {
  const sbcs_maps* m = find_sbcs_maps(image);
  if (m == nullptr || !m->has_eb || m->single_byte == stateful) return nullptr;
  if (!simd::same_256(invar_eb_to_ucs, m->eb_to_ucs) ||
      !simd::same_256(invar_ucs_to_eb, m->ucs_to_eb))
    return nullptr;
  return &m->eb;
}

}  // namespace zel::conv
