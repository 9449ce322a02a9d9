#pragma once
// Synthetic rooms for the echo canceller (made by make_rooms.py) and the two cancellers that run
// over them: ours and speexdsp's (the peer), each fed 10 ms blocks the way a host would.
#include <speex/speex_echo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/FloatSignals.h"
#include "support/TestData.h"
#include "support/TestDataCache.h"
#include "voice/AEC.h"

namespace echoroom {

constexpr int kRate = 48000;
constexpr int kBlock = 480;  // 10 ms
constexpr int kOurLag = 32;  // our output lags the microphone by 32 samples (steps >= 32)

struct Room {
    std::vector<float> reference, echo, near, microphone;
};

// The rooms make_rooms.py writes, made once per build tree (a cached folder keyed by the script's
// text); empty when it failed.
inline const std::string& roomFolder() {
    static const std::string folder = [] {
        const std::string script = fulgortest::sourceDir() + "/tests/voice/make_rooms.py";
        const std::string text = fulgortest::readFile(script);
        if (text.empty()) return std::string();
        return fulgortest::cachedTestFile("echo-rooms-20s", "make_rooms.py 20 " + fulgortest::textDigest(text),
                                          [&](const std::string& dir) {
                                              return fulgortest::runCommand("mkdir -p '" + dir + "' && /usr/bin/python3 '" +
                                                                            script + "' '" + dir + "' 20 >/dev/null") == 0;
                                          });
    }();
    return folder;
}

inline Room loadRoom(const std::string& name) {
    Room room;
    const std::string base = roomFolder() + "/" + name;
    room.reference = fulgortest::readFloat32(base + ".ref");
    room.echo = fulgortest::readFloat32(base + ".echo");
    room.near = fulgortest::readFloat32(base + ".near");
    room.microphone.resize(room.echo.size());
    for (size_t i = 0; i < room.echo.size() && i < room.near.size(); ++i) room.microphone[i] = room.echo[i] + room.near[i];
    return room;
}

// Our canceller over the room, output shifted back by its lag (so out[t] lines up with mic[t]).
inline std::vector<float> runOurs(const Room& room, int distance, float sensitivity = 0.5f) {
    Fulgor::AEC aec;
    aec.samplerate = kRate;
    aec.distance = distance;
    aec.doubleTalkSensitivity = sensitivity;
    std::vector<float> out(room.microphone.size() + kOurLag, 0.0f);
    std::vector<float> padRef(out.size(), 0.0f), padMic(out.size(), 0.0f);
    std::copy(room.reference.begin(), room.reference.end(), padRef.begin());
    std::copy(room.microphone.begin(), room.microphone.end(), padMic.begin());
    for (size_t at = 0; at + kBlock <= out.size(); at += kBlock)
        aec.process(padRef.data() + at, padMic.data() + at, out.data() + at, kBlock);
    out.erase(out.begin(), out.begin() + kOurLag);
    out.resize(room.microphone.size());
    return out;
}

// speexdsp's multi-delay block filter, 16-bit in and out, same block size and filter length.
inline std::vector<float> runSpeex(const Room& room, int taps) {
    SpeexEchoState* state = speex_echo_state_init(kBlock, taps);
    int rate = kRate;
    speex_echo_ctl(state, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    std::vector<float> out(room.microphone.size(), 0.0f);
    std::vector<spx_int16_t> mic(kBlock), ref(kBlock), res(kBlock);
    auto toShort = [](float x) { return static_cast<spx_int16_t>(std::lrint(std::clamp(x * 32768.0f, -32768.0f, 32767.0f))); };
    for (size_t at = 0; at + kBlock <= out.size(); at += kBlock) {
        for (int i = 0; i < kBlock; ++i) {
            mic[size_t(i)] = toShort(room.microphone[at + size_t(i)]);
            ref[size_t(i)] = toShort(room.reference[at + size_t(i)]);
        }
        speex_echo_cancellation(state, mic.data(), ref.data(), res.data());
        for (int i = 0; i < kBlock; ++i) out[at + size_t(i)] = float(res[size_t(i)]) / 32768.0f;
    }
    speex_echo_state_destroy(state);
    return out;
}

// Echo return loss enhancement over [first, first + count): echo power over the power of what
// is left of it (output less the near-end signal), in dB.
inline double erle(const Room& room, const std::vector<float>& out, size_t first, size_t count) {
    double echo = 0.0, residual = 0.0;
    for (size_t i = first; i < first + count && i < out.size(); ++i) {
        echo += double(room.echo[i]) * room.echo[i];
        const double r = double(out[i]) - room.near[i];
        residual += r * r;
    }
    return 10.0 * std::log10((echo + 1e-20) / (residual + 1e-20));
}

// Filter length of our canceller at 48 kHz for a distance (taps).
inline int ourTaps(int distance) { return 512 << std::clamp(distance, 0, 3); }

}  // namespace echoroom
