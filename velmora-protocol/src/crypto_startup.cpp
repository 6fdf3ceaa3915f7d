// OpenSSL's start-up without the exit handler.
#include "velmora/protocol/crypto_startup.hpp"

#include <openssl/crypto.h>

namespace velmora::protocol {

void start_crypto() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace velmora::protocol
