// Which texts may become a folder of releases/.
#include <gtest/gtest.h>

#include <string>

#include "velmora/server/update/release_name.hpp"

namespace velmora::server::update {
namespace {

TEST(ReleaseName, takes_plain_names_and_refuses_what_reaches_elsewhere_or_breaks_a_line) {
    using namespace std::string_literals;
    // The `s` suffix keeps each text's full length. The last name holds a UTF-8 é: letters beyond
    // ASCII are allowed.
    for (const auto& name : {"v1.2.3"s, "v2026.10.13.1"s, "nightly-2026-11-02-3f9a1c7"s,
                             "v1.0.0-rc.1"s, "r\xc3\xa9lease"s})
        EXPECT_TRUE(is_release_name(name)) << name;
    // Without the `s` suffix "v1\0" would end at its NUL and pass as v1. CON, nul.txt and com1 are
    // device names on Windows, which also drops a trailing dot or space.
    for (const auto& name :
         {""s,      "."s,          ".."s,      ".v1"s,    ".v1.unpacking"s,
          "../x"s,  "a/b"s,        "a\\b"s,    "C:x"s,    "v1:s"s,
          "v1\0"s,  "v1\0/../v2"s, "v1\n"s,    "v1\x7f"s, "v\xc2\x85"s /* U+0085 */,
          "v\xff"s, "CON"s,        "nul.txt"s, "com1"s,   "v1."s,
          "v1 "s,   "a*b"s,        "a?b"s})
        EXPECT_FALSE(is_release_name(name)) << testing::PrintToString(name);
}

}  // namespace
}  // namespace velmora::server::update
