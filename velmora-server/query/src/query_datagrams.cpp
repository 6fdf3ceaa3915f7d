// Building the query protocol's replies.
#include "velmora/server/query/query_datagrams.hpp"

#include <string_view>

#include "velmora/core/utf8.hpp"

namespace velmora::server::query {
namespace {

// Appends the text and the zero byte that ends it; an empty text is a lone zero.
void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

void put_bytes(std::vector<std::uint8_t>& out, std::string_view bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<std::uint8_t> handshake_reply(const SessionId& session, std::uint32_t token) {
    std::vector<std::uint8_t> out;
    // The longest reply is 24 bytes: the type, four session bytes that each become a three-byte
    // U+FFFD, ten digits and the final zero.
    out.reserve(24);
    out.push_back(handshake_type);
    const std::string_view raw(reinterpret_cast<const char*>(session.data()), session.size());
    std::string text;
    // Each pass advances by the decoded length, valid or not. A lone 0xFF becomes EF BF BD, so the
    // echoed id can be longer than four bytes.
    for (std::size_t i = 0; i < raw.size();) {
        const auto c = core::decode_utf8_at(raw, i);
        if (c.well_formed)
            text.append(raw.substr(i, c.length));
        else
            core::append_utf8(text, U'\uFFFD');
        i += c.length;
    }
    put_bytes(out, text);
    put_text(out, std::to_string(token));
    return out;
}

std::vector<std::uint8_t> basic_stat(const QueryStatus& status, const SessionId& session) {
    std::vector<std::uint8_t> out;
    out.reserve(32 + status.motd.size() + status.map.size() + status.host_ip.size());
    out.push_back(stat_type);
    for (const auto byte : session) out.push_back(byte);
    put_text(out, status.motd);
    put_text(out, "SMP");
    put_text(out, status.map);
    put_text(out, std::to_string(status.players.size()));
    put_text(out, std::to_string(status.max_players));
    // The port is the one binary number here, low byte first: 25565 is 0x63DD and goes out as DD
    // 63.
    out.push_back(static_cast<std::uint8_t>(status.host_port & 0xFF));
    out.push_back(static_cast<std::uint8_t>(status.host_port >> 8));
    put_text(out, status.host_ip);
    return out;
}

std::vector<std::uint8_t> full_stat(const QueryStatus& status) {
    // Bytes 1 to 4 are the session id's place, which QueryResponder::answer overwrites in its
    // copy.
    std::vector<std::uint8_t> out{stat_type, 0, 0, 0, 0};
    put_text(out, "splitnum");
    out.push_back(0x80);
    out.push_back(0);
    // The pairs go out in this order, and numbers are text, the port included, unlike in
    // basic_stat.
    const std::pair<std::string_view, std::string> pairs[] = {
        {"hostname", status.motd},
        {"gametype", "SMP"},
        {"game_id", "MINECRAFT"},
        {"version", status.version},
        {"plugins", ""},
        {"map", status.map},
        {"numplayers", std::to_string(status.players.size())},
        {"maxplayers", std::to_string(status.max_players)},
        {"hostport", std::to_string(status.host_port)},
        {"hostip", status.host_ip},
    };
    for (const auto& [key, value] : pairs) {
        put_text(out, key);
        put_text(out, value);
    }
    // A zero where the next key would start ends the pairs.
    out.push_back(0);
    out.push_back(1);
    put_text(out, "player_");
    out.push_back(0);
    for (const auto& name : status.players) put_text(out, name);
    // An empty name ends the list; with no players it follows the header directly.
    out.push_back(0);
    return out;
}

}  // namespace velmora::server::query
