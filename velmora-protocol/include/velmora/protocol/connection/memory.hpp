// An in-process duplex byte pipe that behaves like a socket where a connection cares:
// reads block until data, end of stream or a read time-out; writes block while the peer's
// 64 KiB buffer is full; closing lets the peer drain what was sent and then see the end.
// Each channel can also call back into its reader's owner whenever it changes, for owners
// that run their own event loop instead of blocking in a read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "velmora/platform/clock.hpp"

namespace velmora::protocol {

inline constexpr std::size_t memory_pipe_capacity = 0x10000;

// One handle on one end of a pipe. Copies of the end made with try_clone share it; the end
// closes both its channels when its last handle goes.
class MemoryPipeHandle {
  public:
    MemoryPipeHandle() = default;

    // Bytes copied (0 only at end of stream), or would-block / timed-out.
    [[nodiscard]] std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buffer);
    // Bytes accepted (1 to n), or would-block / broken-pipe. Writes have no time-out.
    [[nodiscard]] std::expected<std::size_t, std::error_code> write(
        std::span<const std::uint8_t> bytes);

    [[nodiscard]] MemoryPipeHandle try_clone() const;
    // Closes both channels of this end.
    void shutdown();
    void set_read_timeout(std::optional<std::chrono::nanoseconds> timeout);
    void set_nonblocking(bool on);
    // Runs on the changing thread after every change to this end's incoming channel and
    // after the peer drains this end's outgoing channel; outside every lock.
    void set_wake_callback(std::function<void()> callback);
    // Runs this end's wake callback, if any.
    void wake();

    [[nodiscard]] bool is_open() const { return end_ != nullptr; }

  private:
    friend class MemoryPipe;
    struct Shared;
    struct Options;
    std::shared_ptr<Shared> end_;
    std::shared_ptr<Options> options_;
};

class MemoryPipe {
  public:
    // Both ends of a new pipe.
    [[nodiscard]] static std::pair<MemoryPipeHandle, MemoryPipeHandle> create(
        platform::Clock& clock = platform::Clock::system());
};

}  // namespace velmora::protocol
