// Reading the engine's launch command as the engine reads it: its folder, home and options.
#include "velmora/mod_package/game_args.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "velmora/core/try.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::mod_package {

namespace {

namespace fs = std::filesystem;

// Matched exactly and taken without a value. A flag missing here would swallow the argument after
// it, as "--HELP" does with "x". The array size must equal the number of entries, since a larger
// one leaves empty views that match an empty argument.
constexpr std::array<std::string_view, 15> plain_flags = {
    "--pregen",        "--profile",          "--control",
    "--creative",      "--no-pause",         "--headless",
    "--in-frame",      "--offscreen",        "--game-tests",
    "--fullscreen",    "--test-terrain",     "--session-stdin",
    "--server-thread", "--no-server-thread", "--developer-single-player"};

// An unset folder means the current one, while one that is set but empty is refused.
std::expected<fs::path, HolderError> working_folder(const platform::ProcessLaunch& command) {
    const fs::path dir = command.working_dir.value_or(fs::path("."));
    if (dir.empty())
        return std::unexpected(
            HolderError::from_code(std::make_error_code(std::errc::no_such_file_or_directory)));
    std::error_code ec;
    auto absolute = fs::absolute(dir, ec);
    if (ec) return std::unexpected(HolderError::from_code(ec));
    return absolute;
}

// An empty value counts as unset, so home_from goes on to its next choice.
std::optional<std::string> lookup(const platform::ProcessLaunch& command, const std::string& name) {
    auto value = command.env_value(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// Joining with an absolute right side drops the left: "/srv/mc" / "/home/u" is "/home/u", so only
// relative values land below the working folder.
fs::path home_from(const platform::ProcessLaunch& command, const fs::path& working) {
    if (auto home = lookup(command, "VELMORA_HOME")) return working / fs::path(*home);
    if (auto appdata = lookup(command, "APPDATA")) return working / fs::path(*appdata) / "velmora";
    std::error_code ec;
    return working / fs::temp_directory_path(ec) / "velmora";
}

}  // namespace

std::expected<fs::path, HolderError> child_home(const platform::ProcessLaunch& command) {
    VELMORA_TRY_ASSIGN(auto working, working_folder(command));
    return home_from(command, working);
}

std::expected<GameArgs, HolderError> read_game_args(const platform::ProcessLaunch& command) {
    VELMORA_TRY_ASSIGN(auto working, working_folder(command));
    GameArgs result{working, home_from(command, working), {}};

    // Covers the arguments after help or --dedicated too, which the loop below never looks at.
    for (const auto& arg : command.args)
        if (!core::is_valid_utf8(arg))
            return std::unexpected(HolderError{std::make_error_code(std::errc::invalid_argument),
                                               "game arguments must be valid UTF-8"});

    const auto& args = command.args;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help" || arg == "--launch-api") {
            result.args.push_back(GameFlag{arg});
            break;
        }
        if (arg == "--dedicated") {
            // The + 1 skips --dedicated itself; when it comes last the range is empty.
            result.args.push_back(
                DedicatedArgs{{args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()}});
            break;
        }
        if (std::find(plain_flags.begin(), plain_flags.end(), arg) != plain_flags.end()) {
            result.args.push_back(GameFlag{arg});
            continue;
        }
        // Whatever gets here takes a value, known name or not, so it cannot be the last argument.
        if (i + 1 == args.size())
            return std::unexpected(HolderError{std::make_error_code(std::errc::invalid_argument),
                                               "missing value after " + arg});
        // Stepping i consumes the value, so one that looks like a flag is not read again as a
        // flag.
        const std::string& value = args[++i];
        // A repeated --home replaces the earlier one and is joined to the working folder, not to
        // the previous home. The value of --dev-mod is consumed and dropped.
        if (arg == "--home")
            result.home = working / fs::path(value);
        else if (arg == "--gameDir" || arg == "--game-dir")
            result.game_dir = working / fs::path(value);
        else if (arg != "--dev-mod")
            result.args.push_back(GameOption{arg, value});
    }
    return result;
}

}  // namespace velmora::mod_package
