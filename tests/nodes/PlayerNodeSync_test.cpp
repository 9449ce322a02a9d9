// Two decks in sync, driven as a host drives them: factory-made "AdvancedAudioPlayer" nodes, B
// linked to A through "setNodeToSyncWith", beat grids from "setBeatGridInformation", the follower
// started with "playSynchronized", both rendered in every 512-frame block in either order, and the
// master's "playbackRate" changed mid-play (A is the master, or B as the linking "isMaster"). Deck A
// plays a held 440 Hz tone under a 120 BPM click, deck B a 126 BPM click over a quiet bed, both
// 16-bit and dithered, as WAV and as MP3. Everything is measured in the rendered audio: the
// master's tempo from its click spacing, the follower's beats against the master's in every 10 s
// window from 5 s after each change, and A's tone (its spectral peak, anything else within 20 Hz
// of it, its level between the clicks), with rubberband on the same material beside it.
//
// The rows of the sync arithmetic render as fast as the machine allows: before each block the
// host waits until the players' own reading threads have answered what was asked (ReadingSide.h),
// so no block waits for its audio however slow or busy the machine. One row renders at real-time
// pace, the reading threads on their own: a block that waits for its audio fails it, unless the
// machine measurably held the host or the reading threads back then (TimingJudge.h,
// ProcessorShare.h); such a block is counted apart alone: the master's tempo leaves it out, and
// the follower's beats are judged except in the time it takes to get back on the beat after it
// (as after a start). The rate read back and the master's tone are judged in every run (leaving out the
// blocks the machine starved), and the engine's threads use a small share of the processors.
// The full table (5 minutes a row) runs in the Release build; the sanitizer builds run 30 s of a
// few rows, where the build looks for memory faults rather than accuracy.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "NodeHarness.h"
#include "ReadingSide.h"
#include "decoder/Decoder.h"
#include "nodes/AdvancedAudioPlayerNode.h"
#include "player/AdvancedAudioPlayer.h"
#include "player/playerProcess.h"
#include "player/playerState.h"
#include "stretch/GlideBound.h"
#include "stretch/StretchInternals.h"
#include "stretch/TimeStretching.h"
#include "support/EngineThreads.h"
#include "support/Eventually.h"
#include "support/Extremes.h"
#include "support/HeldTone.h"
#include "support/HostPace.h"
#include "support/PcmCompare.h"
#include "support/ProcessorShare.h"
#include "support/ProcessorStalls.h"
#include "support/Requirements.h"
#include "support/TestData.h"
#include "support/TestDataCache.h"
#include "support/ThreadDelays.h"
#include "support/ThreadInfo.h"
#include "support/TimingJudge.h"
#include "support/ToneUnderBeats.h"

using namespace nodetest;
using extensions::fulgor::AdvancedAudioPlayerNode;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 512;
constexpr double kToneHz = 440.0;
constexpr double kToneLevel = 0.2;
constexpr double kClickHz = 3000.0;
constexpr double kClickLevel = 0.7;
constexpr int kClickFrames = 176;        // 4 ms
constexpr int kFirstBeatFrame = 11025;   // 250 ms
constexpr int kBeatFramesA = 22050;      // 120 BPM
constexpr int kBeatFramesB = 21000;      // 126 BPM

// ---- material ------------------------------------------------------------------------------------

enum class format { wav, mp3 };

struct track {
    std::string path;
    double bpm = 0;
    double firstBeatMs = 0;
};

// A click (4 ms of 3 kHz) on every beat from 250 ms on, over a held tone, in 16 bits with
// triangular dither as a mastered file holds it.
std::vector<int16_t> clickTrack(double seconds, int beatFrames, double toneHz, double toneLevel) {
    const auto frames = static_cast<size_t>(seconds * kRate);
    std::vector<int16_t> samples(frames);
    uint32_t seed = 0x2545f491u;
    auto uniform = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / 16777216.0;
    };
    for (size_t i = 0; i < frames; i++) {
        double v = toneLevel * std::sin(2.0 * M_PI * toneHz * double(i) / kRate);
        if (i >= size_t(kFirstBeatFrame)) {
            const size_t into = (i - size_t(kFirstBeatFrame)) % size_t(beatFrames);
            if (into < size_t(kClickFrames)) v += kClickLevel * std::sin(2.0 * M_PI * kClickHz * double(into) / kRate);
        }
        samples[i] = static_cast<int16_t>(std::clamp(std::round(v * 32767.0 + uniform() - uniform()), -32768.0, 32767.0));
    }
    return samples;
}

std::string wavTrack(const std::string& name, double seconds, int beatFrames, double toneHz, double toneLevel) {
    char recipe[200];
    std::snprintf(recipe, sizeof recipe, "click track 2: %s %.1f s beat %d tone %.1f Hz at %.3f", name.c_str(), seconds,
                  beatFrames, toneHz, toneLevel);
    return fulgortest::cachedTestFile(name + ".wav", recipe, [&](const std::string& path) {
        return fulgortest::writeWav16(path, clickTrack(seconds, beatFrames, toneHz, toneLevel), 1, kRate);
    });
}

std::string mp3Of(const std::string& wav) {
    return fulgortest::cachedTestFile("track.mp3", "lame -b 128 -m m of " + wav, [&](const std::string& path) {
        return fulgortest::runCommand("lame --quiet -b 128 -m m '" + wav + "' '" + path + "'") == 0;
    });
}

// An MP3 starts later than its WAV by the encoder's and the decoder's delays, which the engine
// keeps: the beat grid comes from the first click of the file as the engine decodes it, as a
// host's analysis of the decoded audio would place it.
double mp3FirstBeatMs(const std::string& mp3) {
    Fulgor::Decoder decoder;
    if (decoder.open(mp3.c_str()) != 0) return -1.0;
    std::vector<short> pcm(size_t(2 * kRate + 8192) * 2);
    int frames = 0;
    while (frames < int(2 * kRate)) {
        const int got = decoder.decodeAudio(pcm.data() + size_t(frames) * 2, 4096);
        if (got <= 0) break;
        frames += got;
    }
    std::vector<float> left(static_cast<size_t>(frames));
    for (size_t i = 0; i < left.size(); i++) left[i] = float(pcm[2 * i]) / 32767.0f;
    const std::vector<int64_t> onsets = fulgortest::clickOnsetsBySlope(left, kRate);
    return onsets.empty() ? -1.0 : double(onsets.front()) * 1000.0 / kRate;
}

track makeTrack(format f, const std::string& name, double seconds, double bpm, int beatFrames, double toneHz,
                double toneLevel) {
    track t;
    t.bpm = bpm;
    const std::string wav = wavTrack(name, seconds, beatFrames, toneHz, toneLevel);
    if (wav.empty()) return t;
    if (f == format::wav) {
        t.path = wav;
        t.firstBeatMs = kFirstBeatFrame * 1000.0 / kRate;
        return t;
    }
    const std::string mp3 = mp3Of(wav);
    if (mp3.empty()) return t;
    t.firstBeatMs = mp3FirstBeatMs(mp3);
    if (t.firstBeatMs > 0) t.path = mp3;
    return t;
}

// ---- driving the decks -----------------------------------------------------------------------------

AdvancedAudioPlayerNode& playerNode(const std::shared_ptr<Node>& node) { return dynamic_cast<AdvancedAudioPlayerNode&>(*node); }

struct deck {
    std::shared_ptr<Node> node;
    AudioBus bus{2, kBlock, kRate};
    std::vector<float> left;    // the left channel from the follower's start on
    bool recording = false;
    int64_t starvedBlocks = 0;  // recorded blocks in which the player waited for its reading side
    int64_t starvedApart = 0;   // the same in blocks the machine held back (counted apart)
    std::vector<std::pair<int64_t, int64_t>> apartSpans;  // those blocks' frames in `left`
    double lastPosition = -1;
    bool moved = false;

    explicit deck(std::shared_ptr<Node> made) : node(std::move(made)) {}

    // hostOnTime: neither the host nor the reading threads were held back by the machine for
    // this block (a block they were is not held against the player).
    void render(bool hostOnTime) {
        dynamic_cast<SingleBusAudioSourceNode&>(*node).produce(bus);
        if (!recording) return;
        left.insert(left.end(), bus.getBuffer().getReadPointer(0), bus.getBuffer().getReadPointer(0) + kBlock);
        // Once it has moved (a synchronised start may wait in silence first), a playing deck's
        // position stands still only when its audio has not come.
        const Fulgor::AdvancedAudioPlayer& player = playerNode(node).getPlayer();
        const double position = player.getPositionMs();
        if (moved && player.isPlaying() && position == lastPosition) {
            (hostOnTime ? starvedBlocks : starvedApart)++;
            if (!hostOnTime) apartSpans.emplace_back(int64_t(left.size()) - kBlock, int64_t(left.size()));
        }
        moved = moved || (lastPosition >= 0 && position != lastPosition);
        lastPosition = position;
    }
};

struct rateChange {
    double atSeconds;  // after the follower's start
    double rate;
};

struct syncCase {
    const char* name;
    format fmt;
    bool aFirst;         // A renders before B in every cycle
    bool bIsMaster;      // B links to A as "isMaster" (A follows B); else A is master and B follows it
    double masterRate;
    bool changes;        // the master's rate set to 1.05 at a third of the run and to 0.95 at two thirds
    bool inExcerpt;      // also run (30 s) under the sanitizers
    bool realTime = false;  // rendered at real-time pace (else as fast as the reading side delivers), 30 s
};
void PrintTo(const syncCase& c, std::ostream* out) { *out << c.name; }

struct decksRun {
    std::vector<float> a, b;
    std::vector<rateChange> changes;   // at 0: the master's starting rate
    std::vector<double> masterRateRead;  // the master's "playbackRate" just before each change and at the end
    std::vector<double> aRateRead;       // deck A's, likewise (the tone's stretch)
    double seconds = 0;
    int64_t starvedBlocks = 0;
    int64_t starvedApart = 0;
    std::vector<std::pair<int64_t, int64_t>> aApartSpans;  // A's blocks that starved while the machine held back
    std::vector<std::pair<int64_t, int64_t>> bApartSpans;  // B's, likewise
    fulgortest::hostPace host;
};

// What the machine measurably took from the decks' reading threads over the blocks before, read at
// every block of the real-time row (ProcessorShare.h): a block that starved for audio after the
// machine took a block's time or more of one of them is the machine's. Only a delay within the
// audio a request leaves to spare can starve a block (the player asks again while it still holds
// at least its first look-ahead, 4096 frames); one earlier was caught up on before this block's
// audio was asked for, and excuses nothing here.
class readersHeldBack {
public:
    readersHeldBack(const std::vector<int>& tids, const fulgortest::processorStalls& stalls)
        : readers(tids), witnesses(stalls), kept(kBlocksKept) {}
    // `processors`: what the processors had done by the host's last wake.
    bool now(const fulgortest::processorReading& processors) {
        mark& slot = kept[size_t(block++) % kBlocksKept];
        readers.readInto(latest);
        bool heldBack = false;
        if (slot.valid) {
            const fulgortest::machineTime machine = fulgortest::machineBetween(slot.processors, processors, &witnesses);
            const double windowMs = std::chrono::duration<double, std::milli>(processors.at - slot.processors.at).count();
            for (size_t i = 0; i < latest.size(); i++) {
                const fulgortest::schedulerFigures went = latest[i].since(slot.figures[i]);
                const double under = witnesses.stalledOnEither(slot.figures[i].processor, latest[i].processor,
                                                               slot.processors.at, processors.at);
                heldBack = heldBack || fulgortest::machineShare(went, windowMs, machine, under) >= 1000.0 * kBlock / kRate;
            }
        }
        slot.figures.swap(latest);
        slot.processors = processors;
        slot.valid = true;
        return heldBack;
    }

private:
    struct mark {
        std::vector<fulgortest::schedulerFigures> figures;
        fulgortest::processorReading processors;
        bool valid = false;
    };
    static constexpr size_t kBlocksKept = 4096 / kBlock;
    fulgortest::threadGroup readers;
    const fulgortest::processorStalls& witnesses;
    std::vector<mark> kept;
    std::vector<fulgortest::schedulerFigures> latest;
    int64_t block = 0;
};

// The host: both decks render in every cycle. At real-time pace a cycle every block, watching its
// own pace and the reading threads; else as soon as both decks' reading sides have delivered.
class twoDecks {
public:
    const fulgortest::newReadingThreads reading;  // the decks'
    deck a{create("AdvancedAudioPlayer")}, b{create("AdvancedAudioPlayer")};
    bool aFirst = true;
    bool realTime = false;
    fulgortest::realTimePace pace{double(kBlock) / kRate};

    void cycle(bool hostOnTime = true) {
        if (aFirst) {
            a.render(hostOnTime);
            b.render(hostOnTime);
        } else {
            b.render(hostOnTime);
            a.render(hostOnTime);
        }
    }
    void run(double seconds) {
        const auto blocks = static_cast<int64_t>(seconds * kRate / kBlock);
        // The pace starts with the first block it times (opening is not timed).
        if (realTime && pace.blocks() == 0) {
            witnesses = std::make_unique<fulgortest::processorStalls>();
            pace = fulgortest::realTimePace(double(kBlock) / kRate, witnesses.get());
            readers = std::make_unique<readersHeldBack>(reading.waitFor(4), *witnesses);
            engine = std::make_unique<fulgortest::engineUse>(witnesses.get());
        } else if (realTime) {
            pace.resume();  // the test did its own things between the runs
        }
        for (int64_t i = 0; i < blocks; i++) {
            if (realTime) {
                const bool hostOnTime = pace.nextBlock();
                cycle(!readers->now(pace.lastWakeReading()) && hostOnTime);
                continue;
            }
            if (!delivered()) return;
            cycle();
        }
    }
    bool opened() {
        return fulgortest::eventually([&] {
            cycle();
            return playerNode(a.node).getDurationMs() > 0 && playerNode(b.node).getDurationMs() > 0;
        });
    }

    // What the engine's threads ran in the real-time row (null in the others).
    const fulgortest::engineUse* engineThreads() const { return engine.get(); }

private:
    std::unique_ptr<fulgortest::processorStalls> witnesses;  // of the real-time row
    std::unique_ptr<readersHeldBack> readers;
    std::unique_ptr<fulgortest::engineUse> engine;
    // Waits off the audio path until both reading sides answered what was asked.
    bool delivered() {
        // A block that still waits for its audio is then the player's own fault: it asked for the
        // audio only once it needed it, not a read window ahead (a read job that asks only when
        // the read list has run dry starves thousands of blocks of a 40 s row).
        if (fulgortest::eventually([&] {
                return readingSideDelivered(playerNode(a.node).getPlayer()) &&
                       readingSideDelivered(playerNode(b.node).getPlayer());
            }))
            return true;
        ADD_FAILURE() << "a reading side did not answer for 30 s";
        return false;
    }
};

bool ok(const Result<TWAny>& result) { return !result.isError(); }

double rateOf(const deck& d) { return d.node->getValue("playbackRate").value().convert<double>(); }

// B links to A. The master (A, or B when it is "isMaster") plays from its first beat; the follower
// starts with "playSynchronized" a second later; the master's rate changes mid-play.
decksRun runDecks(const syncCase& c, const track& ta, const track& tb, double seconds) {
    decksRun result;
    twoDecks d;
    d.aFirst = c.aFirst;
    d.realTime = c.realTime;
    deck& master = c.bIsMaster ? d.b : d.a;
    deck& follower = c.bIsMaster ? d.a : d.b;
    EXPECT_TRUE(ok(d.a.node->callAction("open", {{"path", TWAny(ta.path)}})));
    EXPECT_TRUE(ok(d.b.node->callAction("open", {{"path", TWAny(tb.path)}})));
    if (!d.opened()) {
        ADD_FAILURE() << "the decks did not open";
        return result;
    }
    EXPECT_TRUE(master.node->setValue("isMaster", TWAny(true)).isSuccess());
    EXPECT_TRUE(ok(d.a.node->callAction("setBeatGridInformation",
                                        {{"originalBPM", TWAny(ta.bpm)}, {"firstBeatMs", TWAny(ta.firstBeatMs)}})));
    EXPECT_TRUE(ok(d.b.node->callAction("setBeatGridInformation",
                                        {{"originalBPM", TWAny(tb.bpm)}, {"firstBeatMs", TWAny(tb.firstBeatMs)}})));
    EXPECT_TRUE(ok(d.b.node->callAction("setNodeToSyncWith", {{"nodeId", TWAny(d.a.node->getId())}})));
    EXPECT_TRUE(master.node->setValue("playbackRate", TWAny(c.masterRate)).isSuccess());
    EXPECT_TRUE(ok(master.node->callAction("play", {})));
    d.run(1.0);
    EXPECT_TRUE(ok(follower.node->callAction("playSynchronized", {})));
    d.a.recording = d.b.recording = true;
    // Room for the whole recording: a host's audio thread does not grow what it writes into.
    for (deck* k : {&d.a, &d.b}) k->left.reserve(size_t(seconds * kRate) + 8 * kBlock);

    result.seconds = seconds;
    result.changes.push_back({0.0, c.masterRate});
    if (c.changes) {
        result.changes.push_back({seconds / 3, 1.05});
        result.changes.push_back({seconds * 2 / 3, 0.95});
    }
    for (size_t i = 1; i <= result.changes.size(); i++) {
        const double until = i < result.changes.size() ? result.changes[i].atSeconds : seconds;
        d.run(until - result.changes[i - 1].atSeconds);
        result.masterRateRead.push_back(rateOf(master));
        result.aRateRead.push_back(rateOf(d.a));
        if (i < result.changes.size()) {
            EXPECT_TRUE(master.node->setValue("playbackRate", TWAny(result.changes[i].rate)).isSuccess());
        }
    }
    result.a = std::move(d.a.left);
    result.b = std::move(d.b.left);
    result.starvedBlocks = d.a.starvedBlocks + d.b.starvedBlocks;
    result.starvedApart = d.a.starvedApart + d.b.starvedApart;
    result.aApartSpans = d.a.apartSpans;
    result.bApartSpans = d.b.apartSpans;
    if (c.realTime) {
        result.host.add(d.pace);
        d.engineThreads()->expectAtEase(c.name);
    }
    return result;
}

// ---- measurements ---------------------------------------------------------------------------------

int64_t frameAt(double seconds) { return static_cast<int64_t>(seconds * kRate); }

std::vector<int64_t> within(const std::vector<int64_t>& onsets, int64_t from, int64_t to) {
    std::vector<int64_t> result;
    for (int64_t o : onsets)
        if (o >= from && o < to) result.push_back(o);
    return result;
}

using frameSpans = std::vector<std::pair<int64_t, int64_t>>;

// A block that starved while the machine held the host or the reading threads back stood a deck
// still for a block: the beats are back together as long after it as after a change of rate.
constexpr double kBackOnTheBeatSeconds = 5.0;

bool afterAStarvedBlock(int64_t frame, const frameSpans& starved) {
    for (const auto& [first, last] : starved)
        if (frame >= first && frame < last + frameAt(kBackOnTheBeatSeconds)) return true;
    return false;
}

// The worst distance in ms of the follower's beats in [from, to) from the nearest of the master's,
// leaving out those that follow a block counted apart; `beats` counts them all.
double worstOffsetMs(const std::vector<int64_t>& masterOnsets, const std::vector<int64_t>& followerOnsets, int64_t from,
                     int64_t to, size_t* beats, const frameSpans& starved = {}) {
    double worst = 0;
    *beats = 0;
    for (int64_t f : within(followerOnsets, from, to)) {
        ++*beats;
        if (afterAStarvedBlock(f, starved)) continue;
        const auto next = std::lower_bound(masterOnsets.begin(), masterOnsets.end(), f);
        int64_t best = next != masterOnsets.end() ? *next - f : INT64_MAX;
        if (next != masterOnsets.begin()) best = std::min(best, f - *(next - 1));
        worst = std::max(worst, double(best) * 1000.0 / kRate);
    }
    return worst;
}

// The master's click spacing over `clicks`, less the blocks in which it stood still while the
// machine held it back.
double clickPeriod(const std::vector<int64_t>& clicks, const frameSpans& masterStarved) {
    int64_t stood = 0;
    for (const auto& [first, last] : masterStarved)
        if (first >= clicks.front() && last <= clicks.back()) stood += last - first;
    return double(clicks.back() - clicks.front() - stood) / double(clicks.size() - 1);
}

struct segmentFigures {
    double rate = 1;
    double periodError = 0;     // the master's click spacing against its source's at this rate, relative
    double worstOffsetMs = 0;   // the follower against the master, worst of the 10 s windows
    size_t emptyWindows = 0;    // 10 s windows in which the follower sounded fewer than 15 beats
    fulgortest::toneLine tone;
    fulgortest::toneDips dips;
};

// The tone of one output over [from, to): the worst of its spectra of 2^19 frames, or of the
// largest power of two the span holds down to 2^17 (always 2^17 in the excerpt: the real-time
// row's spans are 5 s), and its level dips between the clicks (a click sounds 4 ms / rate, then
// 5 ms spare), leaving out `gaps` (blocks the machine starved, widened by kGapMargin each side:
// the tone comes back over the stretcher's overlap). A span shorter than 2^17 frames measures
// nothing (NaN).
constexpr int64_t kGapMargin = kRate / 20;
void measureTone(const std::vector<float>& x, int64_t from, int64_t to, double rate, segmentFigures* s,
                 const frameSpans& gaps = {}) {
    size_t n = fulgortest::sanitizedBuild() ? (size_t(1) << 17) : (size_t(1) << 19);
    while (n > (size_t(1) << 17) && int64_t(n) > to - from) n /= 2;
    fulgortest::extremes peaks, others;
    for (int64_t at = from; at + int64_t(n) <= to; at += int64_t(n)) {
        const fulgortest::toneLine t = fulgortest::toneLineAround(x, size_t(at), n, kToneHz, kRate);
        peaks.add(t.peakCents);
        others.add(t.strongestOtherDb);
    }
    s->tone = {peaks.farthest(), others.largest()};
    const auto clickSpan = static_cast<int64_t>(kClickFrames / rate) + kRate / 200;
    std::vector<std::pair<int64_t, int64_t>> leftOut;
    for (const auto& [first, last] : gaps) {
        if (!leftOut.empty() && first - kGapMargin <= leftOut.back().second) leftOut.back().second = last + kGapMargin;
        else leftOut.emplace_back(first - kGapMargin, last + kGapMargin);
    }
    s->dips = fulgortest::toneDipsBetweenClicks(x, from, to, kToneHz, kRate, fulgortest::clickOnsetsBySlope(x, kRate),
                                                clickSpan, leftOut);
}

std::vector<segmentFigures> measure(const decksRun& run, bool bIsMaster) {
    const std::vector<int64_t> aOnsets = fulgortest::clickOnsetsBySlope(run.a, kRate),
                               bOnsets = fulgortest::clickOnsetsBySlope(run.b, kRate);
    const std::vector<int64_t>& masterOnsets = bIsMaster ? bOnsets : aOnsets;
    const std::vector<int64_t>& followerOnsets = bIsMaster ? aOnsets : bOnsets;
    const int masterBeatFrames = bIsMaster ? kBeatFramesB : kBeatFramesA;
    const frameSpans& masterStarved = bIsMaster ? run.bApartSpans : run.aApartSpans;
    frameSpans eitherStarved = run.aApartSpans;
    eitherStarved.insert(eitherStarved.end(), run.bApartSpans.begin(), run.bApartSpans.end());
    std::vector<segmentFigures> result;
    for (size_t i = 0; i < run.changes.size(); i++) {
        segmentFigures s;
        s.rate = run.changes[i].rate;
        const double start = run.changes[i].atSeconds + 5.0;
        const double rendered = double(std::min(run.a.size(), run.b.size())) / kRate;
        const double end = std::min(i + 1 < run.changes.size() ? run.changes[i + 1].atSeconds : run.seconds, rendered);
        const std::vector<int64_t> clicks = within(masterOnsets, frameAt(start), frameAt(end));
        if (clicks.size() >= 2) {
            const double period = clickPeriod(clicks, masterStarved);
            s.periodError = period / (masterBeatFrames / s.rate) - 1.0;
        } else {
            s.periodError = 1.0;
        }
        for (double w = start; w < end; w += 10.0) {
            size_t beats = 0;
            const double worst =
                worstOffsetMs(masterOnsets, followerOnsets, frameAt(w), frameAt(std::min(w + 10.0, end)), &beats, eitherStarved);
            s.worstOffsetMs = std::max(s.worstOffsetMs, worst);
            if (beats < size_t(1.5 * std::min(10.0, end - w))) s.emptyWindows++;
        }
        measureTone(run.a, frameAt(start), frameAt(end), run.aRateRead[i], &s, run.aApartSpans);
        result.push_back(s);
    }
    return result;
}

// rubberband on the first seconds of deck A's track at the same rate, measured as ours.
segmentFigures rubberbandTone(const std::string& wav, double rate) {
    segmentFigures s;
    s.rate = rate;
    char command[512];
    const std::string out = fulgortest::makeTempDir("rubberband") + "/out.wav";
    std::snprintf(command, sizeof command, "rubberband -q -T %.6f '%s' '%s' > /dev/null 2>&1", rate, wav.c_str(), out.c_str());
    if (fulgortest::runCommand(command) != 0) return s;
    const std::vector<int16_t> pcm = fulgortest::ffmpegDecode(out, 1);
    std::vector<float> x(pcm.size());
    for (size_t i = 0; i < pcm.size(); i++) x[i] = float(pcm[i]) / 32767.0f;
    measureTone(x, frameAt(5.0), int64_t(x.size()) - frameAt(2.0), rate, &s);
    return s;
}

// What a run tells the judge (at real-time pace): its blocks, those the machine made late counted
// apart, and so is each block that starved for audio while the machine held the host or the
// reading threads back (the beats it moved are left out, see measure).
fulgortest::runAccount accountOf(const syncCase& c, const decksRun& run) {
    fulgortest::runAccount account;
    account.host = run.host;
    account.judged = run.host.blocks - run.host.lateBlocks;
    account.countedApart = run.host.lateBlocks + run.starvedApart;
    if (run.starvedBlocks + run.starvedApart > 0)
        std::printf("%s: %lld blocks waited for audio, %lld more while the machine held the host or the reading threads "
                    "back\n", c.name, (long long)run.starvedBlocks, (long long)run.starvedApart);
    if (run.starvedApart > 0)
        account.why = std::to_string(run.starvedApart) + " blocks waited for audio while the machine held the host or "
                      "the reading threads back";
    return account;
}

void printFigures(const syncCase& c, const decksRun& run, const std::vector<segmentFigures>& figures) {
    std::printf("%-24s %5s %5s %7s %9s %9s %8s %8s %5s\n", "case", "rate", "read", "tempo%", "worst ms", "peak ct",
                "other dB", "lowest", "dips");
    for (size_t i = 0; i < figures.size(); i++) {
        const segmentFigures& s = figures[i];
        std::printf("%-24s %5.2f %5.2f %7.3f %9.2f %9.2f %8.1f %8.2f %5d\n", c.name, s.rate, run.masterRateRead[i],
                    100.0 * s.periodError, s.worstOffsetMs, s.tone.peakCents, s.tone.strongestOtherDb, s.dips.lowest,
                    s.dips.dips);
    }
}

// One run of a row: its figures printed and checked. The checks of the beats depend on the pace
// (a block the machine starved moves a deck's clicks by a block) and are held for the judge;
// the rate read back and A's tone (its pitch, purity and level, leaving out starved blocks) do not,
// and stand in every run, as does a block that starved while neither the host nor the reading
// threads were held back (the code's).
fulgortest::runAccount checkDecks(const syncCase& c, const track& ta, const track& tb, double seconds) {
    const decksRun run = runDecks(c, ta, tb, seconds);
    const fulgortest::runAccount account = accountOf(c, run);
    if (run.a.size() <= size_t(frameAt(seconds - 1.0))) {
        ADD_FAILURE() << "the decks stopped short";
        return account;
    }
    EXPECT_EQ(run.starvedBlocks, 0) << "blocks waited for audio";
    const std::vector<segmentFigures> figures = measure(run, c.bIsMaster);
    printFigures(c, run, figures);
    for (size_t i = 0; i < figures.size(); i++) {
        const segmentFigures& s = figures[i];
        const std::string where = std::string(c.name) + ", from " + std::to_string(run.changes[i].atSeconds + 5.0) + " s";
        // The master's rate is the one set; A's tone stays one tone at its pitch, without dips between the clicks.
        EXPECT_EQ(run.masterRateRead[i], s.rate) << where;
        EXPECT_LT(std::fabs(s.tone.peakCents), 5.0) << where;
        EXPECT_LT(s.tone.strongestOtherDb, -12.0) << where;
        EXPECT_EQ(s.dips.dips, 0) << where << ": lowest " << s.dips.lowest << " at " << s.dips.lowestAtSeconds << " s";
        // The master's clicks come at its tempo, and the follower's beats stay within 2 ms of them in every 10 s window.
        const fulgortest::heldUntilJudged paceChecks;
        EXPECT_LT(std::fabs(s.periodError), 0.002) << where;
        EXPECT_LE(s.worstOffsetMs, 2.0) << where;
        EXPECT_EQ(s.emptyWindows, 0u) << where << ": beats missing";
    }
    return account;
}

class PlayerNodeSync : public ::testing::TestWithParam<syncCase> {};

}  // namespace

TEST_P(PlayerNodeSync, MasterTempoHoldsFollowerStaysOnTheBeatToneStaysOneTone) {
    const syncCase c = GetParam();
    const bool excerpt = fulgortest::sanitizedBuild();
    FULGOR_REQUIRE_TOOLS("lame", "ffmpeg", "rubberband");
    const double seconds = excerpt || c.realTime ? 30.0 : (c.changes ? 300.0 : 40.0);
    const double sourceSeconds = seconds * 1.15 + 10.0;
    const track ta = makeTrack(c.fmt, "deckA", sourceSeconds, 120.0, kBeatFramesA, kToneHz, kToneLevel);
    const track tb = makeTrack(c.fmt, "deckB", sourceSeconds, 126.0, kBeatFramesB, 220.0, 0.05);
    ASSERT_FALSE(ta.path.empty());
    ASSERT_FALSE(tb.path.empty());

    if (c.realTime) fulgortest::judgeByMeasuredDelays(c.name, [&] { return checkDecks(c, ta, tb, seconds); });
    else (void)checkDecks(c, ta, tb, seconds);
    if (!c.changes && c.masterRate != 1.0 && !c.bIsMaster) {
        const std::string excerptWav = wavTrack("deckA-excerpt", excerpt ? 15.0 : 40.0, kBeatFramesA, kToneHz, kToneLevel);
        const segmentFigures peer = rubberbandTone(excerptWav, c.masterRate);
        std::printf("%-24s %5.2f %5s %7s %9s %9.2f %8.1f %8.2f %5d\n", "  rubberband", peer.rate, "", "", "",
                    peer.tone.peakCents, peer.tone.strongestOtherDb, peer.dips.lowest, peer.dips.dips);
    }
}

// ---- a follower with key lock ---------------------------------------------------------------------
//
// The follower plays a held 440 Hz tone under a 126 BPM click, time-stretched to the master's 120
// BPM (0.952). It starts on the master's beat ("playSynchronized"), or 15 ms after or before it
// ("play" from a position that puts its beat there), or on the beat with the master's rate then
// set to 1.05 (the follower's stretch 1.0) and to 0.95. Its pitch must hold within 5 cents in
// every 50 ms window from 100 ms after its start, through the pull back onto the beat (and where
// its stretcher returns to the dry signal, within what the return's glide allows), and its
// level within 10 % of its median in every 5 ms window between the clicks: its beats within 2 ms
// of the master's from 2 s after its start and after each change.

namespace {

struct followerCase {
    const char* name;
    double startOffsetMs;  // its beat after the master's at its start (before: negative); NaN: synchronised
    bool changes;          // the master's rate 1.05 at 4 s, 0.95 at 8 s
};

void PrintTo(const followerCase& c, std::ostream* out) { *out << c.name; }

// Where the follower must stand so that its last beat came `offsetMs` (real) after the master's:
// within its first beat, which the read list holds after "setBeatGridInformation" moved it there.
double startPosition(const track& follower, double masterMsSinceBeat, double offsetMs, double followerRate) {
    const double beatMs = 60000.0 / 120.0;  // the master's beat, real ms, at rate 1
    const double sinceBeat = std::fmod(masterMsSinceBeat - offsetMs + beatMs, beatMs);
    return follower.firstBeatMs + sinceBeat * followerRate;
}

// Opens both tracks, A as the master with its beat grid, B with its own and following A.
bool openLinkedDecks(twoDecks& d, const track& master, double masterBpm, const track& follower, double followerBpm) {
    EXPECT_TRUE(ok(d.a.node->callAction("open", {{"path", TWAny(master.path)}})));
    EXPECT_TRUE(ok(d.b.node->callAction("open", {{"path", TWAny(follower.path)}})));
    if (!d.opened()) return false;
    EXPECT_TRUE(d.a.node->setValue("isMaster", TWAny(true)).isSuccess());
    EXPECT_TRUE(ok(d.a.node->callAction("setBeatGridInformation",
                                        {{"originalBPM", TWAny(masterBpm)}, {"firstBeatMs", TWAny(master.firstBeatMs)}})));
    EXPECT_TRUE(ok(d.b.node->callAction("setBeatGridInformation",
                                        {{"originalBPM", TWAny(followerBpm)}, {"firstBeatMs", TWAny(follower.firstBeatMs)}})));
    EXPECT_TRUE(ok(d.b.node->callAction("setNodeToSyncWith", {{"nodeId", TWAny(d.a.node->getId())}})));
    return true;
}

// What the follower's pull and stretcher do, every two blocks: at the end of which of its
// recorded output frames.
struct followerPoll {
    int64_t at;
    bool pulling;
    Fulgor::StretchState state;
};

void runPolling(twoDecks& d, double seconds, std::vector<followerPoll>& polls) {
    const Fulgor::processorInternals* in = playerNode(d.b.node).getPlayer().shared->status.process->internals;
    const auto pairs = static_cast<int64_t>(seconds * kRate / kBlock / 2);
    for (int64_t i = 0; i < pairs; i++) {
        d.run((2.0 * kBlock + 0.5) / kRate);
        polls.push_back({int64_t(d.b.left.size()), in->pullingBeat, in->stretcher->internals->state});
    }
}

// The output frames [from, to) of the polls for which `holds` is true, as spans.
template <typename Holds>
std::vector<std::pair<int64_t, int64_t>> spansWhere(const std::vector<followerPoll>& polls, Holds holds) {
    std::vector<std::pair<int64_t, int64_t>> spans;
    int64_t previous = 0;
    for (const followerPoll& p : polls) {
        if (holds(p)) {
            if (spans.empty() || spans.back().second < previous) spans.emplace_back(previous, p.at);
            spans.back().second = p.at;
        }
        previous = p.at;
    }
    return spans;
}

// The spans, each widened by `margin` output frames after it (the output the player takes from its
// stretcher lags what the stretcher has processed by up to a few hops).
std::vector<std::pair<int64_t, int64_t>> widened(std::vector<std::pair<int64_t, int64_t>> spans, int64_t margin) {
    for (auto& span : spans) span.second += margin;
    return spans;
}

// [0, end) but the spans.
std::vector<std::pair<int64_t, int64_t>> outside(const std::vector<std::pair<int64_t, int64_t>>& spans, int64_t end) {
    std::vector<std::pair<int64_t, int64_t>> rest;
    int64_t from = 0;
    for (const auto& [a, b] : spans) {
        if (a > from) rest.emplace_back(from, a);
        from = std::max(from, b);
    }
    if (from < end) rest.emplace_back(from, end);
    return rest;
}

// The worst 50 ms window's pitch in cents within the spans, from 100 ms on; NaN when no span holds
// a window.
double worstCentsWithin(const fulgortest::toneTrack& tone, const std::vector<std::pair<int64_t, int64_t>>& spans) {
    fulgortest::extremes worst;
    for (const auto& [from, to] : spans) {
        const int64_t start = std::max(from, frameAt(0.1));
        if (to - start >= int64_t(kRate / 20)) worst.add(fulgortest::worstWindowCents(tone, kToneHz, kRate, start, to, int64_t(kRate / 20)));
    }
    return worst.farthest();
}

const Fulgor::TimeStretching& stretcherOf(const deck& d) {
    return *playerNode(d.node).getPlayer().shared->status.process->internals->stretcher;
}

class FollowerKeyLock : public ::testing::TestWithParam<followerCase> {};

}  // namespace

TEST_P(FollowerKeyLock, PitchHoldsWhileThePullBringsTheBeatBack) {
    const followerCase c = GetParam();
    const double seconds = c.changes ? 12.0 : 4.0;
    const track master = makeTrack(format::wav, "deckA", seconds + 10.0, 120.0, kBeatFramesA, kToneHz, kToneLevel);
    const track follower = makeTrack(format::wav, "deckF", seconds + 10.0, 126.0, kBeatFramesB, kToneHz, kToneLevel);
    ASSERT_FALSE(master.path.empty());
    ASSERT_FALSE(follower.path.empty());

    twoDecks d;
    ASSERT_TRUE(openLinkedDecks(d, master, 120.0, follower, 126.0));
    EXPECT_TRUE(ok(d.a.node->callAction("play", {})));
    d.run(1.0);
    if (std::isnan(c.startOffsetMs)) {
        EXPECT_TRUE(ok(d.b.node->callAction("playSynchronized", {})));
    } else {
        AdvancedAudioPlayerNode& b = playerNode(d.b.node);
        b.setPosition(startPosition(follower, playerNode(d.a.node).getMsElapsedSinceLastBeat(), c.startOffsetMs,
                                    120.0 / 126.0),
                      false, false);
        EXPECT_TRUE(ok(d.b.node->callAction("play", {})));
    }
    d.a.recording = d.b.recording = true;
    std::vector<double> changesAt = {0.0};
    std::vector<followerPoll> polls;
    if (c.changes) {
        runPolling(d, 4.0, polls);
        EXPECT_TRUE(d.a.node->setValue("playbackRate", TWAny(1.05)).isSuccess());
        runPolling(d, 4.0, polls);
        EXPECT_TRUE(d.a.node->setValue("playbackRate", TWAny(0.95)).isSuccess());
        runPolling(d, 4.0, polls);
        changesAt = {0.0, 4.0, 8.0};
    } else {
        runPolling(d, seconds, polls);
    }
    EXPECT_EQ(d.a.starvedBlocks + d.b.starvedBlocks, 0) << "blocks waited for audio";

    // At 1.05 the master's tempo is the follower's own: its stretcher returns to the dry signal
    // there, gliding to its phase. The pitch is judged everywhere: within 5 cents outside those
    // returns, and through them within what the glide of a phase half a cycle off allows.
    const std::vector<float>& x = d.b.left;
    const auto end = int64_t(x.size());
    const fulgortest::toneTrack tone = fulgortest::trackTone(x, kToneHz, kRate, 0, end, int64_t(kRate / 1000));
    const auto returns = widened(spansWhere(polls, [](const followerPoll& p) { return p.state == Fulgor::StretchState::Stopping; }),
                                 frameAt(0.05));
    const double cents = worstCentsWithin(tone, outside(returns, end));
    const double returnCents = worstCentsWithin(tone, returns), glideBound = stretchtest::glideBoundCents(stretcherOf(d.b), kToneHz);
    const double change = fulgortest::largestPhaseChange(tone, frameAt(0.1), end, frameAt(0.01));
    const std::vector<int64_t> masterOnsets = fulgortest::clickOnsetsBySlope(d.a.left, kRate),
                               followerOnsets = fulgortest::clickOnsetsBySlope(x, kRate);
    double worstMs = 0;
    size_t beats = 0;
    for (size_t i = 0; i < changesAt.size(); i++) {
        const double until = i + 1 < changesAt.size() ? changesAt[i + 1] : double(end) / kRate;
        size_t counted = 0;
        worstMs = std::max(worstMs, worstOffsetMs(masterOnsets, followerOnsets, frameAt(changesAt[i] + 2.0), frameAt(until),
                                                  &counted));
        beats += counted;
    }
    // The clicks are not stretched: the level is measured between them (5 ms spare after each).
    const fulgortest::toneDips level =
        fulgortest::toneDipsBetweenClicks(x, frameAt(0.1), end, kToneHz, kRate, followerOnsets, kClickFrames + kRate / 200);
    std::printf("%-16s worst 50 ms window %+.2f cents (in %zu return(s) to dry %+.2f, its glide's bound %.2f), the "
                "phase moving by at most %.3f cycle in 10 ms, lowest 5 ms level %.3f of its median (at %.3f s), beats "
                "from 2 s on within %.2f ms (%zu beats)\n",
                c.name, cents, returns.size(), returnCents, glideBound, change, level.lowest, level.lowestAtSeconds,
                worstMs, beats);
    EXPECT_LT(std::fabs(cents), 5.0);
    if (!returns.empty()) {
        EXPECT_LT(std::fabs(returnCents), glideBound);
    }
    EXPECT_LT(change, 0.05);
    EXPECT_GT(level.lowest, 0.9) << "the tone's level through the pull, at " << level.lowestAtSeconds << " s";
    EXPECT_LE(worstMs, 2.0);
    EXPECT_GE(beats, size_t(3 * changesAt.size()));
}

INSTANTIATE_TEST_SUITE_P(Starts, FollowerKeyLock,
                         ::testing::Values(followerCase{"on_the_beat", std::nan(""), false},
                                           followerCase{"late_15ms", 15.0, false},
                                           followerCase{"early_15ms", -15.0, false},
                                           followerCase{"master_changes", std::nan(""), true}),
                         [](const ::testing::TestParamInfo<followerCase>& p) { return std::string(p.param.name); });

// ---- a follower with key lock at its master's tempo ------------------------------------------------
//
// The follower's own tempo is its master's (126 BPM both, or 120 BPM at rate 1.05), so its
// stretcher passes the input through. Started 15 ms late, the pull nudges the stretcher from 1
// and back to exactly 1: its pitch holds within 5 cents during the pull, and once the pull is over
// the stretcher glides back to the dry signal (the tone within what a glide of a phase half a
// cycle off allows, its phase moving by at most 0.05 cycle in any 10 ms) and passes it through
// within a quarter of a second, at a rate of exactly 1; the beats stay
// within 2 ms of the master's from 2 s on.
TEST(FollowerKeyLockAtItsMastersTempo, LeavesTheStretcherOnceThePullIsOver) {
    struct unityCase {
        const char* name;
        const char* masterTrack;
        double masterBpm;
        int masterBeatFrames;
        double masterRate;
    };
    const unityCase cases[] = {{"same tempo", "deckF", 126.0, kBeatFramesB, 1.0},
                               {"master at 1.05", "deckA", 120.0, kBeatFramesA, 1.05}};
    for (const unityCase& c : cases) {
        SCOPED_TRACE(c.name);
        const track master = makeTrack(format::wav, c.masterTrack, 14.0, c.masterBpm, c.masterBeatFrames, kToneHz, kToneLevel);
        const track follower = makeTrack(format::wav, "deckF", 14.0, 126.0, kBeatFramesB, kToneHz, kToneLevel);
        ASSERT_FALSE(master.path.empty());
        ASSERT_FALSE(follower.path.empty());
        twoDecks d;
        ASSERT_TRUE(openLinkedDecks(d, master, c.masterBpm, follower, 126.0));
        EXPECT_TRUE(d.a.node->setValue("playbackRate", TWAny(c.masterRate)).isSuccess());
        EXPECT_TRUE(ok(d.a.node->callAction("play", {})));
        d.run(1.0);
        // Its last beat 15 ms after the master's: the beat lasts 60000 / 126 ms for both.
        const double beatMs = 60000.0 / 126.0, offsetMs = 15.0;
        const double sinceBeat = std::fmod(playerNode(d.a.node).getMsElapsedSinceLastBeat() - offsetMs + beatMs, beatMs);
        playerNode(d.b.node).setPosition(follower.firstBeatMs + sinceBeat, false, false);
        EXPECT_TRUE(ok(d.b.node->callAction("play", {})));
        d.a.recording = d.b.recording = true;

        // The pull may start again after the stretcher has left (the master's own stretch sounds up
        // to 0.3 ms off its beat), and each takes the stretcher up again.
        std::vector<followerPoll> polls;
        runPolling(d, 6.0, polls);
        EXPECT_EQ(d.a.starvedBlocks + d.b.starvedBlocks, 0) << "blocks waited for audio";
        const auto pulls = spansWhere(polls, [](const followerPoll& p) { return p.pulling; });
        const auto stretched = spansWhere(polls, [](const followerPoll& p) { return p.state != Fulgor::StretchState::PassThrough; });
        const auto returns = spansWhere(polls, [](const followerPoll& p) { return p.state == Fulgor::StretchState::Stopping; });
        ASSERT_FALSE(stretched.empty()) << "the pull never took the stretcher up";
        ASSERT_FALSE(pulls.empty()) << "no pull";

        const std::vector<float>& x = d.b.left;
        const auto end = int64_t(x.size());
        const fulgortest::toneTrack tone = fulgortest::trackTone(x, kToneHz, kRate, 0, end, int64_t(kRate / 1000));
        // The pitch is judged through the whole run: within 5 cents outside the returns to the dry
        // signal (the pulls among it), through them within what their glide allows.
        const auto returnSpans = widened(returns, frameAt(0.05));
        const double cents = worstCentsWithin(tone, outside(returnSpans, end));
        const double pullCents = worstCentsWithin(tone, pulls);
        const double returnCents = worstCentsWithin(tone, returnSpans), glideBound = stretchtest::glideBoundCents(stretcherOf(d.b), kToneHz);
        const double change = fulgortest::largestPhaseChange(tone, frameAt(0.1), end, frameAt(0.01));
        // The first poll that found the stretcher passing its input through for good.
        const auto last = std::find_if(polls.rbegin(), polls.rend(), [](const followerPoll& p) {
            return p.state != Fulgor::StretchState::PassThrough;
        });
        const int64_t pullOver = pulls.back().second;
        const double backMs = last == polls.rbegin() ? 1e300 : 1000.0 * double((last - 1)->at - pullOver) / kRate;
        const std::vector<int64_t> masterOnsets = fulgortest::clickOnsetsBySlope(d.a.left, kRate),
                                   followerOnsets = fulgortest::clickOnsetsBySlope(x, kRate);
        size_t beats = 0;
        const double worstMs = worstOffsetMs(masterOnsets, followerOnsets, frameAt(2.0), end, &beats);
        std::printf("%-16s %zu pull(s), the last over after %.2f s; worst 50 ms window %+.2f cents (in the pulls "
                    "%+.2f, in the %zu return(s) to dry %+.2f, their glide's bound %.2f); pass-through %.0f ms after "
                    "it (-1: never); the phase moving by at most %.3f cycle in 10 ms; beats from 2 s on within %.2f "
                    "ms (%zu beats)\n",
                    c.name, pulls.size(), double(pullOver) / kRate, cents, pullCents, returns.size(), returnCents,
                    glideBound, backMs < 1e300 ? backMs : -1.0, change, worstMs, beats);
        EXPECT_LT(std::fabs(cents), 5.0);
        EXPECT_LT(std::fabs(pullCents), 5.0);
        EXPECT_LT(std::fabs(returnCents), glideBound);
        EXPECT_LT(backMs, 250.0) << "the stretcher passes the input through";
        EXPECT_EQ(playerNode(d.b.node).getPlayer().shared->status.process->internals->stretcher->rate.load(), 1.0f);
        EXPECT_LT(change, 0.05);
        EXPECT_LE(worstMs, 2.0);
        EXPECT_GE(beats, size_t(3));
    }
}

// The table; under the sanitizers the rows marked for the excerpt.
std::vector<syncCase> syncCases() {
    const std::vector<syncCase> all = {
        // A master at 0.9, 1.0, 1.1, changed to 1.05 and then 0.95 mid-play: 5 minutes each.
        syncCase{"wav_Afirst_0_9", format::wav, true, false, 0.9, true, false},
        syncCase{"wav_Afirst_1_0", format::wav, true, false, 1.0, true, true},
        syncCase{"wav_Afirst_1_1", format::wav, true, false, 1.1, true, false},
        syncCase{"wav_Bfirst_0_9", format::wav, false, false, 0.9, true, false},
        syncCase{"wav_Bfirst_1_0", format::wav, false, false, 1.0, true, false},
        syncCase{"wav_Bfirst_1_1", format::wav, false, false, 1.1, true, false},
        syncCase{"mp3_Afirst_0_9", format::mp3, true, false, 0.9, true, false},
        syncCase{"mp3_Afirst_1_0", format::mp3, true, false, 1.0, true, false},
        syncCase{"mp3_Afirst_1_1", format::mp3, true, false, 1.1, true, false},
        syncCase{"mp3_Bfirst_0_9", format::mp3, false, false, 0.9, true, true},
        syncCase{"mp3_Bfirst_1_0", format::mp3, false, false, 1.0, true, false},
        syncCase{"mp3_Bfirst_1_1", format::mp3, false, false, 1.1, true, false},
        // The linking node is the master: B gives its tempo and beat to A.
        syncCase{"wav_Bmaster_Afirst_1_0", format::wav, true, true, 1.0, true, false},
        syncCase{"wav_Bmaster_Bfirst_1_0", format::wav, false, true, 1.0, true, true},
        // A host at real-time pace: a read that comes late starves the decks.
        syncCase{"mp3_Bfirst_1_0_real_time", format::mp3, false, false, 1.0, true, true, true},
        // A held tone under the click, the master stretched from the start: 40 s.
        syncCase{"tone_0_80", format::wav, true, false, 0.8, false, true},
        syncCase{"tone_0_95", format::wav, false, false, 0.95, false, false},
        syncCase{"tone_1_05", format::wav, true, false, 1.05, false, false},
        syncCase{"tone_1_25", format::wav, false, false, 1.25, false, false}};
    if (!fulgortest::sanitizedBuild()) return all;
    std::vector<syncCase> excerpt;
    for (const syncCase& c : all)
        if (c.inExcerpt) excerpt.push_back(c);
    return excerpt;
}

INSTANTIATE_TEST_SUITE_P(Decks, PlayerNodeSync, ::testing::ValuesIn(syncCases()),
                         [](const ::testing::TestParamInfo<syncCase>& p) { return std::string(p.param.name); });
