// Finding the game home and reading what the tool needs from it.
#include "velmora/ctl/game_home.hpp"

#include <string>
#include <string_view>
#include <system_error>

#include "velmora/core/path_text.hpp"
#include "velmora/core/unicode_space.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/platform/process.hpp"
#include "velmora/platform/system_conventions.hpp"

namespace velmora::ctl {
namespace {

// Locates the game's folders from the environment and reads two things out of the game home: the
// latest crash report and the No AI setting. An empty variable counts as unset throughout, so it
// cannot turn into a relative path. Each lookup falls back step by step, ending in the temporary
// folder or the current one, and so always yields some path. Nothing is created here, and the path
// returned need not exist.
std::optional<std::string> non_empty_env(const char* name) {
    auto value = platform::get_env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::filesystem::path temp_folder() {
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path(".") : temp;
}

}  // namespace

std::filesystem::path data_dir() {
    if constexpr (platform::is_windows) {
        if (auto appdata = non_empty_env("APPDATA")) return std::filesystem::path(*appdata);
        return temp_folder();
    }
    // HOME is preferred and USERPROFILE is the second choice; only when both are missing or empty
    // is the temporary folder used.
    auto home = non_empty_env("HOME");
    if (!home) home = non_empty_env("USERPROFILE");
    if (!home) return temp_folder();
    return std::filesystem::path(*home) / ".local" / "share";
}

std::filesystem::path game_home() {
    if (auto set = non_empty_env("VELMORA_HOME")) return std::filesystem::path(*set);
    return data_dir() / "velmora";
}

// Picks the greatest name in byte order and reads no file times, so the names must sort by age for
// this to be the newest. A missing or unreadable folder gives no result.
std::optional<std::filesystem::path> newest_crash_report(const std::filesystem::path& home) {
    const auto folder = home / "crash-reports";
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::optional<std::string> best;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = core::path_text(it->path().filename());
        if (!core::is_valid_utf8(name)) continue;
        // "crash-" and ".txt" make 10 characters together, so "crash-.txt" is the shortest name
        // accepted.
        if (name.size() < 10 || !name.starts_with("crash-") || !name.ends_with(".txt")) continue;
        if (!best || name > *best) best = name;
    }
    if (!best) return std::nullopt;
    return folder / *best;
}

// Tells whether No AI is on. A missing file means off, but a file that exists and cannot be read,
// or is not UTF-8, counts as on, so a damaged setting does not switch the restriction off.
bool extras_file(const std::filesystem::path& home) {
    auto text = platform::read_whole_file(home / "velmora-extras.txt");
    if (!text) return !platform::is_missing_file_error(text.error());
    if (!core::is_valid_utf8(*text)) return true;
    std::string_view rest(*text);
    while (!rest.empty()) {
        const auto feed = rest.find('\n');
        std::string_view line = rest.substr(0, feed);
        rest = feed == std::string_view::npos ? std::string_view{} : rest.substr(feed + 1);
        // Removes the carriage return of a Windows line ending; the last line may also lack its
        // line feed.
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // Key and value are trimmed but compared exactly: " noAi : true" matches, "noai:true" does
        // not. One matching line is enough, whatever other lines say.
        if (core::trim_unicode_white_space(line.substr(0, colon)) == "noAi" &&
            core::trim_unicode_white_space(line.substr(colon + 1)) == "true")
            return true;
    }
    return false;
}

}  // namespace velmora::ctl
