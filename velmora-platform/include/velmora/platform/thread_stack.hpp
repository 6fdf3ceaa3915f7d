// The platform layer's thread-stack calls: what stack the calling thread really has, and a
// thread with a stack of a chosen size for work that needs more than the platform's default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <system_error>

namespace velmora::platform {

struct StackMeasurement {
    std::uint64_t bytes = 0;
    std::string_view method;  // the system call that measured it, for messages
};

// The calling thread's stack size as the operating system reports it: high minus low limit
// (GetCurrentThreadStackLimits on Windows, pthread_getattr_np on Linux,
// pthread_get_stacksize_np on macOS).
[[nodiscard]] std::expected<StackMeasurement, std::error_code> current_thread_stack();

// Runs `body` on a new thread whose stack reserves `bytes`, waits for it and gives its
// result. Fails when the thread cannot be made (too little address space, for one).
[[nodiscard]] std::expected<int, std::error_code> run_on_thread_with_stack(
    std::size_t bytes, const std::function<int()>& body);

}  // namespace velmora::platform
