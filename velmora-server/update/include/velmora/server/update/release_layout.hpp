// A release layout: a root folder holding `releases/<version>/` and a `current` link, from
// which the program runs, and `previous`, the release a rollback goes back to. Nothing here
// takes a lock: callers make sure only one of them switches or prunes at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::server::update {

// What a prune did: the release folders deleted and, for each it could not delete,
// "name (system error)"; both in the order they were tried.
struct PruneResult {
    std::vector<std::string> deleted;
    std::vector<std::string> failures;
    // Another update held the release root, and may have just installed a release that is not
    // current yet: nothing was pruned.
    bool other_update = false;
};

struct ReleaseLayout {
    std::filesystem::path root;

    // The layout of the running program.
    [[nodiscard]] static std::optional<ReleaseLayout> detect();

    // root/releases/<version>, a plain join.
    [[nodiscard]] std::filesystem::path release_dir(std::string_view version) const;
    // The folder name `current` resolves to; none when it is missing or dangling.
    [[nodiscard]] std::optional<std::string> current_version() const;
    // The version named in `previous`, when that release folder exists.
    [[nodiscard]] std::optional<std::string> previous_version() const;
    // Points `current` at the release; the release that was current becomes `previous`.
    [[nodiscard]] std::expected<void, std::string> switch_to(std::string_view version) const;
    // Undoes a switch: `current` back to the release, `previous` set to `previous` (removed
    // when none).
    [[nodiscard]] std::expected<void, std::string> switch_back(
        std::string_view version, const std::optional<std::string>& previous) const;
    // Deletes the oldest release folders beyond `keep`, never the current or the previous
    // release, a dot folder, a link, or the folder the running program is in; nothing while
    // another update holds the root's lock.
    [[nodiscard]] PruneResult prune_old(std::uint32_t keep) const;
    // The same with the running program's canonical path given (none: unknown).
    [[nodiscard]] PruneResult prune_old(std::uint32_t keep,
                                        const std::optional<std::filesystem::path>& running) const;
};

// The layout a program at `program` runs from: present when the program's canonical path is
// root/releases/<version>/<program> and the root holds a `current` folder link.
[[nodiscard]] std::optional<ReleaseLayout> release_root_of(const std::filesystem::path& program);

// The program's file name inside a release folder.
[[nodiscard]] std::string release_program_name();

// The line a prune's caller prints: "Deleted old releases: ..." and "Couldn't delete old
// releases: ...", empty parts left out; empty when nothing was tried.
[[nodiscard]] std::string log_release_prune(const std::vector<std::string>& deleted,
                                            const std::vector<std::string>& failures);
// The same for a whole result; "Old releases are kept while another update is under way" when
// another update held the root.
[[nodiscard]] std::string log_release_prune(const PruneResult& pruned);

}  // namespace velmora::server::update
