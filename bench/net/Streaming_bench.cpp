// Playing streams from nginx on 127.0.0.1 to the end, as fast as they decode: a 30 s MP3 over
// http through the progressive download reader, and a 30 s AAC HLS stream (2 s MPEG-TS segments,
// 48000 Hz) through the HLS reader, each against ffmpeg reading the same URL to raw 16-bit stereo
// in the same run (the peer is a program: its start, about 40 ms, is in its time).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "PeerRatio.h"
#include "decoder/Decoder.h"
#include "net/http/HttpTestServers.h"
#include "player/AdvancedAudioPlayer.h"
#include "support/TestData.h"

namespace {

constexpr int kSeconds = 30;

bool ffmpeg(const std::string& arguments) {
    return std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y " + arguments).c_str()) == 0;
}

struct Peer {
    httptest::NginxServer nginx{900};
    std::string folder;
    bool ready = false;
    Peer() {
        folder = fulgortest::makeTempDir("bench-stream");
        if (folder.empty() || !nginx.running()) return;
        Fulgor::AdvancedAudioPlayer::setTempFolder(folder.c_str());
        const std::string input = "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*(220+15*t)*t)|0.4*sin(2*PI*(660-6*t)*t):s=48000:d=" +
                                  std::to_string(kSeconds) + "\" ";
        const std::string www = nginx.wwwDir();
        ready = ffmpeg(input + "-c:a libmp3lame -b:a 128k " + www + "/song.mp3") &&
                ffmpeg(input + "-c:a aac -b:a 128k -f hls -hls_time 2 -hls_playlist_type vod -hls_segment_filename " +
                       www + "/s%d.ts " + www + "/index.m3u8");
    }
};

Peer& peer() {
    static Peer instance;
    return instance;
}

// Decodes to the end, waiting while data is on its way; the frames decoded.
int64_t drain(Fulgor::Decoder& decoder) {
    std::vector<short> buffer((8192 + 16384) * 2);
    int64_t frames = 0;
    for (;;) {
        const int got = decoder.decodeAudio(buffer.data(), 8192);
        if (got > 0) frames += got;
        else if (got == -1) std::this_thread::sleep_for(std::chrono::microseconds(200));
        else return frames;
    }
}

void ours(benchmark::State& state, bool hls) {
    if (!peer().ready) return state.SkipWithError("nginx or the media did not start");
    const std::string url = peer().nginx.httpUrl(hls ? "/index.m3u8" : "/song.mp3");
    int64_t frames = 0;
    for (auto _ : state) {
        Fulgor::Decoder decoder;
        int status = hls ? decoder.openHLS(url.c_str()) : decoder.open(url.c_str());
        while (!hls && status == Fulgor::DecoderStatus::Buffering) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            status = decoder.open(url.c_str());
        }
        if (status != 0) return state.SkipWithError("open failed");
        frames = drain(decoder);
    }
    if (frames < int64_t(kSeconds - 1) * 44100) state.SkipWithError("short decode");
    state.counters["x realtime"] = benchmark::Counter(double(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
}

void theirs(benchmark::State& state, bool hls) {
    if (!peer().ready) return state.SkipWithError("nginx or the media did not start");
    const std::string url = peer().nginx.httpUrl(hls ? "/index.m3u8" : "/song.mp3");
    for (auto _ : state) {
        if (!ffmpeg("-i " + url + " -ac 2 -f s16le - >/dev/null")) return state.SkipWithError("ffmpeg failed");
    }
    state.counters["x realtime"] = benchmark::Counter(double(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("ours/hls-aac-30s", [](benchmark::State& s) { ours(s, true); })
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("peer[ffmpeg]/hls-aac-30s", [](benchmark::State& s) { theirs(s, true); })
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("ours/http-mp3-30s", [](benchmark::State& s) { ours(s, false); })
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("peer[ffmpeg]/http-mp3-30s", [](benchmark::State& s) { theirs(s, false); })
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    return fulgorbench::runWithPeerRatios(argc, argv, 5);
}
