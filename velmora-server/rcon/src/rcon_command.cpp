// Handing RCON commands to the running engine.
#include "velmora/server/rcon/rcon_command.hpp"

#include <fmt/format.h>

#include "velmora/core/utf8.hpp"
#include "velmora/server/engine_control.hpp"

namespace velmora::server::rcon {
namespace {

// Unicode's White_Space set.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_blank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = core::decode_utf8_at(text, i);
        if (!is_white_space(c.value)) return false;
        i += c.length;
    }
    return true;
}

std::string failed(std::string_view command, std::string_view why) {
    return fmt::format("Error executing: {} ({})", command, why);
}

}  // namespace

std::string run_rcon_command(const ServerState& state, std::string_view command,
                             platform::Clock& clock) {
    if (command.find_first_of("\r\n") != std::string_view::npos)
        return failed(command, "a command is one line");
    if (is_blank(command)) return {};
    if (state.phase() != Phase::running) return failed(command, "the game isn't running right now");
    auto control = EngineControl::connect(state.folder(), clock);
    if (!control) return failed(command, "the game didn't answer: " + control.error().message);
    const auto rest = command.substr(std::min(command.find_first_not_of('/'), command.size()));
    auto reply = control->request("rcon " + std::string(rest));
    if (!reply) return failed(command, "the game didn't answer: " + reply.error().message);
    if (reply->is_object()) {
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
    return {};
}

}  // namespace velmora::server::rcon
