// The ending call (a null input cursor) of every codeset type in every
// direction, from every state: the dispatcher answers most of them itself,
// so it must end a call exactly as the type's own converter does (fam::finish
// makes both calls and compares status, output and both state fields), and
// leave the other direction's state and the mode alone.
#include "families.hpp"

namespace {

struct typed {
  const char* what;
  cs_t* cs;
};

std::vector<typed> one_of_each_type() {
  return {{"FIXSBCS", fam::fixture("FIXSBCS")},
          {"FIXDBCS", fam::fixture("FIXDBCS")},
          {"FIXMBCS", fam::fixture("FIXMBCS")},
          {"FIXEBCDIC", fam::fixture("FIXEBCDIC")},
          {"FIXEBCDICDBCS", fam::fixture("FIXEBCDICDBCS")},
          {"FIXGB18030", fam::fixture("FIXGB18030")},
          {"utf8_cs", utf8_cs},
          {"os_cs", os_cs}};
}

TEST(ending_call, every_type_direction_state_and_room) {
  for (const typed& t : one_of_each_type()) {
    ASSERT_NE(t.cs, nullptr) << t.what;
    for (fam::dir d : fam::all_dirs) {
      for (unsigned state : {0u, 1u, 2u, 0xFFu}) {
        for (unsigned other : {0u, 1u}) {
          for (int mode : {ZEL_SUBSTITUTE, ZEL_STOP}) {
            for (std::size_t room : {0u, 1u, 4u}) {
              SCOPED_TRACE(std::string(t.what) + " " + fam::dir_name(d) + " state " +
                           std::to_string(state) + " other " + std::to_string(other) + " mode " +
                           std::to_string(mode) + " room " + std::to_string(room));
              cs_t c = *t.cs;
              (fam::is_to(d) ? c.from_state : c.to_state) = static_cast<std::uint8_t>(other);
              c.mode = static_cast<std::uint8_t>(mode);
              const fam::result r = fam::finish(c, d, room, static_cast<std::uint8_t>(state));
              EXPECT_EQ(r.other, other);
            }
          }
        }
      }
    }
  }
}

// The descriptors themselves, not copies, in their initial state, also the
// default codeset through a null descriptor: CONV_DONE, nothing consumed,
// nothing written.
TEST(ending_call, initial_state_is_left_as_it_is) {
  for (cs_t* cs : {utf8_cs, os_cs, static_cast<cs_t*>(nullptr)}) {
    cs_t* const real = cs != nullptr ? cs : zel_get_def_cs();
    ASSERT_EQ(real->to_state, 0);
    ASSERT_EQ(real->from_state, 0);
    const char* none = nullptr;
    const ucs2_t* unone = nullptr;
    size_t inleft = 3, outleft = 2;
    char buf[2] = {'x', 'x'};
    ucs2_t ubuf[2] = {0x78, 0x78};
    char* o = buf;
    ucs2_t* uo = ubuf;
    EXPECT_EQ(zel_to_ucs2_r(cs, &none, &inleft, &uo, &outleft), CONV_DONE);
    EXPECT_EQ(zel_from_ucs2_r(cs, &unone, &inleft, &o, &outleft), CONV_DONE);
    EXPECT_EQ(zel_to_utf8_r(cs, &none, &inleft, &o, &outleft), CONV_DONE);
    EXPECT_EQ(zel_from_utf8_r(cs, &none, &inleft, &o, &outleft), CONV_DONE);
    EXPECT_EQ(inleft, 3u);
    EXPECT_EQ(outleft, 2u);
    EXPECT_EQ(o, buf);
    EXPECT_EQ(uo, ubuf);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(ubuf[0], 0x78);
  }
}

}  // namespace
