// Big numbers: addition and subtraction of magnitudes and of signed values. see bignum.h
#include <algorithm>
#include <cstring>

#include "net/crypto/bignum.h"

namespace Fulgor {

bool bignumAddAbs(bignum* X, const bignum* A, const bignum* B) {
    // Limb i of the sum needs only limb i of the operands, so X may be A or B: each limb is read
    // before the same index is written. The operands' arrays are read after X has grown (when X
    // is an operand, growing moves that operand's limbs too).
    const int na = bignumSignificantLimbs(A), nb = bignumSignificantLimbs(B);
    const int n = std::max(na, nb);
    if (!bignumGrow(X, n + 1)) return false;
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
        const uint64_t a = i < na ? A->limbs[i] : 0, b = i < nb ? B->limbs[i] : 0;
        const unsigned __int128 s = static_cast<unsigned __int128>(a) + b + carry;
        X->limbs[i] = static_cast<uint64_t>(s);
        carry = static_cast<uint64_t>(s >> 64);
    }
    X->limbs[n] = carry;
    for (int i = n + 1; i < X->used; ++i) X->limbs[i] = 0;
    X->sign = 1;
    return true;
}

bool bignumSubAbs(bignum* X, const bignum* A, const bignum* B) {
    if (bignumCompareAbs(A, B) < 0) return false;
    ScopedBignum copyB;
    if (B == X) {
        if (!bignumCopy(&copyB, B)) return false;
        B = &copyB;
    }
    if (A != X && !bignumCopy(X, A)) return false;
    const int nb = bignumSignificantLimbs(B);
    uint64_t borrow = 0;
    int i = 0;
    for (; i < nb; ++i) {
        const uint64_t a = X->limbs[i], b = B->limbs[i];
        X->limbs[i] = a - b - borrow;
        borrow = (a < b || (a == b && borrow)) ? 1 : 0;
    }
    for (; borrow && i < X->used; ++i) borrow = X->limbs[i]-- == 0 ? 1 : 0;
    X->sign = 1;
    return true;
}

namespace {

// X = A + (bSign x |B|): magnitudes add when the signs agree, else the larger one wins the sign.
bool addSigned(bignum* X, const bignum* A, const bignum* B, int bSign) {
    const int sign = A->sign;
    if (sign * bSign < 0) {
        if (bignumCompareAbs(A, B) >= 0) {
            if (!bignumSubAbs(X, A, B)) return false;
            X->sign = sign;
        } else {
            if (!bignumSubAbs(X, B, A)) return false;
            X->sign = -sign;
        }
        return true;
    }
    if (!bignumAddAbs(X, A, B)) return false;
    X->sign = sign;
    return true;
}

}  // namespace

bool bignumAdd(bignum* X, const bignum* A, const bignum* B) { return addSigned(X, A, B, B->sign); }

bool bignumSub(bignum* X, const bignum* A, const bignum* B) { return addSigned(X, A, B, -B->sign); }

}  // namespace Fulgor
