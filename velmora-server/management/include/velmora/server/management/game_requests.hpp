// How a management method reaches the game: one request line on a control connection of its
// own, opened for that request and closed after its one reply.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/server/management/rpc_error.hpp"

namespace velmora::server::management {

// The game's reply; -32603 "the game didn't answer: ..." when it can't be reached.
[[nodiscard]] std::expected<nlohmann::json, RpcError> ask_game(const std::filesystem::path& folder,
                                                               std::string_view line);

// "management N {...}" with the request written compactly.
[[nodiscard]] std::string management_line(std::uint32_t connection, const nlohmann::json& request);

// The reply's "error" text when it is an object holding one.
[[nodiscard]] std::optional<std::string> refusal_of(const nlohmann::json& reply);

// A console command for the game. A reply holding an "error" text is the game's refusal and
// fails the call: a kick or save the game turned down is not reported as done.
[[nodiscard]] std::expected<nlohmann::json, RpcError> console_request(
    const std::filesystem::path& folder, std::string_view command);

}  // namespace velmora::server::management
