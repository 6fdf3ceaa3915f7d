// Reading the engine's launch command the way the engine itself reads it: its working folder,
// the environment it will see and its options give the game's folder, its home (the engine
// home) and the options in order. Only reads the command; starts nothing, touches no file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "velmora/mod_package/holder_error.hpp"
#include "velmora/platform/process.hpp"

namespace velmora::mod_package {

struct GameFlag {
    std::string name;
    friend bool operator==(const GameFlag&, const GameFlag&) = default;
};
struct GameOption {
    std::string name;
    std::string value;
    friend bool operator==(const GameOption&, const GameOption&) = default;
};
// Every argument after "--dedicated".
struct DedicatedArgs {
    std::vector<std::string> args;
    friend bool operator==(const DedicatedArgs&, const DedicatedArgs&) = default;
};
using GameArg = std::variant<GameFlag, GameOption, DedicatedArgs>;

struct GameArgs {
    std::filesystem::path game_dir;
    std::filesystem::path home;
    std::vector<GameArg> args;
};

// "missing value after {option}" (invalid_argument), "game arguments must be valid UTF-8"
// (invalid_argument), or the system's error for a working folder that can't be made absolute.
[[nodiscard]] std::expected<GameArgs, HolderError> read_game_args(
    const platform::ProcessLaunch& command);

// The engine home the started program will see: VELMORA_HOME from the command's environment
// or ours, else "velmora" in APPDATA, else in the temporary folder; absolute against the
// command's working folder.
[[nodiscard]] std::expected<std::filesystem::path, HolderError> child_home(
    const platform::ProcessLaunch& command);

}  // namespace velmora::mod_package
