// Running one command line, as words with the command word first, for the program's own
// command line, a script line or an MCP tool call: refuse what cannot run, carry out the
// tool's own commands, and send every other command to the game as one request line. It
// never prints.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "velmora/ctl/session.hpp"

namespace velmora::ctl {

[[nodiscard]] Outcome run_line(ControlSession& session, std::span<const std::string> words);

// SECONDS at `position` of the words, or the usage failure naming it with the usage line of
// the first word. The number is unchanged: callers apply their own floor.
[[nodiscard]] std::expected<double, CommandFailure> seconds_argument(
    std::span<const std::string> words, std::size_t position);

// A word refused before it can reach the game: one holding a control character (a line feed
// would make one command two request lines) or bytes that are not UTF-8. The message names
// the problem; none for a word that may be sent.
[[nodiscard]] std::optional<std::string> refused_word(std::string_view word);

}  // namespace velmora::ctl
