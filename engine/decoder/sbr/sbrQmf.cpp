#include "decoder/sbr/sbrQmf.h"

#include <cmath>
#include <cstring>
#include <new>

#include "decoder/sbr/sbrTables.h"

namespace Fulgor::sbr {

namespace {

// Modulation matrices of both banks, computed once (the first bank is made off the audio thread).
struct QmfKernels {
    float analysisCos[32][64], analysisSin[32][64];    // carry the analysis factor 2
    float synthesisCos[128][64], synthesisSin[128][64];  // carry the synthesis factor 1/64

    QmfKernels() {
        const double pi = 3.14159265358979323846;
        for (int k = 0; k < 32; ++k)
            for (int n = 0; n < 64; ++n) {
                const double a = pi * (k + 0.5) * (2.0 * n - 0.5) / 64.0;
                analysisCos[k][n] = static_cast<float>(2.0 * std::cos(a));
                analysisSin[k][n] = static_cast<float>(2.0 * std::sin(a));
            }
        for (int n = 0; n < 128; ++n)
            for (int k = 0; k < 64; ++k) {
                const double a = pi * (k + 0.5) * (2.0 * n - 255.0) / 128.0;
                synthesisCos[n][k] = static_cast<float>(std::cos(a) / 64.0);
                synthesisSin[n][k] = static_cast<float>(std::sin(a) / 64.0);
            }
    }
};

const QmfKernels& kernels() {
    static const QmfKernels table;
    return table;
}

int16_t truncateToPcm(float v) {
    if (!(v > -32768.0f)) return v != v ? 0 : -32768;  // NaN gives silence
    if (v >= 32767.0f) return 32767;
    return static_cast<int16_t>(v);
}

}  // namespace

qmfAnalysisInfo* qmfAnalysisInit(unsigned char bands) {
    (void)kernels();
    auto* bank = new (std::nothrow) qmfAnalysisInfo{};
    if (bank) bank->bands = bands;
    return bank;
}

qmfSynthesisInfo* qmfSynthesisInit(unsigned char bands) {
    (void)kernels();
    auto* bank = new (std::nothrow) qmfSynthesisInfo{};
    if (bank) bank->bands = bands;
    return bank;
}

void qmfAnalysisDestroy(qmfAnalysisInfo* bank) { delete bank; }
void qmfSynthesisDestroy(qmfSynthesisInfo* bank) { delete bank; }

void qmfAnalysis(qmfAnalysisInfo* bank, const int16_t* in, int slots, float (*re)[64], float (*im)[64], int bands) {
    const QmfKernels& kern = kernels();
    if (bands > 32) bands = 32;
    if (bands < 0) bands = 0;
    for (int l = 0; l < slots; ++l) {
        std::memmove(bank->x + 32, bank->x, 288 * sizeof(float));
        for (int n = 0; n < 32; ++n) bank->x[n] = static_cast<float>(in[32 * l + 31 - n]);
        float u[64];
        for (int n = 0; n < 64; ++n) {
            float sum = 0.0f;
            for (int j = 0; j < 5; ++j) sum += bank->x[n + 64 * j] * qmfWindow[2 * (n + 64 * j)];
            u[n] = sum;
        }
        for (int k = 0; k < bands; ++k) {
            float sr = 0.0f, si = 0.0f;
            for (int n = 0; n < 64; ++n) {
                sr += u[n] * kern.analysisCos[k][n];
                si += u[n] * kern.analysisSin[k][n];
            }
            re[l][k] = sr;
            im[l][k] = si;
        }
        for (int k = bands; k < 32; ++k) re[l][k] = im[l][k] = 0.0f;
    }
}

void qmfSynthesis(qmfSynthesisInfo* bank, const float (*re)[64], const float (*im)[64], int slots, int16_t* out) {
    const QmfKernels& kern = kernels();
    for (int l = 0; l < slots; ++l) {
        std::memmove(bank->v + 128, bank->v, 1152 * sizeof(float));
        for (int n = 0; n < 128; ++n) {
            float sum = 0.0f;
            for (int k = 0; k < 64; ++k) sum += re[l][k] * kern.synthesisCos[n][k] - im[l][k] * kern.synthesisSin[n][k];
            bank->v[n] = sum;
        }
        for (int j = 0; j < 64; ++j) {
            float sum = 0.0f;
            for (int i = 0; i < 5; ++i) {
                sum += bank->v[256 * i + j] * qmfWindow[128 * i + j];
                sum += bank->v[256 * i + 192 + j] * qmfWindow[128 * i + 64 + j];
            }
            out[64 * l + j] = truncateToPcm(sum);
        }
    }
}

}  // namespace Fulgor::sbr
