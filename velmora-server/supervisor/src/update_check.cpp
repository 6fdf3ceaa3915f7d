// The update check: one look-up per round, logged only when the newer release changes.
#include "velmora/server/supervisor/update_check.hpp"

#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "velmora/platform/detached_thread.hpp"
#include "velmora/platform/process.hpp"
#include "velmora/server/update/release_version.hpp"

namespace velmora::server::supervisor {

// Compares the release found on the code host with the installed version and keeps the newer one,
// or nothing, in the update status. start_update_check decides whether this happens at all, and
// its detached thread waits a minute before the first look-up and six hours between later ones.
// That thread holds its own share of the state and its own copy of the host, so neither depends on
// the caller staying alive.
void check_for_update(ServerState& state, const update::CodeHost& host) {
    const auto& layout = state.release();
    if (!layout) return;
    const auto release = update::find_release(host, std::nullopt);
    const auto installed = layout->current_version();
    // A failed look-up leaves the status alone, so an earlier announcement stays.
    if (!release || !installed) return;
    std::optional<std::string> announce;
    if (update::is_update_available(release->version, *installed)) announce = release->version;
    const auto before = state.update_status_snapshot().available;
    if (announce && announce != before)
        state.log("INFO", fmt::format("Velmora {} is out (this server runs {}): `velmora-server "
                                      "update` installs it, and goes back by itself if it "
                                      "doesn't start",
                                      release->version, *installed));
    // This also runs with nothing to announce, which clears the entry once the installed version
    // has caught up.
    state.change_update_status([&](UpdateStatus& update) { update.available = announce; });
}

void update_check_rounds(ServerState& state, const update::CodeHost& host, std::uint64_t rounds) {
    auto& clock = state.clock();
    clock.sleep_for(std::chrono::seconds(60));
    for (std::uint64_t round = 0; round < rounds; ++round) {
        // Three rounds sleep 60 seconds, 6 hours and 6 hours: the first round has had its wait
        // already.
        if (round > 0) clock.sleep_for(std::chrono::hours(6));
        check_for_update(state, host);
    }
}

void update_check_thread(std::shared_ptr<ServerState> state, update::CodeHost host) {
    for (;;) update_check_rounds(*state, host, UINT64_MAX);
}

bool update_check_turned_off(const std::optional<std::string>& value) {
    // Unset, empty and "0" leave the check on; other values turn it off, even "false".
    return value && !value->empty() && *value != "0";
}

bool start_update_check(const std::shared_ptr<ServerState>& state, const update::CodeHost& host) {
    if (!state->release()) return false;
    if (update_check_turned_off(platform::get_env("VELMORA_NO_UPDATE_CHECK"))) return false;
    // A thread that can't start is skipped: the server runs without its announcements.
    return platform::start_detached_thread("update-check", platform::standard_thread_stack,
                                           [state, host] { update_check_thread(state, host); })
        .has_value();
}

}  // namespace velmora::server::supervisor
