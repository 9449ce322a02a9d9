// see AutomaticVocalPitchCorrection.h
//
// Implementation notes
// - Input rings: 32768 samples per channel plus a 512-sample mirror of the first 512, so a grain
//   reads up to 512 samples from any position without wrapping. The write position advances by
//   each chunk (at most 128 frames); positions are 15-bit.
// - A block is cut into chunks of at most 128 frames. Each chunk: the detector analyses it; the
//   read limit becomes the write position less 16; the chunk enters the rings; active grains
//   continue into the output accumulators; then, while the next grain is due within the chunk,
//   the control update runs (once per chunk, on the fresh analysis) and a grain starts.
// - Grains: 8 slots, taken in turn (a still active grain in the next slot is replaced). A grain
//   of the input period P' reads 2 P' samples under a Hann window; its start moves 2 P' ahead of
//   the previous one, then back by whole periods until it is no later than the read limit, so
//   consecutive grains stay pitch-synchronous. Grains start one grain spacing apart: P scaled by
//   2^(correction / 12), which moves the pitch by -correction semitones.
// - Safety bounds: the input period stays within 8..kMaxPeriod samples and the spacing within
//   8..4 kMaxPeriod, whatever the detector says (a value that is not finite falls back to 256),
//   so the grain loop ends within a fixed number of grains per chunk and no grain reads beyond
//   the ring's signed 15-bit distance.
#include "voice/AutomaticVocalPitchCorrection.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "effects/EffectClamp.h"
#include "foundation/SampleOps.h"
#include "voice/HanningWindow.h"
#include "voice/PitchDetector.h"
#include "voice/TunerScale.h"

namespace Fulgor {

namespace {

constexpr int kRingSize = 32768;
constexpr int kRingMask = kRingSize - 1;
constexpr int kMirror = 512;
constexpr int kChunk = 128;
constexpr int kBlockPad = 160;  // a chunk plus one vector block of window padding
constexpr int kGrainSlots = 8;
constexpr int kReadMargin = 16;  // grains read at least this far behind the newest input
constexpr float kMinPeriod = 8.0f;
constexpr float kMaxPeriod = 8192.0f;  // 2 periods stay inside the ring's signed distance
constexpr float kFallbackPeriod = 256.0f;
constexpr int kMaxGrainsPerChunk = kChunk / 8 + 2;  // spacing is at least 8 samples
constexpr unsigned int kMinRate = 8000, kMaxRate = 384000;
constexpr float kSettlingSeconds = 0.05f;  // a voiced note is held from this age on
static_assert(2 * kMaxPeriod <= kRingSize / 2, "a grain must stay within the signed ring distance");
static_assert(kChunk <= kMirror, "a chunk read must fit the mirror");

struct grain {
    hanning window;
    bool active;
    int readPosition;
    int length;
    int played;
};

float holdFor(int noteHold) { return noteHold == 1 ? 0.75f : noteHold == 2 ? 1.2f : 0.55f; }

float speedValueFor(int speed) { return speed == 0 ? 0.3f : speed == 1 ? 0.5f : 1.0f; }

void rangeFor(int range, float& low, float& high) {
    static constexpr float kLimits[5][2] = {{40, 3000}, {40, 350}, {100, 600}, {150, 1400}, {200, 3000}};
    const int r = (range >= 1 && range <= 4) ? range : 0;
    low = kLimits[r][0];
    high = kLimits[r][1];
}

float saneLength(float value, float lowest, float highest) {
    return std::isfinite(value) ? std::clamp(value, lowest, highest) : kFallbackPeriod;
}

}  // namespace

struct tunerInternals {
    float ring[2][kRingSize + kMirror];
    float window[kBlockPad];
    float accumulator[2][kBlockPad];
    grain grains[kGrainSlots];
    pitchd detector;

    float target, speedCoefficient, correction, lastNote, timeToNextGrain, grainSpacing, inputPeriod;
    float aOffset, readPosition, smoothedNote, speedValue, lowHz, highHz, slowNote, holdThreshold;
    int octaveJumps, writePosition, readLimit, nextGrain, grainCount;
    bool newAnalysis;
    // A voiced note settles before its target is held (see settled()).
    bool noteSettled;
    float settlingSeconds, chunkSeconds;
    int scaleSeen, rangeSeen, speedSeen, noteHoldSeen;
    std::atomic<bool> custom[12];
    float frequencyOfASeen;
    unsigned int samplerateSeen;

    void clearAll(unsigned int rate);
    void clearAudio(unsigned int rate);
    void pickUpParameters(AutomaticVocalPitchCorrection& owner);
    void writeChunk(const float* input, int frames, bool stereo);
    void runGrains(int frames, bool stereo);
    void update();
    bool updateOctave(float& note);
    bool settled();
    float nearestAllowed(float note) const;
    float targetFor(float note);
    void startGrain(grain& g);
    void play(grain& g, int offset, int frames, bool stereo);
    unsigned int customPitchClasses() const;
};

void tunerInternals::clearAll(unsigned int rate) {
    for (std::atomic<bool>& flag : custom) flag.store(false, std::memory_order_relaxed);
    target = speedCoefficient = correction = lastNote = timeToNextGrain = 0.0f;
    aOffset = readPosition = smoothedNote = speedValue = slowNote = holdThreshold = 0.0f;
    octaveJumps = nextGrain = grainCount = 0;
    newAnalysis = false;
    noteSettled = false;
    settlingSeconds = chunkSeconds = 0.0f;
    scaleSeen = rangeSeen = speedSeen = noteHoldSeen = 0;
    frequencyOfASeen = 0.0f;
    inputPeriod = grainSpacing = 100.0f;
    lowHz = 40.0f;
    highHz = 3000.0f;
    std::fill_n(window, kBlockPad, 0.0f);
    clearAudio(rate);
    samplerateSeen = 0;  // the next process picks up every parameter
    setfrange(&detector, lowHz, highHz);
}

// Rings, grains and detector start afresh at a sample rate; the custom scale stays.
void tunerInternals::clearAudio(unsigned int rate) {
    writePosition = readLimit = 0;
    readPosition = 0.0f;
    nextGrain = grainCount = 0;
    timeToNextGrain = 0.0f;
    for (grain& g : grains) g = grain{};
    for (float* channel : ring) std::fill_n(channel, kRingSize + kMirror, 0.0f);
    init(&detector, static_cast<float>(rate));
}

void tunerInternals::pickUpParameters(AutomaticVocalPitchCorrection& owner) {
    const int scale = owner.scale.load();
    scaleSeen = std::clamp(scale, static_cast<int>(TunerScaleChromatic), static_cast<int>(TunerScaleCustom));
    if (scaleSeen != scale) owner.scale.writeBack(scale, scaleSeen);

    const unsigned int rateSet = owner.samplerate.load();
    const unsigned int rate = std::clamp(rateSet, kMinRate, kMaxRate);
    if (rate != rateSet) owner.samplerate.writeBack(rateSet, rate);
    // Compared after clamping: a bus rate out of range must not restart the corrector each block.
    const bool rateChanged = rate != samplerateSeen;
    if (rateChanged) {
        samplerateSeen = rate;
        clearAudio(rate);
    }

    const int noteHold = owner.noteHold.load();
    if (rateChanged || noteHold != noteHoldSeen) {
        noteHoldSeen = noteHold;
        holdThreshold = holdFor(noteHold);
    }
    const int speed = owner.speed.load();
    if (rateChanged || speed != speedSeen) {
        speedSeen = speed;
        speedValue = speedValueFor(speed);
        speedCoefficient = 1.0f - std::pow((1.0f - speedValue) * 0.9f, 8820.0f / static_cast<float>(rate));
    }
    const int range = owner.range.load();
    if (rateChanged || range != rangeSeen) {
        rangeSeen = range;
        rangeFor(range, lowHz, highHz);
        setfrange(&detector, lowHz, highHz);
    }
    if (rateChanged || owner.frequencyOfA.load() != frequencyOfASeen) {
        frequencyOfASeen = clampOr(owner.frequencyOfA, 410.0f, 470.0f, 440.0f);
        aOffset = 12.0f * std::log2(frequencyOfASeen / 440.0f);
    }
}

void tunerInternals::writeChunk(const float* input, int frames, bool stereo) {
    const int channels = stereo ? 2 : 1;
    for (int c = 0; c < channels; ++c) {
        float* r = ring[c];
        for (int i = 0; i < frames; ++i) {
            const float x = input[i * channels + c];
            const int at = (writePosition + i) & kRingMask;
            r[at] = AudioOrSilence(x);  // grains read the ring long after
            if (at < kMirror) r[kRingSize + at] = r[at];
        }
    }
    writePosition = (writePosition + frames) & kRingMask;
}

unsigned int tunerInternals::customPitchClasses() const {
    unsigned int set = 0;
    for (int k = 0; k < 12; ++k) set |= static_cast<unsigned int>(custom[k].load(std::memory_order_relaxed)) << k;
    return set;
}

// An octave slip of the detector is undone for up to 48 consecutive chunks; the frequency is
// halved or doubled from the detector's own lag, so a held pitch is not halved again each chunk.
bool tunerInternals::updateOctave(float& note) {
    const float jump = note - lastNote;
    // While a note settles, an octave jump corrects a first reading taken an octave off.
    if (noteSettled && std::fabs(jump) > 11.5f && std::fabs(jump) < 12.5f) {
        if (octaveJumps <= 48) {
            const float base = detector.decimatedRate / detector.lag;
            note += jump > 0.0f ? -12.0f : 12.0f;
            detector.frequency = jump > 0.0f ? 0.5f * base : 2.0f * base;
        }
        ++octaveJumps;
    } else {
        octaveJumps = 0;
    }
    lastNote = note;
    return detector.voiced;
}

// A new voiced note is read first from difference functions that still hold what came before
// it (silence, another note): over its first few tens of milliseconds the reading moves by a
// quarter of a semitone or more, or names the octave below, and the hold would keep whatever
// note such a reading was nearest to for as long as the voice stays within the hold threshold of
// it. So for its first kSettlingSeconds a note is not held: the smoothed note and the slow
// average follow the reading, the target is the allowed note nearest to it and an octave jump
// is taken as a correction. The hold then starts from the settled reading.
bool tunerInternals::settled() {
    if (!noteSettled) {
        settlingSeconds += chunkSeconds;
        noteSettled = settlingSeconds >= kSettlingSeconds;
    }
    return noteSettled;
}

float tunerInternals::nearestAllowed(float note) const {
    const unsigned int pitchClasses = scaleSeen == TunerScaleCustom ? customPitchClasses() : scalePitchClasses(scaleSeen);
    return static_cast<float>(nearestAllowedNote(note, pitchClasses));
}

// The note to pull towards: the scale's nearest note to the smoothed sung note, unless the
// slow average still lies within the hold threshold of the current target.
float tunerInternals::targetFor(float sung) {
    if (smoothedNote > 0.0f && std::fabs(sung - smoothedNote) < 1.5f) smoothedNote += 0.25f * (sung - smoothedNote);
    else smoothedNote = sung;
    const float candidate = nearestAllowed(smoothedNote);
    // Across a gap of the scale (C to D in C major) a voice halfway between is a semitone from
    // both notes: the hold grows by the part of the gap beyond a semitone (at most 1, to at most
    // 2 semitones), so such a voice stays on its note. A step to the neighbouring semitone is
    // held only by the threshold itself: a voice that moves from E to F is followed to F.
    const float gap = std::fabs(candidate - target);
    const float hold = std::min(holdThreshold + std::clamp(gap - 1.0f, 0.0f, 1.0f), 2.0f);
    slowNote = slowNote == 0.0f ? sung : slowNote + 0.2f * (sung - slowNote);
    if (!(std::fabs(slowNote - target) < hold)) target = candidate;
    return target;
}

void tunerInternals::update() {
    if (!newAnalysis) return;
    newAnalysis = false;
    getperiod(&detector);
    float note = detector.note;
    if (!updateOctave(note)) {
        if (!(inputPeriod >= 128.0f && inputPeriod <= 400.0f)) inputPeriod = kFallbackPeriod;
        grainSpacing = inputPeriod;
        correction = smoothedNote = slowNote = 0.0f;
        noteSettled = false;
        settlingSeconds = 0.0f;
        return;
    }
    const float sung = note - aOffset;
    float goal;
    if (settled()) {
        goal = targetFor(sung);
    } else {
        smoothedNote = slowNote = sung;
        goal = target = nearestAllowed(sung);
    }
    correction += (sung - goal - correction) * speedCoefficient;
    if (!std::isfinite(correction)) correction = 0.0f;
    inputPeriod = saneLength(static_cast<float>(samplerateSeen) / detector.frequency, kMinPeriod, kMaxPeriod);
    grainSpacing = saneLength(std::exp2(correction / 12.0f) * inputPeriod, kMinPeriod, 4.0f * kMaxPeriod);
}

void tunerInternals::startGrain(grain& g) {
    g.active = true;
    g.played = 0;
    ++grainCount;
    const float period = (inputPeriod < kMinPeriod || !std::isfinite(inputPeriod)) ? kFallbackPeriod
                                                                                   : std::min(inputPeriod, kMaxPeriod);
    g.length = static_cast<int>(2.0f * period);
    // Two periods on from the last grain, then back by whole periods to the read limit.
    float r = std::fmod(readPosition + 2.0f * period, static_cast<float>(kRingSize));
    float distance = static_cast<float>(readLimit) - r;  // negative: r is ahead of the limit
    if (distance >= kRingSize / 2) distance -= kRingSize;
    if (distance < -kRingSize / 2) distance += kRingSize;
    if (distance < 0.0f) r -= std::ceil(-distance / period) * period;
    if (r < 0.0f) r += kRingSize;
    readPosition = r;
    const float start = std::floor(r);
    g.readPosition = static_cast<int>(start) & kRingMask;
    init(&g.window, 2.0f * period, 1.0f, r - start);
}

void tunerInternals::play(grain& g, int offset, int frames, bool stereo) {
    const int wanted = std::min(frames - offset, g.length - g.played);
    const int got = generate(&g.window, window, wanted);
    const int channels = stereo ? 2 : 1;
    for (int c = 0; c < channels; ++c) {
        const float* source = ring[c] + g.readPosition;
        float* out = accumulator[c] + offset;
        for (int i = 0; i < got; ++i) out[i] += window[i] * source[i];
    }
    g.readPosition = (g.readPosition + got) & kRingMask;
    g.played += got;
    if (got < wanted || g.played >= g.length) g.active = false;
}

void tunerInternals::runGrains(int frames, bool stereo) {
    for (float* channel : accumulator) std::fill_n(channel, kBlockPad, 0.0f);
    for (grain& g : grains)
        if (g.active) play(g, 0, frames, stereo);
    for (int started = 0; started < kMaxGrainsPerChunk; ++started) {
        update();
        if (timeToNextGrain > static_cast<float>(frames)) break;
        grain& g = grains[nextGrain];
        nextGrain = (nextGrain + 1) % kGrainSlots;
        startGrain(g);
        const int offset = static_cast<int>(timeToNextGrain);
        timeToNextGrain += grainSpacing;
        if (offset < frames) play(g, std::max(offset, 0), frames, stereo);
    }
    timeToNextGrain = std::max(timeToNextGrain - static_cast<float>(frames), 0.0f);
}

AutomaticVocalPitchCorrection::AutomaticVocalPitchCorrection() : internals(std::make_unique<tunerInternals>()) {
    reset();
}

AutomaticVocalPitchCorrection::~AutomaticVocalPitchCorrection() = default;

void AutomaticVocalPitchCorrection::reset() {
    scale = TunerScaleChromatic;
    range = TunerRangeWide;
    speed = TunerSpeedExtreme;
    noteHold = 1;
    internals->clearAll(std::clamp(samplerate.load(), kMinRate, kMaxRate));
}

void AutomaticVocalPitchCorrection::setCustomScaleNote(unsigned char note, bool on) {
    internals->custom[note % 12].store(on, std::memory_order_relaxed);
}

bool AutomaticVocalPitchCorrection::getCustomScaleNote(unsigned char note) const {
    return internals->custom[note % 12].load(std::memory_order_relaxed);
}

void AutomaticVocalPitchCorrection::process(const float* input, float* output, bool stereo,
                                            unsigned int numberOfFrames) {
    tunerInternals& s = *internals;
    s.pickUpParameters(*this);
    const int channels = stereo ? 2 : 1;
    for (unsigned int done = 0; done < numberOfFrames;) {
        const int frames = static_cast<int>(std::min<unsigned int>(numberOfFrames - done, kChunk));
        const float* in = input + static_cast<size_t>(done) * channels;
        if (stereo) analyze_interleaved(&s.detector, in, frames);
        else analyze(&s.detector, in, frames);
        s.newAnalysis = true;
        s.chunkSeconds = static_cast<float>(frames) / static_cast<float>(s.samplerateSeen);
        s.readLimit = (s.writePosition - kReadMargin) & kRingMask;
        s.writeChunk(in, frames, stereo);
        s.runGrains(frames, stereo);
        float* out = output + static_cast<size_t>(done) * channels;
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i) out[i * channels + c] = s.accumulator[c][i];
        done += static_cast<unsigned int>(frames);
    }
}

}  // namespace Fulgor
