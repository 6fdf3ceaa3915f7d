// The White_Space trim shared by the list readers, settings, console, release links and HTTP
// reader: what it takes off, and that bytes which are not well-formed UTF-8 stop it even when
// a loose decoder would read a white-space code point in them.
#include <gtest/gtest.h>

#include <string_view>

#include "velmora/core/unicode_space.hpp"

namespace velmora::core {
namespace {

TEST(UnicodeSpace, trims_white_space_and_stops_at_anything_else) {
    struct Case {
        std::string_view what, text, trimmed;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"only white space", " \t\xC2\xA0\r\n\xE3\x80\x80", ""},
        {"ASCII", " \t abc \n", "abc"},
        {"inner space kept", " a b ", "a b"},
        {"NEL", "\xC2\x85x\xC2\x85", "x"},
        {"ideographic space", "\xE3\x80\x80x\xE3\x80\x80", "x"},
        {"line separator", "\xE2\x80\xA8x\xE2\x80\xA9", "x"},
        {"zero-width space is not white space", "\xE2\x80\x8Bx\xE2\x80\x8B",
         "\xE2\x80\x8Bx\xE2\x80\x8B"},
        {"byte-order mark is not white space", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        {"overlong NEL", "\xE0\x82\x85x\xE0\x82\x85", "\xE0\x82\x85x\xE0\x82\x85"},
        {"overlong space", " \xC0\xA0x\xC0\xA0 ", "\xC0\xA0x\xC0\xA0"},
        {"lone continuation byte", "\x85 x \x85", "\x85 x \x85"},
        {"cut-off ideographic space", " x \xE3\x80", "x \xE3\x80"},
        {"cut-off lead byte", "\xC2", "\xC2"},
        {"encoded surrogate", " \xED\xA0\x80 ", "\xED\xA0\x80"},
        {"white space after an ill-formed byte", "\xFF \xC2\x85", "\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed) << c.what;
}

}  // namespace
}  // namespace velmora::core
