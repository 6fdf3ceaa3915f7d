// The command line of velmora-server: the server folder from --dir, the command word, and
// the one place where a failed command is printed.
#pragma once

#include <string>
#include <vector>

namespace velmora::server::cli {

// The arguments after the program name; gives the exit code (0, 1, or 2 for a --dir
// without a folder).
[[nodiscard]] int server_main(std::vector<std::string> args);

}  // namespace velmora::server::cli
