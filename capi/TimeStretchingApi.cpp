// The C interface's time stretcher and frequency-domain front end.
#include "capi/Handles.h"
#include "player/AudiopointerList.h"
#include "stretch/FrequencyDomain.h"
#include "stretch/TimeStretching.h"

using fulgor_capi::missing;
using fulgor_capi::unwrap;
using fulgor_capi::wrap;

namespace {
// Puts the time stretcher and the transform between samples and spectra behind opaque handles.
// Audio passes through the stretcher either as plain float frames, by adding input and getting
// output, or as list elements, with its output list open to the caller. The frequency-domain
// object takes frames in, gives magnitudes and phases for left and right, and turns such arrays
// back into samples. Rate and pitch shift are relaxed atomics, so setting one does not order any
// other memory access between threads.
constexpr float kMinimumRate = 0.01f;  // the widest stretch range the stretcher offers
constexpr auto relaxed = std::memory_order_relaxed;
}  // namespace

extern "C" {

FGTimeStretching* FGTimeStretchingNew(unsigned int samplerate) noexcept {
    // The rate limit is fixed here, so C callers choose only the sample rate; a constructor that
    // throws gives a null handle.
    return fulgor_capi::create([&] { return new Fulgor::TimeStretching(samplerate, kMinimumRate); });
}

void FGTimeStretchingDelete(FGTimeStretching* stretcher) noexcept { delete unwrap(stretcher); }

float FGTimeStretchingGetRate(FGTimeStretching* stretcher) noexcept { return unwrap(stretcher)->rate.load(relaxed); }

void FGTimeStretchingSetRate(FGTimeStretching* stretcher, float rate) noexcept {
    unwrap(stretcher)->rate.store(rate, relaxed);
}

void FGTimeStretchingProcess(FGTimeStretching* stretcher, FGAudiopointerlistElement** element) noexcept {
    // The argument is a pointer to a handle, so both levels are tested before the inner one is
    // read. The engine receives the element's address by value, which means the caller's handle
    // variable itself is never changed.
    if (element == nullptr || *element == nullptr) return;
    unwrap(stretcher)->advancedProcess(unwrap(*element));
}

void FGTimeStretchingAddInput(FGTimeStretching* stretcher, float* input, int numberOfFrames) noexcept {
    unwrap(stretcher)->addInput(input, numberOfFrames);  // refuses a null input itself
}

bool FGTimeStretchingGetOutput(FGTimeStretching* stretcher, float* output, int numberOfFrames) noexcept {
    // A null output with frames to fetch gives false before the stretcher is asked, so its state
    // is untouched.
    if (missing(output, numberOfFrames)) return false;
    return unwrap(stretcher)->getOutput(output, numberOfFrames);
}

FGAudiopointerList* FGTimeStretchingGetOutputList(FGTimeStretching* stretcher) noexcept {
    // No list is created or copied: the handle is the address the stretcher holds, so it must not
    // be used after the stretcher is deleted.
    return wrap(unwrap(stretcher)->outputList);
}

void FGTimeStretchingSetPitchShiftCents(FGTimeStretching* stretcher, int cents) noexcept {
    // One semitone is 100 cents, so -300 asks for three semitones down. The value is stored as
    // given, without a range check here.
    unwrap(stretcher)->pitchShiftCents.store(cents, relaxed);
}

int FGTimeStretchingGetShiftCents(FGTimeStretching* stretcher) noexcept {
    return unwrap(stretcher)->pitchShiftCents.load(relaxed);
}

FGFrequencyDomain* FGFrequencyDomainNew(unsigned int log2Size, unsigned int maxOverlap) noexcept {
    return fulgor_capi::create([&] { return new Fulgor::FrequencyDomain(log2Size, maxOverlap); });
}

void FGFrequencyDomainDelete(FGFrequencyDomain* frequencyDomain) noexcept { delete unwrap(frequencyDomain); }

void FGFrequencyDomainAddInput(FGFrequencyDomain* frequencyDomain, float* input, int numberOfFrames) noexcept {
    unwrap(frequencyDomain)->addInput(input, numberOfFrames);  // refuses a null input itself
}

void FGFrequencyDomainAdvance(FGFrequencyDomain* frequencyDomain, int numberOfFrames) noexcept {
    unwrap(frequencyDomain)->advance(numberOfFrames);
}

void FGFrequencyDomainFrequencyDomainToTimeDomain(FGFrequencyDomain* frequencyDomain, float* magnitudeLeft,
                                                  float* magnitudeRight, float* phaseLeft, float* phaseRight,
                                                  float* output, float valueOfPi, int incrementFrames,
                                                  bool complexMode) noexcept {
    // There is no frame count to weigh a null against, so a single null array is enough to refuse
    // the call; both channels are required even for mono material.
    if (!magnitudeLeft || !magnitudeRight || !phaseLeft || !phaseRight || !output) return;
    unwrap(frequencyDomain)
        ->frequencyDomainToTimeDomain(magnitudeLeft, magnitudeRight, phaseLeft, phaseRight, output, valueOfPi,
                                      incrementFrames, complexMode, 0);
}

bool FGFrequencyDomainTimeDomainToFrequencyDomain(FGFrequencyDomain* frequencyDomain, float* magnitudeLeft,
                                                  float* magnitudeRight, float* phaseLeft, float* phaseRight,
                                                  float valueOfPi, bool complexMode) noexcept {
    // False is returned before the engine is called, so the input gathered so far stays as it was
    // and the caller can try again with valid arrays.
    if (!magnitudeLeft || !magnitudeRight || !phaseLeft || !phaseRight) return false;
    return unwrap(frequencyDomain)
        ->timeDomainToFrequencyDomain(magnitudeLeft, magnitudeRight, phaseLeft, phaseRight, valueOfPi, complexMode, 0);
}

int FGFrequencyDomainGetNumberOfInputFramesNeeded(FGFrequencyDomain* frequencyDomain) noexcept {
    return unwrap(frequencyDomain)->getNumberOfInputFramesNeeded();
}

}  // extern "C"
