// Big numbers: schoolbook multiplication, long division (Knuth's algorithm D) and reduction.
// see bignum.h
#include <algorithm>
#include <cstring>

#include "net/crypto/bignum.h"

namespace Fulgor {

namespace {

using u128 = unsigned __int128;

// Moves src's array into dst (dst's old array is wiped and freed); src becomes empty.
void takeOver(bignum* dst, bignum* src) {
    bignumFree(dst);
    *dst = *src;
    bignumInit(src);
}

// Division by a one-limb divisor: q = x / d limb by limb, returns the remainder.
uint64_t divideBySingleLimb(const uint64_t* x, int n, uint64_t d, uint64_t* q) {
    u128 remainder = 0;
    for (int i = n - 1; i >= 0; --i) {
        const u128 current = (remainder << 64) | x[i];
        q[i] = static_cast<uint64_t>(current / d);
        remainder = current % d;
    }
    return static_cast<uint64_t>(remainder);
}

// Knuth's algorithm D on magnitudes: u (m + n + 1 limbs, normalised so that v's top limb has
// its top bit set) is replaced by the remainder, q receives m + 1 quotient limbs.
void longDivide(uint64_t* u, int m, const uint64_t* v, int n, uint64_t* q) {
    const uint64_t vTop = v[n - 1], vNext = v[n - 2];
    for (int j = m; j >= 0; --j) {
        const u128 numerator = (static_cast<u128>(u[j + n]) << 64) | u[j + n - 1];
        u128 qhat = numerator / vTop;
        u128 rhat = numerator % vTop;
        // qhat is at most two too large; the second-limb test corrects it almost always.
        while (qhat >> 64 || qhat * vNext > ((rhat << 64) | u[j + n - 2])) {
            --qhat;
            rhat += vTop;
            if (rhat >> 64) break;
        }
        // u[j..j+n] -= qhat * v
        uint64_t borrow = 0, carry = 0;
        for (int i = 0; i < n; ++i) {
            const u128 product = qhat * v[i] + carry;
            carry = static_cast<uint64_t>(product >> 64);
            const uint64_t low = static_cast<uint64_t>(product);
            const uint64_t before = u[j + i];
            u[j + i] = before - low - borrow;
            borrow = (before < low || (before == low && borrow)) ? 1 : 0;
        }
        const uint64_t top = u[j + n];
        u[j + n] = top - carry - borrow;
        const bool negative = top < carry || (top == carry && borrow);
        if (negative) {
            // qhat was one too large: add v back.
            --qhat;
            uint64_t c = 0;
            for (int i = 0; i < n; ++i) {
                const u128 s = static_cast<u128>(u[j + i]) + v[i] + c;
                u[j + i] = static_cast<uint64_t>(s);
                c = static_cast<uint64_t>(s >> 64);
            }
            u[j + n] += c;
        }
        q[j] = static_cast<uint64_t>(qhat);
    }
}

}  // namespace

void mulInternal(int count, const uint64_t* source, uint64_t* destination, uint64_t factor) {
    uint64_t carry = 0;
    for (int i = 0; i < count; ++i) {
        const u128 t = static_cast<u128>(source[i]) * factor + destination[i] + carry;
        destination[i] = static_cast<uint64_t>(t);
        carry = static_cast<uint64_t>(t >> 64);
    }
    for (uint64_t* d = destination + count; carry != 0; ++d) {
        *d += carry;
        carry = *d < carry ? 1 : 0;
    }
}

bool bignumMul(bignum* X, const bignum* A, const bignum* B) {
    const int na = bignumSignificantLimbs(A), nb = bignumSignificantLimbs(B);
    if (na + nb > kBignumMaxLimbs) return false;
    ScopedBignum product;
    if (!bignumGrow(&product, std::max(na + nb, 1))) return false;
    for (int i = 0; i < nb; ++i) mulInternal(na, A->limbs, product.limbs + i, B->limbs[i]);
    product.sign = A->sign * B->sign;
    takeOver(X, &product);
    return true;
}

bool bignumMulInt(bignum* X, const bignum* A, uint64_t b) {
    const int na = bignumSignificantLimbs(A);
    ScopedBignum product;
    if (!bignumGrow(&product, na + 1)) return false;
    mulInternal(na, A->limbs, product.limbs, b);
    product.sign = A->sign;
    takeOver(X, &product);
    return true;
}

bool bignumDiv(bignum* Q, bignum* R, const bignum* A, const bignum* B) {
    const int nb = bignumSignificantLimbs(B);
    if (nb == 0) return false;
    const int na = bignumSignificantLimbs(A);
    const int sign = A->sign * B->sign, remainderSign = A->sign;
    ScopedBignum quotient, remainder;
    if (bignumCompareAbs(A, B) < 0) {
        if (!bignumLSet(&quotient, 0) || !bignumCopy(&remainder, A)) return false;
    } else if (nb == 1) {
        if (!bignumGrow(&quotient, na) || !bignumLSet(&remainder, 0)) return false;
        remainder.limbs[0] = divideBySingleLimb(A->limbs, na, B->limbs[0], quotient.limbs);
    } else {
        // Normalise so the divisor's top limb has its top bit set; u gets one extra limb.
        const int shift = bignumCLZ(B->limbs[nb - 1]);
        ScopedBignum u, v;
        if (!bignumCopy(&u, A) || !bignumCopy(&v, B) || !bignumGrow(&u, na + 1) ||
            !bignumShiftLeft(&u, shift) || !bignumShiftLeft(&v, shift) || !bignumGrow(&quotient, na - nb + 1))
            return false;
        longDivide(u.limbs, na - nb, v.limbs, nb, quotient.limbs);
        // The remainder is the low nb limbs of u, shifted back.
        std::memset(u.limbs + nb, 0, sizeof(uint64_t) * static_cast<size_t>(u.used - nb));
        if (!bignumShiftRight(&u, shift) || !bignumCopy(&remainder, &u)) return false;
    }
    quotient.sign = sign;
    remainder.sign = remainderSign;
    if (Q) takeOver(Q, &quotient);
    if (R) takeOver(R, &remainder);
    return true;
}

bool bignumMod(bignum* R, const bignum* A, const bignum* B) {
    if (bignumCompareInt(B, 0) <= 0) return false;
    ScopedBignum remainder;
    if (!bignumDiv(nullptr, &remainder, A, B)) return false;
    if (bignumCompareInt(&remainder, 0) < 0 && !bignumAdd(&remainder, &remainder, B)) return false;
    remainder.sign = 1;  // a zero remainder of a negative A keeps no sign
    takeOver(R, &remainder);
    return true;
}

}  // namespace Fulgor
