// The update thread's steps, each failure worded "Not updated: ..." as the update's result.
#include "velmora/server/api/update_thread.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "velmora/server/update/release_archive.hpp"
#include "velmora/server/update/release_root_lock.hpp"
#include "velmora/server/update/release_version.hpp"

namespace velmora::server::api {

// Runs one update from start to end: find the newest release, stop if it is already installed,
// take the root lock, download, unpack, then ask for the switch. Each early exit reports through
// `finish_update`; the successful path doesn't, and ends by handing the version to
// `request_switch`.
void update_thread(const update::ReleaseLayout& layout, const std::shared_ptr<ServerState>& state,
                   std::chrono::seconds timeout, const update::CodeHost& host) {
    const auto fail = [&](const std::string& error) {
        state->finish_update(false, fmt::format("Not updated: {}", error));
    };
    // Without a current version this is empty text, which goes into the comparison below.
    const auto installed = layout.current_version().value_or("");
    const auto release = update::find_release(host, std::nullopt);
    if (!release) return fail(release.error());
    if (!update::is_update_available(release->version, installed))
        return state->finish_update(true, "Already on the newest release");
    // Held until the install is done: a `velmora-server update` may be using the same names.
    const auto root_lock = update::ReleaseRootLock::try_take(layout.root);
    if (!root_lock) return fail(root_lock.error());
    state->change_update_status([&](UpdateStatus& update) {
        update.busy = fmt::format("Downloading {} ({})", release->version, release->asset);
    });
    const auto archive = update::download_release_archive(host, layout.root, *release);
    if (!archive) return fail(archive.error());
    const auto installed_at = update::install_release_archive(layout, *archive, release->version);
    std::error_code ec;
    // Removed before the install result is looked at, so the archive goes after a failed install
    // too. An error in removing it is ignored and doesn't fail the update.
    std::filesystem::remove(*archive, ec);
    if (!installed_at) return fail(installed_at.error());
    state->request_switch(release->version, timeout);
}

}  // namespace velmora::server::api
