#pragma once
// The C interface's opaque handles are the engine objects' addresses. wrap() and unwrap() convert
// between a handle type of Fulgor.h and its engine class; each pair is declared once here so
// that a handle can only be turned into the class it stands for.
#include "capi/Fulgor.h"

namespace Fulgor {
class AudiopointerList;
struct AudiopointerlistElement;
class TimeStretching;
class Resampler;
class StereoMixer;
class AdvancedAudioPlayer;
class Decoder;
class FrequencyDomain;
class Analyzer;
class Waveform;
class Compressor;
class Filter;
class Reverb;
class Echo;
class Flanger;
}  // namespace Fulgor

namespace fulgor_capi {

#define FULGOR_CAPI_HANDLE(Handle, Engine)                                                        \
    inline Engine* unwrap(Handle* handle) noexcept { return reinterpret_cast<Engine*>(handle); } \
    inline Handle* wrap(Engine* object) noexcept { return reinterpret_cast<Handle*>(object); }

FULGOR_CAPI_HANDLE(FGAudiopointerlistElement, Fulgor::AudiopointerlistElement)
FULGOR_CAPI_HANDLE(FGAudiopointerList, Fulgor::AudiopointerList)
FULGOR_CAPI_HANDLE(FGTimeStretching, Fulgor::TimeStretching)
FULGOR_CAPI_HANDLE(FGResampler, Fulgor::Resampler)
FULGOR_CAPI_HANDLE(FGStereoMixer, Fulgor::StereoMixer)
FULGOR_CAPI_HANDLE(FGAdvancedAudioPlayer, Fulgor::AdvancedAudioPlayer)
FULGOR_CAPI_HANDLE(FGDecoder, Fulgor::Decoder)
FULGOR_CAPI_HANDLE(FGFrequencyDomain, Fulgor::FrequencyDomain)
FULGOR_CAPI_HANDLE(FGAnalyzer, Fulgor::Analyzer)
FULGOR_CAPI_HANDLE(FGWaveform, Fulgor::Waveform)
FULGOR_CAPI_HANDLE(FGCompressor, Fulgor::Compressor)
FULGOR_CAPI_HANDLE(FGFilter, Fulgor::Filter)
FULGOR_CAPI_HANDLE(FGReverb, Fulgor::Reverb)
FULGOR_CAPI_HANDLE(FGEcho, Fulgor::Echo)
FULGOR_CAPI_HANDLE(FGFlanger, Fulgor::Flanger)

#undef FULGOR_CAPI_HANDLE

// New functions: the object, or null when its constructor throws (out of memory, or an argument
// the class refuses). No exception leaves the C interface.
template <typename Make>
auto create(Make make) noexcept -> decltype(wrap(make())) {
    try {
        return wrap(make());
    } catch (...) {
        return nullptr;
    }
}

// A buffer argument the call would dereference: null is refused when values are asked for.
inline bool missing(const void* buffer, long long count) noexcept { return buffer == nullptr && count > 0; }

}  // namespace fulgor_capi
