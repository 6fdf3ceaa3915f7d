// Quoting one Windows command-line argument so the system's parser gives it back.
#include "velmora/platform/windows_argument.hpp"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

TEST(WindowsArgument, doubles_the_backslashes_a_quote_would_swallow) {
    struct Case {
        std::string_view arg, quoted;
    };
    for (const auto& c : {
             Case{R"(C:\Servers\My World)", R"("C:\Servers\My World")"},
             Case{R"(C:\)", R"("C:\\")"},
             Case{R"(\\?\C:\srv\)", R"("\\?\C:\srv\\")"},
             Case{R"(a\\b\\)", R"("a\\b\\\\")"},
             Case{R"(say "hi")", R"("say \"hi\"")"},
             Case{R"(a\"b)", R"("a\\\"b")"},
             Case{"", R"("")"},
         })
        EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg;
    // Checked apart from the table because Case holds only narrow text.
    EXPECT_EQ(quote_windows_argument(std::wstring_view(LR"(D:\)")), LR"("D:\\")");
}

}  // namespace
}  // namespace velmora::platform
