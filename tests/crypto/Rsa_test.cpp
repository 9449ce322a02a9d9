// RSA: keys made by openssl in every form (PKCS #1 and PKCS #8, PEM and DER), every padding
// against openssl pkeyutl and openssl dgst in both directions, Wycheproof's hostile signatures
// and ciphertexts, and the key checks and size limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "CryptoTestUtil.h"
#include "Wycheproof.h"
#include "net/crypto/RSA.h"
#include "net/crypto/asn1.h"
#include "net/crypto/randomByteGenerator.h"
#include "support/TestData.h"
#include "support/TestDataCache.h"
#include "support/Requirements.h"

using namespace Fulgor;
using namespace cryptotest;

namespace {

struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char, FreeDeleter>;

const char* digestName(hashType t) {
    switch (t) {
        case MD5: return "md5";
        case SHA1: return "sha1";
        case SHA224: return "sha224";
        case SHA256: return "sha256";
        case SHA384: return "sha384";
        case SHA512: return "sha512";
    }
    return "";
}

// One key made by openssl: bits, public exponent, and its files in the test folder.
struct KeyRow {
    int bits;
    int exponent;
    std::string name;
};
const KeyRow kKeys[] = {{1024, 65537, "k1024"}, {1025, 65537, "k1025"}, {2048, 3, "k2048e3"}, {2048, 65537, "k2048"},
                        {3072, 65537, "k3072"}};

class Rsa : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!fulgortest::haveTool("openssl")) return;
        dir = fulgortest::makeTempDir("rsa");
        // Making the keys takes openssl seconds: they are made once per build tree and copied in.
        const std::string keys = fulgortest::cachedTestFile("rsa-keys", keyCommands("KEYS"), [](const std::string& folder) {
            return fulgortest::runCommand("mkdir -p '" + folder + "' && " + keyCommands(folder)) == 0;
        });
        ready = !keys.empty() && fulgortest::runCommand("cp '" + keys + "'/* '" + dir + "/'") == 0;
    }
    // One shell command that writes every key of kKeys in every form into `folder`.
    static std::string keyCommands(const std::string& folder) {
        std::string all = "true";
        for (const KeyRow& k : kKeys) {
            const std::string base = "'" + folder + "/" + k.name;
            const std::string cmds[] = {
                "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(k.bits) +
                    " -pkeyopt rsa_keygen_pubexp:" + std::to_string(k.exponent) + " -out " + base + ".p8.pem'",
                "openssl pkcs8 -topk8 -nocrypt -in " + base + ".p8.pem' -outform DER -out " + base + ".p8.der'",
                "openssl rsa -traditional -in " + base + ".p8.pem' -out " + base + ".p1.pem'",
                "openssl rsa -traditional -in " + base + ".p8.pem' -outform DER -out " + base + ".p1.der'",
                "openssl pkey -in " + base + ".p8.pem' -pubout -out " + base + ".pub.pem'",
                "openssl pkey -in " + base + ".p8.pem' -pubout -outform DER -out " + base + ".pub.der'",
            };
            for (const std::string& c : cmds) all += " && " + c + " 2>/dev/null";
        }
        return all;
    }
    static void TearDownTestSuite() {
        if (!dir.empty()) fulgortest::runCommand("rm -rf '" + dir + "'");
    }
    void SetUp() override {
        FULGOR_REQUIRE_TOOLS("openssl");
        ASSERT_TRUE(ready) << "openssl could not make the keys";
    }

    static std::string path(const std::string& name) { return dir + "/" + name; }
    static std::unique_ptr<RSAPrivateKey> privateKey(const KeyRow& k, const std::string& form) {
        const std::string text = fulgortest::readFile(path(k.name + "." + form));
        if (form.find("pem") != std::string::npos)
            return std::unique_ptr<RSAPrivateKey>(RSAPrivateKey::createFromPEM(text.data(), static_cast<int>(text.size())));
        return std::unique_ptr<RSAPrivateKey>(RSAPrivateKey::createFromDER(
            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())));
    }
    static std::unique_ptr<RSAPublicKey> publicKey(const KeyRow& k, bool pem) {
        const std::string text = fulgortest::readFile(path(k.name + (pem ? ".pub.pem" : ".pub.der")));
        if (pem) return std::unique_ptr<RSAPublicKey>(RSAPublicKey::createFromPEM(text.data(), static_cast<int>(text.size())));
        return std::unique_ptr<RSAPublicKey>(RSAPublicKey::createFromDER(
            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())));
    }
    // Runs openssl; true when it succeeds.
    static bool openssl(const std::string& arguments) {
        return fulgortest::runCommand("openssl " + arguments + " 2>/dev/null") == 0;
    }

    static inline std::string dir;
    static inline bool ready = true;
};

}  // namespace

TEST_F(Rsa, EveryKeyFormLoads) {
    for (const KeyRow& k : kKeys) {
        auto pub = publicKey(k, true), pubDer = publicKey(k, false);
        ASSERT_TRUE(pub && pubDer) << k.name;
        EXPECT_EQ(pub->getEncryptedOutputSizeBytes(), (k.bits + 7) / 8);
        EXPECT_EQ(bignumMSB(&pub->context->N), k.bits);
        EXPECT_EQ(bignumCompareInt(&pub->context->E, k.exponent), 0);
        // The two DER forms really differ: PKCS #8 has an AlgorithmIdentifier after its version.
        ASSERT_EQ(readBytes(path(k.name + ".p8.der"))[7], 0x30);
        ASSERT_EQ(readBytes(path(k.name + ".p1.der"))[7], 0x02);
        for (const char* form : {"p8.pem", "p8.der", "p1.pem", "p1.der"}) {
            auto key = privateKey(k, form);
            ASSERT_TRUE(key) << k.name << " " << form;
            EXPECT_TRUE(key->isPair(pub.get())) << k.name << " " << form;
            EXPECT_TRUE(key->isPair(pubDer.get()));
        }
        auto other = publicKey(&k == &kKeys[0] ? kKeys[1] : kKeys[0], true);
        EXPECT_FALSE(privateKey(k, "p1.der")->isPair(other.get()));
    }
}

// Our encryption decrypts with openssl pkeyutl, openssl's with ours, for both paddings.
TEST_F(Rsa, EncryptionBothDirectionsWithOpenssl) {
    for (const KeyRow& k : kKeys) {
        auto pub = publicKey(k, true);
        auto key = privateKey(k, "p1.pem");
        ASSERT_TRUE(pub && key);
        for (bool oaep : {false, true}) {
            const std::string mode = oaep ? "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1"
                                          : "-pkeyopt rsa_padding_mode:pkcs1";
            const Bytes message = patternBytes(oaep ? 40 : 53, static_cast<uint32_t>(k.bits));
            Buffer ours(pub->encrypt(static_cast<int>(message.size()), message.data(), oaep));
            ASSERT_TRUE(ours) << k.name;
            ASSERT_TRUE(writeFile(path("ct"), Bytes(ours.get(), ours.get() + pub->getEncryptedOutputSizeBytes())));
            ASSERT_TRUE(openssl("pkeyutl -decrypt -inkey '" + path(k.name + ".p8.pem") + "' " + mode + " -in '" +
                                path("ct") + "' -out '" + path("pt") + "'"))
                << k.name << (oaep ? " oaep" : " pkcs1");
            EXPECT_EQ(readBytes(path("pt")), message);

            ASSERT_TRUE(writeFile(path("msg"), message));
            ASSERT_TRUE(openssl("pkeyutl -encrypt -pubin -inkey '" + path(k.name + ".pub.pem") + "' " + mode + " -in '" +
                                path("msg") + "' -out '" + path("ct2") + "'"));
            const Bytes theirs = readBytes(path("ct2"));
            int length = -1;
            Buffer plain(key->decrypt(theirs.data(), &length, oaep));
            ASSERT_TRUE(plain) << k.name << (oaep ? " oaep" : " pkcs1");
            EXPECT_EQ(Bytes(plain.get(), plain.get() + length), message);
            EXPECT_EQ(plain.get()[length], 0);
            // OAEP refuses a version 1.5 block (its label hash cannot match). The other way round
            // is only unlikely: an OAEP block starts 00 02 ... with probability 1/256.
            if (!oaep) {
                EXPECT_EQ(Buffer(key->decrypt(theirs.data(), &length, true)), nullptr);
            }
        }
    }
}

// Signatures with every hash, PKCS #1 v1.5 and PSS, made by us and checked by openssl dgst,
// and made by openssl and checked by us (PSS also with salts of other lengths).
TEST_F(Rsa, SignaturesBothDirectionsWithOpenssl) {
    const Bytes message = patternBytes(1000, 77);
    ASSERT_TRUE(writeFile(path("data"), message));
    for (const KeyRow& k : {kKeys[1], kKeys[3]}) {
        auto pub = publicKey(k, false);
        auto key = privateKey(k, "p8.der");
        ASSERT_TRUE(pub && key);
        const std::string priv = "'" + path(k.name + ".p8.pem") + "'", pubPem = "'" + path(k.name + ".pub.pem") + "'";
        for (hashType t : {MD5, SHA1, SHA224, SHA256, SHA384, SHA512}) {
            for (bool pss : {false, true}) {
                const std::string what = k.name + " " + digestName(t) + (pss ? " pss" : " pkcs1");
                const std::string padding = pss ? " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest" : "";
                Buffer ours(key->sign(t, static_cast<int>(message.size()), message.data(), pss));
                if (pss && t == SHA512 && k.bits < 2 * 64 * 8 + 16) {
                    EXPECT_FALSE(ours) << what;  // the modulus is too short for two digests
                    continue;
                }
                ASSERT_TRUE(ours) << what;
                const Bytes signature(ours.get(), ours.get() + pub->getEncryptedOutputSizeBytes());
                ASSERT_TRUE(writeFile(path("sig"), signature));
                EXPECT_TRUE(openssl(std::string("dgst -") + digestName(t) + padding + " -verify " + pubPem +
                                    " -signature '" + path("sig") + "' '" + path("data") + "'"))
                    << what;
                EXPECT_TRUE(pub->verifySignature(t, static_cast<int>(message.size()), message.data(), signature.data(), pss));
                // The other scheme does not accept it.
                EXPECT_FALSE(pub->verifySignature(t, static_cast<int>(message.size()), message.data(), signature.data(), !pss));

                for (const char* saltLength : pss ? std::vector<const char*>{"digest", "0", "max"} : std::vector<const char*>{""}) {
                    const std::string opts = pss ? std::string(" -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:") + saltLength : "";
                    ASSERT_TRUE(openssl(std::string("dgst -") + digestName(t) + opts + " -sign " + priv + " -out '" +
                                        path("sig2") + "' '" + path("data") + "'"))
                        << what;
                    const Bytes theirs = readBytes(path("sig2"));
                    ASSERT_EQ(theirs.size(), signature.size());
                    EXPECT_TRUE(pub->verifySignature(t, static_cast<int>(message.size()), message.data(), theirs.data(), pss))
                        << what << " salt " << saltLength;
                    Bytes wrong = message;
                    wrong[500] ^= 1;
                    EXPECT_FALSE(pub->verifySignature(t, static_cast<int>(wrong.size()), wrong.data(), theirs.data(), pss));
                }
            }
        }
    }
}

TEST_F(Rsa, MessageSizeLimits) {
    auto pub = publicKey(kKeys[0], true);  // 1024 bits: 128 bytes
    auto key = privateKey(kKeys[0], "p1.der");
    const Bytes message = patternBytes(200, 1);
    for (bool oaep : {false, true}) {
        const int limit = oaep ? 128 - 42 : 128 - 11;  // 86 and 117
        Buffer fits(pub->encrypt(limit, message.data(), oaep));
        ASSERT_TRUE(fits);
        int length = 0;
        Buffer plain(key->decrypt(fits.get(), &length, oaep));
        ASSERT_TRUE(plain);
        EXPECT_EQ(length, limit);
        EXPECT_EQ(Buffer(pub->encrypt(limit + 1, message.data(), oaep)), nullptr);
        // An empty message is fine.
        Buffer empty(pub->encrypt(0, message.data(), oaep));
        ASSERT_TRUE(empty);
        plain.reset(key->decrypt(empty.get(), &length, oaep));
        ASSERT_TRUE(plain);
        EXPECT_EQ(length, 0);
    }
}

// Tampered signatures: a padding byte other than FF, a DigestInfo naming another hash, the PSS
// trailer byte, a signature not below N.
TEST_F(Rsa, TamperedSignaturesFail) {
    auto pub = publicKey(kKeys[3], true);
    auto key = privateKey(kKeys[3], "p1.pem");
    RSAContext* ctx = key->context;
    const int k = ctx->length;
    unsigned char hash[64] = {};
    ASSERT_EQ(simpleHash(SHA256, 3, reinterpret_cast<const unsigned char*>("abc"), hash), 32);

    // Raw encodings signed with the private operation, so only the padding differs.
    auto signEncoding = [&](const Bytes& em) {
        Bytes sig(static_cast<size_t>(k));
        EXPECT_TRUE(RSAPrivateOperation(ctx, nullptr, em.data(), sig.data()));
        return sig;
    };
    Bytes em(static_cast<size_t>(k));
    ASSERT_TRUE(detail::rsaEncodePkcs1Signature(SHA256, 32, hash, k, em.data()));
    const Bytes good = signEncoding(em);
    EXPECT_TRUE(RSAPKCS1Verify(pub->context, SHA256, 32, hash, good.data()));
    EXPECT_TRUE(pub->verifySignatureHash(SHA256, 32, hash, good.data(), false));
    Bytes badPadding = em;
    badPadding[20] = 0xFE;
    EXPECT_FALSE(RSAPKCS1Verify(pub->context, SHA256, 32, hash, signEncoding(badPadding).data()));
    // The DigestInfo of SHA-1 while SHA-256 is given (the same 20 bytes of the hash).
    Bytes sha1Info(static_cast<size_t>(k));
    ASSERT_TRUE(detail::rsaEncodePkcs1Signature(SHA1, 20, hash, k, sha1Info.data()));
    const Bytes sha1Sig = signEncoding(sha1Info);
    EXPECT_FALSE(RSAPKCS1Verify(pub->context, SHA256, 32, hash, sha1Sig.data()));
    EXPECT_TRUE(RSAPKCS1Verify(pub->context, SHA1, 20, hash, sha1Sig.data()));
    EXPECT_FALSE(RSAPKCS1Verify(pub->context, SHA1, 32, hash, sha1Sig.data()));  // length does not match the type
    // Type 0: the raw hash after the padding.
    Bytes raw(static_cast<size_t>(k));
    ASSERT_TRUE(detail::rsaEncodePkcs1Signature(static_cast<hashType>(0), 36, hash, k, raw.data()));
    EXPECT_TRUE(RSAPKCS1Verify(pub->context, static_cast<hashType>(0), 36, hash, signEncoding(raw).data()));
    // Not below N.
    Bytes n(static_cast<size_t>(k));
    ASSERT_TRUE(bignumWriteBinary(&pub->context->N, n.data(), k));
    EXPECT_FALSE(RSAPKCS1Verify(pub->context, SHA256, 32, hash, n.data()));

    Buffer pss(key->signHash(SHA256, 32, hash, true));
    ASSERT_TRUE(pss);
    EXPECT_TRUE(pub->verifySignatureHash(SHA256, 32, hash, pss.get(), true));
    // The trailer byte 0xBC sits in the encoding, not the signature: flip it there and re-sign.
    Bytes recovered(static_cast<size_t>(k));
    ASSERT_TRUE(RSAPublicOperation(pub->context, pss.get(), recovered.data()));
    recovered[static_cast<size_t>(k - 1)] ^= 0x01;
    EXPECT_FALSE(pub->verifySignatureHash(SHA256, 32, hash, signEncoding(recovered).data(), true));
    Bytes flipped(pss.get(), pss.get() + k);
    flipped[static_cast<size_t>(k - 1)] ^= 0x01;
    EXPECT_FALSE(pub->verifySignatureHash(SHA256, 32, hash, flipped.data(), true));
}

// Private results are always checked with the public operation: a key whose private exponent is
// wrong produces nothing.
TEST_F(Rsa, BrokenPrivateKeyReleasesNothing) {
    auto key = privateKey(kKeys[0], "p1.der");
    ASSERT_TRUE(bignumAdd(&key->context->D, &key->context->D, &key->context->E));
    unsigned char hash[20] = {1, 2, 3};
    EXPECT_EQ(Buffer(key->signHash(SHA1, 20, hash, false)), nullptr);
    EXPECT_EQ(Buffer(key->signHash(SHA1, 20, hash, true)), nullptr);
    Bytes in(128, 0), out(128, 0xA5);
    in[127] = 7;
    EXPECT_FALSE(RSAPrivateOperation(key->context, nullptr, in.data(), out.data()));
    EXPECT_EQ(out, Bytes(128, 0xA5));
}

// Hand-built SubjectPublicKeyInfos around the key checks.
TEST(RsaKeys, PublicKeyChecks) {
    auto spki = [](const Bytes& n, const Bytes& e) {
        auto integer = [](const Bytes& v) {
            Bytes out = {0x02};
            Bytes body = v;
            if (!body.empty() && (body[0] & 0x80)) body.insert(body.begin(), 0);
            auto len = [](size_t l) {
                if (l < 128) return Bytes{static_cast<unsigned char>(l)};
                return Bytes{0x82, static_cast<unsigned char>(l >> 8), static_cast<unsigned char>(l)};
            };
            Bytes l = len(body.size());
            out.insert(out.end(), l.begin(), l.end());
            out.insert(out.end(), body.begin(), body.end());
            return out;
        };
        auto wrap = [](unsigned char tag, const Bytes& body) {
            Bytes out = {tag};
            if (body.size() < 128) out.push_back(static_cast<unsigned char>(body.size()));
            else out.insert(out.end(), {0x82, static_cast<unsigned char>(body.size() >> 8), static_cast<unsigned char>(body.size())});
            out.insert(out.end(), body.begin(), body.end());
            return out;
        };
        Bytes key = integer(n);
        const Bytes ie = integer(e);
        key.insert(key.end(), ie.begin(), ie.end());
        Bytes bits = {0x00};
        const Bytes seq = wrap(0x30, key);
        bits.insert(bits.end(), seq.begin(), seq.end());
        Bytes body = fromHex("300d06092a864886f70d0101010500");
        const Bytes bitString = wrap(0x03, bits);
        body.insert(body.end(), bitString.begin(), bitString.end());
        return wrap(0x30, body);
    };
    auto load = [](const Bytes& der) {
        return std::unique_ptr<RSAPublicKey>(RSAPublicKey::createFromDER(der.data(), static_cast<int>(der.size())));
    };
    Bytes n4096 = patternBytes(512, 5);
    n4096[0] |= 0x80;
    n4096[511] |= 1;
    const Bytes e = {0x01, 0x00, 0x01};
    auto key = load(spki(n4096, e));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->getEncryptedOutputSizeBytes(), 512);
    Bytes n4097 = n4096;
    n4097.insert(n4097.begin(), 0x01);
    EXPECT_FALSE(load(spki(n4097, e)));
    EXPECT_FALSE(load(spki(n4096, {0x01, 0x00, 0x00})));  // even exponent
    EXPECT_FALSE(load(spki(n4096, {0x01})));               // exponent of one bit
    Bytes evenN = n4096;
    evenN[511] &= 0xFE;
    EXPECT_FALSE(load(spki(evenN, e)));
    EXPECT_FALSE(load(spki(Bytes(15, 0xFF), e)));  // 120 bits
    EXPECT_TRUE(load(spki(Bytes(16, 0xFF), e)));   // 128 bits
    EXPECT_FALSE(load(spki(Bytes(16, 0xFF), Bytes(17, 0x01))));  // exponent not below N
    // An INTEGER of 80000 bytes is refused before anything is read into a number.
    Bytes huge(80000, 0);
    huge.back() = 0x03;
    EXPECT_FALSE(load(spki(huge, e)));
    // Trailing bytes after the SubjectPublicKeyInfo's key are refused; the whole DER must parse.
    Bytes good = spki(n4096, e);
    EXPECT_TRUE(load(good));
    Bytes truncated(good.begin(), good.end() - 1);
    EXPECT_FALSE(load(truncated));
}

TEST_F(Rsa, PrivateKeyVersionMustBeZero) {
    Bytes der = readBytes(path("k1024.p1.der"));
    // 30 82 xx xx 02 01 00: the version INTEGER's value byte is at offset 6.
    ASSERT_EQ(der[4], 0x02);
    ASSERT_EQ(der[6], 0x00);
    EXPECT_TRUE(std::unique_ptr<RSAPrivateKey>(RSAPrivateKey::createFromDER(der.data(), static_cast<int>(der.size()))));
    der[6] = 0x01;
    EXPECT_FALSE(std::unique_ptr<RSAPrivateKey>(RSAPrivateKey::createFromDER(der.data(), static_cast<int>(der.size()))));
    Bytes trailing = readBytes(path("k1024.p1.der"));
    trailing.push_back(0);
    EXPECT_FALSE(std::unique_ptr<RSAPrivateKey>(RSAPrivateKey::createFromDER(trailing.data(), static_cast<int>(trailing.size()))));
}

// isPair with the public key taken from the key's own certificate.
TEST_F(Rsa, PairsWithItsOwnCertificate) {
    ASSERT_TRUE(openssl("req -x509 -key '" + path("k2048.p8.pem") + "' -subj /CN=pair.test -days 1 -outform DER -out '" +
                        path("cert.der") + "'"));
    const Bytes cert = readBytes(path("cert.der"));
    // Certificate -> TBSCertificate -> [0] version, serial, signature, issuer, validity, subject, SPKI.
    const unsigned char* p = cert.data();
    const unsigned char* end = p + cert.size();
    int length = 0;
    ASSERT_TRUE(ASN1IsNotTypeOf(&p, end, &length, asn1::kSequence));
    ASSERT_TRUE(ASN1IsNotTypeOf(&p, end, &length, asn1::kSequence));
    const unsigned char* tbsEnd = p + length;
    for (uint32_t tag : {0xA0u, asn1::kInteger, asn1::kSequence, asn1::kSequence, asn1::kSequence, asn1::kSequence}) {
        ASSERT_TRUE(ASN1IsNotTypeOf(&p, tbsEnd, &length, tag));
        p += length;
    }
    RSAContext* ctx = parseSubPubKey(&p, tbsEnd);
    ASSERT_NE(ctx, nullptr);
    RSAPublicKey fromCertificate(ctx);
    EXPECT_TRUE(privateKey(kKeys[3], "p1.der")->isPair(&fromCertificate));
    EXPECT_FALSE(privateKey(kKeys[2], "p1.der")->isPair(&fromCertificate));
}

// Wycheproof RSASSA-PKCS1-v1_5 and PSS verification: every case; "acceptable" may go either way.
// Modified paddings, BER-encoded or missing DigestInfo parts, wrong hashes, signatures at or above
// the modulus and malleable encodings are all refused.
TEST(RsaWycheproof, SignatureVerification) {
    const struct {
        const char* file;
        bool pss;
    } files[] = {{"rsa_signature_2048_sha256_test.json", false},
                 {"rsa_signature_3072_sha256_test.json", false},
                 {"rsa_pss_2048_sha1_mgf1_20_test.json", true},
                 {"rsa_pss_2048_sha256_mgf1_32_test.json", true}};
    for (const auto& f : files) {
        const auto groups = loadWycheproof(f.file);
        ASSERT_FALSE(groups.empty()) << f.file;
        int cases = 0;
        for (const auto& g : groups) {
            const Bytes der = fromHex(g.at("publicKeyDer"));
            std::unique_ptr<RSAPublicKey> key(RSAPublicKey::createFromDER(der.data(), static_cast<int>(der.size())));
            ASSERT_TRUE(key) << f.file;
            const hashType type = g.at("sha") == "SHA-1" ? SHA1 : SHA256;
            for (const auto& t : g.tests) {
                const Bytes msg = fromHex(t.at("msg")), sig = fromHex(t.at("sig"));
                // A signature of another length than the modulus never verifies (the API takes
                // exactly the modulus length, as certificates are checked).
                const bool verified = static_cast<int>(sig.size()) == key->getEncryptedOutputSizeBytes() &&
                                      key->verifySignature(type, static_cast<int>(msg.size()), msg.data(), sig.data(), f.pss);
                if (f.pss && t.at("comment").rfind("s_len changed", 0) == 0) {
                    // Genuine signatures with another salt length: the salt length is read from
                    // the encoding, so they verify (the file expects a fixed salt length).
                    EXPECT_TRUE(verified) << f.file << " tcId " << t.id;
                } else if (t.result != "acceptable") {
                    EXPECT_EQ(verified, t.result == "valid") << f.file << " tcId " << t.id;
                }
                ++cases;
            }
        }
        EXPECT_GT(cases, 80) << f.file;
    }
}

// Wycheproof RSAES-PKCS1-v1_5 and OAEP-SHA-1 decryption: valid cases give their message, every
// invalid one fails; OAEP cases with a label fail (only the empty label is supported).
TEST(RsaWycheproof, Decryption) {
    const struct {
        const char* file;
        bool oaep;
    } files[] = {{"rsa_pkcs1_2048_test.json", false}, {"rsa_oaep_2048_sha1_mgf1sha1_test.json", true}};
    for (const auto& f : files) {
        const auto groups = loadWycheproof(f.file);
        ASSERT_FALSE(groups.empty()) << f.file;
        int cases = 0, index = 0;
        for (const auto& g : groups) {
            // Alternate between the PKCS #8 DER and the PEM form of the same key.
            std::unique_ptr<RSAPrivateKey> key;
            if (index++ % 2 == 0) {
                const Bytes der = fromHex(g.at("privateKeyPkcs8"));
                key.reset(RSAPrivateKey::createFromDER(der.data(), static_cast<int>(der.size())));
            } else {
                const std::string& pem = g.at("privateKeyPem");
                key.reset(RSAPrivateKey::createFromPEM(pem.data(), static_cast<int>(pem.size())));
            }
            ASSERT_TRUE(key) << f.file;
            for (const auto& t : g.tests) {
                const Bytes ct = fromHex(t.at("ct")), msg = fromHex(t.at("msg"));
                const bool labelled = !t.at("label").empty();
                int length = -1;
                Buffer plain;
                if (static_cast<int>(ct.size()) == key->context->length) plain.reset(key->decrypt(ct.data(), &length, f.oaep));
                const bool expectValid = t.result == "valid" && !labelled;
                EXPECT_EQ(static_cast<bool>(plain), expectValid) << f.file << " tcId " << t.id;
                if (plain && expectValid) {
                    EXPECT_EQ(Bytes(plain.get(), plain.get() + length), msg) << t.id;
                }
                ++cases;
            }
        }
        EXPECT_GT(cases, 30) << f.file;
    }
}

// The primitives the TLS client calls: PKCS #1 v1.5 encryption of a premaster secret with the
// connection's generator, decrypted by openssl.
TEST_F(Rsa, PremasterEncryptionWithACallersGenerator) {
    auto pub = publicKey(kKeys[3], true);
    randomByteGenerator rbg;
    const unsigned char text[] = "sixteen byte txt";
    ASSERT_TRUE(rbg.init(text, 16, 48));
    Bytes premaster = patternBytes(48, 9);
    Bytes ct(256);
    ASSERT_TRUE(RSAAESPKCS1V15Encrypt(pub->context, &rbg, 48, premaster.data(), ct.data()));
    ASSERT_TRUE(writeFile(path("pms"), ct));
    ASSERT_TRUE(openssl("pkeyutl -decrypt -inkey '" + path("k2048.p1.pem") + "' -in '" + path("pms") + "' -out '" +
                        path("pms.out") + "'"));
    EXPECT_EQ(readBytes(path("pms.out")), premaster);
    EXPECT_FALSE(RSAAESPKCS1V15Encrypt(pub->context, &rbg, 256 - 10, premaster.data(), ct.data()));
}
