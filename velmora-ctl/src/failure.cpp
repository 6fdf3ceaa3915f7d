// The failure forms of the control tool.
#include "velmora/ctl/failure.hpp"

#include <utility>

#include <fmt/format.h>

namespace velmora::ctl {

// Builds the failures of the tool, each pairing the JSON reply to print with the exit status to
// return, so the two cannot drift apart at the call sites.
CommandFailure connection_failure(std::string message) {
    return {{{"error", std::move(message)}, {"kind", "connection"}}, exit_code::unreachable};
}

CommandFailure usage_failure(std::string message) {
    return {{{"error", std::move(message)}, {"kind", "usage"}}, exit_code::usage};
}

// Carries no "kind" member and shares its exit status with errors reported by the game.
CommandFailure plain_failure(std::string message) {
    return {{{"error", std::move(message)}}, exit_code::game_error};
}

CommandFailure game_error(nlohmann::json reply) {
    return {std::move(reply), exit_code::game_error};
}

// The raw line is kept for the user to see; write_json replaces any invalid UTF-8 in it when it is
// printed.
CommandFailure not_json_failure(std::string line) {
    return {{{"error", "the game sent a reply that is not JSON"}, {"reply", std::move(line)}},
            exit_code::game_error};
}

// The wanted line appears both in the message and as a member of its own, so a script need not
// parse the text.
CommandFailure api_mismatch_error(const std::string& api_line, const std::string& message) {
    return {{{"error", fmt::format("velmora-ctl --api {}: {}", api_line, message)},
             {"kind", "api"},
             {"wanted", api_line}},
            exit_code::api_mismatch};
}

CommandFailure no_ai_failure() {
    return {{{"error", no_ai_message}, {"kind", "denied"}}, exit_code::no_ai};
}

}  // namespace velmora::ctl
