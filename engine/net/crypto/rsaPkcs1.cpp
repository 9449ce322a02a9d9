// RSAES-PKCS1-v1_5 encryption and RSASSA-PKCS1-v1_5 signatures. see RSA.h
#include <cstring>

#include "net/crypto/RSA.h"
#include "net/crypto/asn1.h"
#include "net/crypto/ct.h"
#include "net/crypto/randomByteGenerator.h"
#include "net/crypto/secureZero.h"

namespace Fulgor {

namespace {

// Builds PKCS #1 v1.5 blocks as long as the modulus and passes them through the RSA operations.
// Signing and verifying share one encoder: signing sends its block through the private operation,
// while verifying rebuilds the expected block and compares it whole, so received padding is never
// parsed. The context must already hold a key and its length.
constexpr int kMinPaddingBytes = 8;
// A random byte is zero once in 256 draws, so 100 zeros in a row point to a broken generator; the
// limit keeps the loop finite.
constexpr int kNonZeroDrawLimit = 100;

// The upper bound is what lets a block fit the kRsaMaxBytes stack buffers of the callers.
bool modulusLengthSupported(const RSAContext* ctx) {
    return ctx->length >= detail::kRsaMinBytes && ctx->length <= detail::kRsaMaxBytes;
}

}  // namespace

namespace detail {

bool rsaEncodePkcs1Signature(hashType type, int hashLength, const unsigned char* hash, int emLength,
                             unsigned char* em) {
    // T = DigestInfo ::= SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING digest }, or the raw hash
    // for type 0.
    unsigned char prefix[32];
    int prefixLength = 0;
    if (type != 0) {
        const unsigned char* oid = nullptr;
        int oidLength = 0;
        if (!OIDGetByHash(type, &oid, &oidLength) || hashLength != hashGetSizeBytes(type)) return false;
        // The 8 counts four two-byte items: the inner sequence header, the OID header, the NULL
        // and the octet string header. The 4 counts the OID header and the NULL. A 9-byte OID with
        // a 32-byte digest gives lengths 49 and 13.
        const unsigned char header[] = {
            0x30, static_cast<unsigned char>(oidLength + hashLength + 8),
            0x30, static_cast<unsigned char>(oidLength + 4),
            0x06, static_cast<unsigned char>(oidLength)};
        std::memcpy(prefix, header, sizeof header);
        std::memcpy(prefix + sizeof header, oid, static_cast<size_t>(oidLength));
        prefixLength = static_cast<int>(sizeof header) + oidLength;
        const unsigned char tail[] = {0x05, 0x00, 0x04, static_cast<unsigned char>(hashLength)};
        std::memcpy(prefix + prefixLength, tail, sizeof tail);
        prefixLength += static_cast<int>(sizeof tail);
    } else if (hashLength <= 0) {
        // A raw hash has no type to fix its size, so just an empty or negative length is refused
        // here.
        return false;
    }
    // EM = 00 01 FF..FF 00 T, with at least eight FF bytes.
    const int padding = emLength - 3 - prefixLength - hashLength;
    // A short block can make padding negative, so this must precede the memset. With a 256-byte
    // block, a 19-byte prefix and a 32-byte digest, padding is 202.
    if (padding < kMinPaddingBytes) return false;
    em[0] = 0x00;
    em[1] = 0x01;
    std::memset(em + 2, 0xFF, static_cast<size_t>(padding));
    em[2 + padding] = 0x00;
    std::memcpy(em + 3 + padding, prefix, static_cast<size_t>(prefixLength));
    std::memcpy(em + 3 + padding + prefixLength, hash, static_cast<size_t>(hashLength));
    return true;
}

}  // namespace detail

bool RSAAESPKCS1V15Encrypt(RSAContext* ctx, randomByteGenerator* rbg, int length, const unsigned char* message,
                           unsigned char* output) {
    const int k = ctx->length;
    // The 11 is three fixed bytes plus the minimum padding of eight: a 256-byte modulus takes up
    // to 245 message bytes. An empty message is allowed.
    if (length < 0 || k > detail::kRsaMaxBytes || length > k - 11) return false;
    // EM = 00 02 PS 00 M, PS non-zero random bytes, each drawn alone until it is non-zero.
    unsigned char em[detail::kRsaMaxBytes];
    WipeOnExit wipeEm(em);
    em[0] = 0x00;
    em[1] = 0x02;
    const int padding = k - 3 - length;
    for (int i = 0; i < padding; ++i) {
        unsigned char byte = 0;
        for (int draw = 0; byte == 0; ++draw) {
            // A zero left in the padding would be read as the separator on decryption and shift
            // the message start.
            if (draw == kNonZeroDrawLimit || rbg->generate(&byte, 1) != 0) return false;
        }
        em[2 + i] = byte;
    }
    em[2 + padding] = 0x00;
    std::memcpy(em + 3 + padding, message, static_cast<size_t>(length));
    return RSAPublicOperation(ctx, em, output);
}

bool RSAPKCS1Verify(RSAContext* ctx, hashType type, int hashLength, const unsigned char* hash,
                    const unsigned char* signature) {
    if (!modulusLengthSupported(ctx)) return false;
    unsigned char expected[detail::kRsaMaxBytes], recovered[detail::kRsaMaxBytes];
    if (!detail::rsaEncodePkcs1Signature(type, hashLength, hash, ctx->length, expected)) return false;
    if (!RSAPublicOperation(ctx, signature, recovered)) return false;
    // The comparison spans the block, so a fault in padding, digest identifier or digest gives the
    // same false.
    return ct::declassify(ct::memcmpCt(expected, recovered, static_cast<size_t>(ctx->length)));
}

bool RSAPKCS1V15Sign(RSAContext* ctx, randomByteGenerator* rbg, hashType type, int hashLength,
                     const unsigned char* hash, unsigned char* output) {
    if (!modulusLengthSupported(ctx)) return false;
    unsigned char em[detail::kRsaMaxBytes], signature[detail::kRsaMaxBytes], check[detail::kRsaMaxBytes];
    WipeOnExit wipeEm(em), wipeSignature(signature);
    if (!detail::rsaEncodePkcs1Signature(type, hashLength, hash, ctx->length, em)) return false;
    if (!RSAPrivateOperation(ctx, rbg, em, signature)) return false;
    // The signature must verify before it leaves.
    if (!RSAPublicOperation(ctx, signature, check) || std::memcmp(check, em, static_cast<size_t>(ctx->length)) != 0)
        return false;
    // The signature stays in a local buffer until here, so output is untouched on failure.
    std::memcpy(output, signature, static_cast<size_t>(ctx->length));
    return true;
}

}  // namespace Fulgor
