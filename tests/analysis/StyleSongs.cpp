// see StyleSongs.h
#include "StyleSongs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

#include "support/PcmCompare.h"
#include "support/TestData.h"
#include "support/TestDataCache.h"

namespace analysistest {

namespace {

constexpr unsigned kRate = 44100;
constexpr float kBpmLow = 60.0f, kBpmHigh = 200.0f;  // as `tonweave-host analyze` asks
// A share of the true tempo: at 120 BPM a reading may be off by 0.6 BPM either way.
constexpr double kTempoShare = 0.005;
constexpr double kGridMs = 25.0;

// The word goes into both the script's arguments and the cached file's name. AtZero and
// AfterSilence share "none" because the lead-in, passed separately, tells them apart.
const char* pickupName(SongStart start) {
    switch (start) {
    case SongStart::PickupSnare:
        return "snare";
    case SongStart::PickupTwoSnares:
        return "twosnares";
    case SongStart::PickupSoftHat:
        return "softhat";
    default:
        return "none";
    }
}

// The in-process counterpart of pickupName: silence alone is no pickup, it reaches the recipe as
// leadInSeconds.
Pickup pickupOf(SongStart start) {
    switch (start) {
    case SongStart::PickupSnare:
        return Pickup::Snare;
    case SongStart::PickupTwoSnares:
        return Pickup::TwoSnares;
    case SongStart::PickupSoftHat:
        return Pickup::SoftHat;
    default:
        return Pickup::None;
    }
}

// Both ways of making a song end here, so they are analysed with the same settings. The source is
// called with a stereo block and a frame count; truth and downbeat pass through untouched, to be
// judged against the reading. The returned braces follow the field order of SongReading.
template <typename Source>
SongReading readStream(Source&& source, double seconds, double truth, double downbeatMs) {
    auto analyzer = analyseStream(source, kRate, seconds);
    analyzer->makeResults(kBpmLow, kBpmHigh, 0, 0, true, 0, false, false, false);
    return {truth, downbeatMs, analyzer->bpm, analyzer->beatgridStartMs};
}

std::vector<float> readRawStereo16(const std::string& path) {
    const std::vector<int16_t> samples = fulgortest::readPcm16(path);
    std::vector<float> stereo(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) stereo[i] = float(samples[i]) / 32768.0f;
    return stereo;
}

}  // namespace

const std::vector<SongStyle>& songStyles() {
    // The flags are bassOncePerBar, plucks and, where given, bassAndChords; the last three rows
    // turn that one off and leave the drums alone.
    static const std::vector<SongStyle> styles = {
        {"four", Drums::FourOnTheFloor, false, true},  {"rock", Drums::Backbeat, false, false},
        {"halftime", Drums::HalfTime, true, true},      {"breakbeat", Drums::Breakbeat, false, false},
        {"hatsclap", Drums::HatsAndClap, true, false},  {"kickclap", Drums::KickAndClap, true, false},
        {"nodrums", Drums::None, false, true},          {"hiphop", Drums::HipHop, true, false},
        {"hatsclaponly", Drums::HatsAndClap, false, false, false},
        {"kickhat", Drums::KickAndHats, false, false, false},
        {"kickhatclap", Drums::KickHatsAndClap, false, false, false},
    };
    return styles;
}

// Without a default case a compiler can warn about an enumerator left out; the empty string after
// the switch serves values outside the enum.
const char* startName(SongStart start) {
    switch (start) {
    case SongStart::AtZero:
        return "from 0 ms";
    case SongStart::AfterSilence:
        return "after silence";
    case SongStart::PickupSnare:
        return "pickup: snare";
    case SongStart::PickupTwoSnares:
        return "pickup: two snares";
    case SongStart::PickupSoftHat:
        return "pickup: soft hat";
    }
    return "";
}

// The beat leaves room for a pickup before the downbeat: at 120 BPM the lead-in is 500 + 500 =
// 1000 ms.
double leadInMs(SongStart start, double bpm) { return start == SongStart::AtZero ? 0.0 : 500.0 + 60000.0 / bpm; }

double leadInMs(const SongCase& song) {
    // Zero is a real lead-in, so only a negative value means "take it from the start and tempo".
    return song.leadInMs >= 0.0 ? song.leadInMs : leadInMs(song.start, song.bpm);
}

// An empty reading has truth 0 and counts as wrong, so a song that could not be made never passes.
bool SongReading::tempoRight() const { return truth > 0.0 && std::fabs(double(bpm) - truth) <= kTempoShare * truth; }

bool SongReading::gridRight() const {
    if (!(truth > 0.0)) return false;
    const double bar = 240000.0 / truth;
    // The remainder is measured to the nearer bar line, so a grid just before one also counts. At
    // 120 BPM a bar is 2000 ms: a grid at 2990 ms against a downbeat at 1000 ms leaves 1990, which
    // is 10 ms off.
    const double off = std::fmod(std::fabs(double(gridMs) - downbeatMs), bar);
    return std::fmin(off, bar - off) <= kGridMs;
}

LoopRecipe songRecipe(const SongCase& song) {
    LoopRecipe recipe;
    recipe.bpm = song.bpm;
    recipe.drums = song.style.drums;
    recipe.bassAndChords = song.style.bassAndChords;
    recipe.bassOncePerBar = song.style.bassOncePerBar;
    recipe.plucks = song.style.plucks;
    // Without a sound seed the key and the seed follow from the tempo: 128 BPM gives tonic 8 and
    // seed 256. Doubling keeps half-BPM tempos apart, as 127.5 gives 255.
    recipe.tonic = song.soundSeed != 0 ? int(song.soundSeed % 12) : int(song.bpm) % 12;
    recipe.seed = song.soundSeed != 0 ? song.soundSeed : unsigned(song.bpm * 2.0);
    recipe.soundSeed = song.soundSeed;
    recipe.layers = song.layers;
    recipe.leadInSeconds = leadInMs(song) / 1000.0;
    recipe.pickup = pickupOf(song.start);
    recipe.hatHighPassHz = song.hatHighPassHz;
    recipe.hatLevel = song.hatLevel;
    return recipe;
}

SongReading readOwnSong(const SongCase& song) {
    // Truth and downbeat are asked of the loop itself rather than taken from the song, so the
    // reading is judged against what was rendered.
    SyntheticLoop loop(songRecipe(song), kRate);
    return readStream([&loop](float* stereo, std::size_t frames) { loop.render(stereo, frames); }, song.seconds,
                      loop.tempo(), loop.firstDownbeatMs());
}

SongReading readSoxSong(const SongCase& song) {
    if (song.style.drums == Drums::KickAndHats || song.style.drums == Drums::KickHatsAndClap) return {};  // not made
    const std::string script = fulgortest::sourceDir() + "/tests/analysis/make_style_song.sh";
    std::ostringstream arguments, name;
    // The script gets whole milliseconds: 968.75 ms at 128 BPM becomes 969, and the expected
    // downbeat must start from the same rounded value.
    const double leadIn = std::round(leadInMs(song));
    arguments << song.style.name << " " << song.bpm << " " << leadIn << " " << pickupName(song.start) << " "
              << song.seconds;
    name << "song-" << song.style.name << "-" << song.bpm << "-" << leadIn << "-" << pickupName(song.start) << "-"
         << song.seconds << "s";
    // Kept apart from the other arguments because the output path stands between them on the
    // command line. Layers count only together with a seed.
    std::ostringstream seedArgument;
    if (song.soundSeed != 0) {
        seedArgument << " " << song.soundSeed;
        name << "-" << song.soundSeed;
        if (song.layers) {
            seedArgument << " layers";
            name << "-layers";
        }
    }
    const std::string seed = seedArgument.str();
    name << ".raw";
    // The script's digest is part of the key, so editing the script changes the key even though
    // the file name stays the same.
    const std::string path = fulgortest::cachedTestFile(
        name.str(), fulgortest::textDigest(fulgortest::readFile(script)) + " " + arguments.str() + seed,
        [&](const std::string& to) {
            return fulgortest::runCommand("bash '" + script + "' " + arguments.str() + " '" + to + "'" + seed) == 0;
        });
    if (path.empty()) return {};
    const std::vector<float> stereo = readRawStereo16(path);
    std::size_t at = 0;
    // 2646000 is the samples in a minute at 44.1 kHz, and 16 beats make four bars. At 127 BPM the
    // pattern rounds to 333354 samples, so the true tempo is about 127.0001, and that is what the
    // reading is held to.
    const double pattern = std::round(16.0 * 2646000.0 / song.bpm);  // whole samples for four bars
    return readStream(
        [&](float* block, std::size_t frames) {
            // The inner minimum keeps the unsigned subtraction from wrapping once the position has
            // passed the end; n is then 0 and the block is all silence.
            const std::size_t n = std::min(frames, stereo.size() / 2 - std::min(at, stereo.size() / 2));
            std::copy_n(stereo.begin() + std::ptrdiff_t(2 * at), 2 * n, block);
            std::fill(block + 2 * n, block + 2 * frames, 0.0f);
            at += frames;
        },
        double(stereo.size() / 2) / kRate, 16.0 * 2646000.0 / pattern, std::round(leadIn * 44.1) / 44.1);
}

std::string ownSongWav(const SongCase& song) {
    const std::string generator = fulgortest::readFile(fulgortest::sourceDir() + "/tests/analysis/SyntheticLoop.cpp");
    std::ostringstream name;
    name << "song-" << song.style.name << "-" << song.bpm << "-" << int(song.start) << "-" << song.seconds << "s";
    if (song.soundSeed != 0) name << "-" << song.soundSeed << "-" << leadInMs(song) << (song.layers ? "-layers" : "");
    // The hat's corner and level tell songs apart only in the minimal kits, so the other styles
    // keep shorter names.
    if (song.style.drums == Drums::KickAndHats || song.style.drums == Drums::KickHatsAndClap)
        name << "-hat" << song.hatHighPassHz << "-" << song.hatLevel;
    name << ".wav";
    return fulgortest::cachedTestFile(name.str(), fulgortest::textDigest(generator) + name.str(),
                                      [&](const std::string& to) {
                                          SyntheticLoop loop(songRecipe(song), kRate);
                                          std::vector<float> stereo(2 * std::size_t(song.seconds * kRate));
                                          loop.render(stereo.data(), stereo.size() / 2);
                                          std::vector<int16_t> samples(stereo.size());
                                          // Samples are clamped first, since a peak above full
                                          // scale would not fit 16 bits: 1.2 becomes 32767 and
                                          // -1.2 becomes -32767.
                                          for (std::size_t i = 0; i < stereo.size(); ++i)
                                              samples[i] = std::int16_t(std::lround(
                                                  std::fmax(-1.0f, std::fmin(1.0f, stereo[i])) * 32767.0f));
                                          return fulgortest::writeWav16(to, samples, 2, kRate);
                                      });
}

}  // namespace analysistest
