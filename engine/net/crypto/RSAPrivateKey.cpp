// The exported RSA private key. see RSA.h
#include <cstdlib>
#include <cstring>

#include "net/crypto/RSA.h"
#include "net/crypto/asn1.h"
#include "net/crypto/randomByteGenerator.h"
#include "net/crypto/secureZero.h"

namespace Fulgor {

namespace {

// Fixed personalisation texts of the generators of each operation.
constexpr char kDecryptPersonalisation[] = "Fulgor RSA decrypt.";
constexpr char kPssPersonalisation[] = "Fulgor RSA PSS signing salt";
constexpr char kPkcs1SignPersonalisation[] = "Fulgor RSA PKCS1 signature.";
// sizeof counts the terminating NUL, hence the subtraction. Both signing texts have 27 characters,
// so the conditional in signHash keeps one common array type; with unequal lengths both would
// decay to pointers and lose their size.
static_assert(sizeof kDecryptPersonalisation - 1 == 19 && sizeof kPssPersonalisation - 1 == 27);

// PrivateKeyInfo ::= SEQUENCE { INTEGER 0, AlgorithmIdentifier rsaEncryption (parameters absent
// or NULL), OCTET STRING RSAPrivateKey, [0] attributes optional }: the inner key, or null.
RSAContext* parsePkcs8(const unsigned char* der, int length) {
    const unsigned char* p = der;
    const unsigned char* end = der + length;
    int sequenceLength = 0, version = -1, octets = 0;
    ASN1Buffer oid{};
    algorithmType algorithm{};
    // A true result means the tag matched, despite the function's name. The sequence must then end
    // exactly at end, so trailing bytes or a short outer length reject the input.
    if (!ASN1IsNotTypeOf(&p, end, &sequenceLength, asn1::kSequence) || p + sequenceLength != end) return nullptr;
    if (!ASN1GetInt(&p, end, &version) || version != 0) return nullptr;
    // A bare PKCS #1 key also starts with a SEQUENCE and version 0; it is turned away here, where
    // its modulus INTEGER stands in place of the algorithm, and createFromDER then tries it as
    // PKCS #1.
    if (!ASN1GetAlgorithmNull(&p, end, &oid) || !OIDGetPKAlgorithm(&oid, &algorithm) || algorithm != algorithmRSA) return nullptr;
    if (!ASN1IsNotTypeOf(&p, end, &octets, asn1::kOctetString)) return nullptr;
    return parsePKCS1DER(p, octets);
}

unsigned char* newBuffer(int size) { return static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size))); }

}  // namespace

RSAPrivateKey::RSAPrivateKey(RSAContext* ownedContext) : context(ownedContext) {}

RSAPrivateKey::~RSAPrivateKey() {
    if (!context) return;
    RSAFree(context);
    delete context;
}

RSAPrivateKey* RSAPrivateKey::createFromDER(const unsigned char* der, int length) {
    if (!der || length <= 0) return nullptr;
    RSAContext* ctx = parsePkcs8(der, length);
    if (!ctx) ctx = parsePKCS1DER(der, length);
    return detail::rsaAdoptContext<RSAPrivateKey>(ctx);
}

RSAPrivateKey* RSAPrivateKey::createFromPEM(const char* pem, int length) {
    return detail::rsaKeyFromPem<RSAPrivateKey>(pem, length);
}

unsigned char* RSAPrivateKey::decrypt(const unsigned char* ciphertext, int* outLength, bool OAEP) {
    const int k = context->length;
    // OAEP needs two 20-byte SHA-1 values and two fixed bytes, 42 in all, so a 256-bit key (k =
    // 32) can decrypt only PKCS #1 v1.5. The upper bound keeps k within em.
    if (k < detail::kRsaMinBytes || k > detail::kRsaMaxBytes || (OAEP && k < 2 * 20 + 2)) return nullptr;
    randomByteGenerator rbg;
    unsigned char em[detail::kRsaMaxBytes];
    WipeOnExit wipeRbg(rbg), wipeEm(em);
    if (!detail::rsaStartGenerator(&rbg, kDecryptPersonalisation)) return nullptr;
    // The extra byte holds the final NUL. Allocating before the private operation keeps an
    // allocation failure independent of what the ciphertext decrypts to.
    unsigned char* out = newBuffer(k + 1);
    if (!out) return nullptr;
    // A failed private operation (a ciphertext not below N, a fault) leaves em zero, which no
    // padding check accepts: one exit for every failure below.
    std::memset(em, 0, sizeof em);
    (void)RSAPrivateOperation(context, &rbg, ciphertext, em);
    int start = 0;
    const ct::Mask good = OAEP ? detail::rsaCheckOaepPadding(em, k, &start) : detail::rsaCheckPkcs1Padding(em, k, &start);
    if (!ct::declassify(good)) {
        std::free(out);
        return nullptr;
    }
    // start is the index of the first message byte: with k = 128 and start = 11 the message has
    // 117 bytes. An empty message (start = k) still returns a buffer, holding only the NUL.
    const int length = k - start;
    std::memcpy(out, em + start, static_cast<size_t>(length));
    out[length] = 0;
    if (outLength) *outLength = length;
    return out;
}

unsigned char* RSAPrivateKey::sign(hashType type, int length, const unsigned char* data, bool PSS) {
    unsigned char hash[kMaxDigestBytes];
    // A negative length would become a huge unsigned count in the cast below.
    if (length < 0) return nullptr;
    const int hashLength = simpleHash(type, static_cast<unsigned>(length), data, hash);
    if (hashLength == 0) return nullptr;
    return signHash(type, hashLength, hash, PSS);
}

unsigned char* RSAPrivateKey::signHash(hashType type, int hashLength, const unsigned char* hash, bool PSS) {
    const int k = context->length;
    if (k < detail::kRsaMinBytes || k > detail::kRsaMaxBytes) return nullptr;
    randomByteGenerator rbg;
    unsigned char em[detail::kRsaMaxBytes];
    WipeOnExit wipeRbg(rbg), wipeEm(em);
    if (!detail::rsaStartGenerator(&rbg, PSS ? kPssPersonalisation : kPkcs1SignPersonalisation)) return nullptr;
    unsigned char* out = newBuffer(k);
    if (!out) return nullptr;
    bool ok;
    if (PSS) {
        // Evaluated left to right: a hash of the wrong length is never encoded, and the private
        // operation runs only on a completed encoding.
        ok = hashLength == hashGetSizeBytes(type) && detail::rsaPssEncode(type, hash, bignumMSB(&context->N), &rbg, em) &&
             RSAPrivateOperation(context, &rbg, em, out);
    } else {
        // For a nonzero type the digest size comes from the type and hashLength is ignored, so
        // hash must hold that many bytes; only type 0 uses the caller's length.
        ok = RSAPKCS1V15Sign(context, &rbg, type, type != 0 ? hashGetSizeBytes(type) : hashLength, hash, out);
    }
    if (!ok) {
        std::free(out);
        return nullptr;
    }
    return out;
}

bool RSAPrivateKey::isPair(RSAPublicKey* publicKey) {
    if (!publicKey || !publicKey->context) return false;
    // Only the public numbers are compared; the private exponent is not tested against them.
    return bignumCompare(&context->N, &publicKey->context->N) == 0 &&
           bignumCompare(&context->E, &publicKey->context->E) == 0;
}

}  // namespace Fulgor
