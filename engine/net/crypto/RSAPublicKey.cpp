// The exported RSA public key. see RSA.h
#include <cstdlib>
#include <cstring>

#include "net/crypto/RSA.h"
#include "net/crypto/randomByteGenerator.h"
#include "net/crypto/secureZero.h"

namespace Fulgor {

namespace {

// Fixed personalisation text of the generator of each encryption (19 bytes).
constexpr char kEncryptPersonalisation[] = "Fulgor RSA encrypt.";
static_assert(sizeof kEncryptPersonalisation - 1 == 19);

}  // namespace

RSAPublicKey::RSAPublicKey(RSAContext* ownedContext) : context(ownedContext) {}

RSAPublicKey::~RSAPublicKey() {
    if (!context) return;
    // RSAFree works through the context, so it must run before the struct itself is deleted.
    RSAFree(context);
    delete context;
}

RSAPublicKey* RSAPublicKey::createFromDER(const unsigned char* der, int length) {
    if (!der || length <= 0) return nullptr;
    const unsigned char* p = der;
    return detail::rsaAdoptContext<RSAPublicKey>(parseSubPubKey(&p, der + length));
}

RSAPublicKey* RSAPublicKey::createFromPEM(const char* pem, int length) {
    return detail::rsaKeyFromPem<RSAPublicKey>(pem, length);
}

// In bytes, not bits: 256 for a 2048-bit modulus.
int RSAPublicKey::getEncryptedOutputSizeBytes() { return context->length; }

unsigned char* RSAPublicKey::encrypt(int length, const unsigned char* data, bool OAEP) {
    randomByteGenerator rbg;
    WipeOnExit wipeRbg(rbg);
    if (!detail::rsaStartGenerator(&rbg, kEncryptPersonalisation)) return nullptr;
    // The ciphertext fills the whole modulus length however short the message is. By the padding
    // rules a 256-byte modulus leaves room for 245 message bytes with PKCS #1 v1.5 and 214 with
    // OAEP.
    auto* out = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(context->length)));
    if (!out) return nullptr;
    const bool ok = OAEP ? detail::rsaOaepEncrypt(context, &rbg, length, data, out)
                         : RSAAESPKCS1V15Encrypt(context, &rbg, length, data, out);
    if (!ok) {
        std::free(out);
        return nullptr;
    }
    return out;
}

bool RSAPublicKey::verifySignature(hashType type, int length, const unsigned char* data,
                                   const unsigned char* signature, bool PSS) {
    unsigned char hash[kMaxDigestBytes];
    if (length < 0) return false;
    const int hashLength = simpleHash(type, static_cast<unsigned>(length), data, hash);
    // simpleHash reports failure as a zero length, which ends the check as a failed verification.
    if (hashLength == 0) return false;
    return verifySignatureHash(type, hashLength, hash, signature, PSS);
}

bool RSAPublicKey::verifySignatureHash(hashType type, int hashLength, const unsigned char* hash,
                                       const unsigned char* signature, bool PSS) {
    // Both stack buffers have kRsaMaxBytes bytes, so the range is tested before the public
    // operation writes to em.
    if (context->length < detail::kRsaMinBytes || context->length > detail::kRsaMaxBytes) return false;
    unsigned char em[detail::kRsaMaxBytes], expected[detail::kRsaMaxBytes];
    // No signature length is passed in, so the caller must supply context->length bytes.
    if (!RSAPublicOperation(context, signature, em)) return false;
    if (PSS) {
        if (hashLength != hashGetSizeBytes(type)) return false;
        // A PSS encoding contains a salt, so the expected block cannot be rebuilt from the hash
        // alone and em is checked by its structure instead.
        return detail::rsaPssVerify(type, hash, bignumMSB(&context->N), em);
    }
    // The encoding a signer makes for this hash, compared byte for byte.
    const int length = type != 0 ? hashGetSizeBytes(type) : hashLength;
    // Building the whole block instead of parsing em means that shortened padding, or extra bytes
    // after the hash, cannot match.
    if (!detail::rsaEncodePkcs1Signature(type, length, hash, context->length, expected)) return false;
    return ct::declassify(ct::memcmpCt(expected, em, static_cast<size_t>(context->length)));
}

}  // namespace Fulgor
