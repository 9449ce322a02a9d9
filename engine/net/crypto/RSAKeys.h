#pragma once
// RSA keys for callers of the library (RFC 8017): a public key encrypts (PKCS #1 v1.5 or OAEP)
// and verifies signatures (PKCS #1 v1.5 or PSS), a private key decrypts and signs. Keys of 128
// to 4096 bits, read from DER or PEM. Nothing in the library uses these classes. Buffers that the
// operations return are allocated with malloc and belong to the caller (release with free()).
//
// Thread: a key is used by one thread at a time (operations fill its caches and private
// operations replace its blinding values). Everything allocates.
#include "foundation/Export.h"
#include "net/crypto/hashType.h"

namespace Fulgor {

// The numbers of a key (RSA.h); a key owns its context.
struct RSAContext;

// A public key for callers of the library. Not copyable; owns its context.
class FULGOR_EXPORT_CLASS RSAPublicKey {
public:
    explicit RSAPublicKey(RSAContext* ownedContext);
    ~RSAPublicKey();
    RSAPublicKey(const RSAPublicKey&) = delete;
    RSAPublicKey& operator=(const RSAPublicKey&) = delete;

    // A SubjectPublicKeyInfo in DER, or in PEM (the first PEM block of the text); null on failure.
    [[nodiscard]] static RSAPublicKey* createFromDER(const unsigned char* der, int length);
    [[nodiscard]] static RSAPublicKey* createFromPEM(const char* pem, int length);

    // The modulus length: the size of every ciphertext and signature.
    int getEncryptedOutputSizeBytes();
    // PKCS #1 v1.5 or OAEP (SHA-1, MGF1-SHA-1, empty label) encryption: a new buffer (free())
    // of getEncryptedOutputSizeBytes() bytes, or null.
    [[nodiscard]] unsigned char* encrypt(int length, const unsigned char* data, bool OAEP);
    // Hashes data with the type's hash and verifies the signature (PKCS #1 v1.5 or PSS).
    [[nodiscard]] bool verifySignature(hashType type, int length, const unsigned char* data,
                                       const unsigned char* signature, bool PSS);
    [[nodiscard]] bool verifySignatureHash(hashType type, int hashLength, const unsigned char* hash,
                                           const unsigned char* signature, bool PSS);

    RSAContext* context;
};

// A private key for callers of the library. Not copyable; owns its context.
class FULGOR_EXPORT_CLASS RSAPrivateKey {
public:
    explicit RSAPrivateKey(RSAContext* ownedContext);
    ~RSAPrivateKey();
    RSAPrivateKey(const RSAPrivateKey&) = delete;
    RSAPrivateKey& operator=(const RSAPrivateKey&) = delete;

    // PKCS #8 PrivateKeyInfo, else PKCS #1 RSAPrivateKey, in DER or PEM; null on failure.
    [[nodiscard]] static RSAPrivateKey* createFromDER(const unsigned char* der, int length);
    [[nodiscard]] static RSAPrivateKey* createFromPEM(const char* pem, int length);

    // Decrypts a ciphertext of the modulus length: a new NUL-terminated buffer (free()) holding
    // the message, its length in *outLength; null on any failure, whatever the padding fault.
    [[nodiscard]] unsigned char* decrypt(const unsigned char* ciphertext, int* outLength, bool OAEP);
    // Hashes data and signs (PKCS #1 v1.5 or PSS with a salt as long as the hash): a new buffer
    // of the modulus length, or null.
    [[nodiscard]] unsigned char* sign(hashType type, int length, const unsigned char* data, bool PSS);
    [[nodiscard]] unsigned char* signHash(hashType type, int hashLength, const unsigned char* hash, bool PSS);
    // N and E of both keys are equal.
    [[nodiscard]] bool isPair(RSAPublicKey* publicKey);

    RSAContext* context;
};

}  // namespace Fulgor
