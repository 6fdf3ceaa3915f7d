// The exit status text of a game run.
#include "velmora/server/supervisor/game_exit.hpp"

#include <fmt/format.h>

namespace velmora::server::supervisor {

std::string exit_status_text(std::uint32_t code) {
    if ((code & 0x8000'0000u) != 0) return fmt::format("exit code: 0x{:08x}", code);
    return fmt::format("exit code: {}", code);
}

}  // namespace velmora::server::supervisor
