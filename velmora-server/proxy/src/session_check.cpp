// The online-mode account check through the discovery document and the session service.
#include "velmora/server/proxy/session_check.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velmora/protocol/packets/game_profile.hpp"
#include "velmora/server_files/http_client.hpp"
#include "velmora/server_files/profile_lookup.hpp"

namespace velmora::server::proxy {

namespace {

// Asks the session service whether a player really logged in, and turns the reply into a profile,
// a "not verified" or a "service down". The discovery document is fetched first and names the
// address to ask; the player's name and the server hash are added to it as query fields. A reply
// with a success status is then parsed into a profile and tested against the limits of the login
// packet. Trouble in reaching or reading the service is kept apart from a negative answer, so that
// the caller can tell the two cases apart.
std::string parse_error_text(const nlohmann::json::parse_error& e, std::string_view body) {
    std::size_t line = 1;
    std::size_t column = 0;
    const std::size_t end = std::min<std::size_t>(e.byte, body.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (body[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return fmt::format("syntax error at line {} column {}", line, column);
}

// Dashes are dropped wherever they stand, and a short id is filled with zeros on the left: "1f"
// gives fifteen zero bytes and then 0x1f. An empty id, more than 32 digits or a character that is
// not a hex digit gives nullopt.
std::optional<protocol::UuidBytes> parse_profile_id(std::string text) {
    std::erase(text, '-');
    if (text.empty() || text.size() > 32) return std::nullopt;
    protocol::UuidBytes out{};
    const std::string padded = std::string(32 - text.size(), '0') + text;
    for (std::size_t i = 0; i < 16; ++i) {
        unsigned value = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            const char c = padded[2 * i + k];
            unsigned digit = 0;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<unsigned>(c - 'A' + 10);
            else
                return std::nullopt;
            // The first digit is the high half: "a7" gives 10 * 16 + 7 = 167.
            value = value * 16 + digit;
        }
        out[i] = static_cast<std::uint8_t>(value);
    }
    return out;
}

}  // namespace

// An empty setting means the default discovery address.
std::string discovery_address(std::string_view configured) {
    if (!configured.empty()) return std::string(configured);
    return server_files::discovery_url();
}

// Works byte by byte, so a character outside ASCII becomes several escapes: "é" in UTF-8 turns
// into %C3%A9, and "a b" into a+b.
std::string form_urlencode(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

std::string verify_request_url(std::string_view verify_url, std::string_view name,
                               std::string_view server_hash) {
    // The service may hand out an address that already has a query; a second '?' would not start a
    // new field there, so '&' is used.
    const char separator = verify_url.find('?') != std::string_view::npos ? '&' : '?';
    return fmt::format("{}{}username={}&serverId={}", verify_url, separator, form_urlencode(name),
                       form_urlencode(server_hash));
}

SessionCheck profile_from_session_body(std::string_view body) {
    // Parsing runs with exceptions off, so broken JSON comes back as a discarded value and ends as
    // Unverified.
    const auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return Unverified{};
    const auto id = doc.find("id");
    const auto name = doc.find("name");
    if (id == doc.end() || !id->is_string() || name == doc.end() || !name->is_string())
        return Unverified{};
    const auto uuid = parse_profile_id(id->get<std::string>());
    if (!uuid) return Unverified{};
    protocol::GameProfile profile{*uuid, name->get<std::string>(), {}};
    if (const auto properties = doc.find("properties");
        properties != doc.end() && properties->is_array()) {
        for (const auto& element : *properties) {
            // A malformed property is skipped and the rest of the profile still counts, unlike a
            // bad id or name, which fails the whole check.
            if (!element.is_object()) continue;
            const auto pname = element.find("name");
            const auto value = element.find("value");
            if (pname == element.end() || !pname->is_string() || value == element.end() ||
                !value->is_string())
                continue;
            protocol::Property property{pname->get<std::string>(), value->get<std::string>(),
                                        std::nullopt};
            // A signature that is absent or not a string leaves the property unsigned.
            if (const auto sig = element.find("signature");
                sig != element.end() && sig->is_string())
                property.signature = sig->get<std::string>();
            profile.properties.push_back(std::move(property));
        }
    }
    // The client gets this profile in the login-finished packet: one that packet cannot carry
    // (a name over 16 characters, more than 16 properties, an over-long field) fails here.
    protocol::PacketWriter written;
    protocol::write_game_profile(written, profile);
    protocol::PacketReader reread(written.bytes());
    // The limits are applied by the reader, hence the round trip through bytes.
    if (!protocol::read_game_profile(reread)) return Unverified{};
    return profile;
}

SessionCheck verify_session(std::string_view discovery_url, std::string_view name,
                            std::string_view server_hash, std::chrono::milliseconds timeout) {
    server_files::HttpClient client(server_files::HttpOptions{.user_agent = "velmora-server/0.1.0",
                                                              .timeout = timeout,
                                                              .max_body = 1024 * 1024,
                                                              .ca_file = {}});
    auto discovery = client.get(std::string(discovery_url));
    if (!discovery) return ServiceDown{discovery.error().message};
    if (discovery->status < 200 || discovery->status >= 300)
        return ServiceDown{fmt::format("HTTP status {}", discovery->status)};
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(discovery->body);
    } catch (const nlohmann::json::parse_error& e) {
        return ServiceDown{parse_error_text(e, discovery->body)};
    }
    const auto pointer = nlohmann::json::json_pointer("/discovery/session/endpoints/verify/uri");
    // The type is tested only after contains has found the path, since at() throws on a missing
    // one.
    if (!doc.contains(pointer) || !doc.at(pointer).is_string())
        return ServiceDown{"no session verify endpoint"};
    const auto url = verify_request_url(doc.at(pointer).get<std::string>(), name, server_hash);
    // A reply we could not read in full is the service's failure, not the player's.
    auto reply = client.get(url);
    if (!reply) return ServiceDown{reply.error().message};
    // These statuses are the service's "no" for this player. They must be tested before the range
    // check, which would report 403 and 404 as an outage.
    if (reply->status == 204 || reply->status == 403 || reply->status == 404) return Unverified{};
    if (reply->status < 200 || reply->status >= 300)
        return ServiceDown{fmt::format("HTTP status {}", reply->status)};
    return profile_from_session_body(reply->body);
}

}  // namespace velmora::server::proxy
