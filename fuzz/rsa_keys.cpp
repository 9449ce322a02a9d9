// Fuzz target: arbitrary bytes through the RSA key readers (SubjectPublicKeyInfo, PKCS #1 and
// PKCS #8 private keys, in DER and as PEM text), and a public operation and both signature
// checks on every key that loads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "net/crypto/RSA.h"

using namespace Fulgor;

namespace {

void usePublic(RSAPublicKey* key, const uint8_t* data, size_t size) {
    const int k = key->getEncryptedOutputSizeBytes();
    if (k < 16 || k > 512) std::abort();  // the reader lets no other size through
    std::vector<unsigned char> signature(static_cast<size_t>(k), 0);
    std::memcpy(signature.data() + 1, data, std::min(size, static_cast<size_t>(k - 1)));
    unsigned char hash[32] = {};
    (void)key->verifySignatureHash(SHA256, 32, hash, signature.data(), false);
    (void)key->verifySignatureHash(SHA256, 32, hash, signature.data(), true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const int n = static_cast<int>(size);
    if (RSAPublicKey* key = RSAPublicKey::createFromDER(data, n)) {
        usePublic(key, data, size);
        delete key;
    }
    if (RSAPublicKey* key = RSAPublicKey::createFromPEM(reinterpret_cast<const char*>(data), n)) {
        usePublic(key, data, size);
        delete key;
    }
    // Private keys load but are not used: a private operation draws kernel entropy and runs for
    // milliseconds, which would starve the fuzzer.
    delete RSAPrivateKey::createFromDER(data, n);
    delete RSAPrivateKey::createFromPEM(reinterpret_cast<const char*>(data), n);
    return 0;
}
