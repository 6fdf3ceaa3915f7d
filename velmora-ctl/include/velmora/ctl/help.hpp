// velmora-ctl's help texts, built from the command table: the general help listing every
// command by group, and the usage text of one command. The entry prints them unchanged.
#pragma once

#include <string>

#include "velmora/ctl/commands.hpp"

namespace velmora::ctl::commands {

[[nodiscard]] std::string general_help();
[[nodiscard]] std::string command_usage(const CommandSpec& row);

// The text with its first character in upper case (the full mapping: one character may
// become several).
[[nodiscard]] std::string capitalize_first(std::string_view text);

// Words of `text` (split at Unicode white space) filled into lines of at most 78 bytes, a
// longer word standing alone; every line ends with a line feed.
[[nodiscard]] std::string reflow(std::string_view text);

}  // namespace velmora::ctl::commands
