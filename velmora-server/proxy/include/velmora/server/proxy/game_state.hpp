// The game as the proxy follows it: the current process, whether it takes players, and the
// epoch that tells one accepting run from the next.
#pragma once

#include <cstdint>
#include <optional>

namespace velmora::server::proxy {

enum class ProxyMode : std::uint8_t { Waiting, Accepting, Stopping };

struct GameState {
    std::optional<std::uint32_t> pid;
    std::uint64_t epoch = 0;
    ProxyMode mode = ProxyMode::Waiting;
};

}  // namespace velmora::server::proxy
