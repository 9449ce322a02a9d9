#pragma once
// The engine's buffer operations: conversions, interleaving, gain ramps, mixes, peaks and copies.
//
// All functions: any thread (in practice the audio thread), no allocation, no locks, no
// system calls. Buffers are owned by the caller and must hold the stated number of values;
// null pointers are checked only where a comment says so. A count of zero writes nothing.
// Stereo means interleaved (left, right) frames; "values" counts floats, "frames" counts
// frames, and frames x channels is computed in unsigned 32-bit arithmetic.
//
// Where input and output have the same layout the output may be the input (in place);
// every output element (a frame, for stereo) depends only on the input at its own position.
// Vectorised loops give exactly the bits of the element-by-element loop; buffers that overlap
// other than exactly are processed element by element in increasing order, each stereo frame
// read whole before it is written.
#include <cmath>
#include <cstdint>

namespace Fulgor {

// The largest magnitude a sample of audio has: +60 dBFS. A sample beyond it is a fault upstream,
// as one that is not finite is, and the engine counts both as silence where they would enter
// state that lasts (delay lines, filter histories, detectors, adaptive filters).
inline constexpr float kLargestAudioSample = 1000.0f;

// x, or 0 when it is not finite or lies beyond +-kLargestAudioSample.
inline float AudioOrSilence(float x) { return std::fabs(x) <= kLargestAudioSample ? x : 0.0f; }

// ---- integer <-> float conversions (frames x channels values) ----
// Float to integer conversions truncate toward zero and saturate; NaN becomes 0.

// output = input / 128.
void CharToFloat(const signed char* input, float* output, unsigned int numberOfFrames,
                 unsigned int numberOfChannels);
// output = input x 128, truncated, saturated to [-128, 127].
void FloatToChar(const float* input, signed char* output, unsigned int numberOfFrames,
                 unsigned int numberOfChannels);
// Packed 24-bit little-endian two's complement (3 bytes per value) x 2^-23.
void Bit24ToFloat(const unsigned char* input, float* output, unsigned int numberOfFrames,
                  unsigned int numberOfChannels);
// Top three bytes of the saturated 32-bit truncation of input x 2^31 (rounds toward -inf
// in 24-bit units), least significant byte first.
void FloatTo24bit(const float* input, unsigned char* output, unsigned int numberOfFrames,
                  unsigned int numberOfChannels);
// output = input x 2^-31.
void IntToFloat(const int* input, float* output, unsigned int numberOfFrames,
                unsigned int numberOfChannels);
// output = input x 2^31, truncated and saturated (+1.0 gives 2147483647).
void FloatToInt(const float* input, int* output, unsigned int numberOfFrames,
                unsigned int numberOfChannels);
// Clamp to [-1, 1], x 32767, truncate: results lie in [-32767, 32767].
void FloatToShortInt(const float* input, short* output, unsigned int numberOfFrames,
                     unsigned int numberOfChannels);
// The same conversion from two mono buffers into 16-bit stereo.
void FloatToShortIntInterleave(const float* left, const float* right, short* output,
                               unsigned int numberOfFrames);
// output = input x (the float nearest 1/32767); -32768 becomes -1.0000305.
void ShortIntToFloat(const short* input, float* output, unsigned int numberOfFrames,
                     unsigned int numberOfChannels);
// Stereo conversion as ShortIntToFloat; peaks[0], peaks[1] = peak of the converted left, right.
void ShortIntToFloatGetPeaks(const short* input, float* output, unsigned int numberOfFrames,
                             float* peaks);

// ---- interleaving ----
void Interleave(const float* left, const float* right, float* output, unsigned int numberOfFrames);
void InterleaveAdd(const float* left, const float* right, float* output,
                   unsigned int numberOfFrames);
// Interleave; peaks[0], peaks[1] = peak of left, right.
void InterleaveAndGetPeaks(const float* left, const float* right, float* output,
                           unsigned int numberOfFrames, float* peaks);
void DeInterleave(const float* input, float* left, float* right, unsigned int numberOfFrames);
void DeInterleaveMultiply(const float* input, float* left, float* right,
                          unsigned int numberOfFrames, float gain);
void DeInterleaveAdd(const float* input, float* left, float* right, unsigned int numberOfFrames);
void DeInterleaveMultiplyAdd(const float* input, float* left, float* right,
                             unsigned int numberOfFrames, float gain);

// ---- gain ramps (stereo unless stated) ----
// A ramp starts at its start gain and adds its step once per frame in single precision; frame
// i uses start + i steps, so the end gain applies from the next block on. A step that comes out
// infinite or NaN is 0.

// output = input x ramp, step = (end - start) / frames (0 when start == end).
void Volume(const float* input, float* output, float volumeStart, float volumeEnd,
            unsigned int numberOfFrames);
// output += input x ramp, ramp as Volume.
void VolumeAdd(const float* input, float* output, float volumeStart, float volumeEnd,
               unsigned int numberOfFrames);
// output = input x ramp from volumeStart by volumeChange per frame; a non-finite start counts
// as 1, a non-finite change as 0.
void ChangeVolume(const float* input, float* output, float volumeStart, float volumeChange,
                  unsigned int numberOfFrames);
void ChangeVolumeAdd(const float* input, float* output, float volumeStart, float volumeChange,
                     unsigned int numberOfFrames);
// Mono output[i] = L x left ramp + R x right ramp; steps = (end - start) x (1 / frames).
void StereoToMono(const float* input, float* output, float leftGainStart, float leftGainEnd,
                  float rightGainStart, float rightGainEnd, unsigned int numberOfFrames);
// Mono: output[i] = A[i] x ramp A + B[i] x ramp B; output may be A or B.
void CrossMono(const float* inputA, const float* inputB, float* output, float gainAStart,
               float gainAEnd, float gainBStart, float gainBEnd, unsigned int numberOfFrames);
// Stereo: each channel A x ramp A + B x ramp B; output may be A or B.
void CrossStereo(const float* inputA, const float* inputB, float* output, float gainAStart,
                 float gainAEnd, float gainBStart, float gainBEnd, unsigned int numberOfFrames);

// ---- measuring and mixing (numberOfValues floats) ----
// Largest absolute value, 0 for none; NaN values are skipped.
float Peak(const float* input, unsigned int numberOfValues);
// True when any value is infinite or NaN.
bool HasNonFinite(const float* input, unsigned int numberOfValues);
// output = input where |input| <= limit, else 0 (infinite and NaN values too); output may be input.
void ZeroBeyond(const float* input, float* output, float limit, unsigned int numberOfValues);
// True when every value is finite and within +-kLargestAudioSample.
bool IsAudio(const float* input, unsigned int numberOfValues);
// The input when IsAudio, else `scrubbed` holding it as AudioOrSilence leaves each value
// (numberOfValues floats; may be the input itself, or the output the caller writes next). One
// read of a block of audio, so the path of clean blocks stays as it was.
const float* AudioOnly(const float* input, float* scrubbed, unsigned int numberOfValues);
// output = input as AudioOrSilence leaves each value, for an output that shares no byte with the
// input: one pass, each value checked as it is written.
void CopyAudio(const float* input, float* output, unsigned int numberOfValues);
// output += input.
void Add1(const float* input, float* output, unsigned int numberOfValues);
// output = the square root of input (NaN for a negative value).
void SquareRoot(const float* input, float* output, unsigned int numberOfValues);
// output = input0 + input1.
void Add2(const float* input0, const float* input1, float* output, unsigned int numberOfValues);
// output = ((input0 + input1) + input2) + input3.
void Add4(const float* input0, const float* input1, const float* input2, const float* input3,
          float* output, unsigned int numberOfValues);
// (L, R) -> (L + R, L - R), not halved.
void StereoToMidSide(const float* input, float* output, unsigned int numberOfFrames);
// (M, S) -> ((M + S) x 0.5, (M - S) x 0.5).
void MidSideToStereo(const float* input, float* output, unsigned int numberOfFrames);
// Sum of a[i] x b[i] in four lanes (element i in lane i mod 4): blocks of 16 go to four lane
// vectors combined as (v0 + v1) + (v3 + v2), then whole groups of 4, then the last 1 to 3
// values; the result is ((lane0 + lane1) + lane2) + lane3. The order is part of the contract.
float DotProduct(const float* inputA, const float* inputB, unsigned int numberOfValues);

// ---- copies between layouts ----
// output[channelIndex + i x outputChannels] = input[i]. Nothing when either pointer is null;
// with one output channel a plain copy (the index is not applied).
void CopyMonoToInterleaved(const float* input, unsigned int channelIndex, float* output,
                           unsigned int numberOfOutputChannels, unsigned int numberOfFrames);
// Stereo frame i to channels (index, index + 1) of output frame i, x volume unless volume is 1.
// Nothing when frames is 0, a pointer is null or output channels < 2; with exactly 2 output
// channels the whole block is copied (or passed through Volume) and the index is not applied.
void CopyStereoToInterleaved(const float* input, unsigned int channelIndex, float* output,
                             unsigned int numberOfOutputChannels, unsigned int numberOfFrames,
                             float volume);
// output[i] = input[channelIndex + i x inputChannels]; with one input channel a plain copy.
void CopyMonoFromInterleaved(const float* input, unsigned int numberOfInputChannels, float* output,
                             unsigned int channelIndex, unsigned int numberOfFrames);
// Output frame i = channels (index, index + 1) of input frame i; with 2 input channels a copy.
void CopyStereoFromInterleaved(const float* input, unsigned int numberOfInputChannels,
                               float* output, unsigned int channelIndex,
                               unsigned int numberOfFrames);
// peaks[k] = peak of channel k, from 0 whatever peaks held. Nothing when input or peaks is
// null or the channel count is 0.
void GetPeaks(const float* input, unsigned int numberOfChannels, unsigned int numberOfFrames,
              float* peaks);

// ---- engine facts ----
// The engine version number, 20607.
int Version();
// 440 x 2^(note / 12) in single precision; note 0 is 440 Hz.
float frequencyOfNote(int note);

}  // namespace Fulgor
