// The stop signals reach the one installed handler as console events, a closed terminal
// (SIGHUP) included, instead of ending the process.
#include "velmora/platform/console_signals.hpp"

#include <atomic>
#include <csignal>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

std::atomic<int> last_event{-1};

bool record(std::uint32_t event) {
    last_event.store(static_cast<int>(event));
    return true;
}

TEST(ConsoleSignals, each_stop_signal_arrives_as_its_console_event) {
    ASSERT_TRUE(install_console_event_handler(record).has_value());
    const std::vector<std::pair<int, std::uint32_t>> cases = {
        {SIGINT, console_ctrl_c}, {SIGTERM, console_ctrl_break}, {SIGHUP, console_ctrl_break}};
    for (const auto& [signal_number, event] : cases) {
        SCOPED_TRACE(signal_number);
        last_event.store(-1);
        // raise() runs the handler before it returns, on this thread.
        ASSERT_EQ(std::raise(signal_number), 0);
        EXPECT_EQ(last_event.load(), static_cast<int>(event));
    }
}

}  // namespace
}  // namespace velmora::platform
