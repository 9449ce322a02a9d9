// Beat-grid search. See Beatgrid.h.
//
// Implementation notes
// - Times are in milliseconds; a point is 1000/150 ms (kPointMs) and a time t falls on point
//   round(0.15 t).
// - Chains: from each strong onset (above 10: the analyzer marks the first point of each onset
//   run with +10, and entries after quiet with +50) the search steps one beat at a time and
//   takes the first strong onset within one point of each expected beat. Every point it looks at
//   is cleared, so an onset serves one chain and the search stays linear in the track.
// - The chain list is capped (kMaxChains); past the cap the search stops and the chains found
//   so far are used.
// - Chains are joined by continuity (see continuesGrid), not by the distance of their starts
//   alone: on a long track a tempo off by a thousandth of a BPM moves the music's beat by several
//   points against a grid laid from the first beat, and a start-to-start test would split one
//   grid into many, letting a late part of the track win and set the bar phase by its start.
#include "analysis/Beatgrid.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "analysis/HitRise.h"
#include "analysis/Quantile.h"

namespace Fulgor {

namespace {

using analysis::kEntryPeak;
using analysis::musicEntry;
using analysis::quantile;

constexpr double kPointMs = 6.6666665;
constexpr float kStrongOnset = 10.0f;
constexpr int kMaxMisses = 3;
constexpr int kMinReach = 15;          // a chain must reach further than 15 beats
constexpr std::size_t kMaxChains = 1u << 14;  // merging is quadratic in the chains
constexpr double kHintSnapMs = 26.666666666666668;  // 4 points
constexpr double kGridDriftMs = 2.0 * kPointMs;      // a chain's drift when it loses the beat
constexpr float kHitPeak = 0.25f;  // of the loudest peak: the least hit a chain is extended back to
// Below this share of the level the music keeps between its beats, the sound after a hit is the
// quiet before the music; the music's level is read over its first 16 beats.
constexpr float kPickupFloor = 0.25f;
// A drum machine's kit may fall silent between its hits, leaving no level to compare; what it keeps
// there is its off-beat hits. Below this share of the loudest level in the middle of a beat (the
// quieter beats' kind: a lower quartile over the first 16 beats) the beat after a hit is empty: a
// pickup. Over 6,336 drawn songs, 0.1 to 0.6 read none worse than the floor alone (262 to 392
// better, the snares' tails reaching into the middle at the lower values); 0.75 reads 8 worse.
// The median instead of the quartile reads 29 worse: a clap's tail fills every other middle.
constexpr float kPickupMiddle = 0.5f;
constexpr int kFloorBeats = 16;
constexpr int kPickupHits = 2;  // a pickup has one or two beats
constexpr int kSearchBeats = 16;  // the beats of the music's start a grid search reads
// How far (in points) a beat of the grid searched may lie from the music's entry for the entry to
// be its first beat: the phases are a point apart and a hit is looked for within one point.
constexpr double kEntryPoints = 1.5;
// A beat's hit, as firstBeat finds it (where its peak has risen to a quarter of the loudest), lies
// up to this many points after the sound's entry.
constexpr double kAttackPoints = 1.0;
// A clap or a snare marks a beat: the grid is moved to the phase between its beats (within a
// swung eighth: an off-beat eighth played up to a triplet's sixth of a beat late) when the claps'
// noise at one parity of that phase's beats stands at least twice as loud as at the grid's beats
// and at the other parity, over the first kClapBeats beats.
constexpr double kSwungEighthLow = 0.3, kSwungEighthHigh = 0.7;  // of a beat from the grid
constexpr double kClapsStandOut = 2.0;
constexpr int kClapBeats = 32;
// A clap's noise swells over its first bursts, up to about 25 ms after its attack: the grid moved
// onto the claps is moved on to their attacks, the point within this reach of each clap where the
// peaks rise most (the mean over the claps). Over 6,336 drawn songs, 2 to 6 points read none worse
// (2 to 4 better); 8 reads 2 worse.
constexpr int kClapAttackPoints = 4;

struct Chain {
    int start;
    int last;
    float strength;  // mean onset of the matches, then the sum of merged strengths
};

int pointAt(double ms) { return int(std::lround(0.15 * ms)); }

// A loud point after more than 9 quiet points (level below 0.5) that opens a loud stretch
// (more than 3 of it and the next 9 points above 0.5) gets +50 on its onset.
void markEntriesAfterQuiet(unsigned count, float* onsets, const float* levels) {
    unsigned quiet = 0;
    for (unsigned p = 0; p < count;) {
        if (levels[p] < 0.5f) {
            ++quiet;
            ++p;
            continue;
        }
        if (quiet <= 9) {
            quiet = 0;
            ++p;
            continue;
        }
        unsigned loud = 0;
        for (unsigned q = p; q < p + 10 && q < count; ++q)
            if (levels[q] > 0.5f) ++loud;
        if (loud > 3) onsets[p] += 50.0f;
        p += 11;  // past the window and the point after it
        quiet = 0;
    }
}

// Follows one chain from point k; true with the chain when it reaches far enough.
bool followChain(int k, unsigned count, float* onsets, double beatMs, double trackMs, Chain& chain) {
    int misses = 0, matches = 0, reach = 1, last = k;
    double sum = 0.0;
    for (double expected = k * kPointMs + beatMs; expected <= trackMs && misses < kMaxMisses; expected += beatMs) {
        const int centre = pointAt(expected);
        bool matched = false;
        for (int q = centre - 1; q <= centre + 1; ++q) {
            if (q < 0 || q >= int(count)) continue;
            if (!matched && onsets[q] > kStrongOnset) {
                matched = true;
                last = q;
                sum += double(onsets[q]);
            }
            onsets[q] = 0.0f;
        }
        if (matched) {
            reach += 1 + misses;
            misses = 0;
            ++matches;
        } else {
            ++misses;
        }
    }
    if (reach <= kMinReach) return false;
    chain = {k, last, matches > 0 ? float(sum / matches) : 0.0f};
    return true;
}

std::vector<Chain> findChains(unsigned count, float* onsets, double beatMs, double trackMs) {
    std::vector<Chain> chains;
    chains.reserve(1024);
    for (unsigned k = 0; k < count; ++k) {
        if (!(onsets[k] > kStrongOnset) || !(k * kPointMs + beatMs < trackMs)) continue;
        Chain chain{};
        if (!followChain(int(k), count, onsets, beatMs, trackMs, chain)) continue;
        chains.push_back(chain);
        if (chains.size() == kMaxChains) break;
    }
    return chains;
}

// Whether a later chain continues the grid of an earlier one: its start lies a whole number of
// beats from the earlier chain's own grid where that grid was last confirmed, within the two
// points by which a chain may have drifted when it lost the beat. A chain never re-anchors (it
// follows its start's grid within one point), so a detected tempo a hair off the music's breaks a
// long track into chains that each start where the previous one lost the beat: measured from
// start to start across the track, their distance would carry the whole drift and they would not
// be seen as one grid.
bool continuesGrid(const Chain& earlier, const Chain& later, double beatMs) {
    const int reference = later.start <= earlier.last ? earlier.start : earlier.last;
    const double beats = std::abs(later.start - reference) * kPointMs / beatMs;
    return std::fabs(std::round(beats) - beats) * beatMs <= kGridDriftMs;
}

int rootOf(std::vector<int>& parent, int chain) {
    while (parent[std::size_t(chain)] != chain) {
        parent[std::size_t(chain)] = parent[std::size_t(parent[std::size_t(chain)])];
        chain = parent[std::size_t(chain)];
    }
    return chain;
}

// Chains that continue one another's grid are joined: the earliest start, the latest last point
// and the sum of their strengths, kept in the earliest chain; the others' strengths become 0.
void mergeChains(std::vector<Chain>& chains, double beatMs) {
    const int n = int(chains.size());
    std::vector<int> parent(chains.size());
    for (int i = 0; i < n; ++i) parent[std::size_t(i)] = i;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (continuesGrid(chains[std::size_t(i)], chains[std::size_t(j)], beatMs)) {
                const int a = rootOf(parent, i), b = rootOf(parent, j);
                if (a != b) parent[std::size_t(std::max(a, b))] = std::min(a, b);
            }
    for (int j = 0; j < n; ++j) {
        const int root = rootOf(parent, j);
        if (root == j) continue;
        Chain& group = chains[std::size_t(root)];
        Chain& member = chains[std::size_t(j)];
        group.start = std::min(group.start, member.start);
        group.last = std::max(group.last, member.last);
        group.strength += member.strength;
        member.strength = 0.0f;
    }
}

// Where a hit starts within one point of a point position: the first point whose peak is a
// quarter of the loudest or more and at least twice the lower of the two points before it (the
// point before the track's second point; before its first there is silence); -1 when none does.
int hitNear(int position, unsigned count, const float* peaks) {
    for (int q = std::max(position - 1, 0); q <= position + 1 && q < int(count); ++q) {
        const float before = q == 0 ? 0.0f : q == 1 ? peaks[0] : std::min(peaks[q - 1], peaks[q - 2]);
        if (peaks[q] >= kHitPeak && peaks[q] >= 2.0f * before) return q;
    }
    return -1;
}

// The quietest level between a hit and the next beat, the attacks of both left out (0 when the
// two lie too close for a gap).
float gapFloor(int hit, int next, const float* levels) {
    if (next - 2 < hit + 1) return 0.0f;
    return *std::min_element(levels + hit + 1, levels + next - 1);
}

// The loudest level in the middle of a gap, where an off-beat eighth falls (straight or swung).
float gapMiddle(int hit, int next, const float* levels) {
    const int from = int(std::ceil(hit + kSwungEighthLow * (next - hit)));
    const int to = int(std::floor(hit + kSwungEighthHigh * (next - hit)));
    if (to < from) return 0.0f;
    return *std::max_element(levels + from, levels + to + 1);
}

// What the music keeps between its beats, over its first beats from `start` on: the median of
// their gaps' floors, and the lower quartile of their middles (a clap on every other beat leaves
// its tail in the middle of half of them).
struct BetweenBeats {
    float floor = 0.0f;
    float middle = 0.0f;
};

BetweenBeats musicBetweenBeats(int start, double beatPoints, unsigned count, const float* levels) {
    std::vector<float> floors, middles;
    for (int k = 0; k < kFloorBeats; ++k) {
        const long beat = std::lround(start + k * beatPoints), next = std::lround(start + (k + 1) * beatPoints);
        if (next >= long(count)) break;
        floors.push_back(gapFloor(int(beat), int(next), levels));
        middles.push_back(gapMiddle(int(beat), int(next), levels));
    }
    return {quantile(floors, 2), quantile(middles, 4)};
}

// Whether a hit, with the sound falling far below what the music keeps between its beats before the
// music's next beat (its level up to that beat, or its off-beat hits in the beat after the hit), is
// a pickup (a hit or two in the quiet before the music).
bool isPickup(int hit, int next, double beatPoints, const BetweenBeats& music, const float* levels) {
    const int beatAfter = std::min(next, int(std::lround(hit + beatPoints)));
    return gapFloor(hit, next, levels) < kPickupFloor * music.floor ||
           gapMiddle(hit, beatAfter, levels) < kPickupMiddle * music.middle;
}

// The music's first beat on a chain's grid. A chain starts at its first strong onset, which need
// not be the first beat: with no quiet before them the first beats are no entries after quiet,
// and their onset peaks are measured against what follows them. Steps back one beat at a time
// from each hit found (up to 3 misses in a row, as a chain steps forward), not past the
// track's start, to the earliest beat where a hit starts. A hit after which the sound falls
// far below what the music keeps between its beats is a pickup (a hit or two in the quiet
// before the music, leading into its first downbeat): the music has not begun there. The
// chain's own start may be such a hit too (a pickup loud enough to be an entry after quiet); only
// a hit is passed over as one.
int firstBeat(int start, double beatMs, unsigned count, const float* peaks, const float* levels) {
    const double beatPoints = beatMs * 0.15;
    const BetweenBeats music = musicBetweenBeats(start, beatPoints, count, levels);
    const auto pickup = [&](int hit, int next) { return isPickup(hit, next, beatPoints, music, levels); };
    for (int k = 0; k < kPickupHits; ++k) {
        const long next = std::lround(start + beatPoints);
        if (next >= long(count) || !pickup(start, int(next))) break;
        const int hit = hitNear(int(next), count, peaks);
        if (hit < 0) {
            // No hit within a point of the next beat: that beat is the music's first as far as
            // the grid knows. Read as a hit, its gap would start in the quiet before its attack.
            start = int(next);
            break;
        }
        start = hit;
    }
    int first = start, misses = 0;
    for (double earlier = start - beatPoints; earlier > -1.0 && misses < kMaxMisses; earlier -= beatPoints) {
        const int hit = hitNear(int(std::lround(earlier)), count, peaks);
        if (hit >= 0 && pickup(hit, first)) break;
        if (hit < 0) {
            ++misses;
            continue;
        }
        first = hit;
        earlier = hit;
        misses = 0;
    }
    return first;
}

// Whether a point lies on the grid through `beat`, within `reach` points of one of its beats.
bool onGrid(int point, int beat, double beatPoints, double reach) {
    const double off = std::fmod(std::fabs(double(point - beat)), beatPoints);
    return std::fmin(off, beatPoints - off) <= reach;
}

// How far a point stands above the lower of the two points before it (silence before the track).
float riseAt(const float* envelope, int p) {
    const float before = p == 0 ? 0.0f : p == 1 ? envelope[0] : std::min(envelope[p - 1], envelope[p - 2]);
    return std::max(0.0f, envelope[p] - before);
}

// The grid the hits fall on when no chain of onsets reaches far enough (a drummer's timing, or a
// tempo read a fraction of a percent off, drifts more than a point over 15 beats; a long kick or
// bass note makes onsets too long for the chains' peaks): of the phases one point apart over the
// first kSearchBeats beats from the music's first hit, the one whose beats (the largest hit
// within one point of each) add up to the most. A hit counts by its rise in the peaks and in the
// low band (normalised), where kicks and the bass fall; hats between the beats rise in the peaks
// alone. The music's entry (its first sound above kEntryPeak) when that grid has a beat on it,
// else the first beat of the grid with a hit on it; -1 when the track has no hit.
int searchGrid(double beatPoints, unsigned count, const float* peaks, const float* lowBand) {
    const int entry = musicEntry(peaks, count);
    if (entry < 0) return -1;
    const int origin = std::max(0, entry - 1);
    float lowScale = 0.0f;
    if (lowBand != nullptr)
        for (unsigned p = 0; p < count; ++p) lowScale = std::max(lowScale, lowBand[p]);
    lowScale = lowScale > 0.0f ? 1.0f / lowScale : 0.0f;
    const auto hit = [&](long p) {
        if (p < 0 || p >= long(count)) return 0.0f;
        return riseAt(peaks, int(p)) + (lowScale > 0.0f ? lowScale * riseAt(lowBand, int(p)) : 0.0f);
    };
    const int phases = std::max(1, int(std::ceil(beatPoints)));
    int bestPhase = 0;
    float bestSum = -1.0f;
    for (int phase = 0; phase < phases; ++phase) {
        float sum = 0.0f;
        for (int k = 0; k < kSearchBeats; ++k) {
            const long centre = std::lround(origin + phase + k * beatPoints);
            sum += std::max({hit(centre - 1), hit(centre), hit(centre + 1)});
        }
        if (sum > bestSum) {
            bestSum = sum;
            bestPhase = phase;
        }
    }
    if (onGrid(entry, origin + bestPhase, beatPoints, kEntryPoints)) return entry;
    for (int k = 0; k < kSearchBeats; ++k) {
        const long centre = std::lround(origin + bestPhase + k * beatPoints);
        if (centre >= long(count)) break;
        const int first = hitNear(int(centre), count, peaks);
        if (first >= 0) return first;
    }
    return -1;
}

// The noise of claps at the beats of the grid from `phase` on (the largest within one point of
// each), summed apart for each parity of the beats, over the first kClapBeats beats.
struct ParitySums {
    double even = 0.0, odd = 0.0;
};

ParitySums clapParities(double phase, double beatPoints, int beats, unsigned count, const float* bursts) {
    ParitySums sums;
    for (int k = 0; k < beats; ++k) {
        const long centre = std::lround(phase + k * beatPoints);
        float largest = 0.0f;
        for (long q = centre - 1; q <= centre + 1; ++q)
            if (q >= 0 && q < long(count)) largest = std::max(largest, bursts[q]);
        (k % 2 == 0 ? sums.even : sums.odd) += double(largest);
    }
    return sums;
}

// How far the claps' attacks lie from the phase their noise was found at: over the claps' beats
// (every other beat from `claps`), the mean of the shifts within kClapAttackPoints where the peaks
// rise most (a mean, not a median: the shifts are whole points, and half of them a point either
// way would flip a median); 0 when they rise nowhere.
double clapsAttackShift(double claps, double beatPoints, int beats, unsigned count, const float* peaks) {
    double shifts = 0.0;
    int heard = 0;
    for (int k = 0; k < beats; k += 2) {
        const long centre = std::lround(claps + k * beatPoints);
        int shift = 0;
        float largest = 0.0f;
        for (int d = -kClapAttackPoints; d <= kClapAttackPoints; ++d) {
            const long p = centre + d;
            if (p < 0 || p >= long(count)) continue;
            const float rise = riseAt(peaks, int(p));
            if (rise > largest) {
                largest = rise;
                shift = d;
            }
        }
        if (largest > 0.0f) {
            shifts += shift;
            ++heard;
        }
    }
    return heard == 0 ? 0.0 : shifts / heard;
}

// A clap or a snare marks a beat, not the space between two: when the grid's beats fall between
// the claps (on the hats between them, or on a swung hip-hop bar's kicks on the "and"s), the
// phase of the claps within a swung eighth of half a beat away, where they stand out (see
// kClapsStandOut), at their attacks. Returns the point the grid is moved to, or `first` unchanged.
int onTheClaps(int first, double beatPoints, unsigned count, const float* bursts, const float* peaks) {
    const int beats = std::min(kClapBeats, int(double(count) / beatPoints) - 1);
    if (bursts == nullptr || beats < 4) return first;
    const double phase = std::fmod(double(first), beatPoints);
    double bestOffset = 0.0, bestSum = -1.0;
    for (double offset = std::ceil(kSwungEighthLow * beatPoints); offset <= kSwungEighthHigh * beatPoints; offset += 1.0) {
        const ParitySums sums = clapParities(phase + offset, beatPoints, beats, count, bursts);
        if (sums.even + sums.odd > bestSum) {
            bestSum = sums.even + sums.odd;
            bestOffset = offset;
        }
    }
    const ParitySums grid = clapParities(phase, beatPoints, beats, count, bursts);
    const ParitySums moved = clapParities(phase + bestOffset, beatPoints, beats, count, bursts);
    const double claps = std::max(moved.even, moved.odd);
    const double rest = std::max({grid.even, grid.odd, std::min(moved.even, moved.odd)});
    if (!(claps > kClapsStandOut * rest)) return first;
    const double onTheirBeats = phase + bestOffset + (moved.even >= moved.odd ? 0.0 : beatPoints);
    const double attacks = phase + bestOffset + clapsAttackShift(onTheirBeats, beatPoints, beats, count, peaks);
    return int(std::lround(std::fmod(attacks + beatPoints, beatPoints)));
}

// Whether a point falls on the claps' beats (2 and 4), not between them: the claps' noise at its
// parity of the beats from it stands out over the other's (see kClapsStandOut). A bar starts a beat
// before a clap.
bool onTheClapsBeats(int point, double beatPoints, unsigned count, const float* bursts) {
    const int beats = std::min(kClapBeats, int(double(count - unsigned(point)) / beatPoints) - 1);
    if (bursts == nullptr || beats < 4) return false;
    const ParitySums sums = clapParities(double(point), beatPoints, beats, count, bursts);
    return sums.even > kClapsStandOut * sums.odd;
}

// The next entry after a sound: the first point from `from` on that reaches kEntryPeak after one
// below it; -1 when none does.
int nextEntry(int from, unsigned count, const float* peaks) {
    bool quiet = false;
    for (unsigned p = unsigned(std::max(from, 0)); p < count; ++p) {
        if (peaks[p] < kEntryPeak)
            quiet = true;
        else if (quiet)
            return int(p);
    }
    return -1;
}

// Whether the track opens on a hit: its first point stands at half or more of the peak its first
// three points reach (not a softer sound before a hit), and within a beat the peak falls below
// half of that (not a level held from the start).
bool hitAtStart(double beatPoints, unsigned count, const float* peaks) {
    const unsigned reach = std::min(count, unsigned(beatPoints));
    float top = 0.0f, lowest = 1.0f;
    for (unsigned p = 0; p < reach; ++p) {
        if (p < 3) top = std::max(top, peaks[p]);
        lowest = std::min(lowest, peaks[p]);
    }
    return reach > 0 && peaks[0] >= 0.5f * top && lowest < 0.5f * top;
}

// The bars start at the music's entry when it lies on the grid before the first beat found: a hit
// too soft for a chain to start from or to be stepped back to (hats before the first clap) still
// opens the music. The entry is the first sound after quiet, or the track's first sample when the
// track opens on a hit; a pickup (one or two hits with quiet after them) is passed over to the
// entry after it.
int fromTheEntry(int first, double beatPoints, unsigned count, const float* peaks, const float* levels,
                 const float* bursts) {
    const BetweenBeats music = musicBetweenBeats(first, beatPoints, count, levels);
    int entry = musicEntry(peaks, count);
    if (entry == 0 && !hitAtStart(beatPoints, count, peaks)) return first;
    for (int k = 0; k <= kPickupHits && entry >= 0 && entry < first; ++k) {
        const int next = int(std::lround(entry + beatPoints));
        if (next >= int(count) || !isPickup(entry, next, beatPoints, music, levels))
            return onGrid(entry, first, beatPoints, kEntryPoints + kAttackPoints) &&
                           !onTheClapsBeats(entry, beatPoints, count, bursts)
                       ? entry
                       : first;
        entry = nextEntry(entry, count, peaks);
    }
    return first;
}

// The first downbeat is never in the silence before the music: a beat of the grid before the
// music's first sound (onTheClaps gives the claps' phase as its earliest point) moves on by whole
// beats to the first one at the entry or after it (within the reach a hit is looked for in and the
// attack of its sound).
int intoTheMusic(int first, double beatPoints, unsigned count, const float* peaks) {
    const int entry = musicEntry(peaks, count);
    if (entry < 0 || double(first) + kEntryPoints + kAttackPoints >= double(entry)) return first;
    const double beats = std::ceil((double(entry) - kEntryPoints - kAttackPoints - double(first)) / beatPoints);
    return int(std::lround(double(first) + beats * beatPoints));
}

const Chain& strongest(const std::vector<Chain>& chains) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < chains.size(); ++i)
        if (chains[i].strength > chains[best].strength) best = i;
    return chains[best];
}

// Moves the bar start back to the quiet just before the downbeats: each bar start votes for the
// first of the 5 points before it whose peak is below 0.5. A track that begins on its downbeat
// has its quiet before the first sample: a start moved before 0 is 0, not a bar later.
double alignToDownbeat(double start, double barMs, unsigned count, const float* peaks) {
    int votes[5] = {};
    for (double time = start;; time += barMs) {
        const int p = int(0.15 * time);
        if (p >= int(count)) break;
        if (p <= 4) continue;
        for (int m = 0; m < 5; ++m) {
            if (peaks[p - 1 - m] < 0.5f) {
                ++votes[m];
                break;
            }
        }
    }
    int offset = 0;
    for (int m = 1; m < 5; ++m)
        if (votes[m] > votes[offset]) offset = m;
    if (offset == 0) return start;
    return std::fmax(0.0, start - offset * 1000.0 / 150.0);
}

// The first grid position, stepping one beat at a time toward the hint, within 4 points of it.
double snapToHint(double start, double beatMs, double hintMs) {
    if (hintMs < start) {
        const double stop = std::fmax(0.0, hintMs - beatMs);
        for (double s = start; s > stop; s -= beatMs)
            if (std::fabs(s - hintMs) <= kHintSnapMs) return s;
    } else {
        for (double s = start; s < hintMs + beatMs; s += beatMs)
            if (std::fabs(s - hintMs) <= kHintSnapMs) return s;
    }
    return start;
}

}  // namespace

double beatgrid::process(float bpm, unsigned count, float* onsets, const float* levels, const float* peaks,
                         double hintMs, const float* lowBand, const float* bursts) {
    if (!(bpm >= 40.0f && bpm <= 250.0f) || count == 0 || onsets == nullptr || levels == nullptr || peaks == nullptr)
        return 0.0;
    markEntriesAfterQuiet(count, onsets, levels);
    const double trackMs = std::floor(count * kPointMs);
    const double beatMs = 60000.0 / double(bpm);
    std::vector<Chain> chains;
    try {
        chains = findChains(count, onsets, beatMs, trackMs);
    } catch (const std::bad_alloc&) {
        return 0.0;
    }
    int first = -1;
    if (!chains.empty()) {
        mergeChains(chains, beatMs);
        first = strongest(chains).start;
    } else {
        first = searchGrid(beatMs * 0.15, count, peaks, lowBand);
    }
    if (first < 0) return 0.0;
    const double beatPoints = beatMs * 0.15;
    first = intoTheMusic(onTheClaps(first, beatPoints, count, bursts, peaks), beatPoints, count, peaks);

    const double barMs = 240000.0 / double(bpm);
    double start =
        fromTheEntry(firstBeat(first, beatMs, count, peaks, levels), beatPoints, count, peaks, levels, bursts) / 0.15;
    start -= std::floor(start / barMs) * barMs;
    start = alignToDownbeat(start, barMs, count, peaks);
    if (hintMs > 0.0) start = snapToHint(start, beatMs, hintMs);
    return start;
}

}  // namespace Fulgor
