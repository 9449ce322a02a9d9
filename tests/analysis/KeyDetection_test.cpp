/*
 * Checks the key detector from its parts to its final vote, on chromas of twelve pitch classes
 * counted from A. Keys 0 to 11 are major and 12 to 23 minor, so one index serves the scores, the
 * names and the note table. Triads and silence go through the whole vote, while profile matching
 * and the triad bonus are called alone on inputs whose result can be worked out by hand.
 */
#include "analysis/KeyDetection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <array>

namespace {

// A chroma with equal energy on the given pitch classes (counted from A).
std::array<float, 12> chromaOf(std::initializer_list<int> pitchClasses) {
    std::array<float, 12> chroma{};
    // Sets rather than adds, so a repeated class still weighs 1; the index is not checked and must
    // be 0 to 11.
    for (int pc : pitchClasses) chroma[std::size_t(pc)] = 1.0f;
    return chroma;
}

TEST(KeyDetection, TriadsVoteTheirKey) {
    struct Case {
        std::initializer_list<int> notes;
        int key;
        const char* name;
    };
    const Case cases[] = {
        {{0, 4, 7}, 0, "A"},     // A C# E
        {{0, 3, 7}, 12, "Am"},   // A C E
        {{3, 7, 10}, 3, "C"},    // C E G
        {{10, 2, 5}, 10, "G"},   // G B D
        {{7, 10, 2}, 19, "Em"},  // E G B
        {{5, 8, 0}, 17, "Dm"},   // D F A
    };
    for (const Case& c : cases) {
        const auto chroma = chromaOf(c.notes);
        const int key = Fulgor::voteKey(chroma.data());
        EXPECT_EQ(key, c.key) << c.name;
        EXPECT_STREQ(Fulgor::musicalChordNames[key], c.name);
    }
}

TEST(KeyDetection, ZerosStillScoreAndVoteAMajor) {
    const float zeros[12] = {};
    float scores[24];
    for (int family = 0; family < Fulgor::keyProfileFamilies; ++family) {
        Fulgor::keydetect(zeros, scores, family);
        // All 24 scores tie at 1/12, so the vote below shows which key a tie falls to.
        for (float score : scores) EXPECT_NEAR(score, 1.0f / 12.0f, 1e-6f);
    }
    EXPECT_EQ(Fulgor::voteKey(zeros), 0);
}

TEST(KeyDetection, RelatedKeyMixKeepsEachHalfSummingToOne) {
    const float chroma[12] = {0.3f, 0.01f, 0.2f, 0.05f, 0.4f, 0.1f, 0.0f, 0.25f, 0.02f, 0.15f, 0.0f, 0.2f};
    float scores[24];
    for (int family = 0; family < Fulgor::keyProfileFamilies; ++family) {
        Fulgor::keydetect(chroma, scores, family);
        EXPECT_NEAR(std::accumulate(scores, scores + 12, 0.0f), 1.0f, 1e-5f);
        EXPECT_NEAR(std::accumulate(scores + 12, scores + 24, 0.0f), 1.0f, 1e-5f);
    }
}

// A chroma equal to a profile rotated to tonic i is at distance 0 from it there: score 1.
TEST(KeyDetection, ProfileMatchPeaksAtItsTonic) {
    const float* profile = Fulgor::keyprofiles[3];
    float chroma[12], scores[12];
    // With tonic 5, profile[0] lands in chroma[5] and profile[7] wraps round to chroma[0].
    for (int k = 0; k < 12; ++k) chroma[(k + 5) % 12] = profile[k];
    Fulgor::matchWithProfiles(chroma, profile, scores);
    EXPECT_FLOAT_EQ(scores[5], 1.0f);
    for (int i = 0; i < 12; ++i) {
        if (i != 5) {
            EXPECT_LT(scores[i], 1.0f);
        }
    }
}

TEST(KeyDetection, TonicTriadBonus) {
    float chroma[12] = {};
    // Four different powers of two show which notes were weighed: major gives 0.75 + 4 + 2 = 6.75,
    // minor takes the third at 3 instead and gives 5.75.
    chroma[0] = 1.0f, chroma[3] = 2.0f, chroma[4] = 4.0f, chroma[7] = 8.0f;
    float major[12] = {}, minor[12] = {};
    Fulgor::preferTonicChords(major, chroma, false);
    Fulgor::preferTonicChords(minor, chroma, true);
    EXPECT_FLOAT_EQ(major[0], 0.75f * 1 + 0.5f * 8 + 0.5f * 4);
    EXPECT_FLOAT_EQ(minor[0], 0.75f * 1 + 0.5f * 8 + 0.5f * 2);
}

TEST(KeyDetection, TablesNameTheTonics) {
    EXPECT_EQ(std::memcmp(Fulgor::keyprofiles[2], Fulgor::keyprofiles[4], sizeof(float) * 12), 0);
    for (int key = 0; key < 24; ++key) {
        const int fromA = key % 12;
        // A is 9 semitones above C: key 3 (C) gives (3 + 9) % 12 = 0.
        EXPECT_EQ(Fulgor::chordToNoteStartingFromC[key], (fromA + 9) % 12);
        EXPECT_EQ(std::string(Fulgor::musicalChordNames[key]).back() == 'm', key >= 12);
    }
}

}  // namespace
