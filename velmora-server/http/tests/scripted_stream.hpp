// A scripted byte stream for the HTTP reader and writer: chunks handed out one receive at a
// time, what is written recorded.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "velmora/server/http/byte_stream.hpp"

namespace velmora::server::http::test {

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

}  // namespace velmora::server::http::test
