// FFTComplex, FFTReal and PolarFFT against a double-precision DFT of the same data.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "foundation/FFT.h"

namespace {

using cd = std::complex<double>;
constexpr double pi = 3.14159265358979323846;

// Direct DFT in double with exact index reduction: X[k] = sum x[n] e^(sign 2 pi i k n / N).
std::vector<cd> dft(const std::vector<cd>& x, int sign) {
    const size_t n = x.size();
    std::vector<cd> w(n), out(n);
    for (size_t i = 0; i < n; i++) w[i] = std::polar(1.0, sign * 2.0 * pi * double(i) / double(n));
    for (size_t k = 0; k < n; k++) {
        cd sum = 0;
        for (size_t j = 0; j < n; j++) sum += x[j] * w[(k * j) % n];
        out[k] = sum;
    }
    return out;
}

std::vector<float> randomFloats(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

// Largest error relative to the RMS of the reference: a float FFT of good accuracy stays
// near 1e-7 x log2 N; 2e-6 leaves room for every size without hiding a wrong twiddle (those
// give errors of order 1).
constexpr double relativeTolerance = 2e-6;

double rms(const std::vector<cd>& v) {
    double s = 0;
    for (auto& x : v) s += std::norm(x);
    return std::sqrt(s / double(v.size()));
}

TEST(FFTComplex, MatchesDoubleDftForEverySizeAndDirection) {
    for (int logSize = 4; logSize <= 12; logSize++) {
        for (bool forward : {true, false}) {
            const size_t n = size_t(1) << logSize;
            auto re = randomFloats(n, 100 + logSize), im = randomFloats(n, 200 + logSize);
            std::vector<cd> x(n);
            for (size_t i = 0; i < n; i++) x[i] = cd(double(re[i]), double(im[i]));
            const auto expected = dft(x, forward ? -1 : 1);
            Fulgor::FFTComplex(re.data(), im.data(), logSize, forward);
            const double scale = rms(expected);
            double worst = 0;
            for (size_t k = 0; k < n; k++) worst = std::max(worst, std::abs(cd(double(re[k]), double(im[k])) - expected[k]) / scale);
            EXPECT_LT(worst, relativeTolerance) << "logSize " << logSize << " forward " << forward;
        }
    }
}

TEST(FFTComplex, ImpulsesGiveOnesAndTheUnitRoots) {
    for (int logSize = 4; logSize <= 12; logSize++) {
        const size_t n = size_t(1) << logSize;
        std::vector<float> re(n, 0.0f), im(n, 0.0f);
        re[0] = 1.0f;
        Fulgor::FFTComplex(re.data(), im.data(), logSize, true);
        for (size_t k = 0; k < n; k++) {
            ASSERT_EQ(re[k], 1.0f) << k;
            ASSERT_EQ(im[k], 0.0f) << k;
        }
        std::fill(re.begin(), re.end(), 0.0f);
        std::fill(im.begin(), im.end(), 0.0f);
        re[1] = 1.0f;
        Fulgor::FFTComplex(re.data(), im.data(), logSize, true);
        for (size_t k = 0; k < n; k++) {
            ASSERT_NEAR(re[k], std::cos(2 * pi * double(k) / double(n)), 1e-6) << logSize << " " << k;
            ASSERT_NEAR(im[k], -std::sin(2 * pi * double(k) / double(n)), 1e-6) << logSize << " " << k;
        }
    }
}

TEST(FFTComplex, ForwardThenInverseScalesByN) {
    const int logSize = 9;
    const size_t n = 512;
    auto re = randomFloats(n, 7), im = randomFloats(n, 8);
    const auto re0 = re, im0 = im;
    Fulgor::FFTComplex(re.data(), im.data(), logSize, true);
    Fulgor::FFTComplex(re.data(), im.data(), logSize, false);
    for (size_t i = 0; i < n; i++) {
        EXPECT_NEAR(re[i], re0[i] * float(n), 2e-3);
        EXPECT_NEAR(im[i], im0[i] * float(n), 2e-3);
    }
}

TEST(FFT, UnsupportedSizesLeaveTheArraysUntouched) {
    auto a = randomFloats(1 << 14, 1), b = randomFloats(1 << 14, 2);
    const auto a0 = a, b0 = b;
    for (int logSize : {-1, 0, 3, 13, 14}) Fulgor::FFTComplex(a.data(), b.data(), logSize, true);
    for (int logSize : {-1, 0, 4, 14, 30}) {
        Fulgor::FFTReal(a.data(), b.data(), logSize, true);
        Fulgor::FFTReal(a.data(), b.data(), logSize, false);
        Fulgor::PolarFFT(a.data(), b.data(), logSize, true, 0.0f);
        Fulgor::PolarFFT(a.data(), b.data(), logSize, false, 1.0f);
    }
    EXPECT_EQ(a, a0);
    EXPECT_EQ(b, b0);
}

// Real signal of N samples packed even/odd, and its double DFT.
struct RealCase {
    std::vector<float> first, second;
    std::vector<cd> spectrum;
};

RealCase realCase(int logSize, unsigned seed) {
    const size_t n = size_t(1) << logSize;
    const auto x = randomFloats(n, seed);
    RealCase c;
    std::vector<cd> xc(n);
    for (size_t i = 0; i < n; i++) {
        xc[i] = double(x[i]);
        (i % 2 ? c.second : c.first).push_back(x[i]);
    }
    c.spectrum = dft(xc, -1);
    return c;
}

TEST(FFTReal, ForwardLayoutAndScalingForEverySize) {
    for (int logSize = 5; logSize <= 13; logSize++) {
        const size_t n = size_t(1) << logSize, half = n / 2;
        auto c = realCase(logSize, 300 + logSize);
        Fulgor::FFTReal(c.first.data(), c.second.data(), logSize, true);
        const double scale = 2 * rms(c.spectrum);
        double worst = std::abs(double(c.first[0]) - 2 * c.spectrum[0].real()) / scale;
        worst = std::max(worst, std::abs(double(c.second[0]) - 2 * c.spectrum[half].real()) / scale);
        for (size_t k = 1; k < half; k++)
            worst = std::max(worst, std::abs(cd(double(c.first[k]), double(c.second[k])) - 2.0 * c.spectrum[k]) / scale);
        EXPECT_LT(worst, relativeTolerance) << "logSize " << logSize;
    }
}

TEST(FFTReal, InverseMatchesTheStatedSumForEverySize) {
    for (int logSize = 5; logSize <= 13; logSize++) {
        const size_t n = size_t(1) << logSize, half = n / 2;
        auto first = randomFloats(half, 400 + logSize), second = randomFloats(half, 500 + logSize);
        // y[n] = Y0 + YN/2 (-1)^n + 2 sum Re(Y[k] e^(+2 pi i k n / N)) is the inverse DFT of the
        // Hermitian spectrum with F[0] = Y0, F[N/2] = YN/2, F[k] = Y[k], F[N-k] = conj(Y[k]).
        std::vector<cd> f(n);
        f[0] = double(first[0]);
        f[half] = double(second[0]);
        for (size_t k = 1; k < half; k++) {
            f[k] = cd(double(first[k]), double(second[k]));
            f[n - k] = std::conj(f[k]);
        }
        const auto y = dft(f, 1);
        Fulgor::FFTReal(first.data(), second.data(), logSize, false);
        const double scale = rms(y);
        double worst = 0;
        for (size_t i = 0; i < half; i++) {
            worst = std::max(worst, std::abs(double(first[i]) - y[2 * i].real()) / scale);
            worst = std::max(worst, std::abs(double(second[i]) - y[2 * i + 1].real()) / scale);
        }
        EXPECT_LT(worst, relativeTolerance) << "logSize " << logSize;
    }
}

TEST(FFTReal, ConstantGivesOnlyDcAndRoundTripScalesBy2N) {
    const int logSize = 10;
    const size_t half = 512;
    std::vector<float> first(half, 0.25f), second(half, 0.25f);
    Fulgor::FFTReal(first.data(), second.data(), logSize, true);
    EXPECT_EQ(first[0], 2.0f * 1024 * 0.25f);
    for (size_t k = 1; k < half; k++) {
        EXPECT_NEAR(first[k], 0.0f, 1e-4);
        EXPECT_NEAR(second[k], 0.0f, 1e-4);
    }
    EXPECT_NEAR(second[0], 0.0f, 1e-4);

    auto c = realCase(logSize, 9);
    const auto a0 = c.first, b0 = c.second;
    Fulgor::FFTReal(c.first.data(), c.second.data(), logSize, true);
    Fulgor::FFTReal(c.first.data(), c.second.data(), logSize, false);
    for (size_t i = 0; i < half; i++) {
        EXPECT_NEAR(c.first[i], a0[i] * 2048.0f, 5e-3);
        EXPECT_NEAR(c.second[i], b0[i] * 2048.0f, 5e-3);
    }
}

// Angle difference folded into (-pi, pi].
double angleError(double a, double b) {
    double d = std::fmod(a - b, 2 * pi);
    if (d > pi) d -= 2 * pi;
    if (d <= -pi) d += 2 * pi;
    return std::abs(d);
}

TEST(PolarFFT, MagnitudesAndPhasesWithinTheStatedErrorForEveryUnit) {
    struct Unit {
        float valueOfPi;
        double radiansPerUnit;
    };
    const Unit units[] = {{0.0f, 1.0}, {1.0f, pi}, {0.5f, 2 * pi}, {180.0f, pi / 180.0}};
    for (int logSize = 5; logSize <= 13; logSize++) {
        const auto signal = realCase(logSize, 600 + logSize);
        for (const Unit& unit : units) {
            const size_t half = size_t(1) << (logSize - 1);
            auto c = signal;
            Fulgor::PolarFFT(c.first.data(), c.second.data(), logSize, true, unit.valueOfPi);
            EXPECT_EQ(c.first[0], 0.0f);
            EXPECT_EQ(c.second[0], 0.0f);
            const double scale = 2 * rms(c.spectrum);
            double worstMagnitude = 0, worstAngle = 0;
            for (size_t k = 1; k < half; k++) {
                worstMagnitude = std::max(worstMagnitude, std::abs(double(c.first[k]) - 2 * std::abs(c.spectrum[k])) / scale);
                worstAngle = std::max(worstAngle,
                                      angleError(double(c.second[k]) * unit.radiansPerUnit, std::arg(c.spectrum[k])));
            }
            EXPECT_LT(worstMagnitude, relativeTolerance) << logSize;
            // The stated bound of the approximation is 0.0102 rad; float rounding of the
            // spectrum itself adds far less than 1e-4 rad on these bins.
            EXPECT_LT(worstAngle, 0.0102 + 1e-4) << logSize << " unit " << unit.valueOfPi;
        }
    }
}

TEST(PolarFFT, ZeroBinReportsAQuarterTurnAndMinusHalfPiInHalfTurns) {
    struct Case {
        float valueOfPi, expected;
    };
    for (Case c : {Case{0.0f, 1.5707964f}, Case{1.0f, 0.5f}, Case{0.5f, 0.25f}}) {
        std::vector<float> first(16, 0.0f), second(16, 0.0f);
        Fulgor::PolarFFT(first.data(), second.data(), 5, true, c.valueOfPi);
        for (int k = 1; k < 16; k++) {
            EXPECT_EQ(first[k], 0.0f);
            EXPECT_NEAR(second[k], c.expected, 1e-3f * c.expected);
        }
    }
    // A sine at bin 3 has phase -pi/2: x[n] = sin(2 pi 3 n / 32).
    std::vector<float> first(16), second(16);
    for (int n = 0; n < 32; n++) (n % 2 ? second : first)[n / 2] = float(std::sin(2 * pi * 3 * n / 32.0));
    Fulgor::PolarFFT(first.data(), second.data(), 5, true, 1.0f);
    EXPECT_NEAR(first[3], 32.0f, 1e-4f);
    EXPECT_NEAR(second[3], -0.5f, 0.0102 / pi);
}

TEST(PolarFFT, InverseOfForwardGivesTheSignalWithoutDcAndNyquist) {
    for (int logSize : {5, 8, 11, 13}) {
        for (float valueOfPi : {0.0f, 1.0f, 0.5f}) {
            const size_t n = size_t(1) << logSize, half = n / 2;
            auto c = realCase(logSize, 700 + logSize);
            std::vector<double> x(n);
            double mean = 0, nyquist = 0;
            for (size_t i = 0; i < n; i++) {
                x[i] = double(i % 2 ? c.second[i / 2] : c.first[i / 2]);
                mean += x[i];
                nyquist += i % 2 ? -x[i] : x[i];
            }
            mean /= double(n);
            nyquist /= double(n);
            Fulgor::PolarFFT(c.first.data(), c.second.data(), logSize, true, valueOfPi);
            Fulgor::PolarFFT(c.first.data(), c.second.data(), logSize, false, valueOfPi);
            double err = 0, ref = 0;
            for (size_t i = 0; i < n; i++) {
                const double expected = 2.0 * double(n) * (x[i] - mean - nyquist * (i % 2 ? -1 : 1));
                const double got = double(i % 2 ? c.second[i / 2] : c.first[i / 2]);
                err += (got - expected) * (got - expected);
                ref += expected * expected;
            }
            // Phase error up to 0.0102 rad and sine/cosine error 0.0011 leave about 1% of the
            // signal as error; a wrong sign, unit or layout gives errors of order 100%.
            EXPECT_LT(std::sqrt(err / ref), 0.012) << logSize << " " << valueOfPi;
            (void)half;
        }
    }
}

TEST(PolarFFT, InverseOfAPureCosineMatchesTheSum) {
    // One bin of magnitude 1 and phase 0.3 rad: y[n] = 2 cos(2 pi k n / N + 0.3).
    const int logSize = 6, k = 5;
    std::vector<float> magnitude(32, 0.0f), phase(32, 0.0f);
    magnitude[0] = 9.0f;  // ignored
    phase[0] = 4.0f;      // ignored
    magnitude[k] = 1.0f;
    phase[k] = 0.3f;
    Fulgor::PolarFFT(magnitude.data(), phase.data(), logSize, false, 0.0f);
    for (int n = 0; n < 64; n++) {
        const float got = n % 2 ? phase[n / 2] : magnitude[n / 2];
        EXPECT_NEAR(got, 2 * std::cos(2 * pi * k * n / 64.0 + 0.3), 2 * 0.0011 * 1.5 + 1e-5) << n;
    }
}

}  // namespace

namespace {

TEST(PolarFFT, InverseSineAndCosineStayWithinTheirBoundOverManyTurns) {
    // One bin at a time, phases over several turns in each unit: y[0] = 2 cos(phi) and
    // y[n] for a quarter period (n = N / (4k)) = 2 cos(phi + pi/2) = -2 sin(phi), so the
    // approximated cosine and sine are read back directly (the FFT itself adds ~1e-7).
    struct Unit {
        float valueOfPi;
        double radiansPerUnit;
    };
    const int logSize = 6, n = 64, k = 4;  // quarter period of bin 4 is 4 samples
    for (Unit unit : {Unit{0.0f, 1.0}, Unit{1.0f, pi}, Unit{0.5f, 2 * pi}, Unit{90.0f, pi / 90.0}}) {
        double worst = 0;
        for (int step = -200; step <= 200; step++) {
            const double phi = double(step) * 0.0471;  // about -9.4 ... 9.4 rad
            std::vector<float> magnitude(n / 2, 0.0f), phase(n / 2, 0.0f);
            magnitude[k] = 1.0f;
            phase[k] = float(phi / unit.radiansPerUnit);
            const double used = double(phase[k]) * unit.radiansPerUnit;
            Fulgor::PolarFFT(magnitude.data(), phase.data(), logSize, false, unit.valueOfPi);
            const double cosine = double(magnitude[0]) / 2, sine = -double(magnitude[2]) / 2;  // y[0], y[4]
            worst = std::max({worst, std::abs(cosine - std::cos(used)), std::abs(sine - std::sin(used))});
        }
        EXPECT_LT(worst, 0.0011 + 1e-5) << "unit " << unit.valueOfPi;
    }
}

}  // namespace

// The AVX2 passes against the four-lane ones, bit for bit: every size, both directions, the
// complex, real and polar transforms (levels the processor does not run are skipped).
TEST(FFT, EveryKernelLevelGivesTheSameBits) {
    Fulgor::limitSimdLevel(Fulgor::SimdLevel::Avx512);
    const int best = static_cast<int>(Fulgor::simdLevel());
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int logN = 4; logN <= 13; ++logN) {
        const size_t n = size_t(1) << logN;
        std::vector<float> re(n), im(n);
        for (size_t i = 0; i < n; ++i) {
            re[i] = u(rng);
            im[i] = u(rng);
        }
        // Each transform at a level: complex (up to 4096 points), real and polar on the halves.
        const auto transforms = [&](int level, bool forward) {
            Fulgor::limitSimdLevel(static_cast<Fulgor::SimdLevel>(level));
            std::vector<float> a = re, b = im;
            if (logN <= 12) Fulgor::FFTComplex(a.data(), b.data(), logN, forward);
            std::vector<float> c(re.begin(), re.begin() + long(n / 2)), d(im.begin(), im.begin() + long(n / 2));
            Fulgor::FFTReal(c.data(), d.data(), logN, forward);
            std::vector<float> e(re.begin(), re.begin() + long(n / 2)), f(im.begin(), im.begin() + long(n / 2));
            Fulgor::PolarFFT(e.data(), f.data(), logN, forward, 0.0f);
            Fulgor::limitSimdLevel(Fulgor::SimdLevel::Avx512);
            std::vector<float> all = a;
            for (const auto* part : {&b, &c, &d, &e, &f}) all.insert(all.end(), part->begin(), part->end());
            return all;
        };
        for (const bool forward : {true, false}) {
            const std::vector<float> baseline = transforms(0, forward);
            for (int level = 1; level <= best; ++level) {
                const std::vector<float> ours = transforms(level, forward);
                ASSERT_EQ(ours.size(), baseline.size());
                EXPECT_EQ(std::memcmp(ours.data(), baseline.data(), ours.size() * sizeof(float)), 0)
                    << "log2 n " << logN << " level " << level << (forward ? " forward" : " inverse");
            }
        }
    }
}
