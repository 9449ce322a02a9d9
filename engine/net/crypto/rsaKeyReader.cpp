// RSA key readers: SubjectPublicKeyInfo, PKCS #1 RSAPrivateKey and PKCS #8 PrivateKeyInfo.
// see RSA.h
#include <new>

#include "net/crypto/RSA.h"
#include "net/crypto/asn1.h"

namespace Fulgor {

namespace {

// An INTEGER of at most kRsaMaxIntegerBytes content bytes, checked before anything is allocated.
bool readKeyInteger(const unsigned char** p, const unsigned char* end, bignum* X) {
    // The header is read through a copy of the cursor, so *p still stands at the tag when
    // ASN1GetBigInt reads the whole element.
    const unsigned char* peek = *p;
    int length = 0;
    if (!ASN1IsNotTypeOf(&peek, end, &length, asn1::kInteger) || length > kRsaMaxIntegerBytes) return false;
    return ASN1GetBigInt(p, end, X);
}

// RSAFree releases the numbers but not the context itself, hence the separate delete.
void discard(RSAContext* ctx) {
    RSAFree(ctx);
    delete ctx;
}

}  // namespace

bool RSAGetPublicKey(const unsigned char** p, const unsigned char* end, RSAContext* ctx) {
    int length = 0;
    // The sequence must end exactly at end, so bytes trailing the key are refused.
    if (!ASN1IsNotTypeOf(p, end, &length, asn1::kSequence) || *p + length != end) return false;
    if (!readKeyInteger(p, end, &ctx->N) || !readKeyInteger(p, end, &ctx->E) || *p != end) return false;
    if (!RSACheckPublicKey(ctx)) return false;
    ctx->length = bignumSize(&ctx->N);
    return true;
}

RSAContext* parseSubPubKey(const unsigned char** p, const unsigned char* end) {
    int length = 0;
    if (!ASN1IsNotTypeOf(p, end, &length, asn1::kSequence)) return nullptr;
    // Not compared with end: data may follow the key, and on success *p stands at sequenceEnd,
    // ready for the caller to read on.
    const unsigned char* sequenceEnd = *p + length;
    ASN1Buffer oid{};
    algorithmType algorithm{};
    if (!ASN1GetAlgorithmNull(p, sequenceEnd, &oid) || !OIDGetPKAlgorithm(&oid, &algorithm) || algorithm != algorithmRSA)
        return nullptr;
    int bitsLength = 0;
    // The bit string must fill the rest of the outer sequence; its content is the N and E sequence
    // that RSAGetPublicKey reads.
    if (!ASN1GetBitStringZeros(p, sequenceEnd, &bitsLength) || *p + bitsLength != sequenceEnd) return nullptr;
    // Allocated after the wrapper has parsed; from here on a failure must go through discard.
    RSAContext* ctx = RSANewContext();
    if (!ctx) return nullptr;
    if (!RSAGetPublicKey(p, sequenceEnd, ctx)) {
        discard(ctx);
        return nullptr;
    }
    return ctx;
}

RSAContext* parsePKCS1DER(const unsigned char* der, int length) {
    const unsigned char* p = der;
    const unsigned char* end = der + length;
    int sequenceLength = 0, version = -1;
    if (length <= 0 || !ASN1IsNotTypeOf(&p, end, &sequenceLength, asn1::kSequence) || p + sequenceLength != end)
        return nullptr;
    // Version 0 is the two-prime form, which matches the fixed list of integers read below.
    if (!ASN1GetInt(&p, end, &version) || version != 0) return nullptr;
    RSAContext* ctx = RSANewContext();
    if (!ctx) return nullptr;
    ScopedBignum crt;  // dP, dQ, qInv: read to check the structure, then dropped
    bool ok = readKeyInteger(&p, end, &ctx->N) && readKeyInteger(&p, end, &ctx->E) &&
              readKeyInteger(&p, end, &ctx->D) && readKeyInteger(&p, end, &ctx->P) &&
              readKeyInteger(&p, end, &ctx->Q);
    // Each pass overwrites the last value, and the first failure ends the loop.
    for (int i = 0; ok && i < 3; ++i) ok = readKeyInteger(&p, end, &crt);
    // The modulus must be one this code supports (the same check as a public key's).
    ok = ok && p == end && RSACheckPublicKey(ctx);
    if (!ok) {
        discard(ctx);
        return nullptr;
    }
    // Block size in bytes for later operations: a 2048-bit modulus gives 256.
    ctx->length = bignumSize(&ctx->N);
    return ctx;
}

}  // namespace Fulgor
