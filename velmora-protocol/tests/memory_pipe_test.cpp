// The in-process pipe: capacity, wrap-around reads, time-outs on an injected clock,
// closing and release of an end, non-blocking handles and wake callbacks.
#include <gtest/gtest.h>

#include <thread>

#include "velmora/protocol/connection/memory.hpp"
#include "velmora/protocol/connection/stream.hpp"
#include "velmora/testing/manual_clock.hpp"

namespace velmora::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MemoryPipe, a_write_is_capped_at_the_capacity_and_the_next_blocks_until_read) {
    auto [a, b] = MemoryPipe::create();
    Bytes big(100'000, 7);
    EXPECT_EQ(a.write(big).value(), memory_pipe_capacity);
    std::atomic<bool> second_done{false};
    std::thread writer([&] {
        EXPECT_EQ(a.write(Bytes(10, 8)).value(), 10u);
        second_done = true;
    });
    Bytes buf(1000);
    std::size_t drained = 0;
    while (drained < memory_pipe_capacity) drained += b.read(buf).value();
    writer.join();
    EXPECT_TRUE(second_done);
    EXPECT_EQ(b.read(buf).value(), 10u);
    EXPECT_EQ(buf[0], 8);
}

TEST(MemoryPipe, a_read_stops_at_the_end_of_storage_when_the_bytes_wrap) {
    auto [a, b] = MemoryPipe::create();
    Bytes fill(memory_pipe_capacity);
    for (std::size_t i = 0; i < fill.size(); ++i) fill[i] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(a.write(fill).value(), fill.size());
    Bytes sink(memory_pipe_capacity - 4);
    ASSERT_EQ(b.read(sink).value(), sink.size());  // 4 left at the very end of storage
    ASSERT_EQ(a.write(Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}).value(),
              6u);  // wraps to the front
    Bytes buf(100);
    ASSERT_EQ(b.read(buf).value(), 4u);
    EXPECT_EQ(buf[0], static_cast<std::uint8_t>(memory_pipe_capacity - 4));
    ASSERT_EQ(b.read(buf).value(), 6u);
    EXPECT_EQ(buf[0], 0xA0);
    EXPECT_EQ(buf[5], 0xA5);
}

TEST(MemoryPipe, read_timeouts_run_on_the_injected_clock) {
    testing::ManualClock clock(testing::ManualClock::Mode::auto_advance);
    auto [a, b] = MemoryPipe::create(clock);
    Bytes buf(10);
    b.set_read_timeout(std::chrono::milliseconds(50));
    const auto before = clock.now();
    const auto timed_out = b.read(buf);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), std::errc::timed_out);
    EXPECT_EQ(clock.now() - before, std::chrono::milliseconds(50));

    b.set_read_timeout(std::chrono::nanoseconds(0));
    const int waits = clock.waits();
    EXPECT_EQ(b.read(buf).error(), std::errc::timed_out);
    EXPECT_EQ(clock.waits(), waits) << "a zero time-out fails without waiting";

    ASSERT_TRUE(a.write(Bytes{1}));
    EXPECT_EQ(b.read(buf).value(), 1u) << "held bytes are returned even with a zero time-out";

    // A clone copies the time-out; changing it on the clone leaves the original alone.
    auto clone = b.try_clone();
    clone.set_read_timeout(std::nullopt);
    EXPECT_EQ(b.read(buf).error(), std::errc::timed_out);

    // A time-out past the end of the clock's range is no deadline: the read waits for data.
    b.set_read_timeout(std::chrono::nanoseconds::max());
    ASSERT_TRUE(a.write(Bytes{2}));
    EXPECT_EQ(b.read(buf).value(), 1u);
    std::thread writer([&] { EXPECT_TRUE(a.write(Bytes{3})); });
    EXPECT_EQ(b.read(buf).value(), 1u);
    EXPECT_EQ(buf[0], 3);
    writer.join();
}

TEST(MemoryPipe, a_released_end_lets_the_peer_drain_then_see_the_end) {
    auto [a, b] = MemoryPipe::create();
    ASSERT_TRUE(a.write(Bytes{1, 2, 3}));
    auto a_clone = a.try_clone();
    a = MemoryPipeHandle();
    Bytes buf(10);
    ASSERT_TRUE(b.write(Bytes{9}));  // one handle is still on that end
    a_clone = MemoryPipeHandle();    // now the end is gone
    EXPECT_EQ(b.read(buf).value(), 3u);
    EXPECT_EQ(b.read(buf).value(), 0u);
    EXPECT_EQ(b.write(Bytes{1}).error(), std::errc::broken_pipe);
}

TEST(MemoryPipe, shutdown_ends_a_blocked_read_on_another_thread) {
    auto [a, b] = MemoryPipe::create();
    auto clone = b.try_clone();
    std::thread stopper([&] { clone.shutdown(); });
    Bytes buf(4);
    EXPECT_EQ(b.read(buf).value(), 0u);
    stopper.join();
    EXPECT_EQ(a.write(Bytes{1}).error(), std::errc::broken_pipe);
}

// The same through the stream a connection holds: its shutdown reaches the pipe end, so
// a reader blocked on a clone stops and the peer sees the end of the stream.
TEST(MemoryPipe, stream_shutdown_closes_the_pipe_end_for_every_clone) {
    auto [a, b] = MemoryPipe::create();
    Stream stream(std::move(b));
    auto clone = stream.try_clone().value();
    // Only a shutdown that misses the pipe lets a read wait this long.
    ASSERT_TRUE(stream.set_read_timeout(std::chrono::seconds(5)));
    ASSERT_TRUE(a.write(Bytes{7}));
    std::thread stopper([&] { clone.shutdown(); });
    Bytes buf(4);
    // The byte written before may or may not be read first; then the end comes.
    auto first = stream.read(buf);
    ASSERT_TRUE(first) << first.error().message();
    if (*first == 1) {
        EXPECT_EQ(stream.read(buf).value_or(99), 0u);
    }
    stopper.join();
    EXPECT_EQ(stream.read(buf).value(), 0u);
    EXPECT_EQ(a.read(buf).value(), 0u);
    EXPECT_EQ(a.write(Bytes{1}).error(), std::errc::broken_pipe);
}

TEST(MemoryPipe, non_blocking_handles_fail_with_would_block) {
    auto [a, b] = MemoryPipe::create();
    b.set_nonblocking(true);
    Bytes buf(4);
    EXPECT_EQ(b.read(buf).error(), std::errc::operation_would_block);
    a.set_nonblocking(true);
    ASSERT_EQ(a.write(Bytes(memory_pipe_capacity, 0)).value(), memory_pipe_capacity);
    EXPECT_EQ(a.write(Bytes{1}).error(), std::errc::operation_would_block);
}

TEST(MemoryPipe, wake_callbacks_run_on_writes_drains_and_close) {
    auto [a, b] = MemoryPipe::create();
    int b_wakes = 0;  // b's owner: data for b, or room freed on b's outgoing side
    int a_wakes = 0;
    b.set_wake_callback([&] { ++b_wakes; });
    a.set_wake_callback([&] { ++a_wakes; });
    ASSERT_TRUE(a.write(Bytes{1, 2}));
    EXPECT_EQ(b_wakes, 1);
    Bytes buf(4);
    ASSERT_TRUE(b.read(buf));
    EXPECT_EQ(a_wakes, 1) << "b's read frees room a may be waiting to fill";
    b.wake();
    EXPECT_EQ(b_wakes, 2);
    a.shutdown();
    EXPECT_GE(b_wakes, 3);
}

}  // namespace
}  // namespace velmora::protocol
