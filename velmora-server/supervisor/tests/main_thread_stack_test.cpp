// The stack rule on measured sizes, and the check run on real threads of known stacks.
#include "velmora/server/supervisor/main_thread_stack.hpp"

#include <gtest/gtest.h>

#include "velmora/platform/thread_stack.hpp"

namespace velmora::server::supervisor {
namespace {

// The limit is 139264 KiB, which is 139264 * 1024 = 142606336 bytes, and that exact size passes.
// One byte less is rounded down to 139263 KiB, so a stack that is too small is never reported with
// the size it needs; likewise 1048576 + 1023 bytes still read as 1024 KiB.
TEST(MainThreadStack, passes_from_the_reservation_up_and_reports_kib_rounded_down) {
    struct Case {
        std::uint64_t bytes;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {142'606'336, std::nullopt},
        {142'606'337, std::nullopt},
        {142'606'336 - 4096,
         "GuestStackUnavailable: the calling thread has 139260 KiB of stack, needs 139264 KiB (M)"},
        {142'606'335,
         "GuestStackUnavailable: the calling thread has 139263 KiB of stack, needs 139264 KiB (M)"},
        {1'048'576 + 1023,
         "GuestStackUnavailable: the calling thread has 1024 KiB of stack, needs 139264 KiB (M)"},
        {0, "GuestStackUnavailable: the calling thread has 0 KiB of stack, needs 139264 KiB (M)"},
    };
    for (const auto& c : cases) EXPECT_EQ(check_stack_size(c.bytes, "M"), c.expected) << c.bytes;
    // The second argument only names how the size was measured and ends up in the brackets of the
    // message.
    EXPECT_EQ(check_stack_size(1'048'576, "GetCurrentThreadStackLimits"),
              "GuestStackUnavailable: the calling thread has 1024 KiB of stack, needs 139264 KiB "
              "(GetCurrentThreadStackLimits)");
}

TEST(MainThreadStack, measures_the_thread_it_runs_on) {
    // Starts with a text because a passing check gives nullopt: an empty start value couldn't tell
    // a pass from a lambda that never ran.
    std::optional<std::string> on_large = "not run";
    const auto large = platform::run_on_thread_with_stack(required_main_stack_bytes, [&] {
        on_large = check_main_thread_stack();
        return 7;
    });
    ASSERT_TRUE(large) << large.error().message();
    EXPECT_EQ(*large, 7);
    EXPECT_EQ(on_large, std::nullopt);

    // Here an empty start value is right, as the check must fail and fill it in.
    std::optional<std::string> on_small;
    // 1 << 20 is 1048576 bytes, the 1024 KiB expected in the message.
    const auto small = platform::run_on_thread_with_stack(1 << 20, [&] {
        on_small = check_main_thread_stack();
        return 0;
    });
    ASSERT_TRUE(small) << small.error().message();
    ASSERT_TRUE(on_small);
    // Measured on the test's own thread, and only for the method name that the message should end
    // with; its size isn't used.
    const auto measured = platform::current_thread_stack();
    ASSERT_TRUE(measured);
    EXPECT_EQ(
        *on_small,
        "GuestStackUnavailable: the calling thread has 1024 KiB of stack, needs 139264 KiB (" +
            std::string(measured->method) + ")");
}

}  // namespace
}  // namespace velmora::server::supervisor
