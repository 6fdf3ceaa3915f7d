// Finding and starting the game engine: the launcher's installed versions and their order,
// an engine folder's program, prepared resources and game home, and the launch command that
// starts the engine with its control endpoint and waits until the endpoint answers. The
// engine keeps running whatever the outcome.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/ctl/session.hpp"

namespace velmora::ctl::launch {

// The engine program's file name in an engine folder ("velmora-client.exe" on Windows).
[[nodiscard]] std::string engine_program_name();
// The game version whose resources an engine folder without a research lock uses.
inline constexpr std::string_view default_game_version = "26.3";

struct GameInstall {
    std::filesystem::path program;
    std::optional<std::filesystem::path> resources;  // when its manifest exists
    std::optional<std::filesystem::path> home;       // exactly when resources are present
    std::optional<std::string> tag;                  // launcher installs only
    std::string source;                              // "--game", "beside velmora-ctl", "launcher"
};

// $VELMORA_LAUNCHER_HOME when set and not empty, else velmora-launcher in the data folder.
[[nodiscard]] std::filesystem::path launcher_home();

// The tags of the versions in the folder that hold both ".installed" and the engine program,
// in listing order; a folder that cannot be listed lists nothing.
[[nodiscard]] std::vector<std::string> installed_versions(const std::filesystem::path& versions);

// Leading "v"s dropped, cut at the first "-", split at "."; each piece an unsigned decimal
// number (a leading "+" allowed), 0 when it is not one or does not fit 64 bits.
[[nodiscard]] std::vector<std::uint64_t> version_key(std::string_view tag);

// Orders tags by their keys; a key that starts another is the older one.
[[nodiscard]] std::strong_ordering compare_version_tags(std::string_view a, std::string_view b);

// A game version safe to use as one folder name: letters, digits, ".", "_" and "-", and not
// "." or "..".
[[nodiscard]] bool is_safe_version(std::string_view version);

// The install in an engine folder: its program, and its prepared resources for the game
// version its research-lock.json names ("26.3" without one). Never fails.
[[nodiscard]] GameInstall prepared_resources(const std::filesystem::path& folder,
                                             std::string source, std::optional<std::string> tag);

// The launch command with the words after "launch": the launch reply, or a failure reply
// object whose "kind" is "usage" for a usage error.
[[nodiscard]] std::expected<nlohmann::json, nlohmann::json> launch(
    ControlSession& session, std::span<const std::string> words);

// "exit code: N" (hexadecimal with 0x when the code's highest bit is set), or the signal
// that ended the process.
[[nodiscard]] std::string exit_status_text(std::optional<int> code, int signal);

// The last `count` lines of a text, without their line ends, in order.
[[nodiscard]] std::vector<std::string> last_lines(std::string_view text, std::size_t count);

}  // namespace velmora::ctl::launch
