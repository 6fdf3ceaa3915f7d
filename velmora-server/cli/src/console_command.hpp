// `console`: the recent log of the folder's running server, then its log live on a follower
// thread while every line typed goes to the game's console.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_client.hpp"
#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"

namespace velmora::server::cli {

[[nodiscard]] std::expected<void, core::Error> cli_console(const std::filesystem::path& dir);

// What the console shows before it follows: the last 30 log lines of an events page, and the
// event to follow from (the page's "next", or 0).
struct ConsoleBacklog {
    std::vector<std::string> lines;
    std::uint64_t since = 0;
};
[[nodiscard]] ConsoleBacklog console_backlog(const nlohmann::json& page);

// Follows the log event stream from `since`, handing each log line to `print`. Returns when
// the server closed the stream (it stopped), or the failure that lost it.
[[nodiscard]] std::expected<void, core::Error> stream_server_log(
    const ApiClient& client, std::uint64_t since,
    const std::function<void(std::string_view line)>& print);

// After the server closed the stream: whether it stopped cleanly, which removes its api.json
// before the process ends, or ended without that (killed, crashed). Waits for the process to
// end (its lock to come free) for up to 10 s of `clock`.
[[nodiscard]] std::expected<void, core::Error> judge_stream_end(const std::filesystem::path& dir,
                                                                platform::Clock& clock);

// stream_server_log to standard output, then ends the process: 0 when the server stopped,
// 1 when it was lost.
[[noreturn]] void follow_server_log(const ApiClient& client, std::uint64_t since,
                                    const std::filesystem::path& dir);

}  // namespace velmora::server::cli
