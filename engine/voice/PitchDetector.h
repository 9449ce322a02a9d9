// Monophonic pitch detector of the vocal pitch corrector.
//
// The input is high-passed, low-passed and decimated to fs / D (D = floor(fs / 22000), 1..16),
// with a slow automatic gain that raises quiet signals up to 16.5 times (and a loud one whose
// low-passed form is weak, up to 5 times: a bright vowel far above its formant). Every 8 decimated
// samples update two running squared-difference functions over lags 0..503: a slow one (one
// smoothing coefficient) and a fast one (smoothing that falls with the lag). On request the
// best minimum of each is found, refined by a parabola and scored; the better candidate is
// accepted when its confidence clears a threshold that follows the last accepted confidence.
// Short unvoiced gaps keep the last pitch voiced (up to 64 misses).
//
// A plain record with free functions, owned by value by its user. Threads: all calls on the one
// thread that owns the record; none allocates, locks or loops without a fixed bound.
#pragma once

namespace Fulgor {

struct pdresult {
    float lag;         // in decimated samples
    float confidence;
    int index;         // integer lag of the minimum; 0 when the function had none
};

struct pitchd {
    static constexpr int kHistory = 512;      // decimated samples kept
    static constexpr int kLags = 504;         // lags 0..503 are computed
    static constexpr int kFunctionSize = 544; // whole vector blocks; 504..543 stay zero
    static constexpr int kGroup = 8;          // decimated samples per update

    float history[2 * kHistory];  // newest first, stored twice so 504 lags read without wrapping
    int historyWrite;             // moves back by kGroup per group, modulo kHistory
    float fastFunction[1 + kFunctionSize];  // entry 0 is a zero guard: lag tau is at tau + 1
    float slowFunction[1 + kFunctionSize];
    float fastCoefficients[kHistory];        // 1 - 2^(-16 / tau); 1 at lag 0
    float staged[320];                       // decimated samples not yet grouped (at most 263)
    float level;                             // decaying peak of the decimated signal
    pdresult fastResult, slowResult, accepted;
    float fs, slowCoefficient, lag, frequency, note;
    float lowpass, previousInput, highpass, lowpassCoefficient, decimatedRate;
    float targetGain, gain;
    int minLag, maxLag, missCount, decimation, chunkLength, decimationCounter, stagedCount;
    bool voiced;
};

// Clears the record for a sample rate: lag range 1..503, 440 Hz (note 69), unvoiced.
void init(pitchd* detector, float samplerate);
// New sample rate: decimation, filter coefficients; clears the input filters and staging.
void setfs(pitchd* detector, float samplerate);
// Lag range for pitches from lowHz (at least 1) to highHz (at least 300).
void setfrange(pitchd* detector, float lowHz, float highHz);
// Feeds mono samples; samples that are not finite count as silence. Nothing for count <= 0.
void analyze(pitchd* detector, const float* samples, int count);
// Feeds interleaved stereo; each input sample is left + right.
void analyze_interleaved(pitchd* detector, const float* stereo, int frames);
// Decides the period from the functions as they stand; returns the accepted lag (decimated
// samples). frequency, note and voiced are then read from the record.
float getperiod(pitchd* detector);

// Internal steps, exposed for tests.
void detect(pitchd* detector, int staged);
// Smallest scored local minimum of function[minLag..maxLag] (function indexed by lag); stores
// its lag in result->index (0 when there is none) and returns its score.
float interpolate_min(const float* function, int minLag, int maxLag, pdresult* result);

}  // namespace Fulgor
