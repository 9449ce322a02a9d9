// Big numbers: the listed edge cases, and randomised differential tests against python's integers
// (add, sub, mul, divmod, mod, pow, modular inverse, gcd, shifts), including aliased operands
// and limb patterns that stress carries, borrows and the division's correction steps.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "CryptoTestUtil.h"
#include "net/crypto/bignum.h"
#include "support/TestData.h"
#include "support/Requirements.h"

using namespace Fulgor;
using namespace cryptotest;

namespace {

// Signed hex text ("-1f", "0") of a number.
std::string hexOf(const bignum* X) {
    const int size = bignumSize(X);
    // Zero has no bytes to write, so it is answered first and prints without a sign whatever
    // X->sign holds.
    if (size == 0) return "0";
    Bytes b(static_cast<size_t>(size));
    EXPECT_TRUE(bignumWriteBinary(X, b.data(), size));
    std::string h = toHex(b);
    // The top byte may have a zero high digit: 256 is written as 01 00 and printed as 0100, and
    // must become 100 to match python's format. The value is not zero here, so a non-zero digit is
    // always found.
    h.erase(0, h.find_first_not_of('0'));
    return (X->sign < 0 ? "-" : "") + h;
}

// Inverse of hexOf. Whole bytes are needed, so an odd digit count gets a leading zero ("10001"
// becomes "010001"), and the sign is stored after the read because the bytes hold only the
// magnitude.
void setHex(bignum* X, const std::string& text) {
    const bool negative = !text.empty() && text[0] == '-';
    std::string digits = negative ? text.substr(1) : text;
    if (digits.size() % 2) digits = "0" + digits;
    const Bytes b = fromHex(digits);
    ASSERT_TRUE(bignumReadBinary(X, b.data(), static_cast<int>(b.size())));
    X->sign = negative ? -1 : 1;
}

// Random magnitudes built from limbs chosen among structured patterns and random words.
std::string randomHex(uint32_t& state, int maxLimbs, bool allowNegative) {
    // A xorshift generator: the state must not be zero, since zero would stay zero for good. The
    // state is the caller's, so every call continues one repeatable sequence.
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    // Zero limbs is allowed and ends up as "0", so zero operands occur among the cases.
    const int limbs = static_cast<int>(next() % static_cast<uint32_t>(maxLimbs + 1));
    std::string h;
    for (int i = 0; i < limbs; ++i) {
        uint64_t limb;
        // Four outcomes in six give limbs of all zeros, all ones, only the top bit or only the
        // bottom bit; runs of these make carries and borrows travel across limbs. The other two
        // outcomes give random words.
        switch (next() % 6) {
            case 0: limb = 0; break;
            case 1: limb = ~0ull; break;
            case 2: limb = 0x8000000000000000ull; break;
            case 3: limb = 1; break;
            default: limb = (uint64_t{next()} << 32) | next(); break;
        }
        char buffer[17];
        std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(limb));
        h += buffer;
    }
    // For a string of zeros, or an empty one, nothing is found and everything is erased, which the
    // next line turns into "0".
    h.erase(0, h.find_first_not_of('0'));
    if (h.empty()) h = "0";
    // Zero gets no minus sign, so callers can recognise it by comparing with "0" and a negative
    // number by its first character.
    if (allowNegative && h != "0" && next() % 3 == 0) h = "-" + h;
    return h;
}

}  // namespace

TEST(Bignum, ReadAndWriteBinary) {
    ScopedBignum x;
    const unsigned char bytes[] = {0x00, 0x00, 0x01, 0x00};
    ASSERT_TRUE(bignumReadBinary(&x, bytes, 4));
    // Leading zero bytes do not count towards the limbs in use: the four bytes hold 256, which is
    // one limb.
    EXPECT_EQ(x.used, 1);
    EXPECT_EQ(x.limbs[0], 256u);
    EXPECT_EQ(x.allocated, 129);  // a first one-limb value gets 1 + 128 limbs
    unsigned char one[1], four[4];
    // 256 needs two bytes, so one is refused, while four are filled with zeros in front.
    EXPECT_FALSE(bignumWriteBinary(&x, one, 1));
    ASSERT_TRUE(bignumWriteBinary(&x, four, 4));
    EXPECT_EQ(toHex(four, 4), "00000100");
    // The two positions count differently: for 256, which is 2^8, the highest bit is reported
    // counting from 1 and the lowest counting from 0.
    EXPECT_EQ(bignumMSB(&x), 9);
    EXPECT_EQ(bignumLSB(&x), 8);
    EXPECT_EQ(bignumSize(&x), 2);
    EXPECT_EQ(bignumCLZ(1), 63);
    EXPECT_EQ(bignumCLZ(0), 64);
}

// The two operations round differently. Modulo gives a result from 0 up to the modulus, so -7 mod
// 3 is 2; division truncates towards zero, so the quotient is -2 and the remainder -1, as 3 * -2 -
// 1 = -7.
TEST(Bignum, SignedDivisionAndModulo) {
    ScopedBignum a, b, q, r;
    ASSERT_TRUE(bignumLSet(&a, -7));
    ASSERT_TRUE(bignumLSet(&b, 3));
    ASSERT_TRUE(bignumMod(&r, &a, &b));
    EXPECT_EQ(hexOf(&r), "2");
    ASSERT_TRUE(bignumDiv(&q, &r, &a, &b));
    EXPECT_EQ(hexOf(&q), "-2");
    EXPECT_EQ(hexOf(&r), "-1");
    ScopedBignum zero;
    EXPECT_FALSE(bignumDiv(&q, &r, &a, &zero));
    EXPECT_FALSE(bignumMod(&r, &a, &zero));
    // A negative modulus is refused, although the division accepts a negative divisor.
    ASSERT_TRUE(bignumLSet(&b, -3));
    EXPECT_FALSE(bignumMod(&r, &a, &b));
    // The magnitude 2^63 does not fit in an int64_t, so the sign cannot be removed by negating the
    // signed value.
    ASSERT_TRUE(bignumLSet(&a, INT64_MIN));
    EXPECT_EQ(hexOf(&a), "-8000000000000000");
    EXPECT_EQ(bignumCompareInt(&a, INT64_MIN), 0);
}

TEST(Bignum, ExpModAndInverseEdgeCases) {
    ScopedBignum a, e, n, x;
    ASSERT_TRUE(bignumLSet(&a, 4));
    ASSERT_TRUE(bignumLSet(&e, 13));
    ASSERT_TRUE(bignumLSet(&n, 497));
    ASSERT_TRUE(bignumExpMod(&x, &a, &e, &n, nullptr));
    EXPECT_EQ(bignumCompareInt(&x, 445), 0);
    // Only odd, positive moduli are accepted: 496 fails for being even and -497 for its sign.
    ASSERT_TRUE(bignumLSet(&n, 496));
    EXPECT_FALSE(bignumExpMod(&x, &a, &e, &n, nullptr));
    ASSERT_TRUE(bignumLSet(&n, -497));
    EXPECT_FALSE(bignumExpMod(&x, &a, &e, &n, nullptr));

    ASSERT_TRUE(bignumLSet(&a, 3));
    ASSERT_TRUE(bignumLSet(&n, 11));
    // 3 * 4 = 12, which is 1 modulo 11. The next case must fail because 2 and 4 share the factor
    // 2, and a modulus of 0 has no inverses at all.
    ASSERT_TRUE(bignumInvMod(&x, &a, &n));
    EXPECT_EQ(bignumCompareInt(&x, 4), 0);
    ASSERT_TRUE(bignumLSet(&a, 2));
    ASSERT_TRUE(bignumLSet(&n, 4));
    EXPECT_FALSE(bignumInvMod(&x, &a, &n));
    ASSERT_TRUE(bignumLSet(&n, 0));
    EXPECT_FALSE(bignumInvMod(&x, &a, &n));
}

// The R^2 cache: filled on first use, then used; a cached value gives the same result.
TEST(Bignum, ExpModCacheIsFilledOnceAndUsed) {
    // The cache starts without limbs, which the first call takes as empty. Its content depends on
    // the modulus, so one cache may serve only calls with the same n, as both calls here do.
    ScopedBignum a, e, n, x, y, cache;
    setHex(&n, "c5c7a6a2b6ae8d7e0b2d6f5b3b8f5fd2b5b7c9d8e1f2a3b4c5d6e7f8091a2b3c5");
    setHex(&a, "1234567890abcdef");
    setHex(&e, "10001");
    ASSERT_TRUE(bignumExpMod(&x, &a, &e, &n, &cache));
    ASSERT_NE(cache.limbs, nullptr);
    // Kept as text, because the second call receives the same object and could change it in place.
    const std::string cached = hexOf(&cache);
    ASSERT_TRUE(bignumExpMod(&y, &a, &e, &n, &cache));
    EXPECT_EQ(hexOf(&cache), cached);
    EXPECT_EQ(hexOf(&x), hexOf(&y));
}

TEST(Bignum, LimbLimit) {
    ScopedBignum x;
    // 10000 limbs is the largest size allowed; one more is refused.
    EXPECT_TRUE(bignumGrow(&x, 10000));
    EXPECT_FALSE(bignumGrow(&x, 10001));
    ScopedBignum big, product;
    ASSERT_TRUE(bignumLSet(&big, 1));
    // Sets the top bit of the 6000th limb, so the number fills 6000 limbs exactly. Its square,
    // 2^767998, needs 12000 limbs and exceeds the limit although both operands are within it.
    ASSERT_TRUE(bignumShiftLeft(&big, 64 * 6000 - 1));
    EXPECT_FALSE(bignumMul(&product, &big, &big));  // 12000 limbs
    // 80000 bytes are exactly 10000 limbs of eight bytes; the one extra byte would need another
    // limb.
    std::vector<unsigned char> bytes(80001, 0xff);
    EXPECT_FALSE(bignumReadBinary(&x, bytes.data(), 80001));
    EXPECT_TRUE(bignumReadBinary(&x, bytes.data(), 80000));
}

TEST(Bignum, GrowthWipesAndKeepsTheValue) {
    ScopedBignum x;
    ASSERT_TRUE(bignumLSet(&x, 0x1234));
    uint64_t* first = x.limbs;
    // The first value received 129 limbs, so 500 forces a new block. The spare 128 are added
    // again, giving 628.
    ASSERT_TRUE(bignumGrow(&x, 500));
    EXPECT_NE(x.limbs, first);
    EXPECT_EQ(x.allocated, 628);
    EXPECT_EQ(bignumCompareInt(&x, 0x1234), 0);
    // Freeing returns the number to a usable zero with a positive sign, as the comparison after it
    // shows.
    bignumFree(&x);
    EXPECT_EQ(x.limbs, nullptr);
    EXPECT_EQ(x.sign, 1);
    EXPECT_EQ(bignumCompareInt(&x, 0), 0);
}

// One line per case: "op a b c" where the numbers are signed hex; python prints the expected
// result(s) on one line, "none" where the operation must fail.
TEST(Bignum, MatchesPythonIntegers) {
    FULGOR_REQUIRE_TOOLS("python3");
    struct Case {
        std::string op, a, b, c;
    };
    // A division whose first quotient estimate is one too large even after the two-limb test, so
    // the multiply-subtract goes negative and the divisor is added back.
    std::vector<Case> cases = {
        {"divmod", "7fffffffffffffff000000000000000200000000000000028000000000000000fffffffffffffffe",
         "80000000000000000000000000000002fffffffffffffffe", ""},
        {"divmod", "-7fffffffffffffff000000000000000200000000000000028000000000000000fffffffffffffffe",
         "80000000000000000000000000000002fffffffffffffffe", ""},
    };
    // A fixed seed makes each run generate the same cases, so a failure can be repeated.
    uint32_t state = 0x9e3779b9u;
    for (int i = 0; i < 400; ++i) {
        // The first 300 rounds use up to 6 limbs, the last 100 up to 40.
        const int size = i < 300 ? 6 : 40;
        const std::string a = randomHex(state, size, true), b = randomHex(state, size, true);
        cases.push_back({"add", a, b, ""});
        cases.push_back({"sub", a, b, ""});
        cases.push_back({"mul", a, b, ""});
        // Division by zero and a modulus that is not positive are left out, because the library
        // refuses them and the script has no answer to print for them.
        if (b != "0") cases.push_back({"divmod", a, b, ""});
        if (b != "0" && b[0] != '-') cases.push_back({"mod", a, b, ""});
        cases.push_back({"gcd", a, b, ""});
        // Shift counts are decimal, unlike the numbers, and both sides parse them so. Up to 199
        // bits left and 299 right covers shifts within a limb and across several.
        cases.push_back({"shl", a, std::to_string(state % 200), ""});
        cases.push_back({"shr", a, std::to_string(state % 300), ""});
        // Aliased operands: x = a op a, and results written over an operand.
        cases.push_back({"addself", a, "", ""});
        cases.push_back({"mulself", a, "", ""});
        if (a != "0") cases.push_back({"divself", a, "", ""});
    }
    for (int i = 0; i < 160; ++i) {
        // Exponentiation: odd moduli from one limb to 2048 bits, exponents of every window size.
        const int size = i < 120 ? 4 : 32;
        std::string n = randomHex(state, size, false);
        if (n == "0") n = "1";
        const char last = n.back();
        const int digit = last <= '9' ? last - '0' : last - 'a' + 10;
        // Setting the low bit of the last hex digit makes the modulus odd: 8 becomes 9 and a
        // becomes b, while odd digits stay as they are.
        n.back() = "0123456789abcdef"[digit | 1];
        // On odd rounds the base may be one limb longer than the modulus limit, so it also has to
        // be reduced first.
        const std::string a = randomHex(state, size + (i % 2), false);
        const std::string e = randomHex(state, i % 3 == 0 ? 1 : size, false);
        cases.push_back({"pow", a, e, n});
        cases.push_back({"inv", a, n, ""});
        // The extra hex digit multiplies by 16. When the random part is "0" this gives a zero
        // modulus, for which the expected answer is "none".
        if (i % 4 == 0) cases.push_back({"inv", a, randomHex(state, 3, false) + "0", ""});  // even moduli
    }
    const std::string dir = fulgortest::makeTempDir("bignum");
    std::string input;
    // Empty operands become "-", because the script splits every line into exactly four fields.
    for (const Case& c : cases) input += c.op + " " + c.a + " " + (c.b.empty() ? "-" : c.b) + " " + (c.c.empty() ? "-" : c.c) + "\n";
    ASSERT_TRUE(writeFile(dir + "/cases", input));
    // The reference follows the library's conventions, not python's own. Its quotient is built
    // from absolute values, since -7 // 3 is -3 in python but -2 here, and shifts act on the
    // magnitude, since -1 >> 1 is -1 in python but 0 here. An inverse modulo 1 is 0.
    ASSERT_TRUE(writeFile(dir + "/ref.py",
                          "import sys, math\n"
                          "def h(v): return ('-' if v < 0 else '') + format(abs(v), 'x')\n"
                          "def n(t): return int(t, 16)\n"
                          "for line in open(sys.argv[1]):\n"
                          "  op, a, b, c = line.split()\n"
                          "  a = n(a)\n"
                          "  if op == 'add': print(h(a + n(b)))\n"
                          "  elif op == 'sub': print(h(a - n(b)))\n"
                          "  elif op == 'mul': print(h(a * n(b)))\n"
                          "  elif op == 'divmod':\n"
                          "    b = n(b); q = abs(a) // abs(b) * (1 if (a < 0) == (b < 0) else -1); print(h(q), h(a - q * b))\n"
                          "  elif op == 'mod': print(h(a % n(b)))\n"
                          "  elif op == 'gcd': print(h(math.gcd(a, n(b))))\n"
                          "  elif op == 'shl': print(h((abs(a) << int(b)) * (-1 if a < 0 else 1)))\n"
                          "  elif op == 'shr': print(h((abs(a) >> int(b)) * (-1 if a < 0 else 1)))\n"
                          "  elif op == 'addself': print(h(a + a))\n"
                          "  elif op == 'mulself': print(h(a * a))\n"
                          "  elif op == 'divself': print('1 0')\n"
                          "  elif op == 'pow': print(h(pow(a, n(b), n(c))))\n"
                          "  elif op == 'inv':\n"
                          "    m = n(b)\n"
                          "    try: print(h(pow(a, -1, m)) if m > 1 else ('0' if m == 1 else 'none'))\n"
                          "    except ValueError: print('none')\n"));
    bool ok = false;
    const std::string out = runCapture("python3 " + dir + "/ref.py " + dir + "/cases", &ok);
    ASSERT_TRUE(ok);
    std::istringstream lines(out);
    size_t checked = 0;
    // Results are matched to cases by position alone, so the script must print exactly one line
    // per case, in order.
    for (const Case& c : cases) {
        std::string expected;
        ASSERT_TRUE(std::getline(lines, expected));
        // Fresh numbers for each case, so no allocation or sign carries over from the one before.
        ScopedBignum a, b, m, x, y;
        setHex(&a, c.a);
        std::string got;
        if (c.op == "add" || c.op == "sub" || c.op == "mul" || c.op == "gcd" || c.op == "mod") {
            setHex(&b, c.b);
            bool done = false;
            if (c.op == "add") done = bignumAdd(&x, &a, &b);
            if (c.op == "sub") done = bignumSub(&x, &a, &b);
            if (c.op == "mul") done = bignumMul(&x, &a, &b);
            if (c.op == "gcd") done = bignumGCD(&x, &a, &b);
            if (c.op == "mod") done = bignumMod(&x, &a, &b);
            ASSERT_TRUE(done) << c.op;
            got = hexOf(&x);
            // The same with the result written over the first operand.
            ScopedBignum alias;
            setHex(&alias, c.a);
            if (c.op == "add") done = bignumAdd(&alias, &alias, &b);
            if (c.op == "sub") done = bignumSub(&alias, &alias, &b);
            if (c.op == "mul") done = bignumMul(&alias, &alias, &b);
            if (c.op == "gcd") done = bignumGCD(&alias, &alias, &b);
            if (c.op == "mod") done = bignumMod(&alias, &alias, &b);
            ASSERT_TRUE(done);
            // Compared with the library's own unaliased result, which is itself checked against
            // python below. A mismatch here therefore points at overwriting an operand too early.
            EXPECT_EQ(hexOf(&alias), got) << c.op << " aliased " << c.a << " " << c.b;
            // And over the second.
            ScopedBignum alias2;
            setHex(&alias2, c.b);
            if (c.op == "add") done = bignumAdd(&alias2, &a, &alias2);
            if (c.op == "sub") done = bignumSub(&alias2, &a, &alias2);
            if (c.op == "mul") done = bignumMul(&alias2, &a, &alias2);
            if (c.op == "gcd") done = bignumGCD(&alias2, &a, &alias2);
            if (c.op == "mod") done = bignumMod(&alias2, &a, &alias2);
            ASSERT_TRUE(done);
            EXPECT_EQ(hexOf(&alias2), got) << c.op << " aliased second " << c.a << " " << c.b;
        } else if (c.op == "divmod") {
            setHex(&b, c.b);
            ASSERT_TRUE(bignumDiv(&x, &y, &a, &b));
            got = hexOf(&x) + " " + hexOf(&y);
            ScopedBignum qa, ra;  // quotient over the dividend, remainder over the divisor
            setHex(&qa, c.a);
            setHex(&ra, c.b);
            // Both outputs replace inputs at once, so the division has to finish reading dividend
            // and divisor before storing either result.
            ASSERT_TRUE(bignumDiv(&qa, &ra, &qa, &ra));
            EXPECT_EQ(hexOf(&qa) + " " + hexOf(&ra), got) << "aliased divmod";
        } else if (c.op == "shl" || c.op == "shr") {
            const int bits = std::stoi(c.b);
            ASSERT_TRUE(c.op == "shl" ? bignumShiftLeft(&a, bits) : bignumShiftRight(&a, bits));
            got = hexOf(&a);
            if (got == "-0") got = "0";
            if (expected == "-0") expected = "0";
        } else if (c.op == "addself") {
            // All three arguments are the same object, the strictest form of aliasing; the
            // squaring below does the same.
            ASSERT_TRUE(bignumAdd(&a, &a, &a));
            got = hexOf(&a);
        } else if (c.op == "mulself") {
            ASSERT_TRUE(bignumMul(&a, &a, &a));
            got = hexOf(&a);
        } else if (c.op == "divself") {
            ASSERT_TRUE(bignumDiv(&x, &y, &a, &a));
            got = hexOf(&x) + " " + hexOf(&y);
            if (got == "1 -0") got = "1 0";
        } else if (c.op == "pow") {
            setHex(&b, c.b);
            setHex(&m, c.c);
            ASSERT_TRUE(bignumExpMod(&x, &a, &b, &m, nullptr)) << c.a << " " << c.b << " " << c.c;
            got = hexOf(&x);
            ASSERT_TRUE(bignumExpMod(&a, &a, &b, &m, nullptr));  // result over the base
            EXPECT_EQ(hexOf(&a), got) << "aliased pow";
        } else if (c.op == "inv") {
            setHex(&m, c.b);
            // A refusal is turned into the word the script prints, so failing where an inverse
            // exists and succeeding where none does are both caught.
            got = bignumInvMod(&x, &a, &m) ? hexOf(&x) : "none";
        }
        // A zero from a signed operation may carry -1; it still compares equal to zero.
        if (got.rfind("-0", 0) == 0 && got.size() == 2) got = "0";
        if (c.op == "divmod" && got.size() >= 3 && got.compare(got.size() - 3, 3, " -0") == 0) got.resize(got.size() - 3), got += " 0";
        EXPECT_EQ(got, expected) << c.op << " " << c.a << " " << c.b << " " << c.c;
        ++checked;
    }
    EXPECT_EQ(checked, cases.size());
    fulgortest::runCommand("rm -rf '" + dir + "'");
}
