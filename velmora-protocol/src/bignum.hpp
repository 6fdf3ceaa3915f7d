// Owners for OpenSSL's big-number objects, so every path out of the RSA code frees them.
#pragma once

#include <memory>
#include <new>

#include <openssl/bn.h>

namespace velmora::protocol::bn {

struct BignumFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct MontFree {
    void operator()(BN_MONT_CTX* m) const { BN_MONT_CTX_free(m); }
};

using Bignum = std::unique_ptr<BIGNUM, BignumFree>;
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;
using Mont = std::unique_ptr<BN_MONT_CTX, MontFree>;

// Allocation failure is out-of-memory, which this program treats as fatal.
inline Bignum make() {
    BIGNUM* b = BN_new();
    if (b == nullptr) throw std::bad_alloc();
    return Bignum(b);
}
inline Ctx make_ctx() {
    BN_CTX* c = BN_CTX_secure_new();
    if (c == nullptr) throw std::bad_alloc();
    return Ctx(c);
}

}  // namespace velmora::protocol::bn
