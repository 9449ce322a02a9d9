/* Fulgor.h: the flat C interface of libTonweaveFulgor.
 *
 * Each family wraps one engine class. Its New function creates the object with fixed default
 * arguments and returns an opaque handle (the object's address), or null when it cannot be made;
 * its Delete function destroys the object and does nothing for a null handle. The other functions
 * call one method or read or write one public field. Field setters only store the value: the
 * object clamps and applies it at its next processing call, and clamped values become visible to
 * the getters after that call.
 *
 * Every function except Delete expects a valid handle. Buffers belong to the caller and must hold
 * the stated number of values; a null buffer with a non-zero count is refused (nothing is done
 * and the function answers its failure value: 0, false, null or the status given).
 * "Stereo" means interleaved left/right frames. The thread rules of the wrapped classes hold:
 * processing calls of one object run on one thread at a time; the player's Process is its
 * audio-thread call and must not run concurrently with its Delete.
 *
 * Compiles as C99 and as C++. In C++ the functions are declared noexcept: no exception leaves
 * the interface. */
#ifndef FULGOR_C_INTERFACE_H
#define FULGOR_C_INTERFACE_H

#ifdef __cplusplus
#define FG_NOEXCEPT noexcept
extern "C" {
#else
#include <stdbool.h>
#define FG_NOEXCEPT
#endif

#if defined(__GNUC__) || defined(__clang__)
#define FG_API __attribute__((visibility("default")))
#else
#define FG_API
#endif

/* Opaque handles. */
typedef struct FGAudiopointerlistElement FGAudiopointerlistElement;
typedef struct FGAudiopointerList FGAudiopointerList;
typedef struct FGTimeStretching FGTimeStretching;
typedef struct FGResampler FGResampler;
typedef struct FGStereoMixer FGStereoMixer;
typedef struct FGAdvancedAudioPlayer FGAdvancedAudioPlayer;
typedef struct FGDecoder FGDecoder;
typedef struct FGFrequencyDomain FGFrequencyDomain;
typedef struct FGAnalyzer FGAnalyzer;
typedef struct FGWaveform FGWaveform;
typedef struct FGCompressor FGCompressor;
typedef struct FGFilter FGFilter;
typedef struct FGReverb FGReverb;
typedef struct FGEcho FGEcho;
typedef struct FGFlanger FGFlanger;

/* ---- Sample operations ---------------------------------------------------------------------- */

/* The engine version number (20607). */
FG_API int FGVersion(void) FG_NOEXCEPT;
/* Largest absolute value of numberOfValues floats; 0 for none. NaN values are skipped. */
FG_API float FGPeak(float* values, unsigned int numberOfValues) FG_NOEXCEPT;
/* Each sample divided by 32767. */
FG_API void FGShortIntToFloat(short* input, float* output, unsigned int numberOfFrames,
                              unsigned int numberOfChannels) FG_NOEXCEPT;
/* Each sample clamped to -1..1, multiplied by 32767 and truncated. */
FG_API void FGFloatToShortInt(float* input, short* output, unsigned int numberOfFrames,
                              unsigned int numberOfChannels) FG_NOEXCEPT;
/* Two mono buffers into stereo frames, and back. */
FG_API void FGInterleave(float* left, float* right, float* output, unsigned int numberOfFrames) FG_NOEXCEPT;
FG_API void FGDeInterleave(float* input, float* left, float* right, unsigned int numberOfFrames) FG_NOEXCEPT;

/* ---- Buffer pool and pointer lists ---------------------------------------------------------- */

/* The buffer pool is process-wide. It is set up, once, by the first New of a family that holds
 * its buffers: an element, a list, a stretcher, a frequency domain or a player. These are
 * control-thread calls (they allocate; the first one also maps 16 MiB and starts the pool's two
 * threads). FGAudiobufferPoolGetBuffer never sets it up: it may run on an audio thread, where it
 * allocates nothing, maps nothing, makes no system call and never waits; before any of those New
 * functions it answers null.
 *
 * An element: up to four pool buffers sharing one frame range. New gives a zeroed element; the
 * other element functions take the address of the caller's element handle. */
FG_API FGAudiopointerlistElement* FGAudiopointerlistElementNew(void) FG_NOEXCEPT;
/* Frees the element, not its buffers; *element keeps its (now dangling) value. */
FG_API void FGAudiopointerlistElementDelete(FGAudiopointerlistElement** element) FG_NOEXCEPT;
FG_API void FGAudiopointerlistElementSetStartSample(FGAudiopointerlistElement** element, int frame) FG_NOEXCEPT;
FG_API void FGAudiopointerlistElementSetEndSample(FGAudiopointerlistElement** element, int frame) FG_NOEXCEPT;
/* Buffer slot index 0..3; no reference is taken. Another index does nothing (Get: null). */
FG_API void FGAudiopointerlistElementSetBuffer(FGAudiopointerlistElement** element, void* buffer,
                                               int index) FG_NOEXCEPT;
FG_API void* FGAudiopointerlistElementGetBuffer(FGAudiopointerlistElement** element, int index) FG_NOEXCEPT;
/* Zeroes the whole element (buffers, frame range, position, length) without releasing anything. */
FG_API void FGAudiopointerlistElementClear(FGAudiopointerlistElement** element) FG_NOEXCEPT;
/* A pool buffer of at least sizeBytes with one reference, or null (over 16 MiB, none free, or the
 * pool not set up yet: see above). Any thread, the audio thread included. */
FG_API void* FGAudiobufferPoolGetBuffer(unsigned int sizeBytes) FG_NOEXCEPT;
FG_API FGAudiopointerList* FGAudiopointerListNew(unsigned int bytesPerFrame,
                                                 unsigned int typicalNumElements) FG_NOEXCEPT;
/* Releases the list's buffers and frees it. */
FG_API void FGAudiopointerListDelete(FGAudiopointerList* list) FG_NOEXCEPT;
FG_API int FGAudiopointerListGetLengthFrames(FGAudiopointerList* list) FG_NOEXCEPT;
/* Selects lengthFrames frames from fromFrame for reading; false when the range is not there. */
FG_API bool FGAudiopointerListMakeSlice(FGAudiopointerList* list, int fromFrame, int lengthFrames) FG_NOEXCEPT;
/* The next portion of the slice in buffer 0 and its frame count; null at the end. */
FG_API void* FGAudiopointerListNextSliceItem(FGAudiopointerList* list, int* lengthFrames) FG_NOEXCEPT;
FG_API void FGAudiopointerListClear(FGAudiopointerList* list) FG_NOEXCEPT;

/* ---- Time stretching ------------------------------------------------------------------------ */

/* A stretcher with minimum rate 0.01. */
FG_API FGTimeStretching* FGTimeStretchingNew(unsigned int samplerate) FG_NOEXCEPT;
FG_API void FGTimeStretchingDelete(FGTimeStretching* stretcher) FG_NOEXCEPT;
FG_API float FGTimeStretchingGetRate(FGTimeStretching* stretcher) FG_NOEXCEPT;
FG_API void FGTimeStretchingSetRate(FGTimeStretching* stretcher, float rate) FG_NOEXCEPT;
/* Processes the element's float stereo pool buffers, taking over the caller's references. */
FG_API void FGTimeStretchingProcess(FGTimeStretching* stretcher, FGAudiopointerlistElement** element) FG_NOEXCEPT;
FG_API void FGTimeStretchingAddInput(FGTimeStretching* stretcher, float* input, int numberOfFrames) FG_NOEXCEPT;
/* Takes numberOfFrames stereo frames of output; false, and nothing taken, when fewer are ready. */
FG_API bool FGTimeStretchingGetOutput(FGTimeStretching* stretcher, float* output, int numberOfFrames) FG_NOEXCEPT;
/* The stretcher's own list of finished output (float stereo, 8 bytes per frame). */
FG_API FGAudiopointerList* FGTimeStretchingGetOutputList(FGTimeStretching* stretcher) FG_NOEXCEPT;
FG_API void FGTimeStretchingSetPitchShiftCents(FGTimeStretching* stretcher, int cents) FG_NOEXCEPT;
FG_API int FGTimeStretchingGetShiftCents(FGTimeStretching* stretcher) FG_NOEXCEPT;

/* ---- Resampler and stereo mixer ------------------------------------------------------------- */

FG_API FGResampler* FGResamplerNew(void) FG_NOEXCEPT;
FG_API void FGResamplerDelete(FGResampler* resampler) FG_NOEXCEPT;
/* Input frames per output frame. */
FG_API float FGResamplerGetRate(FGResampler* resampler) FG_NOEXCEPT;
FG_API void FGResamplerSetRate(FGResampler* resampler, float rate) FG_NOEXCEPT;
/* 16-bit stereo in, float stereo out; returns the output frames (the output must hold
 * numberOfFrames / rate + 1 frames). */
FG_API int FGResamplerProcess(FGResampler* resampler, short* input, float* output, int numberOfFrames,
                              bool reverse, bool highQuality, float rateChange) FG_NOEXCEPT;
FG_API FGStereoMixer* FGStereoMixerNew(void) FG_NOEXCEPT;
FG_API void FGStereoMixerDelete(FGStereoMixer* mixer) FG_NOEXCEPT;
/* Four stereo inputs (null: silence) mixed into output. */
FG_API void FGStereoMixerProcess(FGStereoMixer* mixer, float* input0, float* input1, float* input2,
                                 float* input3, float* output, unsigned int numberOfFrames) FG_NOEXCEPT;
/* The mixer's own arrays: 8 input gains, 8 input peaks, 2 output gains, 2 output peaks. */
FG_API float* FGStereoMixerGetInputGain(FGStereoMixer* mixer) FG_NOEXCEPT;
/* Copies 8 floats into the input gains. */
FG_API void FGStereoMixerSetInputGain(FGStereoMixer* mixer, const float* gains) FG_NOEXCEPT;
FG_API float* FGStereoMixerGetInputPeak(FGStereoMixer* mixer) FG_NOEXCEPT;
FG_API float* FGStereoMixerGetOutputGain(FGStereoMixer* mixer) FG_NOEXCEPT;
FG_API float* FGStereoMixerGetOutputPeak(FGStereoMixer* mixer) FG_NOEXCEPT;

/* ---- Player --------------------------------------------------------------------------------- */

/* A player with 2 seconds of read-ahead (its reading threads start), stretch rates 0.501 to 2. */
FG_API FGAdvancedAudioPlayer* FGAdvancedAudioPlayerNew(unsigned int samplerate,
                                                       unsigned char cachePointCount) FG_NOEXCEPT;
FG_API void FGAdvancedAudioPlayerDelete(FGAdvancedAudioPlayer* player) FG_NOEXCEPT;
FG_API bool FGAdvancedAudioPlayerGetPlaying(FGAdvancedAudioPlayer* player) FG_NOEXCEPT;
/* The source's duration in milliseconds, truncated toward zero. */
FG_API int FGAdvancedAudioPlayerGetDurationMs(FGAdvancedAudioPlayer* player) FG_NOEXCEPT;
FG_API double FGAdvancedAudioPlayerGetPositionMs(FGAdvancedAudioPlayer* player) FG_NOEXCEPT;
/* Opening is asynchronous: its outcome arrives as event 10 (opened) or 2 (failed). */
FG_API void FGAdvancedAudioPlayerOpen(FGAdvancedAudioPlayer* player, const char* path) FG_NOEXCEPT;
FG_API void FGAdvancedAudioPlayerOpenHLS(FGAdvancedAudioPlayer* player, const char* url) FG_NOEXCEPT;
FG_API void FGAdvancedAudioPlayerPlay(FGAdvancedAudioPlayer* player, bool synchronized) FG_NOEXCEPT;
FG_API void FGAdvancedAudioPlayerPause(FGAdvancedAudioPlayer* player) FG_NOEXCEPT;
FG_API void FGAdvancedAudioPlayerSeek(FGAdvancedAudioPlayer* player, double percent) FG_NOEXCEPT;
FG_API void FGAdvancedAudioPlayerSetSamplerate(FGAdvancedAudioPlayer* player, unsigned int samplerate) FG_NOEXCEPT;
/* The audio-thread call: stores the four sync values, then renders numberOfFrames stereo frames
 * into output (added to it when mix). False when nothing was written. */
FG_API bool FGAdvancedAudioPlayerProcess(FGAdvancedAudioPlayer* player, float* output, bool mix,
                                         unsigned int numberOfFrames, float volume, double bpm,
                                         double msElapsedSinceLastBeat, double phase, double quantum) FG_NOEXCEPT;
/* The process-wide temporary folder: the first call with a folder sets "<folder>/FulgorAAP/";
 * null empties and forgets it. */
FG_API void FGAdvancedAudioPlayerSetTempFolder(const char* folder) FG_NOEXCEPT;
/* The newest event when it differs from the one returned last, else 0. */
FG_API int FGAdvancedAudioPlayerGetLastEvent(FGAdvancedAudioPlayer* player) FG_NOEXCEPT;

/* ---- Decoder -------------------------------------------------------------------------------- */

FG_API FGDecoder* FGDecoderNew(void) FG_NOEXCEPT;
FG_API void FGDecoderDelete(FGDecoder* decoder) FG_NOEXCEPT;
FG_API unsigned int FGDecoderGetSampleRate(FGDecoder* decoder) FG_NOEXCEPT;
FG_API double FGDecoderGetDurationSeconds(FGDecoder* decoder) FG_NOEXCEPT;
FG_API unsigned int FGDecoderGetFramesPerChunk(FGDecoder* decoder) FG_NOEXCEPT;
/* 0 on success, 7 while not enough data is there yet, another status on failure. */
FG_API int FGDecoderOpen(FGDecoder* decoder, const char* path) FG_NOEXCEPT;
/* 16-bit stereo frames written (up to one chunk more than asked: the output must hold
 * numberOfFrames + FGDecoderGetFramesPerChunk() frames), 0 at the end, -1 no data yet,
 * -2 read failure, -3 error (also for a null output). */
FG_API int FGDecoderDecode(FGDecoder* decoder, short* output, unsigned int numberOfFrames) FG_NOEXCEPT;

/* ---- Frequency domain ----------------------------------------------------------------------- */

/* Transform size 2^log2Size (8..13, else 11) with up to maxOverlap overlapping frames. The
 * spectrum arrays hold 2^log2Size / 2 floats each. */
FG_API FGFrequencyDomain* FGFrequencyDomainNew(unsigned int log2Size, unsigned int maxOverlap) FG_NOEXCEPT;
FG_API void FGFrequencyDomainDelete(FGFrequencyDomain* frequencyDomain) FG_NOEXCEPT;
FG_API void FGFrequencyDomainAddInput(FGFrequencyDomain* frequencyDomain, float* input,
                                      int numberOfFrames) FG_NOEXCEPT;
FG_API void FGFrequencyDomainAdvance(FGFrequencyDomain* frequencyDomain, int numberOfFrames) FG_NOEXCEPT;
/* Synthesises one frame (the arrays are overwritten) and writes incrementFrames stereo frames. */
FG_API void FGFrequencyDomainFrequencyDomainToTimeDomain(FGFrequencyDomain* frequencyDomain, float* magnitudeLeft,
                                                         float* magnitudeRight, float* phaseLeft, float* phaseRight,
                                                         float* output, float valueOfPi, int incrementFrames,
                                                         bool complexMode) FG_NOEXCEPT;
/* Analyses the next frame; false while too little input is buffered. */
FG_API bool FGFrequencyDomainTimeDomainToFrequencyDomain(FGFrequencyDomain* frequencyDomain, float* magnitudeLeft,
                                                         float* magnitudeRight, float* phaseLeft, float* phaseRight,
                                                         float valueOfPi, bool complexMode) FG_NOEXCEPT;
FG_API int FGFrequencyDomainGetNumberOfInputFramesNeeded(FGFrequencyDomain* frequencyDomain) FG_NOEXCEPT;

/* ---- Analysis ------------------------------------------------------------------------------- */

/* Null for a sample rate below 150 Hz. Results are arrays from the C allocator: called with
 * takeOwnership true a getter hands its array over (free it with free()). */
FG_API FGAnalyzer* FGAnalyzerNew(unsigned int samplerate, int lengthSeconds) FG_NOEXCEPT;
FG_API void FGAnalyzerDelete(FGAnalyzer* analyzer) FG_NOEXCEPT;
FG_API void FGAnalyzerProcess(FGAnalyzer* analyzer, float* input, unsigned int numberOfFrames,
                              int lengthSeconds) FG_NOEXCEPT;
FG_API void FGAnalyzerMakeResults(FGAnalyzer* analyzer, float bpmLow, float bpmHigh, float fixedBpm, float bpmHint,
                                  bool findBeatgrid, float beatgridHintMs, bool buildOverview, bool buildLowMidHigh,
                                  bool findKey) FG_NOEXCEPT;
FG_API unsigned char* FGAnalyzerGetAverageWaveform(FGAnalyzer* analyzer, bool takeOwnership) FG_NOEXCEPT;
FG_API int FGAnalyzerGetWaveformSize(FGAnalyzer* analyzer) FG_NOEXCEPT;
FG_API FGWaveform* FGWaveformNew(unsigned int samplerate, int lengthSeconds) FG_NOEXCEPT;
FG_API void FGWaveformDelete(FGWaveform* waveform) FG_NOEXCEPT;
FG_API void FGWaveformProcess(FGWaveform* waveform, float* input, unsigned int numberOfFrames,
                              int lengthSeconds) FG_NOEXCEPT;
FG_API void FGWaveformMakeResults(FGWaveform* waveform) FG_NOEXCEPT;
FG_API unsigned char* FGWaveformGetWaveform(FGWaveform* waveform, bool takeOwnership) FG_NOEXCEPT;
FG_API int FGWaveformGetWaveformSize(FGWaveform* waveform) FG_NOEXCEPT;

/* ---- Effects -------------------------------------------------------------------------------- */
/* Process: stereo frames from input to output (in place allowed); false when the effect is off
 * (output untouched). Effects start disabled. */

FG_API FGCompressor* FGCompressorNew(unsigned int samplerate) FG_NOEXCEPT;
FG_API void FGCompressorDelete(FGCompressor* compressor) FG_NOEXCEPT;
FG_API bool FGCompressorProcess(FGCompressor* compressor, float* input, float* output,
                                unsigned int numberOfFrames) FG_NOEXCEPT;
FG_API bool FGCompressorGetEnabled(FGCompressor* compressor) FG_NOEXCEPT;
FG_API void FGCompressorEnable(FGCompressor* compressor, bool enabled) FG_NOEXCEPT;
FG_API void FGCompressorSetSampleRate(FGCompressor* compressor, unsigned int samplerate) FG_NOEXCEPT;
FG_API float FGCompressorGetInputGainDb(FGCompressor* compressor) FG_NOEXCEPT;
FG_API void FGCompressorSetInputGainDb(FGCompressor* compressor, float value) FG_NOEXCEPT;
FG_API float FGCompressorGetOutputGainDb(FGCompressor* compressor) FG_NOEXCEPT;
FG_API void FGCompressorSetOutputGainDb(FGCompressor* compressor, float value) FG_NOEXCEPT;
FG_API float FGCompressorGetReleaseSec(FGCompressor* compressor) FG_NOEXCEPT;
FG_API void FGCompressorSetReleaseSec(FGCompressor* compressor, float value) FG_NOEXCEPT;
FG_API float FGCompressorGetRatio(FGCompressor* compressor) FG_NOEXCEPT;
FG_API void FGCompressorSetRatio(FGCompressor* compressor, float value) FG_NOEXCEPT;
FG_API float FGCompressorGetThresholdDb(FGCompressor* compressor) FG_NOEXCEPT;
FG_API void FGCompressorSetThresholdDb(FGCompressor* compressor, float value) FG_NOEXCEPT;

/* filterType: 0 resonant low-pass, 1 resonant high-pass, 2 band-pass, 3 notch, 4 low shelf,
 * 5 high shelf, 6 parametric; null for any other type. */
FG_API FGFilter* FGFilterNew(int filterType, unsigned int samplerate) FG_NOEXCEPT;
FG_API void FGFilterDelete(FGFilter* filter) FG_NOEXCEPT;
FG_API bool FGFilterProcess(FGFilter* filter, float* input, float* output, unsigned int numberOfFrames) FG_NOEXCEPT;
/* The same on numberOfFrames mono samples. Drive a filter by one of the two, not both. */
FG_API bool FGFilterProcessMono(FGFilter* filter, float* input, float* output,
                                unsigned int numberOfFrames) FG_NOEXCEPT;
FG_API bool FGFilterGetEnable(FGFilter* filter) FG_NOEXCEPT;
FG_API void FGFilterEnable(FGFilter* filter, bool enabled) FG_NOEXCEPT;
FG_API void FGFilterSetSamplerate(FGFilter* filter, unsigned int samplerate) FG_NOEXCEPT;
FG_API void FGFilterSetFrequency(FGFilter* filter, float value) FG_NOEXCEPT;
FG_API float FGFilterGetFrequency(FGFilter* filter) FG_NOEXCEPT;
FG_API void FGFilterSetResonance(FGFilter* filter, float value) FG_NOEXCEPT;

/* maximumSamplerate sizes the reverb's and the echo's lines. */
FG_API FGReverb* FGReverbNew(unsigned int samplerate, unsigned int maximumSamplerate) FG_NOEXCEPT;
FG_API void FGReverbDelete(FGReverb* reverb) FG_NOEXCEPT;
FG_API bool FGReverbProcess(FGReverb* reverb, float* input, float* output, unsigned int numberOfFrames) FG_NOEXCEPT;
FG_API void FGReverbSetEnabled(FGReverb* reverb, bool enabled) FG_NOEXCEPT;
FG_API bool FGReverbGetEnabled(FGReverb* reverb) FG_NOEXCEPT;
FG_API void FGReverbSetSampleRate(FGReverb* reverb, unsigned int samplerate) FG_NOEXCEPT;
FG_API void FGReverbSetDry(FGReverb* reverb, float value) FG_NOEXCEPT;
FG_API float FGReverbGetDry(FGReverb* reverb) FG_NOEXCEPT;
FG_API void FGReverbSetWet(FGReverb* reverb, float value) FG_NOEXCEPT;
FG_API float FGReverbGetWet(FGReverb* reverb) FG_NOEXCEPT;
FG_API void FGReverbSetMix(FGReverb* reverb, float value) FG_NOEXCEPT;
FG_API float FGReverbGetMix(FGReverb* reverb) FG_NOEXCEPT;
FG_API void FGReverbSetWidth(FGReverb* reverb, float value) FG_NOEXCEPT;
FG_API float FGReverbGetWidth(FGReverb* reverb) FG_NOEXCEPT;
FG_API void FGReverbSetDamp(FGReverb* reverb, float value) FG_NOEXCEPT;
FG_API float FGReverbGetDamp(FGReverb* reverb) FG_NOEXCEPT;
FG_API void FGReverbSetRoomSize(FGReverb* reverb, float value) FG_NOEXCEPT;
FG_API float FGReverbGetRoomSize(FGReverb* reverb) FG_NOEXCEPT;
FG_API void FGReverbSetPreDelay(FGReverb* reverb, float value) FG_NOEXCEPT;
FG_API float FGReverbGetPreDelay(FGReverb* reverb) FG_NOEXCEPT;
FG_API void FGReverbSetLowCut(FGReverb* reverb, float value) FG_NOEXCEPT;
FG_API float FGReverbGetLowCut(FGReverb* reverb) FG_NOEXCEPT;

FG_API FGEcho* FGEchoNew(unsigned int samplerate, unsigned int maximumSamplerate) FG_NOEXCEPT;
FG_API void FGEchoDelete(FGEcho* echo) FG_NOEXCEPT;
FG_API bool FGEchoProcess(FGEcho* echo, float* input, float* output, unsigned int numberOfFrames) FG_NOEXCEPT;
FG_API void FGEchoSetEnabled(FGEcho* echo, bool enabled) FG_NOEXCEPT;
FG_API bool FGEchoGetEnabled(FGEcho* echo) FG_NOEXCEPT;
FG_API void FGEchoSetSampleRate(FGEcho* echo, unsigned int samplerate) FG_NOEXCEPT;
/* One-knob mix: wet = mix, dry = 1 up to 0.5 and 1.5 - mix above. Get answers the wet level. */
FG_API void FGEchoSetMix(FGEcho* echo, float mix) FG_NOEXCEPT;
FG_API float FGEchoGetMix(FGEcho* echo) FG_NOEXCEPT;

FG_API FGFlanger* FGFlangerNew(unsigned int samplerate) FG_NOEXCEPT;
FG_API void FGFlangerDelete(FGFlanger* flanger) FG_NOEXCEPT;
FG_API bool FGFlangerProcess(FGFlanger* flanger, float* input, float* output, unsigned int numberOfFrames) FG_NOEXCEPT;
FG_API void FGFlangerSetEnabled(FGFlanger* flanger, bool enabled) FG_NOEXCEPT;
FG_API bool FGFlangerGetEnabled(FGFlanger* flanger) FG_NOEXCEPT;
FG_API void FGFlangerSetSamplerate(FGFlanger* flanger, unsigned int samplerate) FG_NOEXCEPT;
FG_API void FGFlangerSetWet(FGFlanger* flanger, float value) FG_NOEXCEPT;
FG_API float FGFlangerGetWet(FGFlanger* flanger) FG_NOEXCEPT;
FG_API void FGFlangerSetDepth(FGFlanger* flanger, float value) FG_NOEXCEPT;
FG_API float FGFlangerGetDepth(FGFlanger* flanger) FG_NOEXCEPT;
FG_API void FGFlangerSetLFOBeats(FGFlanger* flanger, float value) FG_NOEXCEPT;
FG_API float FGFlangerGetLFOBeats(FGFlanger* flanger) FG_NOEXCEPT;
FG_API void FGFlangerSetBPM(FGFlanger* flanger, float value) FG_NOEXCEPT;
FG_API float FGFlangerGetBPM(FGFlanger* flanger) FG_NOEXCEPT;
FG_API void FGFlangerSetStereo(FGFlanger* flanger, bool stereo) FG_NOEXCEPT;
FG_API bool FGFlangerGetStereo(FGFlanger* flanger) FG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* FULGOR_C_INTERFACE_H */
