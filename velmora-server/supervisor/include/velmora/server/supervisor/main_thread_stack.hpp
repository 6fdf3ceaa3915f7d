// velmora-server's guard against running on too small a stack: the world upgrade and the
// NBT code recurse deeply, so the server's main work needs 139,264 KiB of stack, and the
// start-up refuses to go on with less rather than crash later.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::server::supervisor {

inline constexpr std::uint64_t required_main_stack_bytes = 142'606'336;  // 139,264 KiB

// Nothing when the calling thread's stack is large enough; otherwise the refusal, starting
// with "GuestStackUnavailable: ".
[[nodiscard]] std::optional<std::string> check_main_thread_stack();

// The rule on its own, for a measured size and the name of what measured it.
[[nodiscard]] std::optional<std::string> check_stack_size(std::uint64_t bytes,
                                                          std::string_view measurement);

}  // namespace velmora::server::supervisor
