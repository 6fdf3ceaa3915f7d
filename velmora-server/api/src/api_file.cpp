// The discovery file that tells the command line where a running server's API is.
#include "velmora/server/api/api_file.hpp"

#include <nlohmann/json.hpp>

#include "velmora/platform/atomic_file.hpp"
#include "velmora/server/http/http_exchange.hpp"

namespace velmora::server::api {

std::filesystem::path api_file_path(const std::filesystem::path& server_folder) {
    return server_folder / ".velmora" / "api.json";
}

std::string api_file_text(const platform::SocketAddress& address, std::uint32_t pid,
                          std::string_view token) {
    return http::json_text(
        nlohmann::json{{"address", address.to_string()}, {"pid", pid}, {"token", token}});
}

ApiFileGuard& ApiFileGuard::operator=(ApiFileGuard&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

ApiFileGuard::~ApiFileGuard() {
    remove();
}

void ApiFileGuard::remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    path_.clear();
}

std::expected<ApiFileGuard, core::Error> write_api_file(const std::filesystem::path& server_folder,
                                                        const platform::SocketAddress& address,
                                                        std::uint32_t pid, std::string_view token) {
    const auto path = api_file_path(server_folder);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(core::file_error(path, ec));
    // A file left by a killed server may have other permissions, which a replacement would
    // inherit; it names a dead server, so it goes first.
    std::filesystem::remove(path, ec);
    if (ec) return std::unexpected(core::file_error(path, ec));
    if (auto written = platform::write_file_atomically(path, api_file_text(address, pid, token),
                                                       platform::owner_only_permissions);
        !written)
        return std::unexpected(core::file_error(path, written.error()));
    return ApiFileGuard(path);
}

}  // namespace velmora::server::api
