// Parallel connect: IPv4 first, attempts a quarter second apart on an injected clock, the
// next attempt at once after a failure, the first address's error in the message; and the
// real resolver and sockets on loopback.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "velmora/protocol/connection/connect.hpp"
#include "velmora/protocol/packet_writer.hpp"
#include "velmora/testing/manual_clock.hpp"

namespace velmora::protocol {
namespace {

using platform::SocketAddress;

// A blocker that attempt threads wait on; shared so a detached thread never outlives it.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    // The flag stays true once set, so a release that comes before the wait is not lost: a later
    // wait() returns at once.
    bool open = false;
    void release() {
        {
            // The flag changes under the mutex so that a waiter cannot check it, find it false,
            // and miss the notification before it sleeps. The notification follows the unlock, so
            // a woken thread need not queue for the mutex.
            std::lock_guard g(mutex);
            open = true;
        }
        cv.notify_all();
    }
    void wait() {
        std::unique_lock l(mutex);
        cv.wait(l, [&] { return open; });
    }
};

// A scripted network for connect_parallel. Call add() for the addresses first and environment()
// after that, and keep this object alive while the environment is in use, since the resolver and
// the clock are reached through plain pointers.
struct Scripted {
    testing::ManualClock clock{testing::ManualClock::Mode::auto_advance};
    // Port 0 lets the system choose a free port. Attempts scripted as "ok" end up here, whatever
    // address they were given.
    platform::Listener listener =
        platform::Listener::bind(*SocketAddress::from_literal("127.0.0.1", 0)).value();
    std::vector<SocketAddress> addresses;
    // Per address (by port): "ok", "refused", "timeout", "silent" (waits for the gate), "nothread".
    std::map<std::uint16_t, std::string> behaviour;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<std::mutex> log_mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();

    // Opens the gate for attempt threads still blocked in a "silent" connect, so that they can
    // finish after the test is over.
    ~Scripted() { gate->release(); }

    void add(const char* ip, std::uint16_t port, std::string what) {
        addresses.push_back(*SocketAddress::from_literal(ip, port));
        // The port is the key, so each address in a test needs its own; adding a port twice would
        // replace the first address's behaviour.
        behaviour[port] = std::move(what);
    }

    ConnectEnvironment environment() {
        ConnectEnvironment env;
        env.clock = &clock;
        env.resolve = [this](const std::string&, std::uint16_t) {
            return std::expected<std::vector<SocketAddress>, std::string>(addresses);
        };
        const auto target = listener.local_address().value();
        // This is a snapshot, while the resolver reads the live address list. An address added
        // after this call would be resolved but have no behaviour, and at() would throw.
        auto behaviours = behaviour;
        env.connect =
            [target, behaviours, gate = gate, log = log, log_mutex = log_mutex, clock = &clock](
                const SocketAddress& address,
                std::chrono::milliseconds) -> std::expected<platform::Socket, std::error_code> {
            const std::string& what = behaviours.at(address.port());
            {
                std::lock_guard g(*log_mutex);
                // The entry reads address@milliseconds, with 1000 taken off so that an attempt at
                // the clock's start is logged as @0. The clock is a raw pointer and is not touched
                // after this entry, which matters for a detached thread that outlives the test.
                log->push_back(address.to_string() + "@" +
                               std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  clock->now().time_since_epoch())
                                                  .count() -
                                              1000));
            }
            // The wait blocks the calling thread for real, so this behaviour needs the "thread"
            // mode: run inline, it would keep connect_parallel from reaching the next address.
            if (what == "silent") {
                gate->wait();
                return std::unexpected(std::make_error_code(std::errc::timed_out));
            }
            if (what == "late-refused") {
                gate->wait();
                return std::unexpected(std::make_error_code(std::errc::connection_refused));
            }
            if (what == "refused")
                return std::unexpected(std::make_error_code(std::errc::connection_refused));
            if (what == "timeout") {
                return std::unexpected(std::make_error_code(std::errc::timed_out));
            }
            // "ok" falls through to here and makes a real connection to the listener, not to the
            // scripted address. The 2000 ms limit runs on real time, not on the manual clock.
            return platform::Socket::connect(target, std::chrono::milliseconds(2000));
        };
        // Attempts run inline unless a test gives them a thread, so the order of reports is fixed.
        env.spawn = [](std::function<void()> attempt, std::size_t) -> std::error_code {
            attempt();
            // An empty code says only that the attempt was started, not that it connected.
            return {};
        };
        return env;
    }
};

// The spawn of a scripted environment, by the sorted address index.
// A threaded attempt is let go only once its connect has logged, so the log is in start order.
ConnectEnvironment with_spawn(ConnectEnvironment env, std::vector<std::string> modes, Scripted& s) {
    env.spawn = [modes, log = s.log, log_mutex = s.log_mutex](
                    std::function<void()> attempt, std::size_t index) -> std::error_code {
        // The attempt is dropped without being run, so such an address leaves no log entry.
        if (modes.at(index) == "nothread")
            return std::make_error_code(std::errc::resource_unavailable_try_again);
        if (modes.at(index) == "thread") {
            const auto logged = [&] {
                std::lock_guard g(*log_mutex);
                return log->size();
            };
            // The count is taken before the thread starts. Taken afterwards, it could already
            // include this attempt's entry, and the loop below would wait for another one that
            // does not come.
            const auto before = logged();
            std::thread(std::move(attempt)).detach();
            while (logged() == before) std::this_thread::yield();
        } else {
            attempt();
        }
        return {};
    };
    return env;
}

TEST(ParallelConnect, a_silent_ipv4_address_gives_way_to_the_ipv6_one_after_a_quarter_second) {
    Scripted s;
    s.add("::1", 2001, "ok");
    s.add("127.0.0.2", 2002, "silent");
    const auto env = with_spawn(s.environment(), {"thread", "inline"}, s);
    // The "ok" attempt makes a real connection, which this thread takes; the join below relies on
    // that attempt having been made.
    std::thread accept([&] { (void)s.listener.accept(); });
    auto conn = connect_parallel("example", 25565, std::chrono::seconds(3), env);
    accept.join();
    ASSERT_TRUE(conn) << conn.error().message;
    // The silent attempt has a thread of its own that may still be running, so the log is read
    // under its mutex.
    std::lock_guard g(*s.log_mutex);
    // The IPv6 address was added first but starts second, 250 ms later on the manual clock.
    EXPECT_EQ(*s.log, (std::vector<std::string>{"127.0.0.2:2002@0", "[::1]:2001@250"}));
}

TEST(ParallelConnect, a_quick_refusal_starts_the_next_attempt_at_once) {
    Scripted s;
    s.add("127.0.0.2", 2002, "refused");
    s.add("127.0.0.3", 2003, "ok");
    std::thread accept([&] { (void)s.listener.accept(); });
    auto conn = connect_parallel("example", 25565, std::chrono::seconds(3), s.environment());
    accept.join();
    ASSERT_TRUE(conn) << conn.error().message;
    // Both attempts are logged at 0: the refusal was reported while the first attempt ran inline,
    // so the 250 ms pause is skipped. No lock is needed because no attempt has its own thread.
    EXPECT_EQ(*s.log, (std::vector<std::string>{"127.0.0.2:2002@0", "127.0.0.3:2003@0"}));
}

TEST(ParallelConnect, ipv4_goes_first_and_each_family_keeps_the_resolvers_order) {
    Scripted s;
    s.add("::1", 2001, "refused");
    s.add("127.0.0.2", 2002, "refused");
    s.add("::2", 2003, "refused");
    s.add("127.0.0.4", 2004, "refused");
    s.add("127.0.0.5", 2005, "refused");
    const auto conn = connect_parallel("example", 25565, std::chrono::seconds(3), s.environment());
    ASSERT_FALSE(conn);
    // The resolver's order is ::1, .2, ::2, .4, .5. Sorting moves .2, .4 and .5 to the front and
    // leaves ::1 before ::2, and as each attempt is refused at once, the five start at 0.
    EXPECT_EQ(*s.log,
              (std::vector<std::string>{"127.0.0.2:2002@0", "127.0.0.4:2004@0", "127.0.0.5:2005@0",
                                        "[::1]:2001@0", "[::2]:2003@0"}));
}

TEST(ParallelConnect, the_message_holds_the_first_addresses_error_not_the_last_to_arrive) {
    Scripted s;
    s.add("127.0.0.2", 2002, "late-refused");
    s.add("127.0.0.3", 2003, "timeout");
    // The first attempt must have a thread: it waits for a gate that only the second attempt
    // opens.
    auto env = with_spawn(s.environment(), {"thread", "inline"}, s);
    // Let the first attempt fail only after the second one has reported.
    auto inner = env.connect;
    auto gate = s.gate;
    env.connect = [inner, gate](const SocketAddress& a, std::chrono::milliseconds t) {
        auto r = inner(a, t);
        // The inner connect has already returned its timeout here, so port 2003 has its error
        // before port 2002 can get past the gate with its refusal.
        if (a.port() == 2003) gate->release();
        return r;
    };
    const auto conn = connect_parallel("example", 25565, std::chrono::seconds(3), env);
    ASSERT_FALSE(conn);
    EXPECT_EQ(
        conn.error().message,
        "Connection refused: " + std::make_error_code(std::errc::connection_refused).message());
}

TEST(ParallelConnect, a_thread_that_cannot_be_made_counts_as_that_addresses_failure) {
    Scripted s;
    s.add("127.0.0.2", 2002, "ok");
    s.add("127.0.0.3", 2003, "refused");
    // Port 2002 would have connected, but its attempt is not run; the error code from spawn stands
    // in for its result.
    const auto env = with_spawn(s.environment(), {"nothread", "inline"}, s);
    const auto conn = connect_parallel("example", 25565, std::chrono::seconds(3), env);
    ASSERT_FALSE(conn);
    // "Connection refused: " is a fixed prefix, and the cause after it is the spawn error of the
    // first address, although the second one was really refused.
    EXPECT_EQ(conn.error().message,
              "Connection refused: " +
                  std::make_error_code(std::errc::resource_unavailable_try_again).message());
}

TEST(ParallelConnect, resolver_failures_name_the_host) {
    // Only the resolver is replaced. It yields no address in either case below, so the real
    // connect has nothing to try.
    auto env = ConnectEnvironment::system();
    env.resolve = [](const std::string&, std::uint16_t) {
        return std::expected<std::vector<SocketAddress>, std::string>(
            std::unexpected("Name or service not known"));
    };
    EXPECT_EQ(connect_parallel("nowhere.invalid", 1, std::chrono::seconds(1), env).error().message,
              "Unknown host nowhere.invalid: Name or service not known");
    // An empty list is a failure too, but it brings no resolver text, so the message ends after
    // the host name.
    env.resolve = [](const std::string&, std::uint16_t) {
        return std::expected<std::vector<SocketAddress>, std::string>(std::vector<SocketAddress>{});
    };
    EXPECT_EQ(connect_parallel("empty.invalid", 1, std::chrono::seconds(1), env).error().message,
              "Unknown host empty.invalid");
}

TEST(ParallelConnect, real_loopback_connects_and_a_closed_port_is_refused_at_once) {
    auto listener = platform::Listener::bind(*SocketAddress::from_literal("127.0.0.1", 0)).value();
    const auto port = listener.local_address().value().port();
    std::thread server([&] {
        auto accepted = listener.accept().value();
        auto conn = Connection::configure_socket(std::move(accepted)).value();
        auto p = conn.read_packet().value();
        PacketWriter w;
        // The reply carries the received id plus one, which shows that the packet made the round
        // trip: 5 goes out and 6 comes back.
        w.write_varint(p.id + 1);
        (void)conn.write_packet(w.bytes());
    });
    auto conn = connect_parallel("127.0.0.1", port, std::chrono::seconds(3)).value();
    // The single byte 0x05 is a whole packet: the id 5 as a VarInt and an empty body.
    ASSERT_TRUE(conn.write_packet(std::vector<std::uint8_t>{0x05}));
    EXPECT_EQ(conn.read_packet().value().id, 6);
    server.join();

    std::uint16_t closed_port;
    {
        auto gone = platform::Listener::bind(*SocketAddress::from_literal("127.0.0.1", 0)).value();
        // The port is noted while the listener is open. The listener closes at the end of this
        // block, which leaves a port number with nobody listening on it.
        closed_port = gone.local_address().value().port();
    }
    const auto refused = connect_parallel("127.0.0.1", closed_port, std::chrono::seconds(3));
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().message,
        "Connection refused: " + std::make_error_code(std::errc::connection_refused).message());
}

}  // namespace
}  // namespace velmora::protocol
