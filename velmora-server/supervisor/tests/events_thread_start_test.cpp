// The "events" thread: named, given its own handle to the state, and left running on its own.
#include "velmora/server/supervisor/events_thread_start.hpp"

#include <future>
#include <string>

#include <gtest/gtest.h>

#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::supervisor {
namespace {

TEST(StartEventsThread, runs_the_body_detached_on_a_thread_named_events_with_its_own_handle) {
    auto state = ServerState::create("/srv/game", std::nullopt, {.print = [](std::string_view) {}});
    std::promise<void> release;
    std::promise<std::pair<std::string, long>> seen;
    std::promise<void> finished;
    start_events_thread(state, [&](std::shared_ptr<ServerState> handle) {
        release.get_future().wait();
        std::string name = velmora::testing::read_file("/proc/thread-self/comm");
        if (name.ends_with('\n')) name.pop_back();
        seen.set_value({name, handle.use_count()});
        handle.reset();
        finished.set_value();
    });
    // The call came back while the body still waits: nothing joined it.
    EXPECT_EQ(state.use_count(), 2);
    release.set_value();
    const auto [name, handles] = seen.get_future().get();
    EXPECT_EQ(name, "events");
    EXPECT_EQ(handles, 2);
    finished.get_future().wait();
    EXPECT_EQ(state.use_count(), 1);
}

}  // namespace
}  // namespace velmora::server::supervisor
