// SHA-256, AES-128-CBC and RSA-2048 verify and sign against `openssl speed` on the same machine
// in the same run: our figures from Google Benchmark, openssl's from its own speed command (run
// once per figure, as a program peer), and the ratio of the two closes the report (above 1: we
// are faster).
// AES runs on the processor's instructions and, for reference, on the constant-time software
// path. RSA signs with the full exponent and blinding (no CRT), openssl with CRT and blinding.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "PeerRatio.h"
#include "net/crypto/AES.h"
#include "net/crypto/RSA.h"
#include "net/crypto/aesInternal.h"
#include "net/crypto/hasher.h"

namespace {

// Measures our hash, cipher and signature calls in process, and obtains the matching openssl
// figures by running its command line and parsing the printed table. The benchmarks work on
// 8192-byte buffers or on a fixed 32-byte hash, with the RSA key pair loaded on first use and
// shared by sign and verify. The openssl figures come from functions handed to
// registerProgramPeer, which must happen in main before the report runs. A missing key skips the
// RSA benchmarks, and an unparsable table yields a rate of 0.
constexpr int kBlockBytes = 8192;

// Fills a buffer with a repeatable pattern, the low byte of i * 131 + 7: 7, 138, 13 and so on. It
// serves as message, as cipher buffer and, at 16 bytes, as AES key.
std::vector<unsigned char> data(size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
    return v;
}

// Returns what the command writes to standard output, read until end of file. The exit status is
// dropped, so a failed command shows only as empty or short text, and callers have to cope with
// that.
std::string capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// A 2048-bit key made by openssl once per run, in $TMPDIR.
struct Keys {
    // Both pointers stay null when the key file cannot be made, so users have to test before
    // dereferencing.
    std::unique_ptr<Fulgor::RSAPrivateKey> privateKey;
    std::unique_ptr<Fulgor::RSAPublicKey> publicKey;
};
const Keys& keys() {
    static const Keys k = [] {
        Keys made;
        const char* tmp = std::getenv("TMPDIR");
        const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/fulgor-bench-rsa2048.pem";
        // An existing non-empty file is reused, so a key left by an earlier run saves the slow
        // generation. Only when the test fails does openssl write a new one, in the traditional
        // PEM layout.
        if (std::system(("test -s '" + path + "' || openssl genrsa -traditional -out '" + path + "' 2048 2>/dev/null").c_str()) != 0)
            return made;
        const std::string pem = capture("cat '" + path + "'");
        const std::string pub = capture("openssl rsa -in '" + path + "' -pubout 2>/dev/null");
        made.privateKey.reset(Fulgor::RSAPrivateKey::createFromPEM(pem.data(), static_cast<int>(pem.size())));
        made.publicKey.reset(Fulgor::RSAPublicKey::createFromPEM(pub.data(), static_cast<int>(pub.size())));
        return made;
    }();
    return k;
}

void BM_Sha256(benchmark::State& state) {
    const auto in = data(kBlockBytes);
    unsigned char out[32];
    for (auto _ : state) {
        (void)Fulgor::simpleHash(Fulgor::SHA256, kBlockBytes, in.data(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}

// Encrypts or decrypts one buffer in place, so each iteration works on the output of the one
// before. The length, 8192, is a whole number of 16-byte AES blocks (512), as CBC without padding
// requires.
void aesCbc(benchmark::State& state, bool encrypt, bool software) {
    // Chosen before the key is set, so that key setup and encryption run under the same setting.
    Fulgor::detail::aesForceSoftware(software);
    const auto key = data(16);
    auto buffer = data(kBlockBytes);
    Fulgor::AES aes;
    (void)aes.setKey(key.data(), 128);
    unsigned char iv[16] = {};
    for (auto _ : state) {
        (void)aes.cryptCBC(encrypt, iv, kBlockBytes, buffer.data(), buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
    // The setting outlives this function, so it is put back for whatever runs next.
    Fulgor::detail::aesForceSoftware(false);
}
void BM_Aes128CbcEncrypt(benchmark::State& s) { aesCbc(s, true, false); }
void BM_Aes128CbcDecrypt(benchmark::State& s) { aesCbc(s, false, false); }
void BM_Aes128CbcEncryptSoftware(benchmark::State& s) { aesCbc(s, true, true); }
void BM_Aes128CbcDecryptSoftware(benchmark::State& s) { aesCbc(s, false, true); }

void BM_Rsa2048Sign(benchmark::State& state) {
    const Keys& k = keys();
    if (!k.privateKey) return state.SkipWithError("no key (openssl missing?)");
    // The digest is a constant of SHA-256's 32 bytes, so no hashing enters the RSA timing.
    unsigned char hash[32] = {1, 2, 3};
    for (auto _ : state) {
        unsigned char* signature = k.privateKey->signHash(Fulgor::SHA256, 32, hash, false);
        if (!signature) return state.SkipWithError("sign failed");
        // The caller owns the returned signature and releases it with free, within the timed loop;
        // without this, memory would grow with every iteration.
        std::free(signature);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Rsa2048Verify(benchmark::State& state) {
    const Keys& k = keys();
    if (!k.privateKey) return state.SkipWithError("no key (openssl missing?)");
    unsigned char hash[32] = {1, 2, 3};
    // Signed once outside the loop, so that the far slower private-key operation is not timed.
    // This is also why the verify benchmark needs the private key.
    unsigned char* signature = k.privateKey->signHash(Fulgor::SHA256, 32, hash, false);
    for (auto _ : state) {
        if (!k.publicKey->verifySignatureHash(Fulgor::SHA256, 32, hash, signature, false))
            return state.SkipWithError("verify failed");
    }
    std::free(signature);
    state.SetItemsProcessed(state.iterations());
}

// openssl speed rsa2048: signs and verifies per second ("rsa 2048 bits 0.0006s 0.00002s 1672.4 57327.1").
std::pair<double, double> measureOpensslRsa2048() {
    std::istringstream lines(capture("openssl speed -seconds 2 rsa2048 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("rsa 2048 bits", 0) != 0) continue;
        // Skips the 13 characters of "rsa 2048 bits". From the sample row above, the two times are
        // read as strings because of their trailing "s", leaving 1672.4 as signs and 57327.1 as
        // verifies.
        std::istringstream fields(line.substr(13));
        std::string signTime, verifyTime;
        double signs = 0, verifies = 0;
        fields >> signTime >> verifyTime >> signs >> verifies;
        return {signs, verifies};
    }
    return {0, 0};
}

// openssl speed: bytes per second of one algorithm at 8192-byte blocks ("name  12345.67k").
double opensslBytesPerSecond(const std::string& arguments, const std::string& rowName) {
    std::istringstream lines(capture("openssl speed -seconds 2 -bytes " + std::to_string(kBlockBytes) + " " +
                                     arguments + " 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        // Matches the row name only at the start of a line, case included, which passes over
        // headings and other output.
        if (line.rfind(rowName, 0) != 0) continue;
        const size_t k = line.rfind('k');
        // Takes the number between the last "k" and the space before it, the rightmost column.
        // "12345.67k" gives 12345.67 * 1000, or 12345670 bytes per second, since openssl prints
        // thousands of bytes.
        const size_t start = line.find_last_of(' ', k);
        if (k != std::string::npos && start != std::string::npos) return std::atof(line.substr(start + 1, k - start - 1).c_str()) * 1000.0;
    }
    return 0;
}

// One run of it serves both peers.
std::pair<double, double> opensslRsa2048() {
    static const std::pair<double, double> rates = measureOpensslRsa2048();
    return rates;
}

}  // namespace

BENCHMARK(BM_Sha256)->Name("ours/sha256-8KiB");
BENCHMARK(BM_Aes128CbcEncrypt)->Name("ours/aes-128-cbc-encrypt-8KiB");
BENCHMARK(BM_Aes128CbcEncryptSoftware)->Name("ours[software]/aes-128-cbc-encrypt-8KiB");
BENCHMARK(BM_Aes128CbcDecrypt)->Name("ours/aes-128-cbc-decrypt-8KiB");
BENCHMARK(BM_Aes128CbcDecryptSoftware)->Name("ours[software]/aes-128-cbc-decrypt-8KiB");
BENCHMARK(BM_Rsa2048Sign)->Name("ours/rsa-2048-sign")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rsa2048Verify)->Name("ours/rsa-2048-verify")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    using fulgorbench::Work;
    const std::string speed = "openssl speed";
    fulgorbench::registerProgramPeer(speed, "sha256-8KiB", kBlockBytes, Work::Bytes,
                                     [] { return opensslBytesPerSecond("sha256", "sha256"); });
    // The argument is lower case but the row to look for is upper case, because the comparison is
    // exact.
    fulgorbench::registerProgramPeer(speed, "aes-128-cbc-encrypt-8KiB", kBlockBytes, Work::Bytes,
                                     [] { return opensslBytesPerSecond("-evp aes-128-cbc", "AES-128-CBC"); });
    fulgorbench::registerProgramPeer(speed, "aes-128-cbc-decrypt-8KiB", kBlockBytes, Work::Bytes, [] {
        return opensslBytesPerSecond("-decrypt -evp aes-128-cbc", "AES-128-CBC");
    });
    // The unit is set to match our sign benchmark; each operation counts as one item, as there.
    fulgorbench::registerProgramPeer(speed, "rsa-2048-sign", 1, Work::Items, [] { return opensslRsa2048().first; })
        ->Unit(benchmark::kMillisecond);
    fulgorbench::registerProgramPeer(speed, "rsa-2048-verify", 1, Work::Items, [] { return opensslRsa2048().second; })
        ->Unit(benchmark::kMicrosecond);
    return fulgorbench::runWithPeerRatios(argc, argv, 5);
}
