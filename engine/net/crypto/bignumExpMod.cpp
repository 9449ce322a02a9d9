// Big numbers: Montgomery multiplication and sliding-window modular exponentiation.
// see bignum.h
#include <cstring>

#include "net/crypto/bignum.h"

namespace Fulgor {

namespace {

// d[0..n) = a[0..n) - b[0..n), ignoring the final borrow.
void subtractLimbs(uint64_t* d, const uint64_t* a, const uint64_t* b, int n) {
    uint64_t borrow = 0;
    for (int i = 0; i < n; ++i) {
        const uint64_t x = a[i], y = b[i];
        d[i] = x - y - borrow;
        borrow = (x < y || (x == y && borrow)) ? 1 : 0;
    }
}

// d[0..n) += a x u + b x v with the carries propagated upwards: the two products of one
// Montgomery step in one pass over d (the same sums as two mulInternal calls).
void addTwoProducts(int n, const uint64_t* a, uint64_t u, const uint64_t* b, uint64_t v, uint64_t* d) {
    using u128 = unsigned __int128;
    uint64_t carryA = 0, carryB = 0;
    for (int j = 0; j < n; ++j) {
        const u128 x = static_cast<u128>(a[j]) * u + d[j] + carryA;
        carryA = static_cast<uint64_t>(x >> 64);
        const u128 y = static_cast<u128>(b[j]) * v + static_cast<uint64_t>(x) + carryB;
        carryB = static_cast<uint64_t>(y >> 64);
        d[j] = static_cast<uint64_t>(y);
    }
    const u128 top = static_cast<u128>(carryA) + carryB + d[n];
    d[n] = static_cast<uint64_t>(top);
    for (uint64_t* p = d + n + 1, carry = static_cast<uint64_t>(top >> 64); carry != 0; ++p) {
        *p += carry;
        carry = *p < carry ? 1 : 0;
    }
}

// -N^-1 mod 2^64 by Newton's iteration: each step doubles the correct low bits (an odd n is
// its own inverse modulo 8, so 3 -> 6 -> 12 -> 24 -> 48 -> 96 bits).
uint64_t montgomeryFactor(uint64_t n0) {
    uint64_t x = n0;
    for (int i = 0; i < 5; ++i) x *= 2 - n0 * x;
    return 0 - x;
}

int windowBits(int exponentBits) {
    if (exponentBits >= 672) return 6;
    if (exponentBits >= 240) return 5;
    if (exponentBits >= 80) return 4;
    if (exponentBits >= 24) return 3;
    return 1;
}

// R^2 mod N with R = 2^(64 n).
bool computeRSquared(bignum* RR, const bignum* N, int n) {
    return bignumLSet(RR, 1) && bignumShiftLeft(RR, 2 * 64 * n) && bignumMod(RR, RR, N);
}

}  // namespace

void montgomeryMultiply(bignum* A, const bignum* B, const bignum* N, uint64_t mm, bignum* T) {
    const int n = N->used;
    const int m = B->used < n ? B->used : n;
    std::memset(T->limbs, 0, sizeof(uint64_t) * static_cast<size_t>(2 * n + 2));
    uint64_t* d = T->limbs;
    for (int i = 0; i < n; ++i, ++d) {
        // u1 makes the running sum divisible by 2^64, so the low limb can be dropped.
        const uint64_t u0 = A->limbs[i];
        const uint64_t u1 = (d[0] + u0 * B->limbs[0]) * mm;
        if (m == n) {
            addTwoProducts(n, B->limbs, u0, N->limbs, u1, d);
        } else {
            mulInternal(m, B->limbs, d, u0);
            mulInternal(n, N->limbs, d, u1);
        }
    }
    std::memcpy(A->limbs, d, sizeof(uint64_t) * static_cast<size_t>(n + 1));
    // The result is below 2N: subtract N once when needed; otherwise run the same subtraction
    // on the scratch and drop it, so both cases take the same work.
    bignum top{A->limbs, 1, n + 1, A->allocated};
    if (bignumCompareAbs(&top, N) >= 0) {
        subtractLimbs(A->limbs, A->limbs, N->limbs, n);
        A->limbs[n] = 0;
    } else {
        subtractLimbs(T->limbs, A->limbs, N->limbs, n);
    }
}

bool bignumExpMod(bignum* X, const bignum* A, const bignum* E, const bignum* N, bignum* RN) {
    if (bignumCompareInt(N, 0) <= 0 || (N->limbs[0] & 1) == 0 || bignumCompareInt(E, 0) < 0) return false;
    const int n = bignumSignificantLimbs(N);
    // The scratch holds 2n + 2 limbs.
    if (n >= kBignumMaxLimbs / 2) return false;

    // Work on a trimmed copy of N, so that its limb count is its significant size.
    ScopedBignum modulus, RR, base, result, T, one;
    if (!bignumCopy(&modulus, N)) return false;
    modulus.used = n;
    const uint64_t mm = montgomeryFactor(modulus.limbs[0]);
    const int exponentBits = bignumMSB(E);
    const int w = windowBits(exponentBits);

    if (RN && RN->limbs) {
        if (!bignumCopy(&RR, RN)) return false;
    } else {
        if (!computeRSquared(&RR, &modulus, n)) return false;
        if (RN && !bignumCopy(RN, &RR)) return false;
    }
    if (!bignumGrow(&T, 2 * n + 2) || !bignumGrow(&RR, n + 1) || !bignumLSet(&one, 1) || !bignumGrow(&one, n + 1))
        return false;

    // The base, reduced below N when it is not, in Montgomery form.
    if (bignumCompare(A, &modulus) >= 0 || bignumCompareInt(A, 0) < 0) {
        if (!bignumMod(&base, A, &modulus)) return false;
    } else if (!bignumCopy(&base, A)) {
        return false;
    }
    if (!bignumGrow(&base, n + 1)) return false;
    montgomeryMultiply(&base, &RR, &modulus, mm, &T);

    // The table: A^1 and A^k for k = 2^(w-1) .. 2^w - 1, all in Montgomery form.
    ScopedBignum table[64];
    const int half = 1 << (w - 1), full = 1 << w;
    if (!bignumCopy(&table[1], &base) || !bignumGrow(&table[1], n + 1)) return false;
    if (w > 1) {
        if (!bignumCopy(&table[half], &base) || !bignumGrow(&table[half], n + 1)) return false;
        for (int i = 0; i < w - 1; ++i) montgomeryMultiply(&table[half], &table[half], &modulus, mm, &T);
        for (int k = half + 1; k < full; ++k) {
            if (!bignumCopy(&table[k], &table[k - 1]) || !bignumGrow(&table[k], n + 1)) return false;
            montgomeryMultiply(&table[k], &table[1], &modulus, mm, &T);
        }
    }

    // The result starts at R mod N (1 in Montgomery form).
    if (!bignumCopy(&result, &RR) || !bignumGrow(&result, n + 1)) return false;
    montgomeryMultiply(&result, &one, &modulus, mm, &T);

    // Scan the exponent from its top bit: zeros outside a window square; a one opens a window of
    // exactly w bits, which then squares w times and multiplies by its table entry.
    int windowCollected = 0, windowValue = 0;
    bool started = false;
    for (int bit = exponentBits - 1; bit >= 0; --bit) {
        const int e = static_cast<int>((E->limbs[bit / 64] >> (bit % 64)) & 1u);
        if (!started && e == 0) continue;
        started = true;
        if (windowCollected == 0 && e == 0) {
            montgomeryMultiply(&result, &result, &modulus, mm, &T);
            continue;
        }
        windowValue = (windowValue << 1) | e;
        if (++windowCollected == w) {
            for (int i = 0; i < w; ++i) montgomeryMultiply(&result, &result, &modulus, mm, &T);
            montgomeryMultiply(&result, &table[windowValue], &modulus, mm, &T);
            windowCollected = windowValue = 0;
        }
    }
    // Bits left in an unfinished window, one at a time.
    for (int i = windowCollected - 1; i >= 0; --i) {
        montgomeryMultiply(&result, &result, &modulus, mm, &T);
        if ((windowValue >> i) & 1) montgomeryMultiply(&result, &table[1], &modulus, mm, &T);
    }

    // Out of Montgomery form.
    montgomeryMultiply(&result, &one, &modulus, mm, &T);
    result.sign = 1;
    return bignumCopy(X, &result);
}

}  // namespace Fulgor
