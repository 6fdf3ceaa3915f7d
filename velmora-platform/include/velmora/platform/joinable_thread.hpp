// Threads their owner waits for: started named, so they show up by purpose, and a failed start
// is an error value rather than an exception.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace velmora::platform {

// Starts `body` on a thread named `name` with the system's usual stack; the caller joins it.
// Fails when the thread cannot be made; `body` is then never run.
[[nodiscard]] std::expected<std::thread, std::error_code> start_joinable_thread(
    std::string name, std::function<void()> body);

}  // namespace velmora::platform
