// The entry of velmora-ctl: the global options, the one ControlSession of the run, and the
// dispatch to a help text, the MCP server, a script or one command line. Every outcome is one
// JSON value and a line feed on `out`; the exit code tells its kind.
#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace velmora::ctl {

// `words` are the program's words without its own name.
[[nodiscard]] int main_entry(std::span<const std::string> words, std::FILE* out, std::FILE* err);

}  // namespace velmora::ctl
