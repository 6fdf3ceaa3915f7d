// The command line's client of a running server's control API. `open` learns from the
// folder's instance lock whether a server runs there and from `.velmora/api.json` where its
// API listens; `request` is one HTTP exchange on a connection of its own, read to its end.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"
#include "velmora/platform/socket.hpp"

namespace velmora::server::cli {

struct ApiClient {
    platform::SocketAddress address;
    std::string token;

    // none: no server runs in the folder (the instance lock was free).
    [[nodiscard]] static std::expected<std::optional<ApiClient>, core::Error> open(
        const std::filesystem::path& server_dir);
    // The same, with the clock that paces the wait for a just-started server's api.json.
    [[nodiscard]] static std::expected<std::optional<ApiClient>, core::Error> open(
        const std::filesystem::path& server_dir, platform::Clock& clock);

    // The reply's JSON (null for a body that is not JSON) when the status is 200; otherwise
    // the body's "error" text, the body itself, or "the server answered HTTP {status}".
    [[nodiscard]] std::expected<nlohmann::json, core::Error> request(
        std::string_view method, std::string_view path, const std::optional<nlohmann::json>& body,
        std::chrono::seconds reply_timeout) const;
};

// Every caller but a backup waits this long for a reply.
inline constexpr std::chrono::seconds api_reply_timeout{60};

// "no server is running in {folder}"
[[nodiscard]] core::Error no_server_error(const std::filesystem::path& server_dir);

// The client of the server in the folder, or "no server is running in {folder}".
[[nodiscard]] std::expected<ApiClient, core::Error> open_running(
    const std::filesystem::path& server_dir);

}  // namespace velmora::server::cli
