// `status` and `players`: one reply of the control API (or, with no server, the folder's own
// state) as one line of JSON or as a short report for people.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <string>

#include <nlohmann/json.hpp>

#include "velmora/core/error.hpp"

namespace velmora::server::cli {

[[nodiscard]] std::expected<void, core::Error> cli_status(const std::filesystem::path& dir,
                                                          bool json, std::ostream& out);
[[nodiscard]] std::expected<void, core::Error> cli_players(const std::filesystem::path& dir,
                                                           bool json, std::ostream& out);

// The report of a status reply; missing or mistyped members take defaults, never fail.
[[nodiscard]] std::string status_report(const nlohmann::json& status);
// The five lines of a players document.
[[nodiscard]] std::string players_report(const nlohmann::json& players);
// "59 s", "1 min", "1 h 01 min", "1 d 1 h".
[[nodiscard]] std::string duration_text(std::uint64_t seconds);

}  // namespace velmora::server::cli
