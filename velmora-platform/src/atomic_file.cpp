// Atomic replacement of a file through an exclusively created temporary sibling.
#include "velmora/platform/atomic_file.hpp"

#include <atomic>
#include <cstdint>
#include <string>

#include "velmora/core/try.hpp"

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> temporary_counter{0};

// A name already taken by something else is skipped this many times before giving up.
constexpr int temporary_name_tries = 64;

// The old file's permissions, so a replacement never widens or narrows who may read it.
std::optional<fs::perms> final_permissions(const fs::path& target,
                                           std::optional<fs::perms> permissions_if_new) {
    std::error_code ec;
    const auto status = fs::status(target, ec);
    if (!ec && fs::exists(status)) return status.permissions() & fs::perms::mask;
    return permissions_if_new;
}

std::expected<void, std::error_code> write_sync_close(DurableSteps& steps, File& file,
                                                      std::span<const std::byte> bytes) {
    VELMORA_TRY(steps.write(file, bytes));
    VELMORA_TRY(steps.sync(file));
    return file.close();
}

std::expected<void, std::error_code> fill_and_rename(DurableSteps& steps, File file,
                                                     const fs::path& temporary,
                                                     const fs::path& target,
                                                     std::span<const std::byte> bytes) {
    if (auto filled = write_sync_close(steps, file, bytes); !filled) {
        (void)file.close();
        (void)steps.unlink(temporary);
        return filled;
    }
    if (auto renamed = steps.rename(temporary, target); !renamed) {
        (void)steps.unlink(temporary);
        return renamed;
    }
    // Without this the rename may still be only in memory when the power goes.
    return steps.sync_folder(target.parent_path());
}

}  // namespace

fs::path next_temporary_sibling(const fs::path& target) {
    const std::uint64_t n = temporary_counter.fetch_add(1);
    // u8string keeps the name whole; a name that is not valid Unicode on Windows has already
    // been replaced by the path's own conversion.
    const auto name = target.filename().u8string();
    const std::string file_name = "." + std::string(name.begin(), name.end()) + "." +
                                  std::to_string(process_id()) + "." + std::to_string(n) + ".tmp";
    return target.parent_path() / fs::path(std::u8string(file_name.begin(), file_name.end()));
}

std::expected<void, std::error_code> replace_file_through(
    const fs::path& temporary, const fs::path& target, std::span<const std::byte> bytes,
    std::optional<fs::perms> permissions_if_new, DurableSteps& steps) {
    const auto mode = final_permissions(target, permissions_if_new);
    auto file = steps.create_exclusive(temporary, mode);
    if (!file && file.error() == std::errc::file_exists) {
        VELMORA_TRY(steps.unlink(temporary));
        file = steps.create_exclusive(temporary, mode);
    }
    if (!file) return std::unexpected(file.error());
    return fill_and_rename(steps, std::move(*file), temporary, target, bytes);
}

std::expected<void, std::error_code> write_file_atomically(
    const fs::path& target, std::span<const std::byte> bytes,
    std::optional<fs::perms> permissions_if_new, DurableSteps& steps) {
    const auto mode = final_permissions(target, permissions_if_new);
    for (int tries = 1;; ++tries) {
        const fs::path temporary = next_temporary_sibling(target);
        auto file = steps.create_exclusive(temporary, mode);
        if (file) return fill_and_rename(steps, std::move(*file), temporary, target, bytes);
        if (file.error() != std::errc::file_exists || tries == temporary_name_tries)
            return std::unexpected(file.error());
    }
}

std::expected<void, std::error_code> write_file_atomically(
    const fs::path& target, std::string_view text, std::optional<fs::perms> permissions_if_new,
    DurableSteps& steps) {
    return write_file_atomically(target, std::as_bytes(std::span(text.data(), text.size())),
                                 permissions_if_new, steps);
}

}  // namespace velmora::platform
