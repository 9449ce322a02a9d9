// TLS handshakes against `openssl s_server` on 127.0.0.1, with `openssl s_time -new` timing its
// own handshakes against the same server in the same run. Both sides do the full RSA handshake
// with TLS-RSA-WITH-AES-128-CBC-SHA256; ours also verifies the server's chain (two RSA
// signatures and the host name), s_time does not verify. The server's RSA decryption is the
// larger part of each handshake for both. s_time's own handshakes per second stand as a program
// peer; the report closes with the ratio of the times per handshake (above 1: we are faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "PeerRatio.h"
#include "net/tls/SSL.h"
#include "net/tls/TlsTestSupport.h"
#include "net/tls/tlsInternals.h"
#include "net/tls/tlsSettings.h"

namespace {

constexpr const char* kCipher = "AES128-SHA256";

tlstest::OpensslServer& server() {
    static tlstest::OpensslServer instance("good", {"-tls1_2", "-cipher", kCipher}, 600);
    return instance;
}

void BM_TlsHandshake(benchmark::State& state) {
    Fulgor::tlsSetTrustAnchorFile(tlstest::pkiPath("roots.pem").c_str());
    if (!server().running()) return state.SkipWithError("openssl s_server did not start");
    for (auto _ : state) {
        Fulgor::SSL ssl;
        if (!ssl.connect("localhost", server().port(), 5) || !Fulgor::sslHandshakeProcess(ssl.internals, 5))
            return state.SkipWithError("handshake failed");
    }
    state.SetItemsProcessed(state.iterations());
}

// "N connections in T real seconds" of s_time -new.
double opensslHandshakesPerSecond() {
    if (!server().running()) return 0;
    const std::string command = "openssl s_time -new -connect 127.0.0.1:" + std::to_string(server().port()) +
                                " -cipher " + kCipher + " -time 3 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return 0;
    char line[512];
    double rate = 0;
    while (std::fgets(line, sizeof line, pipe)) {
        long connections = 0;
        double seconds = 0;
        if (std::sscanf(line, "%ld connections in %lf real seconds", &connections, &seconds) == 2 && seconds > 0)
            rate = static_cast<double>(connections) / seconds;
    }
    pclose(pipe);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("ours/tls12-rsa-handshake", BM_TlsHandshake)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    fulgorbench::registerProgramPeer("openssl s_time", "tls12-rsa-handshake", 1, fulgorbench::Work::Items,
                                     opensslHandshakesPerSecond)
        ->Unit(benchmark::kMillisecond);
    return fulgorbench::runWithPeerRatios(argc, argv, 5);
}
