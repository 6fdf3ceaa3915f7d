// What `service install` registers, as text: the task's name from the folder, the program it
// starts, and the three definitions (the Windows task's XML, the systemd user unit, the
// launchd agent). Pure functions, so every system's form is checked on any system.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"

namespace velmora::server::cli {

// "velmora-server-{}" with the folder's name folded to lower-case ASCII letters, digits and
// inner "-" ("My World!" gives velmora-server-my-world; nothing left gives "server").
[[nodiscard]] std::string logon_task_name(const std::filesystem::path& canonical_folder);

// "&", "<" and ">" as entities; quotes stay.
[[nodiscard]] std::string xml_escape(std::string_view text);

// What a definition holds besides the system's own words.
struct LogonTask {
    std::string name;     // logon_task_name
    std::string folder;   // the canonical server folder, as text
    std::string program;  // the program the task starts
    std::string user;     // Windows: the user id the task runs as; --system units: the user
};

// The Task Scheduler's definition (schema 1.2), one element a line, line feeds only.
[[nodiscard]] std::string logon_task_xml(const LogonTask& task);

// UTF-16 little-endian with a byte-order mark, as the Task Scheduler reads its XML. Bytes
// that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string utf16le_with_bom(std::string_view utf8);

// A systemd unit running the server in the folder: a user unit started at login, or with
// `system` a unit for the machine's start that runs as task.user. Refuses a folder or program
// holding a line break, which no unit line can carry.
[[nodiscard]] std::expected<std::string, core::Error> systemd_unit(const LogonTask& task,
                                                                   bool system);

// A launchd property list running the server in the folder: a login agent, or with `system`
// a daemon that runs as task.user.
[[nodiscard]] std::string launchd_plist(const LogonTask& task, bool system);

// The program a task should start: velmora-server on PATH if there is one, else this program,
// through the release layout's `current` link when it runs from the release in use there, so
// the task follows release switches.
[[nodiscard]] std::expected<std::filesystem::path, core::Error> logon_task_program();
// The same choice from a PATH value and the running program's path.
[[nodiscard]] std::filesystem::path logon_task_program_from(std::string_view path_variable,
                                                            const std::filesystem::path& program);

}  // namespace velmora::server::cli
