// Constant flow of the secret-handling code, checked instead of assumed: the code runs under
// valgrind's memcheck with every secret (keys, plaintexts, decrypted paddings) marked undefined,
// so any branch or memory address that depends on a secret is reported as a use of an
// uninitialised value and fails the run (valgrind --error-exitcode). Results are marked defined
// again only where the code itself declassifies them.
//
// Covered: the ct toolkit, the software AES path (key schedule, ECB, CBC both ways, CTR), HMAC
// and digests on their portable paths, and both RSA decryption padding checks on sound and
// broken blocks. Big-number arithmetic is not constant time by design (RSA blinds instead).
//
// A plain program (no test framework), built without sanitizers, which valgrind cannot host.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "net/crypto/AES.h"
#include "net/crypto/RSA.h"
#include "net/crypto/aesInternal.h"
#include "net/crypto/ct.h"
#include "net/crypto/hasher.h"

using namespace Fulgor;

namespace {

int failures = 0;

void secret(const void* p, size_t n) { (void)VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void reveal(const void* p, size_t n) { (void)VALGRIND_MAKE_MEM_DEFINED(p, n); }

void expect(bool condition, const char* what) {
    if (!condition) {
        std::printf("constant flow: wrong result: %s\n", what);
        ++failures;
    }
}

void fill(unsigned char* p, size_t n, unsigned seed) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(seed * 31 + i * 7 + (i >> 3));
}

void toolkit() {
    uint32_t a = 5, b = 9;
    secret(&a, sizeof a);
    secret(&b, sizeof b);
    ct::Mask m = ct::lt(a, b) & ct::ge(b, a) & ~ct::eq(a, b) & ct::gt(b, a) & ct::isNonZero(a);
    uint32_t chosen = ct::select(m, a, b);
    unsigned char x[32], y[32];
    fill(x, sizeof x, 1);
    std::memcpy(y, x, sizeof y);
    secret(x, sizeof x);
    secret(y, sizeof y);
    ct::ccopy(m, y, x, sizeof y);
    ct::Mask same = ct::memcmpCt(x, y, sizeof x);
    reveal(&same, sizeof same);
    reveal(&m, sizeof m);
    reveal(&chosen, sizeof chosen);
    expect(ct::declassify(m) && chosen == 5, "toolkit masks");
    expect(ct::declassify(same), "memcmpCt");
}

void aesSoftware() {
    detail::aesForceSoftware(true);
    for (unsigned bits : {128u, 192u, 256u}) {
        unsigned char key[32], data[96], out[96], back[96], iv[16], counter[16], stream[16];
        fill(key, sizeof key, bits);
        fill(data, sizeof data, 2);
        secret(key, sizeof key);
        secret(data, sizeof data);
        AES aes;
        expect(aes.setKey(key, bits), "AES key size");
        aes.cryptECB(true, data, out);
        aes.cryptECB(false, out, back);
        std::memset(iv, 0, sizeof iv);
        expect(aes.cryptCBC(true, iv, 96, data, out), "CBC length");
        std::memset(iv, 0, sizeof iv);
        expect(aes.cryptCBC(false, iv, 96, out, back), "CBC length");
        std::memset(counter, 0, sizeof counter);
        (void)aes.cryptCTR(counter, 0, stream, 96, data, out);
        reveal(back, sizeof back);
        reveal(data, sizeof data);
        expect(std::memcmp(back, data, sizeof data) == 0, "CBC round trip");
    }
    detail::aesForceSoftware(false);
}

void hashes() {
    detail::shaForceSoftware(true);
    unsigned char key[100], message[300], mac[kMaxDigestBytes];
    fill(key, sizeof key, 3);
    fill(message, sizeof message, 4);
    secret(key, sizeof key);
    secret(message, sizeof message);
    for (hashType t : {MD5, SHA1, SHA224, SHA256, SHA384, SHA512}) {
        simpleHMAC(t, key, 40, message, 300, mac);    // short key
        simpleHMAC(t, key, 100, message, 257, mac);   // key hashed first for 64-byte blocks
        (void)simpleHash(t, 300, message, mac);
    }
    detail::shaForceSoftware(false);
}

// A PKCS #1 v1.5 block: 00 02, padding, 00, message; broken variants change one secret byte.
void pkcs1Padding() {
    const int k = 256;
    unsigned char em[k];
    for (int variant = 0; variant < 4; ++variant) {
        for (int i = 0; i < k; ++i) em[i] = static_cast<unsigned char>(1 + (i * 13) % 250);
        em[0] = 0;
        em[1] = 2;
        em[k - 49] = 0;  // separator: a 48-byte message
        if (variant == 1) em[1] = 1;
        if (variant == 2) em[5] = 0;     // separator too early
        if (variant == 3) em[k - 49] = 7;  // no separator at all
        secret(em, sizeof em);
        int start = 0;
        ct::Mask good = detail::rsaCheckPkcs1Padding(em, k, &start);
        reveal(&good, sizeof good);
        const bool ok = ct::declassify(good);
        if (ok) reveal(&start, sizeof start);
        expect(ok == (variant == 0) && (!ok || start == k - 48), "PKCS #1 v1.5 padding check");
    }
}

// An OAEP block built by hand (SHA-1, empty label), sound and with one broken byte of DB.
void oaepPadding() {
    const int k = 256, hashLength = 20, dbLength = k - hashLength - 1, messageLength = 32;
    for (int variant = 0; variant < 3; ++variant) {
        unsigned char em[k], mask[k];
        unsigned char* seed = em + 1;
        unsigned char* db = em + 1 + hashLength;
        em[0] = 0;
        fill(seed, hashLength, 9);
        (void)simpleHash(SHA1, 0, nullptr, db);
        std::memset(db + hashLength, 0, static_cast<size_t>(dbLength - hashLength - messageLength - 1));
        db[dbLength - messageLength - 1] = 0x01;
        fill(db + dbLength - messageLength, messageLength, 10);
        if (variant == 1) db[dbLength - messageLength - 1] = 0x02;  // separator is not 01
        if (variant == 2) db[3] ^= 1;                               // label hash differs
        detail::rsaMgf1(SHA1, seed, hashLength, mask, dbLength);
        for (int i = 0; i < dbLength; ++i) db[i] ^= mask[i];
        detail::rsaMgf1(SHA1, db, dbLength, mask, hashLength);
        for (int i = 0; i < hashLength; ++i) seed[i] ^= mask[i];
        secret(em, sizeof em);
        int start = 0;
        ct::Mask good = detail::rsaCheckOaepPadding(em, k, &start);
        reveal(&good, sizeof good);
        const bool ok = ct::declassify(good);
        if (ok) reveal(&start, sizeof start);
        expect(ok == (variant == 0) && (!ok || start == k - messageLength), "OAEP padding check");
    }
}

}  // namespace

int main() {
    toolkit();
    aesSoftware();
    hashes();
    pkcs1Padding();
    oaepPadding();
    std::printf("constant flow: %s\n", failures == 0 ? "all results right" : "wrong results");
    return failures == 0 ? 0 : 2;
}
