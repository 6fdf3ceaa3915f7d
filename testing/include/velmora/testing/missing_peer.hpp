// A test whose peer program is missing: skipped on a developer's machine, but failed under CI
// (the environment variable CI set), where a skip would hide that the peer never ran.
#pragma once

#include <cstdlib>

#include <gtest/gtest.h>

namespace velmora::testing {

[[nodiscard]] inline ::testing::TestPartResult::Type missing_peer_result() {
    return std::getenv("CI") != nullptr ? ::testing::TestPartResult::kFatalFailure
                                        : ::testing::TestPartResult::kSkip;
}

}  // namespace velmora::testing

// Used as GTEST_SKIP() is: `VELMORA_PEER_MISSING() << "no java";`
#define VELMORA_PEER_MISSING()                                                                    \
    return ::testing::internal::AssertHelper(::velmora::testing::missing_peer_result(), __FILE__, \
                                             __LINE__, "a peer is missing") = ::testing::Message()
