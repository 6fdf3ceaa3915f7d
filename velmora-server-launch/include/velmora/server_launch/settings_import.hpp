// Taking over a folder that ran a vanilla server: its server.properties becomes a fresh
// server.toml. The conversion itself is Settings::from_server_properties (the owned keys go
// into their sections, every other key that differs from the game's default into
// [properties]); this is the `import FILE` command around it.
#pragma once

#include <expected>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include "velmora/core/error.hpp"

namespace velmora::server_launch {

// `import FILE`: reads the one named file (relative to the working folder, not `dir`),
// converts it and writes <dir>/server.toml from the commented template, then prints
// "Wrote {target}" to `out`. Never replaces or empties an existing server.toml, also not one
// that appears while the import runs. The new file is readable by its owner only: it holds
// any secret of the imported file, and later edits keep its permissions.
[[nodiscard]] std::expected<void, core::Error> import_server_properties(
    const std::filesystem::path& dir, std::span<const std::string> args,
    std::ostream& out = std::cout);

// Writes a new server.toml (or any file that must not replace one): the text goes to a
// temporary sibling readable by its owner only, which is linked into place only where
// nothing is, so a crash never leaves half a file and nothing existing is ever emptied.
// file_exists when something (a dangling link included) is already at `target`.
[[nodiscard]] std::expected<void, std::error_code> write_new_server_toml(
    const std::filesystem::path& target, std::string_view text);

}  // namespace velmora::server_launch
