#pragma once
// RSA after RFC 8017 (PKCS #1 v2.2): the primitives the TLS client and the certificate verifier
// call and the key readers; the two exported key classes are declared in RSAKeys.h.
//
// IMPLEMENTATION NOTES
// - Keys of 128 to 4096 bits. Every INTEGER of a key is bounded (at most 513 content bytes)
//   before it is read, so hostile key data cannot make the reader allocate more than a key needs.
// - Private-key operations use the full exponent (no CRT) and are always blinded: a fresh random
//   base blind (Vf, Vi) and a fresh exponent blind D + k (P-1)(Q-1) on every call, so the timing
//   of the variable-time exponentiation says nothing about D or the input. Every private result
//   is checked with the public operation before it is released (a faulty result is never
//   written out).
// - PKCS #1 v1.5 signatures are verified by building the expected encoding and comparing it with
//   the recovered one, never by parsing the padding. Decryption checks its padding in one pass
//   without early exit and has one failure path for every padding fault (with OAEP, the label
//   hash, the separator and the first byte are checked together).
// - Secrets (private exponents, blinding values, padded messages, seeds, salts) are wiped on every
//   exit; RSAFree wipes all eight numbers.
//
// Thread: a key (RSAContext) is used by one thread at a time: operations fill its R^2 cache
// (RN) and private operations replace its blinding values. Everything allocates.
#include <cstdint>
#include <new>

#include "net/crypto/RSAKeys.h"
#include "net/crypto/bignum.h"
#include "net/crypto/ct.h"
#include "net/crypto/hasher.h"

namespace Fulgor {

struct randomByteGenerator;

struct RSAContext {
    bignum N;   // modulus
    bignum E;   // public exponent
    bignum D;   // private exponent
    bignum P;   // primes
    bignum Q;
    bignum RN;  // R^2 mod N, the Montgomery cache, filled on first use
    bignum Vi;  // blinding values of the last private operation
    bignum Vf;
    int length;  // modulus length in bytes
};

constexpr int kRsaMinBits = 128;
constexpr int kRsaMaxBits = 4096;
// Largest INTEGER content of a key: 4096 bits and a leading zero byte.
constexpr int kRsaMaxIntegerBytes = kRsaMaxBits / 8 + 1;

// A new context with eight empty numbers (null when memory fails); delete it after RSAFree.
[[nodiscard]] RSAContext* RSANewContext();
// Frees (and wipes) the eight numbers; the context itself stays with its owner.
void RSAFree(RSAContext* ctx);
// N and E present and odd, N of 128 to 4096 bits, E of at least 2 bits and below N.
[[nodiscard]] bool RSACheckPublicKey(const RSAContext* ctx);
// RSAPublicKey ::= SEQUENCE { INTEGER n, INTEGER e } filling the range; then RSACheckPublicKey.
[[nodiscard]] bool RSAGetPublicKey(const unsigned char** p, const unsigned char* end, RSAContext* ctx);
// SubjectPublicKeyInfo with rsaEncryption (parameters absent or NULL) and a BIT STRING without
// unused bits that fills the sequence. A new context (free with RSAFree + delete) or null.
[[nodiscard]] RSAContext* parseSubPubKey(const unsigned char** p, const unsigned char* end);
// RSAPrivateKey ::= SEQUENCE { version 0, n, e, d, p, q, dP, dQ, qInv } ending exactly (the CRT
// values are read and dropped). A new context or null.
[[nodiscard]] RSAContext* parsePKCS1DER(const unsigned char* der, int length);

// input^E mod N; input and output are ctx->length bytes big-endian; the input must be below N.
[[nodiscard]] bool RSAPublicOperation(RSAContext* ctx, const unsigned char* input, unsigned char* output);
// input^D mod N, blinded; rbg null makes the operation use a generator of its own. Nothing is
// written unless the result passes the public operation.
[[nodiscard]] bool RSAPrivateOperation(RSAContext* ctx, randomByteGenerator* rbg, const unsigned char* input,
                                       unsigned char* output);
// RSAES-PKCS1-v1_5 encryption of length bytes (at most ctx->length - 11) into ctx->length bytes.
[[nodiscard]] bool RSAAESPKCS1V15Encrypt(RSAContext* ctx, randomByteGenerator* rbg, int length,
                                         const unsigned char* message, unsigned char* output);
// RSASSA-PKCS1-v1_5 verification of a signature of ctx->length bytes over a hash of the given
// type (type 0: the raw hash without a DigestInfo), by comparing encodings.
[[nodiscard]] bool RSAPKCS1Verify(RSAContext* ctx, hashType type, int hashLength, const unsigned char* hash,
                                  const unsigned char* signature);
// RSASSA-PKCS1-v1_5 signature into ctx->length bytes (blinded; rbg null: a generator of its own).
[[nodiscard]] bool RSAPKCS1V15Sign(RSAContext* ctx, randomByteGenerator* rbg, hashType type, int hashLength,
                                   const unsigned char* hash, unsigned char* output);

namespace detail {
// For the files of the RSA implementation only (nothing outside may use them).
// MGF1 with the given hash: outLength bytes from seed.
void rsaMgf1(hashType type, const unsigned char* seed, int seedLength, unsigned char* out, int outLength);
// The EMSA-PKCS1-v1_5 encoding of a hash into emLength bytes; false when the type is unknown,
// the hash length does not match it, or fewer than 8 bytes of FF padding fit.
bool rsaEncodePkcs1Signature(hashType type, int hashLength, const unsigned char* hash, int emLength,
                             unsigned char* em);
// OAEP encryption (SHA-1, MGF1-SHA-1, empty label) of length bytes into ctx->length bytes.
bool rsaOaepEncrypt(RSAContext* ctx, randomByteGenerator* rbg, int length, const unsigned char* message,
                    unsigned char* output);
// Padding checks of a decrypted block of k bytes, in constant time: true when the padding is
// sound, with *start the index of the message (meaningful only then). The OAEP check unmasks em
// in place and needs k >= 42.
ct::Mask rsaCheckPkcs1Padding(const unsigned char* em, int k, int* start);
ct::Mask rsaCheckOaepPadding(unsigned char* em, int k, int* start);
// EMSA-PSS encoding (salt as long as the hash) and verification over the modulus bit length.
bool rsaPssEncode(hashType type, const unsigned char* hash, int modulusBits, randomByteGenerator* rbg,
                  unsigned char* em);
bool rsaPssVerify(hashType type, const unsigned char* hash, int modulusBits, const unsigned char* em);
// A NUL-terminated copy of a PEM text turned into DER in place (free it with rsaFreePemCopy,
// which wipes it: it may hold a private key); null when memory fails.
unsigned char* rsaPemToDer(const char* pem, int length, int* derLength);
void rsaFreePemCopy(unsigned char* copy, int length);
// A key object owning ctx, or null (ctx freed) when ctx is null or memory fails.
template <class Key>
Key* rsaAdoptContext(RSAContext* ctx) {
    if (!ctx) return nullptr;
    Key* key = new (std::nothrow) Key(ctx);
    if (!key) {
        RSAFree(ctx);
        delete ctx;
    }
    return key;
}
// Key::createFromDER over a PEM text (its first block).
template <class Key>
Key* rsaKeyFromPem(const char* pem, int length) {
    int derLength = 0;
    unsigned char* der = rsaPemToDer(pem, length, &derLength);
    if (!der) return nullptr;
    Key* key = Key::createFromDER(der, derLength);
    rsaFreePemCopy(der, length);
    return key;
}
// A generator for one private operation, instantiated with a fixed personalisation text.
bool rsaStartGenerator(randomByteGenerator* rbg, const char* personalisation);
// The modulus length limits of operations that keep encodings on the stack.
constexpr int kRsaMinBytes = 16;
constexpr int kRsaMaxBytes = 512;
}  // namespace detail

}  // namespace Fulgor
