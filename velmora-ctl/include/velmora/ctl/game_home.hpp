// The game's own per-user folder (its logs, crash reports and the extras file where the
// launcher records the player's "No AI" choice), read directly so the tool works whether a
// game runs or not.
#pragma once

#include <filesystem>
#include <optional>

namespace velmora::ctl {

// The per-user data folder: %APPDATA% (else the temporary folder) on Windows;
// ~/.local/share elsewhere, home being $HOME, else $USERPROFILE, else the temporary folder.
[[nodiscard]] std::filesystem::path data_dir();

// $VELMORA_HOME when set and not empty, else velmora in the data folder.
[[nodiscard]] std::filesystem::path game_home();

// The crash report (crash-*.txt in crash-reports) with the greatest name, or none.
[[nodiscard]] std::optional<std::filesystem::path> newest_crash_report(
    const std::filesystem::path& home);

// True when AI features are off: a line "noAi: true" in velmora-extras.txt. A missing file
// means they are on; any other failure to read it, or text that is not UTF-8, counts as off,
// since the player's refusal must not be lost to an unreadable file.
[[nodiscard]] bool extras_file(const std::filesystem::path& home);

}  // namespace velmora::ctl
