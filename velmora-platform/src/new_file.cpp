// Writing files that must not exist yet: straight into place, or whole through a link.
#include "velmora/platform/new_file.hpp"

#include "velmora/core/try.hpp"
#include "velmora/platform/atomic_file.hpp"

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {

constexpr int temporary_name_tries = 64;

// Creates `path` exclusively and fills it; removes it again when filling fails.
std::expected<void, std::error_code> create_and_fill(DurableSteps& steps, const fs::path& path,
                                                     std::optional<fs::perms> mode,
                                                     std::span<const std::byte> bytes) {
    VELMORA_TRY_ASSIGN(File file, steps.create_exclusive(path, mode));
    auto filled = [&]() -> std::expected<void, std::error_code> {
        VELMORA_TRY(steps.write(file, bytes));
        VELMORA_TRY(steps.sync(file));
        return file.close();
    }();
    if (!filled) {
        (void)file.close();
        (void)steps.unlink(path);
    }
    return filled;
}

bool means_no_hard_links(std::error_code error) {
    return error == std::errc::operation_not_permitted ||
           error == std::errc::operation_not_supported || error == std::errc::not_supported ||
           error == std::errc::function_not_supported;
}

}  // namespace

std::expected<void, std::error_code> write_new_private_file(const fs::path& path,
                                                            std::span<const std::byte> bytes,
                                                            DurableSteps& steps) {
    return create_and_fill(steps, path, owner_only_permissions, bytes);
}

std::expected<void, std::error_code> write_new_file(const fs::path& target,
                                                    std::span<const std::byte> bytes,
                                                    std::optional<fs::perms> mode,
                                                    DurableSteps& steps) {
    // A temporary left by a crashed process that had the same id is not the target: it takes
    // the next name, so file_exists below always means the target.
    fs::path temporary;
    for (int tries = 1;; ++tries) {
        temporary = next_temporary_sibling(target);
        auto filled = create_and_fill(steps, temporary, mode, bytes);
        if (filled) break;
        if (filled.error() != std::errc::file_exists) return filled;
        if (tries == temporary_name_tries)
            return std::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
    }
    auto linked = steps.link(temporary, target);
    (void)steps.unlink(temporary);
    if (linked) return steps.sync_folder(target.parent_path());
    if (!means_no_hard_links(linked.error())) return linked;
    VELMORA_TRY(create_and_fill(steps, target, mode, bytes));
    return steps.sync_folder(target.parent_path());
}

}  // namespace velmora::platform
