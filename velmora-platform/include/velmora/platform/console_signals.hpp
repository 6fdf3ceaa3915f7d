// Console control events: Ctrl-C, Ctrl-Break, the console window closing, logoff and
// shutdown on Windows (SetConsoleCtrlHandler); SIGINT elsewhere reported as Ctrl-C, SIGTERM
// and SIGHUP (the terminal closed) as Ctrl-Break.
#pragma once

#include <cstdint>
#include <expected>
#include <system_error>

namespace velmora::platform {

inline constexpr std::uint32_t console_ctrl_c = 0;
inline constexpr std::uint32_t console_ctrl_break = 1;
inline constexpr std::uint32_t console_close = 2;
inline constexpr std::uint32_t console_logoff = 5;
inline constexpr std::uint32_t console_shutdown = 6;

// Takes the event code; true means handled. On Windows it runs on a thread of the system's
// own and may wait; elsewhere it runs inside a signal handler, so it may only touch atomics
// (and end the process with _Exit).
using ConsoleEventHandler = bool (*)(std::uint32_t event);

// Adds the handler; it stays registered until the process ends. One handler per process.
[[nodiscard]] std::expected<void, std::error_code> install_console_event_handler(
    ConsoleEventHandler handler);

}  // namespace velmora::platform
