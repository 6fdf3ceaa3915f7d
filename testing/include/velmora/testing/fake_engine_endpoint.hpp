// A stand-in for the engine's control endpoint: listens on loopback, writes
// .velmora/engine.json into a server folder and answers each request line from a script.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velmora/platform/socket.hpp"

namespace velmora::testing {

// Plays the engine for one client at a time on a background thread. The constructor binds,
// publishes the port and token in the JSON file and starts serve, which cuts the received bytes
// into lines, records each one, judges auth lines itself and hands the rest to the script. The
// script runs on that background thread. Tests look in from their own thread, so mutex_ guards
// lines_ and auth_reply_, while the counter and the stop flag are atomic.
class FakeEngine {
  public:
    // Returns the reply line (without its line feed), or nothing to close the connection.
    using Script = std::function<std::optional<std::string>(const std::string& line)>;

    FakeEngine(const std::filesystem::path& server_dir, std::string token, Script script)
        : token_(std::move(token)), script_(std::move(script)) {
        auto address = platform::SocketAddress::from_literal("127.0.0.1", 0);
        listener_ = std::move(*platform::Listener::bind(*address));
        // Binding to port 0 lets the system pick a free port, so the real number must be read back
        // before the file is written.
        port_ = listener_.local_address()->port();
        std::filesystem::create_directories(server_dir / ".velmora");
        std::ofstream(server_dir / ".velmora" / "engine.json")
            << "{\"port\": " << port_ << ", \"token\": \"" << token_ << "\", \"pid\": 1}";
        // Started last, because serve uses the listener, token and script without a lock.
        thread_ = std::thread([this] { serve(); });
    }

    ~FakeEngine() {
        // Set before the wake-up connection, so that serve sees the flag when accept returns and
        // neither counts nor serves that connection.
        stopping_ = true;
        // Wake the accept with one last connection.
        auto address = platform::SocketAddress::from_literal("127.0.0.1", port_);
        (void)platform::Socket::connect(*address, std::chrono::seconds(5));
        // Waits for serve to leave its current client, so a test has to close its own connections
        // first.
        thread_.join();
    }

    // Answers every auth line with `reply` instead of judging the token.
    void answer_auth_with(std::string reply) {
        std::lock_guard lock(mutex_);
        auth_reply_ = std::move(reply);
    }

    [[nodiscard]] std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    [[nodiscard]] int connections() const { return connections_; }
    [[nodiscard]] std::uint16_t port() const { return port_; }

  private:
    void serve() {
        while (!stopping_) {
            auto client = listener_.accept();
            if (!client || stopping_) return;
            ++connections_;
            std::string pending;
            std::uint8_t buffer[1024];
            bool open = true;
            while (open) {
                auto got = client->receive(buffer);
                if (!got || *got == 0) break;
                // A receive may end mid-line or carry several lines. "auth x\nsta" followed by
                // "tus\n" gives "auth x" at once, keeps "sta", and gives "status" after the second
                // read.
                pending.append(reinterpret_cast<char*>(buffer), *got);
                std::size_t newline;
                while (open && (newline = pending.find('\n')) != std::string::npos) {
                    std::string line = pending.substr(0, newline);
                    pending.erase(0, newline + 1);
                    {
                        std::lock_guard lock(mutex_);
                        // Recorded before the reply is sent, so a client that has its reply will
                        // find its request in lines().
                        lines_.push_back(line);
                    }
                    std::optional<std::string> reply;
                    std::optional<std::string> auth_reply;
                    {
                        // The lock is released before script_ runs, so a script can call lines()
                        // or answer_auth_with() without deadlocking.
                        std::lock_guard lock(mutex_);
                        auth_reply = auth_reply_;
                    }
                    if (line.rfind("auth ", 0) == 0 && auth_reply)
                        reply = auth_reply;
                    else if (line.rfind("auth ", 0) == 0)
                        reply = line == "auth " + token_ ? std::string(R"({"ok": true})")
                                                         : std::string(R"({"ok": false})");
                    else
                        reply = script_(line);
                    if (!reply) {
                        // Ends both loops, dropping whatever lines are still pending, and serve
                        // goes back to accept the next client.
                        open = false;
                        break;
                    }
                    std::string out = *reply + "\n";
                    (void)client->send(
                        {reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
                }
            }
        }
    }

    std::string token_;
    Script script_;
    platform::Listener listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::optional<std::string> auth_reply_;
    std::thread thread_;
};

}  // namespace velmora::testing
