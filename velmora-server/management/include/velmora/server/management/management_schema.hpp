// Discovery: the method table and the protocol's value types as an OpenRPC document, built
// afresh for every "rpc.discover".
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::server::management {

[[nodiscard]] nlohmann::json build_discover_document();
// The 14 named schemas the method table refers to with "#name".
[[nodiscard]] nlohmann::json component_schemas();
// "#player" -> {"$ref": "#/components/schemas/player"}; "[x]" -> an array of x; else a type.
[[nodiscard]] nlohmann::json schema_from_notation(std::string_view text);
[[nodiscard]] nlohmann::json string_schema();
// "expires", "reason" and "source" as texts, plus the one identifying property.
[[nodiscard]] nlohmann::json ban_schema_properties(std::string_view key, nlohmann::json fragment);

}  // namespace velmora::server::management
