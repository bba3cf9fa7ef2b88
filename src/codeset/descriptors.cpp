// Codeset descriptors and the library's global state: the built-in UTF-8
// and pass-through descriptors, the default and locale codesets, lazy
// initialisation (once, whichever thread comes first), and the build
// identification strings.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "codeset/codeset.hpp"
#include "codeset/search_rules.hpp"
#include "codeset/table_view.hpp"
#include "codeset/types.hpp"
#include "codeset/validate.hpp"  // table_type
#include "conv/report.hpp"
#include "zel.h"

#ifndef ZEL_BUILD_LEVEL
#define ZEL_BUILD_LEVEL "0"
#endif

extern "C" {

ZEL_API cs_t utf8_uc_ch_t = {nullptr, CS_UTF8, 0, 0, 0, {}, 0, 0, 0, 0, 0};
ZEL_API cs_t os_uc_ch_t = {nullptr, CS_OS, 0, 0, 0, {}, 0, 0, 0, 0, 0};
ZEL_API cs_t* utf8_cs = &utf8_uc_ch_t;
ZEL_API cs_t* os_cs = &os_uc_ch_t;
ZEL_API cs_t* def_cs = &os_uc_ch_t;
ZEL_API cs_t* os_loc_cs = &os_uc_ch_t;
ZEL_API unsigned char zel_initialized = 0;

}  // extern "C"

namespace zel {

namespace {

// File-identification tools find these in the library image.
[[gnu::used]] constexpr char bld_level[] = "$BLD: zel " ZEL_BUILD_LEVEL " $";
[[gnu::used]] constexpr char bld_stamp[] = "$BLD: " __DATE__ " " __TIME__ " $";

bool is_builtin(const cs_t* cs) noexcept { return cs == utf8_cs || cs == os_cs; }

// Initialisation runs under init_lock; `ready` is set when it has finished,
// so that a thread that finds it set sees def_cs and os_loc_cs as
// initialisation left them.  zel_initialized is 1 from the start of
// zel_init and 0 after zel_uninit; it is written only under the lock.  The exported
// pointers are read and written atomically inside the library.
pthread_mutex_t init_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> ready{false};

cs_t* load(cs_t* const& p) noexcept {
  return std::atomic_ref<cs_t* const>(p).load(std::memory_order_acquire);
}
void store(cs_t*& p, cs_t* v) noexcept {
  std::atomic_ref<cs_t*>(p).store(v, std::memory_order_release);
}
// p becomes os_cs if it is cs.
void clear_if(cs_t*& p, cs_t* cs) noexcept {
  std::atomic_ref<cs_t*>(p).compare_exchange_strong(cs, os_cs, std::memory_order_acq_rel);
}
void set_initialized(unsigned char v) noexcept {
  std::atomic_ref<unsigned char>(zel_initialized).store(v, std::memory_order_relaxed);
}

}  // namespace

const char* build_level() noexcept { return bld_level; }
const char* build_stamp() noexcept { return bld_stamp; }

void ensure_init() noexcept {
  if (!ready.load(std::memory_order_acquire)) zel_init();
}

cs_t* default_cs() noexcept {
  ensure_init();
  return load(def_cs);
}

cs_t* locale_cs() noexcept {
  ensure_init();
  return load(os_loc_cs);
}

}  // namespace zel

extern "C" {

ZEL_API cs_t* cs_new(const char* name) {
  auto* cs = static_cast<cs_t*>(std::calloc(1, sizeof(cs_t)));
  if (cs == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  if (std::strcmp(name, zel::utf8_name) == 0) {
    cs->type = CS_UTF8;
    zel::conv::register_descriptor(cs);
    return cs;
  }
  if (std::strcmp(name, zel::pass_through_name) == 0) {
    cs->type = CS_OS;
    zel::conv::register_descriptor(cs);
    return cs;
  }
  // The image is validated when it enters the cache: one that could make a
  // converter read outside it is refused like a missing table.
  std::size_t size = 0;
  int error = ENOENT;
  const unsigned char* image = zel::acquire_table(name, &size, &error);
  if (image == nullptr) {
    std::free(cs);
    errno = error;  // after free, which may change it
    return nullptr;
  }
  const zel::table_view t(image);
  cs->table = image;
  cs->table_size = static_cast<uint32_t>(size);
  cs->hdr56 = t.u16(zel::layout::hdr56);
  std::memcpy(cs->hdr64, image + zel::layout::hdr64, sizeof cs->hdr64);
  cs->hdr62 = t.u16(zel::layout::hdr62);
  cs->loaded = 1;
  cs->to_state = 0;
  cs->from_state = 0;
  cs->type = static_cast<uint16_t>(zel::table_type(image));
  zel::conv::register_descriptor(cs);
  return cs;
}

ZEL_API size_t zel_table_dirs(char* buf, size_t size) {
  return zel::table_dirs(size == 0 ? nullptr : buf, buf == nullptr ? 0 : size);
}

ZEL_API cs_t* zel_cs_new(const char* name) {
  if (std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr) return cs_new(name);
  char buf[zel::name_buffer];
  get_table_name(name, buf, sizeof buf);
  return cs_new(buf);
}

ZEL_API int zel_cs_free(cs_t* cs) {
  if (cs == nullptr || zel::is_builtin(cs)) return 0;
  zel::clear_if(def_cs, cs);
  zel::clear_if(os_loc_cs, cs);
  zel::conv::unregister_descriptor(cs);
  zel::release_table(cs->table);
  std::free(cs);
  return 0;
}

ZEL_API const unsigned char* zel_cs_table(cs_t* cs, size_t* size) {
  cs = zel::resolve(cs);
  if (size != nullptr) *size = cs->table != nullptr ? cs->table_size : 0;
  return cs->table;
}

ZEL_API const char* zel_get_cs_name(cs_t* cs) {
  cs = zel::resolve(cs);
  const zel::codeset_type* type = zel::find_type(cs->type);
  if (type == nullptr) return "UNKNOWN";
  if (type->has_table) {
    // A descriptor of a table type made by hand without a table has no name.
    if (cs->table == nullptr) return "UNKNOWN";
    return reinterpret_cast<const char*>(cs->table + zel::layout::cs_name);
  }
  return type->converter == zel::family::utf8 ? "UTF8" : "OS";
}

ZEL_API int zel_set_def_cs(cs_t* cs) {
  zel::ensure_init();
  zel::store(def_cs, cs != nullptr ? cs : os_cs);
  return 0;
}

ZEL_API cs_t* zel_get_def_cs(void) { return zel::default_cs(); }

ZEL_API int zel_init(void) {
  if (zel::ready.load(std::memory_order_acquire)) return 0;
  pthread_mutex_lock(&zel::init_lock);
  // A thread that waited here finds the work done.  Nothing below
  // initialises again, so the lock is never taken twice by one thread.
  if (!zel::ready.load(std::memory_order_relaxed)) {
    zel::set_initialized(1);
    const char* env = std::getenv("ZEL_CODESET");
    if (env == nullptr || *env == '\0') env = "OS";
    char buf[zel::name_buffer];
    get_table_name(env, buf, sizeof buf);
    // Installed as zel_set_def_cs would, without its initialisation test.
    if (cs_t* cs = zel_cs_new(buf)) {
      zel::store(def_cs, cs);
    } else if (cs_t* fallback = zel_cs_new("DEFAULT")) {
      zel::store(def_cs, fallback);
    }
    zel_os_cs_name(buf, sizeof buf);
    if (cs_t* cs = zel_cs_new(buf)) {
      zel::store(os_loc_cs, cs);
    } else if (cs_t* fallback = zel_cs_new("OSDEFAULT")) {
      zel::store(os_loc_cs, fallback);
    }
    zel::ready.store(true, std::memory_order_release);
  }
  pthread_mutex_unlock(&zel::init_lock);
  return 0;
}

ZEL_API int zel_uninit(void) {
  pthread_mutex_lock(&zel::init_lock);
  if (zel::ready.load(std::memory_order_relaxed)) {
    zel::set_initialized(0);
    zel::ready.store(false, std::memory_order_release);
    zel_cs_free(zel::load(def_cs));
    zel_cs_free(zel::load(os_loc_cs));
  }
  pthread_mutex_unlock(&zel::init_lock);
  // The cached images no descriptor uses, and the parsed aliases file.
  zel::release_unused_tables();
  zel::release_aliases();
  return 0;
}

}  // extern "C"
