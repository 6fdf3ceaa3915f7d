// Presented secrets (the API token, login codes, passwords) and new ones. A presented text is
// compared with the expected one through their SHA-256 digests, so neither the time taken nor
// an early exit tells an attacker how much of a guess was right.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"

namespace velmora::server::http {

[[nodiscard]] bool secrets_equal(std::string_view presented, std::string_view expected);

// The SHA-256 digest secrets are compared by. A holder of many secrets keeps their digests, so
// a presented one is hashed once and never kept in the clear.
using SecretDigest = std::array<unsigned char, 32>;
[[nodiscard]] SecretDigest secret_digest(std::string_view secret);
// Constant-time comparison.
[[nodiscard]] bool digests_equal(const SecretDigest& a, const SecretDigest& b);

// 32 lower-case hexadecimal digits from 16 bytes of the operating system's random source.
[[nodiscard]] std::expected<std::string, core::Error> new_random_token();

}  // namespace velmora::server::http
