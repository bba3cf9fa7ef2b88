// The load-time validation of table images: each family's valid minimal
// image is accepted, and each kind of out-of-range index is rejected.
#include "codeset/validate.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "image.hpp"
#include "zel.h"

using zel_test::image;

namespace {

constexpr std::uint16_t kRows = 1760;  // data area right after the fixed regions

// Single-byte: one from-row (256 bytes) shared by every high byte.
image sbcs(unsigned type = CS_ASCII_SBCS) {
  image img(type, kRows + 256);
  return img;  // every from_index entry is row 0
}

// Double-byte: row 0 is the single-byte to-row and the shared from-row, row
// 128 the to-row of lead byte 0x81.
image dbcs() {
  image img(CS_ASCII_DBCS, kRows + 1024);
  img.byte_type(0xA1, 1);
  img.byte_type(0x81, 2);
  img.to_map(0x81, 128);
  return img;
}

// Stateful EBCDIC: every lead 0x40-0xFE and the single-byte row use row 0.
image ebcdic_dbcs() { return image(CS_EBCDIC_DBCS, kRows + 512); }

// Multi-byte: a 3-byte lead 0x8F walks node 256 (second byte) to node 260
// (third byte); from-entry of U+3000 has prefix record 128 with one byte.
image mbcs() {
  image img(CS_ASCII_MBCS, kRows + 1024 + 2048);
  img.byte_type(0x8F, 3);
  img.to_map(0x8F, 256);
  const std::size_t n1 = img.row(256), n2 = img.row(260);
  img.put16(n1, 1), img.put16(n1 + 2, 0xA1), img.put16(n1 + 4, 260);
  img.put16(n2, 2), img.put16(n2 + 2, 0xA1), img.put16(n2 + 4, 0x4E00), img.put16(n2 + 6, 0xFFFF);
  img.from_index(0x30, 0);
  img.put16(img.row(0), 128);  // prefix record index of U+3000
  img.put16(img.row(0) + 2, 0xA1A1);
  img.b[1760 + 16 * 128] = 0x8F;  // the record: one leading byte
  img.put16(1760 + 16 * 128 + 14, 1);
  return img;
}

bool valid(const image& img) { return zel::validate_table(img.b.data(), img.b.size()); }

TEST(validate, minimal_images_of_every_family_are_accepted) {
  EXPECT_TRUE(valid(sbcs()));
  EXPECT_TRUE(valid(sbcs(CS_EBCDIC_SBCS)));
  EXPECT_TRUE(valid(dbcs()));
  EXPECT_TRUE(valid(ebcdic_dbcs()));
  EXPECT_TRUE(valid(mbcs()));
  // Types without a table-driven family never read the image.
  EXPECT_TRUE(valid(image(CS_OS)));
  EXPECT_TRUE(valid(image(5)));
}

struct breakage {
  const char* name;
  std::function<image()> make;
};

// A double-byte image with a byte-structure block of n states after its
// data area: state 0 leads 0x81 to state 1, which ends a character with
// any byte from 0x40.
image structured(unsigned n = 2) {
  image img = dbcs();
  const std::size_t off = img.b.size();
  img.b.resize(off + 36 + 256 * n, 0);
  img.put32(4, std::uint32_t(off));
  img.put16(off, std::uint16_t(n));
  img.b[off + 36 + 0x81] = 1;
  for (unsigned b = 0x40; b < 256 && n > 1; ++b) img.b[off + 36 + 256 + b] = 0xFF;
  return img;
}

TEST(validate, byte_structure_blocks) {
  EXPECT_TRUE(valid(structured()));
  const breakage cases[] = {
      {"no states",
       [] {
         image i = structured();
         i.put16(i.b.size() - 36 - 512, 0);
         return i;
       }},
      {"more states than the image holds",
       [] {
         image i = structured();
         i.put16(i.b.size() - 36 - 512, 3);
         return i;
       }},
      {"255 states",
       [] {
         image i = structured(255);
         i.put16(i.b.size() - 36 - 255 * 256, 255);
         return i;
       }},
      {"a transition back to the start",
       [] {
         image i = structured();
         i.b[i.b.size() - 256 + 0x41] = 0;
         i.b[i.b.size() - 256 + 0x42] = 1;
         return i;
       }},
      {"a transition to the state itself",
       [] {
         image i = structured();
         i.b[i.b.size() - 256 + 0x41] = 1;
         return i;
       }},
      {"a transition past the last state",
       [] {
         image i = structured();
         i.b[i.b.size() - 512 + 0x82] = 2;
         return i;
       }},
      {"the block past the end",
       [] {
         image i = structured();
         i.put32(4, std::uint32_t(i.b.size() - 100));
         return i;
       }},
      {"the block offset past the end",
       [] {
         image i = structured();
         i.put32(4, 0xFFFFFFF0u);
         return i;
       }},
  };
  for (const breakage& c : cases) EXPECT_FALSE(valid(c.make())) << c.name;
  // 254 states, each leading to the next, is the deepest structure held.
  image deep = structured(254);
  const std::size_t rows = deep.b.size() - 254 * 256;
  for (unsigned s = 0; s + 1 < 254; ++s) deep.b[rows + 256 * s + 0x81] = std::uint8_t(s + 1);
  EXPECT_TRUE(valid(deep));
}

TEST(validate, each_kind_of_out_of_range_index_is_rejected) {
  const breakage cases[] = {
      {"data_offset beyond the image",
       [] {
         image i = sbcs();
         i.put32(0, 99999);
         return i;
       }},
      {"sbcs from-row past the end",
       [] {
         image i = sbcs();
         i.from_index(0x20, 1);
         return i;
       }},
      {"ebcdic sbcs from-row past the end",
       [] {
         image i = sbcs(CS_EBCDIC_SBCS);
         i.from_index(0xFF, 0xFFFF);
         return i;
       }},
      {"name not terminated in its field",
       [] {
         image i = sbcs();
         for (std::size_t k = 16; k < 48; ++k) i.b[k] = 'N';
         return i;
       }},
      {"dbcs lead row past the end",
       [] {
         image i = dbcs();
         i.to_map(0x81, 200);
         return i;
       }},
      {"dbcs single-byte row past the end",
       [] {
         image i = dbcs();
         i.to_map(0, 200);
         return i;
       }},
      {"dbcs from-row past the end",
       [] {
         image i = dbcs();
         i.from_index(1, 250);
         return i;
       }},
      {"ebcdic dbcs lead row past the end",
       [] {
         image i = ebcdic_dbcs();
         i.to_map(0xFE, 1);
         return i;
       }},
      {"ebcdic dbcs single-byte row past the end",
       [] {
         image i = ebcdic_dbcs();
         i.to_map(0, 1);
         return i;
       }},
      {"mbcs first node past the end",
       [] {
         image i = mbcs();
         i.to_map(0x8F, 0xF000);
         return i;
       }},
      {"mbcs node count past the end",
       [] {
         image i = mbcs();
         i.put16(i.row(260), 2000);
         return i;
       }},
      {"mbcs inner entry names a node past the end",
       [] {
         image i = mbcs();
         i.put16(i.row(256) + 4, 0xF000);
         return i;
       }},
      {"mbcs prefix record past the end",
       [] {
         image i = mbcs();
         i.put16(i.row(0), 0x8000);
         return i;
       }},
      {"mbcs prefix count above 14",
       [] {
         image i = mbcs();
         i.put16(1760 + 16 * 128 + 14, 15);
         return i;
       }},
      {"mbcs from-row past the end",
       [] {
         image i = mbcs();
         i.from_index(0x31, 0x2000);
         return i;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(valid(c.make()));
  }
}

TEST(validate, mbcs_last_level_entries_are_values_not_nodes) {
  // The value 0x4E00 in the last node would be far out of range as a node
  // index; it must not be followed.
  image i = mbcs();
  EXPECT_TRUE(valid(i));
  // A two-byte lead using the same first node treats its entries as values.
  i.byte_type(0x8E, 2);
  i.to_map(0x8E, 256);
  EXPECT_TRUE(valid(i));
  // Reached with a deeper walk, the values would be node indexes.
  i.byte_type(0x8D, 4);
  i.to_map(0x8D, 256);
  EXPECT_FALSE(valid(i));
}

TEST(validate, gb18030_block) {
  // A complete minimal block: from list, from index, to list with its end
  // record, to index, value list.
  auto make = [] {
    image img(CS_ASCII_GB18030, 1760 + 32 + 2 * 300, "GB");
    const std::size_t block = 1760, el = block + 32;
    img.put16(38, std::uint16_t(block));
    const std::uint32_t starts[8] = {0, 4, 0, 0, 132, 140, 268, 0};
    for (int k = 0; k < 8; ++k) img.put32(block + 4 * std::size_t(k), starts[k]);
    auto put = [&](std::size_t e, std::uint16_t v) { img.put16(el + 2 * e, v); };
    put(0, 0x80), put(1, 0xFFFF), put(2, 2), put(3, 100);          // from: kind 2
    put(132, 0x10), put(133, 0x13), put(134, 1), put(135, 0);      // to: kind 1
    put(136, 0xFFFF), put(137, 0xFFFF), put(138, 0), put(139, 0);  // end record
    return img;
  };
  EXPECT_TRUE(valid(make()));
  const breakage cases[] = {
      {"block past the end",
       [&] {
         image i = make();
         i.put16(38, 0xFFF0);
         return i;
       }},
      {"index start past the end",
       [&] {
         image i = make();
         i.put32(1760 + 20, 5000);
         return i;
       }},
      {"index element above 16383",
       [&] {
         image i = make();
         i.put16(1760 + 32 + 2 * 140, 16384);
         return i;
       }},
      {"to list without its end record",
       [&] {
         image i = make();
         i.put16(1760 + 32 + 2 * 136, 0x100);
         i.put16(1760 + 32 + 2 * 137, 0x100);
         return i;
       }},
      {"from list leaves keys unended",
       [&] {
         image i = make();
         i.put16(1760 + 32 + 2 * 1, 0xFFFE);    // U+FFFF no longer covered
         i.put16(1760 + 32 + 2 * 137, 0xFFFE);  // nor by the to list's end record
         return i;
       }},
      {"value list past the end",
       [&] {
         image i = make();
         i.put32(1760 + 24, 590);
         return i;
       }},
      {"name not terminated before byte 38",
       [&] {
         image i = make();
         for (std::size_t k = 16; k < 38; ++k) i.b[k] = 'G';
         return i;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(valid(c.make()));
  }
}

TEST(validate, gb18030_walks_are_those_of_each_index_block) {
  // The same block as above, the to list's first record made a kind-1 range
  // 0x1F0-0x210 over index blocks 0 and 1 whose value list (element 268 on,
  // 300 elements) holds 0x1F0-0x20F only: key 0x210 reads one element past.
  auto make = [](std::uint16_t block1_start) {
    image img(CS_ASCII_GB18030, 1760 + 32 + 2 * 300, "GB");
    const std::size_t block = 1760, el = block + 32;
    img.put16(38, std::uint16_t(block));
    const std::uint32_t starts[8] = {0, 4, 0, 0, 132, 140, 268, 0};
    for (int k = 0; k < 8; ++k) img.put32(block + 4 * std::size_t(k), starts[k]);
    auto put = [&](std::size_t e, std::uint16_t v) { img.put16(el + 2 * e, v); };
    put(0, 0x80), put(1, 0xFFFF), put(2, 2), put(3, 100);
    put(132, 0x1F0), put(133, 0x210), put(134, 1), put(135, 0);
    put(136, 0xFFFF), put(137, 0xFFFF), put(138, 0), put(139, 0);
    put(140 + 1, block1_start);  // record where the walks of keys 0x200-0x3FF start
    return img;
  };
  // Keys 0x200-0x210 start at the range: rejected.
  EXPECT_FALSE(valid(make(0)));
  // They start at the end record and never read the range; the keys of
  // block 0 that do stay inside the value list.
  EXPECT_TRUE(valid(make(1)));

  // From-direction: a walk stops at the first record covering its key, so a
  // list whose only record covers every key may end at the last element.
  image last = make(1);
  const std::size_t el = 1760 + 32;
  last.put32(1760, 296);  // the from list's one record in elements 296-299
  last.put16(el + 2 * 296, 0x80), last.put16(el + 2 * 297, 0xFFFF);
  last.put16(el + 2 * 298, 2), last.put16(el + 2 * 299, 100);
  EXPECT_TRUE(valid(last));
  // Covering up to 0xFFFE only, the walk of U+FFFF goes on past the end.
  last.put16(el + 2 * 297, 0xFFFE);
  EXPECT_FALSE(valid(last));
  // A kind-1 record: the value of its greatest key is the last element, or
  // one past it.
  image k1 = make(1);
  k1.put32(1760, 292);      // from list: elements 292-299
  k1.put32(1760 + 8, 268);  // from values from element 268
  const std::uint16_t list[8] = {0x80, 0x90, 1, 15, 0x91, 0xFFFF, 2, 100};
  for (int k = 0; k < 8; ++k) k1.put16(el + 2 * (292 + std::size_t(k)), list[k]);
  EXPECT_TRUE(valid(k1));  // U+0090 reads element 268 + 15 + 16 = 299
  k1.put16(el + 2 * 295, 16);
  EXPECT_FALSE(valid(k1));
}

}  // namespace
