// Choosing the engine install and starting it with its control endpoint.
#include "velmora/ctl/launch.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "velmora/core/path_text.hpp"
#include "velmora/core/try.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/ctl/endpoint.hpp"
#include "velmora/ctl/game_home.hpp"
#include "velmora/ctl/json_text.hpp"
#include "velmora/platform/executable_path.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/platform/process.hpp"
#include "velmora/platform/system_conventions.hpp"

namespace velmora::ctl::launch {
namespace {

namespace fs = std::filesystem;

// A probe of the endpoint, before the start and at each poll, waits at most this long: a
// listener that accepts and stays silent must not hold the launch past its deadline.
constexpr std::chrono::milliseconds probe_wait{2'000};
// The pause between two polls, in which neither the endpoint nor the child is looked at.
constexpr std::chrono::milliseconds poll_interval{100};
constexpr std::size_t log_tail_lines = 15;

// Makes only the reply. The launch function returns bare JSON, so the exit status is left to its
// caller.
nlohmann::json failure(std::string message, std::string_view kind) {
    return {{"error", std::move(message)}, {"kind", kind}};
}

// A path that cannot be examined counts as absent, so the search moves on instead of stopping with
// an error.
bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && !ec;
}

nlohmann::json optional_text(const std::optional<fs::path>& path) {
    return path ? nlohmann::json(core::path_text(*path)) : nlohmann::json(nullptr);
}

// Falls back to the path as given when the system cannot resolve it.
fs::path absolute_path(const fs::path& path) {
    std::error_code ec;
    auto made = fs::absolute(path, ec);
    return ec ? path : made;
}

// The log beside the endpoint, emptied: a link or anything else at the path is removed and
// a new owner-only file made, so the launch never writes through a planted link.
std::expected<void, std::error_code> fresh_log(const fs::path& log) {
    std::error_code ec;
    // Looks at the entry itself and does not follow a link, so a link to a directory is treated as
    // a link and removed, while a real directory is refused.
    const auto status = fs::symlink_status(log, ec);
    if (!ec && status.type() != fs::file_type::not_found) {
        if (status.type() == fs::file_type::directory)
            return std::unexpected(std::make_error_code(std::errc::is_a_directory));
        fs::remove(log, ec);
        if (ec) return std::unexpected(ec);
    }
    VELMORA_TRY(platform::File::create_exclusive(log, platform::owner_only_permissions));
    return {};
}

std::string quoted_list(const std::vector<std::string>& tags) {
    std::string out = "[";
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i > 0) out += ", ";
        out += '"' + tags[i] + '"';
    }
    return out + "]";
}

}  // namespace

std::string engine_program_name() {
    return platform::executable_file_name("velmora-client");
}

fs::path launcher_home() {
    // An empty variable is treated like an unset one.
    if (auto set = platform::get_env("VELMORA_LAUNCHER_HOME"); set && !set->empty())
        return fs::path(*set);
    return data_dir() / "velmora-launcher";
}

// A folder counts as installed only when it holds both the ".installed" marker and the engine
// program. The tags come in directory order, which is unspecified, so the caller must sort them. A
// missing versions folder gives an empty list.
std::vector<std::string> installed_versions(const fs::path& versions) {
    std::vector<std::string> tags;
    std::error_code ec;
    fs::directory_iterator it(versions, ec);
    if (ec) return tags;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const auto& folder = it->path();
        if (!present(folder / ".installed") || !present(folder / engine_program_name())) continue;
        auto name = core::path_text(folder.filename());
        // Names that are not UTF-8 are left out, since tags end up in messages and in the JSON
        // reply.
        if (core::is_valid_utf8(name)) tags.push_back(std::move(name));
    }
    return tags;
}

// Turns a tag into numbers that compare part by part: "v0.10.2-rc1" loses its v and everything
// from the hyphen on and becomes 0, 10, 2. A part that is empty, not all digits or too large for
// 64 bits counts as 0, so odd tags still get a key.
std::vector<std::uint64_t> version_key(std::string_view tag) {
    while (tag.starts_with('v')) tag.remove_prefix(1);
    tag = tag.substr(0, tag.find('-'));
    std::vector<std::uint64_t> key;
    for (;;) {
        const auto dot = tag.find('.');
        auto piece = tag.substr(0, dot);
        if (piece.starts_with('+')) piece.remove_prefix(1);
        std::uint64_t value = 0;
        const bool digits = !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        if (digits) {
            const auto [end, ec] =
                std::from_chars(piece.data(), piece.data() + piece.size(), value);
            if (ec != std::errc{} || end != piece.data() + piece.size()) value = 0;
        }
        key.push_back(value);
        // The last part has no dot after it; the key therefore has at least one number, even for
        // an empty tag.
        if (dot == std::string_view::npos) return key;
        tag.remove_prefix(dot + 1);
    }
}

// Compares numbers, not text, so v0.10 ranks above v0.9. Where one key is the start of the other,
// the shorter is less: 1.0 comes before 1.0.0. Tags that differ only after the hyphen are equal.
std::strong_ordering compare_version_tags(std::string_view a, std::string_view b) {
    return version_key(a) <=> version_key(b);
}

// Accepts only names that remain a single folder below their parent: slashes, backslashes, colons
// and spaces are refused, as are the empty name and the two dot names. "1.2.3" passes, "../x" does
// not.
bool is_safe_version(std::string_view version) {
    if (version.empty() || version == "." || version == "..") return false;
    return std::all_of(version.begin(), version.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

// Describes the install in a folder and looks for its prepared resources. The lock file may name
// the game version; if it is missing, unparsable or lacks that member, the default version is
// used. The program path is filled in without testing that it exists.
GameInstall prepared_resources(const fs::path& folder, std::string source,
                               std::optional<std::string> tag) {
    std::string version(default_game_version);
    bool safe = true;
    if (auto text = platform::read_whole_file(folder / "research-lock.json")) {
        const auto lock = parse_json(*text);
        if (lock && lock->is_object()) {
            const auto game = lock->find("minecraft");
            if (game != lock->end() && game->is_object()) {
                const auto named = game->find("version");
                if (named != game->end() && named->is_string()) {
                    version = named->get<std::string>();
                    // The version becomes a folder name: one that could climb out of the
                    // engine folder names no prepared resources.
                    safe = is_safe_version(version);
                }
            }
        }
    }
    GameInstall install;
    install.program = folder / engine_program_name();
    const auto resources = folder / ".local" / "velmora-client" / version;
    // Resources and home are set together or not at all, so later code can take a missing
    // resources path as "not prepared".
    if (safe && present(resources / "velmora-resources.json")) {
        install.resources = resources;
        install.home = game_home();
    }
    install.tag = std::move(tag);
    install.source = std::move(source);
    return install;
}

// Without an exit code the process was ended by a signal. Codes with the top bit set are negative
// as an int and are shown in hexadecimal, the usual form of Windows crash statuses: -1 prints as
// 0xffffffff, 3 prints as 3.
std::string exit_status_text(std::optional<int> code, int signal) {
    if (!code) return fmt::format("signal: {}", signal);
    const auto bits = static_cast<std::uint32_t>(*code);
    if (bits & 0x80000000u) return fmt::format("exit code: 0x{:x}", bits);
    return fmt::format("exit code: {}", *code);
}

// Splits the whole text and then drops lines from the front. A final line feed adds no empty line,
// so "a\nb\n" gives two lines, while empty lines in the middle are kept.
std::vector<std::string> last_lines(std::string_view text, std::size_t count) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto feed = text.find('\n');
        auto line = text.substr(0, feed);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (feed == std::string_view::npos) break;
        text.remove_prefix(feed + 1);
    }
    if (lines.size() > count)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    return lines;
}

// Works in a fixed order: sort the words, make sure no game answers on the endpoint, choose an
// install, empty the log, start the engine, then poll until it answers, exits or runs out of time.
// Problems found before the start leave no process behind. Both the success and the failure value
// are JSON replies.
std::expected<nlohmann::json, nlohmann::json> launch(ControlSession& session,
                                                     std::span<const std::string> words) {
    std::optional<std::string> game_path;
    std::optional<std::string> version;
    std::vector<std::string> game_args;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& word = words[i];
        // The next word is taken as the value whatever it looks like, and a repeated option
        // overrides the earlier one.
        if (word == "--game" || word == "--version") {
            if (i + 1 == words.size())
                return std::unexpected(failure(fmt::format("{} needs a value", word), "usage"));
            (word == "--game" ? game_path : version) = words[++i];
        } else if (word != "--wait" && word != "--wait-ready") {
            // Words not known here go to the engine in their given order; --wait and --wait-ready
            // are dropped, as the polling below happens either way.
            game_args.push_back(word);
        }
    }

    const auto& endpoint = session.endpoint;
    // Must come before the log is emptied, because a running game on the same endpoint would have
    // its log at that same path. Any failure to connect or to pass the token counts as no game
    // running.
    if (auto running = open_endpoint_file(endpoint, probe_wait)) {
        running->shutdown_both();
        return std::unexpected(failure(
            fmt::format("a game is already listening on {}; quit it first or pass another --socket",
                        core::path_text(endpoint)),
            "connection"));
    }

    std::optional<fs::path> tool_folder;
    if (auto self = platform::executable_path()) tool_folder = self->parent_path();
    const auto versions = launcher_home() / "versions";

    GameInstall install;
    // The choice falls in order on --game, then on an engine beside this tool unless --version was
    // given, then on the launcher's installs. With --game, a --version has no effect.
    if (game_path) {
        if (!is_file(*game_path))
            return std::unexpected(failure(fmt::format("{} is not a file", *game_path), "launch"));
        // A bare file name has an empty parent, which stands for the current folder.
        auto parent = fs::path(*game_path).parent_path();
        install =
            prepared_resources(parent.empty() ? fs::path(".") : parent, "--game", std::nullopt);
        // Replaces the standard program name that prepared_resources filled in, since the file
        // given may be called something else.
        install.program = *game_path;
    } else if (!version && tool_folder && is_file(*tool_folder / engine_program_name())) {
        install = prepared_resources(*tool_folder, "beside velmora-ctl", std::nullopt);
    } else {
        auto tags = installed_versions(versions);
        // Sorts the newest first; tags with equal keys keep their directory order.
        std::stable_sort(tags.begin(), tags.end(), [](const std::string& a, const std::string& b) {
            return compare_version_tags(a, b) == std::strong_ordering::greater;
        });
        std::optional<std::string> chosen;
        if (version) {
            // The leading v may be left out: "0.2.0" finds the folder "v0.2.0", and a folder named
            // exactly as typed matches too.
            const std::string wanted = version->starts_with('v') ? *version : "v" + *version;
            for (const auto& tag : tags) {
                if (tag == wanted || tag == *version) {
                    chosen = tag;
                    break;
                }
            }
            if (!chosen)
                return std::unexpected(
                    failure(fmt::format("version {} is not installed in {} (installed: {})",
                                        *version, core::path_text(versions), quoted_list(tags)),
                            "launch"));
        } else if (tags.empty()) {
            return std::unexpected(failure(
                fmt::format("no Velmora found: no velmora-client beside velmora-ctl and no version "
                            "installed by the launcher in {}. Install one with the launcher "
                            "(velmora-launcher install latest) or pass --game PATH.",
                            core::path_text(versions)),
                "launch"));
        } else {
            chosen = tags.front();
        }
        install = prepared_resources(versions / *chosen, "launcher", *chosen);
        // Only an install from the launcher must be prepared. The other two kinds start without
        // resources, which lets the user name them with --resources.
        if (!install.resources)
            return std::unexpected(failure(
                fmt::format("{0} is installed but not prepared; prepare it in the launcher first "
                            "(velmora-launcher prepare {0})",
                            *chosen),
                "launch"));
    }

    auto log = endpoint;
    // The log takes the endpoint's name with another extension: velmora-control.json gives
    // velmora-control.log in the same folder.
    log.replace_extension("log");
    if (auto made = fresh_log(log); !made)
        return std::unexpected(failure(
            fmt::format("{}: {}", core::path_text(log), os_error_text(made.error())), "launch"));

    // The engine runs in the game home, so every path it is given is made absolute here.
    platform::ProcessLaunch start;
    start.program = absolute_path(install.program);
    // A --resources among the user's words replaces the one found with the install, so the engine
    // does not get the option twice.
    const bool own_resources =
        std::find(game_args.begin(), game_args.end(), "--resources") != game_args.end();
    if (install.resources && !own_resources) {
        start.args.push_back("--resources");
        start.args.push_back(core::path_text(absolute_path(*install.resources)));
    }
    // Home is set only along with resources; otherwise the working folder is left unset.
    if (install.home) {
        std::error_code ec;
        fs::create_directories(*install.home, ec);
        start.working_dir = *install.home;
    }
    start.args.insert(start.args.end(), game_args.begin(), game_args.end());
    // The endpoint goes to the engine from here, so the path it is told to open is the one polled
    // below.
    start.args.push_back("--control-socket");
    start.args.push_back(core::path_text(absolute_path(endpoint)));
    start.stdin_mode = platform::StreamMode::null;
    // Both output streams go to the same log, which is read back for the error reply if the engine
    // ends early.
    start.stdout_mode = platform::StreamMode::file;
    start.stderr_mode = platform::StreamMode::file;
    start.output_file = absolute_path(log);

    // The session must have a clock, as it is dereferenced without a test. The deadline and the
    // pauses both use it, so a substituted clock governs the whole wait.
    auto& clock = *session.clock;
    auto child = platform::Child::spawn(start);
    if (!child)
        return std::unexpected(failure(
            fmt::format("{}: {}", core::path_text(install.program), os_error_text(child.error())),
            "launch"));
    // Counted from after the start, so the time spent on the first probe and on choosing the
    // install is not charged to the engine.
    const auto deadline = clock.now() + session.launch_deadline;

    // Prepared before the polling, but "ok" is added only once the endpoint has answered. Members
    // without a value are written as null, so the reply keeps the same set of names for each kind
    // of install.
    nlohmann::json reply{
        {"pid", child->pid()},
        {"socket", core::path_text(endpoint)},
        {"log", core::path_text(log)},
        {"game", game_path ? *game_path : core::path_text(install.program)},
        {"source", install.source},
        {"version", install.tag ? nlohmann::json(*install.tag) : nlohmann::json(nullptr)},
        {"resources", optional_text(install.resources)},
        {"home", optional_text(install.home)}};
    for (;;) {
        // Tested only at the top of each round, so a probe begun just before the deadline still
        // runs to its end and may succeed. The limit is stored in milliseconds and shown in
        // seconds: 1500 prints as 1.5.
        if (clock.now() >= deadline)
            return std::unexpected(nlohmann::json{
                {"error",
                 fmt::format(
                     "control socket did not open within {} seconds",
                     number_text(static_cast<double>(session.launch_deadline.count()) / 1000))},
                {"kind", "launch"},
                {"log", core::path_text(log)}});
        // Success means the token was accepted, not merely that the port is open. While the engine
        // is starting, the file may be missing or half written; such errors just lead to the next
        // round.
        if (auto answered = open_endpoint_file(endpoint, probe_wait)) {
            answered->shutdown_both();
            reply["ok"] = true;
            return reply;
        }
        // An error from the check itself is treated like a child still running, leaving the
        // deadline to end the wait.
        if (auto ended = child->try_wait(); ended && *ended) {
            auto text = platform::read_whole_file(log);
            // The tail goes into a JSON reply, so a log that cannot be read or is not UTF-8 gives
            // an empty list.
            const std::string_view shown =
                text && core::is_valid_utf8(*text) ? std::string_view(*text) : std::string_view{};
            return std::unexpected(nlohmann::json{
                {"error", fmt::format("the game exited ({}) before opening the control socket",
                                      exit_status_text((*ended)->code, (*ended)->signal))},
                {"kind", "launch"},
                {"log", core::path_text(log)},
                {"log_tail", last_lines(shown, log_tail_lines)}});
        }
        clock.sleep_for(poll_interval);
    }
}

}  // namespace velmora::ctl::launch
