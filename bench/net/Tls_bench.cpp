// TLS handshakes against `openssl s_server` on 127.0.0.1, with `openssl s_time -new` timing its
// own handshakes against the same server in the same run. Both sides do the full RSA handshake
// with TLS-RSA-WITH-AES-128-CBC-SHA256; ours also verifies the server's chain (two RSA
// signatures and the host name), s_time does not verify. The server's RSA decryption is the
// larger part of each handshake for both. The report closes with handshakes per second of each
// and the ratio (above 1: we are faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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
    const std::string host = "localhost:" + std::to_string(server().port());
    for (auto _ : state) {
        Fulgor::SSL ssl;
        if (!ssl.connect(host.c_str(), 5) || !Fulgor::sslHandshakeProcess(ssl.internals, 5))
            return state.SkipWithError("handshake failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TlsHandshake)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// "N connections in T real seconds" of s_time -new.
double opensslHandshakesPerSecond() {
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

class PeerRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_name.function_name == "BM_TlsHandshake" && run.counters.count("items_per_second")) ours_ = run.counters.at("items_per_second");
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double peer = opensslHandshakesPerSecond();
        std::printf("\n%-28s %12s %12s %8s  peer\n", "benchmark", "ours/s", "openssl/s", "ratio");
        if (peer > 0 && ours_ > 0) {
            std::printf("%-28s %12.1f %12.1f %8.3f  openssl s_time -new (no verification)\n", "TLS 1.2 handshake", ours_,
                        peer, ours_ / peer);
        }
    }

private:
    double ours_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    PeerRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
