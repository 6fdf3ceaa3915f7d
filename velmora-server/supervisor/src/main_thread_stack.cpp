// The check that the server's main work runs on a large enough stack.
#include "velmora/server/supervisor/main_thread_stack.hpp"

#include <fmt/format.h>

#include "velmora/core/error.hpp"
#include "velmora/platform/thread_stack.hpp"

namespace velmora::server::supervisor {

// Decides whether the calling thread has enough stack for the server's main work: nullopt means
// yes, a text says why not. check_main_thread_stack measures the thread and passes the numbers on
// to check_stack_size, and a failed measurement counts as a refusal too.
std::optional<std::string> check_stack_size(std::uint64_t bytes, std::string_view measurement) {
    if (bytes >= required_main_stack_bytes) return std::nullopt;
    return fmt::format(
        "GuestStackUnavailable: the calling thread has {} KiB of stack, needs {} KiB ({})",
        bytes / 1024, required_main_stack_bytes / 1024, measurement);
}

// Measures the thread it is called on, so call it from the one that will do the work.
std::optional<std::string> check_main_thread_stack() {
    const auto measured = platform::current_thread_stack();
    if (!measured)
        return fmt::format(
            "GuestStackUnavailable: the calling thread's stack cannot be measured: {}",
            core::system_error_text(measured.error()));
    return check_stack_size(measured->bytes, measured->method);
}

}  // namespace velmora::server::supervisor
