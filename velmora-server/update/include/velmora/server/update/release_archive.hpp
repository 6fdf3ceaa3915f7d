// Release archives: downloaded into the root's `downloads` while hashed, and unpacked into a
// release folder of their own beside the installed ones. Switching `current` comes after.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "velmora/platform/durable_steps.hpp"
#include "velmora/server/update/release_layout.hpp"
#include "velmora/server/update/release_lookup.hpp"

namespace velmora::server::update {

// downloads/<asset>, kept only when its SHA-256 is the release's; nothing is left of a
// download that fails.
[[nodiscard]] std::expected<std::filesystem::path, std::string> download_release_archive(
    const CodeHost& host, const std::filesystem::path& root, const ReleaseInfo& release,
    platform::DurableSteps& steps = platform::DurableSteps::system());

// Unpacks a .zip, .tar.gz or .tgz archive as releases/<version> (the folder that holds the
// program), linked to the shared game files; gives that folder. A release of the same name
// that is not in use is replaced, and kept should the replacement fail.
[[nodiscard]] std::expected<std::filesystem::path, std::string> install_release_archive(
    const ReleaseLayout& layout, const std::filesystem::path& archive, std::string_view version,
    platform::DurableSteps& steps = platform::DurableSteps::system());

// Finishes or undoes an install that stopped half-way: a release moved aside comes back
// unless its replacement is in place, and staging folders go. Run before each install and
// when a server starts.
void recover_release_installs(const ReleaseLayout& layout);

}  // namespace velmora::server::update
