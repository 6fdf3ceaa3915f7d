// Handing RCON commands to the running engine.
#include "velmora/server/rcon/rcon_command.hpp"

#include <fmt/format.h>

#include "velmora/core/unicode_space.hpp"
#include "velmora/server/engine_control.hpp"

namespace velmora::server::rcon {
namespace {

// Turns one command line into the text a client gets back, by way of a request to the engine over
// EngineControl. Refusals and engine errors are worded by failed() and returned as ordinary text,
// so the caller sends the result on without telling success from failure.
std::string failed(std::string_view command, std::string_view why) {
    return fmt::format("Error executing: {} ({})", command, why);
}

}  // namespace

std::string run_rcon_command(const ServerState& state, std::string_view command,
                             platform::Clock& clock) {
    // This runs before the blank check, so a lone line break gets an error text and not the empty
    // reply.
    if (command.find_first_of("\r\n") != std::string_view::npos)
        return failed(command, "a command is one line");
    if (core::trim_unicode_white_space(command).empty()) return {};
    if (state.phase() != Phase::running) return failed(command, "the game isn't running right now");
    auto control = EngineControl::connect(state.folder(), clock);
    if (!control) return failed(command, "the game didn't answer: " + control.error().message);
    // find_first_not_of gives npos when there are only slashes, and substr would throw on that,
    // hence the min. "//list" becomes "list" and "//" becomes an empty string; error texts still
    // quote the command as typed.
    const auto rest = command.substr(std::min(command.find_first_not_of('/'), command.size()));
    auto reply = control->request("rcon " + std::string(rest));
    if (!reply) return failed(command, "the game didn't answer: " + reply.error().message);
    if (reply->is_object()) {
        // An error string wins over any output in the same reply.
        if (const auto error = reply->find("error"); error != reply->end() && error->is_string())
            return failed(command, error->get<std::string>());
        if (const auto output = reply->find("output");
            output != reply->end() && output->is_array()) {
            std::string text;
            for (const auto& element : *output)
                if (element.is_string()) text += element.get<std::string>();
            return text;
        }
    }
    // A reply of some other shape counts as a command that printed nothing.
    return {};
}

}  // namespace velmora::server::rcon
