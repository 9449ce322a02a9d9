// Constant-time software AES: a bitsliced cipher over four blocks at once.
// see aesInternal.h and AES.h
//
// IMPLEMENTATION NOTES
// The state of four blocks is held as eight 64-bit bit planes: bit p of plane j is bit j of the
// byte at position p = 16 b + 4 r + c (block b, row r, column c; byte k of a block sits at row
// k % 4, column k / 4). Each block owns one 16-bit lane, and each row one 4-bit group of it, so
// - ShiftRows rotates the 4-bit group of row r by r positions (masks and shifts),
// - MixColumns reaches a[r+1], a[r+2] by rotating each 16-bit lane by 4 and 8 bit positions,
// - multiplication by x in GF(2^8) renames planes and folds plane 7 into planes 0, 1, 3 and 4,
// - SubBytes is the S-box as a circuit of XOR, AND and XNOR gates (the published Boyar-Peralta
//   circuit: a linear top layer, a shared non-linear inversion core, a linear bottom layer), and
//   InvSubBytes is that circuit between two copies of the inverse affine map.
// No instruction depends on a data or key bit, and no memory address does either.
#include <cstring>

#include "net/crypto/AES.h"
#include "net/crypto/aesInternal.h"
#include "net/crypto/secureZero.h"

namespace Fulgor {

namespace {

using Planes = uint64_t[8];

// Position of byte k of block b in the planes.
constexpr int planePosition(int block, int k) { return 16 * block + 4 * (k & 3) + (k >> 2); }

void toPlanes(const unsigned char* bytes, int blocks, uint64_t q[8]) {
    for (int j = 0; j < 8; ++j) q[j] = 0;
    for (int b = 0; b < blocks; ++b) {
        for (int k = 0; k < 16; ++k) {
            const uint64_t x = bytes[16 * b + k];
            const int p = planePosition(b, k);
            for (int j = 0; j < 8; ++j) q[j] |= ((x >> j) & 1u) << p;
        }
    }
}

void fromPlanes(const uint64_t q[8], int blocks, unsigned char* bytes) {
    for (int b = 0; b < blocks; ++b) {
        for (int k = 0; k < 16; ++k) {
            const int p = planePosition(b, k);
            unsigned x = 0;
            for (int j = 0; j < 8; ++j) x |= static_cast<unsigned>((q[j] >> p) & 1u) << j;
            bytes[16 * b + k] = static_cast<unsigned char>(x);
        }
    }
}

// The S-box circuit on eight planes (q[7] holds the most significant bit of every byte).
void subBytes(uint64_t q[8]) {
    const uint64_t x0 = q[7], x1 = q[6], x2 = q[5], x3 = q[4], x4 = q[3], x5 = q[2], x6 = q[1], x7 = q[0];

    // Top linear layer.
    const uint64_t y14 = x3 ^ x5, y13 = x0 ^ x6, y9 = x0 ^ x3, y8 = x0 ^ x5;
    const uint64_t t0 = x1 ^ x2;
    const uint64_t y1 = t0 ^ x7;
    const uint64_t y4 = y1 ^ x3, y12 = y13 ^ y14, y2 = y1 ^ x0, y5 = y1 ^ x6;
    const uint64_t y3 = y5 ^ y8;
    const uint64_t t1 = x4 ^ y12;
    const uint64_t y15 = t1 ^ x5, y20 = t1 ^ x1;
    const uint64_t y6 = y15 ^ x7, y10 = y15 ^ t0, y11 = y20 ^ y9;
    const uint64_t y7 = x7 ^ y11, y17 = y10 ^ y11, y19 = y10 ^ y8, y16 = t0 ^ y11;
    const uint64_t y21 = y13 ^ y16, y18 = x0 ^ y16;

    // Shared non-linear core (inversion in GF(2^4) towers).
    const uint64_t t2 = y12 & y15, t3 = y3 & y6, t5 = y4 & x7, t7 = y13 & y16, t8 = y5 & y1;
    const uint64_t t4 = t3 ^ t2, t6 = t5 ^ t2, t9 = t8 ^ t7;
    const uint64_t t10 = y2 & y7, t12 = y9 & y11, t13 = y14 & y17, t15 = y8 & y10;
    const uint64_t t11 = t10 ^ t7, t14 = t13 ^ t12, t16 = t15 ^ t12;
    const uint64_t t17 = t4 ^ t14, t18 = t6 ^ t16, t19 = t9 ^ t14, t20 = t11 ^ t16;
    const uint64_t t21 = t17 ^ y20, t22 = t18 ^ y19, t23 = t19 ^ y21, t24 = t20 ^ y18;

    const uint64_t t25 = t21 ^ t22, t26 = t21 & t23;
    const uint64_t t27 = t24 ^ t26;
    const uint64_t t28 = t25 & t27;
    const uint64_t t29 = t28 ^ t22, t30 = t23 ^ t24, t31 = t22 ^ t26;
    const uint64_t t32 = t31 & t30;
    const uint64_t t33 = t32 ^ t24;
    const uint64_t t34 = t23 ^ t33, t35 = t27 ^ t33;
    const uint64_t t36 = t24 & t35;
    const uint64_t t37 = t36 ^ t34, t38 = t27 ^ t36;
    const uint64_t t39 = t29 & t38;
    const uint64_t t40 = t25 ^ t39;

    const uint64_t t41 = t40 ^ t37, t42 = t29 ^ t33, t43 = t29 ^ t40, t44 = t33 ^ t37;
    const uint64_t t45 = t42 ^ t41;
    const uint64_t z0 = t44 & y15, z1 = t37 & y6, z2 = t33 & x7, z3 = t43 & y16, z4 = t40 & y1, z5 = t29 & y7;
    const uint64_t z6 = t42 & y11, z7 = t45 & y17, z8 = t41 & y10, z9 = t44 & y12, z10 = t37 & y3, z11 = t33 & y4;
    const uint64_t z12 = t43 & y13, z13 = t40 & y5, z14 = t29 & y2, z15 = t42 & y9, z16 = t45 & y14, z17 = t41 & y8;

    // Bottom linear layer.
    const uint64_t t46 = z15 ^ z16, t47 = z10 ^ z11, t48 = z5 ^ z13, t49 = z9 ^ z10, t50 = z2 ^ z12;
    const uint64_t t51 = z2 ^ z5, t52 = z7 ^ z8, t53 = z0 ^ z3, t54 = z6 ^ z7, t55 = z16 ^ z17;
    const uint64_t t56 = z12 ^ t48, t57 = t50 ^ t53, t58 = z4 ^ t46, t59 = z3 ^ t54;
    const uint64_t t60 = t46 ^ t57, t61 = z14 ^ t57, t62 = t52 ^ t58, t63 = t49 ^ t58, t64 = z4 ^ t59;
    const uint64_t t65 = t61 ^ t62, t66 = z1 ^ t63;
    const uint64_t s0 = t59 ^ t63, s6 = t56 ^ ~t62, s7 = t48 ^ ~t60;
    const uint64_t t67 = t64 ^ t65;
    const uint64_t s3 = t53 ^ t66, s4 = t51 ^ t66, s5 = t47 ^ t65;
    const uint64_t s1 = t64 ^ ~s3, s2 = t55 ^ ~t67;

    q[7] = s0;
    q[6] = s1;
    q[5] = s2;
    q[4] = s3;
    q[3] = s4;
    q[2] = s5;
    q[1] = s6;
    q[0] = s7;
}

// The inverse affine map with its constant: bit i of the result is
// v[i+2] ^ v[i+5] ^ v[i+7] ^ bit i of 0x05 (indices modulo 8).
void inverseAffine(uint64_t q[8]) {
    uint64_t r[8];
    for (int i = 0; i < 8; ++i) r[i] = q[(i + 2) & 7] ^ q[(i + 5) & 7] ^ q[(i + 7) & 7];
    r[0] = ~r[0];
    r[2] = ~r[2];
    for (int i = 0; i < 8; ++i) q[i] = r[i];
}

// InvSubBytes(y) = inverse(A^-1 (y ^ 0x63)); with L the inverse affine map, S(L(y)) =
// A(inverse(L(y))) ^ 0x63, so L(S(L(y))) is the inverse S-box.
void invSubBytes(uint64_t q[8]) {
    inverseAffine(q);
    subBytes(q);
    inverseAffine(q);
}

// Lane masks, repeated in each of the four 16-bit lanes.
constexpr uint64_t lanes(uint64_t m) { return m * 0x0001000100010001ull; }

uint64_t shiftRowsPlane(uint64_t x) {
    return (x & lanes(0x000F)) | ((x >> 1) & lanes(0x0070)) | ((x << 3) & lanes(0x0080)) |
           ((x >> 2) & lanes(0x0300)) | ((x << 2) & lanes(0x0C00)) | ((x >> 3) & lanes(0x1000)) |
           ((x << 1) & lanes(0xE000));
}

uint64_t invShiftRowsPlane(uint64_t x) {
    return (x & lanes(0x000F)) | ((x >> 3) & lanes(0x0010)) | ((x << 1) & lanes(0x00E0)) |
           ((x >> 2) & lanes(0x0300)) | ((x << 2) & lanes(0x0C00)) | ((x >> 1) & lanes(0x7000)) |
           ((x << 3) & lanes(0x8000));
}

// Row r takes row r + 1 (mod 4) of its column: each 16-bit lane rotated by one row.
uint64_t nextRow(uint64_t x) { return ((x >> 4) & lanes(0x0FFF)) | ((x << 12) & lanes(0xF000)); }
// Row r takes row r + 2.
uint64_t rowPlusTwo(uint64_t x) { return ((x >> 8) & lanes(0x00FF)) | ((x << 8) & lanes(0xFF00)); }

// Multiplication by x modulo x^8 + x^4 + x^3 + x + 1, applied to every byte.
void timesX(const uint64_t a[8], uint64_t out[8]) {
    const uint64_t top = a[7];
    out[7] = a[6];
    out[6] = a[5];
    out[5] = a[4];
    out[4] = a[3] ^ top;
    out[3] = a[2] ^ top;
    out[2] = a[1];
    out[1] = a[0] ^ top;
    out[0] = top;
}

// out[r] = 2 a[r] ^ 3 a[r+1] ^ a[r+2] ^ a[r+3] = 2 t ^ a[r+1] ^ (t moved by two rows),
// with t = a[r] ^ a[r+1].
void mixColumns(uint64_t q[8]) {
    uint64_t a1[8], t[8], t2[8];
    for (int j = 0; j < 8; ++j) {
        a1[j] = nextRow(q[j]);
        t[j] = q[j] ^ a1[j];
    }
    timesX(t, t2);
    for (int j = 0; j < 8; ++j) q[j] = t2[j] ^ a1[j] ^ rowPlusTwo(t[j]);
}

// The inverse matrix is MixColumns times the circulant (5, 0, 4, 0):
// b[r] = a[r] ^ 4 (a[r] ^ a[r+2]), then MixColumns.
void invMixColumns(uint64_t q[8]) {
    uint64_t u[8], u2[8], u4[8];
    for (int j = 0; j < 8; ++j) u[j] = q[j] ^ rowPlusTwo(q[j]);
    timesX(u, u2);
    timesX(u2, u4);
    for (int j = 0; j < 8; ++j) q[j] ^= u4[j];
    mixColumns(q);
}

void addRoundKey(uint64_t q[8], const uint64_t key[8]) {
    for (int j = 0; j < 8; ++j) q[j] ^= key[j];
}

// Four packed bytes through a plane map. The S-box works on each bit position alone, so byte i
// may sit at position i of the planes (plane j, bit i = bit j of byte i).
uint32_t wordThrough(uint32_t word, void (*map)(uint64_t*)) {
    uint64_t q[8] = {};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) q[j] |= uint64_t{(word >> (8 * i + j)) & 1u} << i;
    map(q);
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) out |= static_cast<uint32_t>((q[j] >> i) & 1u) << (8 * i + j);
    secureZero(q, sizeof q);
    return out;
}

}  // namespace

namespace detail {

AesSoftKey::AesSoftKey(const uint32_t* roundKeys, int rounds_) : rounds(rounds_) {
    unsigned char block[64];
    for (int r = 0; r <= rounds; ++r) {
        // The round key is the same for the four blocks of the state.
        for (int b = 0; b < 4; ++b)
            for (int i = 0; i < 16; ++i)
                block[16 * b + i] = static_cast<unsigned char>(roundKeys[4 * r + i / 4] >> (8 * (i % 4)));
        toPlanes(block, 4, planes[r]);
    }
    secureZero(block, sizeof block);
}

AesSoftKey::~AesSoftKey() { secureZero(planes, sizeof planes); }

void aesSoftEncrypt(const AesSoftKey& key, const unsigned char* input, unsigned char* output, int blocks) {
    uint64_t q[8];
    toPlanes(input, blocks, q);
    addRoundKey(q, key.planes[0]);
    for (int r = 1; r < key.rounds; ++r) {
        subBytes(q);
        for (uint64_t& plane : q) plane = shiftRowsPlane(plane);
        mixColumns(q);
        addRoundKey(q, key.planes[r]);
    }
    subBytes(q);
    for (uint64_t& plane : q) plane = shiftRowsPlane(plane);
    addRoundKey(q, key.planes[key.rounds]);
    fromPlanes(q, blocks, output);
    secureZero(q, sizeof q);
}

void aesSoftDecrypt(const AesSoftKey& key, const unsigned char* input, unsigned char* output, int blocks) {
    uint64_t q[8];
    toPlanes(input, blocks, q);
    addRoundKey(q, key.planes[0]);
    for (int r = 1; r < key.rounds; ++r) {
        invSubBytes(q);
        for (uint64_t& plane : q) plane = invShiftRowsPlane(plane);
        invMixColumns(q);
        addRoundKey(q, key.planes[r]);
    }
    invSubBytes(q);
    for (uint64_t& plane : q) plane = invShiftRowsPlane(plane);
    addRoundKey(q, key.planes[key.rounds]);
    fromPlanes(q, blocks, output);
    secureZero(q, sizeof q);
}

uint32_t aesSubWord(uint32_t word) { return wordThrough(word, subBytes); }
uint32_t aesInvSubWord(uint32_t word) { return wordThrough(word, invSubBytes); }

uint32_t aesInvMixColumnsWord(uint32_t word) {
    // Byte r of the word is row r of one column; the same decomposition as invMixColumns on
    // four packed bytes. xtime4 multiplies each byte by x without a branch.
    auto xtime4 = [](uint32_t x) { return ((x & 0x7f7f7f7fu) << 1) ^ (((x >> 7) & 0x01010101u) * 0x1bu); };
    auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    const uint32_t u = word ^ rotr(word, 16);
    const uint32_t b = word ^ xtime4(xtime4(u));
    const uint32_t a1 = rotr(b, 8);
    const uint32_t t = b ^ a1;
    return xtime4(t) ^ a1 ^ rotr(t, 16);
}

}  // namespace detail

void ecbEncrypt(const uint32_t* roundKeys, int rounds, const unsigned char* input, unsigned char* output) {
    const detail::AesSoftKey key(roundKeys, rounds);
    detail::aesSoftEncrypt(key, input, output, 1);
}

void ecbDecrypt(const uint32_t* roundKeys, int rounds, const unsigned char* input, unsigned char* output) {
    const detail::AesSoftKey key(roundKeys, rounds);
    detail::aesSoftDecrypt(key, input, output, 1);
}

}  // namespace Fulgor
