// The engine's exported pieces, one check each: the mono mixer, the FFTs, the feed-forward
// compressor; the band-pass filter bank, the tempo of a byte envelope and the live analyzer (fed a
// click track at 120 BPM); the JSON document, URL decoding, base64 encoding, the PEM form of DER
// and the RSA keys (against a key, a PEM text and a signature made by openssl); the file
// functions and the listening socket. (One file: the consumer is compiled twice per test run.)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Checks.h"
#include "analysis/BandpassFilterbank.h"
#include "analysis/ByteEnvelopeTempo.h"
#include "analysis/LiveAnalyzer.h"
#include "effects/Compressor2.h"
#include "foundation/FFT.h"
#include "foundation/Json.h"
#include "foundation/MonoMixer.h"
#include "net/crypto/DERtoPEM.h"
#include "net/crypto/RSAKeys.h"
#include "net/crypto/base64Encode.h"
#include "net/netListen.h"
#include "net/urlDecode.h"
#include "player/PlayerFiles.h"

namespace consumer {

namespace {

constexpr unsigned kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// A 1024-bit test key made with openssl (genpkey; pkey -pubout), the DER of its public key, and
// openssl's SHA-256 PKCS #1 v1.5 signature of kSignedText (dgst -sha256 -sign).
const char kPrivateKeyPem[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIICeAIBADANBgkqhkiG9w0BAQEFAASCAmIwggJeAgEAAoGBAKBdTt6XOJUuMb4l\n"
    "mjkMtsiHaR8JbLLB4CyUIyUY4FVLTCtRjRpO+n+o9JU050ga4BBs2sWyUNT2QXJ1\n"
    "DzkoFw/riEoT7xP0El76Tg+moIB0ESqo8dXAZNL2eisD0r3ON8I6bj4Wwp/u4fUp\n"
    "TmcGouiJXgsng0F401yPigN7gO/LAgMBAAECgYAFMJ/h0lEReuo/NiZUnFW6Da/Y\n"
    "QkzTSDUCHFU62SBBgmtXp48Cf/XZddVckta9XalMvskhxtCY49NgaetxNRvx6dXp\n"
    "0SNJQlpZr6DXFE2MHPbLFTLi9J9ml9urogyhOBT+9HIrchSxUKZJrp97htpQNoCL\n"
    "3Yb0ImCyG5L9mJdkEQJBANAQ7E8d7o2FcpVUvJ4P6ON/BZLrZ4TG2Hj7znoZa3Yq\n"
    "YIejxfA6Oj/4fDjnxCVO3pFVrhGL4xTpzbUdFLyKfQkCQQDFTxhchYqWwYr+cCBS\n"
    "t+Opztmmn/CGaB8HyAxtsLg/Z2rwVOw7RrCYY7MBZkGOq2qMpAT3sWek3kZIAdpm\n"
    "Ao8zAkEAt5XXDFAaxuByo/SqoMTk9qaDYok3Q9637rgwDWgUe6UUm1oUMs0NzJgR\n"
    "85v8Y/bdR1tURcMqUK+jhCTuwRVpEQJBAK9N2yM5My1GwKvYC5/y6j/RHOhCan3A\n"
    "vPE4+HHs9Ya/5++oREtWP0jmLAEuTUjpXD2g7Rj1clS1eFQ58UV5OKkCQQC6upSA\n"
    "iMhta+jyckQfI1Kf9LwCPfnZcMjHYe5La/iy3wt0zfWaJtSXHw6kOsHnhNFLs7Fy\n"
    "EN/64l9pyBXLwbXL\n"
    "-----END PRIVATE KEY-----\n";
const char kPublicKeyPem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCgXU7elziVLjG+JZo5DLbIh2kf\n"
    "CWyyweAslCMlGOBVS0wrUY0aTvp/qPSVNOdIGuAQbNrFslDU9kFydQ85KBcP64hK\n"
    "E+8T9BJe+k4PpqCAdBEqqPHVwGTS9norA9K9zjfCOm4+FsKf7uH1KU5nBqLoiV4L\n"
    "J4NBeNNcj4oDe4DvywIDAQAB\n"
    "-----END PUBLIC KEY-----\n";
const char kPublicKeyDerHex[] =
    "30819f300d06092a864886f70d010101050003818d0030818902818100a05d4e"
    "de9738952e31be259a390cb6c887691f096cb2c1e02c94232518e0554b4c2b51"
    "8d1a4efa7fa8f49534e7481ae0106cdac5b250d4f64172750f3928170feb884a"
    "13ef13f4125efa4e0fa6a08074112aa8f1d5c064d2f67a2b03d2bdce37c23a6e"
    "3e16c29feee1f5294e6706a2e8895e0b27834178d35c8f8a037b80efcb020301"
    "0001";
const char kSignedText[] = "The exported surface, signed.";
const char kSignatureHex[] =
    "64a190f2f0e58cf10a2631978bdb87753953fbef915fad9f8d48a3cd255c5636"
    "fe966d50632984ae796df200fbc756cc5dd7ec58aeb4a6bf8380b51831a589c8"
    "37d69d3d571b3b9c57d392126b13e0cc0f5737ecf53363fb4f52c841cc78ffba"
    "4bd137e8e6137ca1a304d48c61b08597299eed6b02df7e0ad849ff998dfdedb7";

std::vector<unsigned char> fromHex(const char* hex) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return bytes;
}

// The text that the library allocated with malloc, released with free.
std::string takeText(char* text) {
    std::string copy = text != nullptr ? text : "(null)";
    std::free(text);
    return copy;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Interleaved stereo, 44100 Hz: a click (a 2 kHz burst that decays within a few milliseconds)
// on every beat of 120 BPM, seconds long.
std::vector<float> clickTrack(double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    const std::size_t beat = kRate / 2;  // 120 BPM
    std::vector<float> audio(2 * frames, 0.0f);
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = double(f % beat) / kRate;
        const float click = float(0.8 * std::exp(-t / 0.002) * std::sin(2.0 * kPi * 2000.0 * t));
        audio[2 * f] = audio[2 * f + 1] = t < 0.02 ? click : 0.0f;
    }
    return audio;
}

}  // namespace

// Two inputs at gains 1 and 2 (the others missing): once the gains have faded in over the first
// chunk of 1024 frames, every output value is 0.5 + 2 x 0.25.
bool checkMonoMixer() {
    Fulgor::MonoMixer mixer;
    mixer.inputGain[1] = 2.0f;
    const std::vector<float> a(2048, 0.5f), b(2048, 0.25f);
    std::vector<float> out(2048, -1.0f);
    mixer.process(a.data(), b.data(), nullptr, nullptr, out.data(), 2048);
    if (!(out[0] < 0.01f)) return fail("the mono mixer did not fade in from silence");
    for (std::size_t i = 1024; i < 2048; ++i)
        if (std::fabs(out[i] - 1.0f) > 1e-6f) return fail("the mono mixer's sum is not 0.5 + 2 x 0.25");
    return true;
}

// Round trips: the complex transform forward then inverse gives N x the data, the real one 2N x;
// the polar transform of a cosine puts its magnitude into its own bin.
bool checkFFT() {
    constexpr int logSize = 10, n = 1 << logSize;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> re(n), im(n), reOriginal, imOriginal;
    for (int i = 0; i < n; ++i) re[i] = value(random), im[i] = value(random);
    reOriginal = re, imOriginal = im;
    Fulgor::FFTComplex(re.data(), im.data(), logSize, true);
    Fulgor::FFTComplex(re.data(), im.data(), logSize, false);
    for (int i = 0; i < n; ++i)
        if (std::fabs(re[i] / n - reOriginal[i]) > 1e-5f || std::fabs(im[i] / n - imOriginal[i]) > 1e-5f)
            return fail("FFTComplex forward then inverse does not give back N x the data");

    std::vector<float> even(n / 2), odd(n / 2);
    for (int i = 0; i < n / 2; ++i) even[i] = reOriginal[2 * i], odd[i] = reOriginal[2 * i + 1];
    Fulgor::FFTReal(even.data(), odd.data(), logSize, true);
    Fulgor::FFTReal(even.data(), odd.data(), logSize, false);
    for (int i = 0; i < n / 2; ++i)
        if (std::fabs(even[i] / (2 * n) - reOriginal[2 * i]) > 1e-5f ||
            std::fabs(odd[i] / (2 * n) - reOriginal[2 * i + 1]) > 1e-5f)
            return fail("FFTReal forward then inverse does not give back 2N x the signal");

    constexpr int bin = 37;
    std::vector<float> magnitude(n / 2), phase(n / 2);
    for (int i = 0; i < n / 2; ++i) {
        magnitude[i] = float(std::cos(2.0 * kPi * bin * (2 * i) / n));
        phase[i] = float(std::cos(2.0 * kPi * bin * (2 * i + 1) / n));
    }
    Fulgor::PolarFFT(magnitude.data(), phase.data(), logSize, true, 0.0f);
    for (int k = 1; k < n / 2; ++k) {  // 2 |X[k]| = N at the cosine's bin, 0 elsewhere
        const float expected = k == bin ? float(n) : 0.0f;
        if (std::fabs(magnitude[k] - expected) > 0.01f * n) return fail("PolarFFT did not find the cosine's bin");
    }
    return true;
}

// A full-scale 1 kHz sine, threshold -20 dB, ratio 4, no makeup gain: once settled the output's
// peak is well below full scale, and the reported gain reduction says so.
bool checkCompressor2() {
    constexpr unsigned rate = 44100, frames = 44100;
    Fulgor::Compressor2 compressor(rate);
    compressor.enabled = true;
    compressor.thresholdDb = -20.0f;
    compressor.ratio = 4.0f;
    compressor.automaticMakeupGain = false;
    std::vector<float> audio(2 * frames);
    for (unsigned f = 0; f < frames; ++f)
        audio[2 * f] = audio[2 * f + 1] = float(std::sin(2.0 * kPi * 1000.0 * f / rate));
    Fulgor::FX& effect = compressor;  // through the base class, as a chain of effects runs it
    if (!effect.process(audio.data(), audio.data(), frames)) return fail("the compressor wrote no output");
    float peak = 0.0f;
    for (unsigned i = 2 * (frames - 4410); i < 2 * frames; ++i) peak = std::fmax(peak, std::fabs(audio[i]));
    const float reductionDb = compressor.getGainReductionDb();
    std::printf("consumer: compressor: settled peak %g, gain reduction %g dB\n", double(peak), double(reductionDb));
    if (!(peak > 0.05f && peak < 0.35f) || !(reductionDb < -9.0f))
        return fail("the compressor did not reduce a full-scale sine by about 15 dB");
    return true;
}

// Four bands around 250 Hz, 1 kHz, 4 kHz and 8 kHz, fed a 1 kHz tone: the 1 kHz band holds the
// most, every value is finite, and the input's volume is measured.
bool checkBandpassFilterbank() {
    const float frequencies[4] = {250.0f, 1000.0f, 4000.0f, 8000.0f};
    const float widths[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    Fulgor::BandpassFilterbank bank(4, frequencies, widths, kRate, 1);
    std::vector<float> tone(2 * 4410);
    for (std::size_t f = 0; f < 4410; ++f)
        tone[2 * f] = tone[2 * f + 1] = float(0.5 * std::sin(2.0 * kPi * 1000.0 * double(f) / kRate));
    bank.process(tone.data(), 4410, 0);
    if (bank.numberOfBands() != 4) return fail("the filter bank does not have 4 bands");
    const float* bands = bank.getBands();
    for (int b = 0; b < 4; ++b)
        if (!std::isfinite(bands[b])) return fail("a band of the filter bank is not finite");
    if (!(bands[1] > 4.0f * bands[0] && bands[1] > 4.0f * bands[2] && bands[1] > 4.0f * bands[3])) {
        std::fprintf(stderr, "consumer: bands %g %g %g %g\n", double(bands[0]), double(bands[1]), double(bands[2]),
                     double(bands[3]));
        return fail("the 1 kHz band of the filter bank does not hold the most of a 1 kHz tone");
    }
    const float average = bank.getAverageVolume();  // mean of |left| + |right|: 2 x 0.5 x 2 / pi
    if (!(std::fabs(average - float(2.0 / kPi)) < 0.01f) || !(std::fabs(bank.getPeakVolume() - 0.5f) < 0.001f))
        return fail("the filter bank measured the wrong volume");
    return true;
}

// The byte envelope (150 points per second, 4 bytes per point, the value first) of the click
// track: its tempo is 120 BPM.
bool checkByteEnvelopeTempo() {
    const std::vector<float> clicks = clickTrack(30.0);
    const std::size_t framesPerPoint = kRate / 150;
    const auto points = static_cast<unsigned>(clicks.size() / 2 / framesPerPoint);
    std::vector<unsigned char> envelope(4 * std::size_t(points), 0);
    for (unsigned p = 0; p < points; ++p) {
        float peak = 0.0f;
        for (std::size_t i = 0; i < 2 * framesPerPoint; ++i)
            peak = std::fmax(peak, std::fabs(clicks[2 * p * framesPerPoint + i]));
        envelope[4 * std::size_t(p)] = static_cast<unsigned char>(std::lround(255.0f * peak));
    }
    const float bpm = Fulgor::bpmDetector::processI(envelope.data(), points, 60.0f, 200.0f);
    std::printf("consumer: tempo of the byte envelope: %g BPM\n", double(bpm));
    if (!std::isfinite(bpm) || std::fabs(bpm - 120.0f) > 1.0f) return fail("processI did not find 120 BPM");
    return true;
}

// Played into the live analyzer as an audio thread would (blocks of 512 frames, here 16 times
// faster than real time): within a minute of wall time it reports 120 +- 1 BPM.
bool checkLiveAnalyzer() {
    const std::vector<float> clicks = clickTrack(8.0);
    const std::size_t frames = clicks.size() / 2;
    constexpr unsigned block = 512;
    Fulgor::LiveAnalyzer analyzer(kRate);
    const auto pace = std::chrono::duration<double>(block / (16.0 * kRate));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t position = 0;
    double played = 0.0;
    while (std::fabs(analyzer.bpm.load() - 120.0f) > 1.0f) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "consumer: the live analyzer reports %g BPM after %g s of clicks\n",
                         double(analyzer.bpm.load()), played);
            return fail("the live analyzer did not report 120 BPM");
        }
        if (position + block > frames) position = 0;
        analyzer.process(clicks.data() + 2 * position, block);
        position += block;
        played += double(block) / kRate;
        std::this_thread::sleep_for(pace);
    }
    std::printf("consumer: live analyzer: %g BPM after %g s of clicks\n", double(analyzer.bpm.load()), played);
    return true;
}

// Parse, look up (keys without regard to case), print compact and indented, build, minify.
bool checkJson() {
    const char text[] = R"({"name": "Fulgor", "tempo": 120.5, "beats": [1, 2, 3], "stems": {"drums": true}})";
    Fulgor::json* root = Fulgor::json::parse(text, nullptr, true);
    if (root == nullptr) return fail("json::parse refused a valid document");
    const Fulgor::json* name = root->stringAtKey("NAME");
    const Fulgor::json* tempo = root->doubleAtKey("tempo");
    Fulgor::json* beats = root->arrayAtKey("beats");
    const Fulgor::json* drums = root->boolAtKeyRecursive("stems", "drums", nullptr);
    const bool found = name != nullptr && std::strcmp(name->stringValue, "Fulgor") == 0 && tempo != nullptr &&
                       tempo->doubleValue == 120.5 && beats != nullptr && beats->getArraySize() == 3 &&
                       beats->atIndex(2)->intValue == 3 && drums != nullptr && drums->boolValue == 1;
    const std::string compact = takeText(root->print(false));
    root->dealloc();
    if (!found) return fail("json lookups did not find the parsed members");
    if (compact != R"({"name":"Fulgor","tempo":120.500000,"beats":[1,2,3],"stems":{"drums":true}})")
        return fail(("json::print gave " + compact).c_str());

    Fulgor::json* built = Fulgor::json::createObject();
    built->addToObject("x", Fulgor::json::createInteger(1));
    const int values[] = {1, 2};
    built->addToObject("y", Fulgor::json::createIntArray(values, 2));
    Fulgor::json* inner = Fulgor::json::createObject();
    inner->addToObject("w", Fulgor::json::createNull());
    built->addToObject("z", inner);
    const std::string formatted = takeText(built->print(true));
    built->dealloc();
    if (formatted != "{\n\t\"x\": 1,\n\t\"y\": [ 1, 2 ],\n\t\"z\": {\n\t\t\"w\": null\n\t}\n}")
        return fail(("json::print(formatted) gave " + formatted).c_str());

    char withComments[] = "{ \"a b\" : 1 /* note */ }";
    Fulgor::json::minify(withComments);
    if (std::strcmp(withComments, "{\"a b\":1}") != 0) return fail("json::minify kept white space or a comment");
    return true;
}

// urlDecode; base64Encode on the test vectors of RFC 4648 (section 10), plainly and in lines;
// DERtoPEM of openssl's DER gives openssl's PEM text byte for byte.
bool checkTextCoding() {
    char decoded[32];
    Fulgor::urlDecode("%41%2b+x%2Fy", decoded);
    if (std::strcmp(decoded, "A+ x/y") != 0) return fail("urlDecode of %41%2b+x%2Fy is not A+ x/y");

    const char* vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        const int length = int(std::strlen(v[0]));
        std::vector<char> out(std::size_t(Fulgor::base64EncodeGetMaxOutputBytes(length)));
        const int written = Fulgor::base64Encode(reinterpret_cast<const unsigned char*>(v[0]), length, out.data(), false);
        if (written != int(std::strlen(v[1])) || std::strcmp(out.data(), v[1]) != 0)
            return fail(("base64Encode of \"" + std::string(v[0]) + "\" is not " + v[1]).c_str());
    }
    const std::vector<unsigned char> bytes(49, 0xFF);  // one line of 64 characters, then 4 more
    std::vector<char> lines(std::size_t(Fulgor::base64EncodeGetMaxOutputBytes(49)) + 2);
    const int length = Fulgor::base64Encode(bytes.data(), 49, lines.data(), true);
    if (length != 70 || std::string(lines.data()) != std::string(64, '/') + "\n/w==\n")
        return fail("base64Encode with line breaks does not break after 64 characters");

    const std::vector<unsigned char> der = fromHex(kPublicKeyDerHex);
    const std::string pem = takeText(Fulgor::DERtoPEM(der.data(), int(der.size()), false));
    if (pem != kPublicKeyPem) return fail(("DERtoPEM gave\n" + pem).c_str());
    return true;
}

// The keys read from PEM (and the public one from DERtoPEM's text) are a pair; openssl's signature
// verifies and the library's own signature of the same text is the same bytes (PKCS #1 v1.5 is
// deterministic); what the public key encrypts (OAEP) the private key decrypts.
bool checkRsaKeys() {
    Fulgor::RSAPrivateKey* privateKey = Fulgor::RSAPrivateKey::createFromPEM(kPrivateKeyPem, int(sizeof kPrivateKeyPem - 1));
    const std::vector<unsigned char> der = fromHex(kPublicKeyDerHex);
    char* pem = Fulgor::DERtoPEM(der.data(), int(der.size()), false);
    Fulgor::RSAPublicKey* publicKey = pem != nullptr ? Fulgor::RSAPublicKey::createFromPEM(pem, int(std::strlen(pem))) : nullptr;
    std::free(pem);
    Fulgor::RSAPublicKey* fromDer = Fulgor::RSAPublicKey::createFromDER(der.data(), int(der.size()));
    bool ok = privateKey != nullptr && publicKey != nullptr && fromDer != nullptr;
    if (!ok) fail("a key of the openssl test pair was refused");
    if (ok && (!privateKey->isPair(publicKey) || !privateKey->isPair(fromDer) ||
               publicKey->getEncryptedOutputSizeBytes() != 128))
        ok = fail("the openssl keys are not read as one pair of 1024 bits");

    const auto* message = reinterpret_cast<const unsigned char*>(kSignedText);
    const int messageLength = int(sizeof kSignedText - 1);
    const std::vector<unsigned char> signature = fromHex(kSignatureHex);
    if (ok && !publicKey->verifySignature(Fulgor::SHA256, messageLength, message, signature.data(), false))
        ok = fail("openssl's signature does not verify");
    if (ok) {
        unsigned char* own = privateKey->sign(Fulgor::SHA256, messageLength, message, false);
        if (own == nullptr || std::memcmp(own, signature.data(), signature.size()) != 0)
            ok = fail("the library's signature differs from openssl's");
        std::free(own);
    }
    if (ok) {
        unsigned char* ciphertext = publicKey->encrypt(messageLength, message, true);
        int decryptedLength = 0;
        unsigned char* decrypted = ciphertext != nullptr ? privateKey->decrypt(ciphertext, &decryptedLength, true) : nullptr;
        if (decrypted == nullptr || decryptedLength != messageLength || std::memcmp(decrypted, message, std::size_t(messageLength)) != 0)
            ok = fail("OAEP encryption and decryption did not give the message back");
        std::free(ciphertext);
        std::free(decrypted);
    }
    delete privateKey;
    delete publicKey;
    delete fromDer;
    return ok;
}

// copyfile copies a file of 20000 bytes (more than one buffer); movefile then moves the copy.
bool checkFileFunctions() {
    char folder[] = "/tmp/fulgor-consumer-XXXXXX";
    if (mkdtemp(folder) == nullptr) return fail("no scratch folder");
    const std::string source = std::string(folder) + "/source", copy = std::string(folder) + "/copy",
                      moved = std::string(folder) + "/moved";
    std::string content;
    for (int i = 0; i < 20000; ++i) content.push_back(char('a' + i % 26));
    std::ofstream(source, std::ios::binary) << content;
    bool ok = Fulgor::copyfile(source.c_str(), copy.c_str()) && readFile(copy) == content;
    if (!ok) fail("copyfile did not copy the file");
    if (ok) {
        Fulgor::movefile(copy.c_str(), moved.c_str());
        if (readFile(moved) != content || access(copy.c_str(), F_OK) == 0) ok = fail("movefile did not move the copy");
    }
    if (ok && Fulgor::copyfile((std::string(folder) + "/absent").c_str(), copy.c_str()))
        ok = fail("copyfile of a missing file reported success");
    for (const std::string& path : {source, copy, moved}) std::remove(path.c_str());
    rmdir(folder);
    return ok;
}

// netBind listens on a loopback port the system picks; netAccept takes one connection from it,
// reports the peer 127.0.0.1, and the bytes sent arrive.
bool checkListeningSocket() {
    int listening = -1;
    if (!Fulgor::netBind(&listening, "127.0.0.1", 0)) return fail("netBind refused 127.0.0.1");
    sockaddr_in address{};
    socklen_t size = sizeof address;
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    bool ok = getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size) == 0 && client >= 0 &&
              connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!ok) fail("no connection to the listening socket");
    int accepted = -1;
    unsigned char peer[16] = {};
    if (ok && !Fulgor::netAccept(listening, &accepted, peer)) ok = fail("netAccept took no connection");
    if (ok && !(peer[0] == 127 && peer[1] == 0 && peer[2] == 0 && peer[3] == 1))
        ok = fail("netAccept did not report the peer 127.0.0.1");
    char received[6] = {};
    if (ok && (send(client, "hello", 5, 0) != 5 || recv(accepted, received, 5, MSG_WAITALL) != 5 ||
               std::string(received) != "hello"))
        ok = fail("the accepted connection did not carry the bytes sent");
    for (int descriptor : {client, accepted, listening})
        if (descriptor >= 0) close(descriptor);
    return ok;
}

}  // namespace consumer
