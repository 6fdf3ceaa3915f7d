// How a command ends when it fails: the failure reply object that is printed as its output,
// and the program's exit code. Every part of the tool ends a command through these forms.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::ctl {

// Exit codes of velmora-ctl.
namespace exit_code {
inline constexpr int success = 0;
inline constexpr int game_error =
    1;  // the game replied with an error, or an in-tool command failed
inline constexpr int usage = 2;
inline constexpr int unreachable = 3;  // the game cannot be reached or started
inline constexpr int no_ai = 4;
inline constexpr int api_mismatch = 5;
}  // namespace exit_code

struct CommandFailure {
    nlohmann::json reply;  // an object with "error"
    int exit_code = exit_code::game_error;
};

// A command's outcome: its reply value, or how it failed.
using Outcome = std::expected<nlohmann::json, CommandFailure>;

[[nodiscard]] CommandFailure connection_failure(std::string message);
[[nodiscard]] CommandFailure usage_failure(std::string message);
// A failure with only "error", exit code 1.
[[nodiscard]] CommandFailure plain_failure(std::string message);
// The game's own error reply, printed as it came.
[[nodiscard]] CommandFailure game_error(nlohmann::json reply);
[[nodiscard]] CommandFailure not_json_failure(std::string line);
[[nodiscard]] CommandFailure api_mismatch_error(const std::string& api_line,
                                                const std::string& message);
// No AI is on in the launcher's settings.
[[nodiscard]] CommandFailure no_ai_failure();

inline constexpr const char* no_ai_message =
    "AI features are off: turn off No AI in the launcher's settings";

}  // namespace velmora::ctl
