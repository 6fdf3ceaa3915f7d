// Test support for the proxy: the test engine with a game port, a proxy listening on a free
// loopback port with a captured log, and a raw player client over our connection codec.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/protocol/connection/connection.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packet_writer.hpp"
#include "velmora/protocol/packets/handshake.hpp"
#include "velmora/protocol/packets/login.hpp"
#include "velmora/protocol/packets/status.hpp"
#include "velmora/server/proxy/player_proxy.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::proxy::testing {

// Engine writes this to its secret file and Proxy falls back to it when the config's secret is
// empty, so the two sides agree by default. A test that wants a mismatch sets its own
// forwarding_secret.
inline constexpr std::string_view test_secret = "0123456789abcdef0123456789abcdef0123456789abcdef";

inline platform::SocketAddress loopback(std::uint16_t port) {
    return *platform::SocketAddress::from_literal("127.0.0.1", port);
}

// A port on which nothing listens (bound once, then released).
inline std::uint16_t closed_port() {
    // Port 0 lets the system pick a free port. The number is read before probe is destroyed at the
    // return, which closes the listener.
    auto probe = platform::Listener::bind(loopback(0));
    return probe->local_address()->port();
}

// velmora-test-engine with its game side on a free port, in a folder of its own.
class Engine {
  public:
    explicit Engine(nlohmann::json scenario = nlohmann::json::object()) {
        // These keys are set after the caller's scenario is taken, so they replace any values it
        // brought for them. Port 0 leaves the choice to the system, and the number comes back
        // through game_port_file.
        scenario["game_port"] = 0;
        scenario["game_port_file"] = (dir_ / "game.port").string();
        scenario["game_packet_log"] = (dir_ / "packets.jsonl").string();
        scenario["done_after_ms"] = nullptr;
        velmora::testing::write_file(dir_ / "forwarding.secret", std::string(test_secret) + "\n");
        velmora::testing::write_file(dir_ / "scenario.json", scenario.dump());
        // The secret and scenario files have to be on disk by now: the child learns the scenario's
        // path from its environment and runs with dir_ as its working folder.
        auto child = test_engine::ChildProcess::start(
            {test_engine::test_engine_program().string()},
            {{{"VELMORA_TEST_ENGINE_SCENARIO", (dir_ / "scenario.json").string()}}, dir_.path()});
        if (!child) throw std::runtime_error(child.error());
        child_.emplace(std::move(*child));
        // The port file appearing is the sign that the game port is known. Polls up to 500 times,
        // 10 ms apart, so about five seconds at most.
        for (int i = 0; i < 500 && !std::filesystem::exists(dir_ / "game.port"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        port_ =
            static_cast<std::uint16_t>(std::stoi(velmora::testing::read_file(dir_ / "game.port")));
    }

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] platform::SocketAddress address() const { return loopback(port_); }

    // The records of the packet log, waiting a little for `at_least` of them.
    [[nodiscard]] std::vector<nlohmann::json> records(std::size_t at_least = 0) const {
        // Each attempt reads the log again from its start, so out is cleared first or earlier
        // records would be counted twice. With at_least 0 the first read is returned as it is.
        // After 200 attempts, about two seconds, the result may hold fewer records than asked for,
        // so callers check its size.
        std::vector<nlohmann::json> out;
        for (int attempt = 0; attempt < 200; ++attempt) {
            out.clear();
            std::ifstream in(dir_ / "packets.jsonl");
            for (std::string line; std::getline(in, line);)
                out.push_back(nlohmann::json::parse(line));
            if (out.size() >= at_least) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return out;
    }
    // Gives the newest forwarding record once at least wait_for of them exist, counted over the
    // engine's whole life. For a second login pass 2, since with 1 the first login's record would
    // satisfy the wait at once. wait_for must be at least 1, because back() needs an element.
    [[nodiscard]] std::optional<nlohmann::json> forwarding_record(std::size_t wait_for = 1) const {
        for (int attempt = 0; attempt < 200; ++attempt) {
            std::vector<nlohmann::json> found;
            // Called without a count, records() reads the log once and doesn't wait; the waiting
            // is done by the outer loop.
            for (const auto& r : records())
                if (r.contains("forwarding")) found.push_back(r);
            if (found.size() >= wait_for) return found.back();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

  private:
    // Members are destroyed in reverse order, so child_ goes before dir_, the folder the engine
    // works in.
    velmora::testing::TempDir dir_;
    std::optional<test_engine::ChildProcess> child_;
    std::uint16_t port_ = 0;
};

struct LogLine {
    std::string level;
    std::string message;
};

// Filled through the proxy's log sink on whichever thread logs, and read by the test's thread, so
// every access takes mutex_.
class CapturedLog {
  public:
    void add(std::string_view level, std::string_view message) {
        std::lock_guard lock(mutex_);
        lines_.push_back({std::string(level), std::string(message)});
        changed_.notify_all();
    }
    // Waits (in real time, for a thread of the proxy) until a line starts with `prefix`.
    std::optional<LogLine> wait_for(std::string_view prefix,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        std::optional<LogLine> found;
        // The predicate runs before the first sleep and searches from the oldest line, so a line
        // logged before the call counts too, and of several matches the earliest is returned. On a
        // time-out found stays empty.
        changed_.wait_for(lock, limit, [&] {
            for (const auto& line : lines_)
                if (line.message.starts_with(prefix)) {
                    found = line;
                    return true;
                }
            return false;
        });
        return found;
    }
    std::vector<LogLine> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;  // with mutex_
    std::vector<LogLine> lines_;       // guarded by mutex_
};

// A proxy on a free loopback port, its accept loop on a thread of the test.
class Proxy {
  public:
    explicit Proxy(PlayerProxyConfig config, ProxyMode mode = ProxyMode::Accepting)
        : log_(std::make_shared<CapturedLog>()) {
        if (config.forwarding_secret.empty()) config.forwarding_secret = std::string(test_secret);
        // The sink holds its own share of the log, so it stays valid for as long as the proxy
        // keeps the sink.
        config.log_sink = [log = log_](std::string_view level, std::string_view message) {
            log->add(level, message);
        };
        proxy_ = std::make_shared<PlayerProxy>(std::move(config));
        // Set before the accept loop starts, so even the first player meets the requested mode.
        proxy_->set_game_state(GameState{std::nullopt, 1, mode});
        auto bound = platform::Listener::bind(loopback(0));
        listener_ = std::make_shared<platform::Listener>(std::move(*bound));
        port_ = listener_->local_address()->port();
        // The thread's closure owns shares of the proxy and the listener; the inner lambda may
        // refer to l because that closure lives as long as the loop runs.
        thread_ = std::thread(
            [p = proxy_, l = listener_] { p->accept_loop([&l] { return l->accept(); }); });
    }
    ~Proxy() {
        // Shutting the socket down wakes the accept the loop is blocked in. It has to come before
        // the join, which would otherwise wait for a connection that may never arrive.
        listener_->socket().shutdown_both();
        thread_.join();
    }

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] PlayerProxy& proxy() { return *proxy_; }
    [[nodiscard]] CapturedLog& log() { return *log_; }

  private:
    std::shared_ptr<CapturedLog> log_;
    std::shared_ptr<PlayerProxy> proxy_;
    std::shared_ptr<platform::Listener> listener_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Builds the id as a varint followed by the body, without a length prefix, which the connection
// adds when writing. raw_packet(3) is the single byte 0x03; an id of 300 would take two, 0xAC
// 0x02.
inline std::vector<std::uint8_t> raw_packet(std::int32_t id,
                                            std::span<const std::uint8_t> body = {}) {
    protocol::PacketWriter out;
    out.write_varint(id);
    out.write_bytes(body);
    return std::move(out).into_bytes();
}

// A player's client speaking through our codec.
class Client {
  public:
    explicit Client(std::uint16_t port) {
        auto socket = platform::Socket::connect(loopback(port), std::chrono::seconds(3));
        if (!socket) throw std::runtime_error("connect: " + socket.error().message());
        auto connection = protocol::Connection::configure_socket(std::move(*socket));
        connection_.emplace(std::move(*connection));
        (void)connection_->set_read_timeout(std::chrono::seconds(10));
    }

    void handshake(std::int32_t protocol_version, std::int32_t intent) {
        send(protocol::ServerboundHandshakePacket{
            protocol::HandshakePacket{protocol_version, "localhost", 25565, intent}}
                 .encode());
    }
    void send(const std::vector<std::uint8_t>& packet) {
        // A failed ASSERT returns from send only: the test is marked as failed, but the caller
        // carries on with its next step.
        ASSERT_TRUE(connection_->write_packet(packet));
    }
    protocol::DecodeResult<protocol::RawPacket> read() { return connection_->read_packet(); }
    // The login packet that comes next, or the read error's text.
    std::variant<protocol::ClientboundLoginPacket, std::string> read_login() {
        // A failed read and a failed decode both come back as text, so a test can print either.
        auto packet = read();
        if (!packet) return packet.error().message;
        protocol::PacketReader in(packet->body);
        auto decoded = protocol::ClientboundLoginPacket::decode(packet->id, in);
        if (!decoded) return decoded.error().message;
        return *decoded;
    }
    // Logs `name` in offline, taking the compression the proxy sets, and acknowledges the
    // login's end.
    void log_in(const std::string& name = "Steve") {
        // Intent 2 asks for the login state, so the login start can follow at once without waiting
        // for an answer.
        handshake(777, 2);
        send(
            protocol::ServerboundLoginPacket{protocol::ServerboundLoginPacket::LoginStart{name, {}}}
                .encode());
        for (;;) {
            auto answer = read_login();
            ASSERT_TRUE(std::holds_alternative<protocol::ClientboundLoginPacket>(answer))
                << std::get<std::string>(answer);
            const auto& value = std::get<protocol::ClientboundLoginPacket>(answer).value;
            if (const auto* compression =
                    std::get_if<protocol::ClientboundLoginPacket::Compression>(&value)) {
                // The packet announcing the threshold was itself uncompressed, and everything
                // after it uses the new format, so the switch must happen before the next read.
                connection_->set_compression(compression->threshold);
                continue;
            }
            // Any login packet other than Compression and LoginFinished fails the test here.
            ASSERT_TRUE(
                std::holds_alternative<protocol::ClientboundLoginPacket::LoginFinished>(value));
            break;
        }
        // Packet 3 with an empty body is the login acknowledgement. What follows belongs to
        // configuration, so read_login no longer fits.
        send(raw_packet(3));
    }
    // True when the proxy closed the connection (end of stream or reset, not a time-out).
    bool closed() {
        // Waits up to the read time-out and consumes what it reads: a packet still in transit
        // gives false and is lost, so read expected packets first.
        auto packet = read();
        return !packet && packet.error().message.find("timed out") == std::string::npos &&
               packet.error().message.find("Timed out") == std::string::npos;
    }
    protocol::Connection& connection() { return *connection_; }

  private:
    std::optional<protocol::Connection> connection_;
};

}  // namespace velmora::server::proxy::testing
