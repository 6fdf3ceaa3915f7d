// Names of the phases.
#include "velmora/server/phase.hpp"

#include <array>

namespace velmora::server {
namespace {

constexpr std::array<std::string_view, 5> names{"starting", "running", "stopped", "stopping",
                                                "restarting"};

}  // namespace

std::string_view phase_name(Phase phase) {
    const auto index = static_cast<std::size_t>(phase);
    return index < names.size() ? names[index] : std::string_view("starting");
}

std::optional<Phase> phase_from_name(std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return static_cast<Phase>(i);
    }
    return std::nullopt;
}

}  // namespace velmora::server
