// RSA keys: context lifetime, the public key check and the public operation. see RSA.h
#include <cstring>
#include <initializer_list>
#include <new>

#include "net/crypto/RSA.h"
#include "net/crypto/randomByteGenerator.h"

namespace Fulgor {

// Manages the life of RSA keys, judges public keys and computes x^E mod N. A new context has empty
// numbers and length 0; a key reader fills N and E, runs the check and then sets length. The
// public operation reads and writes blocks of exactly length bytes, so it needs that order.
RSAContext* RSANewContext() {
    auto* ctx = new (std::nothrow) RSAContext;
    if (!ctx) return nullptr;
    for (bignum* x : {&ctx->N, &ctx->E, &ctx->D, &ctx->P, &ctx->Q, &ctx->RN, &ctx->Vi, &ctx->Vf}) bignumInit(x);
    ctx->length = 0;
    return ctx;
}

void RSAFree(RSAContext* ctx) {
    for (bignum* x : {&ctx->N, &ctx->E, &ctx->D, &ctx->P, &ctx->Q, &ctx->RN, &ctx->Vi, &ctx->Vf}) bignumFree(x);
    ctx->length = 0;
}

bool RSACheckPublicKey(const RSAContext* ctx) {
    if (!ctx->N.limbs || !ctx->E.limbs) return false;
    // The lowest bit of limbs[0] is the parity; the null test above must come first.
    if ((ctx->N.limbs[0] & 1) == 0 || (ctx->E.limbs[0] & 1) == 0) return false;
    const int bits = bignumMSB(&ctx->N);
    if (bits < kRsaMinBits || bits > kRsaMaxBits) return false;
    // Together with the odd test this rules out E = 1, so 3 is the smallest exponent accepted.
    if (bignumMSB(&ctx->E) < 2) return false;
    return bignumCompare(&ctx->E, &ctx->N) < 0;
}

bool RSAPublicOperation(RSAContext* ctx, const unsigned char* input, unsigned char* output) {
    ScopedBignum x;
    if (!bignumReadBinary(&x, input, ctx->length)) return false;
    if (bignumCompare(&x, &ctx->N) >= 0) return false;
    if (!bignumExpMod(&x, &x, &ctx->E, &ctx->N, &ctx->RN)) return false;
    return bignumWriteBinary(&x, output, ctx->length);
}

namespace detail {

bool rsaStartGenerator(randomByteGenerator* rbg, const char* personalisation) {
    constexpr int kEntropyBytes = 64;
    return rbg->init(reinterpret_cast<const unsigned char*>(personalisation),
                     static_cast<int>(std::strlen(personalisation)), kEntropyBytes);
}

}  // namespace detail

}  // namespace Fulgor
