// MD5, for the game's name-based identities.
#include "velmora/protocol/md5.hpp"

#include <openssl/evp.h>
#include <new>

namespace velmora::protocol {

Md5Digest md5_digest(std::span<const std::uint8_t> bytes) {
    Md5Digest digest{};
    unsigned int length = 0;
    // With the default provider this fails only when memory runs out.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 ||
        length != digest.size())
        throw std::bad_alloc();
    return digest;
}

Md5Digest md5_digest(std::string_view bytes) {
    return md5_digest(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace velmora::protocol
