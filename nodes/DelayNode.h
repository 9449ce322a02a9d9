#pragma once
// Node type "Fulgor.Delay": a delay line whose output is added to the dry signal. Not offered by
// the node factory: a host program creates it through its own constructor. Mono-capable, up to
// stereo. Its one configuration entry, "maxDelayMs" (fallback 5000), sizes the line; it is taken
// within 0 .. MAX_LINE_MS (not a number: 5000) and truncated to whole milliseconds, and reported
// as given. Its one property, "delayMs", is the delay.
//
// Threads: a control thread constructs and destroys the node and may call the accessors at any
// time; the host's audio thread agrees the bus format and calls process.
#include <cstdint>
#include <memory>

#include "foundation/Export.h"
#include "tonweave/AudioData.h"
#include "tonweave/Node.h"
#include "tonweave/NodeTypeInfo.h"

namespace tonweave::extensions::fulgor {

class DelayChain;

class FULGOR_EXPORT_CLASS DelayNode : public SingleBusAudioProcessorNode {
public:
    // Control thread; allocates. Raises the host's conversion exception for a wrongly typed entry.
    explicit DelayNode(const TWAnyMap& config);
    ~DelayNode() override;
    DelayNode(const DelayNode&) = delete;
    DelayNode& operator=(const DelayNode&) = delete;

    // A new description on every call; nothing caches it.
    static NodeTypeInfo getNodeTypeInfo();

    // The advertised range of "delayMs"; the delay line itself clamps to its own maximum.
    static constexpr float MIN_DELAY_MS = 0.0f;
    static constexpr float MAX_DELAY_MS = 5000.0f;
    // The largest line that "maxDelayMs" may ask for: one minute.
    static constexpr float MAX_LINE_MS = 60000.0f;
    // Blocks are at most this many frames: the scratch's size.
    static constexpr uint32_t MAX_FRAMES = 48000;

    // Any thread: plain read and store of the line's field; the line clamps at its next block.
    float getDelayMs() const;
    void setDelayMs(float value);

    // Audio thread: true for matching formats of 1 or 2 channels and at most MAX_FRAMES frames.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    // Audio thread; no allocation, no locks. Output = input + the line's output (a mono bus feeds
    // both sides of the line). Always true.
    bool process(AudioBus& input, AudioBus& output) override;

    // The line and the mixer (the library's own).
    std::unique_ptr<DelayChain> engine;

private:
    DelayNode(const TWAnyMap& config, float maxDelayMs);

    buffer::AudioData<float> scratch{2, MAX_FRAMES};
    float* channelPointers[2] = {nullptr, nullptr};
};

}  // namespace tonweave::extensions::fulgor
