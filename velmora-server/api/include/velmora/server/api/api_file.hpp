// The discovery file `.velmora/api.json`: how the command line finds a running server's API
// ({"address", "pid", "token"}). It holds the token, so only its owner may read it; it lives
// from the API's start until `run` ends, removed by its guard.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"
#include "velmora/platform/socket.hpp"

namespace velmora::server::api {

[[nodiscard]] std::filesystem::path api_file_path(const std::filesystem::path& server_folder);

// The file's text: one compact object, no line end.
[[nodiscard]] std::string api_file_text(const platform::SocketAddress& address, std::uint32_t pid,
                                        std::string_view token);

// Deletes the file when dropped, ignoring errors.
class ApiFileGuard {
  public:
    ApiFileGuard() = default;
    explicit ApiFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
    ApiFileGuard(ApiFileGuard&& other) noexcept : path_(std::move(other.path_)) {
        other.path_.clear();
    }
    ApiFileGuard& operator=(ApiFileGuard&& other) noexcept;
    ApiFileGuard(const ApiFileGuard&) = delete;
    ApiFileGuard& operator=(const ApiFileGuard&) = delete;
    ~ApiFileGuard();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    void remove();
    std::filesystem::path path_;
};

// Writes the file atomically, readable by the owner only; "<path>: <system error>" on failure.
[[nodiscard]] std::expected<ApiFileGuard, core::Error> write_api_file(
    const std::filesystem::path& server_folder, const platform::SocketAddress& address,
    std::uint32_t pid, std::string_view token);

}  // namespace velmora::server::api
