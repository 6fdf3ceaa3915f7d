// The server hash of an online-mode login, which the account service's session check
// compares with the one the client computed, so it must be Java's text to the character.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora::protocol {

// SHA-1 over the server id (one byte per character, '?' for characters above U+00FF), the
// shared secret and the DER public key, as java_hex_digest text.
[[nodiscard]] std::string login_server_hash(std::string_view server_id,
                                            std::span<const std::uint8_t> shared_secret,
                                            std::span<const std::uint8_t> public_key_der);

// The bytes read as a big-endian two's-complement number, in lower-case base 16 with a '-'
// for negatives and no leading zeros ("0" for zero): Java's new BigInteger(bytes).toString(16).
[[nodiscard]] std::string java_hex_digest(std::span<const std::uint8_t> bytes);

}  // namespace velmora::protocol
