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

namespace velmora::server_launch {

// `import FILE`: reads the one named file (relative to the working folder, not `dir`),
// converts it and writes <dir>/server.toml from the commented template, then prints
// "Wrote {target}" to `out`. Never replaces or empties an existing server.toml, also not one
// that appears while the import runs. The new file is readable by its owner only: it holds
// any secret of the imported file, and later edits keep its permissions.
[[nodiscard]] std::expected<void, std::string> import_server_properties(
    const std::filesystem::path& dir, std::span<const std::string> args, std::ostream& out = std::cout);

}  // namespace velmora::server_launch
