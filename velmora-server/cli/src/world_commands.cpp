// The world commands. Without a server they hold the instance lock throughout, so no server
// starts in the middle of a backup or a restore; with one they ask it, since only it may
// pause the game's saving or swap the world between two runs of the game.
#include "world_commands.hpp"

#include <fmt/format.h>
#include <cstdio>
#include <iostream>
#include <optional>

#include <nlohmann/json.hpp>

#include "api_client.hpp"
#include "command_table.hpp"
#include "velmora/core/try.hpp"
#include "velmora/platform/terminal.hpp"
#include "velmora/server/backups/commands.hpp"
#include "velmora/server/supervisor/instance_lock.hpp"
#include "wait_until_running.hpp"

namespace velmora::server::cli {
namespace {

// A backup of a big world takes its time; the server answers once the archive is whole.
constexpr std::chrono::seconds backup_reply_timeout{3600};

std::expected<int, core::Error> restore_through(const ApiClient& client,
                                                const backups::RestoreTarget& target) {
    VELMORA_TRY_ASSIGN(const auto status,
                       client.request("GET", "/api/v1/status", std::nullopt, api_reply_timeout));
    const auto previous = engine_pid_of(status);
    const nlohmann::json body = {
        {"dimension", target.dimension ? nlohmann::json(*target.dimension) : nullptr},
        {"name", target.backup}};
    VELMORA_TRY(client.request("POST", "/api/v1/restore", body, api_reply_timeout));
    std::cout << fmt::format("Restoring {}: restarting the game with it", target.description)
              << std::flush;
    VELMORA_TRY(wait_until_running(client, previous, std::cout, platform::Clock::system()));
    std::cout << "\nThe game is running on the restored world; `velmora-server logs` has the "
                 "details.\n";
    return 0;
}

}  // namespace

std::expected<int, core::Error> backup_word(const std::filesystem::path& dir,
                                            std::span<const std::string> args) {
    std::optional<std::string> name;
    if (!args.empty()) name = args[0];
    VELMORA_TRY_ASSIGN(const auto client, ApiClient::open(dir));
    if (client) {
        // The server names it; "auto" and the like are its to refuse.
        VELMORA_TRY_ASSIGN(
            const auto reply,
            client->request("POST", "/api/v1/backups",
                            nlohmann::json{{"name", name ? nlohmann::json(*name) : nullptr}},
                            backup_reply_timeout));
        const auto made = reply.is_object() ? reply.find("name") : reply.end();
        std::cout << backups::backed_up_text(
            made != reply.end() && made->is_string() ? made->get<std::string>() : "");
        return 0;
    }
    VELMORA_TRY_ASSIGN(const auto lock, supervisor::InstanceLock::try_acquire(dir));
    return backups::backup_command(dir, name);
}

std::expected<int, core::Error> backups_word(const std::filesystem::path& dir,
                                             std::span<const std::string> args) {
    return backups::backups_command(dir, json_flag(args));
}

std::expected<int, core::Error> restore_word(const std::filesystem::path& dir,
                                             std::span<const std::string> args) {
    VELMORA_TRY_ASSIGN(const auto parsed, parse_restore_args(args));
    VELMORA_TRY_ASSIGN(const auto target, backups::resolve_restore(dir, parsed));
    VELMORA_TRY_ASSIGN(
        const bool confirmed,
        backups::confirm_restore(target, parsed.yes, platform::stdin_is_terminal(), std::cin));
    if (!confirmed) return 0;
    VELMORA_TRY_ASSIGN(const auto client, ApiClient::open(dir));
    if (client) return restore_through(*client, target);
    VELMORA_TRY_ASSIGN(const auto lock, supervisor::InstanceLock::try_acquire(dir));
    return backups::restore_command(dir, target);
}

}  // namespace velmora::server::cli
