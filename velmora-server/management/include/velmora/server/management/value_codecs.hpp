// How the management methods read the recurring kinds of parameter value (players, operators,
// bans, addresses, integers, permission levels, lists) with the exact error details, and the
// forms they write players, operators and bans in.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/server/management/rpc_error.hpp"

namespace velmora::server::management {

using Uuid = std::array<std::uint8_t, 16>;

struct PlayerReference {
    std::optional<Uuid> id;
    std::optional<std::string> name;
};

template <class T>
using Parsed = std::expected<T, RpcError>;

// "-32602 Not a number: 5.5" and friends: the detail ends in the value as compact JSON.
[[nodiscard]] RpcError detail_with_value(std::string_view prefix, const nlohmann::json& value);
[[nodiscard]] RpcError not_a_string_error();
[[nodiscard]] RpcError not_a_boolean_error();

// The 36-character form, hyphens after 8, 12, 16 and 20 digits, either case.
[[nodiscard]] std::optional<Uuid> parse_uuid(std::string_view text);
[[nodiscard]] std::string uuid_to_text(const Uuid& uuid);     // hyphenated, lower case
[[nodiscard]] std::string uuid_to_compact(const Uuid& uuid);  // 32 digits, lower case

[[nodiscard]] Parsed<PlayerReference> parse_player(const nlohmann::json& value);
// {"id": compact UUID or null, "name": text or null}
[[nodiscard]] Parsed<nlohmann::json> normalize_player(const nlohmann::json& value);
[[nodiscard]] Parsed<nlohmann::json> parse_player_list(const nlohmann::json& value);
[[nodiscard]] Parsed<nlohmann::json> parse_list_param(const nlohmann::json& value);
// A whole number within 32 bits; a fraction, an exponent or a number outside the range is
// refused rather than cut down to something the caller never asked for.
[[nodiscard]] Parsed<std::int32_t> parse_int_param(const nlohmann::json& value);
// parse_int_param, then held to 0..4.
[[nodiscard]] Parsed<std::int32_t> parse_permission_level(const nlohmann::json& value);
[[nodiscard]] Parsed<nlohmann::json> parse_ip_param(const nlohmann::json& value);
[[nodiscard]] Parsed<std::optional<std::string>> optional_string_member(
    const nlohmann::json& object, std::string_view key);
// {"expires": milliseconds since 1970 or null, "reason": text or null, "source": text or null}
[[nodiscard]] Parsed<nlohmann::json> parse_ban_fields(const nlohmann::json& value);
[[nodiscard]] Parsed<nlohmann::json> parse_user_ban(const nlohmann::json& value);
[[nodiscard]] Parsed<nlohmann::json> parse_ip_ban(const nlohmann::json& value);
[[nodiscard]] Parsed<nlohmann::json> parse_incoming_ip_ban(const nlohmann::json& value);
[[nodiscard]] Parsed<nlohmann::json> parse_operator(const nlohmann::json& value);

// RFC 3339 date-time with its offset, as milliseconds since 1970-01-01T00:00:00Z (finer digits
// dropped); the error is the reason text of a "Failed to parse instant" detail.
[[nodiscard]] std::expected<std::int64_t, std::string_view> parse_rfc3339_millis(
    std::string_view text);
// "2031-05-04T10:00:00Z", ".250" before the "Z" when there are milliseconds; none outside the
// years -262144 to 262143.
[[nodiscard]] std::optional<std::string> format_rfc3339_millis(std::int64_t millis);

[[nodiscard]] nlohmann::json engine_player_json(const nlohmann::json& record);
[[nodiscard]] nlohmann::json engine_operator_json(const nlohmann::json& record);
[[nodiscard]] nlohmann::json management_ban_json(std::string_view key, nlohmann::json value,
                                                 const std::optional<std::string>& reason,
                                                 std::string_view source,
                                                 std::optional<std::int64_t> expires);
[[nodiscard]] std::optional<nlohmann::json> system_message_component(const nlohmann::json& message);

}  // namespace velmora::server::management
