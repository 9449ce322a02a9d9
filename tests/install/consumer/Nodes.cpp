// The extension layer: linking the library registers the "Fulgor" extension with the host's
// extension manager and its factory makes nodes; the exported delay and analyzer nodes are driven
// as a host drives them; the flat C interface and the resampler wrapper convert audio.
#include <cmath>
#include <cstdio>
#include <memory>

#include "Checks.h"
#include "capi/Fulgor.h"
#include "capi/FulgorResampler.h"
#include "nodes/AnalyzerNode.h"
#include "nodes/DelayNode.h"
#include "tonweave/AudioBus.h"
#include "tonweave/ExtensionManager.h"

namespace consumer {

using namespace tonweave;
using tonweave::extensions::fulgor::AnalyzerNode;
using tonweave::extensions::fulgor::DelayNode;

bool checkExtensionAndFactory() {
    const std::shared_ptr<Extension> extension = ExtensionManager::getInstance().getExtension("Fulgor");
    if (!extension) return fail("no extension named Fulgor is registered");
    if (!extension->getNodeFactory()->createNode("Fulgor.Reverb", TWAnyMap{}))
        return fail("the factory made no Fulgor.Reverb");
    return true;
}

// An impulse comes out dry and again 10 ms later (set through the node's own accessor), on a
// mono bus, block by block through the node itself.
bool checkDelayNode() {
    DelayNode node(TWAnyMap{{"delayMs", 5.0f}});
    node.setDelayMs(10.0f);
    if (node.getDelayMs() != 10.0f) return fail("the delay node does not answer the delay it was given");
    constexpr uint32_t rate = 44100, block = 512, blocks = 16, impulseAt = 3000, echoAt = 3441;
    AudioBusFormat format{rate, 1, block};
    if (!node.setBusFormat(format, format)) return fail("the delay node refused a mono bus");
    AudioBus in(1, block, rate), out(1, block, rate);
    for (uint32_t b = 0; b < blocks; ++b) {
        float* samples = in.getBuffer().getWritePointer(0);
        for (uint32_t i = 0; i < block; ++i) samples[i] = b * block + i == impulseAt ? 0.5f : 0.0f;
        node.process(in, out);
        const float* result = out.getBuffer().getReadPointer(0);
        for (uint32_t i = 0; i < block; ++i) {
            const uint32_t frame = b * block + i;
            const float expected = frame == impulseAt || frame == echoAt ? 0.5f : 0.0f;
            if (std::fabs(result[i] - expected) > 1e-6f) {
                std::fprintf(stderr, "consumer: frame %u is %g, not %g\n", frame, double(result[i]), double(expected));
                return fail("the delay node's output is not the impulse and its echo");
            }
        }
    }
    return true;
}

// A second of a full-scale square measures a peak of 0 dB.
bool checkAnalyzerNode() {
    AnalyzerNode analyzer(44100, 1);
    AudioBusFormat stereo{44100, 2, 441};
    if (!analyzer.setBusFormat(stereo)) return fail("the analyzer node refused a stereo bus");
    AudioBus square(2, 441, 44100);
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 441; ++i) square.getBuffer().getWritePointer(c)[i] = i < 220 ? 1.0f : -1.0f;
    for (int b = 0; b < 100; ++b) analyzer.consume(square);
    const AnalyzerNode::Result result = analyzer.makeResults(60, 180, 0, 0, false, 0, false, false, false);
    if (!(std::fabs(result.peakDb) < 0.1f)) return fail("the analyzer node measured no full-scale peak");
    if (result.toString().find("Peak DB: ") != 0) return fail("the analyzer node's result text does not start with its peak");
    return true;
}

bool checkFlatInterfaceAndResampler() {
    if (FGVersion() != 20607) return fail("FGVersion is not 20607");
    tonweave::extensions::fulgor::FulgorResampler resampler;
    short mono[4] = {16384, -16384, 8192, 0};
    float converted[8] = {};
    if (resampler.process(mono, converted, 48000, 48000, 4, 1) != 4 || converted[0] != converted[1] ||
        std::fabs(converted[2] + 0.5f) > 1e-3f)
        return fail("the resampler wrapper did not convert 4 mono frames to stereo");
    return true;
}

}  // namespace consumer
