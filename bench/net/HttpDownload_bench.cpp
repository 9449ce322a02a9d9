// A 200 MB download from nginx on 127.0.0.1, over http and over https (TLS 1.2, AES256-SHA256,
// the only suite the server offers), by our client and by curl in the same run. Both discard the
// body as it arrives: ours in streaming mode, curl into /dev/null; a second pair writes it to a
// file. Each side is timed by the CPU time it spends (user + system: our process around the
// download, curl's own as a child; nginx's counts for neither), which other work on a loaded
// machine disturbs far less than the elapsed time (wall_s beside it). The report closes with the
// ratio of the median times (above 1: we are faster).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PeerRatio.h"
#include "ProgramRun.h"
#include "net/http/HttpTestServers.h"
#include "net/http/httpResponse.h"
#include "net/tls/tlsSettings.h"
#include "support/TestData.h"

namespace {

constexpr size_t kFileBytes = 200u * 1024 * 1024;

struct Peer {
    httptest::NginxServer nginx{900, "", "AES256-SHA256"};
    std::string folder;
    Peer() {
        folder = fulgortest::makeTempDir("bench-dl");
        if (!nginx.running()) return;
        // A patterned file, written in 1 MiB steps.
        FILE* file = std::fopen((nginx.wwwDir() + "/big.bin").c_str(), "wb");
        const std::string block = httptest::patternBytes(1 << 20);
        for (size_t done = 0; file != nullptr && done < kFileBytes; done += block.size())
            std::fwrite(block.data(), 1, block.size(), file);
        if (file != nullptr) std::fclose(file);
        Fulgor::tlsSetTrustAnchorFile(httptest::rootCertificatePath().c_str());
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
    double wall = 0;
    for (auto _ : state) {
        const double cpuBefore = fulgorbench::processCpuSeconds();
        const auto started = std::chrono::steady_clock::now();
        Fulgor::httpRequest request(peer().url(tls).c_str());
        request.streaming = !toFile;
        request.maximumBytesToReceive = 0x7FFFFFFF;
        Fulgor::httpResponse* response =
            request.sendBlocking(nullptr, nullptr, toFile ? peer().folder.c_str() : nullptr, false, nullptr);
        state.SetIterationTime(fulgorbench::processCpuSeconds() - cpuBefore);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (response == nullptr || response->statusCode != 200 || response->receivedBytes != static_cast<int32_t>(kFileBytes))
            state.SkipWithError("download failed");
        if (response != nullptr && response->filePath != nullptr) unlink(response->filePath);
        delete response;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
    state.counters["wall_s"] = benchmark::Counter(wall, benchmark::Counter::kAvgIterations);
}

void curl(benchmark::State& state, bool tls, bool toFile) {
    if (!peer().nginx.running()) {
        state.SkipWithError("nginx did not start");
        return;
    }
    const std::string out = toFile ? peer().folder + "/curl.bin" : "/dev/null";
    const std::vector<std::string> command{"curl", "-s", "-f", "--cacert", httptest::rootCertificatePath(), "-o", out,
                                           peer().url(tls)};
    double wall = 0;
    for (auto _ : state) {
        fulgorbench::ProgramCost cost;
        if (!fulgorbench::runProgram(command, cost)) state.SkipWithError("curl failed");
        state.SetIterationTime(cost.cpuSeconds);
        wall += cost.wallSeconds;
        if (toFile) unlink(out.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
    state.counters["wall_s"] = benchmark::Counter(wall, benchmark::Counter::kAvgIterations);
}

}  // namespace

int main(int argc, char** argv) {
    // Each download is one iteration; a plain-http 200 MB takes a few tenths of a second.
    for (const bool tls : {false, true}) {
        for (const bool toFile : {false, true}) {
            const std::string theCase =
                std::string(tls ? "https" : "http") + (toFile ? "-to-file" : "-discard") + "-200MB";
            benchmark::RegisterBenchmark(("ours/" + theCase).c_str(),
                                         [=](benchmark::State& s) { download(s, tls, toFile); })
                ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("peer[curl]/" + theCase).c_str(),
                                         [=](benchmark::State& s) { curl(s, tls, toFile); })
                ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        }
    }
    return fulgorbench::runWithPeerRatios(argc, argv, 5);
}
