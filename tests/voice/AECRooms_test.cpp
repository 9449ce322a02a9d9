// The echo canceller in synthetic rooms, next to speexdsp's canceller on the same input.
// Rooms: far end white noise or speech, echo through decaying impulse responses of 10 to 100 ms,
// near-end noise 45 dB below the echo (see make_rooms.py). Figures are echo return loss
// enhancement (ERLE) per 2 s window; both cancellers' figures are printed.
#include <gtest/gtest.h>

#include <cstdio>

#include "EchoRoom.h"

namespace {

using namespace echoroom;

constexpr size_t kWindow = 2 * kRate;

bool haveRooms() {
    if (!roomFolder().empty()) return true;
    ADD_FAILURE() << "make_rooms.py failed (needs python3-numpy, python3-scipy, espeak-ng and sox)";
    return false;
}

struct Figures {
    std::vector<double> ours, speex;
};

Figures erlePerWindow(const Room& room, const std::vector<float>& ours, const std::vector<float>& speex) {
    Figures f;
    for (size_t at = 0; at + kWindow <= room.microphone.size(); at += kWindow) {
        f.ours.push_back(erle(room, ours, at, kWindow));
        f.speex.push_back(erle(room, speex, at, kWindow));
    }
    return f;
}

void print(const std::string& name, const Figures& f) {
    std::printf("%-12s ERLE per 2 s window (dB), ours / speexdsp:\n", name.c_str());
    for (size_t w = 0; w < f.ours.size(); ++w) std::printf("  %5.1f / %5.1f", f.ours[w], f.speex[w]);
    std::printf("\n");
}

// Seconds from `from` to the first 100 ms window whose ERLE reaches 30 dB.
double reconvergenceSeconds(const Room& room, const std::vector<float>& out, size_t from) {
    const size_t window = kRate / 10;
    for (size_t at = from; at + window <= out.size(); at += window)
        if (erle(room, out, at, window) >= 30.0) return double(at + window - from) / kRate;
    return 1e9;
}

struct NoiseRoom {
    const char* name;
    int distance;
};

class NoiseRooms : public ::testing::TestWithParam<NoiseRoom> {};

// White noise through rooms of 10, 40 and 100 ms, each at the distance whose filter covers it
// (512, 2048 and 4096 taps: 10.7, 42.7 and 85.3 ms; the last 15 ms of the 100 ms room lie 51 dB
// down and beyond the filter).
TEST_P(NoiseRooms, CancelsEchoOfNoiseAfterConvergence) {
    if (!haveRooms()) return;
    const NoiseRoom& c = GetParam();
    const Room room = loadRoom(c.name);
    const Figures f = erlePerWindow(room, runOurs(room, c.distance), runSpeex(room, ourTaps(c.distance)));
    print(c.name, f);
    for (size_t w = 1; w < f.ours.size(); ++w) EXPECT_GT(f.ours[w], 40.0) << c.name << " window " << w;
}

INSTANTIATE_TEST_SUITE_P(Rooms, NoiseRooms,
                         ::testing::Values(NoiseRoom{"noise_ir10", 0}, NoiseRoom{"noise_ir40", 2},
                                           NoiseRoom{"noise_ir100", 3}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(AECRooms, CancelsEchoOfSpeech) {
    if (!haveRooms()) return;
    const Room room = loadRoom("speech_ir40");
    const Figures f = erlePerWindow(room, runOurs(room, 2), runSpeex(room, ourTaps(2)));
    print("speech_ir40", f);
    for (size_t w = 1; w < f.ours.size(); ++w) EXPECT_GT(f.ours[w], 30.0) << "window " << w;
}

TEST(AECRooms, ReconvergesAfterEchoPathChange) {
    if (!haveRooms()) return;
    const Room room = loadRoom("path_change");
    const std::vector<float> ours = runOurs(room, 2), speex = runSpeex(room, ourTaps(2));
    const Figures f = erlePerWindow(room, ours, speex);
    print("path_change", f);
    const size_t change = f.ours.size() / 2;  // the path changes at the start of this window
    EXPECT_GT(f.ours[change - 1], 40.0);
    EXPECT_GT(f.ours[change + 1], 40.0) << "no reconvergence within 2 s of the change";
    const double oursTime = reconvergenceSeconds(room, ours, change * kWindow);
    std::printf("path_change  time to 30 dB ERLE after the change (s): ours %.1f / speexdsp %.1f\n", oursTime,
                reconvergenceSeconds(room, speex, change * kWindow));
    EXPECT_LT(oursTime, 1.0);
}

}  // namespace

namespace {

// What the output carries of the near-end talk: its projection on the talk (1 = kept whole).
double nearEndGain(const std::vector<float>& out, const std::vector<float>& talk, size_t first, size_t count) {
    double cross = 0.0, talkPower = 0.0;
    for (size_t i = first; i < first + count; ++i) {
        cross += double(out[i]) * talk[i];
        talkPower += double(talk[i]) * talk[i];
    }
    return cross / talkPower;
}

// Far-end speech with near-end speech over it from 8 to 14 s, 3 dB above the echo. The near end
// must come through whole, and the filter must cancel again once the talk is over. During the
// talk the level detector freezes adaptation only at onsets, so residual echo rises there: both
// cancellers' ERLE over the talk is printed, not held to a bound.
TEST(AECRooms, KeepsNearEndSpeechDuringDoubleTalk) {
    if (!haveRooms()) return;
    const Room room = loadRoom("double_talk");
    const std::vector<float> talk = fulgortest::readFloat32(roomFolder() + "/double_talk.talk");
    ASSERT_EQ(talk.size(), room.microphone.size());
    const std::vector<float> ours = runOurs(room, 2), speex = runSpeex(room, ourTaps(2));
    const Figures f = erlePerWindow(room, ours, speex);
    print("double_talk", f);
    const size_t talkStart = 8 * kRate, talkFrames = 6 * kRate;
    const double oursGain = nearEndGain(ours, talk, talkStart, talkFrames);
    std::printf("double_talk  near-end gain during the talk: ours %.3f / speexdsp %.3f\n", oursGain,
                nearEndGain(speex, talk, talkStart, talkFrames));
    EXPECT_NEAR(oursGain, 1.0, 0.05);
    for (size_t w : {1u, 2u, 3u}) EXPECT_GT(f.ours[w], 25.0) << "before the talk, window " << w;
    for (size_t w : {8u, 9u}) EXPECT_GT(f.ours[w], 20.0) << "after the talk, window " << w;
}

}  // namespace
