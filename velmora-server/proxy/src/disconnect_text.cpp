// Disconnect reasons as compact JSON text components.
#include "velmora/server/proxy/disconnect_text.hpp"

#include <nlohmann/json.hpp>

namespace velmora::server::proxy {

std::string login_disconnect_text(std::string_view key, std::string_view fallback) {
    // nlohmann's object keeps its members in key order, so "fallback" comes first.
    const nlohmann::json text{{"fallback", fallback}, {"translate", key}};
    return text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

core::NbtTag play_disconnect_component(std::string_view key, std::string_view fallback) {
    core::NbtCompound text;
    text.insert("translate", core::NbtTag::of_string(key));
    text.insert("fallback", core::NbtTag::of_string(fallback));
    return core::NbtTag(std::move(text));
}

core::NbtTag stop_notice() {
    return play_disconnect_component("velmora.proxy.stopped", "The server was stopped");
}

}  // namespace velmora::server::proxy
