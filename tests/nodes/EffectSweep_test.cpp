// Every effect node's numeric properties, one at a time, over their accepted range and beyond:
// 0, 1, 2, the described limits and +-1e30 (ints: +-2^31 - 1), each for 10 s of full-scale noise
// and squares (3 s under the sanitizers) with the node switched on. The output must stay finite and bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "BuiltNodes.h"
#include "support/FloatSignals.h"
#include "support/Requirements.h"

using namespace nodetest;

namespace {

constexpr uint32_t Rate = 44100, Block = 512, Channels = 2;
// Under the sanitizers, which look for memory faults rather than divergence, 3 s of it.
double seconds() { return fulgortest::sanitizedBuild() ? 3.0 : 10.0; }
// Full-scale input and the loudest settings the nodes accept (a +24 dB band, a Q of 10, 24 dB
// of output gain, the distortion's drive) stay far below this; a set that diverges passes it
// within a second or two.
constexpr float Bound = 1000.0f;

std::vector<double> valuesFor(const NumericProperty& property) {
    std::vector<double> values = {0, 1, 2};
    for (double limit : {property.min, property.max})
        if (std::isfinite(limit)) values.push_back(limit);
    if (property.isInt) {
        values.push_back(INT_MAX);
        values.push_back(INT_MIN);
    } else {
        values.push_back(1e30);
        values.push_back(-1e30);
    }
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

TWAny asValue(const NumericProperty& property, double value) { return property.valueOf(value); }

class EffectSweep : public ::testing::TestWithParam<BuiltNode> {};

TEST_P(EffectSweep, OutputStaysFiniteAndBounded) {
    const BuiltNode& row = GetParam();
    const std::vector<float> input = fulgortest::noiseAndSquares(seconds(), Rate);
    const size_t blocks = input.size() / (Channels * Block);
    std::vector<float> output(Channels * Block);
    BlockRunner probe(row, Channels, Block, Rate);
    const std::vector<NumericProperty> properties = numericProperties(probe.node());
    ASSERT_FALSE(properties.empty()) << row.type;
    for (const NumericProperty& property : properties)
        for (double value : valuesFor(property)) {
            BlockRunner runner(row, Channels, Block, Rate);
            ASSERT_TRUE(runner.formatAccepted());
            runner.setProperty("enabled", TWAny(true));
            ASSERT_TRUE(runner.setProperty(property.key, asValue(property, value)));
            float loudest = 0;
            for (size_t b = 0; b < blocks; ++b) {
                runner.runBlock(input.data() + b * Channels * Block, output.data());
                for (float v : output)
                    loudest = std::isfinite(v) ? std::max(loudest, std::fabs(v)) : INFINITY;
                ASSERT_LE(loudest, Bound) << row.type << " " << property.key << " = " << value
                                          << ", block " << b;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(EveryEffectNode, EffectSweep,
                         ::testing::ValuesIn([] {
                             std::vector<BuiltNode> effects;
                             for (const BuiltNode& row : builtNodes())
                                 if (row.isEffect) effects.push_back(row);
                             return effects;
                         }()),
                         [](const ::testing::TestParamInfo<BuiltNode>& param) { return std::string(param.param.type); });

}  // namespace
