// The two read-only views of how the server does: the status object of GET /api/v1/status
// and the Prometheus text of GET /api/v1/metrics/prometheus. Both answer from the shared
// state (the sampler renews the game's figures once a second) and never talk to the game.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "velmora/server/http/http_exchange.hpp"
#include "velmora/server/server_state.hpp"

namespace velmora::server::api {

// The program's build tag.
[[nodiscard]] std::string_view build_tag();

// Holds the status lock, and the update lock inside it, while it builds the object.
[[nodiscard]] nlohmann::json status_json(ServerState& state);

// Status 200, "text/plain; version=0.0.4", the exposition text.
[[nodiscard]] http::HttpResponse prometheus_text(const ServerState& state);

// The exposition text for a phase, crash count, uptime and latest sample.
[[nodiscard]] std::string prometheus_exposition(Phase phase, std::uint32_t crashes,
                                                std::uint64_t uptime_seconds,
                                                const nlohmann::json& sample);

}  // namespace velmora::server::api
