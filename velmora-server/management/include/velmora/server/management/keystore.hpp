// The management service's TLS identity: a PKCS#12 keystore turned into the TLS server
// configuration every connection shares, the certificate fingerprint the start logs, and a
// self-signed keystore made on first use.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"
#include "velmora/server/management/management_stream.hpp"

namespace velmora::server::management {

inline constexpr std::string_view default_keystore_path = ".velmora/management-keystore.p12";
inline constexpr std::string_view keystore_password_variable =
    "MINECRAFT_MANAGEMENT_TLS_KEYSTORE_PASSWORD";

struct ManagementTls {
    std::string fingerprint;        // SHA-256 of the first certificate, "AB:CD:..." (95 characters)
    TlsServerConfig server_config;  // TLS 1.2 and 1.3, no client certificate
};

// The environment variable's value when it is set and is UTF-8 (even when empty), otherwise
// the property's. `environment` stands in for the process environment in tests.
[[nodiscard]] std::string management_keystore_password(
    std::string_view property, const std::optional<std::string>& environment = std::nullopt);
[[nodiscard]] std::optional<std::string> keystore_password_from_environment();

// `path` as configured; relative to `folder` unless absolute.
[[nodiscard]] std::expected<ManagementTls, core::Error> load_management_keystore(
    const std::filesystem::path& folder, std::string_view path, std::string_view password);

// Writes a new keystore at default_keystore_path (replacing any) and gives its password.
[[nodiscard]] std::expected<std::string, core::Error> create_management_keystore(
    const std::filesystem::path& folder, std::string_view host);

}  // namespace velmora::server::management
