#pragma once
// One song delivered in the ways a track reaches the analyzer: as made, after silence, quieter,
// at another sample rate, folded to mono, and through an MP3. A reading must not depend on how
// the music was delivered: the same tempo (within 0.2 %) and the same grid (within 10 ms, once
// the silence added or the MP3's delay is allowed for, modulo a bar).
//
// The 48 kHz and MP3 forms are made with sox, lame and mpg123 (without its gapless trim: the
// decoder's delay is kept, as the engine's own decoder keeps it) from the song's cached WAV, and
// cached once per build tree (TestDataCache.h); the other forms are made in the process.
#include <string>
#include <vector>

#include "StyleSongs.h"

namespace analysistest {

enum class Delivery { AsMade, AfterSilence, Quieter, Rate48k, Mono, Mp3 };

const char* deliveryName(Delivery delivery);
const std::vector<Delivery>& changedDeliveries();  // all but AsMade

struct DeliveredReading {
    bool made = false;    // false when a tool failed
    float bpm = 0.0f;
    float gridMs = 0.0f;
    double shiftMs = 0.0;  // how much later the music starts than as made
};

// The analyzer's reading (the range `tonweave-host analyze` asks for, with the grid) of the song,
// made in the process (SyntheticLoop), as delivered. `silenceSeconds` is the silence added
// before it for AfterSilence.
DeliveredReading readDelivered(const SongCase& song, Delivery delivery, double silenceSeconds = 0.0);

// Whether two readings of one song agree: tempo within 0.2 %, grid within 10 ms after the shift,
// modulo the bar.
bool sameReading(const DeliveredReading& asMade, const DeliveredReading& delivered);

// `count` songs drawn from `seed`: each style in turn (the minimal kits included), a tempo from 60
// to 180 BPM, a lead-in of 0 to 1 s with or without a pickup, drawn sounds and the minimal kits'
// hat high-passed at 3 to 10 kHz; `seconds` long.
std::vector<SongCase> drawnDeliverySongs(unsigned seed, int count, double seconds);
// The silence added before a drawn song for AfterSilence: 0 to 1.5 s, from its sound seed.
double drawnSilenceSeconds(const SongCase& song);

}  // namespace analysistest
