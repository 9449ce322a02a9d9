// Big numbers: binary GCD and the modular inverse by the binary extended Euclidean algorithm.
// see bignum.h
#include "net/crypto/bignum.h"

namespace Fulgor {

namespace {

bool isZero(const bignum* X) { return bignumCompareInt(X, 0) == 0; }
bool isOdd(const bignum* X) { return X->used > 0 && (X->limbs[0] & 1); }

// One halving step of the extended algorithm: t = t / 2 keeping u1 * a + u2 * b = t, by
// first making u1 and u2 even with (u1 + b, u2 - a) when needed.
bool halve(bignum* t, bignum* u1, bignum* u2, const bignum* a, const bignum* b) {
    if (!bignumShiftRight(t, 1)) return false;
    if (isOdd(u1) || isOdd(u2)) {
        if (!bignumAdd(u1, u1, b) || !bignumSub(u2, u2, a)) return false;
    }
    return bignumShiftRight(u1, 1) && bignumShiftRight(u2, 1);
}

}  // namespace

bool bignumGCD(bignum* G, const bignum* A, const bignum* B) {
    ScopedBignum ta, tb;
    if (!bignumCopy(&ta, A) || !bignumCopy(&tb, B)) return false;
    ta.sign = tb.sign = 1;
    if (isZero(&tb)) return bignumCopy(G, &ta);
    if (isZero(&ta)) return bignumCopy(G, &tb);
    const int lsbA = bignumLSB(&ta), lsbB = bignumLSB(&tb);
    const int common = lsbA < lsbB ? lsbA : lsbB;
    if (!bignumShiftRight(&ta, common) || !bignumShiftRight(&tb, common)) return false;
    while (!isZero(&ta)) {
        if (!bignumShiftRight(&ta, bignumLSB(&ta)) || !bignumShiftRight(&tb, bignumLSB(&tb))) return false;
        // Both odd: the difference is even and the smaller one stays.
        if (bignumCompare(&ta, &tb) >= 0) {
            if (!bignumSubAbs(&ta, &ta, &tb) || !bignumShiftRight(&ta, 1)) return false;
        } else {
            if (!bignumSubAbs(&tb, &tb, &ta) || !bignumShiftRight(&tb, 1)) return false;
        }
    }
    if (!bignumShiftLeft(&tb, common)) return false;
    return bignumCopy(G, &tb);
}

bool bignumInvMod(bignum* X, const bignum* A, const bignum* N) {
    if (bignumCompareInt(N, 0) <= 0) return false;
    ScopedBignum g, ta, tu, tb, tv, u1, u2, v1, v2;
    if (!bignumGCD(&g, A, N)) return false;
    if (bignumCompareInt(&g, 1) != 0) return false;
    // Invariants: u1 * ta + u2 * tb = tu and v1 * ta + v2 * tb = tv, with ta = A mod N, tb = N.
    if (!bignumMod(&ta, A, N) || !bignumCopy(&tu, &ta) || !bignumCopy(&tb, N) || !bignumCopy(&tv, N) ||
        !bignumLSet(&u1, 1) || !bignumLSet(&u2, 0) || !bignumLSet(&v1, 0) || !bignumLSet(&v2, 1))
        return false;
    if (bignumCompareInt(N, 1) == 0) return bignumLSet(X, 0);
    do {
        while (!isOdd(&tu))
            if (!halve(&tu, &u1, &u2, &ta, &tb)) return false;
        while (!isOdd(&tv))
            if (!halve(&tv, &v1, &v2, &ta, &tb)) return false;
        if (bignumCompare(&tu, &tv) >= 0) {
            if (!bignumSub(&tu, &tu, &tv) || !bignumSub(&u1, &u1, &v1) || !bignumSub(&u2, &u2, &v2)) return false;
        } else {
            if (!bignumSub(&tv, &tv, &tu) || !bignumSub(&v1, &v1, &u1) || !bignumSub(&v2, &v2, &u2)) return false;
        }
    } while (!isZero(&tu));
    // tv = gcd = 1 = v1 * ta (mod N): bring v1 into [0, N).
    if (!bignumMod(&v1, &v1, N)) return false;
    return bignumCopy(X, &v1);
}

}  // namespace Fulgor
