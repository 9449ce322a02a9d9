// The C interface's effects: compressor, filter, reverb, echo and flanger. Each is a Fulgor::FX:
// Process is the effect's process() (which refuses null buffers itself), the enable pair and the
// sample-rate setter are the FX fields, the other accessors one public field each.
#include "capi/Handles.h"
#include "effects/Compressor.h"
#include "effects/Echo.h"
#include "effects/Filter.h"
#include "effects/Flanger.h"
#include "effects/Reverb.h"

using fulgor_capi::create;
using fulgor_capi::unwrap;

namespace {
// The handle type is deduced and unwrap turns it into the effect's class. The cast compiles only
// if that class is related to Fulgor::FX, and it makes the lookup of process start in FX, so an
// overload in the effect's own class is not considered.
template <typename Handle>
bool processEffect(Handle* effect, float* input, float* output, unsigned int numberOfFrames) {
    return static_cast<Fulgor::FX*>(unwrap(effect))->process(input, output, numberOfFrames);
}
// One body serves all five Delete functions, since the object is destroyed through its base.
template <typename Handle>
void deleteEffect(Handle* effect) {
    delete static_cast<Fulgor::FX*>(unwrap(effect));  // the virtual destructor
}
// Only the field changes here. Nothing is processed or reset by this call, so any effect on the
// sound comes when the object next reads the field.
template <typename Handle>
void setEnabled(Handle* effect, bool enabled) {
    unwrap(effect)->enabled = enabled;
}
template <typename Handle>
bool getEnabled(Handle* effect) {
    return unwrap(effect)->enabled;
}
// The rate is stored as given, without a range check. It replaces the one passed to the
// constructor, and the object is not rebuilt.
template <typename Handle>
void setSamplerate(Handle* effect, unsigned int samplerate) {
    unwrap(effect)->samplerate = samplerate;
}
}  // namespace

extern "C" {

// ---- compressor ----

FGCompressor* FGCompressorNew(unsigned int samplerate) noexcept {
    // As in the other New functions of this file, the object is made inside create rather than by
    // a bare new, because an exception must not reach the noexcept boundary.
    return create([&] { return new Fulgor::Compressor(samplerate); });
}
void FGCompressorDelete(FGCompressor* compressor) noexcept { deleteEffect(compressor); }
// The bool is the effect's own answer, passed on unchanged, so callers have to look at it to learn
// whether the output was written.
bool FGCompressorProcess(FGCompressor* compressor, float* input, float* output, unsigned int numberOfFrames) noexcept {
    return processEffect(compressor, input, output, numberOfFrames);
}
bool FGCompressorGetEnabled(FGCompressor* compressor) noexcept { return getEnabled(compressor); }
void FGCompressorEnable(FGCompressor* compressor, bool enabled) noexcept { setEnabled(compressor, enabled); }
void FGCompressorSetSampleRate(FGCompressor* compressor, unsigned int samplerate) noexcept {
    setSamplerate(compressor, samplerate);
}
// These accessors read and write the public fields without clamping. A getter therefore returns
// what the setter stored, unless the effect itself has changed the field in between. The units are
// in the names: decibels for the gains and the threshold, seconds for the release.
float FGCompressorGetInputGainDb(FGCompressor* compressor) noexcept { return unwrap(compressor)->inputGainDb; }
void FGCompressorSetInputGainDb(FGCompressor* compressor, float value) noexcept { unwrap(compressor)->inputGainDb = value; }
float FGCompressorGetOutputGainDb(FGCompressor* compressor) noexcept { return unwrap(compressor)->outputGainDb; }
void FGCompressorSetOutputGainDb(FGCompressor* compressor, float value) noexcept {
    unwrap(compressor)->outputGainDb = value;
}
float FGCompressorGetReleaseSec(FGCompressor* compressor) noexcept { return unwrap(compressor)->releaseSec; }
void FGCompressorSetReleaseSec(FGCompressor* compressor, float value) noexcept { unwrap(compressor)->releaseSec = value; }
float FGCompressorGetRatio(FGCompressor* compressor) noexcept { return unwrap(compressor)->ratio; }
void FGCompressorSetRatio(FGCompressor* compressor, float value) noexcept { unwrap(compressor)->ratio = value; }
float FGCompressorGetThresholdDb(FGCompressor* compressor) noexcept { return unwrap(compressor)->thresholdDb; }
void FGCompressorSetThresholdDb(FGCompressor* compressor, float value) noexcept { unwrap(compressor)->thresholdDb = value; }

// ---- filter ----

// Only the computed types (0 to 6) are made: any other type is a filter of custom coefficients,
// which this interface cannot set, and would output silence.
FGFilter* FGFilterNew(int filterType, unsigned int samplerate) noexcept {
    // The test is made on the plain int before the cast, so -1 or 7 gives null and never becomes a
    // FilterType. It relies on Resonant_Lowpass staying the first computed type and Parametric the
    // last, with nothing else between them; a type added after Parametric would be refused until
    // this line changes.
    if (filterType < Fulgor::Filter::Resonant_Lowpass || filterType > Fulgor::Filter::Parametric) return nullptr;
    return create([&] { return new Fulgor::Filter(static_cast<Fulgor::Filter::FilterType>(filterType), samplerate); });
}
void FGFilterDelete(FGFilter* filter) noexcept { deleteEffect(filter); }
bool FGFilterProcess(FGFilter* filter, float* input, float* output, unsigned int numberOfFrames) noexcept {
    return processEffect(filter, input, output, numberOfFrames);
}
// Calls the filter's class directly instead of using the shared helper, which only reaches the
// process function of FX.
bool FGFilterProcessMono(FGFilter* filter, float* input, float* output, unsigned int numberOfFrames) noexcept {
    return unwrap(filter)->processMono(input, output, numberOfFrames);
}
bool FGFilterGetEnable(FGFilter* filter) noexcept { return getEnabled(filter); }
void FGFilterEnable(FGFilter* filter, bool enabled) noexcept { setEnabled(filter, enabled); }
void FGFilterSetSamplerate(FGFilter* filter, unsigned int samplerate) noexcept { setSamplerate(filter, samplerate); }
// Frequency and resonance are the only filter parameters this interface sets, whatever the type. A
// type that depends on other fields runs with the values its constructor gave them.
void FGFilterSetFrequency(FGFilter* filter, float value) noexcept { unwrap(filter)->frequency = value; }
float FGFilterGetFrequency(FGFilter* filter) noexcept { return unwrap(filter)->frequency; }
// There is no matching getter, so a caller that needs the resonance later has to remember it.
void FGFilterSetResonance(FGFilter* filter, float value) noexcept { unwrap(filter)->resonance = value; }

// ---- reverb ----

FGReverb* FGReverbNew(unsigned int samplerate, unsigned int maximumSamplerate) noexcept {
    // The maximum rate can be given only here; FGReverbSetSampleRate changes the current rate
    // alone. Both are unsigned ints, so swapping them would compile.
    return create([&] { return new Fulgor::Reverb(samplerate, maximumSamplerate); });
}
void FGReverbDelete(FGReverb* reverb) noexcept { deleteEffect(reverb); }
bool FGReverbProcess(FGReverb* reverb, float* input, float* output, unsigned int numberOfFrames) noexcept {
    return processEffect(reverb, input, output, numberOfFrames);
}
void FGReverbSetEnabled(FGReverb* reverb, bool enabled) noexcept { setEnabled(reverb, enabled); }
bool FGReverbGetEnabled(FGReverb* reverb) noexcept { return getEnabled(reverb); }
void FGReverbSetSampleRate(FGReverb* reverb, unsigned int samplerate) noexcept { setSamplerate(reverb, samplerate); }
// Dry, wet and mix are three separate fields, and each setter writes just its own. Setting the mix
// does not touch dry or wet in this layer, so their getters may still return the earlier values
// right after it.
void FGReverbSetDry(FGReverb* reverb, float value) noexcept { unwrap(reverb)->dry = value; }
float FGReverbGetDry(FGReverb* reverb) noexcept { return unwrap(reverb)->dry; }
void FGReverbSetWet(FGReverb* reverb, float value) noexcept { unwrap(reverb)->wet = value; }
float FGReverbGetWet(FGReverb* reverb) noexcept { return unwrap(reverb)->wet; }
void FGReverbSetMix(FGReverb* reverb, float value) noexcept { unwrap(reverb)->mix = value; }
float FGReverbGetMix(FGReverb* reverb) noexcept { return unwrap(reverb)->mix; }
void FGReverbSetWidth(FGReverb* reverb, float value) noexcept { unwrap(reverb)->width = value; }
float FGReverbGetWidth(FGReverb* reverb) noexcept { return unwrap(reverb)->width; }
void FGReverbSetDamp(FGReverb* reverb, float value) noexcept { unwrap(reverb)->damp = value; }
float FGReverbGetDamp(FGReverb* reverb) noexcept { return unwrap(reverb)->damp; }
void FGReverbSetRoomSize(FGReverb* reverb, float value) noexcept { unwrap(reverb)->roomSize = value; }
float FGReverbGetRoomSize(FGReverb* reverb) noexcept { return unwrap(reverb)->roomSize; }
// The field behind this pair is in milliseconds, which the function names do not say.
void FGReverbSetPreDelay(FGReverb* reverb, float value) noexcept { unwrap(reverb)->predelayMs = value; }
float FGReverbGetPreDelay(FGReverb* reverb) noexcept { return unwrap(reverb)->predelayMs; }
// The value is a frequency in hertz, not a normalised amount.
void FGReverbSetLowCut(FGReverb* reverb, float value) noexcept { unwrap(reverb)->lowCutHz = value; }
float FGReverbGetLowCut(FGReverb* reverb) noexcept { return unwrap(reverb)->lowCutHz; }

// ---- echo ----

FGEcho* FGEchoNew(unsigned int samplerate, unsigned int maximumSamplerate) noexcept {
    // Takes the same two rates in the same order as the reverb, and here too the second cannot be
    // changed afterwards.
    return create([&] { return new Fulgor::Echo(samplerate, maximumSamplerate); });
}
void FGEchoDelete(FGEcho* echo) noexcept { deleteEffect(echo); }
bool FGEchoProcess(FGEcho* echo, float* input, float* output, unsigned int numberOfFrames) noexcept {
    return processEffect(echo, input, output, numberOfFrames);
}
void FGEchoSetEnabled(FGEcho* echo, bool enabled) noexcept { setEnabled(echo, enabled); }
bool FGEchoGetEnabled(FGEcho* echo) noexcept { return getEnabled(echo); }
void FGEchoSetSampleRate(FGEcho* echo, unsigned int samplerate) noexcept { setSamplerate(echo, samplerate); }
// Unlike the reverb's, this setter goes through a method of the class, so the effect can update
// more than one field. Replacing it with a plain field write would bypass that.
void FGEchoSetMix(FGEcho* echo, float mix) noexcept { unwrap(echo)->setMix(mix); }
// Reads the wet level, since that is the field the class exposes. It reports what setMix left
// there, not a stored copy of the argument.
float FGEchoGetMix(FGEcho* echo) noexcept { return unwrap(echo)->wet; }

// ---- flanger ----

FGFlanger* FGFlangerNew(unsigned int samplerate) noexcept {
    // Only one rate is taken here, in contrast to the reverb and the echo.
    return create([&] { return new Fulgor::Flanger(samplerate); });
}
void FGFlangerDelete(FGFlanger* flanger) noexcept { deleteEffect(flanger); }
bool FGFlangerProcess(FGFlanger* flanger, float* input, float* output, unsigned int numberOfFrames) noexcept {
    return processEffect(flanger, input, output, numberOfFrames);
}
void FGFlangerSetEnabled(FGFlanger* flanger, bool enabled) noexcept { setEnabled(flanger, enabled); }
bool FGFlangerGetEnabled(FGFlanger* flanger) noexcept { return getEnabled(flanger); }
void FGFlangerSetSamplerate(FGFlanger* flanger, unsigned int samplerate) noexcept { setSamplerate(flanger, samplerate); }
// From here on each accessor pair maps to one public field, again without clamping.
void FGFlangerSetWet(FGFlanger* flanger, float value) noexcept { unwrap(flanger)->wet = value; }
float FGFlangerGetWet(FGFlanger* flanger) noexcept { return unwrap(flanger)->wet; }
void FGFlangerSetDepth(FGFlanger* flanger, float value) noexcept { unwrap(flanger)->depth = value; }
float FGFlangerGetDepth(FGFlanger* flanger) noexcept { return unwrap(flanger)->depth; }
// The LFO length is counted in beats and the tempo is a separate field. Writing one does not
// rescale the other here, so a caller changing the tempo keeps the same number of beats.
void FGFlangerSetLFOBeats(FGFlanger* flanger, float value) noexcept { unwrap(flanger)->lfoBeats = value; }
float FGFlangerGetLFOBeats(FGFlanger* flanger) noexcept { return unwrap(flanger)->lfoBeats; }
void FGFlangerSetBPM(FGFlanger* flanger, float value) noexcept { unwrap(flanger)->bpm = value; }
float FGFlangerGetBPM(FGFlanger* flanger) noexcept { return unwrap(flanger)->bpm; }
// A plain switch on the effect's field; it does not change the buffer layout that FGFlangerProcess
// passes on.
void FGFlangerSetStereo(FGFlanger* flanger, bool stereo) noexcept { unwrap(flanger)->stereo = stereo; }
bool FGFlangerGetStereo(FGFlanger* flanger) noexcept { return unwrap(flanger)->stereo; }

}  // extern "C"
