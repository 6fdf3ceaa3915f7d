// The console: the reader thread and its channel, and the stopped game's waiting room, under
// a clock that moves by itself so the 50 ms polls take no time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "velmora/server/supervisor/console.hpp"
#include "velmora/testing/manual_clock.hpp"

namespace velmora::server::supervisor {
namespace {

// Feeds made-up input through console_thread into a ConsoleChannel and checks what the receiver
// gets, then gives wait_while_stopped queued words, flags or a console event and checks its
// answer: true to start the game, false to end the server. The input function hands out the next
// bytes of a shared string on each read and returns 0, the end of input, once the string is used
// up.
ReadSome text_input(std::string text) {
    auto rest = std::make_shared<std::string>(std::move(text));
    return [rest](std::span<std::byte> buffer) -> std::expected<std::size_t, std::error_code> {
        const auto n = std::min(buffer.size(), rest->size());
        std::memcpy(buffer.data(), rest->data(), n);
        rest->erase(0, n);
        return n;
    };
}

// The state keeps a pointer to `clock` and a print function that holds `this`, so a Room must stay
// where it was built. Both members the state uses are declared before it, and so are built first
// and destroyed last.
struct Room {
    testing::ManualClock clock{testing::ManualClock::Mode::auto_advance};
    std::vector<std::string> printed;
    std::shared_ptr<ServerState> state = ServerState::create(
        "/srv", std::nullopt,
        {.clock = &clock, .print = [this](std::string_view l) { printed.emplace_back(l); }});
};

TEST(Console, passes_lines_until_input_ends_and_then_reads_as_closed) {
    auto [sender, receiver] = ConsoleChannel::create();
    console_thread(text_input("say hi\r\n/stop\nbad \xff\n"), std::move(sender));
    EXPECT_EQ(receiver.try_receive(), "say hi");
    EXPECT_EQ(receiver.try_receive(), "/stop");
    // The stray byte 0xff comes out as the three bytes of U+FFFD, the replacement character.
    EXPECT_EQ(receiver.try_receive(), "bad \xef\xbf\xbd");
    EXPECT_FALSE(receiver.try_receive());
    EXPECT_TRUE(receiver.sender_gone());
}

TEST(Console, the_reader_ends_when_nobody_listens) {
    auto [sender, receiver] = ConsoleChannel::create();
    { auto gone = std::move(receiver); }
    // The block above destroyed the receiver. The input below never ends, so only a refused line
    // can bring console_thread back.
    std::atomic<int> reads = 0;
    console_thread(
        [&](std::span<std::byte> buffer) -> std::expected<std::size_t, std::error_code> {
            ++reads;
            buffer[0] = std::byte{'\n'};
            return 1;
        },
        std::move(sender));
    EXPECT_EQ(reads.load(), 1) << "the first refused line ends it";
}

TEST(Console, a_line_ends_the_wait_for_one_and_a_closed_channel_sleeps_it_out) {
    using namespace std::chrono_literals;
    testing::ManualClock clock;  // hand mode: only a line can end the wait early
    auto [sender, receiver] = ConsoleChannel::create();
    std::thread typist([&] {
        std::this_thread::sleep_for(20ms);
        (void)sender.send("stop");
    });
    receiver.wait_for_line(clock, clock.now() + 50ms);
    typist.join();
    // The wait doesn't take the line; it is still in the channel afterwards.
    EXPECT_EQ(receiver.try_receive(), "stop");

    testing::ManualClock steps{testing::ManualClock::Mode::auto_advance};
    { auto gone = std::move(sender); }
    const auto start = steps.now();
    receiver.wait_for_line(steps, start + 50ms);
    EXPECT_EQ(steps.now() - start, 50ms) << "no busy loop once nobody can send";
    // A single sleep covers the whole 50 ms, not a row of shorter ones.
    EXPECT_EQ(steps.sleeps(), 1);
}

TEST(WaitWhileStopped, start_and_stop_words_and_the_hint) {
    // Blanks around a word are dropped, Unicode ones included, and so are leading slashes. Case
    // counts: "list", the empty line and "Start" each earn a hint before "start" is taken, which
    // makes three. In the last case "stop" ends the wait before "start" is reached.
    const struct {
        std::vector<std::string> lines;
        bool starts;
        int hints;
    } cases[] = {
        {{"start"}, true, 0},
        {{"  //start\t"}, true, 0},
        {{"stop"}, false, 0},
        {{"\xc2\xa0stop\xe3\x80\x80"}, false, 0},
        {{"list", "", "Start", "start"}, true, 3},
        {{"say hi", "stop", "start"}, false, 1},
    };
    for (const auto& c : cases) {
        Room room;
        auto [sender, receiver] = ConsoleChannel::create();
        for (const auto& line : c.lines) ASSERT_TRUE(sender.send(line));
        EXPECT_EQ(wait_while_stopped(*room.state, receiver, nullptr), c.starts) << c.lines.front();
        int hints = 0;
        for (const auto& line : room.printed) hints += line.ends_with(std::string(stopped_hint));
        EXPECT_EQ(hints, c.hints) << c.lines.front();
    }
}

TEST(WaitWhileStopped, requests_from_elsewhere_and_a_console_event_end_the_wait) {
    Room restart;
    auto [s1, r1] = ConsoleChannel::create();
    std::thread api([&] {
        restart.clock.sleep_for(std::chrono::seconds(5));
        restart.state->restart_requested.store(true);
    });
    EXPECT_TRUE(wait_while_stopped(*restart.state, r1, nullptr));
    api.join();
    // A flag left set would end the next wait as well.
    EXPECT_FALSE(restart.state->restart_requested.load()) << "the request is taken";

    Room signalled;
    auto [s2, r2] = ConsoleChannel::create();
    { auto closed = std::move(s2); }
    // The counter reads 1 from the first call, as if the event had come before the wait began.
    EXPECT_FALSE(wait_while_stopped(*signalled.state, r2, [] { return std::uint64_t{1}; }));
    EXPECT_TRUE(signalled.state->shutdown_requested.load());

    Room shutdown;
    auto [s3, r3] = ConsoleChannel::create();
    // Both flags are set before the wait starts, so the result depends on which one is given
    // priority and not on timing.
    shutdown.state->shutdown_requested.store(true);
    shutdown.state->restart_requested.store(true);
    EXPECT_FALSE(wait_while_stopped(*shutdown.state, r3, nullptr)) << "ending the server wins";
}

}  // namespace
}  // namespace velmora::server::supervisor
