// The command line's client of a running server's control API: found through the folder's
// instance lock and `.velmora/api.json`, each request carrying the bearer token.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::server {

class ApiClient {
  public:
    // None when no server runs in the folder (its lock is free); a client when one does.
    [[nodiscard]] static std::expected<std::optional<ApiClient>, std::string> open(
        const std::filesystem::path& folder);

    // One request; a 2xx answer's JSON, else the answer's "error" or its text.
    [[nodiscard]] std::expected<nlohmann::json, std::string> request(
        const std::string& method, const std::string& path,
        const std::optional<nlohmann::json>& body, std::chrono::seconds read_timeout) const;

  private:
    std::string address_;
    std::string token_;
};

}  // namespace velmora::server
