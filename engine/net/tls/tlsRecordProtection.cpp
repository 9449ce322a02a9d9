// Record protection of the AES-CBC suites: MAC-then-encrypt with HMAC (RFC 2246, 4346, 5246).
//
// Inbound records are checked in the Lucky-13-safe form: after decryption the padding length is
// secret, so the padding check, the MAC over a plaintext of secret length and the extraction of
// the received MAC all take the same path whatever the padding says, and a bad padding and a bad
// MAC give the same single failure. Public: the record length (it is on the wire) and the MAC
// length; secret: the padding length and everything that depends on it.
#include <cstring>

#include "net/crypto/ct.h"
#include "net/crypto/secureZero.h"
#include "net/tls/tlsInternals.h"

namespace Fulgor {
namespace {

constexpr int kBlock = 16;
// Padding is at most 255 bytes plus its length byte.
constexpr int kMaxPaddingBytes = 256;

bool incrementCounter(unsigned char* counter) {
    for (int i = 7; i >= 0; --i) {
        if (++counter[i] != 0) return true;
    }
    return false;  // wrapped to zero
}

void writeLength(unsigned char* header, uint32_t length) {
    header[3] = static_cast<unsigned char>(length >> 8);
    header[4] = static_cast<unsigned char>(length);
}

bool cbcInPlace(cipherContext* ctx, const unsigned char* iv, unsigned char* data, int length) {
    cipherReset(ctx, iv);
    int first = 0, last = 0;
    return cipherUpdate(ctx, data, length, data, &first) && cipherFinish(ctx, data + first, &last) &&
           first + last == length;
}

// The padding of the decrypted message of length n (Public, a multiple of 16, >= 16): true when
// its last byte's claim fits behind macLength (Public) bytes and every padding byte equals it.
// Examines min(256, n) bytes whatever the padding says. *paddingLength (Secret) is set to the
// padding with its length byte when sound, to 0 otherwise.
ct::Mask checkPadding(const unsigned char* message, int n, int macLength, uint32_t* paddingLength) {
    const uint32_t padByte = message[n - 1];
    const uint32_t padLength = padByte + 1;
    ct::Mask good = ct::ge(static_cast<uint32_t>(n), static_cast<uint32_t>(macLength) + padLength);
    const int examined = n < kMaxPaddingBytes ? n : kMaxPaddingBytes;
    uint32_t bad = 0;
    for (int j = 0; j < examined; ++j) {
        const ct::Mask inPadding = ct::lt(static_cast<uint32_t>(j), padLength);
        bad |= (inPadding & ~ct::eq(message[n - 1 - j], padByte)).bits;
    }
    good = good & ct::isZero(bad);
    *paddingLength = ct::select(good, padLength, 0);
    return good;
}

// Copies the macLength bytes at message + offset (offset Secret, within [minOffset, maxOffset],
// Public) without an address that depends on the offset.
void extractMac(const unsigned char* message, int minOffset, int maxOffset, uint32_t offset, int macLength,
                unsigned char* output) {
    std::memset(output, 0, static_cast<size_t>(macLength));
    for (int i = minOffset; i <= maxOffset; ++i)
        ct::ccopy(ct::eq(static_cast<uint32_t>(i), offset), output, message + i, static_cast<size_t>(macLength));
}

}  // namespace

namespace detail {
ct::Mask tlsCheckPaddingAndMac(hasher* mac, int macLength, unsigned char* counterAndHeader, const unsigned char* message,
                               int n, uint32_t* dataLength) {
    uint32_t paddingLength = 0;
    ct::Mask good = checkPadding(message, n, macLength, &paddingLength);
    *dataLength = static_cast<uint32_t>(n - macLength) - paddingLength;
    writeLength(counterAndHeader + kTlsHeaderOffset, *dataLength);
    const int maxLength = n - macLength;
    const int minLength = maxLength > kMaxPaddingBytes ? maxLength - kMaxPaddingBytes : 0;
    unsigned char computed[kMaxDigestBytes], received[kMaxDigestBytes];
    const bool computable =
        tlsConstantTimeHmac(mac, counterAndHeader, message, n, minLength, maxLength, *dataLength, computed);
    extractMac(message, minLength, maxLength, *dataLength, macLength, received);
    good = good & ct::fromBit(computable ? 1u : 0u) & ct::memcmpCt(computed, received, static_cast<size_t>(macLength));
    secureZero(computed, sizeof computed);
    secureZero(received, sizeof received);
    return good;
}
}  // namespace detail

int tlsProtectRecord(tlsTransform* t, int minor, randomByteGenerator* rbg, unsigned char* header, int length) {
    if (minor < 1 || t->outbound.info == nullptr || t->outbound.info->mode != cipherModeCBC) return -1;
    if (length < 0 || length > kTlsMaxPlaintext) return -1;
    unsigned char* counter = header - kTlsHeaderOffset;
    const int ivLength = tlsExplicitIvLength(minor);
    unsigned char* body = header + kTlsHeaderBytes;
    unsigned char* message = body + ivLength;
    writeLength(header, static_cast<uint32_t>(length));
    t->outboundMac.hmacUpdate(counter, kTlsHeaderOffset + kTlsHeaderBytes);
    t->outboundMac.hmacUpdate(message, length);
    t->outboundMac.hmacFinish(message + length);
    t->outboundMac.hmacReset();
    int n = length + t->macLength;
    const int padding = kBlock - 1 - n % kBlock;
    std::memset(message + n, padding, static_cast<size_t>(padding + 1));
    n += padding + 1;
    if (ivLength > 0) {
        if (rbg->generate(t->outboundIv, kTlsIvBytes) != 0) return -1;
        std::memcpy(body, t->outboundIv, kTlsIvBytes);
    }
    if (!cbcInPlace(&t->outbound, t->outboundIv, message, n)) return -1;
    // TLS 1.0 chains records: the last ciphertext block is the next record's IV.
    if (ivLength == 0) std::memcpy(t->outboundIv, message + n - kBlock, kBlock);
    if (!incrementCounter(counter)) return -1;
    writeLength(header, static_cast<uint32_t>(n + ivLength));
    return n + ivLength;
}

int tlsUnprotectRecord(tlsTransform* t, int minor, unsigned char* header, int length, int* emptyRecords) {
    if (minor < 1 || t->inbound.info == nullptr || t->inbound.info->mode != cipherModeCBC) return -1;
    unsigned char* counter = header - kTlsHeaderOffset;
    const int ivLength = tlsExplicitIvLength(minor);
    const int macLength = t->macLength;
    unsigned char* body = header + kTlsHeaderBytes;
    if (length % kBlock != 0 || length < kBlock + ivLength || length <= macLength + ivLength) return -1;
    if (ivLength > 0) std::memcpy(t->inboundIv, body, kTlsIvBytes);
    unsigned char* message = body + ivLength;
    const int n = length - ivLength;
    unsigned char lastCiphertext[kBlock];
    std::memcpy(lastCiphertext, message + n - kBlock, kBlock);
    if (!cbcInPlace(&t->inbound, t->inboundIv, message, n)) return -1;
    if (ivLength == 0) std::memcpy(t->inboundIv, lastCiphertext, kBlock);

    uint32_t dataLength = 0;
    const ct::Mask good = detail::tlsCheckPaddingAndMac(&t->inboundMac, macLength, counter, message, n, &dataLength);
    if (!ct::declassify(good)) return -1;
    // From here the plaintext length is public: the record was genuine.
    if (dataLength == 0) {
        if (++*emptyRecords > kTlsMaxEmptyRecords) return -1;
    } else {
        *emptyRecords = 0;
    }
    if (!incrementCounter(counter)) return -1;
    return static_cast<int>(dataLength);
}

}  // namespace Fulgor
