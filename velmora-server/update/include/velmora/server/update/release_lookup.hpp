// Looking a release up on the code host and establishing the SHA-256 its archive must have:
// from the release's SHA256SUMS, trusted once its Ed25519 signature verifies with a key built
// into the program, or for releases published before signing from a built-in table.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/server_files/http_client.hpp"

namespace velmora::server::update {

struct ReleaseInfo {
    std::string version;  // the tag, or for a Nightly the name made from its title
    std::string asset;    // the archive's file name
    std::string url;      // where it downloads from; empty when the answer gave none
    std::string sha256;   // 64 lower-case hexadecimal digits
};

// Where releases come from and what vouches for them. The program's own values are
// `built_in()`; tests stand in a loopback host and a key of their own.
struct CodeHost {
    std::string api_base;    // the REST API's address, without a trailing "/"
    std::string repository;  // "owner/name"
    std::string release_keys;
    std::string presigned_table;  // consulted for the built-in repository only
    bool is_built_in_repository = false;
    // The archives built for this computer, in the order they are preferred.
    std::vector<std::string> archive_names;
    // Time-outs and trust anchors of every request; the body cap is the look-up's own.
    server_files::HttpOptions http;

    [[nodiscard]] static const CodeHost& built_in();
};

using ReleaseKey = std::array<std::uint8_t, 32>;

struct ChecksumEntry {
    std::string sha256;  // lower case
    std::string file;
};

enum class ReleaseChannel { nightly, snapshot };

// One release: `tag`, or without one the release tagged "nightly" and else the latest.
[[nodiscard]] std::expected<ReleaseInfo, std::string> find_release(
    const CodeHost& host, const std::optional<std::string>& tag);

// One GET to the code host: the body's first 64 MiB, "404" for a missing page.
[[nodiscard]] std::expected<std::string, std::string> code_host_get(const CodeHost& host,
                                                                    const std::string& url);

[[nodiscard]] std::expected<std::vector<ReleaseKey>, std::string> parse_release_keys(
    std::string_view text);
[[nodiscard]] std::optional<std::string> presigned_release_digest(const CodeHost& host,
                                                                  std::string_view tag,
                                                                  std::string_view asset);
[[nodiscard]] bool is_nightly_tag(std::string_view tag);
[[nodiscard]] std::optional<std::string> nightly_version_from_title(ReleaseChannel channel,
                                                                    std::string_view title);
[[nodiscard]] std::expected<void, std::string> check_release_kind(std::string_view tag);
// The line signed in front of SHA256SUMS, naming the version it vouches for.
[[nodiscard]] std::string signed_message_prefix(std::string_view version);
[[nodiscard]] std::expected<std::string, std::string> signed_asset_digest(
    std::string_view version, std::string_view asset, const std::optional<std::string>& sums,
    std::string_view signature, const std::vector<ReleaseKey>& keys);
[[nodiscard]] std::expected<std::vector<ChecksumEntry>, std::string> verify_checksums_signature(
    std::string_view version, std::string_view sums, std::string_view signature,
    const std::vector<ReleaseKey>& keys);
[[nodiscard]] std::expected<std::vector<ChecksumEntry>, std::string> parse_checksums(
    std::string_view text);

}  // namespace velmora::server::update
