// Codeset descriptors and the library's global state: the built-in UTF-8
// and pass-through descriptors, the default and locale codesets, lazy
// initialisation, and the build identification strings.
#include <cstdlib>
#include <cstring>

#include "codeset/codeset.hpp"
#include "codeset/table_view.hpp"
#include "codeset/validate.hpp"
#include "conv/report.hpp"
#include "zel.h"

#ifndef ZEL_BUILD_LEVEL
// Must be a string literal, because bld_level joins it to its neighbours by literal concatenation.
#define ZEL_BUILD_LEVEL "0"
#endif

extern "C" {

ZEL_API cs_t utf8_uc_ch_t = {nullptr, CS_UTF8, 0, 0, 0, {}, 0, 0, 0, 0, 0};
ZEL_API cs_t os_uc_ch_t = {nullptr, CS_OS, 0, 0, 0, {}, 0, 0, 0, 0, 0};
ZEL_API cs_t* utf8_cs = &utf8_uc_ch_t;
ZEL_API cs_t* os_cs = &os_uc_ch_t;
// Points at a static descriptor from the start, so it is never null even before zel_init has run.
ZEL_API cs_t* def_cs = &os_uc_ch_t;
ZEL_API cs_t* os_loc_cs = &os_uc_ch_t;
ZEL_API unsigned char zel_initialized = 0;

}  // extern "C"

namespace zel {

namespace {

// File-identification tools find these in the library image.
[[gnu::used]] constexpr char bld_level[] = "$BLD: zel " ZEL_BUILD_LEVEL " $";
[[gnu::used]] constexpr char bld_stamp[] = "$BLD: " __DATE__ " " __TIME__ " $";

constexpr std::size_t name_buffer = 128;

// Compares addresses, not types: a UTF8 descriptor made by cs_new lives on the heap and is still
// freed by zel_cs_free.
bool is_builtin(const cs_t* cs) noexcept { return cs == utf8_cs || cs == os_cs; }

}  // namespace

const char* build_level() noexcept { return bld_level; }
const char* build_stamp() noexcept { return bld_stamp; }

}  // namespace zel

extern "C" {

// Takes the name as it stands, without normalising it. The caller owns the result and gives it
// back through zel_cs_free. For the two built-in names, calloc leaves the table null and its size
// 0.
ZEL_API cs_t* cs_new(const char* name) {
  auto* cs = static_cast<cs_t*>(std::calloc(1, sizeof(cs_t)));
  if (cs == nullptr) return nullptr;
  if (std::strcmp(name, "UTF8") == 0) {
    cs->type = CS_UTF8;
    zel::conv::register_descriptor(cs);
    return cs;
  }
  if (std::strcmp(name, "INTERNAL37") == 0) {
    cs->type = CS_OS;
    zel::conv::register_descriptor(cs);
    return cs;
  }
  std::size_t size = 0;
  // get_table returns a private buffer, not a cached image, so this descriptor owns it. Validation
  // has to come before table_view, whose accessors check no bounds.
  const unsigned char* image = zel::get_table(name, &size);
  // An image that could make a converter read outside it is refused like a
  // missing table.
  if (image == nullptr || !zel::validate_table(image, size)) {
    std::free(const_cast<unsigned char*>(image));
    std::free(cs);
    return nullptr;
  }
  const zel::table_view t(image);
  cs->table = image;
  // Nothing is lost in the cast, since open_regular refuses files larger than UINT32_MAX.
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

// A name with a slash or backslash is taken as a path, since normalisation would drop those
// characters. Otherwise "utf-8" becomes "UTF8", which, unless an alias replaces it, cs_new opens
// without a table.
ZEL_API cs_t* zel_cs_new(const char* name) {
  if (std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr) return cs_new(name);
  char buf[zel::name_buffer];
  get_table_name(name, buf, sizeof buf);
  return cs_new(buf);
}

ZEL_API int zel_cs_free(cs_t* cs) {
  if (cs == nullptr || zel::is_builtin(cs)) return 0;
  // Both globals are moved off the descriptor before it is freed, so neither is left dangling.
  if (cs == def_cs) def_cs = os_cs;
  if (cs == os_loc_cs) os_loc_cs = os_cs;
  zel::conv::unregister_descriptor(cs);
  std::free(const_cast<unsigned char*>(cs->table));
  std::free(cs);
  return 0;
}

// Null stands for the default codeset. The bytes still belong to the descriptor and go away with
// it.
ZEL_API const unsigned char* zel_cs_table(cs_t* cs, size_t* size) {
  if (cs == nullptr) {
    if (!zel_initialized) zel_init();
    cs = def_cs;
  }
  if (size != nullptr) *size = cs->table != nullptr ? cs->table_size : 0;
  return cs->table;
}

ZEL_API const char* zel_get_cs_name(cs_t* cs) {
  if (cs == nullptr) {
    if (!zel_initialized) zel_init();
    cs = def_cs;
  }
  switch (cs->type) {
    case CS_ASCII_SBCS:
    case CS_ASCII_DBCS:
    case CS_ASCII_MBCS:
    case CS_EBCDIC_DBCS:
    case CS_EBCDIC_SBCS:
    case CS_ASCII_GB18030:
      // A descriptor of these types made by hand without a table has no name.
      if (cs->table == nullptr) return "UNKNOWN";
      return reinterpret_cast<const char*>(cs->table + zel::layout::cs_name);
    case CS_UTF8:
      return "UTF8";
    case CS_OS:
      return "OS";
    default:
      return "UNKNOWN";
  }
}

ZEL_API int zel_set_def_cs(cs_t* cs) {
  // Initialising first keeps a later lazy zel_init from overwriting the caller's choice.
  if (!zel_initialized) zel_init();
  def_cs = cs != nullptr ? cs : os_cs;
  return 0;
}

ZEL_API cs_t* zel_get_def_cs(void) {
  if (!zel_initialized) zel_init();
  return def_cs;
}

// With ZEL_CODESET unset, "OS" resolves to the locale's codeset. If neither that nor "DEFAULT"
// opens, def_cs keeps its present value; os_loc_cs follows the same pattern with "OSDEFAULT".
ZEL_API int zel_init(void) {
  if (zel_initialized) return 0;
  zel_initialized = 1;  // first, so that zel_set_def_cs below returns at once
  const char* env = std::getenv("ZEL_CODESET");
  if (env == nullptr || *env == '\0') env = "OS";
  char buf[zel::name_buffer];
  get_table_name(env, buf, sizeof buf);
  if (cs_t* cs = zel_cs_new(buf)) {
    zel_set_def_cs(cs);
  } else if (cs_t* fallback = zel_cs_new("DEFAULT")) {
    zel_set_def_cs(fallback);
  }
  zel_os_cs_name(buf, sizeof buf);
  if (cs_t* cs = zel_cs_new(buf)) {
    os_loc_cs = cs;
  } else if (cs_t* fallback = zel_cs_new("OSDEFAULT")) {
    os_loc_cs = fallback;
  }
  return 0;
}

ZEL_API int zel_uninit(void) {
  if (!zel_initialized) return 0;
  zel_initialized = 0;
  zel_cs_free(def_cs);
  // When both globals held the same descriptor, the first call has already reset this one to
  // os_cs, so nothing is freed twice.
  zel_cs_free(os_loc_cs);
  return 0;
}

}  // extern "C"
