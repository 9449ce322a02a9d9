// see Delivery.h
#include "Delivery.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>

#include "SyntheticLoop.h"
#include "support/PcmCompare.h"
#include "support/TestData.h"
#include "support/TestDataCache.h"

namespace analysistest {

namespace {

// The rate songs are rendered at. The click command in mp3DelayFrames spells out 44100 as well, so
// the two must change together.
constexpr unsigned kRate = 44100;
constexpr float kBpmLow = 60.0f, kBpmHigh = 200.0f;  // as `tonweave-host analyze` asks
// A share of the as-made tempo: at 120 BPM a reading may differ by 0.24 BPM.
constexpr double kTempoShare = 0.002;
constexpr double kGridMs = 10.0;
// 10^(-12/20), the amplitude factor for 12 dB down.
constexpr float kTwelveDecibels = 0.25118864f;

// Interleaved stereo, two floats per frame; a fractional last frame is cut off.
std::vector<float> renderSong(const SongCase& song) {
    SyntheticLoop loop(songRecipe(song), kRate);
    std::vector<float> stereo(2 * std::size_t(song.seconds * kRate));
    loop.render(stereo.data(), stereo.size() / 2);
    return stereo;
}

// Takes interleaved stereo and returns made = true even when no tempo came out; sameReading turns
// down an as-made tempo of 0.
DeliveredReading read(std::vector<float> stereo, unsigned rate, double shiftMs) {
    const std::size_t frames = stereo.size() / 2;
    // The integer division drops a partial second and the + 1 covers it: 30.5 s of frames gives
    // 31.
    auto analyzer = std::make_unique<Fulgor::Analyzer>(rate, int(frames / rate) + 1);
    for (std::size_t at = 0; at < frames; at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, frames - at);
        analyzer->process(stereo.data() + 2 * at, unsigned(n));
    }
    // Runs only after the last block has gone in, so the results cover the whole song.
    analyzer->makeResults(kBpmLow, kBpmHigh, 0, 0, true, 0, false, false, false);
    return {true, analyzer->bpm, analyzer->beatgridStartMs, shiftMs};
}

std::vector<float> readRaw16(const std::string& path) {
    const std::vector<int16_t> samples = fulgortest::readPcm16(path);
    std::vector<float> stereo(samples.size());
    // -32768 maps to exactly -1 and 32767 to just under 1.
    for (std::size_t i = 0; i < samples.size(); ++i) stereo[i] = float(samples[i]) / 32768.0f;
    return stereo;
}

// The frames lame and mpg123 (without its gapless trim) put before the music at 44.1 kHz: where a
// click a second in comes out, measured once per build tree.
double mp3DelayFrames() {
    // The static initializer runs on the first call only; later calls in the process reuse the
    // number, a failure included.
    static const double frames = [] {
        const std::string recipe = "sox click 1 s in; lame -b 192; mpg123 --no-gapless";
        const std::string path = fulgortest::cachedTestFile("mp3-delay.raw", recipe, [](const std::string& to) {
            const std::string dir = fulgortest::makeTempDir("mp3-delay");
            return fulgortest::runCommand("sox -V1 -n -r 44100 -c 2 -b 16 '" + dir +
                                          "/click.wav' synth 0.002 square 1000 pad 1 1 && lame --silent -b 192 '" +
                                          dir + "/click.wav' '" + dir + "/click.mp3' && mpg123 -q --no-gapless -s '" +
                                          dir + "/click.mp3' > '" + to + "'") == 0;
        });
        const std::vector<int16_t> samples = path.empty() ? std::vector<int16_t>{} : fulgortest::readPcm16(path);
        // Samples are interleaved, so i / 2 is the frame. Quieter samples ahead of the click are
        // passed over. If the first loud sample is number 90410, that is frame 45205, and less the
        // 44100 frames of padding the delay is 1105 frames.
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (std::abs(int(samples[i])) > 3000) return double(i / 2) - kRate;
        // No file or no click found: readDelivered takes a negative delay as a failed delivery.
        return -1.0;
    }();
    return frames;
}

// The song's cached WAV through `command` (given the WAV and the output path), as raw 16-bit
// stereo, cached under `name`.
std::string convertedSong(const SongCase& song, const std::string& name, const std::string& command) {
    const std::string wav = ownSongWav(song);
    if (wav.empty()) return {};
    // The command and a digest of the WAV's path go into the recipe, so a changed command does not
    // pass for the earlier one.
    return fulgortest::cachedTestFile(name + "-" + wav.substr(wav.find_last_of('/') + 1) + ".raw",
                                      command + fulgortest::textDigest(wav), [&](const std::string& to) {
                                          std::string line = command;
                                          // The command must hold both IN and OUT: replace throws
                                          // when find comes back with npos.
                                          line.replace(line.find("IN"), 2, "'" + wav + "'");
                                          line.replace(line.find("OUT"), 3, "'" + to + "'");
                                          return fulgortest::runCommand(line) == 0;
                                      });
}

}  // namespace

const char* deliveryName(Delivery delivery) {
    switch (delivery) {
    case Delivery::AsMade:
        return "as made";
    case Delivery::AfterSilence:
        return "after silence";
    case Delivery::Quieter:
        return "12 dB quieter";
    case Delivery::Rate48k:
        return "48 kHz";
    case Delivery::Mono:
        return "mono";
    case Delivery::Mp3:
        return "MP3 192 kbit/s";
    }
    return "";
}

const std::vector<Delivery>& changedDeliveries() {
    static const std::vector<Delivery> deliveries = {Delivery::AfterSilence, Delivery::Quieter, Delivery::Rate48k,
                                                     Delivery::Mono, Delivery::Mp3};
    return deliveries;
}

DeliveredReading readDelivered(const SongCase& song, Delivery delivery, double silenceSeconds) {
    switch (delivery) {
    case Delivery::AsMade:
        return read(renderSong(song), kRate, 0.0);
    case Delivery::AfterSilence: {
        // The shift is worked out from the rounded frame count, not from silenceSeconds, so it
        // matches what was inserted: 0.7505 s becomes 33097 frames, or 750.499 ms.
        const std::size_t frames = std::size_t(std::lround(silenceSeconds * kRate));
        std::vector<float> stereo(2 * frames, 0.0f);
        const std::vector<float> music = renderSong(song);
        stereo.insert(stereo.end(), music.begin(), music.end());
        return read(stereo, kRate, 1000.0 * double(frames) / kRate);
    }
    case Delivery::Quieter: {
        std::vector<float> stereo = renderSong(song);
        for (float& v : stereo) v *= kTwelveDecibels;
        return read(stereo, kRate, 0.0);
    }
    case Delivery::Mono: {
        std::vector<float> stereo = renderSong(song);
        // The average is computed before either channel is overwritten: 1.0 and 0.5 both become
        // 0.75.
        for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) stereo[i] = stereo[i + 1] = 0.5f * (stereo[i] + stereo[i + 1]);
        return read(stereo, kRate, 0.0);
    }
    case Delivery::Rate48k: {
        const std::string path = convertedSong(song, "48k", "sox -V1 IN -t raw -e signed -b 16 -r 48000 OUT");
        if (path.empty()) return {};
        return read(readRaw16(path), 48000, 0.0);
    }
    case Delivery::Mp3: {
        const double delay = mp3DelayFrames();
        const std::string path = convertedSong(
            song, "mp3", "lame --silent -b 192 IN - | mpg123 -q --no-gapless -s - > OUT");
        // A default reading has made = false, which sameReading never accepts.
        if (path.empty() || delay < 0.0) return {};
        return read(readRaw16(path), kRate, 1000.0 * delay / kRate);
    }
    }
    return {};
}

bool sameReading(const DeliveredReading& asMade, const DeliveredReading& delivered) {
    // Written as !(bpm > 0) so that a NaN tempo fails too, and the bar length below never divides
    // by zero.
    if (!asMade.made || !delivered.made || !(asMade.bpm > 0.0f)) return false;
    if (std::fabs(double(delivered.bpm) - double(asMade.bpm)) > kTempoShare * double(asMade.bpm)) return false;
    // Four beats of 60000 / bpm ms: 2000 ms at 120 BPM.
    const double bar = 240000.0 / double(asMade.bpm);
    const double moved = double(delivered.gridMs) - delivered.shiftMs - (double(asMade.gridMs) - asMade.shiftMs);
    const double off = std::fmod(std::fabs(moved), bar);
    // Distance around the bar, the shorter way: in a 2000 ms bar a move of 1996 ms is 4 ms off and
    // passes.
    return std::fmin(off, bar - off) <= kGridMs;
}

// The remainder runs from 0 to 1500, in ms: a seed of 2000 gives 0.499 s. The same song gets the
// same silence each time.
double drawnSilenceSeconds(const SongCase& song) { return double(song.soundSeed % 1501u) / 1000.0; }

// All draws come from one generator in sequence, so adding, dropping or reordering a draw changes
// the songs that follow.
std::vector<SongCase> drawnDeliverySongs(unsigned seed, int count, double seconds) {
    const SongStart starts[] = {SongStart::AtZero, SongStart::AfterSilence, SongStart::PickupSnare,
                                SongStart::PickupTwoSnares, SongStart::PickupSoftHat};
    const std::vector<SongStyle>& styles = songStyles();
    std::mt19937 draw(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<SongCase> songs;
    for (int i = 0; i < count; ++i) {
        SongCase song{styles[std::size_t(i) % styles.size()], std::round((60.0 + 120.0 * unit(draw)) * 100.0) / 100.0,
                      starts[draw() % 5], seconds};
        song.soundSeed = 1u + unsigned(draw() % 1000000u);
        const bool pickup = song.start != SongStart::AtZero && song.start != SongStart::AfterSilence;
        // AtZero skips this draw.
        const double silence = song.start == SongStart::AtZero ? 0.0 : 1000.0 * unit(draw);
        // A pickup adds one beat to the silence: at 120 BPM, 500 ms on top of up to 1000.
        song.leadInMs = std::round(silence + (pickup ? 60000.0 / song.bpm : 0.0));
        // Even in ratio rather than in Hz: a draw of 0.5 gives 5477 Hz, not 6500.
        song.hatHighPassHz = std::round(3000.0 * std::pow(10.0 / 3.0, unit(draw)));
        // Also even in ratio, from 0.15 to 1, in hundredths: a draw of 0.5 gives 0.39.
        song.hatLevel = std::round(100.0 * 0.15 * std::pow(1.0 / 0.15, unit(draw))) / 100.0;
        songs.push_back(song);
    }
    return songs;
}

}  // namespace analysistest
