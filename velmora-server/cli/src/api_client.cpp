// Finding a running server's API and asking it, over the loopback address it wrote down.
#include "api_client.hpp"

#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "velmora/server/api/api_file.hpp"
#include "velmora/server/supervisor/instance_lock.hpp"
#include "velmora/server_files/http_client.hpp"

namespace velmora::server {
namespace {

// A server that has just taken its lock writes api.json a moment later.
constexpr auto api_file_wait = std::chrono::seconds(10);

std::optional<nlohmann::json> read_api_file(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_object() || !value.contains("address") || !value["address"].is_string() ||
        !value.contains("token") || !value["token"].is_string())
        return std::nullopt;
    return value;
}

}  // namespace

std::expected<std::optional<ApiClient>, std::string> ApiClient::open(
    const std::filesystem::path& folder) {
    if (auto lock = InstanceLock::try_acquire(folder)) return std::nullopt;  // released at once
    const auto file = api::api_file_path(folder);
    const auto give_up = std::chrono::steady_clock::now() + api_file_wait;
    for (;;) {
        if (auto value = read_api_file(file)) {
            ApiClient client;
            client.address_ = (*value)["address"].get<std::string>();
            client.token_ = (*value)["token"].get<std::string>();
            return client;
        }
        if (std::chrono::steady_clock::now() > give_up)
            return std::unexpected(
                fmt::format("{}: a server runs in {}, but its API file can't be read",
                            file.string(), folder.string()));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::expected<nlohmann::json, std::string> ApiClient::request(
    const std::string& method, const std::string& path, const std::optional<nlohmann::json>& body,
    std::chrono::seconds read_timeout) const {
    server_files::HttpOptions options;
    options.user_agent = "velmora-server";
    options.timeout = read_timeout;
    options.connect_timeout = std::chrono::seconds(10);
    options.max_body = 16 << 20;
    options.headers = {"Authorization: Bearer " + token_};
    server_files::HttpClient client(options);
    const auto url = fmt::format("http://{}{}", address_, path);
    auto reply = method == "POST" ? client.post(url, body ? body->dump() : "{}") : client.get(url);
    if (!reply) return std::unexpected(reply.error().message);
    auto value = nlohmann::json::parse(reply->body, nullptr, false);
    if (reply->status >= 200 && reply->status <= 299) {
        if (value.is_discarded()) return std::unexpected(fmt::format("{}: not JSON", url));
        return value;
    }
    if (value.is_object() && value.contains("error") && value["error"].is_string())
        return std::unexpected(value["error"].get<std::string>());
    return std::unexpected(reply->body);
}

}  // namespace velmora::server
