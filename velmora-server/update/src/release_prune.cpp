// Deleting old release folders: every folder of `releases` but the current, the previous, the
// one the program runs from and the newest `keep` others.
#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "velmora/core/error.hpp"
#include "velmora/core/path_text.hpp"
#include "velmora/platform/exclusive_file_lock.hpp"
#include "velmora/platform/executable_path.hpp"
#include "velmora/platform/folder_handle.hpp"
#include "velmora/server/update/release_layout.hpp"
#include "velmora/server/update/release_root_lock.hpp"
#include "velmora/server/update/release_version.hpp"

namespace velmora::server::update {
namespace {

namespace fs = std::filesystem;

// Whether `path` lies inside `folder`, component by component.
bool lies_inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

}  // namespace

PruneResult ReleaseLayout::prune_old(std::uint32_t keep) const {
    std::optional<fs::path> running;
    if (const auto program = platform::executable_path()) {
        std::error_code ec;
        auto canonical = fs::canonical(*program, ec);
        if (!ec) running = std::move(canonical);
    }
    return prune_old(keep, running);
}

PruneResult ReleaseLayout::prune_old(std::uint32_t keep,
                                     const std::optional<fs::path>& running) const {
    PruneResult result;
    // Held while pruning, so no install starts meanwhile; a lock file that can't be opened
    // stops nothing, as before there was one.
    const auto lock = platform::ExclusiveFileLock::try_lock(root / release_root_lock_name);
    if (!lock && lock.error().kind == platform::ExclusiveFileLock::Failure::Kind::held_elsewhere) {
        result.other_update = true;
        return result;
    }
    const auto current = current_version();
    if (!current) return result;
    const auto previous = previous_version();

    struct Candidate {
        std::string name;
        fs::path path;
    };
    std::vector<Candidate> candidates;
    std::error_code ec;
    // The folder is opened too, so each entry can be opened without following it: that tells
    // a junction from a folder where the library's file types can't.
    const auto releases = platform::FolderHandle::open(root / "releases");
    fs::directory_iterator it(root / "releases", ec);
    for (; releases && !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        const auto status = it->symlink_status(entry_ec);
        if (entry_ec || status.type() != fs::file_type::directory) continue;
        auto name = core::path_text(it->path().filename());
        if (name.starts_with('.') || name == *current || name == previous) continue;
        if (!releases->open_child(name)) continue;
        if (running) {
            const auto folder = fs::canonical(it->path(), entry_ec);
            if (!entry_ec && lies_inside(*running, folder)) continue;
        }
        candidates.push_back({std::move(name), it->path()});
    }
    std::ranges::sort(candidates, [](const Candidate& a, const Candidate& b) {
        return release_sorts_before(a.name, b.name);
    });
    for (std::size_t i = keep; i < candidates.size(); ++i) {
        fs::remove_all(candidates[i].path, ec);
        if (ec) {
            result.failures.push_back(
                fmt::format("{} ({})", candidates[i].name, core::system_error_text(ec)));
        } else {
            result.deleted.push_back(std::move(candidates[i].name));
        }
    }
    return result;
}

std::string log_release_prune(const std::vector<std::string>& deleted,
                              const std::vector<std::string>& failures) {
    std::vector<std::string> parts;
    if (!deleted.empty()) {
        parts.push_back(fmt::format("Deleted old releases: {}", fmt::join(deleted, ", ")));
    }
    if (!failures.empty()) {
        parts.push_back(fmt::format("Couldn't delete old releases: {}", fmt::join(failures, ", ")));
    }
    return fmt::format("{}", fmt::join(parts, ". "));
}

std::string log_release_prune(const PruneResult& pruned) {
    if (pruned.other_update) return "Old releases are kept while another update is under way";
    return log_release_prune(pruned.deleted, pruned.failures);
}

}  // namespace velmora::server::update
