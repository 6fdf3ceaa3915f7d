// Early returns: a platform call's error code passes up as a core::Error that keeps the code,
// and a value passes through to the happy path.
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <system_error>

#include "velmora/core/error.hpp"
#include "velmora/core/try.hpp"

namespace velmora::core {
namespace {

std::expected<int, std::error_code> platform_call(bool fails) {
    if (fails) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    return 7;
}

std::expected<std::string, Error> caller(bool fails) {
    VELMORA_TRY_ASSIGN(const int got, platform_call(fails));
    VELMORA_TRY(platform_call(fails));
    return std::to_string(got);
}

TEST(Try, a_platform_error_code_passes_up_as_an_error_in_the_systems_words) {
    const auto failed = caller(true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, std::errc::no_such_file_or_directory);
    EXPECT_EQ(failed.error().message,
              std::make_error_code(std::errc::no_such_file_or_directory).message());
    EXPECT_EQ(caller(false), "7");
}

}  // namespace
}  // namespace velmora::core
