#include "velmora/platform/detached_thread.hpp"

#include <gtest/gtest.h>

#include <future>

#include "velmora/platform/thread_stack.hpp"

namespace velmora::platform {
namespace {

TEST(DetachedThread, RunsTheBodyOnAStackOfAboutTheAskedSize) {
    std::promise<std::uint64_t> measured;
    auto result = measured.get_future();
    ASSERT_TRUE(start_detached_thread("small", 256 * 1024, [&measured] {
        const auto stack = current_thread_stack();
        measured.set_value(stack ? stack->bytes : 0);
    }));
    const auto bytes = result.get();
    EXPECT_GE(bytes, 256u * 1024);
    // Far below the usual 8 MiB default, sanitizer allowance included.
    EXPECT_LE(bytes, 2u * 1024 * 1024);
}

}  // namespace
}  // namespace velmora::platform
