// A C++ program using zel.hpp: whole strings with zel::to_utf8 and
// zel::from_utf8, a streaming zel::converter from UTF-8 to the stateful
// EBCDIC code page 930, and the exception for an unknown name.  The tables
// come from ZELDIR (for an installation: <prefix>/share/zel).
#include <cstdio>
#include <string>
#include <zel.hpp>

int main() {
  try {
    const zel::codeset sjis("sjis");
    const std::string native = "\x93\xfa\x96\x7b\x8c\xea text";  // "日本語 text"
    const std::string utf8 = zel::to_utf8(sjis, native);
    std::printf("%s: %s\n", sjis.name(), utf8.c_str());

    // Into CP930 through a small buffer: the converter resumes on CONV_FULL
    // and finish() writes the closing shift-in.
    zel::converter conv(zel::codeset("utf-8"), zel::codeset("ibm-930"));
    std::string ebcdic;
    char buf[4];
    std::string_view rest = utf8;
    for (;;) {
      const zel::result r = conv.convert(rest, buf, sizeof buf);
      ebcdic.append(buf, r.produced);
      rest.remove_prefix(r.consumed);
      if (r.status != CONV_FULL) break;
    }
    for (;;) {
      const zel::result r = conv.finish(buf, sizeof buf);
      ebcdic.append(buf, r.produced);
      if (r.status != CONV_FULL) break;
    }
    const bool closed = !ebcdic.empty() && ebcdic.back() != '\x0e';
    std::printf("CP930: %zu bytes, %s\n", ebcdic.size(),
                zel::to_utf8(conv.to(), ebcdic) == utf8 && closed ? "converts back" : "wrong");

    try {
      zel::codeset none("no-such-codeset");
    } catch (const zel::unknown_codeset& e) {
      std::printf("%s\n", e.what());
    }
    return zel::from_utf8(sjis, utf8) == native ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "consumer_cxx: %s\n", e.what());
    return 1;
  }
}
