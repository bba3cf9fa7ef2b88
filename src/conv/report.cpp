// Substitution counts per descriptor (report.hpp).  The library's own
// descriptors are kept in a small table keyed by address, guarded by one
// mutex; it is touched when a descriptor is opened or freed, and by a
// conversion only when that conversion substituted something.
#include "conv/report.hpp"

#include <pthread.h>

#include <cstdint>
#include <cstdlib>

#include "codeset/codeset.hpp"
#include "conv/loop.hpp"

namespace zel::conv {
namespace {

struct entry {
  const cs_t* cs;  // null: a free slot
  subst_tally counts;
};

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

// Open addressing with linear probing over a power-of-two table, at most
// half full; deletion shifts the following entries back, so there are no
// tombstones.
entry* slots = nullptr;
std::size_t used = 0, size = 0;

// The two built-in descriptors count too; they are never freed.
entry builtin[2] = {{&utf8_uc_ch_t, {}}, {&os_uc_ch_t, {}}};

// The initial-exec model keeps the variable in the static TLS block, so
// that the library needs no TLS resolver from the dynamic loader.
[[gnu::tls_model("initial-exec")]] thread_local capture* innermost = nullptr;

std::size_t home(const cs_t* cs, std::size_t n) noexcept {
  auto h = reinterpret_cast<std::uintptr_t>(cs);
  h ^= h >> 17;
  h *= 0x9E3779B97F4A7C15ull;
  return std::size_t(h >> 20) & (n - 1);
}

entry* find(const cs_t* cs) noexcept {
  for (entry& e : builtin)
    if (e.cs == cs) return &e;
  if (size == 0) return nullptr;
  for (std::size_t i = home(cs, size);; i = (i + 1) & (size - 1)) {
    if (slots[i].cs == cs) return &slots[i];
    if (slots[i].cs == nullptr) return nullptr;
  }
}

bool insert(entry* table, std::size_t n, const entry& e) noexcept {
  for (std::size_t i = home(e.cs, n);; i = (i + 1) & (n - 1)) {
    if (table[i].cs == e.cs) return false;
    if (table[i].cs == nullptr) {
      table[i] = e;
      return true;
    }
  }
}

bool grow() noexcept {
  const std::size_t n = size ? 2 * size : 64;
  auto* fresh = static_cast<entry*>(std::calloc(n, sizeof(entry)));
  if (fresh == nullptr) return false;
  for (std::size_t i = 0; i < size; ++i)
    if (slots[i].cs != nullptr) insert(fresh, n, slots[i]);
  std::free(slots);
  slots = fresh;
  size = n;
  return true;
}

void erase(const cs_t* cs) noexcept {
  if (size == 0) return;
  std::size_t i = home(cs, size);
  while (slots[i].cs != cs) {
    if (slots[i].cs == nullptr) return;
    i = (i + 1) & (size - 1);
  }
  // Shift back every later entry of the cluster that may move into the gap.
  for (std::size_t j = (i + 1) & (size - 1); slots[j].cs != nullptr; j = (j + 1) & (size - 1)) {
    const std::size_t h = home(slots[j].cs, size);
    const bool between = i <= j ? (h > i && h <= j) : (h > i || h <= j);
    if (between) continue;
    slots[i] = slots[j];
    i = j;
  }
  slots[i] = {};
  --used;
}

class guard {
 public:
  guard() noexcept { pthread_mutex_lock(&lock); }
  ~guard() { pthread_mutex_unlock(&lock); }
  guard(const guard&) = delete;
  guard& operator=(const guard&) = delete;
};

}  // namespace

capture::capture(const cs_t* copy, const cs_t* original) noexcept
    : copy_(copy), original_(original), outer_(innermost) {
  innermost = this;
}

capture::~capture() { innermost = outer_; }

void note_substitutions(const cs_t* cs, const subst_tally& t) noexcept {
  // A whole-string conversion on a private copy counts for the descriptor
  // it was given.
  for (capture* c = innermost; c != nullptr; c = c->outer_) {
    if (c->copy_ != cs) continue;
    c->tally.malformed += t.malformed;
    c->tally.unmapped += t.unmapped;
    cs = c->original_;
  }
  const guard g;
  if (entry* e = find(cs)) {
    e->counts.malformed += t.malformed;
    e->counts.unmapped += t.unmapped;
  }
}

void note_call(const cs_t& cs, std::size_t malformed, std::size_t unmapped) noexcept {
  note_substitutions(&cs, subst_tally{malformed, unmapped});
}

void register_descriptor(const cs_t* cs) noexcept {
  const guard g;
  if (find(cs) != nullptr) return;
  if (2 * (used + 1) > size && !grow()) return;  // the descriptor works, without counts
  if (insert(slots, size, {cs, {}})) ++used;
}

void unregister_descriptor(const cs_t* cs) noexcept {
  const guard g;
  erase(cs);
  if (used == 0) {
    std::free(slots);
    slots = nullptr;
    size = 0;
  }
}

}  // namespace zel::conv

extern "C" {

ZEL_API int zel_cs_set_mode(cs_t* cs, int mode) {
  cs = zel::resolve(cs);
  if (mode != ZEL_SUBSTITUTE && mode != ZEL_STOP) return -1;
  const int previous = cs->mode;
  cs->mode = static_cast<std::uint8_t>(mode);
  return previous;
}

ZEL_API int zel_cs_counts(cs_t* cs, zel_counts* counts, int reset) {
  cs = zel::resolve(cs);
  const zel::conv::guard g;
  zel::conv::entry* e = zel::conv::find(cs);
  if (e == nullptr) return -1;
  if (counts != nullptr) {
    counts->malformed = e->counts.malformed;
    counts->unmapped = e->counts.unmapped;
  }
  if (reset) e->counts = {};
  return 0;
}

}  // extern "C"
