// The composite commands velmora-ctl carries out itself by sending several request lines
// (or reading the game's files): what run_line hands them once their words have the right
// shape.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "velmora/ctl/session.hpp"

namespace velmora::ctl {

[[nodiscard]] Outcome wait_ready(ControlSession& session, double seconds);
[[nodiscard]] Outcome hunt(ControlSession& session, std::int64_t id, double seconds);
[[nodiscard]] Outcome collect(ControlSession& session, double radius);
[[nodiscard]] Outcome interact_entity(ControlSession& session, std::int64_t id);
[[nodiscard]] Outcome logs(ControlSession& session, std::span<const std::string> words);

}  // namespace velmora::ctl
