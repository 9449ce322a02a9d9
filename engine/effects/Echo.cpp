// see Echo.h
#include "effects/Echo.h"

#include "effects/EffectClamp.h"
#include "effects/EnableSwitch.h"
#include "effects/RingOut.h"
#include "foundation/SampleOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Fulgor {

namespace {
// Compared with the peak of the delayed signal after the wet gain, not with the raw line.
constexpr float RingOutThreshold = 0.00001f;
constexpr unsigned int MaximumSamplerateLimit = 384000;

// The four gains of the echo, as current values or as targets.
struct EchoGains {
    float wet = 0.0f, feedback = 0.0f, lineInput = 0.0f, dry = 1.0f;
    bool operator==(const EchoGains&) const = default;
};
} // namespace

// The line is used as a ring of delayFrames frames, with position as both read and write point.
// primed turns true once position has wrapped, and until then the line's content is not read.
// gains holds the values reached at the end of the last block, from which the next one ramps.
struct echoInternals {
    std::unique_ptr<float[]> line; // maxDelayFrames stereo frames
    unsigned int maxDelayFrames = 0;
    unsigned int delayFrames = 0;
    unsigned int position = 0;
    bool primed = false;
    unsigned int cachedSamplerate = 0;
    float cachedBpm = -1.0f; // forces a recomputation at the first block
    float cachedBeats = 0.5f;
    RingOutSwitch enable;
    bool hadInput = false;
    EchoGains gains;
};

Echo::Echo(unsigned int rate, unsigned int maximumSamplerate) : FX(rate), internals(std::make_unique<echoInternals>()) {
    echoInternals& s = *internals;
    const float maximumRate = float(std::min(maximumSamplerate, MaximumSamplerateLimit));
    // Three seconds at the maximum rate: the slowest tempo, 40 bpm, has 1.5 s beats, and beats
    // goes up to 2. A maximum of 48000 gives 144000 frames.
    s.maxDelayFrames = std::max(1u, static_cast<unsigned int>(std::lround(maximumRate * 1.5f * 2.0f)));
    // 0.234375 s is half a beat at 128 bpm, 11250 frames at 48 kHz.
    s.delayFrames = std::clamp(static_cast<unsigned int>(std::lround(float(rate) * 0.234375f)), 1u, s.maxDelayFrames);
    s.line = std::make_unique<float[]>(2 * size_t(s.maxDelayFrames));
}

Echo::~Echo() = default;

unsigned int Echo::maximumDelayFrames() const noexcept { return internals->maxDelayFrames; }
unsigned int Echo::delayFrames() const noexcept { return internals->delayFrames; }

void Echo::setMix(float mix) noexcept {
    if (!std::isfinite(mix)) return;
    mix = std::clamp(mix, 0.0f, 1.0f);
    wet = mix;
    // Dry stays full up to the middle and then falls, without a jump at 0.5: a mix of 0.75 gives
    // dry 0.75, a mix of 1 gives dry 0.5.
    dry = mix <= 0.5f ? 1.0f : 1.5f - mix;
}

void Echo::reset() noexcept {
    echoInternals& s = *internals;
    s.position = 0;
    // Clearing primed is enough to silence the old echoes, so the line's memory need not be zeroed
    // on the audio thread.
    s.primed = false;
    s.gains = EchoGains{};
}

bool Echo::process(float* input, float* output, unsigned int numberOfFrames) noexcept {
    return processWithFx(input, output, numberOfFrames, nullptr);
}

bool Echo::processWithFx(float* input, float* output, unsigned int frames, FX* fx) noexcept {
    echoInternals& s = *internals;
    // Runs before the early return, so the switch is updated even by a call with no frames or no
    // output.
    if (s.enable.update(enabled.load())) reset();
    const EnableState state = s.enable.state;
    if (frames == 0 || !output || state == EnableState::Off) return false;

    const unsigned int rate = samplerate.load();
    const bool rateChanged = rate != s.cachedSamplerate;
    s.cachedSamplerate = rate;
    const float seenBpm = bpm.load(), seenBeats = beats.load();
    if (rateChanged || seenBpm != s.cachedBpm || seenBeats != s.cachedBeats) {
        s.cachedBpm = clampOr(seenBpm, 40.0f, 250.0f, 128.0f);
        s.cachedBeats = clampOr(seenBeats, 0.03125f, 2.0f, 0.5f);
        bpm.writeBack(seenBpm, s.cachedBpm);
        beats.writeBack(seenBeats, s.cachedBeats);
        const float delay = 60.0f / s.cachedBpm * float(rate) * s.cachedBeats;
        // At least one frame: a rate of 0 would give no line at all.
        s.delayFrames = std::clamp(static_cast<unsigned int>(std::lround(delay)), 1u, s.maxDelayFrames);
        // position must stay below delayFrames: the stretch length below is their unsigned
        // difference, which would wrap to a huge count after the delay got shorter.
        if (s.position >= s.delayFrames) s.position = 0;
    }

    const bool tail = state == EnableState::RingingOut || state == EnableState::Stopping;
    const bool stopping = state == EnableState::Stopping;
    EchoGains target;
    const float seenWet = wet.load(), seenDecay = decay.load();
    const float clampedWet = clampOr(seenWet, 0.0f, 1.0f, 0.5f);
    const float clampedDecay = clampOr(seenDecay, 0.0f, 0.99f, 0.5f);
    wet.writeBack(seenWet, clampedWet);
    decay.writeBack(seenDecay, clampedDecay);
    target.wet = stopping ? 0.0f : clampedWet;
    target.feedback = stopping ? 0.0f : clampedDecay;
    // Both tail states pass the input through at full level and let no more of it into the line.
    // Ringing out keeps wet and feedback, so the echoes decay; stopping fades both to 0 within
    // this block.
    if (tail) {
        target.dry = 1.0f;
        target.lineInput = 0.0f;
    } else {
        const float seenDry = dry.load();
        target.dry = clampOr(seenDry, 0.0f, 1.0f, 0.5f);
        dry.writeBack(seenDry, target.dry);
        target.lineInput = 1.0f;
    }
    // Input that returns after a block without any fades into the line from 0 instead of entering
    // with a step.
    if (input && !s.hadInput) s.gains.lineInput = 0.0f;
    s.hadInput = input != nullptr;

    const EchoGains start = s.gains;
    const bool ramp = !(target == start);
    // The gain at `offset` frames into the block.
    auto at = [&](float from, float to, unsigned int offset) {
        // Offsets count from the start of the block, so a ramp continues across a wrap: wet going
        // from 0 to 0.5 over 512 frames, split after 200, ends and resumes at 0.195.
        return ramp ? from + (to - from) * (float(offset) / float(frames)) : from;
    };

    float peak = 0.0f;
    for (unsigned int done = 0; done < frames;) {
        // A stretch ends at the block's end or the line's end, whichever comes first, so both
        // buffers are contiguous within it.
        const unsigned int n = std::min(frames - done, s.delayFrames - s.position);
        float* line = s.line.get() + 2 * size_t(s.position);
        const float* in = input ? input + 2 * size_t(done) : nullptr;
        float* out = output + 2 * size_t(done);
        const bool delayed = state != EnableState::Starting && s.primed;
        const float wetS = at(start.wet, target.wet, done), wetE = at(start.wet, target.wet, done + n);
        const float fbS = at(start.feedback, target.feedback, done), fbE = at(start.feedback, target.feedback, done + n);
        const float inS = at(start.lineInput, target.lineInput, done), inE = at(start.lineInput, target.lineInput, done + n);
        const float dryS = at(start.dry, target.dry, done), dryE = at(start.dry, target.dry, done + n);

        if (state == EnableState::RingingOut && delayed) {
            // Measured before the line is overwritten below.
            const float stretchPeak = Peak(line, 2 * n) * std::max(std::fabs(wetS), std::fabs(wetE));
            if (std::isfinite(stretchPeak)) peak = std::max(peak, stretchPeak);
        }

        // The line is updated before the output is mixed from it, so an echo is heard after its
        // feedback gain: at wet 0.5 and decay 0.5, an impulse of 1 returns at 0.25, then 0.125. If
        // input and output share a buffer, the reverse order would feed the mix into the line.
        if (delayed && in) CrossStereo(line, in, line, fbS, fbE, inS, inE, n);
        else if (delayed) Volume(line, line, fbS, fbE, n);
        else if (in) Volume(in, line, inS, inE, n);
        else std::memset(line, 0, 2 * size_t(n) * sizeof(float));
        // Works in place inside the loop, so each further trip round the line adds another pass
        // through fx.
        if (fx) fx->process(line, line, n);
        // Samples that are no audio must not circulate: they stay in the line as silence.
        if (!IsAudio(line, 2 * n)) ZeroBeyond(line, line, kLargestAudioSample, 2 * n);

        if (delayed && in) CrossStereo(line, in, out, wetS, wetE, dryS, dryE, n);
        else if (in) Volume(in, out, dryS, dryE, n);
        else if (delayed) Volume(line, out, wetS, wetE, n);
        else std::memset(out, 0, 2 * size_t(n) * sizeof(float));

        s.position += n;
        if (s.position >= s.delayFrames) {
            s.position = 0;
            // From here a full delay has been written, and the next stretch, even in this same
            // block, may read it.
            s.primed = true;
        }
        done += n;
    }
    s.gains = target;

    // Ringing out ends after two line lengths without any tail: one to prime, one full pass.
    if (s.enable.finishStretch(peak, RingOutThreshold, frames, 2 * s.delayFrames)) reset();
    return true;
}

} // namespace Fulgor
