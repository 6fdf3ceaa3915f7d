// The status poll that the start, restart, restore and game commands share.
#include "wait_until_running.hpp"

#include <iostream>

#include <fmt/format.h>

#include "velmora/core/try.hpp"

namespace velmora::server::cli {
namespace {

constexpr auto poll_interval = std::chrono::milliseconds(500);
constexpr auto wait_limit = std::chrono::seconds(300);

// What "stopped" means when there is no previous pid: a state to wait out, or an immediate
// failure.
enum class Stopped { waits, fails_with_hint };

// A missing or mistyped phase becomes "", which matches no test in poll, so polling simply goes
// on.
std::string phase_of(const nlohmann::json& status) {
    const auto phase = status.is_object() ? status.find("phase") : status.end();
    return phase != status.end() && phase->is_string() ? phase->get<std::string>() : std::string();
}

// Each turn tests success first, then the phases that end the wait, then the deadline. The status
// is thus read at least once, and a game that comes up in the last poll still counts. A failed
// request ends the wait at once.
std::expected<void, core::Error> poll(const ApiClient& client, std::optional<std::int64_t> previous,
                                      Stopped stopped, std::ostream& out, platform::Clock& clock) {
    const auto deadline = clock.now() + wait_limit;
    while (true) {
        VELMORA_TRY_ASSIGN(const auto status, client.request("GET", "/api/v1/status", std::nullopt,
                                                             api_reply_timeout));
        const auto phase = phase_of(status);
        // After a restart the old game may still report "running": with previous pid 41, 41 keeps
        // waiting and 42 succeeds. With no previous pid, a status lacking a pid equals it and also
        // keeps waiting.
        if (phase == "running" && engine_pid_of(status) != previous) return {};
        if (phase == "stopping" || (phase == "stopped" && previous))
            return std::unexpected(core::Error("the server is stopping"));
        if (phase == "stopped" && stopped == Stopped::fails_with_hint)
            return std::unexpected(
                core::Error("the game is stopped; `velmora-server start` starts it"));
        if (clock.now() > deadline) {
            return std::unexpected(core::Error(
                fmt::format("the game isn't up after {} s; `velmora-server logs` shows why",
                            wait_limit.count())));
        }
        if (previous) out << '.' << std::flush;
        clock.sleep_for(poll_interval);
    }
}

}  // namespace

// A fraction, a string or a missing member gives no pid rather than an error.
std::optional<std::int64_t> engine_pid_of(const nlohmann::json& status) {
    const auto pid = status.is_object() ? status.find("engine_pid") : status.end();
    if (pid == status.end() || !pid->is_number_integer()) return std::nullopt;
    return pid->get<std::int64_t>();
}

std::expected<void, core::Error> wait_until_running(const ApiClient& client,
                                                    std::optional<std::int64_t> previous_pid,
                                                    platform::Clock& clock) {
    return wait_until_running(client, previous_pid, std::cout, clock);
}

std::expected<void, core::Error> wait_until_running(const ApiClient& client,
                                                    std::optional<std::int64_t> previous_pid,
                                                    std::ostream& out, platform::Clock& clock) {
    return poll(client, previous_pid, Stopped::waits, out, clock);
}

// With no previous pid, poll prints no dots, so std::cout stays untouched here.
std::expected<void, core::Error> wait_for_game(const ApiClient& client, platform::Clock& clock) {
    return poll(client, std::nullopt, Stopped::fails_with_hint, std::cout, clock);
}

}  // namespace velmora::server::cli
