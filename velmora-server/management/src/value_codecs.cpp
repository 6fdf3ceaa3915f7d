// Parameter readers and result writers of the management methods.
#include "velmora/server/management/value_codecs.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "velmora/core/try.hpp"

namespace velmora::server::management {
namespace {

// Turns the JSON parameters of management calls into checked, uniform JSON, and turns the game's
// own records back into the protocol's form. The readers build on each other: the list, ban and
// operator readers pass their players through one normalizer, and both ban forms share the reader
// for expiry, reason and source. The first fault found ends a reader with an invalid-params error
// that travels up unchanged, so the order of checks decides which message a client sees. The
// writers at the end don't fail on a missing member: they write null or leave it out.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

nlohmann::json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Gives null both for a missing key and for a record that is not an object, so the writers can
// read any JSON without checking it first.
nlohmann::json member_or_null(const nlohmann::json& record, std::string_view key) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(key);
    return it == record.end() ? nlohmann::json(nullptr) : *it;
}

}  // namespace

RpcError detail_with_value(std::string_view prefix, const nlohmann::json& value) {
    return invalid_params_error(fmt::format("{}{}", prefix, compact_json(value)));
}

RpcError not_a_string_error() {
    return invalid_params_error("Not a string");
}
RpcError not_a_boolean_error() {
    return invalid_params_error("Not a boolean");
}

// Takes only the dashed form of 36 characters, with hex digits in either case. The length and the
// four dash positions leave exactly 32 digits, so the byte index below runs from 0 to 15.
std::optional<Uuid> parse_uuid(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid out{};
    std::size_t digit = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const int v = hex_value(text[i]);
        if (v < 0) return std::nullopt;
        // The first digit of a pair fills the high half of the byte and the second the low half:
        // "a7" stores 0xa0 and then 0xa7.
        out[digit / 2] = static_cast<std::uint8_t>(out[digit / 2] | (digit % 2 ? v : v << 4));
        ++digit;
    }
    return out;
}

// Writes 32 lower-case digits without dashes, a form parse_uuid does not read back.
std::string uuid_to_compact(const Uuid& uuid) {
    std::string out;
    out.reserve(32);
    for (const auto b : uuid) out += fmt::format("{:02x}", b);
    return out;
}

std::string uuid_to_text(const Uuid& uuid) {
    const std::string c = uuid_to_compact(uuid);
    // The cuts at 8, 12, 16 and 20 give groups of 8, 4, 4, 4 and 12 digits.
    return fmt::format("{}-{}-{}-{}-{}", c.substr(0, 8), c.substr(8, 4), c.substr(12, 4),
                       c.substr(16, 4), c.substr(20));
}

// Both members are optional, so an empty object gives a player with neither id nor name. A member
// that is present must be right: an id of null is refused, not taken as absent.
Parsed<PlayerReference> parse_player(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(invalid_params_error("Not a player"));
    PlayerReference player;
    if (const auto id = value.find("id"); id != value.end()) {
        std::optional<Uuid> uuid;
        if (id->is_string()) uuid = parse_uuid(id->get_ref<const std::string&>());
        if (!uuid) return std::unexpected(detail_with_value("Invalid UUID: ", *id));
        player.id = uuid;
    }
    if (const auto name = value.find("name"); name != value.end()) {
        if (!name->is_string()) return std::unexpected(invalid_params_error("Not a string: name"));
        player.name = name->get<std::string>();
    }
    return player;
}

// The result has both keys whatever the input held, with null for a missing one, and the id
// changes from the dashed form to the compact one.
Parsed<nlohmann::json> normalize_player(const nlohmann::json& value) {
    VELMORA_TRY_ASSIGN(auto player, parse_player(value));
    return nlohmann::json{
        {"id", player.id ? nlohmann::json(uuid_to_compact(*player.id)) : nlohmann::json(nullptr)},
        {"name", text_or_null(player.name)}};
}

Parsed<nlohmann::json> parse_list_param(const nlohmann::json& value) {
    if (!value.is_array()) return std::unexpected(invalid_params_error("Not a list"));
    return value;
}

// One bad element fails the whole list. Order and duplicates are kept as sent.
Parsed<nlohmann::json> parse_player_list(const nlohmann::json& value) {
    VELMORA_TRY_ASSIGN(auto list, parse_list_param(value));
    auto out = nlohmann::json::array();
    for (const auto& element : list) {
        VELMORA_TRY_ASSIGN(auto player, normalize_player(element));
        out.push_back(std::move(player));
    }
    return out;
}

Parsed<std::int32_t> parse_int_param(const nlohmann::json& value) {
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    // Unsigned numbers come first because the library's integer test is true for them too, and
    // reading one above the signed 64-bit range as signed would wrap it. 2147483647 passes and
    // 2147483648 does not; a fraction, or even 1.0, matches neither branch and is refused.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(high)) return static_cast<std::int32_t>(v);
    } else if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v >= low && v <= high) return static_cast<std::int32_t>(v);
    }
    return std::unexpected(detail_with_value("Not a number: ", value));
}

// Out-of-range levels are pulled in instead of refused: 7 becomes 4 and -1 becomes 0. A number
// that does not fit 32 bits is still an error, since that check runs first.
Parsed<std::int32_t> parse_permission_level(const nlohmann::json& value) {
    VELMORA_TRY_ASSIGN(auto level, parse_int_param(value));
    return std::clamp(level, 0, 4);
}

Parsed<nlohmann::json> parse_ip_param(const nlohmann::json& value) {
    if (!value.is_string()) return std::unexpected(detail_with_value("Not a string: ", value));
    return nlohmann::json{{"ip", value}};
}

// An absent key, or a value that is no object, gives an empty optional. A key that is present with
// null is an error, as null is not a string.
Parsed<std::optional<std::string>> optional_string_member(const nlohmann::json& object,
                                                          std::string_view key) {
    if (!object.is_object()) return std::optional<std::string>();
    const auto it = object.find(key);
    if (it == object.end()) return std::optional<std::string>();
    if (!it->is_string()) return std::unexpected(detail_with_value("Not a string: ", *it));
    return std::optional<std::string>(it->get<std::string>());
}

// Returns an object with all three keys, null where the input had none. The expiry changes from
// RFC 3339 text to a number of milliseconds.
Parsed<nlohmann::json> parse_ban_fields(const nlohmann::json& value) {
    VELMORA_TRY_ASSIGN(auto expires_text, optional_string_member(value, "expires"));
    nlohmann::json expires = nullptr;
    if (expires_text) {
        const auto millis = parse_rfc3339_millis(*expires_text);
        if (!millis)
            return std::unexpected(invalid_params_error(
                fmt::format("Failed to parse instant {}: {}", *expires_text, millis.error())));
        expires = *millis;
    }
    VELMORA_TRY_ASSIGN(auto reason, optional_string_member(value, "reason"));
    VELMORA_TRY_ASSIGN(auto source, optional_string_member(value, "source"));
    return nlohmann::json{
        {"expires", expires}, {"reason", text_or_null(reason)}, {"source", text_or_null(source)}};
}

Parsed<nlohmann::json> parse_user_ban(const nlohmann::json& value) {
    // The key must be known to exist before value["player"] below, because the library's lookup on
    // a constant object may not be used for a missing key.
    if (!value.is_object() || !value.contains("player"))
        return std::unexpected(invalid_params_error("No key player"));
    VELMORA_TRY_ASSIGN(auto out, parse_ban_fields(value));
    VELMORA_TRY_ASSIGN(auto player, normalize_player(value["player"]));
    out["player"] = std::move(player);
    return out;
}

Parsed<nlohmann::json> parse_ip_ban(const nlohmann::json& value) {
    // The shared fields are read before the ip, so a bad expiry is reported ahead of a missing ip.
    // This works for a value that is no object too, since the optional reader then finds nothing,
    // and the next check refuses it.
    VELMORA_TRY_ASSIGN(auto out, parse_ban_fields(value));
    if (!value.is_object() || !value.contains("ip"))
        return std::unexpected(invalid_params_error("No key ip"));
    const auto& ip = value["ip"];
    if (!ip.is_string()) return std::unexpected(detail_with_value("Not a string: ", ip));
    out["ip"] = ip;
    return out;
}

// Looser than parse_ip_ban: a missing ip becomes null instead of an error, and a player is added
// only when one was sent. With neither an ip nor a player it still succeeds, so the caller has to
// look at what it got.
Parsed<nlohmann::json> parse_incoming_ip_ban(const nlohmann::json& value) {
    VELMORA_TRY_ASSIGN(auto out, parse_ban_fields(value));
    VELMORA_TRY_ASSIGN(auto ip, optional_string_member(value, "ip"));
    out["ip"] = text_or_null(ip);
    if (value.is_object() && value.contains("player")) {
        VELMORA_TRY_ASSIGN(auto player, normalize_player(value["player"]));
        out["player"] = std::move(player);
    }
    return out;
}

Parsed<nlohmann::json> parse_operator(const nlohmann::json& value) {
    if (!value.is_object() || !value.contains("player"))
        return std::unexpected(invalid_params_error("No key player"));
    // Null marks a level the client did not give, which keeps it apart from a given level of 0.
    nlohmann::json level = nullptr;
    if (const auto it = value.find("permissionLevel"); it != value.end()) {
        VELMORA_TRY_ASSIGN(auto parsed, parse_permission_level(*it));
        level = parsed;
    }
    nlohmann::json bypasses = nullptr;
    if (const auto it = value.find("bypassesPlayerLimit"); it != value.end()) {
        if (!it->is_boolean()) return std::unexpected(detail_with_value("Not a boolean: ", *it));
        bypasses = *it;
    }
    // Read last, so a bad level or bypass flag is reported before a bad player.
    VELMORA_TRY_ASSIGN(auto player, normalize_player(value["player"]));
    return nlohmann::json{
        {"bypassesPlayerLimit", bypasses}, {"permissionLevel", level}, {"player", player}};
}

// The game's record calls the id "uuid", while the protocol calls it "id".
nlohmann::json engine_player_json(const nlohmann::json& record) {
    return {{"id", member_or_null(record, "uuid")}, {"name", member_or_null(record, "name")}};
}

// The game's record is flat, so the nested player is built from the same record as the level and
// the flag.
nlohmann::json engine_operator_json(const nlohmann::json& record) {
    return {{"bypassesPlayerLimit", member_or_null(record, "bypassesPlayerLimit")},
            {"permissionLevel", member_or_null(record, "level")},
            {"player", engine_player_json(record)}};
}

// Unlike the readers, this leaves out an absent reason or expiry instead of writing null. An
// expiry that can't be written as a date is left out as well.
nlohmann::json management_ban_json(std::string_view key, nlohmann::json value,
                                   const std::optional<std::string>& reason,
                                   std::string_view source, std::optional<std::int64_t> expires) {
    nlohmann::json out{{"source", source}};
    out[std::string(key)] = std::move(value);
    if (reason) out["reason"] = *reason;
    if (expires)
        if (auto text = format_rfc3339_millis(*expires)) out["expires"] = std::move(*text);
    return out;
}

// A translatable text wins over a literal one when both are present. With neither as a string
// there is no component to show, and the result is empty.
std::optional<nlohmann::json> system_message_component(const nlohmann::json& message) {
    const auto translatable = member_or_null(message, "translatable");
    if (translatable.is_string()) {
        nlohmann::json component{{"translate", translatable}};
        const auto params = member_or_null(message, "translatableParams");
        if (params.is_array()) {
            auto with = nlohmann::json::array();
            // One argument that is not a string drops the whole list, since skipping only that one
            // would move the later arguments into the wrong places of the translation.
            bool all_texts = true;
            for (const auto& p : params) {
                if (!p.is_string()) {
                    all_texts = false;
                    break;
                }
                with.push_back({{"text", p}});
            }
            if (all_texts) component["with"] = std::move(with);
        }
        return component;
    }
    const auto literal = member_or_null(message, "literal");
    if (literal.is_string()) return nlohmann::json{{"text", literal}};
    return std::nullopt;
}

}  // namespace velmora::server::management
