// see FrequencyDomain.h
#include "stretch/FrequencyDomain.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/CommonData.h"
#include "foundation/FFT.h"
#include "player/AudiobufferPool.h"
#include "player/AudiopointerList.h"
#include "stretch/PoolInput.h"
#include "stretch/AlignedMemory.h"

namespace Fulgor {

struct frequencyDomainInternals {
    int32_t* slotPositions;  // index pair x maxOverlap + slot; next frame to output, -1 free
    float** slotBuffers;     // N stereo frames + 64 zero frames each, 128-byte aligned
    const float* window;
    double synthesisScale;   // 1 / (3 N^2)
    int32_t log2Size;
    int32_t fftSize;
    int32_t stereoPairs;
    int32_t currentSlot;
    int32_t maxOverlap;
    int32_t slotCount;
    int32_t inputFramesNeeded;
    int32_t allocatedSlots;
    float windowNormaliser;
    bool stereoMode;
};

namespace {

constexpr int kPaddingFrames = 64;  // zero frames behind each slot buffer for the vector loops
constexpr int kFirstElementMark = -1995;

size_t slotBufferBytes(int fftSize) { return static_cast<size_t>(fftSize) * 8 + kPaddingFrames * 8; }

float* newSlotBuffer(int fftSize) {
    float* buffer = static_cast<float*>(detail::alignedAllocOrAbort(128, slotBufferBytes(fftSize)));
    std::memset(buffer + fftSize * 2, 0, kPaddingFrames * 8);
    return buffer;
}

// The four arrays a stereo pair's real transform packs its N rotated frames into: frame q goes to
// index q / 2 of the left and right magnitude arrays when q is even, of the phase arrays when odd.
struct PackedPair {
    float* evenLeft;
    float* evenRight;
    float* oddLeft;
    float* oddRight;
    PackedPair from(int index) const { return {evenLeft + index, evenRight + index, oddLeft + index, oddRight + index}; }
};

// Frame pairs (even, odd) of interleaved stereo x, windowed, into packed arrays: a straight loop
// the compiler vectorises, where testing each frame's parity did not.
void packFramePairs(const float* __restrict x, const float* __restrict window, int pairs, float* __restrict evenLeft,
                    float* __restrict evenRight, float* __restrict oddLeft, float* __restrict oddRight) {
    for (int p = 0; p < pairs; ++p) {
        const float w0 = window[2 * p], w1 = window[2 * p + 1];
        evenLeft[p] = x[4 * p] * w0;
        evenRight[p] = x[4 * p + 1] * w0;
        oddLeft[p] = x[4 * p + 2] * w1;
        oddRight[p] = x[4 * p + 3] * w1;
    }
}

// Windows the stereo frames [first, first + frames) of a transform's input (x holds frame first)
// into the packed arrays, rotated by N/2. Within each half of the window the rotated frame moves
// with the frame, so each half is one run of frame pairs, with at most a single frame at each end.
void packWindowed(const float* x, int first, int frames, const float* window, int n, const PackedPair& out) {
    const int half = n / 2, end = first + frames;
    int j = first;
    auto single = [&](int frame) {
        const int q = (frame + half) & (n - 1);
        const float w = window[frame];
        const float* f = x + 2 * (frame - first);
        float* left = (q & 1) == 0 ? out.evenLeft : out.oddLeft;
        float* right = (q & 1) == 0 ? out.evenRight : out.oddRight;
        left[q >> 1] = f[0] * w;
        right[q >> 1] = f[1] * w;
    };
    while (j < end) {
        const int runEnd = j < half ? std::min(end, half) : end;
        if ((j & 1) != 0) single(j++);
        const int pairs = (runEnd - j) / 2;
        const PackedPair to = out.from(((j + half) & (n - 1)) >> 1);
        packFramePairs(x + 2 * (j - first), window + j, pairs, to.evenLeft, to.evenRight, to.oddLeft, to.oddRight);
        j += 2 * pairs;
        if (j < runEnd) single(j++);
    }
}

// The inverse for a synthesised frame: frame pairs of the slot from the packed arrays, times the
// window and the scale.
void unpackFramePairs(float* __restrict slot, const float* __restrict window, float scale, int pairs,
                      const float* __restrict evenLeft, const float* __restrict evenRight,
                      const float* __restrict oddLeft, const float* __restrict oddRight) {
    for (int p = 0; p < pairs; ++p) {
        const float w0 = window[2 * p] * scale, w1 = window[2 * p + 1] * scale;
        slot[4 * p] = evenLeft[p] * w0;
        slot[4 * p + 1] = evenRight[p] * w0;
        slot[4 * p + 2] = oddLeft[p] * w1;
        slot[4 * p + 3] = oddRight[p] * w1;
    }
}

// The shared window of a size, made by the first object of that size. The normaliser is stored
// before the window is published, so whoever finds the window also finds its normaliser.
const float* sharedHannWindow(int log2Size, float* normaliser) {
    std::atomic<float*>& slot = FulgorCommonData.hannWindows[log2Size];
    float* published = slot.load(std::memory_order_acquire);
    if (published == nullptr) {
        const int n = 1 << log2Size;
        float* window = static_cast<float*>(detail::alignedAllocOrAbort(16, static_cast<size_t>(n) * sizeof(float) + 4096));
        double sum = 0.0;
        for (int i = 0; i < n / 2; ++i) {
            const double value = 0.5 * (1.0 - std::cos(2.0 * M_PI * i / n));
            window[i] = static_cast<float>(value);
            sum += static_cast<double>(window[i]);
        }
        window[n / 2] = 1.0f;
        for (int i = 1; i < n / 2; ++i) window[n - i] = window[i];
        FulgorCommonData.windowNormalisers[log2Size].store(static_cast<float>((3.0 * sum + 1.5) / n),
                                                           std::memory_order_relaxed);
        float* expected = nullptr;
        if (slot.compare_exchange_strong(expected, window, std::memory_order_acq_rel, std::memory_order_acquire)) {
            published = window;
        } else {
            std::free(window);
            published = expected;
        }
    }
    *normaliser = FulgorCommonData.windowNormalisers[log2Size].load(std::memory_order_relaxed);
    return published;
}

void forwardTransform(float* a, float* b, int log2Size, bool complexMode, float valueOfPi) {
    if (complexMode)
        FFTReal(a, b, log2Size, true);
    else
        PolarFFT(a, b, log2Size, true, valueOfPi);
}

void inverseTransform(float* a, float* b, int log2Size, bool complexMode, float valueOfPi) {
    if (complexMode)
        FFTReal(a, b, log2Size, false);
    else
        PolarFFT(a, b, log2Size, false, valueOfPi);
}

}  // namespace

FrequencyDomain::FrequencyDomain(unsigned int log2Size, unsigned int maxOverlap)
    : inputList(nullptr), internals(new frequencyDomainInternals{}) {
    if (log2Size < 8 || log2Size > 13) log2Size = 11;
    // maxOverlap 0 is outside the contract; one slot keeps synthesis defined.
    maxOverlap = std::clamp(maxOverlap, 1u, 64u);
    AudiobufferPool::initialize();
    inputList = new AudiopointerList(8, inputListElements(log2Size));

    frequencyDomainInternals* s = internals;
    s->log2Size = static_cast<int32_t>(log2Size);
    s->fftSize = 1 << log2Size;
    s->maxOverlap = static_cast<int32_t>(maxOverlap);
    s->synthesisScale = 1.0 / (3.0 * static_cast<double>(s->fftSize) * static_cast<double>(s->fftSize));
    s->window = sharedHannWindow(s->log2Size, &s->windowNormaliser);
    s->inputFramesNeeded = s->fftSize;
    s->stereoPairs = 0;
    setStereoPairs(1, false);
}

FrequencyDomain::~FrequencyDomain() {
    delete inputList;
    for (int i = 0; i < internals->allocatedSlots; ++i) std::free(internals->slotBuffers[i]);
    std::free(internals->slotBuffers);
    std::free(internals->slotPositions);
    delete internals;
}

void FrequencyDomain::setStereoPairs(unsigned int numPairs, bool dontShrink) {
    frequencyDomainInternals* s = internals;
    const int pairs = static_cast<int>(std::clamp(numPairs, 1u, 4u));
    if (pairs == s->stereoPairs) return;
    s->stereoPairs = pairs;
    const int oldCount = s->slotCount;
    const int newCount = pairs * s->maxOverlap;
    s->slotCount = newCount;
    if (dontShrink && newCount < oldCount) return;

    // Grow or shrink the position and buffer arrays to newCount entries.
    const int keptBuffers = std::min(s->allocatedSlots, newCount);
    for (int i = newCount; i < s->allocatedSlots; ++i) std::free(s->slotBuffers[i]);
    int32_t* positions = static_cast<int32_t*>(std::realloc(s->slotPositions, sizeof(int32_t) * static_cast<size_t>(newCount)));
    if (positions == nullptr) std::abort();
    float** buffers = static_cast<float**>(std::realloc(s->slotBuffers, sizeof(float*) * static_cast<size_t>(newCount)));
    if (buffers == nullptr) std::abort();
    s->slotPositions = positions;
    s->slotBuffers = buffers;
    for (int i = keptBuffers; i < newCount; ++i) s->slotBuffers[i] = newSlotBuffer(s->fftSize);
    // Slots above the old count start free.
    for (int i = std::min(oldCount, keptBuffers); i < newCount; ++i) s->slotPositions[i] = -1;
    s->allocatedSlots = newCount;
}

int FrequencyDomain::getNumberOfInputFramesNeeded() const { return internals->inputFramesNeeded; }
int FrequencyDomain::getFftSize() const { return internals->fftSize; }
int FrequencyDomain::getLog2Size() const { return internals->log2Size; }
int FrequencyDomain::getMaxOverlap() const { return internals->maxOverlap; }
int FrequencyDomain::getStereoPairs() const { return internals->stereoPairs; }
const float* FrequencyDomain::getWindow() const { return internals->window; }
float FrequencyDomain::getWindowNormaliser() const { return internals->windowNormaliser; }
const int32_t* FrequencyDomain::getSlotPositions(int stereoPairIndex) const {
    return internals->slotPositions + stereoPairIndex * internals->maxOverlap;
}

void FrequencyDomain::reset() {
    inputList->clear();
    internals->inputFramesNeeded = internals->fftSize;
    for (int i = 0; i < internals->slotCount; ++i) internals->slotPositions[i] = -1;
}

namespace {
void updateFramesNeeded(frequencyDomainInternals* s, AudiopointerList* list) {
    const int length = list->getLengthFrames();
    // The mono analysis reads two samples per stereo frame.
    const int have = s->stereoMode ? length : 2 * length;
    s->inputFramesNeeded = std::max(0, s->fftSize - have);
}
}  // namespace

void FrequencyDomain::addInput(const float* input, int numberOfFrames) {
    AudiopointerlistElement element;
    if (!copyStereoIntoPoolElement(input, numberOfFrames, element)) return;
    void* buffer = element.buffers[0];
    inputList->append(&element);
    AudiobufferPool::releaseBuffer(buffer);
    updateFramesNeeded(internals, inputList);
}

void FrequencyDomain::addAudiopointerlistElement(AudiopointerlistElement* element) {
    if (element->firstFrame == kFirstElementMark) {
        element->firstFrame = 0;
        inputList->insert(element);
    } else {
        inputList->append(element);
    }
    for (void* buffer : element->buffers) AudiobufferPool::releaseBuffer(buffer);
    updateFramesNeeded(internals, inputList);
}

bool FrequencyDomain::timeDomainToFrequencyDomain(float* magnitudeLeft, float* magnitudeRight, float* phaseLeft,
                                                  float* phaseRight, float valueOfPi, bool complexMode,
                                                  int stereoPairIndex) {
    frequencyDomainInternals* s = internals;
    s->stereoMode = true;
    const int n = s->fftSize;
    if (inputList->getLengthFrames() < n) return false;
    // The first pair makes the slice; the others read it again from its start.
    if (stereoPairIndex <= 0 && !inputList->makeSlice(0, n)) return false;
    const int bufferIndex = std::clamp(stereoPairIndex, 0, 3);
    const float* window = s->window;
    const int half = n / 2;
    const PackedPair packed{magnitudeLeft, magnitudeRight, phaseLeft, phaseRight};
    int j = visitSlice(inputList, bufferIndex, n, [&](const float* segment, int offset, int frames) {
        packWindowed(segment, offset, frames, window, n, packed);
    });
    for (; j < n; ++j) {  // a pair without a buffer reads as silence
        const int q = (j + half) & (n - 1);
        float* left = (q & 1) == 0 ? magnitudeLeft : phaseLeft;
        float* right = (q & 1) == 0 ? magnitudeRight : phaseRight;
        left[q >> 1] = 0.0f;
        right[q >> 1] = 0.0f;
    }
    forwardTransform(magnitudeLeft, phaseLeft, s->log2Size, complexMode, valueOfPi);
    forwardTransform(magnitudeRight, phaseRight, s->log2Size, complexMode, valueOfPi);
    return true;
}

bool FrequencyDomain::timeDomainToFrequencyDomainMono(float* magnitude, float* phase, float valueOfPi,
                                                      bool complexMode) {
    frequencyDomainInternals* s = internals;
    s->stereoMode = false;
    const int n = s->fftSize;
    if (inputList->getLengthFrames() < n / 2) return false;
    if (!inputList->makeSlice(0, n / 2)) return false;
    const float* window = s->window;
    // The stereo frames are taken as n mono samples.
    const int frames = visitSlice(inputList, 0, n / 2, [&](const float* segment, int offset, int length) {
        for (int i = 0; i < 2 * length; ++i) {
            const int k = 2 * offset + i;
            if ((k & 1) == 0)
                magnitude[k >> 1] = segment[i] * window[k];
            else
                phase[k >> 1] = segment[i] * window[k];
        }
    });
    for (int k = 2 * frames; k < n; k += 2) {  // input ran short: the rest reads as silence
        magnitude[k >> 1] = 0.0f;
        phase[k >> 1] = 0.0f;
    }
    forwardTransform(magnitude, phase, s->log2Size, complexMode, valueOfPi);
    return true;
}

void FrequencyDomain::advance(int numberOfFrames) {
    frequencyDomainInternals* s = internals;
    if (numberOfFrames <= 0) numberOfFrames = s->fftSize / 4;
    inputList->removeFromStart(s->stereoMode ? numberOfFrames : numberOfFrames / 2);
    updateFramesNeeded(s, inputList);
}

namespace {

// Pair 0 chooses the slot of a new frame for every pair: the first free one, else the first of
// the furthest-advanced ones, else the last.
int chooseSlot(frequencyDomainInternals* s, int hop) {
    const int maxOverlap = s->maxOverlap;
    const int32_t* positions = s->slotPositions;
    int chosen = -1;
    for (int i = 0; i < maxOverlap; ++i) {
        if (positions[i] == -1) {
            chosen = i;
            break;
        }
    }
    if (chosen < 0) {
        int best = 0;
        chosen = maxOverlap - 1;
        for (int i = 0; i < maxOverlap; ++i) {
            if (positions[i] > best) {
                best = positions[i];
                chosen = i;
            }
        }
    }
    for (int p = 0; p < s->stereoPairs; ++p) s->slotPositions[p * maxOverlap + chosen] = std::min(hop, s->fftSize);
    return chosen;
}

// Writes one hop of finished output: the new frame's first frames and the pending tails of the
// older ones, which move on (or free their slot).
void outputHop(frequencyDomainInternals* s, int pair, int hop, float* output) {
    const int n = s->fftSize, maxOverlap = s->maxOverlap, current = s->currentSlot;
    int32_t* positions = s->slotPositions + pair * maxOverlap;
    const float* slot = s->slotBuffers[pair * maxOverlap + current];
    // A hop longer than a frame outputs the frame and silence after it.
    const int copied = std::min(hop, n);
    std::memcpy(output, slot, static_cast<size_t>(copied) * 8);
    if (hop > copied) std::memset(output + 2 * copied, 0, static_cast<size_t>(hop - copied) * 8);
    for (int i = 0; i < maxOverlap; ++i) {
        if (i == current) continue;
        const int p = positions[i];
        if (p < 0) continue;
        const int m = std::min(hop, n - p);
        const float* tail = s->slotBuffers[pair * maxOverlap + i] + 2 * p;
        for (int f = 0; f < 2 * m; ++f) output[f] += tail[f];
        positions[i] = p + m >= n ? -1 : p + m;
    }
}

}  // namespace

void FrequencyDomain::frequencyDomainToTimeDomain(float* magnitudeLeft, float* magnitudeRight, float* phaseLeft,
                                                  float* phaseRight, float* output, float valueOfPi,
                                                  int incrementFrames, bool complexMode, int stereoPairIndex) {
    frequencyDomainInternals* s = internals;
    const int n = s->fftSize;
    const int hop = incrementFrames > 0 ? incrementFrames : n / 4;
    const int pair = std::clamp(stereoPairIndex, 0, s->stereoPairs - 1);
    if (stereoPairIndex <= 0) s->currentSlot = chooseSlot(s, hop);
    // DC and Nyquist are dropped.
    magnitudeLeft[0] = magnitudeRight[0] = phaseLeft[0] = phaseRight[0] = 0.0f;
    inverseTransform(magnitudeLeft, phaseLeft, s->log2Size, complexMode, valueOfPi);
    inverseTransform(magnitudeRight, phaseRight, s->log2Size, complexMode, valueOfPi);
    // Undoes the transform's factor 2N and the squared window's gain over N / hop overlaps.
    const float scale = static_cast<float>(static_cast<double>(4 * hop) * s->synthesisScale);
    float* slot = s->slotBuffers[pair * s->maxOverlap + s->currentSlot];
    const float* window = s->window;
    // Frames [0, N/2) hold rotated frames [N/2, N), and the other way round.
    const int half = n / 2, quarter = n / 4;
    unpackFramePairs(slot, window, scale, quarter, magnitudeLeft + quarter, magnitudeRight + quarter,
                     phaseLeft + quarter, phaseRight + quarter);
    unpackFramePairs(slot + n, window + half, scale, quarter, magnitudeLeft, magnitudeRight, phaseLeft, phaseRight);
    outputHop(s, pair, hop, output);
}

void FrequencyDomain::inputToTimeDomain(float* output, int incrementFrames, int stereoPairIndex) {
    frequencyDomainInternals* s = internals;
    const int n = s->fftSize;
    const int hop = incrementFrames > 0 ? incrementFrames : n / 4;
    const int pair = std::clamp(stereoPairIndex, 0, s->stereoPairs - 1);
    if (stereoPairIndex <= 0) s->currentSlot = chooseSlot(s, hop);
    // Without N frames of input the frame is silent (its slot would otherwise keep an older
    // frame); the pending tails still come out. Pair 0 makes the slice the others read.
    const bool haveInput = inputList->getLengthFrames() >= n && (stereoPairIndex > 0 || inputList->makeSlice(0, n));
    float* slot = s->slotBuffers[pair * s->maxOverlap + s->currentSlot];
    const float* window = s->window;
    // The squared window's gain over N / hop overlaps (3N / (8 hop)) undone.
    const float gain = static_cast<float>(static_cast<double>(8 * hop) * s->synthesisScale * n);
    const int pairInput = std::clamp(stereoPairIndex, 0, 3);
    const int j = !haveInput ? 0 : visitSlice(inputList, pairInput, n, [&](const float* segment, int offset, int frames) {
        for (int f = 0; f < frames; ++f) {
            const float w = window[offset + f];
            const float ww = w * w * gain;
            slot[2 * (offset + f)] = segment[2 * f] * ww;
            slot[2 * (offset + f) + 1] = segment[2 * f + 1] * ww;
        }
    });
    if (j < n) std::memset(slot + 2 * j, 0, static_cast<size_t>(n - j) * 8);  // as is a pair without a buffer
    outputHop(s, pair, hop, output);
}

}  // namespace Fulgor
