#pragma once
// The SBR master and derived frequency band tables built from an SBR header.

namespace Fulgor::sbr {

struct SbrHeaderFields {
    unsigned char startFreq = 5;
    unsigned char stopFreq = 0;
    unsigned char freqScale = 2;
    unsigned char alterScale = 1;
    unsigned char xoverBand = 0;
    unsigned char noiseBands = 2;
};

struct SbrFrequencyTables {
    unsigned char k0 = 0, k2 = 0;
    unsigned char nMaster = 0;
    unsigned char fMaster[65] = {};
    // fTable[0] low resolution (nLow + 1 entries), fTable[1] high resolution (nHigh + 1 entries).
    unsigned char fTable[2][65] = {};
    unsigned char n[2] = {};  // nLow, nHigh
    unsigned char kx = 0, m = 0;
    unsigned char nQ = 0;
    unsigned char fTableNoise[6] = {};
    unsigned char noiseBandOfQmfBand[64] = {};
};

// Sampling frequency index (0 = 96000 Hz ... 11 = 8000 Hz) of an SBR output rate.
int sbr_rateIndex(unsigned sampleRate);

// Builds every table from the header fields for the SBR output rate of the given index; false for
// a header the tables cannot be built from (band limit, zero width, crossover, kx or kx + M out
// of range, k0 >= k2), with the tables partly written.
[[nodiscard]] bool createTables(SbrFrequencyTables& tables, int rateIndex, const SbrHeaderFields& header);

}  // namespace Fulgor::sbr
