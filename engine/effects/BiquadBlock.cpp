// see BiquadBlock.h
#include "effects/BiquadBlock.h"

#include <cmath>
#include <initializer_list>

namespace Fulgor {

BiquadBlock BiquadBlock::fromRecurrence(double b0, double b1, double b2, double f1,
                                        double f2) noexcept {
    auto finiteOrZero = [](double v) { return std::isfinite(v) ? v : 0.0; };
    b0 = finiteOrZero(b0);
    b1 = finiteOrZero(b1);
    b2 = finiteOrZero(b2);
    f1 = finiteOrZero(f1);
    f2 = finiteOrZero(f2);

    // x[n+j] for j = -2 .. 3 and y[n+j] for j = -2 .. 3 as weight vectors over the eight rows.
    double x[6][Rows] = {};
    double y[6][Rows] = {};
    x[0][XM2] = 1;
    x[1][XM1] = 1;
    for (int j = 0; j < 4; ++j) x[j + 2][X0 + j] = 1;
    y[0][YM2] = 1;
    y[1][YM1] = 1;
    for (int j = 2; j < 6; ++j)
        for (int r = 0; r < Rows; ++r)
            y[j][r] = b0 * x[j][r] + b1 * x[j - 1][r] + b2 * x[j - 2][r] + f1 * y[j - 1][r] +
                      f2 * y[j - 2][r];

    BiquadBlock block{};
    for (int j = 0; j < 4; ++j)
        for (int r = 0; r < Rows; ++r) {
            const auto w = static_cast<float>(y[j + 2][r]);
            block.weights[r][j] = std::isfinite(w) ? w : 0.0f;
        }
    return block;
}

void BiquadHistory::sanitize() noexcept {
    for (float* v : {&x1, &x2, &y1, &y2})
        if (!std::isfinite(*v) || std::fabs(*v) < 1e-30f) *v = 0.0f;
}

void runBiquadBlock(const BiquadBlock& set, BiquadHistory* history, unsigned int channels,
                    const float* in, float* out, unsigned int frames) noexcept {
    const auto& w = set.weights;
    const unsigned int groups = frames / 4;
    for (unsigned int c = 0; c < channels; ++c) {
        BiquadHistory h = history[c];
        const float* src = in + c;
        float* dst = out + c;
        for (unsigned int g = 0; g < groups; ++g) {
            float x[4];
            for (unsigned int j = 0; j < 4; ++j) x[j] = src[j * channels];
            float y[4];
            for (unsigned int j = 0; j < 4; ++j)
                y[j] = w[BiquadBlock::X0][j] * x[0] + w[BiquadBlock::X1][j] * x[1] +
                       w[BiquadBlock::X2][j] * x[2] + w[BiquadBlock::X3][j] * x[3] +
                       w[BiquadBlock::XM1][j] * h.x1 + w[BiquadBlock::XM2][j] * h.x2 +
                       w[BiquadBlock::YM1][j] * h.y1 + w[BiquadBlock::YM2][j] * h.y2;
            for (unsigned int j = 0; j < 4; ++j) dst[j * channels] = y[j];
            h.x1 = x[3];
            h.x2 = x[2];
            h.y1 = y[3];
            h.y2 = y[2];
            src += 4 * channels;
            dst += 4 * channels;
        }
        if (groups) h.sanitize();
        for (unsigned int i = groups * 4; i < frames; ++i) {
            const float x = *src;
            const float y =
                set.b0() * x + set.b1() * h.x1 + set.b2() * h.x2 + set.f1() * h.y1 + set.f2() * h.y2;
            *dst = y;
            h.x2 = h.x1;
            h.x1 = x;
            h.y2 = h.y1;
            h.y1 = y;
            src += channels;
            dst += channels;
        }
        h.sanitize();
        history[c] = h;
    }
}

} // namespace Fulgor
