// see PitchShiftNode.h
#include "nodes/PitchShiftNode.h"

#include <algorithm>
#include <string>

#include "foundation/AudioThreadMark.h"
#include "nodes/MonoOrStereoBusFormat.h"
#include "nodes/NodeCreators.h"
#include "stretch/TimeStretching.h"

namespace tonweave::extensions::fulgor {

namespace {
constexpr unsigned int kStretcherSamplerate = 44100;
constexpr float kStretcherMinimumRate = 0.75f;  // rate stays 1: the smallest work buffers do
// Made when the library loads: setBusFormat runs on the audio thread, where building the text
// would allocate.
const std::string kOversizedBlockMessage =
    "[PitchShiftNode] Could not set bus formats. Blocks of more than 48000 frames are not supported.";
}  // namespace

Node* createPitchShiftNode(const TWAnyMap& configuration) { return new PitchShiftNode(configuration); }

PitchShiftNode::PitchShiftNode(const TWAnyMap& config)
    : stretcher(std::make_unique<Fulgor::TimeStretching>(kStretcherSamplerate, kStretcherMinimumRate)),
      scratch(2, maximumFrames),
      enabled(false) {
    const NodeTypeInfo info = getNodeTypeInfo();
    registerProperty(
        "enabled", info.getProperty("enabled"),
        TWAny(TWAny::ResultGetter([this] { return makeSuccess(TWAny(enabled.load(std::memory_order_relaxed))); })),
        TWAny(TWAny::ResultSetter([this](const TWAny& value) -> Result<void> {
            enabled.store(value.convert<bool>(), std::memory_order_relaxed);
            return {};
        })));
    registerProperty(
        "pitchShiftCents", info.getProperty("pitchShiftCents"),
        TWAny(TWAny::ResultGetter([this] {
            return makeSuccess(TWAny(static_cast<int>(stretcher->pitchShiftCents.load(std::memory_order_relaxed))));
        })),
        TWAny(TWAny::ResultSetter([this](const TWAny& value) -> Result<void> {
            stretcher->pitchShiftCents.store(value.convert<int>(), std::memory_order_relaxed);
            return {};
        })));

    (void)setValue("enabled", TWAny(config.get<bool>("enabled", false)));
    const int currentCents = stretcher->pitchShiftCents.load(std::memory_order_relaxed);
    (void)setValue("pitchShiftCents", TWAny(config.get<int>("pitchShiftCents", currentCents)));
}

PitchShiftNode::~PitchShiftNode() = default;

bool PitchShiftNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    Fulgor::markAudioThread();
    return acceptMonoOrStereoBusFormat(input, output, maximumFrames, kOversizedBlockMessage);
}

bool PitchShiftNode::process(AudioBus& input, AudioBus& output) {
    Fulgor::markAudioThread();
    output.copyFrom(input);
    if (!enabled.load(std::memory_order_relaxed)) {
        wasEnabled = false;
        return true;
    }
    // Switching on starts afresh: audio buffered before a disable must not come back.
    if (!wasEnabled) {
        stretcher->reset();
        wasEnabled = true;
    }
    AudioBuffer<float>& bus = output.getBuffer();
    const unsigned int frames = bus.getNumberOfFrames();
    const unsigned int channels = bus.getNumberOfChannels();
    // Refused at bus-format time; a block that still arrives oversized passes through dry.
    if (frames == 0 || frames > maximumFrames || channels < 1) return true;
    stretcher->samplerate.store(bus.getSampleRate(), std::memory_order_relaxed);

    // A mono bus serves as both sides.
    float* left = bus.getWritePointer(0);
    float* right = bus.getWritePointer(channels > 1 ? 1 : 0);
    const uint32_t stride = bus.getStride();
    float* interleaved = scratch.getBuffer();
    for (unsigned int f = 0; f < frames; ++f) {
        interleaved[2 * f] = left[f * stride];
        interleaved[2 * f + 1] = right[f * stride];
    }
    stretcher->addInput(interleaved, static_cast<int>(frames));
    // Until the stretcher holds a whole block, the block passes through unchanged.
    if (stretcher->getOutput(interleaved, static_cast<int>(frames))) {
        for (unsigned int f = 0; f < frames; ++f) {
            left[f * stride] = interleaved[2 * f];
            right[f * stride] = interleaved[2 * f + 1];
        }
    }
    return true;
}

}  // namespace tonweave::extensions::fulgor
