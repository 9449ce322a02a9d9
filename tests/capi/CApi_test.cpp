// The flat C interface linked in directly, where a check needs the engine objects behind the
// handles: what the functions store, what they leave alone, and the arguments they refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capi/Fulgor.h"
#include "foundation/StereoMixer.h"
#include "player/AudiobufferPool.h"
#include "stretch/StretchInternals.h"
#include "stretch/TimeStretching.h"

namespace {

// A pool buffer's reference count: the first 32-bit word of its header.
int32_t referenceCount(void* buffer) {
    // The pointer a caller holds points just past the header, so stepping back by headerBytes
    // lands on the header's first word. memcpy reads it without assuming anything about the type
    // stored there.
    int32_t count;
    std::memcpy(&count, static_cast<char*>(buffer) - Fulgor::AudiobufferPool::headerBytes, sizeof count);
    return count;
}

// Both counts stay at 1 from start to end: the pool hands a buffer out with one reference, setting
// it on the element adds none and clearing drops none. The test therefore still owns both
// references at the end and gives them back itself.
TEST(CApiElement, ClearZeroesTheElementWithoutReleasingItsBuffers) {
    FGAudiopointerlistElement* element = FGAudiopointerlistElementNew();  // sets the pool up
    void* first = FGAudiobufferPoolGetBuffer(4096);
    void* second = FGAudiobufferPoolGetBuffer(4096);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Slots 0 and 3 are the two ends of the valid range, so Clear has to reach the whole slot
    // array to pass.
    FGAudiopointerlistElementSetBuffer(&element, first, 0);
    FGAudiopointerlistElementSetBuffer(&element, second, 3);
    // Nonzero sample positions, so that the all-zero check below cannot pass on fields nobody had
    // filled.
    FGAudiopointerlistElementSetStartSample(&element, 5);
    FGAudiopointerlistElementSetEndSample(&element, 9);
    EXPECT_EQ(referenceCount(first), 1);  // no retain on set

    FGAudiopointerlistElementClear(&element);
    // The handle is the address of the record itself. Reading its 48 bytes raw covers fields for
    // which the test calls no getter.
    const auto* record = reinterpret_cast<const unsigned char*>(element);
    EXPECT_TRUE(std::all_of(record, record + 48, [](unsigned char byte) { return byte == 0; }));
    EXPECT_EQ(referenceCount(first), 1);
    EXPECT_EQ(referenceCount(second), 1);

    // Delete takes the address of the handle but does not null it. The check below compares the
    // pointer and does not follow it.
    FGAudiopointerlistElementDelete(&element);
    EXPECT_NE(element, nullptr);  // the handle keeps its value
    Fulgor::AudiobufferPool::releaseBuffer(first);
    Fulgor::AudiobufferPool::releaseBuffer(second);
}

// The address of marker only serves as a non-null value that would be noticed if it were stored.
// The indexes are the nearest neighbours of the valid range, -1 and 4, and one far outside it.
TEST(CApiElement, BufferSlotsOutsideZeroToThreeAreRefused) {
    FGAudiopointerlistElement* element = FGAudiopointerlistElementNew();
    int marker = 0;
    for (int index : {-1, 4, 1000}) {
        FGAudiopointerlistElementSetBuffer(&element, &marker, index);
        EXPECT_EQ(FGAudiopointerlistElementGetBuffer(&element, index), nullptr) << index;
    }
    // A refused index must not land in a valid slot either: 4 wrapped modulo four, for instance,
    // would show up in slot 0.
    for (int index = 0; index < 4; ++index) EXPECT_EQ(FGAudiopointerlistElementGetBuffer(&element, index), nullptr);
    FGAudiopointerlistElementDelete(&element);
}

// The ninth float, 7.0, is a sentinel. Copying one float too many would put it in the word after
// the gains, which is inputPeak[0], and the zero check there would fail.
TEST(CApiMixer, SetInputGainCopiesExactlyEightFloats) {
    FGStereoMixer* mixer = FGStereoMixerNew();
    const float gains[9] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 7.0f};
    FGStereoMixerSetInputGain(mixer, gains);
    // The handle is the engine object's address, so the cast lets the test read the stored fields
    // without going through the getters under test.
    const auto* engine = reinterpret_cast<Fulgor::StereoMixer*>(mixer);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(engine->inputGain[k].load(), gains[k]);
    EXPECT_EQ(engine->inputPeak[0].load(), 0.0f);  // the word after the gains is untouched
    EXPECT_EQ(FGStereoMixerGetInputGain(mixer)[7], 0.8f);
    // Both getters answer pointers into the same run of floats, with the peaks starting right
    // after the eight gains. A field inserted between the two would break callers that rely on
    // this.
    EXPECT_EQ(FGStereoMixerGetInputPeak(mixer), FGStereoMixerGetInputGain(mixer) + 8);
    FGStereoMixerSetInputGain(mixer, nullptr);  // refused
    EXPECT_EQ(engine->inputGain[0].load(), 0.1f);
    FGStereoMixerDelete(mixer);
}

TEST(CApiStretcher, NewBuildsAStretcherWithMinimumRateOneHundredth) {
    FGTimeStretching* stretcher = FGTimeStretchingNew(48000);
    const auto* engine = reinterpret_cast<Fulgor::TimeStretching*>(stretcher);
    // Exact comparison works because the expected value is the same float literal, not the result
    // of a calculation.
    EXPECT_EQ(engine->internals->minimumRate, 0.01f);
    EXPECT_EQ(engine->samplerate.load(), 48000u);
    // The getter answers the stretcher's own list, not a copy, so the test deletes only the
    // stretcher.
    EXPECT_EQ(FGTimeStretchingGetOutputList(stretcher), reinterpret_cast<FGAudiopointerList*>(engine->outputList));
    FGTimeStretchingDelete(stretcher);
}

// The values sit on the borders: 149 is refused and 150 accepted as the analyzer's sample rate,
// filter types 0 to 6 are accepted and 7 is the first one refused. The value 1 << 30 checks that a
// huge type is caught by range too.
TEST(CApiNew, ArgumentsTheClassesRefuseGiveNullHandles) {
    EXPECT_EQ(FGAnalyzerNew(149, 10), nullptr);
    EXPECT_EQ(FGWaveformNew(0, 10), nullptr);
    for (int type : {-1, 7, 8, 1 << 30}) EXPECT_EQ(FGFilterNew(type, 44100), nullptr) << type;
    for (int type = 0; type <= 6; ++type) {
        FGFilter* filter = FGFilterNew(type, 44100);
        EXPECT_NE(filter, nullptr) << type;
        FGFilterDelete(filter);
    }
    FGAnalyzer* analyzer = FGAnalyzerNew(150, 1);
    EXPECT_NE(analyzer, nullptr);
    FGAnalyzerDelete(analyzer);
}

// Each call passes a null buffer with something to do: the call does nothing and answers its
// failure value.
TEST(CApiRefusals, NullBuffersWithFramesToProcess) {
    FGTimeStretching* stretcher = FGTimeStretchingNew(44100);
    FGResampler* resampler = FGResamplerNew();
    FGStereoMixer* mixer = FGStereoMixerNew();
    FGDecoder* decoder = FGDecoderNew();
    FGFrequencyDomain* fd = FGFrequencyDomainNew(11, 4);
    FGAnalyzer* analyzer = FGAnalyzerNew(44100, 1);
    FGWaveform* waveform = FGWaveformNew(44100, 1);
    FGAudiopointerList* list = FGAudiopointerListNew(8, 2);
    FGCompressor* compressor = FGCompressorNew(44100);
    FGFilter* filter = FGFilterNew(0, 44100);
    FGReverb* reverb = FGReverbNew(44100, 48000);
    FGEcho* echo = FGEchoNew(44100, 48000);
    FGFlanger* flanger = FGFlangerNew(44100);
    // The effects are switched on first because a switched-off one may answer false anyway, as the
    // filter does, and the null check would then not be what is tested.
    FGCompressorEnable(compressor, true);
    FGFilterEnable(filter, true);
    FGReverbSetEnabled(reverb, true);
    FGEchoSetEnabled(echo, true);
    FGFlangerSetEnabled(flanger, true);
    // 1024 floats are the half spectrum of the 2048-point transform made above with size exponent
    // 11. The audio vector holds 4096 stereo frames, more than any call below asks for.
    std::vector<float> spectrum(1024), audio(2 * 4096, 0.25f);
    short pcm[8] = {};
    float* none = nullptr;
    // The stretcher takes the address of an element handle, so a null element needs a variable
    // whose address can be passed. Passing nullptr itself is a separate case.
    FGAudiopointerlistElement* noElement = nullptr;

    // Calls without a result end in true, so what they test is that the call returns at all. The
    // lambdas capture by reference and must run before the objects are deleted.
    const std::vector<std::pair<std::string, std::function<bool()>>> cases = {
        {"Peak", [&] { return FGPeak(none, 4) == 0.0f; }},
        {"ShortIntToFloat", [&] { FGShortIntToFloat(pcm, none, 2, 2); return true; }},
        {"FloatToShortInt", [&] { FGFloatToShortInt(none, pcm, 2, 2); return pcm[0] == 0; }},
        {"DeInterleave", [&] { FGDeInterleave(audio.data(), none, audio.data(), 4); return true; }},
        {"NextSliceItem", [&] { return FGAudiopointerListNextSliceItem(list, nullptr) == nullptr; }},
        {"StretcherAddInput", [&] { FGTimeStretchingAddInput(stretcher, none, 512); return true; }},
        {"StretcherGetOutput", [&] { return !FGTimeStretchingGetOutput(stretcher, none, 16); }},
        {"StretcherProcessNullElement", [&] { FGTimeStretchingProcess(stretcher, &noElement); return true; }},
        {"StretcherProcessNoHandle", [&] { FGTimeStretchingProcess(stretcher, nullptr); return true; }},
        {"ResamplerInput", [&] { return FGResamplerProcess(resampler, nullptr, audio.data(), 4, false, false, 0) == 0; }},
        {"ResamplerOutput", [&] { return FGResamplerProcess(resampler, pcm, none, 4, false, true, 0) == 0; }},
        {"MixerOutput", [&] { FGStereoMixerProcess(mixer, audio.data(), none, none, none, none, 64); return true; }},
        {"DecoderDecode", [&] { return FGDecoderDecode(decoder, nullptr, 64) == -3; }},
        {"FrequencyDomainAddInput", [&] { FGFrequencyDomainAddInput(fd, none, 2048);
                                          // The count still stands at the full 2048 frames, so the
                                          // refused input was not counted as received.
                                          return FGFrequencyDomainGetNumberOfInputFramesNeeded(fd) == 2048; }},
        {"FrequencyDomainToTime", [&] {
             // The four spectrum arguments are valid and only the output is null, so the refusal
             // has to come from the output pointer.
             FGFrequencyDomainFrequencyDomainToTimeDomain(fd, spectrum.data(), spectrum.data(), spectrum.data(),
                                                          spectrum.data(), none, 0, 512, false);
             return true; }},
        {"FrequencyDomainToFrequency", [&] {
             return !FGFrequencyDomainTimeDomainToFrequencyDomain(fd, spectrum.data(), none, spectrum.data(),
                                                                  spectrum.data(), 0, false); }},
        {"AnalyzerProcess", [&] { FGAnalyzerProcess(analyzer, none, 4410, 1); return true; }},
        {"WaveformProcess", [&] { FGWaveformProcess(waveform, none, 4410, 1); return true; }},
        {"CompressorProcess", [&] { return !FGCompressorProcess(compressor, none, audio.data(), 512); }},
        {"FilterProcess", [&] { return !FGFilterProcess(filter, audio.data(), none, 512); }},
        {"FilterProcessMono", [&] { return !FGFilterProcessMono(filter, none, audio.data(), 512); }},
        {"ReverbProcess", [&] { return !FGReverbProcess(reverb, audio.data(), none, 512); }},
        {"EchoProcess", [&] { return !FGEchoProcess(echo, audio.data(), none, 512); }},
        {"FlangerProcess", [&] { return !FGFlangerProcess(flanger, none, audio.data(), 512); }},
    };
    // EXPECT rather than ASSERT keeps going after a failed case, so one run names every call that
    // misbehaves and still reaches the deletes.
    for (const auto& [name, call] : cases) EXPECT_TRUE(call()) << name;

    FGFlangerDelete(flanger);
    FGEchoDelete(echo);
    FGReverbDelete(reverb);
    FGFilterDelete(filter);
    FGCompressorDelete(compressor);
    FGAudiopointerListDelete(list);
    FGWaveformDelete(waveform);
    FGAnalyzerDelete(analyzer);
    FGFrequencyDomainDelete(fd);
    FGDecoderDelete(decoder);
    FGStereoMixerDelete(mixer);
    FGResamplerDelete(resampler);
    FGTimeStretchingDelete(stretcher);
}

}  // namespace
