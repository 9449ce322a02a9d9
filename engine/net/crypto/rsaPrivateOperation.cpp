// The blinded RSA private operation. see RSA.h
//
// With a random Vf coprime to N and Vi = (Vf^-1)^E mod N, and D' = D + k (P-1)(Q-1) for a random
// 224-bit k:  ((x Vi)^D' mod N) Vf = x^D (Vf^-1)^(E D') Vf = x^D mod N,  because E D' = 1 modulo
// the group order. The exponentiation sees neither x nor D, and both blinds change every call.
#include "net/crypto/RSA.h"
#include "net/crypto/randomByteGenerator.h"
#include "net/crypto/secureZero.h"

namespace Fulgor {

namespace {

constexpr int kBlindingAttempts = 11;
constexpr int kExponentBlindBytes = 28;

// Fresh Vf (length - 1 random bytes, coprime to N) and Vi = (Vf^-1 mod N)^E mod N.
bool newBlindingValues(RSAContext* ctx, randomByteGenerator* rbg) {
    if (ctx->length - 1 > kBignumMaxRandomBytes) return false;
    ScopedBignum g, inverse;
    for (int attempt = 0; attempt < kBlindingAttempts; ++attempt) {
        if (!bignumFillRandom(&ctx->Vf, ctx->length - 1, rbg)) return false;
        if (!bignumGCD(&g, &ctx->Vf, &ctx->N)) return false;
        if (bignumCompareInt(&g, 1) != 0) continue;
        return bignumInvMod(&inverse, &ctx->Vf, &ctx->N) &&
               bignumExpMod(&ctx->Vi, &inverse, &ctx->E, &ctx->N, &ctx->RN);
    }
    return false;
}

// D' = (P - 1)(Q - 1) k + D.
bool blindedExponent(const RSAContext* ctx, randomByteGenerator* rbg, bignum* exponent) {
    ScopedBignum one, p1, q1, k;
    return bignumLSet(&one, 1) && bignumSub(&p1, &ctx->P, &one) && bignumSub(&q1, &ctx->Q, &one) &&
           bignumMul(exponent, &p1, &q1) && bignumFillRandom(&k, kExponentBlindBytes, rbg) &&
           bignumMul(exponent, exponent, &k) && bignumAdd(exponent, exponent, &ctx->D);
}

bool blindedPower(RSAContext* ctx, randomByteGenerator* rbg, const bignum* input, bignum* result) {
    ScopedBignum exponent;
    return newBlindingValues(ctx, rbg) && bignumMul(result, input, &ctx->Vi) && bignumMod(result, result, &ctx->N) &&
           blindedExponent(ctx, rbg, &exponent) && bignumExpMod(result, result, &exponent, &ctx->N, &ctx->RN) &&
           bignumMul(result, result, &ctx->Vf) && bignumMod(result, result, &ctx->N);
}

}  // namespace

bool RSAPrivateOperation(RSAContext* ctx, randomByteGenerator* rbg, const unsigned char* input,
                         unsigned char* output) {
    // Blinding is not optional: without a caller's generator the operation makes its own.
    randomByteGenerator own;
    WipeOnExit wipeOwn(own);
    if (!rbg) {
        if (!detail::rsaStartGenerator(&own, "Fulgor RSA private operation")) return false;
        rbg = &own;
    }
    ScopedBignum x, result, check;
    if (!bignumReadBinary(&x, input, ctx->length) || bignumCompare(&x, &ctx->N) >= 0) return false;
    if (!blindedPower(ctx, rbg, &x, &result)) return false;
    // A result that the public operation does not map back to the input (a fault, a broken key)
    // is never released.
    if (!bignumExpMod(&check, &result, &ctx->E, &ctx->N, &ctx->RN) || bignumCompare(&check, &x) != 0) return false;
    return bignumWriteBinary(&result, output, ctx->length);
}

}  // namespace Fulgor
