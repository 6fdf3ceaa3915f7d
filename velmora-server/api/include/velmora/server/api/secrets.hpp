// Presented secrets (the API token, login codes, passwords) and new ones. A presented text is
// compared with the expected one through their SHA-256 digests, so neither the time taken nor
// an early exit tells an attacker how much of a guess was right.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"

namespace velmora::server::api {

[[nodiscard]] bool secrets_equal(std::string_view presented, std::string_view expected);

// 32 lower-case hexadecimal digits from 16 bytes of the operating system's random source.
[[nodiscard]] std::expected<std::string, core::Error> new_random_token();

}  // namespace velmora::server::api
