#pragma once
// Constant tables of the SBR and parametric-stereo decoder (generated into sbrTables.cpp).
//
// Huffman books are binary trees in signed byte arrays of node pairs: decoding starts at entry
// [bit]; a non-negative entry n continues at entry [2n + next bit]; a negative entry is a leaf
// whose decoded value is the entry plus sbrHuffmanLeafBias.

namespace Fulgor::sbr {

inline constexpr int sbrHuffmanLeafBias = 64;

extern const signed char tHuffmanEnv1_5dB[240];
extern const signed char fHuffmanEnv1_5dB[240];
extern const signed char tHuffmanEnvbal_1_5dB[96];
extern const signed char fHuffmanEnvbal_1_5dB[96];
extern const signed char tHuffmanEnv3_0dB[124];
extern const signed char fHuffmanEnv3_0dB[124];
extern const signed char tHuffmanEnvbal_3_0dB[48];
extern const signed char fHuffmanEnvbal_3_0dB[48];
extern const signed char tHuffmanNoise3_0dB[124];
extern const signed char tHuffmanNoiseBal_3_0dB[48];

extern const signed char psHuffIidDf[56];
extern const signed char psHuffIidDt[56];
extern const signed char psHuffIidFineDf[120];
extern const signed char psHuffIidFineDt[120];
extern const signed char psHuffIccDf[28];
extern const signed char psHuffIccDt[28];
extern const signed char psHuffIpdDf[14];
extern const signed char psHuffIpdDt[14];
extern const signed char psHuffOpdDf[14];
extern const signed char psHuffOpdDt[14];

// The QMF prototype window w[0..639] followed by one 0.
extern const float qmfWindow[641];
// The additive noise table V[0..511].
extern const float noiseTableRe[512];
extern const float noiseTableIm[512];

// Start and stop channel tables, indexed by the sampling frequency index of the SBR output rate
// (0 = 96000 Hz ... 11 = 8000 Hz); rows for 12000 Hz and below are never reached.
extern const unsigned char qmfStartChannelMinTable[12];
extern const unsigned char qmfStartChannelOffsetIndexTable[12];
extern const signed char qmfStartChannelOffset[7][16];
extern const unsigned char qmfStopChannelMinTable[12];
extern const unsigned char qmfStopChannelOffset[12][14];

// Dequantisation: dequantTab[k] = 64 * 2^k, dequantTab[64 + k] = 64 * 2^(k + 0.5);
// divTab[q] = 1 / (1 + 2^(6 - q)); panTab[k] = 1 / (1 + 2^(12 - k));
// divTabCoupling[q][j] = 1 / (1 + 2^(7 - q) / (1 + 2^(12 - 2j))).
extern const float dequantTab[128];
extern const float divTab[31];
extern const float panTab[25];
extern const float divTabCoupling[31][13];

// Parametric stereo: hybrid filter prototypes (13 taps), hybrid band -> parameter band maps,
// mixing groups (borders in hybrid bands, parameter band, mirrored flag), 20/10 -> 34 band maps
// (the mean of two source bands), fractional-delay phasors [re, im], all-pass coefficients, and the
// mixing matrices [h11, h12, h21, h22] per [IID index from the most negative][ICC index].
extern const float psProto20_8[13];
extern const float psProto20_2[13];
extern const float psProto34_12[13];
extern const float psProto34_8[13];
extern const float psProto34_4[13];
extern const unsigned char psParamBandOfK20[71];
extern const unsigned char psParamBandOfK34[91];
extern const unsigned char psGroupBorders20[23];
extern const unsigned char psGroupBand20[22];
extern const unsigned char psGroupNegate20[22];
extern const unsigned char psGroupBorders34[51];
extern const unsigned char psGroupBand34[50];
extern const unsigned char psGroupNegate34[50];
extern const unsigned char psMap20to34[34][2];
extern const unsigned char psMap10to34[34][2];
// Source bins of each 20-band bin (averaged; a bin listed twice counts twice), padded with 255.
extern const unsigned char psMap34to20[20][4];
extern const float psPhiFract20[71][2];
extern const float psQFract20[71][3][2];
extern const float psPhiFract34[91][2];
extern const float psQFract34[91][3][2];
extern const float psAllpassA[3];
extern const float psMixADefault[15][8][4];
extern const float psMixAFine[31][8][4];
extern const float psMixBDefault[15][8][4];
extern const float psMixBFine[31][8][4];

}  // namespace Fulgor::sbr
