// Cipher suites, the handshake transcript, the Finished verify data and the key derivation.
#include <cstring>

#include "net/crypto/secureZero.h"
#include "net/tls/tlsInternals.h"

namespace Fulgor {
namespace {

// tlsDeriveTransform keeps a pointer to one of these rows in the transform, so the table needs
// static storage. A row has to name a CBC cipher, or that function refuses it.
constexpr tlsCiphersuite kCiphersuiteDefinitions[] = {
    {0x003C, "TLS-RSA-WITH-AES-128-CBC-SHA256", kAes128CbcType, SHA256, kTlsKeyExchangeRSA, 3, 3, 3, 3, 0},
    {0x003D, "TLS-RSA-WITH-AES-256-CBC-SHA256", kAes256CbcType, SHA256, kTlsKeyExchangeRSA, 3, 3, 3, 3, 0},
    {0x002F, "TLS-RSA-WITH-AES-128-CBC-SHA", kAes128CbcType, SHA1, kTlsKeyExchangeRSA, 3, 0, 3, 3, 0},
    {0x0035, "TLS-RSA-WITH-AES-256-CBC-SHA", kAes256CbcType, SHA1, kTlsKeyExchangeRSA, 3, 0, 3, 3, 0},
};
// AES-256 with SHA-256 needs the most: 2 * 32 bytes of MAC keys and 2 * 32 of cipher keys, 128 in
// all, before the two IVs.
constexpr int kKeyBlockBytes = 256;
constexpr int kVerifyDataBytes = 12;

// The transcript hash of a finished copy of the running hashes.
int transcriptHash(const sslInternals* s, hashType type, unsigned char* out) {
    const tlsHandshakeParams* h = s->handshake;
    hasher copy;
    int length = 0;
    // MD5 selects the joined MD5 and SHA-1 digests, 16 + 20 = 36 bytes. Work is done on copies
    // because the running hashes must go on to cover later messages. out needs 48 bytes for
    // SHA-384.
    if (type == MD5) {
        copy = h->md5;
        copy.hashFinish(out);
        copy = h->sha1;
        copy.hashFinish(out + 16);
        length = 36;
    } else {
        copy = type == SHA384 ? h->sha384 : h->sha256;
        copy.hashFinish(out);
        length = hashGetSizeBytes(type);
    }
    secureZeroObject(copy);
    return length;
}

void finishWith(sslInternals* s, unsigned char* output, int fromServer, hashType transcript, tlsPseudoRandomFunction prf) {
    unsigned char hash[48];
    const int length = transcriptHash(s, transcript, hash);
    // sslDeriveKeys puts the new master secret in sessionNegotiate, so that session comes first;
    // session serves when the pointer is null.
    const tlsSession* session = s->sessionNegotiate ? s->sessionNegotiate : s->session;
    const char* label = fromServer ? "server finished" : "client finished";
    (void)prf(session->master, 48, label, hash, length, output, kVerifyDataBytes);
    secureZero(hash, sizeof hash);
}

// Leaves the HMAC keyed and started, so the record code can call hmacUpdate at once for its first
// record and needs only hmacReset between records.
void setUpDirection(hasher* mac, hashType type, const unsigned char* macKey, int macLength) {
    mac->hmacStart(type, macKey, macLength);
}

}  // namespace

// Ends with 0. An id without a row in kCiphersuiteDefinitions would make sslDeriveKeys fail.
const int32_t supportedCiphersuites[] = {0x003D, 0x0035, 0x003C, 0x002F, 0};

const tlsCiphersuite* tlsCiphersuiteFromId(int32_t id) {
    for (const tlsCiphersuite& suite : kCiphersuiteDefinitions) {
        if (suite.id == id) return &suite;
    }
    return nullptr;
}

// Feeds all four hashes, so whichever finish function is chosen later finds these messages in its
// transcript. The narrower updates below leave the other hashes behind, so the one in use must
// match the finish function.
void sslUpdateChecksumStart(sslInternals* s, const unsigned char* data, int length) {
    tlsHandshakeParams* h = s->handshake;
    h->md5.hashUpdate(data, length);
    h->sha1.hashUpdate(data, length);
    h->sha256.hashUpdate(data, length);
    h->sha384.hashUpdate(data, length);
}

void updateChecksum_MD5_SHA1(sslInternals* s, const unsigned char* data, int length) {
    s->handshake->md5.hashUpdate(data, length);
    s->handshake->sha1.hashUpdate(data, length);
}

void updateChecksum_SHA256(sslInternals* s, const unsigned char* data, int length) {
    s->handshake->sha256.hashUpdate(data, length);
}

void updateChecksum_SHA384(sslInternals* s, const unsigned char* data, int length) {
    s->handshake->sha384.hashUpdate(data, length);
}

void finishTLS(sslInternals* s, unsigned char* output, int fromServer) {
    finishWith(s, output, fromServer, MD5, tlsPseudoRandom1);
}

void finishTLS_SHA256(sslInternals* s, unsigned char* output, int fromServer) {
    finishWith(s, output, fromServer, SHA256, tlsPseudoRandom_SHA256);
}

void finishTLS_SHA384(sslInternals* s, unsigned char* output, int fromServer) {
    finishWith(s, output, fromServer, SHA384, tlsPseudoRandom_SHA384);
}

tlsPseudoRandomFunction tlsSelectPrf(int minor, const tlsCiphersuite* suite) {
    if (minor == 1 || minor == 2) return tlsPseudoRandom1;
    // A suite's MAC is not always its PRF hash: 0x002F has a SHA-1 MAC, yet at minor 3 it gets the
    // SHA-256 function.
    if (minor == 3) return suite->mac == SHA384 ? tlsPseudoRandom_SHA384 : tlsPseudoRandom_SHA256;
    return nullptr;
}

bool tlsDeriveTransform(int minor, const tlsCiphersuite* suite, tlsPseudoRandomFunction prf,
                        const unsigned char* premaster, int premasterLength, unsigned char* randoms,
                        unsigned char* master, tlsTransform* t) {
    // Cleared before any check, so an early return leaves a zeroed transform. Contexts already in
    // t are overwritten here, not freed.
    std::memset(static_cast<void*>(t), 0, sizeof *t);
    const cipherInfo* info = cipherInfoFromType(suite->cipherType);
    const int macLength = hashGetSizeBytes(suite->mac);
    if (!info || info->mode != cipherModeCBC || macLength == 0 || !prf || minor < 1) return false;
    if (!prf(premaster, premasterLength, "master secret", randoms, 64, master, 48)) return false;
    // The master secret takes the two 32-byte randoms as stored, the key expansion takes them
    // exchanged, as TLS requires. Either label has 13 bytes, and 13 + 64 = 77 fits even the
    // 80-byte limit of the SHA-384 function.
    unsigned char swapped[64];
    std::memcpy(swapped, randoms + 32, 32);
    std::memcpy(swapped + 32, randoms, 32);
    unsigned char keyBlock[kKeyBlockBytes];
    const bool derived = prf(master, 48, "key expansion", swapped, 64, keyBlock, kKeyBlockBytes);
    secureZero(swapped, sizeof swapped);
    t->suite = suite;
    t->macLength = macLength;
    t->keyLength = info->keyBits / 8;
    t->ivLength = kTlsIvBytes;
    // A first floor for headerAcceptable: AES-128 with SHA-1 has 16 < 20 and gives 2 * 16 = 32.
    // tlsUnprotectRecord checks the length against the MAC and IV again.
    t->minLength = t->keyLength < macLength ? 2 * t->keyLength : t->keyLength;
    t->hasMac = true;
    // Key block: client MAC key, server MAC key, client key, server key, client IV, server IV.
    const unsigned char* clientMac = keyBlock;
    const unsigned char* serverMac = clientMac + macLength;
    const unsigned char* clientKey = serverMac + macLength;
    const unsigned char* serverKey = clientKey + t->keyLength;
    const unsigned char* clientIv = serverKey + t->keyLength;
    const unsigned char* serverIv = clientIv + kTlsIvBytes;
    // Outbound takes the client values and inbound the server values, so this is the client end.
    // In TLS 1.0 these IVs start the CBC chain; with explicit IVs each record replaces them.
    std::memcpy(t->outboundIv, clientIv, kTlsIvBytes);
    std::memcpy(t->inboundIv, serverIv, kTlsIvBytes);
    setUpDirection(&t->outboundMac, suite->mac, clientMac, macLength);
    setUpDirection(&t->inboundMac, suite->mac, serverMac, macLength);
    const bool keyed = derived && cipherSetup(&t->outbound, info, clientKey, true) &&
                       cipherSetup(&t->inbound, info, serverKey, false);
    // clientKey and serverKey point into keyBlock, so the wipe has to follow both cipher setups.
    secureZero(keyBlock, sizeof keyBlock);
    if (!keyed) tlsFreeTransform(t);
    return keyed;
}

void tlsFreeTransform(tlsTransform* t) {
    if (!t) return;
    // The contexts are freed before the wipe erases them. Afterwards info is null, so the record
    // functions return -1.
    cipherFree(&t->outbound);
    cipherFree(&t->inbound);
    secureZeroObject(*t);
}

bool sslDeriveKeys(sslInternals* s) {
    tlsHandshakeParams* h = s->handshake;
    tlsSession* session = s->sessionNegotiate;
    const tlsCiphersuite* suite = tlsCiphersuiteFromId(session->ciphersuite);
    if (!suite || s->minor < 1 || s->minor > 3) return false;
    h->prf = tlsSelectPrf(s->minor, suite);
    h->finish = s->minor == 3 ? (suite->mac == SHA384 ? finishTLS_SHA384 : finishTLS_SHA256) : finishTLS;
    const bool derived = tlsDeriveTransform(s->minor, suite, h->prf, h->premaster, h->premasterLength, h->randoms,
                                            session->master, s->transformNegotiate);
    // The session's master secret replaces the premaster from here on. A second call in the same
    // handshake would derive from zeros.
    secureZero(h->premaster, sizeof h->premaster);
    secureZero(h->randoms, sizeof h->randoms);
    return derived;
}

}  // namespace Fulgor
