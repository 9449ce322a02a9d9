#include "analysis/KeyDetection.h"

#include <cfloat>
#include <cmath>

namespace Fulgor {

// Four families of key profiles as single-precision floats (the shortest decimals that name them).
const float keyprofiles[2 * keyProfileFamilies][12] = {
    {0.13457556f, 0.008281573f, 0.13457556f, 0.008281573f, 0.14285713f, 0.11387163f, 0.028985504f,
     0.13457556f, 0.008281573f, 0.14285713f, 0.0f, 0.14285713f},
    {0.1369863f, 0.0f, 0.13539805f, 0.13301568f, 0.007941235f, 0.12507445f, 0.017867777f, 0.1369863f,
     0.109191895f, 0.02779432f, 0.10720666f, 0.06253722f},
    {0.12592395f, 0.056351464f, 0.087553024f, 0.05672601f, 0.105045594f, 0.08904774f, 0.0628817f,
     0.124247886f, 0.059396368f, 0.087553024f, 0.055255573f, 0.07732244f},
    {0.13003753f, 0.059768364f, 0.08285388f, 0.113434866f, 0.06356494f, 0.07758231f, 0.06039353f,
     0.112682715f, 0.083387874f, 0.06423243f, 0.08063975f, 0.07142183f},
    {0.12592395f, 0.056351464f, 0.087553024f, 0.05672601f, 0.105045594f, 0.08904774f, 0.0628817f,
     0.124247886f, 0.059396368f, 0.087553024f, 0.055255573f, 0.07732244f},
    {0.13010341f, 0.057616904f, 0.08409762f, 0.113180585f, 0.06154791f, 0.077291444f, 0.058650006f,
     0.12035711f, 0.082791604f, 0.0624803f, 0.08034203f, 0.07154112f},
    {0.12158856f, 0.054206662f, 0.09166197f, 0.054959536f, 0.11387164f, 0.09147374f, 0.061735366f,
     0.11500094f, 0.055712406f, 0.09166197f, 0.04159609f, 0.10653115f},
    {0.12384718f, 0.051948056f, 0.09166197f, 0.1123659f, 0.056465276f, 0.09147374f, 0.061735366f,
     0.118765295f, 0.08300395f, 0.060606062f, 0.051006965f, 0.09712027f},
};

const int chordToNoteStartingFromC[24] = {9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7, 8,
                                          9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7, 8};

const char* const musicalChordNames[24] = {"A",  "A#",  "B",  "C",  "C#",  "D",  "D#",  "E",
                                           "F",  "F#",  "G",  "G#", "Am", "A#m", "Bm", "Cm",
                                           "C#m", "Dm", "D#m", "Em", "Fm", "F#m", "Gm", "G#m"};

namespace {

// Scales 12 values to sum 1 when their sum is above 0.
void normaliseTwelve(float* values) {
    float sum = 0.0f;
    for (int i = 0; i < 12; ++i) sum += values[i];
    if (!(sum > 0.0f)) return;
    const float scale = 1.0f / sum;
    for (int i = 0; i < 12; ++i) values[i] *= scale;
}

// The index of the best score, the first on ties, among scores above the smallest normal
// float; -1 when there is none.
int bestKey(const float* scores) {
    int best = -1;
    for (int k = 0; k < 24; ++k)
        if (scores[k] > FLT_MIN && (best < 0 || scores[k] > scores[best])) best = k;
    return best;
}

}  // namespace

void matchWithProfiles(const float* chroma, const float* profile, float* scores) {
    // The chroma twice in a row, so that each rotation is a plain run of 12 (the loops vectorise).
    float twice[24];
    for (int k = 0; k < 12; ++k) twice[k] = twice[k + 12] = chroma[k];
    for (int i = 0; i < 12; ++i) {
        float squares = 0.0f;
        for (int k = 0; k < 12; ++k) {
            const float difference = twice[i + k] - profile[k];
            squares += difference * difference;
        }
        const float closeness = 1.0f - std::sqrt(squares);
        scores[i] = closeness * closeness;
    }
}

void preferTonicChords(float* scores, const float* chroma, bool minor) {
    const int third = minor ? 3 : 4;
    for (int i = 0; i < 12; ++i)
        scores[i] += 0.75f * chroma[i] + 0.5f * chroma[(i + 7) % 12] + 0.5f * chroma[(i + third) % 12];
}

void keydetect(const float* chroma, float* scores, int family) {
    for (int k = 0; k < 24; ++k) scores[k] = 0.0f;
    if (family < 0 || family >= keyProfileFamilies) return;
    float major[12], minor[12];
    matchWithProfiles(chroma, keyprofiles[2 * family], major);
    preferTonicChords(major, chroma, false);
    matchWithProfiles(chroma, keyprofiles[2 * family + 1], minor);
    preferTonicChords(minor, chroma, true);
    // Mix in the fifth above, the fifth below and the relative key (minor a sixth up from a
    // major tonic, major a minor third up from a minor tonic).
    for (int i = 0; i < 12; ++i) {
        scores[i] = 0.8f * major[i] + 0.08f * major[(i + 7) % 12] + 0.08f * major[(i + 5) % 12] +
                    0.04f * minor[(i + 9) % 12];
        scores[12 + i] = 0.8f * minor[i] + 0.08f * minor[(i + 7) % 12] + 0.08f * minor[(i + 5) % 12] +
                         0.04f * major[(i + 3) % 12];
    }
    normaliseTwelve(scores);
    normaliseTwelve(scores + 12);
}

int voteKey(const float* chroma) {
    float normalised[12];
    for (int i = 0; i < 12; ++i) normalised[i] = chroma[i];
    normaliseTwelve(normalised);
    int votes[24] = {};
    float scores[24];
    for (int family = 0; family < keyProfileFamilies; ++family) {
        keydetect(normalised, scores, family);
        const int best = bestKey(scores);
        if (best >= 0) votes[best] += 3;
    }
    int winner = 0;
    for (int k = 1; k < 24; ++k)
        if (votes[k] > votes[winner]) winner = k;
    return winner;
}

}  // namespace Fulgor
