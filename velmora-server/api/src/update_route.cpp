// The control API's update request: its body read, and the switch to an installed release
// handed to the game loop.
#include "velmora/server/api/update_route.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velmora/platform/detached_thread.hpp"
#include "velmora/server/api/update_thread.hpp"
#include "velmora/server/update/release_name.hpp"

namespace velmora::server::api {
namespace {

// max(n, 1) cut to a day for a whole non-negative number, else five minutes.
std::chrono::seconds timeout_of(const nlohmann::json& body) {
    const auto it = body.is_object() ? body.find("timeout") : body.end();
    if (it == body.end() || !it->is_number_unsigned()) return std::chrono::seconds(300);
    const auto n = it->get<std::uint64_t>();
    return std::chrono::seconds(std::clamp<std::uint64_t>(n, 1, 86400));
}

}  // namespace

std::expected<void, std::string> api_start_update(const std::shared_ptr<ServerState>& shared,
                                                  const std::optional<std::string>& tag,
                                                  std::chrono::seconds timeout,
                                                  const update::CodeHost& host) {
    ServerState& state = *shared;
    const auto& layout = state.release();
    if (!layout) {
        return std::unexpected(
            "this velmora-server wasn't installed by install.sh or install.ps1: no updates");
    }
    std::optional<std::string> refusal;
    state.change_update_status([&](UpdateStatus& update) {
        if (update.busy)
            refusal = fmt::format("an update is under way: {}", *update.busy);
        else
            update.busy = "Looking for the newest release";
    });
    if (refusal) return std::unexpected(std::move(*refusal));
    const auto give_up = [&](std::string text) -> std::expected<void, std::string> {
        state.change_update_status([](UpdateStatus& update) { update.busy.reset(); });
        return std::unexpected(std::move(text));
    };
    // Without a tag the newest release is fetched first, on a thread of its own.
    if (!tag) {
        auto started =
            platform::start_detached_thread("update", platform::standard_thread_stack,
                                            [layout = *layout, state = shared, timeout, host] {
                                                update_thread(layout, state, timeout, host);
                                            });
        if (!started) return give_up(started.error().message());
        return {};
    }
    // A version is a plain folder name in releases/: nothing that reaches the root (..), a
    // release still being unpacked, another drive, or a control character for the log.
    std::error_code ec;
    if (!update::is_release_name(*tag) ||
        !std::filesystem::is_directory(layout->release_dir(*tag), ec)) {
        return give_up(
            fmt::format("{} isn't installed (`velmora-server update` downloads it)", *tag));
    }
    state.request_switch(*tag, timeout);
    return {};
}

http::HttpResponse update_route(const std::shared_ptr<ServerState>& state,
                                const http::HttpRequest& request) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    std::optional<std::string> tag;
    if (body.is_object()) {
        if (const auto it = body.find("tag"); it != body.end() && it->is_string())
            tag = it->get<std::string>();
    }
    if (auto started = api_start_update(state, tag, timeout_of(body)); !started)
        return http::json_error_response(409, started.error());
    return http::json_response(nlohmann::json{{"ok", true}});
}

}  // namespace velmora::server::api
