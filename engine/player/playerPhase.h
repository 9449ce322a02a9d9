#pragma once
// Beat-phase arithmetic shared by the player's getters and its audio thread.
#include <cmath>

namespace Fulgor {

// The fractional part (0 ... 1) of a value.
inline double phaseFraction(double value) { return value - std::floor(value); }

// The shortest way from one player's phase to another's, as a fraction of a quantum in (-0.5, 0.5]:
// both phases first count within the smaller of the two quanta, which *commonQuantum receives.
inline double nearestPhaseDifference(double ownPhase, double ownQuantum, double otherPhase, double otherQuantum,
                                     double* commonQuantum) {
    if (otherQuantum < ownQuantum) {
        ownPhase = phaseFraction(ownPhase * ownQuantum / otherQuantum);
    } else if (otherQuantum > ownQuantum) {
        otherPhase = phaseFraction(otherPhase * otherQuantum / ownQuantum);
        otherQuantum = ownQuantum;
    }
    *commonQuantum = otherQuantum;
    double difference = otherPhase - ownPhase;
    if (difference >= 0.5) difference -= 1.0;
    else if (difference <= -0.5) difference += 1.0;
    return difference;
}

}  // namespace Fulgor
