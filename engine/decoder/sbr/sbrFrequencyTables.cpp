/*
 * Turns the fields of an SBR header into QMF band borders. createTables finds the start and stop
 * bands, has linearMaster or logMaster fill the master table, and then takes the high resolution
 * table from the master, the low resolution table from the high one and the noise borders from the
 * low one. Each stage reads what the one before it stored in the table struct, so their order is
 * fixed. A false result can come after tables were written, so callers must go by the result and
 * not by the contents.
 */
#include "decoder/sbr/sbrFrequencyTables.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "decoder/sbr/sbrTables.h"

namespace Fulgor::sbr {

namespace {

constexpr int maxMasterBands = 64;
constexpr unsigned rateIndexOf48000 = 3, rateIndexOf44100 = 4;

// Rounds to nearest by adding 0.5 and truncating, as the master table rule does.
int roundHalfUp(float v) { return static_cast<int>(v + 0.5f); }

// Widths of numBands log-spaced bands from a to b (single precision, stepwise powers).
bool logWidths(int a, int b, int numBands, int* widths) {
    // Each border is rounded by itself and a width is the difference of two rounded borders, so
    // the widths add up to the whole distance. After sorting, the first width shows whether two
    // borders fell together: from 10 to 20 in 12 bands, 10.59 and 11.22 both round to 11, so the
    // result is false.
    const float r = std::pow(static_cast<float>(b) / static_cast<float>(a), 1.0f / static_cast<float>(numBands));
    float v = static_cast<float>(a);
    for (int i = 0; i < numBands; ++i) {
        const float next = v * r;
        widths[i] = roundHalfUp(next) - roundHalfUp(v);
        v = next;
    }
    std::sort(widths, widths + numBands);
    return widths[0] > 0;
}

// Bands of one or two QMF bands each, with the rounding error moved into the outer bands. For k0 =
// 10, k2 = 21 and alterScale 1, 11 / 4 rounds to 3, which gives 6 bands of 2; that is one too many
// in total, so the first band shrinks to 1.
bool linearMaster(SbrFrequencyTables& t, int k0, int k2, int alterScale) {
    const int dk = alterScale == 0 ? 1 : 2;
    int numBands = alterScale == 0 ? 2 * ((k2 - k0) / 2) : 2 * static_cast<int>(std::lround((k2 - k0) / 4.0));
    numBands = std::min(numBands, maxMasterBands - 1);
    if (numBands < 1) return false;
    int widths[maxMasterBands];
    std::fill(widths, widths + numBands, dk);
    int diff = (k2 - k0) - numBands * dk;
    // Corrects the total one band at a time: from the first band when too wide, from the last
    // when too narrow; bounded by the band count.
    const int step = diff < 0 ? 1 : -1;
    int k = diff < 0 ? 0 : numBands - 1;
    while (diff != 0 && k >= 0 && k < numBands) {
        widths[k] -= step;
        k += step;
        diff += step;
    }
    t.fMaster[0] = static_cast<unsigned char>(k0);
    for (int i = 0; i < numBands; ++i) {
        if (widths[i] <= 0) return false;
        const int next = t.fMaster[i] + widths[i];
        if (next > 64) return false;
        t.fMaster[i + 1] = static_cast<unsigned char>(next);
    }
    t.nMaster = static_cast<unsigned char>(numBands);
    return true;
}

// Needs freqScale 1 to 3, since entry 0 would give no bands. A wide range is split at 2 * k0, so
// that the part above the first octave can have its own, wider bands.
bool logMaster(SbrFrequencyTables& t, int k0, int k2, int freqScale, int alterScale) {
    static constexpr int bandsPerOctave[4] = {0, 12, 10, 8};
    const int bands = bandsPerOctave[freqScale];
    const bool twoRegions = static_cast<float>(k2) / static_cast<float>(k0) > 2.2449f;
    const int k1 = twoRegions ? 2 * k0 : k2;
    int numBands0 = 2 * roundHalfUp(std::log2(static_cast<float>(k1) / static_cast<float>(k0)) * (bands / 2.0f));
    numBands0 = std::min(numBands0, maxMasterBands - 1);
    if (numBands0 < 2) return false;
    int widths0[maxMasterBands];
    if (!logWidths(k0, k1, numBands0, widths0)) return false;
    t.fMaster[0] = static_cast<unsigned char>(k0);
    for (int i = 0; i < numBands0; ++i) {
        const int next = t.fMaster[i] + widths0[i];
        if (next > 64) return false;
        t.fMaster[i + 1] = static_cast<unsigned char>(next);
    }
    int numBands1 = 0;
    if (twoRegions) {
        // The warp lowers the band count of the upper region. For k0 = 12, k2 = 48 and freqScale 2
        // it has 10 bands without the warp and 8 with it.
        const float warp = alterScale ? 1.3f : 1.0f;
        numBands1 = 2 * roundHalfUp(std::log2(static_cast<float>(k2) / static_cast<float>(k1)) * bands / (2.0f * warp));
        numBands1 = std::min(numBands1, maxMasterBands - 1);
        if (numBands0 + numBands1 > maxMasterBands) return false;
        if (numBands1 > 0) {
            int widths1[maxMasterBands];
            if (!logWidths(k1, k2, numBands1, widths1)) return false;
            // Widths must not shrink where the regions meet. What the narrowest upper band lacks
            // is taken from the widest one, which keeps the sum and so the end border; the order
            // may be broken by that, hence the second sort.
            if (widths1[0] < widths0[numBands0 - 1]) {
                const int change = widths0[numBands0 - 1] - widths1[0];
                widths1[0] += change;
                widths1[numBands1 - 1] -= change;
                std::sort(widths1, widths1 + numBands1);
                if (widths1[0] <= 0) return false;
            }
            for (int i = 0; i < numBands1; ++i) {
                const int next = t.fMaster[numBands0 + i] + widths1[i];
                if (next > 64) return false;
                t.fMaster[numBands0 + i + 1] = static_cast<unsigned char>(next);
            }
        }
    }
    t.nMaster = static_cast<unsigned char>(numBands0 + numBands1);
    return true;
}

}  // namespace

// Takes the first threshold the rate exceeds: 44100 is not above 46008 but is above 37565, so it
// gets index 4.
int sbr_rateIndex(unsigned sampleRate) {
    static constexpr unsigned above[11] = {92016, 75131, 55425, 46008, 37565, 27712, 23003, 18782, 13855, 11501, 9390};
    for (int i = 0; i < 11; ++i)
        if (sampleRate > above[i]) return i;
    return 11;
}

bool createTables(SbrFrequencyTables& t, int rateIndex, const SbrHeaderFields& h) {
    if (rateIndex < 0 || rateIndex > 11 || h.startFreq > 15 || h.stopFreq > 15 || h.freqScale > 3) return false;
    const int k0 = qmfStartChannelMinTable[rateIndex] +
                   qmfStartChannelOffset[qmfStartChannelOffsetIndexTable[rateIndex]][h.startFreq];
    int k2;
    if (h.stopFreq == 14)
        k2 = std::min(2 * k0, 64);
    else if (h.stopFreq == 15)
        k2 = std::min(3 * k0, 64);
    else
        k2 = std::min(64, qmfStopChannelMinTable[rateIndex] + qmfStopChannelOffset[rateIndex][std::min<int>(h.stopFreq, 13)]);
    t.k0 = static_cast<unsigned char>(k0);
    t.k2 = static_cast<unsigned char>(k2);

    const int bandLimit = static_cast<unsigned>(rateIndex) <= rateIndexOf48000 ? 32
                          : static_cast<unsigned>(rateIndex) == rateIndexOf44100 ? 45 : 48;
    // With nMaster at 0, buildPatches makes no patches.
    if (k0 >= k2 || k0 <= 0) {
        t.nMaster = 0;
        return false;
    }
    const bool built = h.freqScale == 0 ? linearMaster(t, k0, k2, h.alterScale) : logMaster(t, k0, k2, h.freqScale, h.alterScale);
    if (!built) return false;

    // Leaves at least one high resolution band above the crossover.
    if (h.xoverBand >= t.nMaster) return false;
    const int nHigh = t.nMaster - h.xoverBand;
    const int nLow = (nHigh + 1) / 2;
    for (int i = 0; i <= nHigh; ++i) t.fTable[1][i] = t.fMaster[h.xoverBand + i];
    t.fTable[0][0] = t.fTable[1][0];
    // Takes every second high resolution border, counted so that the last one is included. With
    // nHigh = 5 the entries are 0, 1, 3 and 5: an odd count leaves the first low band just one
    // high band wide.
    for (int j = 1; j <= nLow; ++j) t.fTable[0][j] = t.fTable[1][2 * j - (nHigh % 2)];
    t.n[0] = static_cast<unsigned char>(nLow);
    t.n[1] = static_cast<unsigned char>(nHigh);
    const int kx = t.fTable[1][0];
    const int m = t.fTable[1][nHigh] - kx;
    t.kx = static_cast<unsigned char>(kx);
    t.m = static_cast<unsigned char>(m);
    if (kx > 32 || kx + m > 64) return false;

    int nQ = 1;
    if (h.noiseBands != 0) {
        // For noiseBands 2, kx = 16 and k2 = 48 this is 2 * 1.58, rounded to 3. The upper clamp of
        // 5 matches the six borders of fTableNoise.
        nQ = static_cast<int>(std::lround(h.noiseBands * std::log2(static_cast<double>(k2) / kx)));
        nQ = std::clamp(nQ, 1, 5);
    }
    t.nQ = static_cast<unsigned char>(nQ);
    int index = 0;
    t.fTableNoise[0] = static_cast<unsigned char>(kx);
    for (int j = 1; j <= nQ; ++j) {
        // Shares the remaining low bands among the remaining noise bands. Seven low bands in three
        // noise bands give the indices 2, 4 and 7, so the last border is the top of the range.
        index += (nLow - index) / (nQ + 1 - j);
        t.fTableNoise[j] = t.fTable[0][index];
    }
    // Indexed by the absolute QMF band, not relative to kx; bands outside the SBR range read 0.
    std::fill(std::begin(t.noiseBandOfQmfBand), std::end(t.noiseBandOfQmfBand), 0);
    for (int j = 0; j < nQ; ++j)
        for (int k = t.fTableNoise[j]; k < t.fTableNoise[j + 1] && k < 64; ++k) t.noiseBandOfQmfBand[k] = static_cast<unsigned char>(j);

    // Judged last, so all tables are complete even when the range is too wide and the result is
    // false.
    return k2 - k0 <= bandLimit;
}

}  // namespace Fulgor::sbr
