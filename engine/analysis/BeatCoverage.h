#pragma once
// Whether the onsets of a peak envelope fall on every beat of a tempo reading: the test that
// decides between the octaves of a tempo (a loop with a kick on every beat at 150 BPM is read as
// 150, one with hits only on every other beat of 150 as 75) and that rejects readings that are
// not the material's beat at any octave (3:2, 4:5 of it).
//
// Implementation notes
// - Onsets are the envelope's rises: from each point on, how far the next 6 points (40 ms) stand
//   above the lower of the two points before it, summed. Sustained sound (pads, a held bass)
//   adds nothing, a hit counts by its jump and by how long it lasts (a snare more than a hat).
// - A hit counts by its rise in the peak envelope times the part of it that sounds below the
//   treble: its rises in the low band and in the note bands below and from G#4 (each on its own,
//   so that a snare's body still shows over a kick's tail) over 0.4 of its size, at most 1. Its
//   size is its rise in level, or what its peak implies when a louder sound hides it in the mean
//   level. The low band's rise is read over the mean of each point and the one before: over one
//   point its output ripples under a held bass note below 75 Hz, and the ripple would lend any hit
//   over the note a low rise. Noise that rises at 2 kHz nearly as much as at 9 kHz (in power: a
//   partial of the music in the narrow 2 kHz band hides a clap's rise in amplitude) is a clap or
//   a snare and counts whole too, even a bright clap with no body below 1 kHz. Kicks, toms, snares and claps count
//   whole; a hat, a shaker or a cymbal hardly rises below the treble, is 20 dB down at 2 kHz,
//   and counts by a fifth or less, however tall its peak. By its peak alone a short bright hat at
//   half a low kick's level stands nearly as tall as the kick, and its reverb taller; but it
//   marks the subdivisions between the beats that a listener taps. Without the register
//   envelopes every hit counts whole.
// - The low hits (kicks, snares with a body, toms, bass: their rise in the low band and the note
//   bands below G#4, without the clap's share) are kept apart as well: hats between low hits on
//   every beat subdivide those beats, but hats between claps on 2 and 4 with no kick under them
//   are the beats 1 and 3 of that backbeat. Only an octave with a low hit on at least every other
//   beat replaces a faster one (see BpmDetector): its beats are kicks, or kicks and claps, not
//   claps alone. A beat's low share is that of its own hit, the largest rise near it.
// - The envelope is cut into stretches of 8 beats of the reading. In each, the phase whose 8
//   beats (the largest rise within one point of each) add up to the most is taken, or the phase
//   half a beat from it when that one carries nearly as much and is evener (at half the tempo of
//   a backbeat, the downbeats with the bass and chords and the claps on 2 and 4 add up to about
//   the same); the stretch's evenness is its second weakest beat over its second strongest (one
//   odd beat, a fill or a missing hit, does not decide). Stretches whose second strongest beat is
//   below a quarter of the upper quartile of them (breaks, silence) do not count; the reading's
//   evenness is the median of the rest.
// - Onsets fall on every beat at an evenness of 0.45 or more (a kick on every beat with a snare
//   on 2 and 4: 0.6 and more; a kick on 1 and 3 with the snare on 2 and 4: 0.5 and more); hits
//   fall only on every other beat below 0.22 (the hats between the kicks of a loop read at
//   twice its tempo: 0.1 and less by their register, up to 0.9 by their peaks). Between the two
//   the material does not decide by evenness alone.
// - A backbeat: where the beats between the strong ones carry hits that count (evenness 0.22 or
//   more) whose low part stays below half of that (the low hits' own evenness under half the
//   whole's), claps or snares' noise fall between the kicks. Their rise against the kicks' says
//   nothing of whether they are beats: the kick on 1 carries the bass and chords that enter with
//   it, and a clap's bursts fill less of the 40 ms a rise is summed over than a kick's body (a
//   clap on 2 and 4 stands at 0.3 to 0.45 of the kick on 1).
// - Each stretch is searched locally, so a reading that is off by a fraction of a BPM still finds
//   its beats (it only has to stay within a point over 8 beats), and a long track does not drift.
// - Kicks, claps and what lies between the beats. Hats, plucks, arpeggios and a shaker on the
//   eighths and sixteenths subdivide the beat; a kick on every beat with a snare on 2 and 4 is the
//   beat, and a clap or a snare marks a beat, never the space between two. So the queries below
//   look at three things apart: the kicks (a hit's rise in the low band alone, where a kick and a
//   bass note sound and a snare's body hardly does), the noise of claps and snares (HitRise.h: a
//   burst that rises at 2 kHz as at 9 kHz; a hat, a pluck's partial or a kick rises at one of
//   them only), and the low hits. Around a reading's beats, at the phase where its kicks add up
//   most, the noise is summed at each parity of the beats (the snare on 2 and 4 falls on one) and
//   at the half-beat positions between them.
//
// Thread: the caller's; the constructor allocates its per-point arrays, the queries allocate a
// little.
#include "analysis/AlignedArray.h"

namespace Fulgor::analysis {

// The register each point sounds in, one value per point like the peaks: the mean level, and the
// mean output of the bands below the treble, where kicks, the bodies of snares and toms, bass and
// chords sound and hats and cymbals hardly do: the low band (25..200 Hz) and the note bands
// (A2..G4 and G#4..G#6); and of the narrow bands at 2 and 9 kHz, whose rises tell the noise of a
// clap or a snare (nearly as strong at 2 kHz) from a hat's (20 dB down there). Any of the first
// four null: the register is not known; presence or treble null: no hit counts as a clap.
struct HitRegister {
    const float* level = nullptr;
    const float* lowBand = nullptr;
    const float* lowNotes = nullptr;
    const float* highNotes = nullptr;
    const float* presence = nullptr;  // the narrow bands at 2 kHz and at 9 kHz
    const float* treble = nullptr;
    float scale = 1.0f;  // brings these envelopes to the scale of the peaks
};

class BeatCoverage {
public:
    // peaks (and the register's envelopes): one value per point at pointsPerSecond, read during
    // construction only.
    BeatCoverage(const float* peaks, unsigned count, double pointsPerSecond, HitRegister hits = {});

    // True when the onsets fall on every beat of the reading (see above); false when the
    // envelope is too short to hold 8 of its beats.
    bool onsetsOnEveryBeat(double bpm) const;
    // True when the reading clearly has hits only on every other beat, or on none: its weaker
    // beats carry less than 0.22 of the stronger ones (hats between the kicks of a loop read at
    // twice its tempo). Material between the two answers is ambiguous.
    bool hitsOnlyEveryOtherBeat(double bpm) const;
    // True when at least every other beat of the reading carries a low hit (a kick, a snare with a
    // body, a bass note): of the beats onsetsOnEveryBeat finds, the middle one (in each stretch,
    // the median over them) owes half or more of what it counts to the low register. Kicks on 1
    // and 3 between claps on 2 and 4 are; claps alone are not.
    bool lowHitsOnEveryOtherBeat(double bpm) const;
    // True when every other beat of the reading carries claps or snares' noise between its low
    // hits: a backbeat (see above).
    bool backbeatBetween(double bpm) const;

    // True when the onsets fall on every beat and the middle beat of each stretch but one (its
    // second weakest) owes half or more of what it counts to a kick or a bass note: a kick on
    // every beat.
    bool kicksOnEveryBeat(double bpm) const;
    // True when more noise of claps and snares falls between the reading's beats than on either
    // parity of them, and that noise, taken over all of them, is about as bright down at 2 kHz as a
    // clap's (see kClapsBetweenTilt): they are beats of twice the reading. A hat between the beats
    // is a subdivision whatever its level: one high-passed at 4 to 6 kHz leaves bursts just over
    // kHatTilt at 2 kHz, which, with no noise at all on a plain kick, outweighed it.
    bool clapsBetween(double bpm) const;
    // True when nothing but subdivisions lies between the reading's beats: less noise of claps and
    // snares than on them, and low hits under 0.4 of theirs. Where the noise on one parity of the
    // beats is at least 2.5 times the other's (a snare or a clap on 2 and 4), the low hits halfway
    // count: that backbeat fixes the beat, and kicks off it are syncopation (a slow breakbeat's).
    // Without one, any low hit a quarter, a half or three quarters of a beat on counts: a kick off
    // the beat may then mark a beat itself (rock's kick on the "and" of 3, read at half its
    // tempo). False without the bands the noise is read from: a snare's body in the note bands
    // may then lie between.
    bool subdivisionsBetween(double bpm) const;
    // The same, and without a backbeat heard on the beats, less noise between than on the beats as
    // a whole rather than on the louder parity (what only the first beat of each bar carries, the
    // bass and chords entering, is no snare): the evidence that moves a reading to this tempo,
    // where subdivisionsBetween only keeps one.
    bool clearlySubdivisionsBetween(double bpm) const;
    // True when the onsets fall on every beat, not even every other beat carries a low hit and the
    // noise of claps falls on every beat and hardly between: claps alone, which mark 2 and 4 of a
    // backbeat. Noise as strong between the beats (swung or not) is a layer on the eighths
    // (plucks, a shaker), not claps.
    bool clapsAlone(double bpm) const;

    // How strongly the onsets hold the beats of the reading: the mean of its beats at each
    // stretch's strongest phase (0 when the envelope is too short). Of two readings a fraction of
    // a percent apart, the wrong one's beats slide off the onsets within a stretch.
    double beatStrength(double bpm) const;

    // How clearly hats divide each beat of the reading in two (the eighths of a beat): of the hats
    // in each beat (HitRise.h: a rise at 9 kHz that is dark at 2 kHz, with little of it below the
    // treble), the part between straight and triplet-swung eighths, over the largest of them (an
    // accent on the beat allowed) and over that part and the hats at the sixteenths beside it; the
    // smaller of the two, at most 1. Near 1 for hats on every "and", near 0 for none between,
    // about a half for hats on every sixteenth or sound spread evenly; -1 when no hats are heard.
    double hatsDivideInTwo(double bpm) const;

    // The median evenness of the stretches of 8 beats (0 when there are none); exposed for tests.
    double evenness(double bpm) const;

private:
    // The noise of claps and snares summed at each parity of a reading's beats and (halved, so
    // that it stands for as many positions) between them, and the low hits on and between them,
    // at the phase of its kicks.
    struct AroundTheBeats {
        double noiseEven = 0.0, noiseOdd = 0.0, noiseBetween = 0.0;
        double lowOn = 0.0, lowBetween = 0.0;
        // Per beat, summed: the largest low hit a quarter, a half or three quarters of a beat on,
        // and the largest noise anywhere from a quarter to three quarters on.
        double lowOffTheBeat = 0.0, noiseOffTheBeat = 0.0;
        // True when one parity of the beats carries at least 2.5 times the noise of the other.
        bool backbeatOnTheBeats() const;
        // The noise between over that of the louder parity; infinite with noise between and none
        // on the beats, 0 with none at all.
        double noiseBetweenShare() const;
    };

    double beatPoints(double bpm) const;
    // How bright the noise between the beats is, taken together: the tilt (HitRise.h) of the summed
    // power rises at each half-beat position's largest burst, at the phase of the kicks.
    double tiltBetween(double bpm) const;
    double evennessOf(const float* rises, double bpm) const;
    // At the phase where `phaseFrom` adds up most.
    AroundTheBeats aroundTheBeats(double bpm, const float* phaseFrom) const;
    // subdivisionsBetween, or clearlySubdivisionsBetween when `clearly`.
    bool onlySubdivisions(double bpm, bool clearly) const;
    // The share `part` has of the hits on the reading's beats: in each stretch the beat of the
    // given rank (0 the smallest share), and the median of that over the stretches; 0 when the
    // envelope is too short.
    float shareOfTheBeats(const float* part, double bpm, int rank) const;

    AlignedArray<float> rise;
    AlignedArray<float> lowRise;   // the rises of the low hits alone
    AlignedArray<float> kickRise;  // the rises of kicks and bass notes (the low band) alone
    AlignedArray<float> bursts;    // the noise bursts of claps and snares (HitRise.h)
    AlignedArray<float> hats;      // the rises of hats alone (HitRise.h hatRiseAt)
    bool hearsNoise;               // the register has the bands the bursts are read from
    const float* presence;         // the register's narrow bands at 2 and 9 kHz, when heard
    const float* treble;
    unsigned count;
    double pointsPerSecond;
};

}  // namespace Fulgor::analysis
