// see StretchFrame.h
//
// IMPLEMENTATION NOTES
// - Phases are in cycles (the frequency-domain stage runs with valueOfPi 0.5, polar form). The
//   accumulated synthesis phases are kept to their fractional part: whole cycles change nothing,
//   and an ever-growing float would lose the fraction after a few minutes.
// - Drift: the sum over frames of (u - ideal hop), each at the rate of its frame, less what an
//   aligned start owes. The next hop is pulled back by drift x driftScale, so the output stays
//   within a few frames of input / rate through any changes of rate.
// - The way back to the dry input (stopping): a hop pays back the drift beyond the kept band;
//   every frame then glides the phases toward the analysis (PhaseGlide.h) until they are the
//   analysis phases; the frames from there stand for their input slices and are synthesised from
//   them; once N / hop of them overlap, the output is the input and the dry input takes over in a
//   crossfade.
// - A held tone's phase runs on unbroken from the first output frame: the first frame after a
//   restart is analysed where the dry start it blends with stands, and every later one propagates
//   from it (unless a transient or silence resets its bins).
// - With midSide the frequency-domain input and the captured start frames hold (L + R, L - R);
//   synthesis converts back, and the dry blends take half of each.
// - Transients: the frame that starts one marks the bins it brings (their level rose by 3 dB),
//   and that frame and the ones that carry it on reset only those bins, turned so that the
//   transient's onset sounds at its stretched time; every other bin keeps propagating. After a
//   restart or silence every bin resets.
#include "stretch/StretchFrame.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/SampleOps.h"
#include "player/AudiobufferPool.h"
#include "stretch/PhaseGlide.h"
#include "stretch/PhaseLocking.h"

namespace Fulgor {

namespace {

constexpr float kValueOfPi = 0.5f;           // phases in cycles
constexpr int kCounterFloor = -1000000;      // idle counters stop here instead of overflowing
// A frame is a transient candidate when the detector's share exceeds kTransientShare and it is
// flagged as a transient or rose by more than kTransientRise over the previous frame's share.
constexpr float kTransientShare = 0.35f;
constexpr float kTransientRise = 1.1f;
constexpr float kTransientHoldoffSeconds = 0.15f;  // no new reset this soon after one
// ...unless this onset is clearly stronger than the one that started the hold-off: its share is
// higher by 0.1 (and above 0.6), or, once that one has left the window, it is 12 dB louder (while
// it is still in the window its own later frames may be much louder: it entered where the window
// is near zero). A third of noise bins rise by 3 dB from one frame to the next, so over a noise
// floor the share crosses 0.35 now and then, and a faint step reads as a transient of a high
// share; neither must hide the beat that follows.
constexpr float kStrongerShare = 0.6f;
constexpr float kStrongerBy = 0.1f;
constexpr float kLouderLevel = 4.0f;
// The previous hop is kept while the drift stays within about kDriftKept output frames (a
// quarter of a millisecond at 44.1 kHz): while the target hop differs from it by less than the
// share of that the next hop would pay back (fewer than 5 frames with hops of N/4 at 44.1 or 48
// kHz). A fixed number of frames would let the drift wander the further the smaller the share,
// a millisecond and more at rates below 0.5. A target beyond that but within kHopStepWithin is
// approached by a third of the way, at least a frame: a hop that moves by one frame at most lags
// the drift it pays while the drift goes on growing (a start's drift of a few hundred frames
// swings around for a second), and one that moves further than the frame or two that a steady
// rate needs spreads a transient's copies in the frames that reset it (their hops place them).
constexpr double kDriftKept = 12.0;
constexpr int kHopStepWithin = 20;
constexpr int kHopStepShare = 3;
constexpr int kOutputSlack = 512;  // bytes past a synthesised frame for the vector loops


// A mid/side frame (M, S) as the stereo frame (M + S, M - S).
void midSideFrameToStereo(float& l, float& r) {
    const float mid = l, side = r;
    l = mid + side;
    r = mid - side;
}

// A bin whose level rose by this much since the previous frame is one that a starting transient
// brings; a steady component under it stays below.
constexpr float kRisingLevel = 1.41253754f;  // +3 dB in amplitude

// Every bin's |left| + |right| in the frame.
void measureLevels(const AnalysisSpectrum& a, int bins, float* levels) {
    for (int k = 0; k < bins; ++k) levels[k] = std::fabs(a.magnitudeLeft[k]) + std::fabs(a.magnitudeRight[k]);
}

// Marks the bins a starting transient brings; a region resets when its peak bin is marked.
void markTransientBins(const stretchInternals& s, const float* levels, const float* previous, uint8_t* bins) {
    const int half = s.fftSize / 2;
    for (int k = 0; k < half; ++k) bins[k] = levels[k] >= kRisingLevel * previous[k] ? 1 : 0;
}

// A transient is placed by its onset: the boundary between blocks of kOnsetBlockFrames where the
// level over the kOnsetSpanBlocks blocks after it rises most over the level over those before it.
// The level is that of the first differences, which bring an attack out over a steady low
// background (a bass, a held chord) whose own swings would read as rises.
constexpr int kOnsetSpanBlocks = 8;   // 64 frames, 1.5 ms at 44.1 kHz
constexpr double kOnsetFloor = 1e-4;  // of the frame's mean block level: keeps a rise out of silence finite

// The energy of the first differences of the frame's input, all pairs and channels, in blocks.
void measureOnsetBlocks(const stretchInternals& s, float* blocks) {
    std::fill(blocks, blocks + s.fftSize / kOnsetBlockFrames, 0.0f);
    for (int p = 0; p < s.stereoPairs; ++p) {
        float lastLeft = 0.0f, lastRight = 0.0f;
        visitSlice(s.frequencyDomain->inputList, p, s.fftSize, [&](const float* x, int offset, int length) {
            if (offset == 0) {
                lastLeft = x[0];
                lastRight = x[1];
            }
            for (int f = 0; f < length; ++f) {
                const float left = x[2 * f] - lastLeft, right = x[2 * f + 1] - lastRight;
                lastLeft = x[2 * f];
                lastRight = x[2 * f + 1];
                blocks[(offset + f) / kOnsetBlockFrames] += left * left + right * right;
            }
        });
    }
}

// Sets transientOffset to where the frame's level rises most, in frames from the window's centre.
// False when it falls somewhere by more than twice the decibels it rises by there: the frame holds
// the end of a sound, whose spectrum spreads as it stops (the detector reads that as rising bins),
// and nothing that starts.
bool findOnset(stretchInternals& s) {
    float* blocks = s.onsetBlocks.get();
    measureOnsetBlocks(s, blocks);
    const int count = s.fftSize / kOnsetBlockFrames;
    double total = 0.0;
    for (int b = 0; b < count; ++b) total += double(blocks[b]);
    const double floor = kOnsetFloor * total / count + 1e-30;
    double before = 0.0, after = 0.0;
    for (int b = 0; b < std::min(kOnsetSpanBlocks, count); ++b) after += double(blocks[b]);
    int onset = 0;
    double steepestRise = 0.0, steepestFall = 1.0;
    for (int b = 1; b < count; ++b) {
        before += double(blocks[b - 1]);
        if (b > kOnsetSpanBlocks) before -= double(blocks[b - 1 - kOnsetSpanBlocks]);
        after -= double(blocks[b - 1]);
        if (b + kOnsetSpanBlocks <= count) after += double(blocks[b + kOnsetSpanBlocks - 1]);
        const double rise = (after / std::min(count - b, kOnsetSpanBlocks) + floor) /
                            (before / std::min(b, kOnsetSpanBlocks) + floor);
        steepestFall = std::max(steepestFall, 1.0 / rise);
        if (rise > steepestRise) {
            steepestRise = rise;
            onset = b;
        }
    }
    s.transientOffset = double(onset * kOnsetBlockFrames - s.fftSize / 2);
    return steepestRise * steepestRise >= steepestFall;
}


// Blends the current slice of the input (dry) into the element's output (wet), pair by pair.
void crossFade(const stretchInternals& s, AudiopointerlistElement* element, float step, float dryStart,
               float wetStart) {
    const int frames = element->lastFrame - element->firstFrame;
    for (int p = 0; p < s.stereoPairs; ++p) {
        float* out = static_cast<float*>(element->buffers[p]) + 2 * element->firstFrame;
        float wet = wetStart;
        // Mid/side dry frames (M, S) stand for (M + S, M - S): half of each.
        float dryGain = s.midSide ? dryStart * 0.5f : dryStart;
        const float dryStep = s.midSide ? step * 0.5f : step;
        visitSlice(s.frequencyDomain->inputList, p, frames, [&](const float* dry, int offset, int length) {
            for (int f = 0; f < length; ++f) {
                float l = dry[2 * f], r = dry[2 * f + 1];
                if (s.midSide) midSideFrameToStereo(l, r);
                float* o = out + 2 * (offset + f);
                o[0] = o[0] * wet + l * dryGain;
                o[1] = o[1] * wet + r * dryGain;
                wet += step;
                dryGain -= dryStep;
            }
        });
    }
}

// Replaces the element's frames by the first u frames of the input slice (dry, rate 1).
void copyDrySlice(const stretchInternals& s, AudiopointerlistElement* element) {
    AudiopointerList* input = s.frequencyDomain->inputList;
    const int frames = element->lastFrame - element->firstFrame;
    for (int p = 0; p < s.stereoPairs; ++p) {
        float* out = static_cast<float*>(element->buffers[p]) + 2 * element->firstFrame;
        const int written = copySliceFrames(input, p, out, frames);
        if (s.midSide) MidSideToStereo(out, out, static_cast<unsigned int>(written));
    }
}

void captureStartFrames(stretchInternals& s) {
    AudiopointerList* input = s.frequencyDomain->inputList;
    const int n = s.fftSize;
    if (!input->makeSlice(0, n)) return;
    for (int p = 0; p < s.stereoPairs; ++p) {
        float* store = s.pairBuffers[size_t(p)].startFrames.get();
        const int copied = copySliceFrames(input, p, store, n);
        if (copied < n) std::memset(store + 2 * copied, 0, static_cast<size_t>(n - copied) * 8);
    }
}

bool takeOutputBuffers(const stretchInternals& s, AudiopointerlistElement& element, int hop) {
    for (int p = 0; p < s.stereoPairs; ++p) {
        element.buffers[p] = AudiobufferPool::getBuffer(static_cast<unsigned int>(hop) * 8 + kOutputSlack);
        if (element.buffers[p] == nullptr) {
            releaseBuffers(&element, p);
            return false;
        }
    }
    return true;
}

// ---- the overlap-add's level -------------------------------------------------------------------
//
// Overlapping frames add up to the level of the spectra they were synthesised from only where they
// agree: a partial, locked to its peak, does; what goes on bin by bin (noise, cymbals, a
// transient's spread) agrees the less the further apart in the input the frames that overlap in
// the output lie (rate 2), and the more its phases advance (a shift up). Each hop is therefore
// held to the power of the frames that overlap in it: per output frame, the power of a frame's
// spectrum (Parseval) spread over its synthesis window as the overlap-add spreads the frame, summed
// over the frames that reach the hop, against the power the hop sounds; both are smoothed over
// kLevelSeconds, and the square root of their ratio, within kLevelMost either way, is the gain
// they ask for; each hop steps towards it by at most kLevelStepDb, in a ramp from the last hop's
// gain. A frame that agrees with its neighbours sounds its power already (a tone's gain stays
// within 0.01 dB of 1). Silence says nothing: a hop that a frame near silence reaches (a silent
// one, or one whose analysis window held some of the silence) leaves both energies as they were.
// The frames around a silence hold their music at one end and sound it there, where the spread
// puts it in their middles: after one, alone they set the gain to +3 dB, then -1.6 dB on noise;
// before one, they move it by up to 0.13 dB, and once a frame is silent the energies go back to
// what they were before those frames. What enters after a silence is held as what played before
// it, until frames that lie wholly in it say more. On the way back to the dry input the gain
// glides to 1 with the phases, in equal steps of decibels, and is exactly 1 once the frames stand
// for their input.
constexpr double kLevelSeconds = 0.1;
constexpr float kLevelMostDb = 3.0f;
constexpr float kLevelMost = 1.41253754f;  // 10^(kLevelMostDb / 20)
// The gain's largest step from one hop to the next. Steps that alternate make an amplitude
// modulation of that depth peak to peak at half the hop rate (20 to 170 Hz): 3/8 dB is a
// modulation index of 0.022 (-33 dB), 3 dB and more under the smallest that listeners detect on
// a steady tone at those rates (about -30 dB) and 8 dB under noise's (-25 dB). It lets the gain
// cross its whole range within the fewest frames a way back to the dry input glides over.
constexpr float kLevelStepDb = 0.375f;
constexpr float kLevelStep = 1.04411514f;  // 10^(kLevelStepDb / 20)
constexpr double kSilentHopEnergy = 1e-12;  // per output frame

// Bins 1 .. N/2 - 1 (synthesis drops DC).
float spectrumPower(const float* magnitude, int half) {
    return DotProduct(magnitude + 1, magnitude + 1, static_cast<unsigned int>(half - 1));
}

float hopEnergy(const float* out, int hop) { return DotProduct(out, out, 2u * static_cast<unsigned int>(hop)); }

const synthesisLevel::Frame& frameOfAge(const synthesisLevel& l, int age) {
    return l.frames[(l.next - 1 - age + 2 * synthesisLevel::capacity) % synthesisLevel::capacity];
}

// The first silent frame: the frames before it whose analysis windows reached into the silence
// sounded their music at their starts, and their hops moved the estimate (by up to 0.13 dB) that
// the silence then holds. It goes back to what it was before the first of them.
void forgetHopsIntoSilence(synthesisLevel& l, int framesPerWindow) {
    const int back = std::min(framesPerWindow, l.count);
    if (back > 0) l.estimate = frameOfAge(l, back - 1).before;
}

// Records the frame that starts at the current output frame: the power per output frame its
// spectrum holds, magnitude 2|X| (PolarFFT), over the analysis window's sum of squares 3N/8.
void recordFramePower(stretchInternals& s, int hop, float spectrum) {
    synthesisLevel& l = s.level;
    const double n = s.fftSize;
    if (s.silentFrames == 1) forgetHopsIntoSilence(l, s.fftSize / s.analysisHop);
    l.framesSinceSilence = s.silentFrames > 0 ? 0 : std::min(l.framesSinceSilence + 1, s.fftSize);
    const float power = static_cast<float>(double(spectrum) * 4.0 / (3.0 * n * n));
    const bool nearSilence = !(double(power) > kSilentHopEnergy) || l.framesSinceSilence * s.analysisHop < s.fftSize;
    l.frames[l.next] = {s.outputFrames, static_cast<float>(hop), power, nearSilence, l.estimate};
    l.next = (l.next + 1) % synthesisLevel::capacity;
    l.count = std::min(l.count + 1, synthesisLevel::capacity);
}

struct HopExpectation {
    double energy;
    bool nearSilence;  // a frame near silence reaches the hop
};

// The energy the recorded frames put into the hop from the current output frame: each its power
// times its overlap-add weight, 8 hop / 3N times the squared window, at the hop's centre.
HopExpectation expectedHopEnergy(const stretchInternals& s, int hop) {
    const synthesisLevel& l = s.level;
    const float* window = s.frequencyDomain->getWindow();
    const double centre = s.outputFrames + 0.5 * hop, n = s.fftSize;
    HopExpectation e{0.0, false};
    for (int age = 0; age < l.count; ++age) {
        const synthesisLevel::Frame& f = frameOfAge(l, age);
        const double at = centre - f.start;
        if (at >= n) break;  // older frames lie further back still
        if (at < 0.0) continue;
        const double w = window[static_cast<int>(at)];
        e.energy += double(f.power) * 8.0 * double(f.hop) / (3.0 * n) * w * w;
        e.nearSilence = e.nearSilence || f.nearSilence;
    }
    e.energy *= hop;
    return e;
}

// Adds the hop's energies to the estimate, and asks for the square root of their ratio once they
// hold more than silence.
void updateLevelEstimate(stretchInternals& s, int hop, double expected, double sounded) {
    synthesisLevel::Estimate& e = s.level.estimate;
    const double keep = std::exp(-static_cast<double>(hop) / (kLevelSeconds * std::max(s.samplerate, 1.0)));
    e.expected = e.expected * keep + expected;
    e.sounded = e.sounded * keep + sounded;
    if (!(e.sounded > kSilentHopEnergy * hop) || !(e.expected > kSilentHopEnergy * hop)) return;
    e.gain = std::clamp(static_cast<float>(std::sqrt(e.expected / e.sounded)), 1.0f / kLevelMost, kLevelMost);
}

// The gain of the hop that ends now (see above): a step towards the one the estimate asks for.
// Energies that are not finite count as silence: the hold's state stays finite whatever reaches it.
float nextLevelGain(stretchInternals& s, int hop, double sounded, bool stopping) {
    synthesisLevel& l = s.level;
    if (stopping) {
        // Equal steps of decibels to exactly 1 as the glide ends.
        const int left = s.glideFramesLeft;
        return left > 0 ? std::pow(l.gain, static_cast<float>(left) / static_cast<float>(left + 1)) : 1.0f;
    }
    const HopExpectation e = expectedHopEnergy(s, hop);
    if (!e.nearSilence && std::isfinite(e.energy + sounded)) updateLevelEstimate(s, hop, e.energy, sounded);
    return std::clamp(l.estimate.gain, l.gain / kLevelStep, l.gain * kLevelStep);
}

void forgetSynthesisLevel(stretchInternals& s) {
    s.level.count = s.level.next = 0;
    s.level.estimate = {};
    s.level.gain = 1.0f;
    s.level.framesSinceSilence = s.fftSize;
}

// A stop's frame at the analysis hop and phases stands for its input slice: synthesised from it
// directly, without the polar form's approximations, frames of it overlap-add to the input.
void renderPairs(stretchInternals& s, AudiopointerlistElement& element, int hop) {
    element.firstFrame = 0;
    element.lastFrame = hop;
    const bool asInput = s.state == StretchState::Stopping && s.exactFrames > 0;
    const int half = s.fftSize / 2;
    // A shift's frames hold what it kept of the analysis (its gains make up what the moved lobes
    // lose in the overlap-add already).
    const bool moved = s.appliedPitchShiftCents != 0 && s.compressionFrequency == 0;
    float spectrum = moved ? s.level.shiftedPower : 0.0f, sounded = 0.0f;
    for (int p = 0; p < s.stereoPairs; ++p) {
        timeStretchingBuffers& b = s.pairBuffers[size_t(p)];
        float* out = static_cast<float*>(element.buffers[p]);
        if (asInput) {
            s.frequencyDomain->inputToTimeDomain(out, hop, p);
            continue;
        }
        if (!moved) spectrum += spectrumPower(b.outMagnitudeLeft.get(), half) + spectrumPower(b.outMagnitudeRight.get(), half);
        s.frequencyDomain->frequencyDomainToTimeDomain(b.outMagnitudeLeft.get(), b.outMagnitudeRight.get(),
                                                       b.outPhaseLeft.get(), b.outPhaseRight.get(), out,
                                                       kValueOfPi, hop, false, p);
        sounded += hopEnergy(out, hop);
    }
    recordFramePower(s, hop, spectrum);
    const float from = s.level.gain;
    const float to = nextLevelGain(s, hop, double(sounded), s.state == StretchState::Stopping);
    s.level.gain = to;
    for (int p = 0; p < s.stereoPairs; ++p) {
        float* out = static_cast<float*>(element.buffers[p]);
        if (from != 1.0f || to != 1.0f) Volume(out, out, from, to, static_cast<unsigned int>(hop));
        if (s.midSide) MidSideToStereo(out, out, static_cast<unsigned int>(hop));
    }
}

// Stopping: once the last N / analysis hop frames were synthesised at the analysis hop with the
// analysis phases, the output is the input itself (overlap-add reconstructs it), and the dry input
// takes over in a crossfade that changes nothing audible.
bool blendStop(stretchInternals& s, AudiopointerlistElement& element, int hop) {
    if (s.exactFrames < s.fftSize / s.analysisHop || !s.frequencyDomain->inputList->makeSlice(0, hop)) return false;
    crossFade(s, &element, -1.0f / static_cast<float>(hop), 0.0f, 1.0f);
    return true;
}

// A start has blended into the stretch: stretching, or stopping when the settings came back to
// unity meanwhile.
void finishStart(stretchInternals& s) {
    const bool unity = s.appliedRate == 1.0f && s.appliedPitchShiftCents == 0;
    if (unity)
        beginStop(s);
    else
        s.state = StretchState::Stretching;
}

// An aligned start outputs the captured dry frames until N are out, crossfading into the
// stretch over the frame that completes them.
void blendAlignedStart(stretchInternals& s, AudiopointerlistElement& element, int hop) {
    const int n = s.fftSize;
    const int e = s.startFramesOutput;
    if (e + hop < n) {
        for (int p = 0; p < s.stereoPairs; ++p) {
            float* out = static_cast<float*>(element.buffers[p]);
            std::memcpy(out, s.pairBuffers[size_t(p)].startFrames.get() + 2 * e, static_cast<size_t>(hop) * 8);
            if (s.midSide) MidSideToStereo(out, out, static_cast<unsigned int>(hop));
        }
        s.startFramesOutput = e + hop;
        return;
    }
    finishStart(s);
    const int m = n - e;
    for (int p = 0; p < s.stereoPairs; ++p) {
        float* out = static_cast<float*>(element.buffers[p]);
        const float* dry = s.pairBuffers[size_t(p)].startFrames.get() + 2 * e;
        const float step = 1.0f / static_cast<float>(m);
        float a = s.midSide ? 0.5f : 1.0f;
        const float aStep = s.midSide ? 0.5f * step : step;
        float b = 0.0f;
        for (int f = 0; f < m; ++f) {
            float l = dry[2 * f], r = dry[2 * f + 1];
            if (s.midSide) midSideFrameToStereo(l, r);
            out[2 * f] = l * a + out[2 * f] * b;
            out[2 * f + 1] = r * a + out[2 * f + 1] * b;
            b += step;
            a -= aStep;
        }
    }
}

// A plain start (or an aligned one whose capture never happened) outputs dry input at rate 1,
// its frames moving through the input with the output, and crossfades into the stretch over the
// frame that reaches N frames out: before that the frames overlapping the output do not all exist
// yet (the first began at its first frame) and the stretch sounds weaker than the dry input.
void blendPlainStart(stretchInternals& s, AudiopointerlistElement& element, int hop) {
    const int e = s.startFramesOutput;
    if (!s.frequencyDomain->inputList->makeSlice(0, hop)) return;
    if (e + hop >= s.fftSize) {
        finishStart(s);
        crossFade(s, &element, 1.0f / static_cast<float>(hop), 1.0f, 0.0f);
    } else {
        s.startFramesOutput = e + hop;
        copyDrySlice(s, &element);
    }
}

// ---- where the output sounds --------------------------------------------------------------------

const soundingCentre& centreOfAge(const soundingCentres& c, int age) {
    return c.entries[(c.next - 1 - age + 2 * soundingCentres::capacity) % soundingCentres::capacity];
}

// The frame about to be synthesised: its centre lands N/2 output frames after its first frame
// and holds the source at the middle of the analysis window.
void recordCentre(stretchInternals& s) {
    const double source = s.frequencyDomain->inputList->sourcePositionAt(s.fftSize / 2);
    if (!std::isfinite(source)) return;
    soundingCentres& c = s.centres;
    c.entries[c.next] = {s.outputFrames + s.fftSize / 2, source};
    c.next = (c.next + 1) % soundingCentres::capacity;
    c.count = std::min(c.count + 1, soundingCentres::capacity);
}

// The source position that sounds at output frame `at`: between the two centres around it, or
// beyond the recorded ones at `slope` source frames per output frame.
double soundingSource(const stretchInternals& s, double at, double slope) {
    const soundingCentres& c = s.centres;
    if (c.count == 0) return std::numeric_limits<double>::quiet_NaN();
    for (int age = 0; age < c.count; ++age) {
        const soundingCentre& older = centreOfAge(c, age);
        if (older.output > at) continue;
        if (age == 0) return older.source + (at - older.output) * slope;
        const soundingCentre& newer = centreOfAge(c, age - 1);
        return older.source + (newer.source - older.source) * (at - older.output) / (newer.output - older.output);
    }
    const soundingCentre& oldest = centreOfAge(c, c.count - 1);
    return oldest.source - (oldest.output - at) * slope;
}

// An aligned start outputs its captured frames as they are: frame e of them sounds this.
double capturedSource(const stretchInternals& s, int e) {
    return s.startSourceFirst + (s.startSourceEnd - s.startSourceFirst) * double(e) / double(s.fftSize);
}

// The element's position and length: the source its first frame sounds and the source just
// after its last.
void placeElement(AudiopointerlistElement& element, double first, double end, AudiopointerList* input) {
    if (!std::isfinite(first) || !std::isfinite(end) || !(std::fabs(first) < 2e9)) {
        element.positionFrames = input->getPositionFrames();
        element.lengthSamples = 0.0f;
        return;
    }
    element.positionFrames = static_cast<int32_t>(std::lrint(first));
    element.lengthSamples = static_cast<float>(end - double(element.positionFrames));
}

// Stopping: the hop that pays back the drift beyond kDriftKept at once (a start that returned to
// unity still owes its frames), within the hop limits; then the analysis hop. The frames at the
// analysis hop and phases stand for their input slices whatever the drift, so the dry input takes
// over without a step either way. The drift within kDriftKept stays: a stretch that follows a beat
// pull has been steered onto the beat by where it sounds, and paying 12 frames back would move it
// by a quarter of a millisecond and start the pull again.
int driftPayingHop(const stretchInternals& s) {
    const double excess = s.drift - std::clamp(s.drift, -kDriftKept, kDriftKept);
    const double target = std::nearbyint(s.idealSynthesisHop - excess);
    if (!(target >= static_cast<double>(s.minSynthesisHop))) return std::max(1, s.minSynthesisHop);
    return static_cast<int>(std::min(target, static_cast<double>(s.maxSynthesisHop)));
}

// The way back to the dry input: the glide of the phases (PhaseGlide.h), the N frames after it
// until every frame that sounds stands for the input, and the crossfade hop, within
// kWayBackSeconds where the glide keeps its bounds. The glide gets what the others leave of that
// time, up to kLongestGlideSeconds, but at least kShortestGlideSeconds (a tone's offset of up to
// half a cycle changes its phase by at most 0.05 cycle in 10 ms) and kFewestGlideFrames (the
// frames that overlap differ by at most a sixteenth of a cycle, and a tone keeps its level within
// 1 dB). At 44.1 and 48 kHz the glide takes 130 ms (up to 15 cents at 440 Hz) and the output is
// the input 150 ms after the return; at 32 kHz and below the fewest frames make it longer (230 ms
// at 22.05 kHz).
constexpr double kWayBackSeconds = 0.19;
constexpr double kLongestGlideSeconds = 0.15;
constexpr double kShortestGlideSeconds = 0.1;
constexpr int kFewestGlideFrames = 8;
// The level hold's gain glides to 1 within the glide's frames in steps it allows anywhere.
static_assert(kLevelMostDb <= kLevelStepDb * kFewestGlideFrames);

}  // namespace

int glideFrames(const stretchInternals& s) {
    const double hopSeconds = static_cast<double>(s.analysisHop) / std::max(s.samplerate, 1.0);
    const double longest = std::round(kLongestGlideSeconds / hopSeconds);
    const double fitting = std::floor(kWayBackSeconds / hopSeconds) - s.fftSize / s.analysisHop - 1;
    const double shortest = std::max<double>(kFewestGlideFrames, std::ceil(kShortestGlideSeconds / hopSeconds));
    return static_cast<int>(std::clamp(std::min(longest, fitting), shortest, std::max(shortest, 1e6)));
}

void releaseBuffers(AudiopointerlistElement* element, int pairs) {
    for (int p = 0; p < pairs; ++p) AudiobufferPool::releaseBuffer(element->buffers[p]);
}

AnalysisSpectrum analysisSpectrum(timeStretchingBuffers& pair, bool shifting) {
    if (shifting) return {pair.inMagnitudeLeft.get(), pair.inMagnitudeRight.get(), pair.inPhaseLeft.get(), pair.inPhaseRight.get()};
    return {pair.outMagnitudeLeft.get(), pair.outMagnitudeRight.get(), pair.outPhaseLeft.get(), pair.outPhaseRight.get()};
}

// The first frame is analysed over the captured frames themselves, so that the stretch goes on
// in the phase of the dry start it is blended with: moved against them by g frames, it would take
// a tone up g x frequency cycles off (a slip, and a dip where the blend sums the two). Its centre
// holds source N/2 and lands at output N/2, where a resampler at rate r would play N/2 x r: the
// output owes N/2 x (1 / r - 1) frames more (at most N/2 either way, what the hops can make up),
// which the hops pay while the start and the stretch go on, so that from then on each source
// position sounds where the resampler would play it.
void alignStart(stretchInternals& s) {
    s.startPending = false;
    captureStartFrames(s);
    s.startSourceFirst = s.frequencyDomain->inputList->sourcePositionAt(0);
    s.startSourceEnd = s.frequencyDomain->inputList->sourcePositionAt(s.fftSize);
    const double half = 0.5 * s.fftSize;
    s.drift = -std::clamp(half * (1.0 / static_cast<double>(s.appliedRate) - 1.0), -half, half);
}

bool analyseFrame(stretchInternals& s, bool shifting) {
    FrequencyDomain& fd = *s.frequencyDomain;
    const AnalysisSpectrum first = analysisSpectrum(s.pairBuffers[0], shifting);
    if (!fd.timeDomainToFrequencyDomain(first.magnitudeLeft, first.magnitudeRight, first.phaseLeft, first.phaseRight,
                                        kValueOfPi, false, 0))
        return false;
    for (int p = 1; p < s.stereoPairs; ++p) {
        const AnalysisSpectrum a = analysisSpectrum(s.pairBuffers[size_t(p)], shifting);
        (void)fd.timeDomainToFrequencyDomain(a.magnitudeLeft, a.magnitudeRight, a.phaseLeft, a.phaseRight,
                                             kValueOfPi, false, p);
    }
    return true;
}

// The detector runs over the lower quarter of the spectrum, summed over pairs.
Detection detectTransient(stretchInternals& s, bool shifting) {
    const int pairs = s.stereoPairs;
    const AnalysisSpectrum first = analysisSpectrum(s.pairBuffers[0], shifting);
    const float* detectLeft = first.magnitudeLeft;
    const float* detectRight = first.magnitudeRight;
    if (pairs > 1) {
        AnalysisSpectrum spectra[4];
        for (int p = 0; p < pairs; ++p) spectra[p] = analysisSpectrum(s.pairBuffers[size_t(p)], shifting);
        const int quarter = s.fftSize / 4;
        for (int k = 0; k < quarter; ++k) {
            float l = 0.0f, r = 0.0f;
            for (int p = 0; p < pairs; ++p) {
                l += spectra[p].magnitudeLeft[k];
                r += spectra[p].magnitudeRight[k];
            }
            s.detectorSumLeft[size_t(k)] = l;
            s.detectorSumRight[size_t(k)] = r;
        }
        detectLeft = s.detectorSumLeft.get();
        detectRight = s.detectorSumRight.get();
    }
    Detection d{0.0f, 0.0f, false, false};
    d.share = s.audioCurve->process(detectLeft, detectRight, &d.silent, &d.transient, nullptr);
    const int quarter = s.fftSize / 4;
    for (int k = 0; k < quarter; ++k) d.level += std::fabs(detectLeft[k]) + std::fabs(detectRight[k]);
    return d;
}

// A transient starts: its onset sounds at its stretched time, offset / rate from the frame's
// output centre. Mid/side resets span up to three frames, by the strength of the transient, but
// none past the frame whose window centre the onset is nearest: the frames after the last reset
// go on from its phases, turn and all, and a frame turned by d frames holds its window's content d
// frames off the synthesis window's centre. A tone that starts with the transient keeps that loss
// of level for good: kept under half of it at rate 3, where three resets a hop of N/2 apart ended
// up to a window past the centre, turned by up to 1365 frames.
// After a restart every bin resets once, for want of a previous frame, and that is no transient
// (the detector reads 1 on its first frame): frames reset after it would take the phases their
// source positions hold, a hop apart, where the output puts them a synthesis hop apart, and a held
// tone would step in phase and cancel itself where they overlap.
void startTransient(stretchInternals& s, const Detection& detection) {
    const float g = detection.share;
    s.heldShare = g;
    s.heldLevel = detection.level;
    s.heldFrames = 0;
    if (s.restarted) {
        s.resetFramesLeft = 1;
    } else {
        const int byStrength = !s.midSide ? 1 : g > 0.8f ? 3 : g > 0.5f ? 2 : 1;
        const double hop = s.analysisHop;
        const int toCentre = static_cast<int>(std::max(0.0, std::ceil((s.transientOffset - 0.5 * hop) / hop)));
        s.resetFramesLeft = std::min(byStrength, 1 + toCentre);
        s.transientSoundsAt = s.transientOffset / static_cast<double>(s.appliedRate);
    }
    const float hopSeconds = static_cast<float>(s.analysisHop) / static_cast<float>(std::max(s.samplerate, 1.0));
    s.transientHoldoff = static_cast<int32_t>(std::min(std::trunc(kTransientHoldoffSeconds / hopSeconds), 1e6f));
}

// A frame that carries the transient on holds its onset where the input moved it, and sounds it
// where the output moved: at the one time the frame that started it set. Each frame turned by its
// own estimate would put its copy elsewhere, and a tone that starts with the transient would come
// out of those frames in pieces, at phases that cancel where they overlap.
void carryTransientOn(stretchInternals& s) {
    s.transientOffset -= s.previousAdvance;
    s.transientSoundsAt -= s.previousSynthesisHop;
}

PhaseReset decidePhaseReset(stretchInternals& s, const Detection& detection) {
    const float g = detection.share;
    const bool candidate = g > kTransientShare && (detection.transient || g > kTransientRise * s.previousShare);
    s.previousShare = g;
    s.heldFrames = std::min(s.heldFrames + 1, s.fftSize);
    const bool stronger = (g > kStrongerShare && g > s.heldShare + kStrongerBy) ||
                          (s.heldFrames * s.analysisHop >= s.fftSize && detection.level > kLouderLevel * s.heldLevel);
    const bool allowed = stronger || (s.resetFramesLeft < 1 && s.transientHoldoff <= 0);
    if (s.restarted || (candidate && allowed && findOnset(s))) {
        startTransient(s, detection);
        return PhaseReset::TransientStarts;
    }
    s.transientHoldoff = std::max(s.transientHoldoff - 1, kCounterFloor);
    const bool reset = s.resetFramesLeft >= 2;
    s.resetFramesLeft = std::max(s.resetFramesLeft - 1, kCounterFloor);
    if (!reset) return PhaseReset::None;
    carryTransientOn(s);
    return PhaseReset::TransientContinues;
}

int chooseSynthesisHop(stretchInternals& s) {
    if (s.state == StretchState::Stopping) {
        const int u = driftPayingHop(s);
        s.drift += static_cast<double>(u) - s.idealSynthesisHop;
        return u;
    }
    const double target = s.idealSynthesisHop - s.drift * s.driftScale;
    int u;
    if (!(target >= static_cast<double>(s.minSynthesisHop)))
        u = s.minSynthesisHop;
    else
        u = static_cast<int>(std::min(std::trunc(target), static_cast<double>(s.maxSynthesisHop)));
    if (s.previousSynthesisHop != 0) {
        const int p = s.previousSynthesisHop;
        const int d = std::abs(p - u);
        if (d < kDriftKept * s.driftScale)
            u = p;
        else if (d < kHopStepWithin)
            u = p < u ? p + std::max(1, d / kHopStepShare) : p - std::max(1, d / kHopStepShare);
    }
    u = std::clamp(u, 1, s.fftSize / 2);
    s.drift += static_cast<double>(u) - s.idealSynthesisHop;
    return u;
}

// A transient resets the phases of the regions whose peaks it brings and leaves the others
// propagating, so that a steady tone under a beat goes on unbroken: reset, it would jump by its
// frequency times the stretch's time offset at every beat (a split into sidebands) and partly
// cancel where the reset frame overlaps the frames before it (a dip in its level). After a restart
// or silence every region resets: there is nothing to propagate from.
// A shift finds each region's frequency for its move; a region that takes its analysis phases (a
// reset) has no measured one and counts at its peak's bin.
void updatePhases(stretchInternals& s, PhaseReset reset, int hop, bool shifting) {
    const bool resetAll = s.restarted || s.silentFrames >= s.fftSize / s.analysisHop;
    // The output moved by the previous hop while the analysis moved by its advance (a hop, or the
    // synthesis hop itself while a plain start outputs dry input).
    float factor = static_cast<float>(s.previousSynthesisHop != 0 ? s.previousSynthesisHop : hop) /
                   static_cast<float>(s.previousAdvance);
    const bool moving = shifting && s.compressionFrequency == 0;
    if (moving) factor *= s.pitchRatio;
    const int half = s.fftSize / 2;
    // The last transient's bins go on bin by bin while it is in the window (PhaseLocking.h).
    const bool transientInWindow = s.heldFrames * s.analysisHop < s.fftSize;
    PhaseStep step{half, static_cast<float>(s.previousAdvance) / static_cast<float>(s.fftSize), factor,
                   resetAll                       ? RegionReset::All
                   : reset != PhaseReset::None    ? RegionReset::Marked
                   : transientInWindow            ? RegionReset::MarkedFree
                                                  : RegionReset::None,
                   nullptr, 0.0f, static_cast<float>(s.transientSoundsAt)};
    if (step.reset == RegionReset::Marked) step.delay = static_cast<float>(s.transientSoundsAt - s.transientOffset);
    for (int p = 0; p < s.stereoPairs; ++p) {
        timeStretchingBuffers& b = s.pairBuffers[size_t(p)];
        const AnalysisSpectrum a = analysisSpectrum(b, shifting);
        measureLevels(a, half, s.binLevels.get());
        uint8_t* transient = b.transientBins.get();
        if (resetAll)
            std::memset(transient, 0, static_cast<size_t>(half));
        else if (reset == PhaseReset::TransientStarts)
            markTransientBins(s, s.binLevels.get(), b.previousBinLevels.get(), transient);
        step.marks = transient;
        s.phaseLocking->lock({a.phaseLeft, a.magnitudeLeft, b.previousPhaseLeft.get(), b.synthesisPhaseLeft.get()}, step,
                             moving ? &b.regionsLeft : nullptr);
        s.phaseLocking->lock({a.phaseRight, a.magnitudeRight, b.previousPhaseRight.get(), b.synthesisPhaseRight.get()},
                             step, moving ? &b.regionsRight : nullptr);
        std::swap(s.binLevels, b.previousBinLevels);
    }
}

void remapPitch(stretchInternals& s, bool transient) {
    const PitchMapSelection map{s.pitchMap, s.pitchMapLength, s.pitchRatio};
    const int half = s.fftSize / 2;
    s.level.shiftedPower = 0.0f;
    for (int p = 0; p < s.stereoPairs; ++p) {
        timeStretchingBuffers& b = s.pairBuffers[size_t(p)];
        if (s.compressionFrequency == 0) {
            s.formantCorrector->correct(b.inMagnitudeLeft.get(), b.inMagnitudeRight.get());
            s.level.shiftedPower += shiftRegions(b.regionsLeft, s.pitchRatio, half, b.inMagnitudeLeft.get(),
                                                 b.inPhaseLeft.get(), b.outMagnitudeLeft.get(), b.outPhaseLeft.get());
            s.level.shiftedPower += shiftRegions(b.regionsRight, s.pitchRatio, half, b.inMagnitudeRight.get(),
                                                 b.inPhaseRight.get(), b.outMagnitudeRight.get(), b.outPhaseRight.get());
        } else {
            foldSpectrum(map, half, !s.foldOnTransientsOnly || transient, b.inMagnitudeLeft.get(),
                         b.inMagnitudeRight.get(), b.inPhaseLeft.get(), b.inPhaseRight.get(),
                         b.outMagnitudeLeft.get(), b.outMagnitudeRight.get(), b.outPhaseLeft.get(),
                         b.outPhaseRight.get());
        }
    }
}

void beginStop(stretchInternals& s) {
    s.state = StretchState::Stopping;
    s.glideFramesLeft = glideFrames(s);
    s.exactFrames = 0;
}

void glideTowardsInput(stretchInternals& s, int hop) {
    const int left = s.glideFramesLeft;
    const float keep = left > 0 ? static_cast<float>(left - 1) / static_cast<float>(left) : 0.0f;
    s.glideFramesLeft = std::max(left - 1, 0);
    const int half = s.fftSize / 2;
    for (int p = 0; p < s.stereoPairs; ++p) {
        timeStretchingBuffers& b = s.pairBuffers[size_t(p)];
        glidePhases(b.outPhaseLeft.get(), b.synthesisPhaseLeft.get(), b.previousPhaseLeft.get(), half, keep);
        glidePhases(b.outPhaseRight.get(), b.synthesisPhaseRight.get(), b.previousPhaseRight.get(), half, keep);
    }
    // A frame placed at another hop stretches the phases of the next one again.
    const bool exact = s.glideFramesLeft == 0 && hop == s.analysisHop;
    s.exactFrames = exact ? std::min(s.exactFrames + 1, s.fftSize) : 0;
}

void forgetSoundingCentres(stretchInternals& s) {
    s.centres.count = s.centres.next = 0;
    s.outputFrames = 0.0;
    forgetSynthesisLevel(s);
}

FrameOutput synthesiseFrame(stretchInternals& s, AudiopointerList& output, int hop, bool aligned) {
    FrameOutput result{s.analysisHop, false};
    AudiopointerlistElement element{};
    if (!takeOutputBuffers(s, element, hop)) return result;
    AudiopointerList* input = s.frequencyDomain->inputList;
    recordCentre(s);
    const double slope = (input->sourcePositionAt(s.analysisHop) - input->sourcePositionAt(0)) / double(hop);
    double first = soundingSource(s, s.outputFrames, slope);
    double end = soundingSource(s, s.outputFrames + hop, slope);
    renderPairs(s, element, hop);
    if (s.state == StretchState::Stopping) {
        result.stopCompleted = blendStop(s, element, hop);
        if (result.stopCompleted) end = input->sourcePositionAt(hop);  // the dry input goes on from there
    } else if (s.state == StretchState::Starting && aligned && !s.startPending) {
        first = capturedSource(s, s.startFramesOutput);
        if (s.startFramesOutput + hop < s.fftSize) end = capturedSource(s, s.startFramesOutput + hop);
        blendAlignedStart(s, element, hop);
    } else if (s.state == StretchState::Starting) {
        first = input->sourcePositionAt(0);
        blendPlainStart(s, element, hop);
        if (s.state == StretchState::Starting) end = input->sourcePositionAt(hop);
        result.consumed = hop;
    }
    placeElement(element, first, end, input);
    output.append(&element);
    releaseBuffers(&element, s.stereoPairs);
    s.outputFrames += hop;
    return result;
}

}  // namespace Fulgor
