// The management request that changes a setting of the running game, and how it is sent.
#include "velmora/server/settings_change.hpp"

#include <utility>

#include "velmora/server/engine_control.hpp"

namespace velmora::server {

nlohmann::json SettingsChangeOutcome::to_json() const {
    // nlohmann's objects keep members in ascending key order, as the answer needs.
    return nlohmann::json{
        {"applied", applied}, {"restart", restart}, {"running", running}, {"saved", saved}};
}

std::string management_set_command(std::string_view name, const nlohmann::json& value) {
    nlohmann::json request{{"method", "serversettings/" + std::string(name) + "/set"},
                           {"value", value}};
    // Compact, non-ASCII kept as it is; line breaks are escaped, so the line stays one line.
    // Invalid UTF-8 in a text is replaced rather than refused: the request must always form.
    return "management 0 " + request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

LiveSender send_to_running_game(bool phase_was_running, std::filesystem::path server_dir) {
    return [phase_was_running, dir = std::move(server_dir)](std::string_view line) {
        if (!phase_was_running) return false;
        return engine_request_once(dir, line) == EngineRequestOutcome::accepted;
    };
}

}  // namespace velmora::server
