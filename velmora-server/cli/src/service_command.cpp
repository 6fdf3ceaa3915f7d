// The service command. Each manager gets its definition written where it looks for it, then
// its own tool (schtasks, launchctl, systemctl) is run with our console as its output, so its
// messages reach the operator before ours.
#include "service_command.hpp"

#include <array>
#include <ostream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logon_task.hpp"
#include "velmora/core/path_text.hpp"
#include "velmora/core/try.hpp"
#include "velmora/platform/atomic_file.hpp"
#include "velmora/platform/new_file.hpp"
#include "velmora/platform/process.hpp"
#include "velmora/platform/random.hpp"
#include "velmora/platform/system_conventions.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server::cli {
namespace {

namespace fs = std::filesystem;
using Done = std::expected<void, core::Error>;

// The result converts to an std::expected of whatever value type, so functions that return a path,
// a text, a number or nothing can all end with it.
std::unexpected<core::Error> fail(std::string message) {
    return std::unexpected(core::Error(std::move(message)));
}

// A status without a code means the process was ended by a signal. A negative code is shown as
// 32-bit hex, the usual form of Windows status codes: -1073741510 becomes 0xc000013a. Without the
// cast the minus sign would stay in the hex text.
std::string exit_status_text(const platform::ExitStatus& status) {
    if (!status.code) return fmt::format("signal: {}", status.signal);
    if (*status.code < 0)
        return fmt::format("exit code: 0x{:x}", static_cast<std::uint32_t>(*status.code));
    return fmt::format("exit code: {}", *status.code);
}

// A tool of the service manager, found on PATH as the system would find it.
std::expected<fs::path, std::error_code> find_tool(std::string_view name) {
    const std::string file = platform::executable_file_name(name);
    std::error_code ec;
    for (const auto& entry :
         platform::search_path_entries(platform::get_env("PATH").value_or(""))) {
        // An empty entry joined with the file name would give a relative path, and so a lookup in
        // the current folder.
        if (entry.empty()) continue;
        const fs::path candidate = fs::path(entry) / file;
        // The first match in PATH order wins. A folder that is missing or can't be read sets ec
        // and counts as no match, so the search goes on.
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
}

// Runs the tool and waits for it; `quiet` discards what it prints (for a step whose refusal
// is expected, like stopping what isn't running).
Done run_tool(std::string_view name, const std::vector<std::string>& args, bool quiet = false) {
    // Failures to find, start or wait for the tool all end up in status and share one message
    // below. status begins with the lookup error; when the program was found, that placeholder
    // holds an empty code and is replaced by the result of spawn or wait.
    auto program = find_tool(name);
    std::expected<platform::ExitStatus, std::error_code> status =
        std::unexpected(program ? std::error_code() : program.error());
    if (program) {
        platform::ProcessLaunch launch;
        launch.program = *program;
        launch.args = args;
        // Input stays connected even when quiet, and the two outputs go the same way, so quiet
        // hides the error text of the tool too.
        launch.stdin_mode = platform::StreamMode::inherit;
        launch.stdout_mode = quiet ? platform::StreamMode::null : platform::StreamMode::inherit;
        launch.stderr_mode = launch.stdout_mode;
        // On Windows, a console tool started by a process without a console would otherwise open a
        // window of its own.
        if (!platform::has_own_console_window()) launch.creation_flags = platform::create_no_window;
        auto child = platform::Child::spawn(launch);
        if (!child)
            status = std::unexpected(child.error());
        else
            status = child->wait();
    }
    if (!status) return fail(fmt::format("{}: {}", name, status.error().message()));
    // The tool ran but refused. Its arguments are quoted in the message, as in "`schtasks /Run /TN
    // NAME` failed (exit code: 1)", unlike the failure above, which names just the tool and the
    // reason.
    if (!status->success())
        return fail(fmt::format("`{} {}` failed ({})", name, fmt::join(args, " "),
                                exit_status_text(*status)));
    return {};
}

// Filled in stages: cli_service sets the name, the folder and the system flag, then task_install
// or definition adds the program, and the user where one is needed, just before the text is
// generated. Uninstalling needs no more than the first stage.
struct Service {
    LogonTask task;
    // For systemd and launchd this picks the machine-wide folder over the one of the user, so
    // uninstall needs the same flag as install. Without it, it looks in the other folder and
    // doesn't find the definition.
    bool system = false;
};

// --- Windows: a task at logon ---

std::expected<std::string, core::Error> windows_user_id() {
    const auto user = platform::get_env("USERNAME");
    if (!user) return fail("USERNAME is not set");
    const auto domain = platform::get_env("USERDOMAIN");
    return domain && !domain->empty() ? *domain + "\\" + *user : *user;
}

// Completes the task, writes its XML to a temporary file, has schtasks create the task from it,
// deletes the file and starts the task. A failure before the file is written leaves nothing
// behind; a failure of the last step leaves the task installed.
std::expected<int, core::Error> task_install(Service& service, std::ostream& out) {
    VELMORA_TRY_ASSIGN(service.task.user, windows_user_id());
    VELMORA_TRY_ASSIGN(const auto program, logon_task_program());
    service.task.program = core::path_text(program);
    // A name of its own, created exclusively: nothing planted at a guessable path in the
    // shared temporary folder is read by the scheduler or written through.
    std::array<std::byte, 8> random{};
    // A failure ends the install, because the array would still be all zeros and the file name
    // would no longer be unpredictable.
    if (auto filled = platform::fill_os_random(random); !filled)
        return fail(fmt::format("random: {}", filled.error().message()));
    std::string suffix;
    // Two digits for each byte, leading zero included, so 8 bytes always give 16 characters.
    for (const auto b : random) suffix += fmt::format("{:02x}", static_cast<unsigned>(b));
    std::error_code ec;
    const fs::path temporary = fs::temp_directory_path(ec);
    if (ec) return fail(fmt::format("the temporary folder: {}", ec.message()));
    const fs::path file = temporary / (service.task.name + "-" + suffix + ".xml");
    // UTF-16 kept as raw bytes in a std::string. It contains zero bytes, so its size() must be
    // used and not a C string length.
    const std::string bytes = utf16le_with_bom(logon_task_xml(service.task));
    if (auto written =
            platform::write_new_file(file, std::as_bytes(std::span(bytes.data(), bytes.size())),
                                     fs::perms::owner_read | fs::perms::owner_write);
        !written)
        return fail(fmt::format("{}: {}", core::path_text(file), written.error().message()));
    // /F replaces a task of the same name, so installing again updates it. The result is kept and
    // tested after the removal below, so the temporary file goes away whether or not schtasks
    // succeeded.
    const auto created =
        run_schtasks({"/Create", "/TN", service.task.name, "/XML", core::path_text(file), "/F"});
    // The outcome in ec is not looked at: a file left over doesn't make the install fail.
    fs::remove(file, ec);
    VELMORA_TRY(created);
    // The logon trigger won't fire before the next logon, so the task is started by hand this
    // once.
    VELMORA_TRY(run_schtasks({"/Run", "/TN", service.task.name}));
    out << fmt::format("Installed the task {}: the server starts when you log in, and now.\n",
                       service.task.name);
    return 0;
}

std::expected<int, core::Error> task_uninstall(const Service& service, std::ostream& out) {
    (void)run_tool("schtasks", {"/End", "/TN", service.task.name}, true);
    // Unlike the /End before it, this result counts: a task that can't be deleted is reported. /F
    // skips the question schtasks would ask.
    VELMORA_TRY(run_schtasks({"/Delete", "/TN", service.task.name, "/F"}));
    out << fmt::format("Removed the task {}.\n", service.task.name);
    return 0;
}

// --- systemd and launchd: a definition file ---

// The user --system runs the server as: whoever ran sudo, else the current user.
std::expected<std::string, core::Error> unix_user() {
    // The order matters: under sudo, USER usually names root, so SUDO_USER has to be tried first.
    // An empty variable is passed over like an unset one.
    for (const char* name : {"SUDO_USER", "USER", "LOGNAME"})
        if (auto user = platform::get_env(name); user && !user->empty()) return *user;
    return fail("USER is not set");
}

std::expected<fs::path, core::Error> home_folder() {
    const auto home = platform::get_env("HOME");
    // An empty HOME is refused because the paths built on it would be relative and end up under
    // the current folder.
    if (!home || home->empty()) return fail("HOME is not set");
    return fs::path(*home);
}

std::expected<fs::path, core::Error> systemd_unit_path(const Service& service) {
    const std::string file = service.task.name + ".service";
    if (service.system) return fs::path("/etc/systemd/system") / file;
    // User units live under the configuration folder the user's manager reads.
    if (const auto config = platform::get_env("XDG_CONFIG_HOME");
        config && fs::path(*config).is_absolute())
        return fs::path(*config) / "systemd" / "user" / file;
    // Reached when XDG_CONFIG_HOME is unset, empty or relative; a relative value is ignored, as
    // the XDG rules ask.
    VELMORA_TRY_ASSIGN(const auto home, home_folder());
    return home / ".config" / "systemd" / "user" / file;
}

std::expected<fs::path, core::Error> launchd_plist_path(const Service& service) {
    const std::string file = service.task.name + ".plist";
    // launchd starts what is in LaunchDaemons with the machine, and what is in LaunchAgents when a
    // user logs in.
    if (service.system) return fs::path("/Library/LaunchDaemons") / file;
    VELMORA_TRY_ASSIGN(const auto home, home_folder());
    return home / "Library" / "LaunchAgents" / file;
}

// Produces the text without writing it, so print shows what install would write. It stores the
// user and the program in service on the way, which is why service isn't const.
std::expected<std::string, core::Error> definition(ServiceManager manager, Service& service) {
    // The user is looked up for --system alone: the manager of a user already runs its services as
    // that user.
    if (service.system) {
        VELMORA_TRY_ASSIGN(service.task.user, unix_user());
    }
    VELMORA_TRY_ASSIGN(const auto program, logon_task_program());
    service.task.program = core::path_text(program);
    if (manager == ServiceManager::launchd) return launchd_plist(service.task, service.system);
    return systemd_unit(service.task, service.system);
}

Done write_definition(const fs::path& path, std::string_view text) {
    std::error_code ec;
    // The folder for user units is often not there yet. One that already exists is no error: ec
    // stays clear.
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(fmt::format("{}: {}", core::path_text(path.parent_path()), ec.message()));
    // Mode 0644: the owner writes, everybody reads.
    constexpr auto readable = fs::perms::owner_read | fs::perms::owner_write |
                              fs::perms::group_read | fs::perms::others_read;
    // The atomic write keeps the manager from reading a half-written definition, and replaces the
    // one of an earlier install.
    if (auto written = platform::write_file_atomically(path, text, readable); !written)
        return fail(fmt::format("{}: {}", core::path_text(path), written.error().message()));
    return {};
}

Done remove_definition(const fs::path& path) {
    std::error_code ec;
    // remove returns false both when it fails and when there was no file; ec tells them apart.
    // With ec clear the message is "not installed", so uninstalling twice fails the second time.
    if (!fs::remove(path, ec))
        return fail(fmt::format("{}: {}", core::path_text(path),
                                ec ? ec.message() : std::string("not installed")));
    return {};
}

// Puts --user before the verb for a user unit: {"daemon-reload"} becomes {"--user",
// "daemon-reload"}. Every systemctl call here goes through it, so that they all address the same
// manager.
std::vector<std::string> systemctl_args(const Service& service, std::vector<std::string> args) {
    if (!service.system) args.insert(args.begin(), "--user");
    return args;
}

// Expects a word cli_service has already checked: whatever isn't print or install falls through to
// the uninstall at the end.
std::expected<int, core::Error> systemd_command(std::string_view word, Service& service,
                                                std::ostream& out) {
    VELMORA_TRY_ASSIGN(const auto path, systemd_unit_path(service));
    const std::string unit = service.task.name + ".service";
    if (word == "print") {
        VELMORA_TRY_ASSIGN(const auto text, definition(ServiceManager::systemd, service));
        out << text;
        return 0;
    }
    if (word == "install") {
        VELMORA_TRY_ASSIGN(const auto text, definition(ServiceManager::systemd, service));
        VELMORA_TRY(write_definition(path, text));
        // systemd works from the units it has loaded, so it must read the new file before the unit
        // is enabled.
        VELMORA_TRY(run_tool("systemctl", systemctl_args(service, {"daemon-reload"})));
        // enable alone would take effect at the next login or boot; --now also starts the unit at
        // once.
        VELMORA_TRY(run_tool("systemctl", systemctl_args(service, {"enable", "--now", unit})));
        if (service.system) {
            out << fmt::format(
                "Installed the unit {}: the server starts with the machine, and now.\n", unit);
        } else {
            out << fmt::format(
                "Installed the unit {}: the server starts when you log in, and now.\n", unit);
            out << "To start it at boot and keep it running after you log out: loginctl "
                   "enable-linger\n";
        }
        return 0;
    }
    // Stopped first: a unit that isn't running, or isn't known, is refused, and that is fine.
    (void)run_tool("systemctl", systemctl_args(service, {"disable", "--now", unit}), true);
    VELMORA_TRY(remove_definition(path));
    // Makes systemd drop the definition it still holds in memory. This has to follow the removal,
    // or the file would be read again.
    VELMORA_TRY(run_tool("systemctl", systemctl_args(service, {"daemon-reload"})));
    out << fmt::format("Removed the unit {}.\n", unit);
    return 0;
}

std::expected<int, core::Error> launchd_command(std::string_view word, Service& service,
                                                std::ostream& out) {
    VELMORA_TRY_ASSIGN(const auto path, launchd_plist_path(service));
    if (word == "print") {
        VELMORA_TRY_ASSIGN(const auto text, definition(ServiceManager::launchd, service));
        out << text;
        return 0;
    }
    if (word == "install") {
        // Generated before anything is touched: if the user or the program can't be determined, an
        // agent from an earlier install keeps running.
        VELMORA_TRY_ASSIGN(const auto text, definition(ServiceManager::launchd, service));
        // An agent loaded from an earlier install is unloaded, so the new definition counts.
        (void)run_tool("launchctl", {"unload", core::path_text(path)}, true);
        // Written after the unload, which is given this same path and so still finds the old
        // definition there.
        VELMORA_TRY(write_definition(path, text));
        // -w clears the disabled mark that `unload -w` sets during an uninstall. Without it, an
        // agent installed again could stay disabled.
        VELMORA_TRY(run_tool("launchctl", {"load", "-w", core::path_text(path)}));
        out << fmt::format("Installed the agent {}: the server starts when you {}, and now.\n",
                           service.task.name, service.system ? "start the machine" : "log in");
        return 0;
    }
    (void)run_tool("launchctl", {"unload", "-w", core::path_text(path)}, true);
    // The file goes last, since the unload before it needs the definition at this path.
    VELMORA_TRY(remove_definition(path));
    out << fmt::format("Removed the agent {}.\n", service.task.name);
    return 0;
}

}  // namespace

// Chosen at compile time, with systemd for whatever is neither Windows nor macOS. cli_service
// takes the manager as a parameter and doesn't call this itself.
ServiceManager system_service_manager() {
    if constexpr (platform::is_windows) return ServiceManager::task_scheduler;
    if constexpr (platform::is_macos) return ServiceManager::launchd;
    return ServiceManager::systemd;
}

Done run_schtasks(const std::vector<std::string>& args) {
    return run_tool("schtasks", args);
}

std::expected<int, core::Error> cli_service(const fs::path& dir, std::span<const std::string> words,
                                            std::ostream& out, ServiceManager manager) {
    std::error_code ec;
    // Resolves links and relative parts, so "." and the full path of one folder give the same
    // text. The service name is derived from it, and uninstall finds what install made by that
    // name alone.
    const fs::path folder = fs::canonical(dir, ec);
    if (ec) return fail(fmt::format("{}: {}", core::path_text(dir), ec.message()));
    // The settings are loaded for their errors and then dropped: a folder whose settings don't
    // load is refused before anything is installed, printed or removed.
    VELMORA_TRY(server_launch::Settings::load(folder));

    Service service;
    service.task.name = logon_task_name(folder);
    service.task.folder = core::path_text(folder);
    // --system may stand at any position after the command word.
    for (const auto& word : words) service.system = service.system || word == "--system";
    // The action must be the first word, so `service --system install` gets the usage message. An
    // empty list becomes an empty word and ends there too.
    const std::string word = words.empty() ? "" : words.front();
    if (word != "install" && word != "uninstall" && word != "print")
        return fail("use: service install|uninstall|print [--system]");

    switch (manager) {
        case ServiceManager::task_scheduler:
            // Handled before the choice below, which takes every word but install as uninstall.
            if (word == "print")
                return fail(
                    "on Windows, `service install` creates a task at logon; there is no file to "
                    "print");
            return word == "install" ? task_install(service, out) : task_uninstall(service, out);
        case ServiceManager::launchd:
            return launchd_command(word, service, out);
        // Leaves the switch for the return at the end, so that the function returns a value on
        // every path.
        case ServiceManager::systemd:
            break;
    }
    return systemd_command(word, service, out);
}

}  // namespace velmora::server::cli
