// Run leases on a launcher cache: shared locks on the folders a game run uses.
#include "velmora/mod_package/run_leases.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <algorithm>

#include "velmora/core/error.hpp"
#include "velmora/core/try.hpp"
#include "velmora/core/unreachable.hpp"

namespace velmora::mod_package {

namespace {

namespace fs = std::filesystem;

// Component-wise: is `path` `root` or below it.
bool is_inside(const fs::path& path, const fs::path& root) {
    // Comparing components and not text keeps "/x/cache2" out of "/x/cache". Links are not
    // followed, so callers pass resolved paths.
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// The four-iterator form also compares lengths, so a folder never equals its own parent.
bool same_path(const fs::path& a, const fs::path& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Keeps a folder from being listed twice; the entry added first stays, with its install value.
bool has_entry(const std::vector<LeaseFolder>& entries, const fs::path& path) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const LeaseFolder& e) { return same_path(e.path, path); });
}

// The candidate with its nearest existing folder made canonical and the missing rest kept.
std::expected<fs::path, HolderError> resolve_candidate(const fs::path& candidate) {
    // Climbs from the candidate until something exists. With only /c present, /c/homes/new goes to
    // /c/homes with rest "new", then to /c with rest "homes/new", and the result is the canonical
    // /c joined with that rest.
    fs::path existing = candidate;
    fs::path rest;
    for (;;) {
        std::error_code ec;
        (void)fs::status(existing, ec);
        if (!ec) {
            auto canonical = fs::canonical(existing, ec);
            if (ec) return std::unexpected(HolderError::from_code(ec));
            // Joining an empty rest would add a trailing separator, and with it an empty last
            // component that makes same_path fail.
            return rest.empty() ? canonical : canonical / rest;
        }
        // Only a missing path is a reason to climb; denied access, for example, ends the search
        // with its own error.
        if (ec != std::errc::no_such_file_or_directory)
            return std::unexpected(HolderError::from_code(ec));
        // Nothing is left to climb to, so the loop ends here with the not-found error and does not
        // spin.
        if (!existing.has_parent_path() || existing.parent_path() == existing)
            return std::unexpected(HolderError::from_code(ec));
        // The name goes in front of the rest, because the climb meets the components last to
        // first.
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
    }
}

// Unlike resolve_candidate, this fails when the path does not exist.
std::expected<fs::path, HolderError> canonical_of(const fs::path& path) {
    std::error_code ec;
    auto canonical = fs::canonical(path, ec);
    if (ec) return std::unexpected(HolderError::from_code(ec));
    return canonical;
}

struct Selection {
    std::vector<LeaseFolder> entries;
    std::optional<fs::path> home;  // the resolved home, when it is leased
};

// Only reads the file system. The entries come out as the program's folder, then game folder, home
// and resources, then the parents of all of these, each folder once.
std::expected<Selection, HolderError> select_folders(const fs::path& program, const GameArgs& args,
                                                     const fs::path& cache_root,
                                                     const fs::path& server_dir) {
    // Root and folders are all made canonical first, since is_inside and same_path compare
    // components and would miss a folder reached through a link.
    VELMORA_TRY_ASSIGN(auto root, canonical_of(cache_root));
    // A bare file name such as "velmora-client" has no folder to lease.
    if (!program.has_parent_path())
        return std::unexpected(
            HolderError::from_code(std::make_error_code(std::errc::invalid_argument)));
    VELMORA_TRY_ASSIGN(auto program_folder, canonical_of(program.parent_path()));

    // Looks at every component of the resolved path, so a version deep inside a .trash- folder is
    // refused as well.
    for (const auto& part : program_folder)
        if (part.string().starts_with(".trash-"))
            return std::unexpected(
                HolderError{std::make_error_code(std::errc::operation_not_permitted),
                            "launcher cache is being removed"});

    // A "target" component marks a development build unless the path starts with "versions":
    // work/target/release is no install, versions/target is one. A program outside the cache keeps
    // true.
    bool install = true;
    if (is_inside(program_folder, root)) {
        const auto relative = program_folder.lexically_relative(root);
        const bool under_versions = !relative.empty() && *relative.begin() == "versions";
        const bool has_target = std::any_of(relative.begin(), relative.end(),
                                            [](const fs::path& p) { return p == "target"; });
        if (!under_versions && has_target) install = false;
    }

    Selection selection;
    // Goes in without the is_inside test that the candidates below have to pass.
    selection.entries.push_back({program_folder, install});
    // The home must stay at index 1, which the loop below uses to recognise it.
    std::vector<fs::path> candidates{args.game_dir, args.home};
    for (const auto& arg : args.args)
        if (const auto* option = std::get_if<GameOption>(&arg);
            option && option->name == "--resources")
            candidates.push_back(server_dir / fs::path(option->value));
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        VELMORA_TRY_ASSIGN(auto resolved, resolve_candidate(candidates[i]));
        if (!is_inside(resolved, root)) continue;
        // Set before the duplicate check, so a home that is also the program's or game folder is
        // still recorded.
        if (i == 1) selection.home = resolved;
        if (!has_entry(selection.entries, resolved)) selection.entries.push_back({resolved, false});
    }

    // Fixed before the loop because parents are appended to the same vector. They need no walk of
    // their own, as the walk that found them goes on to the root.
    const std::size_t listed = selection.entries.size();
    for (std::size_t i = 0; i < listed; ++i) {
        // A copy, since push_back below may move the entries.
        fs::path folder = selection.entries[i].path;
        while (!same_path(folder, root) && folder.has_parent_path() &&
               folder.parent_path() != folder) {
            folder = folder.parent_path();
            // The root itself is not added as a parent; it is listed only when the program's
            // folder or a candidate is the root. From versions/1.0 the walk adds versions and
            // stops here.
            if (same_path(folder, root) || !is_inside(folder, root)) break;
            if (!has_entry(selection.entries, folder)) selection.entries.push_back({folder, false});
        }
    }
    return selection;
}

LeaseError unexpected_file(const fs::path& path) {
    return {LeaseError::Kind::unexpected_file, path, {}};
}

// Any drive kind but local is refused as unsupported, while failing to learn the kind is reported
// as a system error.
std::expected<void, LeaseError> check_lease_support(const platform::FolderHandle& handle) {
    auto kind = handle.drive_kind();
    if (!kind) return std::unexpected(LeaseError::from_system(kind.error()));
    if (*kind != platform::DriveKind::local)
        return std::unexpected(LeaseError{LeaseError::Kind::unsupported, {}, {}});
    return {};
}

// symlink_status does not follow links, so a link to a folder is refused too. A missing path
// passes, because open_lease_gate creates it next.
std::expected<void, LeaseError> check_real_folder(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return {};
        return std::unexpected(LeaseError::from_system(ec));
    }
    if (status.type() != fs::file_type::directory) return std::unexpected(unexpected_file(path));
    return {};
}

std::expected<platform::SharedFileLock, LeaseError> open_and_lock(
    const platform::FolderHandle& folder, const std::string& name) {
    // A file that already exists is the normal case: lease files outlive their runs, and two runs
    // may create the same one at once. Being in use is told by the lock, not by the file being
    // there.
    if (auto created = folder.create_child_file(name);
        !created && created.error() != std::errc::file_exists)
        return std::unexpected(LeaseError::from_system(created.error()));
    auto lock = platform::SharedFileLock::open_and_lock(folder, name);
    if (!lock) {
        // The error carries the bare file name and not a full path, so its text reads "gate is an
        // unexpected file or link".
        if (platform::is_link_refusal(lock.error()) || lock.error() == std::errc::is_a_directory)
            return std::unexpected(unexpected_file(name));
        return std::unexpected(LeaseError::from_system(lock.error()));
    }
    return std::move(*lock);
}

std::expected<std::shared_ptr<LeaseGate>, LeaseError> open_lease_gate(const fs::path& cache_root) {
    // Has to come before canonical, which would resolve a link and hide it.
    VELMORA_TRY(check_real_folder(cache_root));
    std::error_code ec;
    fs::create_directories(cache_root, ec);
    if (ec) return std::unexpected(LeaseError::from_system(ec));
    const auto canonical = fs::canonical(cache_root, ec);
    if (ec) return std::unexpected(LeaseError::from_system(ec));
    auto root = platform::FolderHandle::open(canonical);
    if (!root) return std::unexpected(LeaseError::from_system(root.error()));
    // Checked before run-leases is made, so an unsupported drive does not get that folder.
    VELMORA_TRY(check_lease_support(*root));
    // Whatever already has this name is accepted here and judged by open_child, which refuses a
    // link.
    if (auto made = root->make_child_folder(run_leases_folder_name);
        !made && made.error() != std::errc::file_exists)
        return std::unexpected(LeaseError::from_system(made.error()));
    auto leases = root->open_child(run_leases_folder_name);
    if (!leases) {
        if (platform::is_link_refusal(leases.error()))
            return std::unexpected(unexpected_file(canonical / run_leases_folder_name));
        return std::unexpected(LeaseError::from_system(leases.error()));
    }
    // A launcher holding the gate exclusively makes this fail as busy, before any folder lease is
    // tried.
    VELMORA_TRY_ASSIGN(auto gate, open_and_lock(*leases, std::string(gate_file_name)));
    return std::make_shared<LeaseGate>(LeaseGate{std::move(*leases), std::move(gate)});
}

// Only absolute paths without "." or ".." components are opened, so the path names the folder
// literally.
std::expected<platform::FolderHandle, LeaseError> open_folder_nofollow(const fs::path& path) {
    if (!path.is_absolute()) return std::unexpected(unexpected_file(path));
    for (const auto& part : path.relative_path())
        if (part == "." || part == "..") return std::unexpected(unexpected_file(path));
    auto folder = platform::FolderHandle::open_nofollow(path);
    if (!folder) return std::unexpected(LeaseError::from_system(folder.error()));
    return std::move(*folder);
}

// The file name comes from the identity of the opened folder and not from its path, so runs that
// reach one folder by different paths meet at the same lease file.
std::expected<RunLease, LeaseError> take_folder_lease(const std::shared_ptr<LeaseGate>& gate,
                                                      const platform::FolderHandle& folder) {
    // The gate's check covered only the cache root; a folder below it can be on another drive.
    VELMORA_TRY(check_lease_support(folder));
    auto identity = folder.identity();
    if (!identity) return std::unexpected(LeaseError::from_system(identity.error()));
    auto name = lease_file_name(*identity);
    VELMORA_TRY_ASSIGN(auto lock, open_and_lock(gate->folder, name));
    // Each lease shares the gate, so the gate stays locked until the last lease is gone.
    return RunLease(gate, std::move(lock), std::move(name));
}

}  // namespace

std::string LeaseError::text() const {
    switch (kind) {
        case Kind::busy:
            return "another process is using this folder";
        case Kind::unsupported:
            return "this filesystem does not support runtime leases";
        case Kind::unexpected_file:
            return fmt::format("{} is an unexpected file or link", path.string());
        case Kind::io:
            return core::system_error_text(code);
    }
    return {};
}

// Only a refused lock becomes busy, so that a full disk or denied access is not blamed on another
// process.
LeaseError LeaseError::from_system(std::error_code code) {
    if (platform::is_lock_refusal(code)) return {Kind::busy, {}, code};
    return {Kind::io, {}, code};
}

std::string lease_file_name(const platform::FileIdentity& identity) {
    // The colon keeps pairs apart: 1 and 23 give "1:23", 12 and 3 give "12:3".
    const auto text = fmt::format("{}:{}", identity.volume, identity.index);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        VELMORA_UNREACHABLE("SHA-256 is not available");
    std::string hex;
    // Two digits per byte keep leading zeros, so 10 becomes "0a" and the name is always 64
    // characters long.
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

std::optional<fs::path> find_launcher_cache(const fs::path& program_folder) {
    std::error_code ec;
    fs::path folder = fs::canonical(program_folder, ec);
    // A folder that cannot be resolved is searched by its path as given.
    if (ec) folder = program_folder;
    for (;;) {
        // Not following links means that a link named run-leases is passed over and the climb goes
        // on.
        const auto status = fs::symlink_status(folder / run_leases_folder_name, ec);
        if (!ec && status.type() == fs::file_type::directory) {
            auto canonical = fs::canonical(folder, ec);
            return ec ? folder : canonical;
        }
        if (!folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
        folder = folder.parent_path();
    }
}

// Creates and locks nothing, so it can be called without starting a run.
std::expected<std::vector<LeaseFolder>, HolderError> lease_folders(const fs::path& program,
                                                                   const GameArgs& args,
                                                                   const fs::path& cache_root,
                                                                   const fs::path& server_dir) {
    VELMORA_TRY_ASSIGN(auto selection, select_folders(program, args, cache_root, server_dir));
    return std::move(selection.entries);
}

std::expected<std::vector<RunLease>, LeaseError> take_run_leases(const fs::path& program,
                                                                 const GameArgs& args,
                                                                 const fs::path& cache_root,
                                                                 const fs::path& server_dir) {
    // Comes before the gate, so a refused selection leaves the cache untouched. Only the error's
    // code is carried over; its message is lost.
    auto selection = select_folders(program, args, cache_root, server_dir);
    if (!selection) return std::unexpected(LeaseError::from_system(selection.error().code));
    // Taken before the home is created, so a run refused at the gate adds no folders to the cache.
    VELMORA_TRY_ASSIGN(auto gate, open_lease_gate(cache_root));
    if (selection->home) {
        // A fresh cache may not have the engine home yet; the engine would make it anyway.
        std::error_code ec;
        // exists clears ec for a path that is merely missing. When ec is set the answer is
        // unknown, so nothing is created and the open below decides.
        if (!fs::exists(*selection->home, ec) && !ec) {
            fs::create_directories(*selection->home, ec);
            if (ec) return std::unexpected(LeaseError::from_system(ec));
        }
    }
    // An early return from the loop destroys this vector, which gives up the leases taken so far
    // and, with them, the gate.
    std::vector<RunLease> leases;
    for (const auto& entry : selection->entries) {
        VELMORA_TRY_ASSIGN(auto folder, open_folder_nofollow(entry.path));
        VELMORA_TRY_ASSIGN(auto lease, take_folder_lease(gate, folder));
        leases.push_back(std::move(lease));
    }
    return leases;
}

std::expected<void, HolderError> mark_installed(const fs::path& folder) {
    const fs::path marker = folder / ".installed";
    // Used for a missing marker and again after a removal. If another process creates the file in
    // between, an empty regular file is as good as our own and counts as success.
    auto create = [&]() -> std::expected<void, HolderError> {
        auto created = platform::create_new_file(marker);
        if (created) return {};
        if (created.error() != std::errc::file_exists)
            return std::unexpected(HolderError::from_code(created.error()));
        std::error_code ec;
        const auto status = fs::symlink_status(marker, ec);
        if (!ec && status.type() == fs::file_type::regular && fs::file_size(marker, ec) == 0 && !ec)
            return {};
        return std::unexpected(
            HolderError{std::make_error_code(std::errc::operation_not_permitted),
                        fmt::format("{} is not an empty regular file", marker.string())});
    };
    std::error_code ec;
    const auto status = fs::symlink_status(marker, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return create();
        return std::unexpected(HolderError::from_code(ec));
    }
    switch (status.type()) {
        case fs::file_type::symlink:
            // The link goes, never what it points at.
            if (!fs::remove(marker, ec) || ec) return std::unexpected(HolderError::from_code(ec));
            return create();
        // Refused explicitly, because fs::remove would delete an empty folder.
        case fs::file_type::directory:
            return std::unexpected(
                HolderError{std::make_error_code(std::errc::operation_not_permitted),
                            fmt::format("{} is not a regular file", marker.string())});
        case fs::file_type::regular: {
            const auto size = fs::file_size(marker, ec);
            if (ec) return std::unexpected(HolderError::from_code(ec));
            // A marker that is already right is left untouched.
            if (size == 0) return {};
            if (!fs::remove(marker, ec) || ec) return std::unexpected(HolderError::from_code(ec));
            return create();
        }
        // Sockets, pipes and devices end up here and are left in place.
        default:
            return std::unexpected(
                HolderError{std::make_error_code(std::errc::operation_not_permitted),
                            fmt::format("{} is not a regular file", marker.string())});
    }
}

}  // namespace velmora::mod_package
