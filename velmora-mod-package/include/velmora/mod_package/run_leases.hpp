// Run leases on a launcher cache: while the game runs from a cache, every folder the run uses
// has an empty lease file in the cache's run-leases folder, held open under a shared lock,
// and so does the cache's gate file. A launcher that wants to remove or replace cached folders
// takes those files exclusively and so learns that a run is using them; this side learns that
// the cache is being changed when its own shared lock is refused. Also the .installed marker
// of a game install.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "velmora/mod_package/game_args.hpp"
#include "velmora/mod_package/holder_error.hpp"
#include "velmora/platform/folder_handle.hpp"

namespace velmora::mod_package {

inline constexpr std::string_view run_leases_folder_name = "run-leases";
inline constexpr std::string_view gate_file_name = "gate";

struct LeaseFolder {
    std::filesystem::path path;
    bool install = false;  // the game program's own folder, when it is not a development build
    friend bool operator==(const LeaseFolder&, const LeaseFolder&) = default;
};

struct LeaseError {
    enum class Kind { busy, unsupported, unexpected_file, io };
    Kind kind = Kind::io;
    std::filesystem::path path;  // for unexpected_file
    std::error_code code;        // for io

    [[nodiscard]] std::string text() const;
    [[nodiscard]] static LeaseError from_system(std::error_code code);
};

// The open run-leases folder and its share-locked gate file; shared by the leases taken
// through it and released with the last of them.
struct LeaseGate {
    platform::FolderHandle folder;
    platform::SharedFileLock gate;
};

class RunLease {
  public:
    RunLease(std::shared_ptr<LeaseGate> gate, platform::SharedFileLock lock, std::string name)
        : gate_(std::move(gate)), lock_(std::move(lock)), name_(std::move(name)) {}
    [[nodiscard]] const std::string& file_name() const { return name_; }

  private:
    std::shared_ptr<LeaseGate> gate_;  // declared first: dropped after the lease file's lock
    platform::SharedFileLock lock_;
    std::string name_;
};

// The launcher cache above a game program's folder: the first folder, the program's own
// folder first, that holds a real folder (no link) named run-leases; made canonical when
// possible. None when there is none.
[[nodiscard]] std::optional<std::filesystem::path> find_launcher_cache(
    const std::filesystem::path& program_folder);

// The folders a game run uses that lie in the cache, in the order they are leased.
[[nodiscard]] std::expected<std::vector<LeaseFolder>, HolderError> lease_folders(
    const std::filesystem::path& program, const GameArgs& args,
    const std::filesystem::path& cache_root, const std::filesystem::path& server_dir);

// Leases every folder of lease_folders. A home inside the cache that does not exist yet is
// created first, so a fresh cache can start. On a failure the leases taken are released.
[[nodiscard]] std::expected<std::vector<RunLease>, LeaseError> take_run_leases(
    const std::filesystem::path& program, const GameArgs& args,
    const std::filesystem::path& cache_root, const std::filesystem::path& server_dir);

// Makes sure `folder`/.installed is an empty regular file; a link there is removed (not its
// target) and a file with content is replaced.
[[nodiscard]] std::expected<void, HolderError> mark_installed(const std::filesystem::path& folder);

// The lease file name of a folder: lowercase hex SHA-256 of "{volume}:{index}".
[[nodiscard]] std::string lease_file_name(const platform::FileIdentity& identity);

}  // namespace velmora::mod_package
