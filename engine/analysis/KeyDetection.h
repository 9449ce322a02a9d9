#pragma once
// Key detection: scores the 24 major and minor keys for a 12-bin chroma vector against one of
// four families of key profiles, and picks a key by a vote of the four families.
//
// Chroma bins and key indices count pitch classes from A (the analyzer's note bands start at
// A2, 110 Hz): chroma bin 0 is A, 1 is A#, ... 11 is G#. Key index 0..11 is A major ... G# major,
// 12..23 is A minor ... G# minor.
//
// All functions: any thread, no allocation, no locks. Arrays are the caller's.

namespace Fulgor {

// Row 2f is the major profile and row 2f + 1 the minor profile of family f, each indexed from
// the tonic. Rows 2 and 4 are the same profile.
inline constexpr int keyProfileFamilies = 4;
extern const float keyprofiles[2 * keyProfileFamilies][12];

// The pitch class of each key's tonic counted from C (C = 0, A = 9).
extern const int chordToNoteStartingFromC[24];

// The names of the 24 key indices: "A" ... "G#", then "Am" ... "G#m".
extern const char* const musicalChordNames[24];

// For each tonic i = 0..11: scores[i] = (1 - d)^2, d being the Euclidean distance between the
// chroma rotated to start at i and the 12 profile values.
void matchWithProfiles(const float* chroma, const float* profile, float* scores);

// Adds the tonic triad of each key: scores[i] += 0.75 chroma[i] + 0.5 chroma[i + 7] +
// 0.5 chroma[i + third], the third 4 semitones up for major scores, 3 for minor (indices mod 12).
void preferTonicChords(float* scores, const float* chroma, bool minor);

// Fills 24 scores (0..11 major, 12..23 minor) for one profile family (0..3): profile match, tonic
// triads, a mix with the related keys (the fifths either side and the relative key), and each
// half normalised to sum 1 when its sum is above 0.
void keydetect(const float* chroma, float* scores, int family);

// The key that wins the vote of the four families on a chroma (normalised to sum 1 first when
// its sum is above 0; the input is not changed): each family gives 3 votes to its best key
// (the first index on ties, counting only scores above the smallest normal float); the key with
// the most votes wins, the first index on ties. A chroma of zeros votes A major (0).
int voteKey(const float* chroma);

}  // namespace Fulgor
