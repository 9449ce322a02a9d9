// A 200 MB download from nginx on 127.0.0.1, over http and over https (TLS 1.2,
// AES128-SHA256, which nginx prefers for both clients), by our client and by curl in the same run.
// Both discard the body as it arrives: ours in streaming mode, curl into /dev/null; a second pair
// writes it to a file. The report closes with the ratio of the rates (above 1: we are faster).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "net/http/HttpTestServers.h"
#include "net/httpResponse.h"
#include "net/tls/tlsSettings.h"

namespace {

constexpr size_t kFileBytes = 200u * 1024 * 1024;

struct Peer {
    httptest::NginxServer nginx{900};
    std::string folder;
    Peer() {
        char pattern[] = "/tmp/fulgor-bench-dl-XXXXXX";
        if (mkdtemp(pattern) != nullptr) folder = pattern;
        if (!nginx.running()) return;
        // A patterned file, written in 1 MiB steps.
        FILE* file = std::fopen((nginx.wwwDir() + "/big.bin").c_str(), "wb");
        const std::string block = httptest::patternBytes(1 << 20);
        for (size_t done = 0; file != nullptr && done < kFileBytes; done += block.size())
            std::fwrite(block.data(), 1, block.size(), file);
        if (file != nullptr) std::fclose(file);
        Fulgor::tlsSetTrustAnchorFile(httptest::rootCertificatePath().c_str());
    }
    ~Peer() {
        if (!folder.empty()) (void)std::system(("rm -rf '" + folder + "'").c_str());
    }
    std::string url(bool tls) const { return tls ? nginx.httpsUrl("/big.bin") : nginx.httpUrl("/big.bin"); }
};

Peer& peer() {
    static Peer instance;
    return instance;
}

void download(benchmark::State& state, bool tls, bool toFile) {
    if (!peer().nginx.running()) {
        state.SkipWithError("nginx did not start");
        return;
    }
    for (auto _ : state) {
        Fulgor::httpRequest request(peer().url(tls).c_str());
        request.streaming = !toFile;
        request.maximumBytesToReceive = 0x7FFFFFFF;
        Fulgor::httpResponse* response =
            request.sendBlocking(nullptr, nullptr, toFile ? peer().folder.c_str() : nullptr, false, nullptr);
        if (response == nullptr || response->statusCode != 200 || response->receivedBytes != static_cast<int32_t>(kFileBytes))
            state.SkipWithError("download failed");
        if (response != nullptr && response->filePath != nullptr) unlink(response->filePath);
        delete response;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void curl(benchmark::State& state, bool tls, bool toFile) {
    if (!peer().nginx.running()) {
        state.SkipWithError("nginx did not start");
        return;
    }
    const std::string out = toFile ? peer().folder + "/curl.bin" : "/dev/null";
    const std::string command = "curl -s -f --cacert '" + httptest::rootCertificatePath() + "' -o '" + out + "' '" +
                                peer().url(tls) + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
        if (toFile) unlink(out.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void BM_HttpDiscard(benchmark::State& state) { download(state, false, false); }
void BM_HttpsDiscard(benchmark::State& state) { download(state, true, false); }
void BM_HttpToFile(benchmark::State& state) { download(state, false, true); }
void BM_HttpsToFile(benchmark::State& state) { download(state, true, true); }
void BM_CurlHttpDiscard(benchmark::State& state) { curl(state, false, false); }
void BM_CurlHttpsDiscard(benchmark::State& state) { curl(state, true, false); }
void BM_CurlHttpToFile(benchmark::State& state) { curl(state, false, true); }
void BM_CurlHttpsToFile(benchmark::State& state) { curl(state, true, true); }

// The console report, then each of our rates against curl's.
class PeerRatioReporter : public benchmark::ConsoleReporter {
public:
    PeerRatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) rates_[run.run_name.function_name] = it->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-22s %12s %12s %8s\n", "200 MB from nginx", "ours MB/s", "curl MB/s", "ratio");
        for (const char* name : {"HttpDiscard", "HttpsDiscard", "HttpToFile", "HttpsToFile"}) {
            const double ours = rates_["BM_" + std::string(name)];
            const double theirs = rates_["BM_Curl" + std::string(name)];
            if (ours <= 0 || theirs <= 0) continue;
            std::printf("%-22s %12.1f %12.1f %8.3f\n", name, ours * 1e-6, theirs * 1e-6, ours / theirs);
        }
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

BENCHMARK(BM_HttpDiscard)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlHttpDiscard)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpsDiscard)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlHttpsDiscard)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpToFile)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlHttpToFile)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpsToFile)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlHttpsToFile)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    PeerRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
