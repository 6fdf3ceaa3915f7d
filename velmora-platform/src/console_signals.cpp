// Console control events on Windows and SIGINT, SIGTERM and SIGHUP elsewhere, passed to one
// installed handler.
#include "velmora/platform/console_signals.hpp"

#include <atomic>
#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace velmora::platform {

namespace {
std::atomic<ConsoleEventHandler> installed{nullptr};

#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD event) {
    const auto handler = installed.load();
    return handler != nullptr && handler(static_cast<std::uint32_t>(event)) ? TRUE : FALSE;
}
#else
void on_signal(int signal_number) {
    const int saved = errno;
    if (const auto handler = installed.load())
        (void)handler(signal_number == SIGINT ? console_ctrl_c : console_ctrl_break);
    errno = saved;
}
#endif
}  // namespace

std::expected<void, std::error_code> install_console_event_handler(ConsoleEventHandler handler) {
    installed.store(handler);
#ifdef _WIN32
    if (!SetConsoleCtrlHandler(on_console_event, TRUE))
        return std::unexpected(
            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
#else
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // Restart interrupted reads, so the console reader does not see spurious errors.
    action.sa_flags = SA_RESTART;
    // A closed terminal (SIGHUP) asks for a stop as SIGTERM does, rather than ending us.
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
        if (sigaction(signal_number, &action, nullptr) != 0)
            return std::unexpected(std::error_code(errno, std::system_category()));
#endif
    return {};
}

}  // namespace velmora::platform
