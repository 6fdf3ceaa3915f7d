// The byte stream under a connection, over a socket or a pipe end.
#include "velmora/protocol/connection/stream.hpp"

#include <limits>

#include "velmora/core/try.hpp"

namespace velmora::protocol {

// Rounds up, so a positive wait never shrinks to 0 ms: 1 ns gives 1 and 1'500'000 ns gives 2. An
// empty result means the time-out was zero or negative, not that there is no limit.
std::optional<std::uint32_t> socket_timeout_milliseconds(std::chrono::nanoseconds timeout) {
    const auto ns = timeout.count();
    if (ns <= 0) return std::nullopt;
    const auto ms = ns / 1'000'000 + (ns % 1'000'000 != 0 ? 1 : 0);
    constexpr auto cap = std::numeric_limits<std::uint32_t>::max();
    // A wait of about 49.7 days or more is held at the cap instead of wrapping to a short one.
    return ms >= static_cast<std::int64_t>(cap) ? cap : static_cast<std::uint32_t>(ms);
}

// Cloning a pipe end always yields a stream, while a failed socket clone returns its error through
// the macro.
std::expected<Stream, std::error_code> Stream::try_clone() const {
    if (const auto* pipe = std::get_if<MemoryPipeHandle>(&value_)) return Stream(pipe->try_clone());
    VELMORA_TRY_ASSIGN(auto socket, std::get<platform::Socket>(value_).try_clone());
    return Stream(std::move(socket));
}

std::expected<std::size_t, std::error_code> Stream::read(std::span<std::uint8_t> buffer) {
    if (auto* pipe = std::get_if<MemoryPipeHandle>(&value_)) return pipe->read(buffer);
    return std::get<platform::Socket>(value_).receive(buffer);
}

std::expected<std::size_t, std::error_code> Stream::write(std::span<const std::uint8_t> bytes) {
    if (auto* pipe = std::get_if<MemoryPipeHandle>(&value_)) return pipe->write(bytes);
    return std::get<platform::Socket>(value_).send(bytes);
}

void Stream::shutdown() {
    if (auto* pipe = std::get_if<MemoryPipeHandle>(&value_)) {
        pipe->shutdown();
        return;
    }
    std::get<platform::Socket>(value_).shutdown_both();
}

DecodeResult<void> Stream::set_read_timeout(std::optional<std::chrono::nanoseconds> timeout) {
    if (auto* pipe = std::get_if<MemoryPipeHandle>(&value_)) {
        pipe->set_read_timeout(timeout);
        return {};
    }
    std::optional<std::uint32_t> ms;
    if (timeout) {
        // This refusal holds for sockets alone: a pipe takes zero, and its read then times out at
        // once if nothing is buffered. It must come before the conversion, whose empty result
        // would otherwise reach the socket looking like a request for no time-out.
        if (timeout->count() <= 0)
            return std::unexpected(DecodeError::from_str("cannot set a 0 duration timeout"));
        ms = socket_timeout_milliseconds(*timeout);
    }
    if (auto ec = std::get<platform::Socket>(value_).set_receive_timeout(ms))
        return std::unexpected(DecodeError::from_io(ec));
    return {};
}

}  // namespace velmora::protocol
