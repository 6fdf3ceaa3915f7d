// The logon task's texts. Each system gets its own definition, but all run the same line:
// the program, --dir, the canonical folder, run.
#include "logon_task.hpp"

#include <fmt/format.h>

#include "velmora/core/nbt.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/platform/executable_path.hpp"
#include "velmora/platform/process.hpp"
#include "velmora/platform/system_conventions.hpp"
#include "velmora/platform/windows_argument.hpp"

namespace velmora::server::cli {
namespace {

// systemd expands "%" specifiers in every value and "$" variables in command lines.
std::string systemd_escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Doubling makes systemd read a plain percent sign: "50%" is written "50%%". "$" is left
        // alone here, since values such as User= and WorkingDirectory= don't expand variables;
        // systemd_word deals with it.
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

// One word of ExecStart, quoted, with the C-style escapes systemd undoes.
std::string systemd_word(std::string_view word) {
    std::string out = "\"";
    // The two passes touch different characters, so neither escapes what the other added. The word
    // /srv/50% "$a" comes out as "/srv/50%% \"$$a\"", outer quotes included.
    for (const char c : systemd_escape(word)) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out + '"';
}

// Unit files are read line by line, so a break inside a value would start a new directive;
// systemd_unit refuses such texts instead of escaping them.
bool has_line_break(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

// Builds the name from the folder's last component: /srv/My World! folds to "my-world-", is
// trimmed to "my-world" and gives velmora-server-my-world. The path has to be canonical, because
// one with a trailing slash has an empty filename and would get the fallback name.
std::string logon_task_name(const std::filesystem::path& canonical_folder) {
    const auto name = canonical_folder.filename().u8string();
    std::string folded;
    // Walks code points rather than bytes, so an accented letter becomes one dash and not one for
    // each of its UTF-8 bytes.
    for (const char32_t c : core::decode_utf8(
             std::string_view(reinterpret_cast<const char*>(name.data()), name.size()))) {
        if (c >= 'A' && c <= 'Z')
            folded += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            folded += static_cast<char>(c);
        else
            folded += '-';
    }
    // Only the outer dashes go; runs inside the name stay. For "--ab-" the first kept index is 2
    // and the last 3, so two characters remain. A name with nothing but dashes, or an empty one as
    // for a root folder, becomes "server".
    const auto first = folded.find_first_not_of('-');
    folded = first == std::string::npos
                 ? std::string("server")
                 : folded.substr(first, folded.find_last_not_of('-') - first + 1);
    return "velmora-server-" + folded;
}

// Fits element text only: quotes pass through unchanged, so the result must not be placed in an
// attribute value. Each input character is looked at once, so the "&" of an inserted entity isn't
// escaped again.
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

std::string logon_task_xml(const LogonTask& task) {
    const std::string folder = xml_escape(task.folder);
    const std::string user = xml_escape(task.user);
    // The folder is quoted as the command line parser undoes it: a folder ending in "\"
    // (C:\, or \\?\C:\) would otherwise escape its own closing quote.
    const std::string arguments =
        "--dir " + platform::quote_windows_argument(std::string_view(task.folder)) + " run";
    // The arguments are quoted for the command line first and XML-escaped last, as Windows undoes
    // the XML first; that is why they were built from the raw folder and not the escaped one. PT0S
    // lifts the run time limit, which would otherwise end a long-running server, and a failed run
    // is started again after a minute, up to 999 times. The text returned is still UTF-8 and
    // matches its UTF-16 declaration only after utf16le_with_bom.
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
        "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
        "  <RegistrationInfo>\n"
        "    <Description>Velmora server in {0}</Description>\n"
        "  </RegistrationInfo>\n"
        "  <Triggers>\n"
        "    <LogonTrigger>\n"
        "      <Enabled>true</Enabled>\n"
        "      <UserId>{1}</UserId>\n"
        "    </LogonTrigger>\n"
        "  </Triggers>\n"
        "  <Principals>\n"
        "    <Principal id=\"Author\">\n"
        "      <UserId>{1}</UserId>\n"
        "      <LogonType>InteractiveToken</LogonType>\n"
        "      <RunLevel>LeastPrivilege</RunLevel>\n"
        "    </Principal>\n"
        "  </Principals>\n"
        "  <Settings>\n"
        "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
        "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
        "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
        "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n"
        "    <RestartOnFailure>\n"
        "      <Interval>PT1M</Interval>\n"
        "      <Count>999</Count>\n"
        "    </RestartOnFailure>\n"
        "    <Enabled>true</Enabled>\n"
        "  </Settings>\n"
        "  <Actions Context=\"Author\">\n"
        "    <Exec>\n"
        "      <Command>{2}</Command>\n"
        "      <Arguments>{3}</Arguments>\n"
        "    </Exec>\n"
        "  </Actions>\n"
        "</Task>\n",
        folder, user, xml_escape(task.program), xml_escape(arguments));
}

// Writes the byte order mark FF FE, then each unit low byte first, whatever the machine's own
// order: "A" becomes FF FE 41 00.
std::string utf16le_with_bom(std::string_view utf8) {
    const core::JavaString units = core::java_string_from_str(utf8);
    std::string out = "\xff\xfe";
    out.reserve(2 + units.size() * 2);
    for (const char16_t unit : units) {
        out += static_cast<char>(unit & 0xff);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

std::expected<std::string, core::Error> systemd_unit(const LogonTask& task, bool system) {
    // Checked before any text is built. The message names the folder, whichever of the three texts
    // holds the break.
    for (const auto& text : {task.folder, task.program, task.user})
        if (has_line_break(text))
            return std::unexpected(core::Error(
                fmt::format("{}: a systemd unit can't hold a line break", task.folder)));
    std::string unit =
        fmt::format("[Unit]\nDescription=Velmora server in {}\n", systemd_escape(task.folder));
    // Only the system manager has network-online.target to wait for; a user's own manager doesn't
    // see system units.
    if (system) unit += "Wants=network-online.target\nAfter=network-online.target\n";
    unit += "\n[Service]\nType=simple\n";
    // A user unit already runs as its user, so the account is named only for a system unit.
    if (system) unit += fmt::format("User={}\n", systemd_escape(task.user));
    // WorkingDirectory takes the rest of its line as one path and needs no quotes, while ExecStart
    // is split into words, so each is quoted on its own and a folder with spaces stays one
    // argument.
    unit += fmt::format("WorkingDirectory={}\nExecStart={} {} {} {}\n", systemd_escape(task.folder),
                        systemd_word(task.program), systemd_word("--dir"),
                        systemd_word(task.folder), systemd_word("run"));
    // The server stops the game cleanly on SIGTERM; a world save can take a while.
    unit += "Restart=on-failure\nRestartSec=60\nTimeoutStopSec=120\n";
    // The target decides when an enabled unit starts: multi-user.target at boot, default.target
    // with the user's own manager.
    unit +=
        fmt::format("\n[Install]\nWantedBy={}\n", system ? "multi-user.target" : "default.target");
    return unit;
}

std::string launchd_plist(const LogonTask& task, bool system) {
    std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n";
    // Values are escaped here, so callers pass raw text; keys are written as they are and must be
    // plain literals.
    const auto entry = [&](std::string_view key, std::string_view value) {
        plist += fmt::format("  <key>{}</key>\n  <string>{}</string>\n", key, xml_escape(value));
    };
    entry("Label", task.name);
    plist += "  <key>ProgramArguments</key>\n  <array>\n";
    // Each string becomes one argument with no shell in between, so spaces need no quoting and XML
    // escaping is enough.
    for (const std::string_view word : {std::string_view(task.program), std::string_view("--dir"),
                                        std::string_view(task.folder), std::string_view("run")})
        plist += fmt::format("    <string>{}</string>\n", xml_escape(word));
    plist += "  </array>\n";
    entry("WorkingDirectory", task.folder);
    if (system) entry("UserName", task.user);
    // Started at load (login, or boot for a daemon), and again after a failure, not after a
    // clean stop; at most once a minute.
    plist +=
        "  <key>RunAtLoad</key>\n  <true/>\n"
        "  <key>KeepAlive</key>\n  <dict>\n    <key>SuccessfulExit</key>\n    <false/>\n  </dict>\n"
        "  <key>ThrottleInterval</key>\n  <integer>60</integer>\n"
        "</dict>\n</plist>\n";
    return plist;
}

// Picks the path least likely to go stale: the first match on the search path, then the "current"
// link of a releases folder, then the running program itself.
std::filesystem::path logon_task_program_from(std::string_view path_variable,
                                              const std::filesystem::path& program) {
    const std::string file = platform::executable_file_name("velmora-server");
    std::error_code ec;
    for (const auto& entry : platform::search_path_entries(path_variable)) {
        // An empty entry would mean the current folder, which a task must not depend on.
        if (entry.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(entry) / file;
        // The path is returned as found, without resolving links, so a link that is later moved to
        // another release keeps working for the task. An error while checking counts as no match.
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    const auto release = program.parent_path();
    // For /opt/v/releases/1.2/velmora-server the root is /opt/v. If /opt/v/current resolves to
    // that same release folder, the task gets /opt/v/current/velmora-server, which follows the
    // link when it moves.
    if (release.parent_path().filename() == "releases") {
        const auto root = release.parent_path().parent_path();
        const auto current = std::filesystem::canonical(root / "current", ec);
        if (!ec) {
            // Both sides are made canonical, since the program's own path may run through links
            // and plain text could differ for the same folder. If either can't be resolved, the
            // program's path is used as it stands.
            const auto running = std::filesystem::canonical(release, ec);
            if (!ec && current == running) return root / "current" / program.filename();
        }
    }
    return program;
}

std::expected<std::filesystem::path, core::Error> logon_task_program() {
    auto program = platform::executable_path();
    // The running program's path is needed even when the search path has a match, so failing to
    // find it ends the call.
    if (!program) return std::unexpected(core::Error(program.error().message()));
    return logon_task_program_from(platform::get_env("PATH").value_or(""), *program);
}

}  // namespace velmora::server::cli
