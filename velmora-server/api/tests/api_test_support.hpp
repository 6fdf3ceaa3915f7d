// Test helpers of the control API: a scripted byte stream for the reader and writer, and a
// raw loopback client for the server.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/platform/socket.hpp"
#include "velmora/server/api/byte_stream.hpp"

namespace velmora::server::api::test {

// Hands out its chunks one receive at a time, then end of stream (or an error); records
// what is written.
class ScriptedStream final : public ByteStream {
  public:
    ScriptedStream() = default;
    explicit ScriptedStream(std::string_view whole) { chunks.emplace_back(whole); }

    std::deque<std::string> chunks;
    std::function<void()> before_read;  // runs before every receive (moves a clock)
    bool fail_at_end = false;           // a receive error instead of end of stream
    std::string written;
    bool fail_writes = false;
    bool gone = false;

    std::expected<std::size_t, std::error_code> read_some(std::span<std::uint8_t> buffer) override {
        if (before_read) before_read();
        if (chunks.empty()) {
            if (fail_at_end)
                return std::unexpected(std::make_error_code(std::errc::connection_reset));
            return 0;
        }
        auto& front = chunks.front();
        const std::size_t n = std::min(buffer.size(), front.size());
        std::memcpy(buffer.data(), front.data(), n);
        front.erase(0, n);
        if (front.empty()) chunks.pop_front();
        return n;
    }
    std::expected<void, std::error_code> write_all(std::span<const std::uint8_t> bytes) override {
        if (fail_writes) return std::unexpected(std::make_error_code(std::errc::broken_pipe));
        written.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return {};
    }
    bool peer_gone() override { return gone; }
};

// Connects, sends `request` whole, and reads until the server closes (or `limit` passes).
inline std::string http_exchange(const platform::SocketAddress& address, std::string_view request,
                                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto socket = platform::Socket::connect(address, std::chrono::seconds(2));
    if (!socket) return "connect failed";
    (void)socket->set_receive_timeout(static_cast<std::uint32_t>(limit.count()));
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
    while (!bytes.empty()) {
        auto sent = socket->send(bytes);
        if (!sent) break;
        bytes = bytes.subspan(*sent);
    }
    std::string out;
    std::uint8_t buffer[8192];
    for (;;) {
        auto got = socket->receive(buffer);
        if (!got) {
            out += "<" + got.error().message() + ">";
            break;
        }
        if (*got == 0) break;
        out.append(reinterpret_cast<const char*>(buffer), *got);
    }
    return out;
}

// The status line's code and the body of a whole response text.
struct Answer {
    int status = 0;
    std::string body;
};
inline Answer parse_answer(std::string_view text) {
    Answer answer;
    if (text.starts_with("HTTP/1.1 ")) answer.status = std::stoi(std::string(text.substr(9, 3)));
    if (const auto end = text.find("\r\n\r\n"); end != std::string_view::npos)
        answer.body = text.substr(end + 4);
    return answer;
}

// A peer program whose output the test reads line by line while it runs (through the shell).
class LineReader {
  public:
    explicit LineReader(const std::vector<std::string>& argv) {
        std::string command;
        for (const auto& arg : argv) {
            command += " '";
            for (const char ch : arg)
                command += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
            command += "'";
        }
        pipe_ = ::popen((command + " 2>&1").c_str(), "r");
    }
    ~LineReader() { (void)close(); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its line feed; none at the end of the output.
    std::optional<std::string> next_line() {
        if (pipe_ == nullptr) return std::nullopt;
        std::string line;
        int ch;
        while ((ch = std::fgetc(pipe_)) != EOF) {
            if (ch == '\n') return line;
            line += static_cast<char>(ch);
        }
        if (line.empty()) return std::nullopt;
        return line;
    }
    // Reads lines until one equals `wanted`; the lines read, that one included.
    std::vector<std::string> until(std::string_view wanted) {
        std::vector<std::string> lines;
        while (auto line = next_line()) {
            lines.push_back(*line);
            if (*line == wanted) break;
        }
        return lines;
    }
    // The program's exit status.
    int close() {
        if (pipe_ == nullptr) return -1;
        const int status = ::pclose(pipe_);
        pipe_ = nullptr;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    FILE* pipe_ = nullptr;
};

}  // namespace velmora::server::api::test
