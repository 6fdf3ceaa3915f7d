// The methods on the four player lists. A read returns the list file as it is; a change goes
// to the game, which owns the live list, and is answered with the file read back afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/server/management/request_dispatch.hpp"
#include "velmora/server/management/rpc_error.hpp"

namespace velmora::server::management {

// Each fails -32603 with the read or parse message when the file exists but can't be used:
// a damaged ban list is never shown as an empty one. A missing file is an empty list.
[[nodiscard]] std::expected<nlohmann::json, RpcError> read_allowlist(
    const std::filesystem::path& folder);
[[nodiscard]] std::expected<nlohmann::json, RpcError> read_bans(
    const std::filesystem::path& folder);
[[nodiscard]] std::expected<nlohmann::json, RpcError> read_ip_bans(
    const std::filesystem::path& folder);
[[nodiscard]] std::expected<nlohmann::json, RpcError> read_operators(
    const std::filesystem::path& folder);

// One "management N {"entries":[...],"method":path}" request; the game's "error" text fails it.
[[nodiscard]] std::expected<void, RpcError> request_list_change(const std::filesystem::path& folder,
                                                                std::uint32_t connection,
                                                                std::string_view path,
                                                                nlohmann::json entries);

// The 20 list methods, read and change, into the table.
void add_list_methods(ManagementMethods& methods);

}  // namespace velmora::server::management
