// Every step that makes a file durable (creating, writing, syncing, renaming, linking,
// unlinking, making folders) goes through this one interface. The system's own steps serve
// the programs; a test puts a wrapper in between that fails or ends the process at the N-th
// step, and then checks that what is on disk is the state before or the state after.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

#include "velmora/platform/file.hpp"

namespace velmora::platform {

class DurableSteps {
  public:
    virtual ~DurableSteps() = default;

    // The operating system's own steps; shared, stateless and safe from any thread.
    [[nodiscard]] static DurableSteps& system();

    // File::create_exclusive: never opens or follows anything already at `path`.
    [[nodiscard]] virtual std::expected<File, std::error_code> create_exclusive(
        const std::filesystem::path& path, std::optional<std::filesystem::perms> mode) = 0;
    // Writes every byte.
    [[nodiscard]] virtual std::expected<void, std::error_code> write(
        File& file, std::span<const std::byte> bytes) = 0;
    // Flushes the file's data and metadata to storage.
    [[nodiscard]] virtual std::expected<void, std::error_code> sync(File& file) = 0;
    // Flushes a folder's entries (a rename or a link into it) to storage; "" is the current
    // folder. Where the system cannot do that for folders it does nothing.
    [[nodiscard]] virtual std::expected<void, std::error_code> sync_folder(
        const std::filesystem::path& folder) = 0;
    // Puts `from` in place of `to` in one step, replacing whatever file `to` names.
    [[nodiscard]] virtual std::expected<void, std::error_code> rename(
        const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Moves `from` to `to` only where nothing is at `to` (file_exists otherwise), in one step.
    [[nodiscard]] virtual std::expected<void, std::error_code> rename_no_replace(
        const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Gives the file at `existing` the second name `to`; file_exists when anything is there.
    [[nodiscard]] virtual std::expected<void, std::error_code> link(
        const std::filesystem::path& existing, const std::filesystem::path& to) = 0;
    // Removes one name (a link itself, never what it points to); not a folder.
    [[nodiscard]] virtual std::expected<void, std::error_code> unlink(
        const std::filesystem::path& path) = 0;
    // Creates one folder (file_exists when anything is there) with `mode` less the umask.
    [[nodiscard]] virtual std::expected<void, std::error_code> make_folder(
        const std::filesystem::path& path, std::filesystem::perms mode) = 0;
};

// Passes every step on to another DurableSteps; wrappers override the steps they watch.
class ForwardingSteps : public DurableSteps {
  public:
    explicit ForwardingSteps(DurableSteps& inner) : inner_(inner) {}

    std::expected<File, std::error_code> create_exclusive(
        const std::filesystem::path& path, std::optional<std::filesystem::perms> mode) override {
        return inner_.create_exclusive(path, mode);
    }
    std::expected<void, std::error_code> write(File& file,
                                               std::span<const std::byte> bytes) override {
        return inner_.write(file, bytes);
    }
    std::expected<void, std::error_code> sync(File& file) override { return inner_.sync(file); }
    std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder) override {
        return inner_.sync_folder(folder);
    }
    std::expected<void, std::error_code> rename(const std::filesystem::path& from,
                                                const std::filesystem::path& to) override {
        return inner_.rename(from, to);
    }
    std::expected<void, std::error_code> rename_no_replace(
        const std::filesystem::path& from, const std::filesystem::path& to) override {
        return inner_.rename_no_replace(from, to);
    }
    std::expected<void, std::error_code> link(const std::filesystem::path& existing,
                                              const std::filesystem::path& to) override {
        return inner_.link(existing, to);
    }
    std::expected<void, std::error_code> unlink(const std::filesystem::path& path) override {
        return inner_.unlink(path);
    }
    std::expected<void, std::error_code> make_folder(const std::filesystem::path& path,
                                                     std::filesystem::perms mode) override {
        return inner_.make_folder(path, mode);
    }

  private:
    DurableSteps& inner_;
};

}  // namespace velmora::platform
