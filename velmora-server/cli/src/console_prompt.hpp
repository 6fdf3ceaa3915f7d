// Questions on the console for commands that set things up: a line with a default, and a
// yes-or-no. When nobody is at a terminal they take their default at once and print nothing.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace velmora::server::cli {

// "{question} [{default}]: " (or "{question}: " with no default); the answer trimmed, or the
// default for an empty or unreadable line.
[[nodiscard]] std::string prompt_line(std::istream& in, std::ostream& out, bool interactive,
                                      std::string_view question, std::string_view fallback);

// "{question} (Y/n)" or "(y/N)"; yes exactly when the answer starts with y or Y.
[[nodiscard]] bool prompt_yes_no(std::istream& in, std::ostream& out, bool interactive,
                                 std::string_view question, bool fallback);

}  // namespace velmora::server::cli
