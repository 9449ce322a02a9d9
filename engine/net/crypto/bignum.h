#pragma once
// Multi-precision signed integers for RSA and the DER integer reader.
//
// IMPLEMENTATION NOTES
// - A number is sign and magnitude: `limbs` (64-bit words, least significant first, owned,
//   null for an empty number), `sign` (1 or -1; a zero made by a signed addition may carry -1 and
//   still compares equal to zero), `used` limbs in use (high ones may be zero) and `allocated`.
//   Limbs at or above `used` are always zero. An empty number reads as zero.
// - Limits: 10000 limbs (640000 bits); bignumReadBinary takes at most 80000 significant bytes.
//   Callers that read numbers from the network bound them far lower before reading (RSA keys).
// - Growth reallocates to n + 128 limbs (zeroed) so the repeated growth of an exponentiation or
//   division allocates once; the old array is wiped before it is freed, as is every array when a
//   number is freed. Memory is never shrunk. A failed allocation fails the operation and leaves
//   the number with its previous limbs.
// - Result arguments may be the same objects as operands; aliased operands are copied first.
// - Timing: the algorithms are the classic variable-time ones (schoolbook multiplication, long
//   division, binary GCD, sliding-window exponentiation). RSA private operations hide the secret
//   behind fresh base and exponent blinding on every call instead.
//
// Thread: any; a number belongs to one thread at a time. Everything may allocate (malloc).
#include <cstdint>

namespace Fulgor {

struct randomByteGenerator;

struct bignum {
    uint64_t* limbs;
    int32_t sign;
    int32_t used;
    int32_t allocated;
};

constexpr int kBignumMaxLimbs = 10000;
constexpr int kBignumMaxReadBytes = 80000;
constexpr int kBignumMaxRandomBytes = 512;

void bignumInit(bignum* X);
// Wipes and releases the limbs; X is empty (zero, sign 1) again.
void bignumFree(bignum* X);
// At least n limbs in use; false above 10000 limbs or when memory fails.
[[nodiscard]] bool bignumGrow(bignum* X, int n);
[[nodiscard]] bool bignumLSet(bignum* X, int64_t v);
// X = Y (X keeps a larger array; copying an empty Y empties X).
[[nodiscard]] bool bignumCopy(bignum* X, const bignum* Y);
// Index of the lowest set bit (0 for zero).
int bignumLSB(const bignum* X);
// Bit length: index of the highest set bit plus one (0 for zero).
int bignumMSB(const bignum* X);
inline int bignumGetNumberOfBits(const bignum* X) { return bignumMSB(X); }
// Byte length: (bit length + 7) / 8.
int bignumSize(const bignum* X);
// Leading zero bits of a word (64 for 0).
int bignumCLZ(uint64_t word);
// X = the unsigned big-endian number (leading zero bytes skipped); false above 80000
// significant bytes or when memory fails.
[[nodiscard]] bool bignumReadBinary(bignum* X, const unsigned char* buffer, int length);
// |X| big-endian, right-aligned and zero-padded to exactly length bytes; false when it does not fit.
[[nodiscard]] bool bignumWriteBinary(const bignum* X, unsigned char* buffer, int length);
[[nodiscard]] bool bignumShiftLeft(bignum* X, int bits);
[[nodiscard]] bool bignumShiftRight(bignum* X, int bits);
int bignumCompareAbs(const bignum* X, const bignum* Y);
int bignumCompare(const bignum* X, const bignum* Y);
int bignumCompareInt(const bignum* X, int64_t v);
// X = |A| + |B| (sign 1).
[[nodiscard]] bool bignumAddAbs(bignum* X, const bignum* A, const bignum* B);
// X = |A| - |B|; false when |B| > |A|.
[[nodiscard]] bool bignumSubAbs(bignum* X, const bignum* A, const bignum* B);
[[nodiscard]] bool bignumAdd(bignum* X, const bignum* A, const bignum* B);
[[nodiscard]] bool bignumSub(bignum* X, const bignum* A, const bignum* B);
// X = A x B; false when the product would need more than 10000 limbs.
[[nodiscard]] bool bignumMul(bignum* X, const bignum* A, const bignum* B);
// destination[0..count) += source[0..count) x factor, the carry propagated upwards beyond count
// (the destination must have room for it).
void mulInternal(int count, const uint64_t* source, uint64_t* destination, uint64_t factor);
[[nodiscard]] bool bignumMulInt(bignum* X, const bignum* A, uint64_t b);
// A = Q x B + R, Q truncated towards zero, R of A's sign; Q or R may be null; false when B is 0.
[[nodiscard]] bool bignumDiv(bignum* Q, bignum* R, const bignum* A, const bignum* B);
// R = A mod B with 0 <= R < B; false when B is 0 or negative.
[[nodiscard]] bool bignumMod(bignum* R, const bignum* A, const bignum* B);
// X = A^E mod N by Montgomery multiplication with a sliding window. N positive and odd, E
// non-negative, N below 5000 limbs. RN caches R^2 mod N: used when it holds a value, filled when
// it is empty (null: no cache).
[[nodiscard]] bool bignumExpMod(bignum* X, const bignum* A, const bignum* E, const bignum* N, bignum* RN);
// A = A x B x R^-1 mod N (R = 2^(64 x limbs of N)); A holds at least n + 1 limbs, T at least
// 2n + 2; mm = -N^-1 mod 2^64.
void montgomeryMultiply(bignum* A, const bignum* B, const bignum* N, uint64_t mm, bignum* T);
// G = gcd(|A|, |B|).
[[nodiscard]] bool bignumGCD(bignum* G, const bignum* A, const bignum* B);
// X = A^-1 mod N; false when N <= 0 or gcd(A, N) != 1.
[[nodiscard]] bool bignumInvMod(bignum* X, const bignum* A, const bignum* N);
// X = byteCount bytes from the generator read big-endian; false above 512 bytes or when the
// generator fails.
[[nodiscard]] bool bignumFillRandom(bignum* X, int byteCount, randomByteGenerator* rbg);

// Limbs up to the highest non-zero one (what a number really uses).
inline int bignumSignificantLimbs(const bignum* X) {
    int n = X->used;
    while (n > 0 && X->limbs[n - 1] == 0) --n;
    return n;
}

// A number that frees (and wipes) itself at the end of its scope; passes as a bignum*.
struct ScopedBignum : bignum {
    ScopedBignum() { bignumInit(this); }
    ~ScopedBignum() { bignumFree(this); }
    ScopedBignum(const ScopedBignum&) = delete;
    ScopedBignum& operator=(const ScopedBignum&) = delete;
};

}  // namespace Fulgor
