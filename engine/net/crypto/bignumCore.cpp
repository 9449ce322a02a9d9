// Big numbers: storage, conversion, shifts and comparisons. see bignum.h
#include <cstdlib>
#include <cstring>

#include "net/crypto/bignum.h"
#include "net/crypto/secureZero.h"

namespace Fulgor {

namespace {

// The slack is added to the request after its limit check, so allocated can exceed
// kBignumMaxLimbs. Growing an empty number to 3 limbs allocates 131, and later requests up to 131
// only raise used.
constexpr int kGrowthSlack = 128;  // limbs added beyond the need, so growth allocates rarely

}  // namespace

// Overwrites the pointer without freeing it, so a number that still owns limbs must go through
// bignumFree instead.
void bignumInit(bignum* X) {
    X->limbs = nullptr;
    X->sign = 1;
    X->used = 0;
    X->allocated = 0;
}

void bignumFree(bignum* X) {
    if (X->limbs) {
        secureZero(X->limbs, sizeof(uint64_t) * static_cast<size_t>(X->allocated));
        std::free(X->limbs);
    }
    bignumInit(X);
}

// Raises used to at least n and never lowers it. Growth may move the array, so a limbs pointer
// taken earlier must be read again afterwards. A failure leaves X unchanged.
bool bignumGrow(bignum* X, int n) {
    if (n > kBignumMaxLimbs || n < 0) return false;
    if (n > X->allocated) {
        const int size = n + kGrowthSlack;
        auto* fresh = static_cast<uint64_t*>(std::calloc(static_cast<size_t>(size), sizeof(uint64_t)));
        if (!fresh) return false;
        if (X->limbs) {
            // Copying only the used limbs is enough, because calloc has zeroed the rest.
            std::memcpy(fresh, X->limbs, sizeof(uint64_t) * static_cast<size_t>(X->used));
            secureZero(X->limbs, sizeof(uint64_t) * static_cast<size_t>(X->allocated));
            std::free(X->limbs);
        }
        X->limbs = fresh;
        X->allocated = size;
    }
    if (n > X->used) X->used = n;  // limbs above used are zero already
    return true;
}

bool bignumLSet(bignum* X, int64_t v) {
    if (!bignumGrow(X, 1)) return false;
    // Clears before used drops to 1: bignumGrow later exposes limbs above used without clearing
    // them, so old ones would reappear in the value.
    std::memset(X->limbs, 0, sizeof(uint64_t) * static_cast<size_t>(X->used));
    X->used = 1;
    // The magnitude of INT64_MIN does not fit int64_t: negate in unsigned arithmetic.
    X->limbs[0] = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    X->sign = v < 0 ? -1 : 1;
    return true;
}

bool bignumCopy(bignum* X, const bignum* Y) {
    // Without this exit a self-copy would wipe its own source in the memset below.
    if (X == Y) return true;
    if (!Y->limbs) {
        bignumFree(X);
        return true;
    }
    const int n = bignumSignificantLimbs(Y);
    if (!bignumGrow(X, n)) return false;
    // The array can still be null here, when X is empty and Y holds only zero limbs, since growing
    // to 0 allocates nothing.
    if (X->limbs) std::memset(X->limbs, 0, sizeof(uint64_t) * static_cast<size_t>(X->used));
    if (n > 0) {
        std::memcpy(X->limbs, Y->limbs, sizeof(uint64_t) * static_cast<size_t>(n));
        X->used = n;
    }
    X->sign = Y->sign;
    return true;
}

// Counts the trailing zero bits: limbs {0, 8} give 64 + 3 = 67. Zero also returns 0, so the result
// alone does not tell it from an odd number.
int bignumLSB(const bignum* X) {
    for (int i = 0; i < X->used; ++i)
        if (X->limbs[i] != 0) return 64 * i + __builtin_ctzll(X->limbs[i]);
    return 0;
}

// Zero is handled apart because __builtin_clzll is undefined for it.
int bignumCLZ(uint64_t word) { return word == 0 ? 64 : __builtin_clzll(word); }

// Returns the bit length, not the index of the top bit: 256 gives 64 - 55 = 9, and bignumSize then
// makes that 2 bytes.
int bignumMSB(const bignum* X) {
    const int n = bignumSignificantLimbs(X);
    return n == 0 ? 0 : 64 * n - bignumCLZ(X->limbs[n - 1]);
}

int bignumSize(const bignum* X) { return (bignumMSB(X) + 7) / 8; }

// Reads big-endian bytes. Leading zeros are skipped first, so they do not count towards the size
// limit.
bool bignumReadBinary(bignum* X, const unsigned char* buffer, int length) {
    int skip = 0;
    while (skip < length && buffer[skip] == 0) ++skip;
    const int significant = length - skip;
    if (significant > kBignumMaxReadBytes) return false;
    const int limbs = significant == 0 ? 1 : (significant + 7) / 8;
    if (!bignumGrow(X, limbs)) return false;
    std::memset(X->limbs, 0, sizeof(uint64_t) * static_cast<size_t>(X->used));
    X->used = limbs;
    for (int i = 0; i < significant; ++i) {
        const int fromEnd = significant - 1 - i;  // byte index counted from the least significant
        X->limbs[fromEnd / 8] |= uint64_t{buffer[skip + i]} << (8 * (fromEnd % 8));
    }
    X->sign = 1;
    return true;
}

// Writes the magnitude big-endian, padded with zeros on the left: 300 into 4 bytes gives 0, 0, 1,
// 44. The sign is not stored.
bool bignumWriteBinary(const bignum* X, unsigned char* buffer, int length) {
    const int size = bignumSize(X);
    if (size > length || length < 0) return false;
    std::memset(buffer, 0, static_cast<size_t>(length - size));
    for (int i = 0; i < size; ++i)
        buffer[length - 1 - i] = static_cast<unsigned char>(X->limbs[i / 8] >> (8 * (i % 8)));
    return true;
}

bool bignumShiftLeft(bignum* X, int bits) {
    if (bits < 0 || bits > 64 * kBignumMaxLimbs) return false;
    const int limbShift = bits / 64, bitShift = bits % 64;
    // Sized from the bit length: a 10-bit value shifted by 70 needs (10 + 70 + 63) / 64 = 2 limbs.
    const int needed = (bignumMSB(X) + bits + 63) / 64;
    if (needed > X->used && !bignumGrow(X, needed)) return false;
    uint64_t* d = X->limbs;
    if (!d) return true;  // an empty number stays zero
    if (limbShift > 0) {
        // Runs from the top down so each source limb is read before it is overwritten.
        for (int i = X->used - 1; i >= limbShift; --i) d[i] = d[i - limbShift];
        for (int i = 0; i < limbShift && i < X->used; ++i) d[i] = 0;
    }
    // A zero bitShift must skip this block, as shifting a 64-bit limb by 64 is undefined.
    if (bitShift > 0) {
        for (int i = X->used - 1; i > limbShift; --i) d[i] = (d[i] << bitShift) | (d[i - 1] >> (64 - bitShift));
        d[limbShift] <<= bitShift;
    }
    return true;
}

// Shifts the magnitude and keeps sign and used, so -5 shifted by 1 becomes -2, rounding towards
// zero.
bool bignumShiftRight(bignum* X, int bits) {
    if (bits < 0) return false;
    const int limbShift = bits / 64, bitShift = bits % 64;
    const int n = X->used;
    uint64_t* d = X->limbs;
    if (limbShift >= n || bits >= bignumMSB(X)) {
        if (d) std::memset(d, 0, sizeof(uint64_t) * static_cast<size_t>(n));
        return true;
    }
    if (limbShift > 0) {
        for (int i = 0; i < n - limbShift; ++i) d[i] = d[i + limbShift];
        for (int i = n - limbShift; i < n; ++i) d[i] = 0;
    }
    if (bitShift > 0) {
        for (int i = 0; i < n - 1; ++i) d[i] = (d[i] >> bitShift) | (d[i + 1] << (64 - bitShift));
        d[n - 1] >>= bitShift;
    }
    return true;
}

// Compares significant limb counts because used may include zero limbs at the top: {1, 0} equals
// {1}.
int bignumCompareAbs(const bignum* X, const bignum* Y) {
    const int nx = bignumSignificantLimbs(X), ny = bignumSignificantLimbs(Y);
    if (nx != ny) return nx > ny ? 1 : -1;
    for (int i = nx - 1; i >= 0; --i)
        if (X->limbs[i] != Y->limbs[i]) return X->limbs[i] > Y->limbs[i] ? 1 : -1;
    return 0;
}

// Zero counts as sign 0, so a zero with sign -1 equals plain zero. For two negatives the magnitude
// order is reversed: -5 against -3 gives -1.
int bignumCompare(const bignum* X, const bignum* Y) {
    const bool xZero = bignumSignificantLimbs(X) == 0, yZero = bignumSignificantLimbs(Y) == 0;
    const int sx = xZero ? 0 : X->sign, sy = yZero ? 0 : Y->sign;
    if (sx != sy) return sx > sy ? 1 : -1;
    if (sx == 0) return 0;
    const int magnitude = bignumCompareAbs(X, Y);
    return sx > 0 ? magnitude : -magnitude;
}

int bignumCompareInt(const bignum* X, int64_t v) {
    uint64_t limb = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    // Y borrows the local limb instead of allocating, so it must never be grown or freed.
    const bignum Y{&limb, v < 0 ? -1 : 1, 1, 1};
    return bignumCompare(X, &Y);
}

}  // namespace Fulgor
