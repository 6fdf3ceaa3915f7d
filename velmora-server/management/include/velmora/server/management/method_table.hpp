// The management protocol's fixed table of methods and notifications: what the request layer
// resolves names against, where each method's parameter name comes from, and what discovery
// publishes. Rows 0 to 67 are methods, the last 21 notifications.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace velmora::server::management {

// Schema texts: "#name" names a component schema, "[x]" is an array of x, anything else a
// JSON Schema type name.
struct ManagementMethodSpec {
    std::optional<std::string_view> method;  // without namespace
    std::optional<std::string_view> description;
    std::optional<std::string_view> parameter_name;
    std::optional<std::string_view> parameter_schema;
    std::optional<std::string_view> result_name;
    std::optional<std::string_view> result_schema;
};

inline constexpr std::size_t management_method_count = 68;
inline constexpr std::size_t management_notification_count = 21;

extern const std::array<ManagementMethodSpec,
                        management_method_count + management_notification_count>
    MANAGEMENT_METHODS;

// The method row (never a notification) whose name is exactly `path`; scanned from the first.
[[nodiscard]] const ManagementMethodSpec* find_management_method(std::string_view path);

}  // namespace velmora::server::management
