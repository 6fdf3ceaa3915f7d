// The update and rollback commands, and the switch they hand over: asked of a running
// server and followed through its status, or done here under the instance lock.
#include "update_command.hpp"

#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "api_client.hpp"
#include "velmora/core/try.hpp"
#include "velmora/server/backups/backup.hpp"
#include "velmora/server/supervisor/instance_lock.hpp"
#include "velmora/server/update/release_archive.hpp"
#include "velmora/server/update/release_root_lock.hpp"
#include "velmora/server/update/release_version.hpp"
#include "velmora/server_launch/engine_discovery.hpp"
#include "velmora/server_launch/prepared_files.hpp"
#include "velmora/server_launch/quoted_text.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 86400 s is one day; parse_timeout_seconds accepts it and refuses 86401.
constexpr std::uint64_t max_timeout = 86400;
constexpr auto default_timeout = 300s;
// Bounds a single request, not the update: the POST and every status poll get 60 s each, while the
// user's timeout travels in the request body.
constexpr auto api_read_timeout = 60s;

const char* const no_layout =
    "this velmora-server wasn't installed by install.sh or install.ps1 (no releases/ and current "
    "around it): update it the way you installed it";
const char* const no_current = "the installer's `current` points at no release";

// Reads the status leniently: a missing, negative or mistyped "finished", or a status that is no
// object, counts as 0. A server that has reported no finished update therefore starts from 0, and
// the first larger number is news.
std::uint64_t finished_of(const nlohmann::json& status) {
    const auto update = status.is_object() ? status.find("update") : status.end();
    if (update == status.end() || !update->is_object()) return 0;
    const auto finished = update->find("finished");
    return finished != update->end() && finished->is_number_unsigned()
               ? finished->get<std::uint64_t>()
               : 0;
}

// An absent or non-string member reads as "". A status without "phase" thus matches neither
// "running" nor "stopping", and the loop below keeps polling instead of throwing.
std::string text_member(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return "";
    const auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : "";
}

// Here the server does the switching and this side only asks and watches: it notes the last
// finished update, posts the request, polls until a newer one shows, then reports its result.
// After a failed update it also waits to see whether the game came back.
std::expected<void, std::string> switch_through_api(const ApiClient& api,
                                                    const std::string& version,
                                                    std::chrono::seconds timeout,
                                                    std::ostream& out) {
    // Must come before the POST. Read afterwards, `before` could already include this very update
    // if it ended quickly, and the loop would then wait for a number that never comes.
    auto status = api.request("GET", "/api/v1/status", std::nullopt, api_read_timeout);
    if (!status) return std::unexpected(status.error().message);
    const auto before = finished_of(*status);
    auto asked = api.request("POST", "/api/v1/update",
                             nlohmann::json{{"tag", version}, {"timeout", timeout.count()}},
                             api_read_timeout);
    if (!asked) {
        // The client passes on the "error" text of a reply as its message, so a server without the
        // update route is recognised by these exact words.
        if (asked.error().message == "no such endpoint")
            return std::unexpected(
                "the running server is older than updates: stop it, then run `velmora-server "
                "update` again");
        return std::unexpected(asked.error().message);
    }
    out << "Restarting the server on " << version << std::flush;
    // The user's timeout plus an hour for the rest of the work: with the default 300 s the wait
    // ends after 3900 s. The steady clock keeps changes of the system time out of it.
    const auto deadline = std::chrono::steady_clock::now() + timeout + 3600s;
    for (;;) {
        std::this_thread::sleep_for(500ms);
        status = api.request("GET", "/api/v1/status", std::nullopt, api_read_timeout);
        if (!status) return std::unexpected(status.error().message);
        // The status still carries the result of earlier updates, so the number is compared with
        // the one from before the POST: if that was 4, another 4 means keep waiting and 5 ends the
        // loop. Tested ahead of the deadline, so a result seen in the last poll still counts.
        if (finished_of(*status) > before) break;
        if (std::chrono::steady_clock::now() > deadline) {
            out << '\n';
            return std::unexpected(
                "no word from the server about the update; `velmora-server logs` shows where it "
                "is");
        }
        out << '.' << std::flush;
    }
    // `update` points into `status`, which the second loop overwrites. `text` is a copy taken now,
    // so the message outlives those polls. The member is an object here, since finished_of gives 0
    // for anything else and 0 is never above `before`.
    const auto& update = (*status)["update"];
    const auto text = text_member(update, "last");
    // Only a JSON true is success; a missing "ok", or a 1 in its place, takes the failure path.
    if (update.contains("ok") && update["ok"] == true) {
        out << '\n' << text << '\n';
        return {};
    }
    // The update failed, but the game may still be starting again. Waiting for a settled phase
    // lets the error say whether players can get back in.
    auto phase = text_member(*status, "phase");
    // A second, separate limit of 300 s. Running out of it is no error of its own: the loop just
    // ends and the update's message is returned without the note about the game.
    const auto give_up = std::chrono::steady_clock::now() + 300s;
    while (phase != "running" && phase != "stopping" &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(500ms);
        out << '.' << std::flush;
        status = api.request("GET", "/api/v1/status", std::nullopt, api_read_timeout);
        if (!status) return std::unexpected(status.error().message);
        phase = text_member(*status, "phase");
    }
    out << '\n';
    if (phase == "running") return std::unexpected(fmt::format("{}. The game is up again.", text));
    return std::unexpected(text);
}

// The switch with no server running. The order carries the guarantees: take the lock, back up the
// world, switch, check that the game starts, and go back if it doesn't. Old releases are pruned
// last, so a failed attempt removes none of them.
std::expected<void, std::string> switch_here(const fs::path& dir,
                                             const update::ReleaseLayout& layout,
                                             const std::string& version, std::ostream& out) {
    // Taken before the switch, because afterwards the layout names the new release; the way back
    // and the messages need the old one.
    const auto old = layout.current_version();
    if (!old) return std::unexpected(no_current);
    // Always under the lock, server.toml or not, so `run` can't start half-way.
    auto lock = supervisor::InstanceLock::try_acquire(dir);
    if (!lock) return std::unexpected(lock.error().message);
    server_launch::Settings settings;
    std::string backup_note;
    std::string stopped_note;
    std::error_code ec;
    // A folder without server.toml gets no backup, and the default `settings` then serve the game
    // check and the pruning. Both notes stay empty and vanish from the final message.
    if (fs::is_regular_file(dir / "server.toml", ec)) {
        auto loaded = server_launch::Settings::load(dir);
        if (!loaded) return std::unexpected(loaded.error().message);
        settings = std::move(*loaded);
        // The backup is made before `current` moves, so a failure here returns with the installed
        // release untouched.
        auto name = backups::backup_file_name(std::chrono::system_clock::now(),
                                              backups::before_backup_label(version));
        if (!name) return std::unexpected(name.error().message);
        if (auto made = backups::create_backup(dir, settings.world.name, *name); !made)
            return std::unexpected(made.error().message);
        backup_note = fmt::format(" The world is backed up in backups/{}.", *name);
        stopped_note = " The server is stopped: `velmora-server start` runs the new version.";
    }
    // Also read ahead of switch_to, so switch_back can restore both names as they were, including
    // the case of no previous release.
    const auto prev = layout.previous_version();
    if (auto switched = layout.switch_to(version); !switched) return switched;
    // Holds the failure of either step, finding the program or checking it, so both go through the
    // same way back below.
    std::expected<void, core::Error> starts;
    if (auto program = server_launch::find_game_program(settings, dir, layout.root); !program)
        starts = std::unexpected(program.error());
    else
        starts = server_launch::check_game_starts(*program);
    if (!starts) {
        // If going back fails too, that error is returned instead of the reason the game didn't
        // start, since the layout is then the more pressing problem. The backup made above stays
        // in place either way.
        if (auto back = layout.switch_back(*old, prev); !back) return back;
        return std::unexpected(fmt::format("stayed on {}: {}", *old, starts.error().message));
    }
    out << fmt::format("Switched from {} to {}.{}{} `velmora-server rollback` goes back to {}.\n",
                       *old, version, backup_note, stopped_note, *old);
    // Reached only once the new release has passed its check. What pruning reports is printed if
    // there is anything to say, and doesn't change the command's success.
    const auto pruned = layout.prune_old(settings.updates.keep);
    if (const auto line = update::log_release_prune(pruned); !line.empty()) out << line << ".\n";
    return {};
}

}  // namespace

// Takes plain decimal digits with one optional leading plus: "+90" gives 90 s. "", "+", "-5",
// "1.5", " 5" and "0" are all refused.
std::expected<std::chrono::seconds, std::string> parse_timeout_seconds(std::string_view text) {
    auto digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t value = 0;
    // Six digits at most keep the value at or below 999999, so the sum in the loop can't overflow.
    // Leading zeros count: "000300" is 300, while "0000300" is refused. The plus is already gone
    // and isn't counted.
    bool ok = !digits.empty() && digits.size() <= 6;
    // "300" builds up as 3, 30, 300. A bad character clears `ok` for good, so "12x" stops at 12
    // and is refused below.
    for (const char c : digits) {
        if (c < '0' || c > '9') ok = false;
        if (ok) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!ok || value < 1 || value > max_timeout)
        return std::unexpected(fmt::format("--timeout needs a number of seconds up to {} (got {})",
                                           max_timeout, server_launch::quote_text(text)));
    return std::chrono::seconds(value);
}

// ApiClient::open has three outcomes: an error, no server, or a client. An error ends the command
// rather than counting as "no server", so a server that is up but can't be reached isn't switched
// underneath.
std::expected<void, std::string> update_running_server(const fs::path& dir,
                                                       const update::ReleaseLayout& layout,
                                                       const std::string& version,
                                                       std::chrono::seconds timeout,
                                                       std::ostream& out) {
    auto api = ApiClient::open(dir);
    if (!api) return std::unexpected(api.error().message);
    if (*api) return switch_through_api(**api, version, timeout, out);
    return switch_here(dir, layout, version, out);
}

// Parses the options, settles on an archive (downloaded or handed in), installs it beside the
// current release under the root lock, then leaves the switch to update_running_server. With
// --check it ends after the lookup and changes nothing.
std::expected<void, std::string> cli_update(const fs::path& dir, std::span<const std::string> args,
                                            const std::optional<update::ReleaseLayout>& layout,
                                            const update::CodeHost& host, std::ostream& out) {
    bool json = false;
    bool check = false;
    std::optional<std::string> version;
    std::optional<fs::path> given_archive;
    auto timeout = default_timeout;
    // A repeated option overrides the earlier one. The word after a value option is taken whatever
    // it looks like, so `--version --check` asks for a release named "--check".
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& arg = args[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--check") {
            check = true;
        } else if (arg == "--version" || arg == "--archive" || arg == "--timeout") {
            if (i + 1 == args.size()) return std::unexpected(fmt::format("{} needs a value", arg));
            const auto& value = args[++i];
            if (arg == "--version") {
                version = value;
            } else if (arg == "--archive") {
                given_archive = fs::path(value);
            } else {
                VELMORA_TRY_ASSIGN(timeout, parse_timeout_seconds(value));
            }
        } else {
            return std::unexpected(fmt::format("update: unknown option {}", arg));
        }
    }
    if (given_archive && check)
        return std::unexpected("--check looks at GitHub's releases: drop --archive");
    // The archive's own file name isn't used to work out a version, so the caller has to give one.
    if (given_archive && !version)
        return std::unexpected("--archive needs --version NAME: the release name to install it as");
    if (!layout) return std::unexpected(no_layout);
    const auto installed = layout->current_version();
    if (!installed) return std::unexpected(no_current);

    // Both branches fill these in. `downloaded` records who owns the archive: a fetched one is
    // deleted after the install, a file the user handed in is left alone.
    fs::path archive;
    std::string install_as;
    bool downloaded = false;
    std::optional<update::ReleaseRootLock> root_lock;
    if (!given_archive) {
        VELMORA_TRY_ASSIGN(const auto release, update::find_release(host, version));
        const bool available = update::is_update_available(release.version, *installed);
        // The strings go through dump(), which adds the quotes and escapes; the members keep this
        // order. With no release to go back to, the end reads "previous":null.
        if (check && json) {
            const auto previous = layout->previous_version();
            out << fmt::format(
                "{{\"available\":{},\"installed\":{},\"newest\":{},\"previous\":{}}}\n",
                available ? "true" : "false", nlohmann::json(*installed).dump(),
                nlohmann::json(release.version).dump(),
                previous ? nlohmann::json(*previous).dump() : "null");
            return {};
        }
        if (check) {
            if (available)
                out << fmt::format(
                    "Velmora {} is out; this server runs {}. `velmora-server update` installs "
                    "it.\n",
                    release.version, *installed);
            else
                out << fmt::format("Up to date: {} (the newest release is {}).\n", *installed,
                                   release.version);
            return {};
        }
        // Only without --version: a named release goes on even when it is older than the installed
        // one.
        if (!version && !available) {
            out << fmt::format("Already on the newest release ({}).\n", *installed);
            return {};
        }
        // Taken before the download, which already writes below the root. It moves into the outer
        // optional because `taken` ends with this block, while the lock must hold until the
        // install is done.
        VELMORA_TRY_ASSIGN(auto taken, update::ReleaseRootLock::try_take(layout->root));
        root_lock.emplace(std::move(taken));
        // A notice only; the older release is installed all the same.
        if (update::is_newer_release(*installed, release.version))
            out << fmt::format(
                "{} is older than {}, which this server runs: installing it as a "
                "rollback.\n",
                release.version, *installed);
        out << fmt::format("Downloading Velmora {} ({})...\n", release.version, release.asset)
            << std::flush;
        VELMORA_TRY_ASSIGN(archive, update::download_release_archive(host, layout->root, release));
        install_as = release.version;
        downloaded = true;
    } else {
        archive = *given_archive;
        install_as = *version;
        // Nothing vouches for a file handed in: say so before it is installed and run.
        out << fmt::format("Installing {} as {}: its digest and signature are not checked.\n",
                           archive.string(), install_as);
    }
    if (install_as == *installed) {
        out << fmt::format("Already on {}.\n", install_as);
        return {};
    }
    // The download branch already holds the lock; only the path of a handed-in archive still has
    // to take it.
    if (!root_lock) {
        VELMORA_TRY_ASSIGN(auto taken, update::ReleaseRootLock::try_take(layout->root));
        root_lock.emplace(std::move(taken));
    }
    // The result is looked at only after the downloaded archive is removed, so a failed install
    // doesn't leave the download behind.
    auto installed_at = update::install_release_archive(*layout, archive, install_as);
    if (downloaded) {
        std::error_code ec;
        // Failing to delete the archive is ignored; it must not hide how the install went.
        fs::remove(archive, ec);
    }
    VELMORA_TRY(installed_at);
    // The switch is the running server's or takes the instance lock: no more of the root's
    // shared names are used.
    root_lock.reset();
    return update_running_server(dir, *layout, install_as, timeout, out);
}

// Finds the release used before and sends it down the same path as an update, so a rollback with
// no server running also gets the world backup, the game check and the return on failure.
std::expected<void, std::string> cli_rollback(const fs::path& dir,
                                              std::span<const std::string> args,
                                              const std::optional<update::ReleaseLayout>& layout,
                                              std::ostream& out) {
    auto timeout = default_timeout;
    if (!args.empty()) {
        // Exactly one pair is allowed: a bare `--timeout`, or anything after its value, gets this
        // same message.
        if (args.size() != 2 || args[0] != "--timeout")
            return std::unexpected("rollback takes only --timeout SECONDS");
        VELMORA_TRY_ASSIGN(timeout, parse_timeout_seconds(args[1]));
    }
    if (!layout) return std::unexpected(no_layout);
    const auto version = layout->previous_version();
    if (!version)
        return std::unexpected(
            "no release to go back to: this install hasn't been updated, or the one before is "
            "gone");
    return update_running_server(dir, *layout, *version, timeout, out);
}

// Supplies the detected layout, the built-in host and standard output. A layout that wasn't found
// is passed on as it is, and cli_update reports it after reading the options. Text errors become
// core::Error here.
std::expected<int, core::Error> update_command(const fs::path& dir,
                                               std::span<const std::string> args) {
    auto done = cli_update(dir, args, update::ReleaseLayout::detect(), update::CodeHost::built_in(),
                           std::cout);
    if (!done) return std::unexpected(core::Error(done.error()));
    return 0;
}

std::expected<int, core::Error> rollback_command(const fs::path& dir,
                                                 std::span<const std::string> args) {
    auto done = cli_rollback(dir, args, update::ReleaseLayout::detect(), std::cout);
    if (!done) return std::unexpected(core::Error(done.error()));
    return 0;
}

}  // namespace velmora::server::cli
