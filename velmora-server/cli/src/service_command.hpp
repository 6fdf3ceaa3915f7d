// `velmora-server service install|uninstall|print [--system]`: makes the server folder start
// by itself, with the system's own service manager: a Task Scheduler task at logon on Windows,
// a launchd agent on macOS, a systemd unit elsewhere (user units; --system for the machine).
#pragma once

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "velmora/core/error.hpp"

namespace velmora::server::cli {

enum class ServiceManager { systemd, launchd, task_scheduler };

// The one this system has.
[[nodiscard]] ServiceManager system_service_manager();

[[nodiscard]] std::expected<int, core::Error> cli_service(const std::filesystem::path& dir,
                                                          std::span<const std::string> words,
                                                          std::ostream& out,
                                                          ServiceManager manager);

// Runs schtasks with the arguments, its output on our console; a non-zero exit is a failure
// naming the command line and the exit code.
[[nodiscard]] std::expected<void, core::Error> run_schtasks(const std::vector<std::string>& args);

}  // namespace velmora::server::cli
