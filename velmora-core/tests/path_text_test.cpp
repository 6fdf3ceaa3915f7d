// Paths as text: the bytes of a native path kept as they are, and the Unicode check that tells
// a path a tool taking text can name from one it can't.
#include "velmora/core/path_text.hpp"

#include <gtest/gtest.h>

namespace velmora::core {
namespace {

TEST(PathText, keeps_the_bytes_and_tells_which_are_unicode) {
    struct Case {
        const char* path;
        bool unicode;
    };
    const Case cases[] = {
        {"/srv/velmora/current", true},  {"/srv/d\xc3\xa9j\xc3\xa0/r", true},
        {"/srv/\xf0\x9f\x8c\xb2", true}, {"", true},
        {"/srv/\xff/current", false},    {"/srv/\xc3", false},  // cut short
        {"/srv/\xc0\xaf", false},                               // overlong "/"
        {"/srv/\xed\xa0\x80/x", false},                         // a UTF-16 half written as UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_text(c.path), c.path);
        EXPECT_EQ(path_is_unicode(c.path), c.unicode) << c.path;
    }
}

}  // namespace
}  // namespace velmora::core
