#pragma once
// Short songs in the drum styles a user meets, for the tempo and beat-grid tables: each style with
// its bass, chords and plucks, from 0 ms, after silence, or after silence with a pickup. The same
// songs are made in the process (SyntheticLoop.h) and with sox (make_style_song.sh, cached once
// per build tree), and judged the same way: the tempo within 0.5 %, the grid on the first downbeat
// within 25 ms (modulo a bar).
#include <string>
#include <vector>

#include "SyntheticLoop.h"

namespace analysistest {

struct SongStyle {
    const char* name;     // as make_style_song.sh names it
    Drums drums;
    bool bassOncePerBar;  // else the bass plays every beat
    bool plucks;
    bool bassAndChords = true;  // else the drums alone
};

// four, rock, halftime, breakbeat, hatsclap, kickclap, nodrums, hiphop, and hatsclaponly: hats on
// every eighth at one level and a clap on 2 and 4 with nothing else; the minimal kits kickhat (a
// low sine kick on every beat, a hat of high-passed noise on every "and") and kickhatclap (the same
// and a clap on 2 and 4), made in the process only.
const std::vector<SongStyle>& songStyles();

enum class SongStart {
    AtZero,        // the first downbeat at 0 ms
    AfterSilence,  // after half a second and a beat of silence
    PickupSnare,   // the same silence, with a snare a beat before the downbeat
    PickupTwoSnares,
    PickupSoftHat,
};

const char* startName(SongStart start);
// The lead-in of a start at a tempo: 0, or half a second and one beat.
double leadInMs(SongStart start, double bpm);


struct SongCase {
    SongStyle style;
    double bpm;
    SongStart start;
    double seconds = 30.0;
    // 0: the fixed sounds. Else the seed each generator draws the song's drum sounds, swing,
    // drift and fill from (LoopRecipe::soundSeed, make_style_song.sh's SEED), and its key.
    unsigned soundSeed = 0;
    double leadInMs = -1.0;  // when 0 or more, the lead-in instead of leadInMs(start, bpm)
    // With a soundSeed: melodic layers on the eighths and sixteenths, a shaker and the hats'
    // pattern drawn too (LoopRecipe::layers, make_style_song.sh's LAYERS).
    bool layers = false;
    // The minimal kits' hat: its high-pass corner and its peak over the kick's.
    double hatHighPassHz = 7000.0;
    double hatLevel = 0.33;
};

// The song's own lead-in.
double leadInMs(const SongCase& song);

struct SongReading {
    double truth = 0.0;       // the tempo as rendered
    double downbeatMs = 0.0;  // the first downbeat
    float bpm = 0.0f;
    float gridMs = 0.0f;

    bool tempoRight() const;
    bool gridRight() const;  // within 25 ms of the downbeat, modulo the true bar
};

LoopRecipe songRecipe(const SongCase& song);

// The analyzer's reading (the range `tonweave-host analyze` asks for, with the grid) of the song
// made in the process, or made by make_style_song.sh (an empty reading, truth 0, when sox fails).
SongReading readOwnSong(const SongCase& song);
SongReading readSoxSong(const SongCase& song);
// The song made in the process as a 16-bit WAV in the test-data cache (for peers such as aubio).
std::string ownSongWav(const SongCase& song);

}  // namespace analysistest
