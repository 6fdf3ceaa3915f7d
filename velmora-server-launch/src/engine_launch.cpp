// The engine's command line and environment, and starting it under its run leases.
#include "velmora/server_launch/engine_launch.hpp"

#include <fmt/format.h>

#include "velmora/core/error.hpp"
#include "velmora/core/try.hpp"
#include "velmora/mod_package/game_args.hpp"
#include "velmora/server_launch/settings_validation.hpp"

namespace velmora::server_launch {

namespace {

namespace fs = std::filesystem;

// Refuses an empty path up front, with the code absolute_error_text turns into its own sentence.
// Links are not followed, so the result may still lead through one.
std::expected<fs::path, std::error_code> make_absolute(const fs::path& path) {
    if (path.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    std::error_code ec;
    auto absolute = fs::absolute(path, ec);
    if (ec) return std::unexpected(ec);
    return absolute;
}

std::string absolute_error_text(std::error_code code) {
    if (code == std::errc::invalid_argument) return "cannot make an empty path absolute";
    return core::system_error_text(code);
}

// Compares the paths' elements as text, without asking the file system. "/a//b" equals "/a/b", but
// "/a/x/../b" does not, so callers should pass paths already in the same form.
bool same_path(const fs::path& a, const fs::path& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// True just for paths strictly inside `root`. With root /c/releases, /c/releases/7 passes, while
// /c/releases itself and /c/releases-old do not, because whole elements are compared and not
// characters.
bool lies_below(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p)
        if (p == path.end() || *p != *r) return false;
    return p != path.end();
}

}  // namespace

std::expected<platform::ProcessLaunch, std::error_code> engine_command(
    const fs::path& program, const fs::path& resources, const fs::path& dir, bool low_memory,
    const std::optional<std::string>& transfer_limits) {
    // The child runs with the server folder as its working directory, so a relative folder on its
    // command line would be looked up from there and not from the supervisor's directory. Both are
    // made absolute first.
    VELMORA_TRY_ASSIGN(auto server, make_absolute(dir));
    VELMORA_TRY_ASSIGN(auto resource_dir, make_absolute(resources));

    platform::ProcessLaunch invocation;
    invocation.program = program;
    invocation.args = {"--resources", resource_dir.string(), "--control-socket",
                       (server / ".velmora" / "engine.json").string()};
    // Without limits the option is left out altogether; transfer_limits_arg returns none while
    // transfers are off.
    if (transfer_limits) {
        invocation.args.push_back("--transfers");
        invocation.args.push_back(*transfer_limits);
    }
    invocation.args.push_back("--dedicated");
    invocation.args.push_back("--nogui");
    invocation.working_dir = server;
    for (const auto name : engine_withheld_variables) invocation.remove_env(std::string(name));
    invocation.set_env("VELMORA_NO_AUDIO", "1");
    // Tells the mimalloc allocator not to use transparent huge pages, which can keep more memory
    // resident than the game has asked for.
    if (low_memory) invocation.set_env("MIMALLOC_ALLOW_THP", "0");
    invocation.creation_flags = platform::create_no_window | platform::create_new_process_group;
    // The game never outlives its supervisor, even one ended by kill -9.
    invocation.die_with_parent = true;
    return invocation;
}

// Sets or removes each variable it handles, and leaves none as it was inherited. A VELMORA_DAB
// left in the shell that started the supervisor therefore can't switch on what the settings have
// off.
void add_supervisor_environment(platform::ProcessLaunch& command, bool parallel_tick,
                                const Entities& entities) {
    auto set_when = [&](const char* name, bool condition, std::string value) {
        if (condition)
            command.set_env(name, std::move(value));
        else
            command.remove_env(name);
    };
    set_when("VELMORA_SUPERVISED", true, "1");
    set_when("VELMORA_PARALLEL_TICK", parallel_tick, "1");
    set_when("VELMORA_DAB", entities.dab, "1");
    // The three tuning values follow the main switch: with `dab` off they are removed as well,
    // whatever numbers the settings hold.
    set_when("VELMORA_DAB_START_DISTANCE", entities.dab,
             std::to_string(entities.dab_start_distance));
    set_when("VELMORA_DAB_MAX_TICK_FREQ", entities.dab, std::to_string(entities.dab_max_tick_freq));
    set_when("VELMORA_DAB_ACTIVATION_DIST_MOD", entities.dab,
             std::to_string(entities.dab_activation_dist_mod));
    // Zero removes the variable and is not passed on as "0"; a limit of 8 goes in as "8".
    set_when("VELMORA_MAX_ENTITY_COLLISIONS", entities.max_collisions != 0,
             std::to_string(entities.max_collisions));
}

EngineLaunch engine_launch_from(const Settings& settings, const fs::path& program,
                                const fs::path& resources, const fs::path& dir) {
    // Filled by position, so the order must match the fields of EngineLaunch. The two booleans
    // stand side by side, and swapping them would still compile.
    return {program,
            resources,
            dir,
            settings.engine.low_memory,
            settings.engine.parallel_tick,
            settings.entities,
            transfer_limits_arg(settings.transfer)};
}

// Builds the command and its environment, takes the run leases when the program lies in a launcher
// cache, and spawns last. A failure at any earlier step returns before a process exists.
std::expected<RunningGame, core::Error> launch_engine(const EngineLaunch& launch) {
    auto command = engine_command(launch.program, launch.resources, launch.dir, launch.low_memory,
                                  launch.transfer_limits);
    if (!command)
        return std::unexpected(core::Error(
            fmt::format("{}: {}", launch.program.string(), absolute_error_text(command.error()))));
    // Completes the environment before the command is handed to read_game_args and to the spawn,
    // so both work from the same finished command.
    add_supervisor_environment(*command, launch.parallel_tick, launch.entities);

    auto program = make_absolute(launch.program);
    if (!program)
        return std::unexpected(core::Error(
            fmt::format("{}: {}", launch.program.string(), absolute_error_text(program.error()))));
    fs::path game_folder = program->parent_path();
    // A path such as "/" names no program and has no folder to look for a cache from.
    if (game_folder.empty() || !program->has_filename())
        return std::unexpected(
            core::Error(fmt::format("the game program {} has no folder", program->string())));
    {
        // Follows links, so that a game started through a linked folder is compared below under
        // its real one. If that fails the absolute path is kept, and a missing program is still
        // reported by the spawn.
        std::error_code ec;
        auto canonical = fs::canonical(game_folder, ec);
        if (!ec) game_folder = canonical;
    }

    RunningGame game;
    // A program outside a launcher cache skips this whole block and runs with the leases as
    // RunningGame starts them.
    if (auto holder = mod_package::find_launcher_cache(game_folder)) {
        auto server = make_absolute(launch.dir);
        if (!server)
            return std::unexpected(core::Error(
                fmt::format("{}: {}", launch.dir.string(), absolute_error_text(server.error()))));
        auto args = mod_package::read_game_args(*command);
        if (!args) return std::unexpected(core::Error(args.error().message));
        auto entries = mod_package::lease_folders(*program, *args, *holder, *server);
        if (!entries) return std::unexpected(core::Error(entries.error().message));
        // Marking applies to games strictly below the releases folder. With the cache at /c, a
        // game in /c/server-runtime/releases/7 is considered and one in /c/other is not.
        if (lies_below(game_folder, *holder / "server-runtime" / "releases")) {
            for (const auto& entry : *entries) {
                // Of the folders to lease, just the install entry for the game's own folder is
                // marked. The loop ends at the first match, and a failed marking stops the launch.
                if (!entry.install || !same_path(entry.path, game_folder)) continue;
                if (auto marked = mod_package::mark_installed(game_folder); !marked)
                    return std::unexpected(core::Error(
                        fmt::format("{}: {}", game_folder.string(), marked.error().message)));
                break;
            }
        }
        // Taken before the spawn, so there is no moment in which the game runs without its leases.
        auto leases = mod_package::take_run_leases(*program, *args, *holder, *server);
        if (!leases)
            return std::unexpected(
                core::Error(fmt::format("{}: {}", game_folder.string(), leases.error().text())));
        // The leases travel with the process in the returned record. If the spawn below fails,
        // `game` is destroyed on return and the leases with it.
        game.leases = std::move(*leases);
    }

    auto child = platform::Child::spawn(*command);
    if (!child)
        return std::unexpected(core::Error(fmt::format("{}: {}", launch.program.string(),
                                                       core::system_error_text(child.error()))));
    game.process = std::move(*child);
    return game;
}

}  // namespace velmora::server_launch
