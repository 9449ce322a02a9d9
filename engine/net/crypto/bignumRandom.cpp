// Big numbers: random numbers from a generator. see bignum.h
#include "net/crypto/bignum.h"
#include "net/crypto/randomByteGenerator.h"
#include "net/crypto/secureZero.h"

namespace Fulgor {

bool bignumFillRandom(bignum* X, int byteCount, randomByteGenerator* rbg) {
    if (byteCount < 0 || byteCount > kBignumMaxRandomBytes) return false;
    unsigned char bytes[kBignumMaxRandomBytes];
    WipeOnExit wipeBytes(bytes);
    if (rbg->generate(bytes, byteCount) != 0) return false;
    return bignumReadBinary(X, bytes, byteCount);
}

}  // namespace Fulgor
