// MGF1 (RFC 8017 appendix B.2.1) for OAEP and PSS. see RSA.h
#include <cstring>

#include "foundation/ByteOrder.h"
#include "net/crypto/RSA.h"
#include "net/crypto/secureZero.h"

namespace Fulgor::detail {

// Stretches a seed into outLength mask bytes by hashing the seed followed by a big-endian counter
// that starts at 0. The last digest is cut to what remains: 107 bytes with SHA-1 take five whole
// digests and 7 bytes of a sixth.
void rsaMgf1(hashType type, const unsigned char* seed, int seedLength, unsigned char* out, int outLength) {
    const int hashLength = hashGetSizeBytes(type);
    unsigned char counter[4], block[kMaxDigestBytes];
    hasher h;
    WipeOnExit wipeBlock(block), wipeHasher(h);
    for (uint32_t c = 0; outLength > 0; ++c) {
        writeBE32(counter, c);
        h.hashStart(type);
        h.hashUpdate(seed, seedLength);
        h.hashUpdate(counter, 4);
        h.hashFinish(block);
        const int n = outLength < hashLength ? outLength : hashLength;
        std::memcpy(out, block, static_cast<size_t>(n));
        out += n;
        outLength -= n;
    }
}

}  // namespace Fulgor::detail
