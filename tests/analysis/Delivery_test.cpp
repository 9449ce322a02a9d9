// A reading does not depend on how the music was delivered (Delivery.h): drawn songs of every
// style read the same tempo and grid after silence, 12 dB quieter, at 48 kHz, folded to mono and
// through an MP3 as they do as made. The property needs no ground truth, so it holds for songs
// read wrong as well: a wrong reading must at least be the same wrong reading.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Delivery.h"
#include "support/Requirements.h"

namespace {

using namespace analysistest;

// Twenty-two songs of 20 s, two of each style, drawn once from a fixed seed (the 48 kHz and MP3
// forms are made once per build tree).
constexpr unsigned kSeed = 7;
constexpr int kSongs = 22;
constexpr double kSeconds = 20.0;

// The songs of the 22 that may read otherwise, per delivery. Not yet 0: the histogram's tempo
// moves by 0.2 to 0.4 % when the music's onsets fall a point later in its groups of 6 points (a
// silence that is not a whole number of points, the MP3's delay, another rate), and a reading
// near the bounds of the octave rules may change with the peaks a fold to mono lowers (hats
// panned aside). Now 1, 0, 1, 2, 1; before silence moved nothing in the octave's judgement: 2, 0,
// 1, 2, 2 (of 200 such songs, analysis_style_table --drawn 7 --deliveries 200: now 24, 0, 11, 16,
// 27; before 32, 0, 16, 15, 30).
struct Budget {
    Delivery delivery;
    int songs;
};
const Budget kBudgets[] = {
    {Delivery::AfterSilence, 2}, {Delivery::Quieter, 0}, {Delivery::Rate48k, 2}, {Delivery::Mono, 2}, {Delivery::Mp3, 2},
};

std::string describe(const SongCase& song, const DeliveredReading& asMade, const DeliveredReading& delivered) {
    std::ostringstream text;
    text << song.style.name << " " << song.bpm << " BPM (sounds " << song.soundSeed << ", lead-in " << leadInMs(song)
         << " ms): as made " << asMade.bpm << " BPM, grid " << asMade.gridMs << " ms; delivered " << delivered.bpm
         << " BPM, grid " << delivered.gridMs - delivered.shiftMs << " ms after a shift of " << delivered.shiftMs
         << " ms";
    return text.str();
}

TEST(Delivery, DrawnSongsReadTheSameHoweverDelivered) {
    FULGOR_REQUIRE_TOOLS("sox", "lame", "mpg123");
    std::vector<SongCase> songs = drawnDeliverySongs(kSeed, kSongs, kSeconds);
    // The sanitizer builds look for memory faults, not readings: there the first song of each style
    // (the first half of the same draw, so a budget of the whole still bounds it).
    if (fulgortest::sanitizedBuild()) songs.resize(songStyles().size());
    std::vector<DeliveredReading> asMade;
    for (const SongCase& song : songs) asMade.push_back(readDelivered(song, Delivery::AsMade));
    for (const Budget& budget : kBudgets) {
        int differ = 0;
        std::string which;
        for (std::size_t i = 0; i < songs.size(); ++i) {
            const DeliveredReading delivered = readDelivered(songs[i], budget.delivery, drawnSilenceSeconds(songs[i]));
            ASSERT_TRUE(delivered.made) << deliveryName(budget.delivery) << ": " << songs[i].style.name;
            if (sameReading(asMade[i], delivered)) continue;
            ++differ;
            which += "\n  " + describe(songs[i], asMade[i], delivered);
        }
        EXPECT_LE(differ, budget.songs) << deliveryName(budget.delivery) << ": " << differ << " of " << songs.size()
                                        << " songs read otherwise:" << which;
    }
}

}  // namespace
