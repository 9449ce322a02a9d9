// Scales of the vocal pitch corrector as sets of pitch classes, and the choice of the allowed
// note nearest to a sung one. Pure functions; any thread.
#pragma once

namespace Fulgor {

// Pitch classes of a scale as 12 bits (bit k: pitch class k, 0 = C): 0 chromatic (all twelve);
// 1..12 the major scale on pitch class scale - 1; any other value none (the caller supplies the
// custom scale's own set).
unsigned int scalePitchClasses(int scale);

// The note (MIDI number) of an allowed pitch class nearest to `note`: searched upward and
// downward through 11 semitones from round(note); the nearer wins, the lower on a tie. With no
// pitch class allowed, round(note).
int nearestAllowedNote(float note, unsigned int pitchClasses);

}  // namespace Fulgor
