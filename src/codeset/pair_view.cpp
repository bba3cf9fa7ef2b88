// The flat two-byte view of the multi-byte tables and its registry.
//
// The registry is a short array of (image, view) slots.  A slot is filled
// under a lock, its view stored before its image (release), and read
// without one: a reader that finds its image in a slot finds that image's
// view.  A slot is emptied only when its image is freed, which no
// conversion on that image can overlap, so a reader never meets a view
// being freed under it.
#include "codeset/pair_view.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdlib>

#include "codeset/table_view.hpp"
#include "codeset/validate.hpp"
#include "zel.h"

namespace zel {

namespace {

struct slot {
  std::atomic<const unsigned char*> image{nullptr};
  std::atomic<std::uint16_t*> block{nullptr};  // the allocation, pad included
};

// A process opens few multi-byte tables at once; one beyond these converts
// through its trie as every table did before the view.
constexpr std::size_t slot_count = 16;
slot slots[slot_count];
std::atomic<std::size_t> slots_used{0};  // slots at or past this one are empty
pthread_mutex_t slots_lock = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

void fill_pair_view(const unsigned char* image, std::uint16_t* values) noexcept {
  const table_view t(image);
  const std::size_t data = t.data_offset();
  for (std::size_t i = 0; i < pair_view_entries; ++i) values[i] = 0xFFFF;
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    if (t.byte_type(lead) != 2) continue;
    const std::uint16_t node = t.to_map(lead);
    if (node == 0xFFFF) continue;
    // The node's entries stand for the bytes first .. first + count - 1; a
    // byte below first or past them has no value (the reader's step).
    const std::size_t at = data + layout::row_unit * node;
    const unsigned count = t.u16(at), first = t.u16(at + 2);
    std::uint16_t* row = values + (std::size_t(lead - 0x80) << 8);
    for (unsigned i = 0; i < count && first + i <= 0xFF; ++i)
      row[first + i] = t.u16(at + 4 + 2 * std::size_t(i));
  }
}

void attach_pair_view(const unsigned char* image, std::size_t size) noexcept {
  if (size < layout::min_size || table_type(image) != CS_ASCII_MBCS) return;
  const std::size_t n = pair_view_entries + 2 * pair_view_pad;
  auto* block = static_cast<std::uint16_t*>(std::malloc(n * sizeof(std::uint16_t)));
  if (block == nullptr) return;  // the trie serves
  for (std::size_t i = 0; i < pair_view_pad; ++i)
    block[i] = block[pair_view_pad + pair_view_entries + i] = 0xFFFF;
  fill_pair_view(image, block + pair_view_pad);
  pthread_mutex_lock(&slots_lock);
  std::size_t i = 0;
  while (i < slot_count && slots[i].image.load(std::memory_order_relaxed) != nullptr) ++i;
  if (i < slot_count) {
    slots[i].block.store(block, std::memory_order_relaxed);
    slots[i].image.store(image, std::memory_order_release);
    if (i >= slots_used.load(std::memory_order_relaxed))
      slots_used.store(i + 1, std::memory_order_release);
    block = nullptr;
  }
  pthread_mutex_unlock(&slots_lock);
  std::free(block);  // null unless every slot is taken
}

void detach_pair_view(const unsigned char* image) noexcept {
  if (image == nullptr) return;
  std::uint16_t* block = nullptr;
  pthread_mutex_lock(&slots_lock);
  const std::size_t used = slots_used.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < used; ++i) {
    if (slots[i].image.load(std::memory_order_relaxed) == image) {
      slots[i].image.store(nullptr, std::memory_order_release);
      block = slots[i].block.exchange(nullptr, std::memory_order_relaxed);
      break;
    }
  }
  pthread_mutex_unlock(&slots_lock);
  std::free(block);
}

const std::uint16_t* pair_view(const unsigned char* image) noexcept {
  const std::size_t used = slots_used.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < used; ++i)
    if (slots[i].image.load(std::memory_order_acquire) == image)
      return slots[i].block.load(std::memory_order_relaxed) + pair_view_pad;
  return nullptr;
}

}  // namespace zel
