// stretch-figures: the stretcher's level on music, its held notes and its way back to the dry
// input, next to rubberband's command line tool on the same material.
//
//   stretch-figures [level] [held] [dry] [entry] [--no-peer]
//
// With no table named, all four. Recordings are read from FULGOR_SHARED_DIR (default: shared/
// beside the project) and decoded with ffmpeg; the rubberband columns need its command line tool.
//   level: overall and worst 1 s window level against the input (in the band a shift keeps), in
//          dB, at rates and shifts;
//   held:  the lowest 100 ms level of a held low note (180 Hz, under changing notes) and of a held
//          chord (its three fundamentals, and its whole level), against the input, in dB;
//   dry:   rate 1 -> 0.95 -> 1 and a beat pull from 1 back to 1, on generated material and a
//          recording: when the output is the dry input again (to within 1e-6, and bit for bit), its
//          SNR against the input afterwards, the 10 ms levels from the return until the dry input
//          took over (and over the stretch before it, against the input the output says it sounds),
//          and a tone's pitch and largest phase change within 10 ms there;
//   entry: noise, a held chord and a recording entering after 0.1, 0.5 and 2 s of silence: the
//          256-frame window of the first 0.5 s after the entry furthest from the steady level (a
//          recording's also in 1024-frame windows), and the level hold's largest gain step
//          between hops, in dB.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "EntryFigures.h"
#include "LevelFigures.h"
#include "Material.h"
#include "ReturnToDry.h"
#include "Stretchers.h"

namespace {

using namespace figures;

struct Setting {
    float rate;
    int cents;
};

const Setting kSettings[] = {{0.5f, 0},     {0.75f, 0},   {0.8f, 0},    {0.95f, 0},  {1.05f, 0},  {1.25f, 0},
                             {1.5f, 0},     {2.0f, 0},    {1.0f, -1200}, {1.0f, -700}, {1.0f, -300}, {1.0f, 300},
                             {1.0f, 700},   {1.0f, 1200}};
const float kRates[] = {0.5f, 0.8f, 0.95f, 1.05f, 1.25f, 2.0f};

std::string sharedDirectory() {
    const char* dir = std::getenv("FULGOR_SHARED_DIR");
    return dir != nullptr && *dir != 0 ? dir : FULGOR_DEFAULT_SHARED_DIR;
}

std::vector<Material> music() {
    const std::string data = sharedDirectory() + "/testdata/";
    std::vector<Material> all;
    all.push_back(decodeFile(data + "aac-ct/aacPlusv2.wav", "aacPlusv2.wav"));
    for (const char* name : {"al04_44", "al05_44", "al_sbr_cm_48_2", "al_sbr_sr_48_2_fsaac48", "ap05_48"})
        all.push_back(decodeFile(data + "aac-iso/" + name + ".mp4", name));
    all.push_back(generatedSong());
    std::vector<Material> found;
    for (Material& m : all) {
        if (m.frames() > 0) found.push_back(std::move(m));
        else std::fprintf(stderr, "skipped: %s (no decode)\n", m.name.c_str());
    }
    return found;
}

std::string settingName(const Setting& s) {
    char text[32];
    if (s.cents != 0) std::snprintf(text, sizeof text, "%+d cents", s.cents);
    else std::snprintf(text, sizeof text, "rate %.2f", double(s.rate));
    return text;
}

void levelTable(bool peer, const std::string& directory) {
    std::printf("\nLEVEL against the input, dB: overall / worst 1 s window\n");
    std::printf("%-24s %-12s %16s %16s\n", "material", "setting", "ours", peer ? "rubberband" : "");
    for (const Material& m : music())
        for (const Setting& s : kSettings) {
            const LevelFigure ours = levelAgainstInput(m, stretchOurs(m, s.rate, s.cents), s.rate, s.cents);
            std::printf("%-24s %-12s %7.2f / %6.2f", m.name.c_str(), settingName(s).c_str(), ours.overallDb, ours.worstDb);
            if (peer) {
                const std::vector<float> theirs = stretchRubberband(m, s.rate, s.cents, directory);
                if (theirs.empty()) {
                    std::printf(" %16s", "-");
                } else {
                    const LevelFigure r = levelAgainstInput(m, theirs, s.rate, s.cents);
                    std::printf(" %7.2f / %6.2f", r.overallDb, r.worstDb);
                }
            }
            std::printf("\n");
            std::fflush(stdout);
        }
}

void heldTable(bool peer, const std::string& directory) {
    const Material low = heldLowNote(), chord = heldChord();
    std::printf("\nHELD NOTES, lowest 100 ms window against the input, dB (0.3 s to 7.7 s of the source)\n");
    std::printf("%-10s %-12s %12s %14s %12s\n", "rate", "stretcher", "low note", "chord notes", "chord level");
    for (float rate : kRates) {
        for (int who = 0; who < (peer ? 2 : 1); ++who) {
            const std::vector<float> a = who == 0 ? stretchOurs(low, rate, 0) : stretchRubberband(low, rate, 0, directory);
            const std::vector<float> b = who == 0 ? stretchOurs(chord, rate, 0) : stretchRubberband(chord, rate, 0, directory);
            if (a.empty() || b.empty()) continue;
            double notes = 1e300;
            for (double f : {180.0, 225.0, 270.0}) notes = std::min(notes, lowestPartialDb(chord, b, rate, f, 0.3, 7.7));
            std::printf("%-10.2f %-12s %12.2f %14.2f %12.2f\n", double(rate), who == 0 ? "ours" : "rubberband",
                        lowestPartialDb(low, a, rate, 180.0, 0.3, 7.7), notes, lowestWindowDb(chord, b, rate, 0.3, 7.7));
        }
        std::fflush(stdout);
    }
}

void dryTable() {
    std::printf("\nBACK TO DRY: rate 1 -> 0.95 (2 s) -> 1, and a pull of +3 ms from 1 back to 1\n");
    std::printf("%-14s %-16s %10s %10s %10s %16s %16s %10s %10s\n", "material", "case", "dry after", "bit-exact", "SNR after",
                "return 10 ms", "stretch 10 ms", "cents", "10ms step");
    std::vector<Material> materials = {tone(14.0), heldChord(14.0), generatedSong()};
    const std::string recording = sharedDirectory() + "/testdata/aac-ct/aacPlusv2.wav";
    Material decoded = decodeFile(recording, "aacPlusv2.wav");
    if (!decoded.stereo.empty()) materials.push_back(std::move(decoded));
    for (const Material& m : materials) {
        const bool isTone = &m == &materials[0];
        for (int c = 0; c < 2; ++c) {
            const std::vector<float> rates = c == 0 ? stepBackToOne(m.samplerate) : pullFromOne(m.samplerate, 3.0);
            const DryFigures f = returnToDry(m, rates, isTone);
            char dry[24], exact[24];
            if (f.backToDryMs < 0) std::snprintf(dry, sizeof dry, "never");
            else std::snprintf(dry, sizeof dry, "%.0f ms", f.backToDryMs);
            if (f.bitExactMs < 0) std::snprintf(exact, sizeof exact, "never");
            else std::snprintf(exact, sizeof exact, "%.0f ms", f.bitExactMs);
            char snr[24];
            if (f.snrAfterDb > 300.0) std::snprintf(snr, sizeof snr, "exact");
            else std::snprintf(snr, sizeof snr, "%.1f dB", f.snrAfterDb);
            std::printf("%-14s %-16s %10s %10s %10s %7.2f / %5.2f %7.2f / %5.2f", m.name.c_str(),
                        c == 0 ? "1 -> 0.95 -> 1" : "pull +3 ms", dry, exact, snr, f.lowest10msDb, f.highest10msDb,
                        f.stretchLowestDb, f.stretchHighestDb);
            if (isTone) std::printf(" %+10.2f %10.3f", f.worstCents, f.largestStep);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
}

void entryTable() {
    std::printf("\nENTRY after silence: worst 256-frame window of the first 0.5 s against the steady level\n"
                "(a recording's also in 1024-frame windows) / the hold's largest gain step between hops, dB\n");
    const Setting settings[] = {{0.5f, 0}, {0.8f, 0}, {2.0f, 0}, {1.0f, -1200}, {1.0f, 1200}};
    const double silences[] = {0.1, 0.5, 2.0};
    std::printf("%-16s %-12s", "material", "setting");
    for (double s : silences) std::printf(" %21.1f s", s);
    std::printf("\n");
    std::vector<std::pair<Material, bool>> materials;  // stationary or not
    materials.emplace_back(whiteNoise(5.0), true);
    materials.emplace_back(heldChordOfShortPeriod(5.0), true);
    Material recording = decodeFile(sharedDirectory() + "/testdata/aac-ct/aacPlusv2.wav", "aacPlusv2.wav");
    if (!recording.stereo.empty()) materials.emplace_back(std::move(recording), false);
    for (const auto& [m, stationary] : materials)
        for (const Setting& s : settings) {
            std::printf("%-16s %-12s", m.name.c_str(), settingName(s).c_str());
            for (double silence : silences) {
                const EntryFigure f = entryAfterSilence(m, silence, s.rate, s.cents, stationary);
                if (stationary)
                    std::printf("  %+6.2f        / %4.2f", f.worstDb, f.largestStepDb);
                else
                    std::printf("  %+6.2f (%+5.2f) / %4.2f", f.worstDb, f.worstLongDb, f.largestStepDb);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
}

}  // namespace

int main(int argc, char** argv) {
    bool level = false, held = false, dry = false, entry = false, peer = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "level") == 0) level = true;
        else if (std::strcmp(argv[i], "held") == 0) held = true;
        else if (std::strcmp(argv[i], "dry") == 0) dry = true;
        else if (std::strcmp(argv[i], "entry") == 0) entry = true;
        else if (std::strcmp(argv[i], "--no-peer") == 0) peer = false;
        else {
            std::fprintf(stderr, "usage: stretch-figures [level] [held] [dry] [entry] [--no-peer]\n");
            return 2;
        }
    }
    if (!level && !held && !dry && !entry) level = held = dry = entry = true;
    char pattern[] = "/tmp/stretch-figures-XXXXXX";
    const char* directory = mkdtemp(pattern);
    if (directory == nullptr) return 1;
    if (level) levelTable(peer, directory);
    if (held) heldTable(peer, directory);
    if (dry) dryTable();
    if (entry) entryTable();
    (void)std::system((std::string("rm -rf ") + directory).c_str());
    return 0;
}
