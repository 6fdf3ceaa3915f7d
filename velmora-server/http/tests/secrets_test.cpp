// Presented secrets compare by their whole text; new tokens are fresh hexadecimal.
#include "velmora/server/http/secrets.hpp"

#include <gtest/gtest.h>

namespace velmora::server::http {
namespace {

TEST(Secrets, ComparesWholeTextsAndMakesFreshHexTokens) {
    EXPECT_TRUE(secrets_equal("0123456789abcdef", "0123456789abcdef"));
    EXPECT_FALSE(secrets_equal("0123456789abcdef", "0123456789abcdeF"));
    EXPECT_FALSE(secrets_equal("0123456789abcdef", "0123456789abcde"));
    EXPECT_FALSE(secrets_equal("", "x"));
    auto a = new_random_token();
    auto b = new_random_token();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace velmora::server::http
