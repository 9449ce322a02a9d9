// Runs a material through our stretcher or rubberband's command line tool at a rate and a shift.
#pragma once

#include <string>
#include <vector>

#include "Material.h"

namespace figures {

constexpr int kBlockFrames = 512;  // as the player hands its blocks over

// The stretched material, round(frames / rate) frames long, aligned with the input: output frame
// o sounds source frame o x rate.
std::vector<float> stretchOurs(const Material& m, float rate, int cents);
// The same through rubberband's command line tool (its default engine); empty when it is missing.
std::vector<float> stretchRubberband(const Material& m, float rate, int cents, const std::string& directory);

}  // namespace figures
