// The proxy's one deadline thread on a hand-driven clock: late connections are shut down in
// deadline order, and a cancelled one is let go untouched.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "pipe_session.hpp"
#include "velmora/protocol/connection/memory.hpp"
#include "velmora/server/proxy/deadline_timer.hpp"
#include "velmora/testing/manual_clock.hpp"

namespace velmora::server::proxy {
namespace {

using namespace std::chrono_literals;

struct Watched {
    protocol::Stream near;
    protocol::Stream far;
};

Watched watched() {
    auto [a, b] = protocol::MemoryPipe::create();
    return {protocol::Stream(std::move(a)), protocol::Stream(std::move(b))};
}

// True when `stream`'s peer end has been shut down: a read ends at once.
bool ended(protocol::Stream& stream) {
    std::array<std::uint8_t, 1> byte{};
    auto got = stream.read(byte);
    return got && *got == 0;
}

TEST(DeadlineTimer, ShutsLateStreamsDownInDeadlineOrderAndLetsCancelledOnesGo) {
    velmora::testing::ManualClock clock;
    DeadlineTimer timer(clock);
    const auto start = clock.now();
    auto first = watched();
    auto second = watched();
    auto cancelled = watched();
    const auto key_first = timer.arm(*first.near.try_clone(), start + 10s);
    (void)key_first;
    (void)timer.arm(*second.near.try_clone(), start + 5s);
    const auto key_cancelled = timer.arm(*cancelled.near.try_clone(), start + 1s);
    timer.disarm(key_cancelled);
    EXPECT_EQ(timer.armed(), 2U);

    clock.advance(6s);
    EXPECT_TRUE(ended(second.far));  // blocks until the thread has shut it down
    EXPECT_TRUE(testing::eventually([&] { return timer.armed() == 1; }));
    clock.advance(5s);
    EXPECT_TRUE(ended(first.far));
    EXPECT_TRUE(testing::eventually([&] { return timer.armed() == 0; }));

    // The cancelled connection still carries bytes both ways.
    const std::uint8_t hello[] = {7};
    ASSERT_TRUE(cancelled.far.write(hello));
    std::array<std::uint8_t, 1> byte{};
    EXPECT_EQ(cancelled.near.read(byte).value_or(0), 1U);
    EXPECT_EQ(byte[0], 7);
}

TEST(DeadlineTimer, AStreamArmedBeforeTheFirstDeadlineWakesTheThreadForItself) {
    velmora::testing::ManualClock clock;
    DeadlineTimer timer(clock);
    auto late = watched();
    auto soon = watched();
    (void)timer.arm(*late.near.try_clone(), clock.now() + 1h);
    (void)timer.arm(*soon.near.try_clone(), clock.now() + 1s);
    clock.advance(2s);
    EXPECT_TRUE(ended(soon.far));
    EXPECT_EQ(timer.armed(), 1U);
}

}  // namespace
}  // namespace velmora::server::proxy
