// Test helpers of RCON: a server folder with RCON switched on, a stand-in engine, a captured
// log, and a raw client that speaks the packet format byte by byte.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "velmora/platform/socket.hpp"
#include "velmora/platform/udp_socket.hpp"
#include "velmora/server/rcon/rcon_packet.hpp"
#include "velmora/server/rcon/rcon_server.hpp"
#include "velmora/testing/fake_engine_endpoint.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::rcon::test {

// Log lines as the state prints them, with a wait for one to appear.
class CapturedLog {
  public:
    // Called through the state's print callback. The lock is dropped before notifying, so a woken
    // waiter can take it at once.
    void add(std::string_view line) {
        {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        }
        changed_.notify_all();
    }
    [[nodiscard]] std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Counts lines, not occurrences: a line holding the part twice adds one.
    [[nodiscard]] int count(std::string_view part) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& line : lines_) n += line.find(part) != std::string::npos;
        return n;
    }
    // Waits until `n` lines hold `part`.
    void wait_for(std::string_view part, int n = 1) {
        std::unique_lock lock(mutex_);
        // Counts from the first line again at each wake-up, so lines logged before the call count
        // too. There is no timeout: a line that never comes blocks the test.
        changed_.wait(lock, [&] {
            int seen = 0;
            for (const auto& line : lines_) seen += line.find(part) != std::string::npos;
            return seen >= n;
        });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// A port that was free a moment ago: RCON refuses port 0.
inline std::string free_port() {
    // Port 0 lets the system choose. The listener closes on return, which frees the port for RCON
    // to bind.
    auto listener =
        platform::Listener::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0));
    return std::to_string(listener->local_address()->port());
}

// The default port is evaluated per call, so two calls don't share one fixed value. extra lands at
// the end of the [properties] table, and the password is inserted without escaping.
inline std::string rcon_toml(std::string_view password = "secret", std::string port = free_port(),
                             std::string_view extra = "") {
    return fmt::format(
        "[server]\nbind = \"127.0.0.1\"\n\n[properties]\n\"enable-rcon\" = true\n"
        "\"rcon.password\" = \"{}\"\n\"rcon.port\" = {}\n{}",
        password, port, extra);
}

// Builds a running server around a temporary folder. Members are destroyed in reverse order, so
// the server stops first, while the state, the engine, the log and the clock that it uses still
// exist.
struct RconSetup {
    explicit RconSetup(std::string toml = rcon_toml(), RconLimits limits = {}) {
        velmora::testing::write_file(dir / "server.toml", toml);
        state = ServerState::create(
            dir.path(), std::nullopt,
            {.clock = &clock, .print = [this](std::string_view line) { log.add(line); }});
        // run_rcon_command refuses commands in any other phase.
        state->set_phase(Phase::running);
        auto started = start_rcon(state, {.clock = &clock, .limits = limits});
        if (!started) {
            // A constructor can't use the ASSERT macros, so the failure is recorded and server
            // stays null. It is also null, without a failure, when start_rcon decides that RCON is
            // off.
            ADD_FAILURE() << started.error().message;
            return;
        }
        server = std::move(*started);
    }

    // Leaves out the "auth " lines, so tests compare just the requests that were passed on.
    [[nodiscard]] std::vector<std::string> engine_lines() const {
        std::vector<std::string> out;
        for (const auto& line : engine.lines())
            if (!line.starts_with("auth ")) out.push_back(line);
        return out;
    }

    velmora::testing::TempDir dir;
    velmora::testing::ManualClock clock;
    CapturedLog log;
    // Answers "rcon X" with the scripted reply for X, or {"output":["ran ", X]}.
    std::map<std::string, std::string> replies;
    // The engine's handler reads replies under this lock, so a test that changes them while
    // requests may arrive should hold it too.
    std::mutex replies_mutex;
    velmora::testing::FakeEngine engine{
        dir.path(), "engine-token", [this](const std::string& line) -> std::optional<std::string> {
            // Skips the five characters of "rcon ", so "rcon list" looks up "list".
            const auto command = line.substr(5);
            std::lock_guard lock(replies_mutex);
            if (auto at = replies.find(command); at != replies.end()) return at->second;
            // The output has two elements, which run_rcon_command joins: "list" comes back as "ran
            // list".
            return nlohmann::json{{"output", {"ran ", command}}}.dump();
        }};
    std::shared_ptr<ServerState> state;
    std::unique_ptr<RconServer> server;
};

struct Packet {
    std::int32_t id = 0;
    std::int32_t type = 0;
    std::string body;
    // Lets a test compare id, type and body in one expectation; the stream operator below makes a
    // mismatch readable.
    friend bool operator==(const Packet&, const Packet&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Packet& p) {
    return out << "{" << p.id << ", " << p.type << ", \"" << p.body << "\"}";
}

// Uses blocking calls and keeps no protocol state, so a test decides the order of packets and can
// send broken ones.
class RawClient {
  public:
    explicit RawClient(const platform::SocketAddress& address) {
        auto connected = platform::Socket::connect(address, std::chrono::seconds(5));
        if (!connected) {
            ADD_FAILURE() << connected.error().message();
            return;
        }
        socket = std::move(*connected);
        // A safety net so a broken server fails the test instead of hanging it.
        (void)socket.set_receive_timeout(20'000);
    }

    bool send_bytes(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            auto sent = socket.send(bytes);
            if (!sent) return false;
            bytes = bytes.subspan(*sent);
        }
        return true;
    }
    bool send(std::int32_t id, std::int32_t type, std::string_view body) {
        return send_bytes(encode_packet(id, type, body));
    }

    // One packet, or nothing when the server closed first.
    std::optional<Packet> read() {
        std::uint8_t head[4];
        if (!fill(head)) return std::nullopt;
        const auto length = static_cast<std::int32_t>(head[0] | head[1] << 8 | head[2] << 16 |
                                                      static_cast<std::uint32_t>(head[3]) << 24);
        std::vector<std::uint8_t> rest(static_cast<std::size_t>(length));
        // Ten is the length of a packet with an empty body: id, type and two zero bytes.
        if (length < 10 || !fill(rest)) return std::nullopt;
        auto le = [&](std::size_t at) {
            return static_cast<std::int32_t>(rest[at] | rest[at + 1] << 8 | rest[at + 2] << 16 |
                                             static_cast<std::uint32_t>(rest[at + 3]) << 24);
        };
        // Drops the 8 bytes in front and the 2 zeros behind: a length of 13 leaves a body of 3.
        // The zeros are then checked separately.
        Packet p{le(0), le(4), std::string(rest.begin() + 8, rest.end() - 2)};
        EXPECT_EQ(rest[rest.size() - 2], 0);
        EXPECT_EQ(rest[rest.size() - 1], 0);
        return p;
    }
    // True when the server closed the connection (no byte first).
    bool closed() {
        std::uint8_t byte;
        auto got = socket.receive({&byte, 1});
        // A receive that times out or fails gives false, so a connection left open isn't mistaken
        // for a closed one.
        return got && *got == 0;
    }
    bool login(std::string_view password = "secret") {
        send(7, login_type, password);
        auto reply = read();
        // A refused login is answered with id -1, so an echoed 7 means that the password was
        // accepted.
        return reply && reply->id == 7 && reply->type == 2;
    }

    platform::Socket socket;

  private:
    // Gives false both at the end of the stream and on an error, including the receive timeout;
    // read() turns either into no packet.
    bool fill(std::span<std::uint8_t> buffer) {
        std::size_t done = 0;
        while (done < buffer.size()) {
            auto got = socket.receive(buffer.subspan(done));
            if (!got || *got == 0) return false;
            done += *got;
        }
        return true;
    }
};

// A request of `length` (the field's value) holding a command-before-login of that size.
inline std::vector<std::uint8_t> raw_request(std::int32_t length, std::int32_t id,
                                             std::int32_t type) {
    // Length 20 gives a body of 10 letters and a matching field. Below 10 the body is empty and 14
    // bytes are still built, so with 9 the field claims less than what follows.
    const std::size_t body = length >= 10 ? static_cast<std::size_t>(length - 10) : 0;
    auto bytes = encode_packet(id, type, std::string(body, 'a'));
    const auto bits = static_cast<std::uint32_t>(length);
    // Overwrites the field encode_packet wrote, which lets a test claim lengths that no
    // well-formed packet has.
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    return bytes;
}

}  // namespace velmora::server::rcon::test
