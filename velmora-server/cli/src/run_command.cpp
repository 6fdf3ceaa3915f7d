// `run`: the start-up in its fixed order, then the game loop, then the release of the lock.
#include "run_command.hpp"

#include <fmt/format.h>
#include <array>
#include <string_view>
#include <system_error>

#include "run_lock.hpp"
#include "velmora/core/try.hpp"
#include "velmora/platform/clock.hpp"
#include "velmora/platform/detached_thread.hpp"
#include "velmora/platform/standard_input.hpp"
#include "velmora/server/api/control_api.hpp"
#include "velmora/server/discord/discord_bridge.hpp"
#include "velmora/server/management/events_follower.hpp"
#include "velmora/server/management/service_start.hpp"
#include "velmora/server/panel/panel_start.hpp"
#include "velmora/server/proxy/proxy_setup.hpp"
#include "velmora/server/query/query_server.hpp"
#include "velmora/server/rcon/rcon_server.hpp"
#include "velmora/server/server_state.hpp"
#include "velmora/server/supervisor/console.hpp"
#include "velmora/server/supervisor/console_control.hpp"
#include "velmora/server/supervisor/events_thread_start.hpp"
#include "velmora/server/supervisor/game_loop.hpp"
#include "velmora/server/supervisor/game_record.hpp"
#include "velmora/server/supervisor/hot_backup.hpp"
#include "velmora/server/supervisor/instance_lock.hpp"
#include "velmora/server/supervisor/pending_restore.hpp"
#include "velmora/server/supervisor/prune_on_start.hpp"
#include "velmora/server/supervisor/sampler.hpp"
#include "velmora/server/supervisor/update_check.hpp"
#include "velmora/server/update/release_archive.hpp"
#include "velmora/server/update/release_root_lock.hpp"
#include "velmora/server_launch/engine_discovery.hpp"
#include "velmora/server_launch/prepared_files.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server::cli {
namespace {

// Never set: the management threads and the events follower end with the process.
const std::atomic<bool> never_stop{false};

// Off is silent; a failure ends run.
std::expected<void, core::Error> start_management(const std::shared_ptr<ServerState>& state) {
    auto started = management::start_management(state);
    if (auto* failed = std::get_if<management::ManagementFailed>(&started))
        return std::unexpected(core::Error(std::move(failed->message)));
    if (auto* running = std::get_if<management::ManagementRunning>(&started))
        state->log("INFO", fmt::format("Json-RPC Management connection listening on {}",
                                       running->address.to_string()));
    return {};
}

void start_detached(const char* name, std::shared_ptr<ServerState> state,
                    void (*body)(std::shared_ptr<ServerState>)) {
    // The thread gets its own handle; ours stays for the warning if it cannot start.
    auto started = platform::start_detached_thread(
        name, platform::standard_thread_stack, [state, body]() mutable { body(std::move(state)); });
    if (!started)
        state->log("WARN", fmt::format("the {} thread could not be started: {}", name,
                                       started.error().message()));
}

void run_sampler(std::shared_ptr<ServerState> state) {
    supervisor::sampler_thread(std::move(state));
}

// The receiving end stays with the game loop; the console thread ends with standard input.
supervisor::ConsoleChannel::Receiver start_console(ServerState& state) {
    auto [sender, receiver] = supervisor::ConsoleChannel::create();
    auto started = platform::start_detached_thread(
        "console", platform::standard_thread_stack,
        [sender = std::make_shared<supervisor::ConsoleChannel::Sender>(std::move(sender))] {
            supervisor::console_thread(supervisor::ReadSome(platform::read_standard_input),
                                       std::move(*sender));
        });
    if (!started)
        state.log("WARN", fmt::format("the console thread could not be started: {}",
                                      started.error().message()));
    return std::move(receiver);
}

std::expected<int, core::Error> supervise(const std::filesystem::path& dir) {
    VELMORA_TRY_ASSIGN(const auto settings, server_launch::Settings::load(dir));
    std::optional<std::filesystem::path> release_root;
    if (const auto layout = update::ReleaseLayout::detect()) release_root = layout->root;
    VELMORA_TRY_ASSIGN(auto program, server_launch::find_game_program(settings, dir, release_root));
    VELMORA_TRY_ASSIGN(auto resources, server_launch::find_resources(settings, dir, program));
    VELMORA_TRY(server_launch::check_prepared_files(resources));
    VELMORA_TRY(server_launch::check_game_starts(program));

    // A stop asked during the checks ends `run` before anything is taken.
    if (supervisor::STOP_SIGNALS.load() != 0) return 0;

    VELMORA_TRY_ASSIGN(auto lock, acquire_run_lock(dir, platform::Clock::system()));
    // The lock is free once a supervisor has gone, but a game it left may still run.
    if (auto left = supervisor::check_no_game_left(dir); !left)
        return std::unexpected(core::Error(left.error()));
    auto state = ServerState::create_for_dir(dir);
    // An install a crash cut short is finished or undone before the game loop switches; one
    // that another process is making now is left to it.
    if (state->release()) {
        if (const auto root_lock = update::ReleaseRootLock::try_take(state->release()->root))
            update::recover_release_installs(*state->release());
    }
    state->log("INFO", fmt::format("Supervising {}", dir.string()));
    api::ControlApiOptions api_options;
    api_options.hot_backup =
        supervisor::hot_backup;  // the routes reach the game through its endpoint
    auto panel_logins = std::make_shared<panel::PanelLogins>(state->clock());
    api_options.panel_login = panel::login_link_route(panel_logins);
    VELMORA_TRY_ASSIGN(auto api, api::start_control_api(state, std::move(api_options)));
    VELMORA_TRY(start_management(state));
    // The side doors live as long as the process; their handles are kept to the end of run.
    VELMORA_TRY_ASSIGN(auto rcon, rcon::start_rcon(state));
    VELMORA_TRY_ASSIGN(auto query, query::start_query(state));
    // The panel is a convenience: when it can't start, the server runs on without it.
    auto web_panel =
        panel::start_configured_panel(state, settings, panel_logins, supervisor::hot_backup);
    auto discord = discord::start_discord_bridge(state, settings.discord);
    supervisor::start_events_thread(state, [](std::shared_ptr<ServerState> s) {
        management::events_thread(std::move(s), never_stop);
    });
    start_detached("backups", state, supervisor::auto_backups_thread);
    start_detached("sampler", state, run_sampler);
    (void)supervisor::start_update_check(state);
    // Without a proxy the game listens on the port of server.toml itself.
    VELMORA_TRY_ASSIGN(const auto proxy_port, proxy::start_proxy(state, dir, settings));
    auto console = start_console(*state);

    supervisor::GameLoopNeighbours neighbours;
    neighbours.session.stop_signals = &supervisor::STOP_SIGNALS;
    neighbours.session.game_group = &supervisor::GAME_PROCESS_GROUP;
    neighbours.apply_pending_restore = supervisor::apply_pending_restore;
    neighbours.prune_on_start = [prune = std::make_shared<supervisor::StartupPrune>()](
                                    ServerState& s, const server_launch::Settings& loaded) {
        return (*prune)(s, loaded);
    };
    auto ended = supervisor::game_loop(
        state, console, {.program = program, .resources = resources, .proxy_port = proxy_port},
        neighbours);
    if (ended) state->log("INFO", "Stopped");
    VELMORA_TRY(ended);
    return 0;
}

}  // namespace

std::expected<int, core::Error> run_command(const std::filesystem::path& dir,
                                            std::span<const std::string>) {
    // Registered first: from here on Ctrl-C stops the game cleanly instead of ending us.
    (void)supervisor::install_console_ctrl_handler();
    auto result = supervise(dir);
    // Last, after the lock is free: a console close waiting in the handler lets us go.
    supervisor::SHUTDOWN_DONE.store(true);
    return result;
}

}  // namespace velmora::server::cli
