// Long-lived worker threads with a named purpose and a stack of a chosen size: the proxy keeps
// one or two per player, so their stacks, not their work, decide what an idle player costs.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <system_error>

namespace velmora::platform {

// Enough for a relay loop with its packet buffers on the heap, and for logging through {fmt}.
inline constexpr std::size_t small_thread_stack = 128 * 1024;
// The stack most systems give a new thread, for long-lived threads whose depth was never
// measured; only touched pages cost memory.
inline constexpr std::size_t standard_thread_stack = 8 * 1024 * 1024;

// Starts `body` on a detached thread named `name` whose stack reserves `stack_bytes` (rounded
// up to what the system accepts). Fails when the thread cannot be made; `body` is then never
// run.
[[nodiscard]] std::expected<void, std::error_code> start_detached_thread(
    std::string name, std::size_t stack_bytes, std::function<void()> body);

}  // namespace velmora::platform
