// Folder links: a junction made by the command interpreter's `mklink /J` on Windows, and a
// directory symbolic link elsewhere.
#include "velmora/platform/folder_link.hpp"

#include <string>

#include "velmora/core/path_text.hpp"
#include "velmora/core/try.hpp"
#include "velmora/platform/process.hpp"
#include "velmora/platform/system_conventions.hpp"

namespace velmora::platform {
namespace {

FolderLinkError system_failure(std::error_code code) {
    return {code.message(), code};
}

#ifdef _WIN32
// Both paths are quoted before anything starts, so a path cmd can't take never launches a process.
// The junction counts as made only if cmd starts, can be waited for and exits with success.
std::expected<void, FolderLinkError> make_junction(const std::filesystem::path& link,
                                                   const std::filesystem::path& target) {
    VELMORA_TRY_ASSIGN(const auto quoted_link, quote_for_cmd(link));
    VELMORA_TRY_ASSIGN(const auto quoted_target, quote_for_cmd(target));
    ProcessLaunch launch;
    launch.program = command_interpreter();
    // cmd parses its own line: /S keeps the quotes around the mklink command as written.
    launch.windows_arg_line = "/D /S /C \"mklink /J " + quoted_link + " " + quoted_target + "\"";
    // mklink's success line is dropped, while its complaint still reaches our own stderr, since
    // the returned error carries only the exit status.
    launch.stdin_mode = StreamMode::null;
    launch.stdout_mode = StreamMode::null;
    launch.stderr_mode = StreamMode::inherit;
    // Without a console of our own, cmd would open a window.
    if (!has_own_console_window()) launch.creation_flags = create_no_window;
    auto child = Child::spawn(launch);
    if (!child) return std::unexpected(system_failure(child.error()));
    const auto status = child->wait();
    if (!status) return std::unexpected(system_failure(status.error()));
    if (!status->success()) {
        // The error_code stays empty here because no system call failed, so callers must test the
        // expected itself, not the code.
        const auto how = status->code ? "exit code " + std::to_string(*status->code)
                                      : "signal " + std::to_string(status->signal);
        return std::unexpected(FolderLinkError{"mklink /J failed (" + how + ")", {}});
    }
    return {};
}
#endif

}  // namespace

// For the path C:\My Files the result is "C:\My Files", quotes included. Nothing is escaped: a
// path that quotes can't protect is refused instead.
std::expected<std::string, FolderLinkError> quote_for_cmd(const std::filesystem::path& path) {
    const auto text = core::path_text(path);
    if (!core::path_is_unicode(path)) {
        return std::unexpected(FolderLinkError{text + ": not a path cmd can take", {}});
    }
    // cmd expands %NAME% even between double quotes, and a quote inside the path would end the
    // quoting early.
    if (text.find_first_of("%\"") != std::string::npos) {
        return std::unexpected(FolderLinkError{
            text + ": a folder whose path holds % or \" can't be linked; move the server elsewhere",
            {}});
    }
    return "\"" + text + "\"";
}

std::expected<void, FolderLinkError> make_folder_link(const std::filesystem::path& link,
                                                      const std::filesystem::path& target) {
#ifdef _WIN32
    return make_junction(link, target);
#else
    std::error_code ec;
    // The standard call takes the target first and the link second, the reverse of this function.
    std::filesystem::create_directory_symlink(target, link, ec);
    if (ec) return std::unexpected(system_failure(ec));
    return {};
#endif
}

}  // namespace velmora::platform
