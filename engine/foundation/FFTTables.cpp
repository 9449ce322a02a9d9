// The FFT tables, evaluated by the compiler. see FFTTables.h
#include "foundation/FFTTables.h"

namespace Fulgor::detail {
namespace {

// Each group of four k fills 24 floats, four cosines then four sines per multiple of the angle, so
// a pass loads whole vectors in order. For span 16, k = 1 with multiple 2 writes cos(pi/4) to
// out[9] and sin(pi/4) to out[13].
constexpr PassTwiddleTable makePassTwiddles() {
    PassTwiddleTable table{};
    for (int logSpan = minPassLog; logSpan <= maxPassLog; logSpan++) {
        const long span = 1L << logSpan;
        float* out = table.v + passTwiddleOffset(logSpan);
        for (long group = 0; group < span / 16; group++, out += 24)
            for (long lane = 0; lane < 4; lane++) {
                const long k = 4 * group + lane;
                for (long multiple = 1; multiple <= 3; multiple++) {
                    const UnitAngle a = unitAngle(multiple * k, span);
                    out[8 * (multiple - 1) + lane] = static_cast<float>(a.c);
                    out[8 * (multiple - 1) + 4 + lane] = static_cast<float>(a.s);
                }
            }
    }
    return table;
}

// Bin 0 has no entry, since the split loops handle it separately, hence the k - 1 index. Size 32
// puts cosines in out[0 ... 7] and sines in out[8 ... 15].
constexpr SplitTable makeSplitTwiddles() {
    SplitTable table{};
    for (int logSize = minRealLog; logSize <= maxRealLog; logSize++) {
        const long size = 1L << logSize, quarter = size / 4;
        float* out = table.v + splitOffset(logSize);
        for (long k = 1; k <= quarter; k++) {
            const UnitAngle a = unitAngle(k, size);
            out[k - 1] = static_cast<float>(a.c);
            out[quarter + k - 1] = static_cast<float>(a.s);
        }
    }
    return table;
}

}  // namespace

// constinit turns any loss of compile-time evaluation into a build error.
constinit const PassTwiddleTable passTwiddles = makePassTwiddles();
constinit const SplitTable splitTwiddles = makeSplitTwiddles();

}  // namespace Fulgor::detail
