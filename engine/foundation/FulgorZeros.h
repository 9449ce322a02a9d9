#pragma once
// A shared block of silence: 8192 zero bytes, that is 2048 floats (1024 stereo frames or 2048
// mono frames), in read-only storage. Read in place of a missing input; never written.
// Any thread; the pointer stays valid for the life of the process.

const float* FulgorZeros();

namespace Fulgor {
constexpr unsigned int zeroBufferFloats = 2048;
}  // namespace Fulgor
