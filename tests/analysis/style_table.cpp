// Prints the tempo and beat-grid table of the style songs (StyleSongs.h): for each style and
// start, how many of the tempos are read within 0.5 % and how many grids land on the first
// downbeat, for the songs made in the process and with sox, with aubio's tempo as a peer.
//   analysis_style_table [--own] [--sox] [--aubio] [--from BPM] [--to BPM] [--step BPM]
//                        [--pickups cycle|all] [--style NAME] [--jobs N] [--seconds S] [--failures]
//                        [--drawn SEED [--layers]] [--songs]
// --drawn SEED: each song's tempo drawn within its step (to 0.01 BPM), its drum sounds, swing,
// drift, fill and key drawn by both generators from a seed of its own (StyleSongs.h), and its
// silence before the downbeat drawn from 0.3 to 1 s and a beat; all from SEED. --layers: the drawn
// songs carry melodic layers on the eighths and sixteenths, a shaker and (four-on-the-floor) other
// hat patterns too, drawn from each song's seed (SongCase::layers). --songs: one line
// per song and generator (the reading and whether it is right), to compare builds line by line.
// Without --own, --sox or --aubio: --own. `--pickups cycle` (the default) makes one pickup column
// whose pickup (a snare, two snares, a soft hat) changes from tempo to tempo; `all` gives each
// pickup its own column. aubio's column counts its tempo within 2 % (its beats fall on hops of
// 512 samples).
// --widened (with --drawn): eight start columns instead of three: 0, 0.3, 0.7 and 1.3 s of silence
// before the music, each without and with a pickup (a snare, two snares or a soft hat, in turn, a
// beat before the downbeat, after the silence); the minimal kits' hats high-passed at 3 to 10 kHz
// (drawn log-uniformly) at 0.15 to 1 of the kick's peak (log-uniformly).
// --deliveries COUNT (with --drawn): instead of the style table, the delivery table (Delivery.h):
// COUNT drawn songs of 20 s, each read as made, after 0 to 1.5 s of silence, 12 dB quieter, at
// 48 kHz, folded to mono and through an MP3; per delivery, how many read the same as made (and
// how many of those read right as made). With --songs, one line per song.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Delivery.h"
#include "StyleSongs.h"
#include "support/TestData.h"

namespace {

using namespace analysistest;

// aubio reports its tempo from beats on hops of 512 samples: it is judged within 2 %.
constexpr double kAubioShare = 0.02;

struct Options {
    bool own = false, sox = false, aubio = false, allPickups = false, failures = false, songs = false, layers = false;
    bool widened = false;
    int deliveries = 0;
    unsigned drawn = 0;
    double from = 60.0, to = 180.0, step = 5.0, seconds = 30.0;
    unsigned jobs = 2;
    std::string style;  // all when empty
};

struct Row {
    SongCase song;
    int column;  // start column
    SongReading own, sox;
    double aubio = 0.0;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--own") o.own = true;
        else if (a == "--sox") o.sox = true;
        else if (a == "--aubio") o.aubio = true;
        else if (a == "--failures") o.failures = true;
        else if (a == "--songs") o.songs = true;
        else if (a == "--layers") o.layers = true;
        else if (a == "--widened") o.widened = true;
        else if (a == "--deliveries") o.deliveries = std::atoi(value().c_str());
        else if (a == "--drawn") o.drawn = unsigned(std::atol(value().c_str()));
        else if (a == "--from") o.from = std::atof(value().c_str());
        else if (a == "--to") o.to = std::atof(value().c_str());
        else if (a == "--step") o.step = std::atof(value().c_str());
        else if (a == "--seconds") o.seconds = std::atof(value().c_str());
        else if (a == "--jobs") o.jobs = unsigned(std::atoi(value().c_str()));
        else if (a == "--pickups") o.allPickups = value() == "all";
        else if (a == "--style") o.style = value();
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            std::exit(2);
        }
    }
    if (!o.own && !o.sox && !o.aubio) o.own = true;
    if (o.jobs == 0) o.jobs = 1;
    return o;
}

// aubio's tempo of the song as the process makes it; 0 when it reads none.
double aubioTempo(const SongCase& song) {
    const std::string wav = ownSongWav(song);
    const std::string out = fulgortest::makeTempDir("aubio-tempo") + "/tempo.txt";
    if (wav.empty() || fulgortest::runCommand("aubio tempo -i '" + wav + "' > '" + out + "' 2>/dev/null") != 0)
        return 0.0;
    return std::atof(fulgortest::readFile(out).c_str());
}

// The drawn songs: for each style, start column and step, a tempo within the step, a sound seed
// and a lead-in, from one generator seeded by SEED and the song's place (so that a style or a
// range asked for alone draws the same songs as the whole table).
constexpr SongStart kPickups[] = {SongStart::PickupSnare, SongStart::PickupTwoSnares, SongStart::PickupSoftHat};

// Calls `draw(style, step, index, column, generator)` for each style asked for, tempo step and start
// column, with a generator seeded by SEED, the place and `salt` (so that a style or a range asked
// for alone draws the same songs as the whole table); collects the rows it returns.
template <typename DrawRow>
std::vector<Row> drawnPlaces(const Options& o, int columns, std::initializer_list<unsigned> salt, DrawRow drawRow) {
    std::vector<Row> rows;
    const std::vector<SongStyle>& styles = songStyles();
    for (std::size_t si = 0; si < styles.size(); ++si) {
        if (!o.style.empty() && o.style != styles[si].name) continue;
        int index = 0;
        for (double step = o.from; step < o.to - 1e-9; step += o.step, ++index)
            for (int column = 0; column < columns; ++column) {
                std::vector<unsigned> seeds{o.drawn, unsigned(si), unsigned(std::lround(step * 100.0)), unsigned(column)};
                seeds.insert(seeds.end(), salt);
                std::seed_seq place(seeds.begin(), seeds.end());
                std::mt19937 draw(place);
                rows.push_back(drawRow(styles[si], step, index, column, draw));
            }
    }
    return rows;
}

std::vector<Row> drawnRows(const Options& o) {
    return drawnPlaces(o, 3, {}, [&](const SongStyle& style, double step, int index, int column, std::mt19937& draw) {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        SongCase song{style, std::round((step + o.step * unit(draw)) * 100.0) / 100.0,
                      column == 0 ? SongStart::AtZero
                      : column == 1 ? SongStart::AfterSilence
                                    : kPickups[index % 3],
                      o.seconds};
        song.soundSeed = 1u + unsigned(draw() % 1000000u);
        song.layers = o.layers;
        song.leadInMs = column == 0 ? 0.0 : std::round(300.0 + 700.0 * unit(draw) + 60000.0 / song.bpm);
        return Row{song, column, {}, {}};
    });
}

// The silences before the music of the widened table, in seconds; each start column is one of them,
// without (even columns) or with (odd columns) a pickup.
constexpr double kSilences[] = {0.0, 0.3, 0.7, 1.3};
constexpr int kWidenedColumns = 8;

std::vector<Row> widenedRows(const Options& o) {
    const auto row = [&](const SongStyle& style, double step, int index, int column, std::mt19937& draw) {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const bool pickup = column % 2 == 1;
        SongCase song{style, std::round((step + o.step * unit(draw)) * 100.0) / 100.0,
                      pickup ? kPickups[(index + column / 2) % 3] : SongStart::AfterSilence, o.seconds};
        song.soundSeed = 1u + unsigned(draw() % 1000000u);
        song.layers = o.layers;
        song.leadInMs = std::round(1000.0 * kSilences[column / 2] + (pickup ? 60000.0 / song.bpm : 0.0));
        song.hatHighPassHz = std::round(3000.0 * std::pow(10.0 / 3.0, unit(draw)));
        song.hatLevel = std::round(100.0 * 0.15 * std::pow(1.0 / 0.15, unit(draw))) / 100.0;
        return Row{song, column, {}, {}};
    };
    return drawnPlaces(o, kWidenedColumns, {8u}, row);
}

std::vector<Row> rowsFor(const Options& o) {
    if (o.drawn != 0 && o.widened) return widenedRows(o);
    if (o.drawn != 0) return drawnRows(o);
    std::vector<Row> rows;
    for (const SongStyle& style : songStyles()) {
        if (!o.style.empty() && o.style != style.name) continue;
        int index = 0;
        for (double bpm = o.from; bpm <= o.to + 1e-9; bpm += o.step, ++index) {
            rows.push_back({{style, bpm, SongStart::AtZero, o.seconds}, 0, {}, {}});
            rows.push_back({{style, bpm, SongStart::AfterSilence, o.seconds}, 1, {}, {}});
            if (o.allPickups) {
                for (int p = 0; p < 3; ++p) rows.push_back({{style, bpm, kPickups[p], o.seconds}, 2 + p, {}, {}});
            } else {
                rows.push_back({{style, bpm, kPickups[index % 3], o.seconds}, 2, {}, {}});
            }
        }
    }
    return rows;
}

void readAll(std::vector<Row>& rows, const Options& o) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < o.jobs; ++j)
        workers.emplace_back([&]() {
            for (std::size_t i; (i = next++) < rows.size();) {
                Row& row = rows[i];
                if (o.own) row.own = readOwnSong(row.song);
                if (o.sox) row.sox = readSoxSong(row.song);
                if (o.aubio) row.aubio = aubioTempo(row.song);
            }
        });
    for (std::thread& w : workers) w.join();
}

std::string columnName(int column, bool allPickups, bool widened) {
    if (widened) {
        char name[40];
        std::snprintf(name, sizeof name, "%.1f s%s", kSilences[column / 2], column % 2 ? " + pickup" : "");
        return name;
    }
    const SongStart starts[] = {SongStart::AtZero, SongStart::AfterSilence, SongStart::PickupSnare,
                                SongStart::PickupTwoSnares, SongStart::PickupSoftHat};
    if (column == 2 && !allPickups) return "with a pickup";
    return startName(starts[column]);
}

std::string fraction(int right, int all) { return std::to_string(right) + "/" + std::to_string(all); }

void printTable(const std::vector<Row>& rows, const Options& o) {
    std::printf("| style | start |%s%s%s\n", o.own ? " tempo | grid | both |" : "",
                o.sox ? " sox tempo | sox grid | sox both |" : "", o.aubio ? " aubio tempo |" : "");
    std::printf("|---|---|%s%s%s\n", o.own ? "---|---|---|" : "", o.sox ? "---|---|---|" : "", o.aubio ? "---|" : "");
    struct Count {
        int all = 0, tempo = 0, grid = 0, both = 0, soxTempo = 0, soxGrid = 0, soxBoth = 0, aubio = 0;
    };
    std::map<std::pair<std::string, int>, Count> counts;
    std::vector<std::string> order;
    Count total;
    for (const Row& row : rows) {
        Count& c = counts[{row.song.style.name, row.column}];
        for (Count* k : {&c, &total}) {
            ++k->all;
            k->tempo += row.own.tempoRight();
            k->grid += row.own.gridRight();
            k->both += row.own.tempoRight() && row.own.gridRight();
            k->soxTempo += row.sox.tempoRight();
            k->soxGrid += row.sox.gridRight();
            k->soxBoth += row.sox.tempoRight() && row.sox.gridRight();
            const double truth = row.own.truth > 0.0 ? row.own.truth : row.song.bpm;
            k->aubio += std::fabs(row.aubio - truth) <= kAubioShare * truth;
        }
    }
    const auto line = [&](const std::string& style, const std::string& start, const Count& c) {
        std::printf("| %s | %s |", style.c_str(), start.c_str());
        if (o.own)
            std::printf(" %s | %s | %s |", fraction(c.tempo, c.all).c_str(), fraction(c.grid, c.all).c_str(),
                        fraction(c.both, c.all).c_str());
        if (o.sox)
            std::printf(" %s | %s | %s |", fraction(c.soxTempo, c.all).c_str(), fraction(c.soxGrid, c.all).c_str(),
                        fraction(c.soxBoth, c.all).c_str());
        if (o.aubio) std::printf(" %s |", fraction(c.aubio, c.all).c_str());
        std::printf("\n");
    };
    for (const SongStyle& style : songStyles())
        for (int column = 0; column < (o.widened ? kWidenedColumns : o.allPickups ? 5 : 3); ++column)
            line(style.name, columnName(column, o.allPickups, o.widened), counts[{style.name, column}]);
    line("all", "", total);
}

void printFailures(const std::vector<Row>& rows, const Options& o) {
    std::printf("\nWrong readings (tempo read / true, grid ms / first downbeat ms):\n");
    const auto report = [](const char* generator, const Row& row, const SongReading& r) {
        if (r.tempoRight() && r.gridRight()) return;
        std::printf("  %-4s %-9s %6.1f %-18s  tempo %7.2f / %7.2f%s  grid %7.1f / %7.1f%s\n", generator,
                    row.song.style.name, row.song.bpm, startName(row.song.start), double(r.bpm), r.truth,
                    r.tempoRight() ? "" : " *", double(r.gridMs), r.downbeatMs, r.gridRight() ? "" : " *");
    };
    for (const Row& row : rows) {
        if (o.own) report("own", row, row.own);
        if (o.sox) report("sox", row, row.sox);
    }
}

void printSongs(const std::vector<Row>& rows, const Options& o) {
    std::printf("\nSongs (generator style bpm start seed lead-in: tempo read / true, grid ms / downbeat ms, "
                "tempo and grid right):\n");
    const auto line = [](const char* generator, const Row& row, const SongReading& r) {
        std::printf("song %s %s %.2f %d %u %.0f %.0f %.2f : %.2f %.3f %.1f %.1f %d %d\n", generator,
                    row.song.style.name, row.song.bpm, int(row.song.start), row.song.soundSeed, leadInMs(row.song),
                    row.song.hatHighPassHz, row.song.hatLevel, double(r.bpm), r.truth, double(r.gridMs),
                    r.downbeatMs, int(r.tempoRight()), int(r.gridRight()));
    };
    for (const Row& row : rows) {
        if (o.own) line("own", row, row.own);
        if (o.sox) line("sox", row, row.sox);
    }
}

}  // namespace

// The delivery table: per delivery, the songs that read the same as made.
void deliveryTable(const Options& o) {
    const std::vector<SongCase> songs = drawnDeliverySongs(o.drawn, o.deliveries, 20.0);
    const std::vector<Delivery>& deliveries = changedDeliveries();
    std::vector<std::vector<DeliveredReading>> readings(songs.size());
    std::vector<SongReading> truth(songs.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < o.jobs; ++j)
        workers.emplace_back([&]() {
            for (std::size_t i; (i = next++) < songs.size();) {
                truth[i] = readOwnSong(songs[i]);
                readings[i].push_back(readDelivered(songs[i], Delivery::AsMade));
                for (Delivery d : deliveries)
                    readings[i].push_back(readDelivered(songs[i], d, drawnSilenceSeconds(songs[i])));
            }
        });
    for (std::thread& w : workers) w.join();
    std::printf("| delivery | same as made | of those right as made |\n|---|---|---|\n");
    int right = 0;
    for (std::size_t i = 0; i < songs.size(); ++i) right += truth[i].tempoRight() && truth[i].gridRight();
    for (std::size_t d = 0; d < deliveries.size(); ++d) {
        int same = 0, sameRight = 0;
        for (std::size_t i = 0; i < songs.size(); ++i) {
            const bool s = sameReading(readings[i][0], readings[i][d + 1]);
            same += s;
            sameRight += s && truth[i].tempoRight() && truth[i].gridRight();
        }
        std::printf("| %s | %d/%zu | %d/%d |\n", deliveryName(deliveries[d]), same, songs.size(), sameRight, right);
    }
    if (!o.songs) return;
    for (std::size_t i = 0; i < songs.size(); ++i) {
        std::printf("deliv %s %.2f %d %u %.0f %.0f %.2f right %d%d :", songs[i].style.name, songs[i].bpm,
                    int(songs[i].start), songs[i].soundSeed, leadInMs(songs[i]), songs[i].hatHighPassHz,
                    songs[i].hatLevel, int(truth[i].tempoRight()), int(truth[i].gridRight()));
        for (std::size_t d = 0; d < readings[i].size(); ++d)
            std::printf(" %.2f/%.1f/%d", double(readings[i][d].bpm), double(readings[i][d].gridMs) - readings[i][d].shiftMs,
                        d == 0 ? 1 : int(sameReading(readings[i][0], readings[i][d])));
        std::printf("\n");
    }
}

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (o.deliveries > 0) {
        deliveryTable(o);
        return 0;
    }
    std::vector<Row> rows = rowsFor(o);
    readAll(rows, o);
    printTable(rows, o);
    if (o.failures) printFailures(rows, o);
    if (o.songs) printSongs(rows, o);
    return 0;
}
