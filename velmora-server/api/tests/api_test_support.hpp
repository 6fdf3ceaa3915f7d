// Test helpers of the control API: a raw loopback client for the server, its answers read
// back, and a peer program read line by line.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/platform/socket.hpp"

namespace velmora::server::api::test {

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
