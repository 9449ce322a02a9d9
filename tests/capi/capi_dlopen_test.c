/* The flat C interface from a plain C program: the library is opened with dlopen, every function
 * is looked up by its plain name, and each family is driven once against known results.
 * Arguments: path-of-libTonweaveFulgor.so scratch-directory (made when missing) */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "capi/Fulgor.h"

/* Set once by main before any family runs; every lookup reads it, and it stays open until the
   process ends. */
static void* library;
/* Raised by CHECK and never reset. main compares it before and after each family to tell which one
   failed. */
static int failures;

/* The function of that name in the opened library, with the header's type. */
#define FN(name) ((__typeof__(&name))lookup(#name))

/* A neutral function pointer type. C lets one function pointer type be converted to another and
   back, so FN casts this to the real type before the call. */
typedef void (*AnyFunction)(void);

/* dlsym answers an object pointer; POSIX guarantees it converts to a function pointer, which ISO C
 * only allows through a union. */
static AnyFunction lookup(const char* name) {
    union {
        void* object;
        AnyFunction function;
    } found;
    found.object = dlsym(library, name);
    /* A missing symbol ends the program with status 2, apart from the 1 that failed checks give,
       because calling through a null pointer would only crash. */
    if (found.object == NULL) {
        fprintf(stderr, "missing symbol %s\n", name);
        exit(2);
    }
    return found.function;
}

/* The do-while shape makes the macro one statement, so it is usable after an if without braces. A
   failed check is counted and the function goes on, which is why the families test their pointers
   again and return. */
#define CHECK(condition)                                                               \
    do {                                                                               \
        if (!(condition)) {                                                            \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                                \
        }                                                                              \
    } while (0)

/* A NaN on either side makes the comparison false, so it counts as a failure. */
#define CHECK_NEAR(a, b, tolerance) CHECK(fabs((double)(a) - (double)(b)) <= (tolerance))

/* ISO C does not define M_PI, so the program brings its own constant. */
static const double kPi = 3.14159265358979323846;

/* nanosleep wants the nanosecond part below one second, so 1500 ms is split into 1 s and 500000000
   ns. A signal can cut the pause short; the callers poll or pace themselves and do not need it
   exact. */
static void sleepMs(long ms) {
    struct timespec pause;
    pause.tv_sec = ms / 1000;
    pause.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&pause, NULL);
}

/* Interleaved stereo sine, amplitude `level`, left and right equal. */
static void fillSine(float* stereo, unsigned frames, double hz, double rate, float level) {
    /* The phase starts at zero on each call, so successive blocks join smoothly only when a block
       holds whole periods. */
    unsigned i;
    for (i = 0; i < frames; ++i) {
        const float v = level * (float)sin(2.0 * kPi * hz * i / rate);
        stereo[2 * i] = v;
        stereo[2 * i + 1] = v;
    }
}

/* The count is in floats, not frames, and covers both channels of interleaved audio. An empty
   range gives 0 instead of a division by zero. */
static double rms(const float* values, unsigned count) {
    double sum = 0;
    unsigned i;
    for (i = 0; i < count; ++i) sum += (double)values[i] * (double)values[i];
    return count ? sqrt(sum / count) : 0;
}

/* Frequency of the left channel from its rising zero crossings (first to last). */
static double leftFrequency(const float* stereo, unsigned frames, double rate) {
    long first = -1, last = -1, crossings = 0;
    unsigned i;
    for (i = 1; i < frames; ++i) {
        /* Strictly below zero and then at or above it, so a sample that is exactly zero counts
           once, not twice. */
        if (stereo[2 * (i - 1)] < 0 && stereo[2 * i] >= 0) {
            if (first < 0) first = (long)i;
            last = (long)i;
            ++crossings;
        }
    }
    /* N crossings enclose N - 1 periods: crossings at frames 100, 200 and 300 at 44100 Hz give 2 *
       44100 / 200 = 441 Hz. With fewer than two there is no period to measure and the answer is 0. */
    return crossings > 1 ? (crossings - 1) * rate / (double)(last - first) : 0;
}

/* ---- sample operations ---- */

static void sampleOperations(void) {
    float values[3] = {0.25f, -0.75f, 0.5f};
    short shorts[3] = {32767, -16384, 0};
    float floats[3];
    float big[3] = {1.5f, -0.5f, 0.25f};
    short converted[3];
    float left[2] = {1, 3}, right[2] = {2, 4}, stereo[4], backLeft[2], backRight[2];

    CHECK(FN(FGVersion)() == 20607);
    CHECK(FN(FGPeak)(values, 3) == 0.75f);
    CHECK(FN(FGPeak)(NULL, 3) == 0.0f);
    /* Three frames of one channel. The scale is 32767, so the largest short gives exactly 1.0 and
       -16384 comes out slightly beyond -0.5. */
    FN(FGShortIntToFloat)(shorts, floats, 3, 1);
    CHECK(floats[0] == 1.0f);
    CHECK_NEAR(floats[1], -16384.0 / 32767.0, 1e-7);
    CHECK(floats[2] == 0.0f);
    /* 1.5 is clamped to 32767. The others are truncated toward zero: -16383.5 becomes -16383 and
       8191.75 becomes 8191. */
    FN(FGFloatToShortInt)(big, converted, 3, 1);
    CHECK(converted[0] == 32767 && converted[1] == -16383 && converted[2] == 8191);
    FN(FGInterleave)(left, right, stereo, 2);
    CHECK(stereo[0] == 1 && stereo[1] == 2 && stereo[2] == 3 && stereo[3] == 4);
    FN(FGDeInterleave)(stereo, backLeft, backRight, 2);
    CHECK(backLeft[0] == 1 && backLeft[1] == 3 && backRight[0] == 2 && backRight[1] == 4);
    /* The array still holds the previous interleave, so its first value shows whether the refused
       call wrote anything. */
    FN(FGInterleave)(NULL, right, stereo, 2); /* refused: nothing written */
    CHECK(stereo[0] == 1);
}

/* ---- buffer pool, elements and lists, through the stretcher's pass-through ---- */

static void poolAndLists(void) {
    enum { frames = 1024 };
    /* Nothing has set the pool up yet: the buffer function, which may run on an audio thread,
     * answers null rather than set it up. The element's New sets it up. */
    float* early = (float*)FN(FGAudiobufferPoolGetBuffer)(frames * 8);
    /* This has to come after the early request above, which must find no pool. */
    FGAudiopointerlistElement* element = FN(FGAudiopointerlistElementNew)();
    /* Eight bytes per frame: two channels of 32-bit floats. */
    float* buffer = (float*)FN(FGAudiobufferPoolGetBuffer)(frames * 8);
    FGTimeStretching* stretcher = FN(FGTimeStretchingNew)(44100);
    FGAudiopointerList* own = FN(FGAudiopointerListNew)(8, 4);
    FGAudiopointerList* output;
    float copy[2 * frames];
    /* The length starts at -1, so a function that fails to write it is noticed. */
    int length = -1, i, same = 1;
    float* portion;

    CHECK(early == NULL);
    CHECK(buffer != NULL && element != NULL && stretcher != NULL && own != NULL);
    if (!buffer || !element || !stretcher || !own) return;
    /* Each float gets its own value, a multiple of 1/2048 that float holds exactly. The comparison
       after the round trip can therefore be exact, and a shifted frame would show. */
    for (i = 0; i < 2 * frames; ++i) buffer[i] = (float)i / (2 * frames);

    CHECK(FN(FGAudiopointerlistElementGetBuffer)(&element, 0) == NULL);
    FN(FGAudiopointerlistElementSetBuffer)(&element, buffer, 0);
    FN(FGAudiopointerlistElementSetBuffer)(&element, buffer, 4); /* no such slot: ignored */
    CHECK(FN(FGAudiopointerlistElementGetBuffer)(&element, 0) == buffer);
    CHECK(FN(FGAudiopointerlistElementGetBuffer)(&element, -1) == NULL);
    CHECK(FN(FGAudiopointerlistElementGetBuffer)(&element, 1) == NULL);
    FN(FGAudiopointerlistElementSetStartSample)(&element, 0);
    FN(FGAudiopointerlistElementSetEndSample)(&element, frames);

    /* Rate 1, no shift: the element passes through into the output list (the stretcher takes
     * over the buffer's reference). */
    FN(FGTimeStretchingProcess)(stretcher, &element);
    /* The list belongs to the stretcher and goes away with it; only the separately created list is
       deleted below. */
    output = FN(FGTimeStretchingGetOutputList)(stretcher);
    CHECK(FN(FGAudiopointerListGetLengthFrames)(output) == frames);
    CHECK(FN(FGAudiopointerListMakeSlice)(output, 0, frames));
    /* Starting at 1014, a slice of 100 frames would end at 1114, past the 1024 held, so it is
       refused as a whole and not shortened. */
    CHECK(!FN(FGAudiopointerListMakeSlice)(output, frames - 10, 100));
    CHECK(FN(FGAudiopointerListMakeSlice)(output, 256, 512));
    /* The slice answers a pointer into the original buffer, not a copy. Frame 256 lies 512 floats
       in because the audio is interleaved stereo. */
    portion = (float*)FN(FGAudiopointerListNextSliceItem)(output, &length);
    CHECK(portion == buffer + 2 * 256 && length == 512);
    /* Once the slice is used up, the answer is null and the length is set to 0, which is how a
       caller's loop ends. */
    CHECK(FN(FGAudiopointerListNextSliceItem)(output, &length) == NULL && length == 0);
    CHECK(FN(FGAudiopointerListNextSliceItem)(output, NULL) == NULL);

    CHECK(FN(FGTimeStretchingGetOutput)(stretcher, copy, frames));
    for (i = 0; i < 2 * frames; ++i) same &= copy[i] == (float)i / (2 * frames);
    CHECK(same);
    /* Fetching output takes the frames out of the list, so it is empty now and even a single
       further frame is refused. */
    CHECK(FN(FGAudiopointerListGetLengthFrames)(output) == 0);
    CHECK(!FN(FGTimeStretchingGetOutput)(stretcher, copy, 1));

    /* The buffer's reference went to the stretcher with the first Process. Clearing the element
       makes it forget the pointer, so the next Process cannot hand the same buffer over twice. */
    FN(FGAudiopointerlistElementClear)(&element);
    CHECK(FN(FGAudiopointerlistElementGetBuffer)(&element, 0) == NULL);
    FN(FGTimeStretchingProcess)(stretcher, &element); /* an empty element adds nothing */
    CHECK(FN(FGAudiopointerListGetLengthFrames)(output) == 0);

    CHECK(FN(FGAudiopointerListGetLengthFrames)(own) == 0);
    /* Not even one frame can be sliced from a list that was never filled. */
    CHECK(!FN(FGAudiopointerListMakeSlice)(own, 0, 1));
    FN(FGAudiopointerListClear)(own);

    FN(FGAudiopointerlistElementDelete)(&element);
    /* Delete gets the address of the handle, so there are two null cases: a handle that is null
       and an address that is null. Both must be accepted. */
    element = NULL;
    FN(FGAudiopointerlistElementDelete)(&element);
    FN(FGAudiopointerlistElementDelete)(NULL);
    FN(FGAudiopointerListDelete)(own);
    FN(FGAudiopointerListDelete)(NULL);
    FN(FGTimeStretchingDelete)(stretcher);
    FN(FGTimeStretchingDelete)(NULL);
    CHECK(FN(FGAudiobufferPoolGetBuffer)(17u * 1024 * 1024) == NULL); /* beyond the largest page */
}

/* ---- time stretching ---- */

/* Feeds `blocks` blocks of a 441 Hz sine and collects what comes out. */
static unsigned stretch(FGTimeStretching* stretcher, unsigned blocks, float* collected, unsigned capacity) {
    enum { block = 1024 };
    float input[2 * block];
    unsigned out = 0, b, i;
    for (b = 0; b < blocks; ++b) {
        /* The phase runs on the total frame number, b * block + i, so the sine has no jump between
           blocks that would blur the measured frequency. */
        for (i = 0; i < block; ++i)
            input[2 * i] = input[2 * i + 1] = 0.5f * (float)sin(2.0 * kPi * 441.0 * (b * block + i) / 44100.0);
        FN(FGTimeStretchingAddInput)(stretcher, input, block);
        /* The room is tested first, so output is not fetched when it would not fit. The inner loop
           drains all whole blocks after each input; a remainder shorter than a block stays in the
           stretcher. */
        while (out + block <= capacity && FN(FGTimeStretchingGetOutput)(stretcher, collected + 2 * out, block))
            out += block;
    }
    return out;
}

static void timeStretching(void) {
    /* Three times the input length, since half speed yields up to twice the input and the
       collection must not be what limits it. */
    enum { blocks = 64, capacity = 3 * blocks * 1024 };
    /* Static because the array takes about 1.5 MB, a large share of a usual stack. */
    static float collected[2 * capacity];
    FGTimeStretching* stretcher = FN(FGTimeStretchingNew)(44100);
    unsigned out;
    CHECK(stretcher != NULL);
    if (!stretcher) return;

    CHECK(FN(FGTimeStretchingGetRate)(stretcher) == 1.0f);
    FN(FGTimeStretchingSetRate)(stretcher, 0.5f);
    /* 65536 frames go in, so between 122880 and 131072 must come out. In the pitch check that
       follows, an offset of out floats is frame out / 2, the middle of the result, where the
       start-up is over. */
    out = stretch(stretcher, blocks, collected, capacity);
    /* Half speed: twice the input, less the transform's latency. */
    CHECK(out >= 2 * blocks * 1024 - 8192 && out <= 2 * blocks * 1024);
    /* The pitch stays: 441 Hz over the settled second half. */
    CHECK_NEAR(leftFrequency(collected + out, out / 2, 44100.0), 441.0, 3.0);

    FN(FGTimeStretchingSetRate)(stretcher, 0.001f); /* below the lowest rate the stretcher produces */
    FN(FGTimeStretchingSetPitchShiftCents)(stretcher, 5000);
    /* The setter keeps the value as given. The limits are applied only when audio is processed, so
       the excessive 5000 still reads back here. */
    CHECK(FN(FGTimeStretchingGetShiftCents)(stretcher) == 5000);
    /* One block of input is enough to apply the limits. A capacity of 0 means nothing is fetched
       or written. */
    stretch(stretcher, 1, collected, 0);
    /* After processing, the getters answer the limited values: 0.001 was raised to 0.0625 and 5000
       cents cut to 2400. */
    CHECK(FN(FGTimeStretchingGetRate)(stretcher) == 0.0625f);
    CHECK(FN(FGTimeStretchingGetShiftCents)(stretcher) == 2400);
    FN(FGTimeStretchingDelete)(stretcher);

    /* An octave up at rate 1: the same length, twice the frequency. */
    stretcher = FN(FGTimeStretchingNew)(44100);
    /* 1200 cents are a frequency factor of two, so 441 Hz must come out as 882 Hz while the length
       stays that of the input. */
    FN(FGTimeStretchingSetPitchShiftCents)(stretcher, 1200);
    /* A new stretcher is used, so no limits or audio from the first run carry over; collected is
       simply overwritten. */
    out = stretch(stretcher, blocks, collected, capacity);
    CHECK(out >= blocks * 1024 - 8192 && out <= blocks * 1024);
    CHECK_NEAR(leftFrequency(collected + out, out / 2, 44100.0), 882.0, 6.0);
    FN(FGTimeStretchingDelete)(stretcher);
}

/* ---- frequency domain ---- */

static void frequencyDomain(void) {
    enum { size = 2048, half = size / 2 };
    static float input[2 * size], output[2 * size];
    float magnitudeLeft[half], magnitudeRight[half], phaseLeft[half], phaseRight[half];
    /* The first argument is the size as a power of two: 2 to the 11th is 2048 frames, which gives
       1024 bins. */
    FGFrequencyDomain* fd = FN(FGFrequencyDomainNew)(11, 4);
    int i, peak = 1;
    CHECK(fd != NULL);
    if (!fd) return;
    CHECK(FN(FGFrequencyDomainGetNumberOfInputFramesNeeded)(fd) == size);
    /* Without a full window of input the transform must refuse and not work on partial data. */
    CHECK(!FN(FGFrequencyDomainTimeDomainToFrequencyDomain)(fd, magnitudeLeft, magnitudeRight, phaseLeft, phaseRight,
                                                          0.0f, false));
    fillSine(input, size, 100.0 * 44100.0 / size, 44100.0, 0.5f); /* exactly bin 100 */
    FN(FGFrequencyDomainAddInput)(fd, input, size);
    /* The count is what is still missing, so it falls from 2048 to 0 once the window is full. */
    CHECK(FN(FGFrequencyDomainGetNumberOfInputFramesNeeded)(fd) == 0);
    /* A call refused for a null array must leave the input in place, because the next call
       transforms that same window. */
    CHECK(!FN(FGFrequencyDomainTimeDomainToFrequencyDomain)(fd, NULL, magnitudeRight, phaseLeft, phaseRight, 0.0f,
                                                          false));
    CHECK(FN(FGFrequencyDomainTimeDomainToFrequencyDomain)(fd, magnitudeLeft, magnitudeRight, phaseLeft, phaseRight,
                                                         0.0f, false));
    /* The search starts above bin 0, with peak preset to 1, so a constant offset in the signal
       cannot win. */
    for (i = 1; i < half; ++i)
        if (magnitudeLeft[i] > magnitudeLeft[peak]) peak = i;
    CHECK(peak == 100);
    /* Both channels carry the same samples, so their magnitudes must agree exactly, without a
       tolerance. */
    CHECK(magnitudeRight[100] == magnitudeLeft[100]);
    FN(FGFrequencyDomainFrequencyDomainToTimeDomain)(fd, magnitudeLeft, magnitudeRight, phaseLeft, phaseRight, output,
                                                    0.0f, size / 4, false);
    /* Only a quarter window, 512 frames or 1024 floats, was asked for, so only that part of the
       output is measured. */
    CHECK(rms(output, 2 * size / 4) > 0.0);
    /* Dropping the oldest quarter leaves three quarters in place for the overlap, so only 512 new
       frames are needed before the next transform. */
    FN(FGFrequencyDomainAdvance)(fd, size / 4);
    CHECK(FN(FGFrequencyDomainGetNumberOfInputFramesNeeded)(fd) == size / 4);
    FN(FGFrequencyDomainDelete)(fd);
    FN(FGFrequencyDomainDelete)(NULL);
}

/* ---- resampler and stereo mixer ---- */

static void resamplerAndMixer(void) {
    enum { frames = 1000 };
    static short input[2 * frames];
    /* Room for twice the input at rate 0.5 plus two spare frames, which covers the upper limit of
       2001 frames checked below. */
    static float output[2 * (2 * frames + 2)];
    float gains[8] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    static float ones[2 * 4096], mixed[2 * 4096];
    FGResampler* resampler = FN(FGResamplerNew)();
    FGStereoMixer* mixer = FN(FGStereoMixerNew)();
    int i, written, exact = 1;
    CHECK(resampler != NULL && mixer != NULL);
    if (!resampler || !mixer) return;

    /* A ramp from -16000 to 15984: all values fit a short and no two are the same, so a lost or
       swapped sample shows. */
    for (i = 0; i < 2 * frames; ++i) input[i] = (short)(i * 16 - 16000);
    CHECK(FN(FGResamplerGetRate)(resampler) == 1.0f);
    written = FN(FGResamplerProcess)(resampler, input, output, frames, false, false, 0.0f);
    CHECK(written == frames);
    /* The expected value uses the same multiplication by a float reciprocal, since a division
       could differ in the last bit. */
    for (i = 0; i < 2 * frames; ++i) exact &= output[i] == (float)input[i] * (1.0f / 32767.0f);
    CHECK(exact);
    /* The rate is the step through the input per output frame, so 0.5 gives twice as many frames.
       The few frames of slack in the check allow for the ends of the block. */
    FN(FGResamplerSetRate)(resampler, 0.5f);
    CHECK(FN(FGResamplerGetRate)(resampler) == 0.5f);
    written = FN(FGResamplerProcess)(resampler, input, output, frames, false, true, 0.0f);
    CHECK(written >= 2 * frames - 2 && written <= 2 * frames + 1);
    CHECK(FN(FGResamplerProcess)(resampler, NULL, output, frames, false, false, 0.0f) == 0);
    FN(FGResamplerDelete)(resampler);
    FN(FGResamplerDelete)(NULL);

    for (i = 0; i < 2 * 4096; ++i) ones[i] = 1.0f;
    FN(FGStereoMixerSetInputGain)(mixer, gains);
    CHECK(FN(FGStereoMixerGetInputGain)(mixer)[7] == 0.5f);
    CHECK(FN(FGStereoMixerGetOutputGain)(mixer)[0] == 1.0f && FN(FGStereoMixerGetOutputGain)(mixer)[1] == 1.0f);
    /* Gains fade in over the first 1024 frames, then hold: input 0 at 0.5, the others silent. */
    FN(FGStereoMixerProcess)(mixer, ones, NULL, NULL, NULL, mixed, 4096);
    /* The last frame lies well past the fade: 1.0 in, times 0.5 input gain, times 1.0 output gain,
       gives exactly 0.5. */
    CHECK(mixed[2 * 4095] == 0.5f && mixed[2 * 4095 + 1] == 0.5f);
    /* Input peaks are taken before the gain, hence 1.0 and not 0.5. Index 2 belongs to the second
       stereo input, which was null and reads as silence. */
    CHECK(FN(FGStereoMixerGetInputPeak)(mixer)[0] == 1.0f && FN(FGStereoMixerGetInputPeak)(mixer)[2] == 0.0f);
    /* The output peak is taken after the gains, so it shows the halved level. */
    CHECK(FN(FGStereoMixerGetOutputPeak)(mixer)[0] == 0.5f);
    FN(FGStereoMixerDelete)(mixer);
    FN(FGStereoMixerDelete)(NULL);
}

/* ---- a generated WAV: 16-bit stereo 44100 Hz, 54459 frames (1234.898 ms) ---- */

enum { kWavFrames = 54459, kWavRate = 44100 };

/* One function both writes the file and gives the expected samples, so the checks can be exact.
   The channels differ in frequency, so a swap shows. */
static short wavSample(unsigned frame, unsigned channel) {
    const double hz = channel ? 660.0 : 440.0;
    return (short)(12000.0 * sin(2.0 * kPi * hz * frame / kWavRate));
}

/* WAV fields are little-endian. Writing byte by byte gives the same file whatever the byte order
   of the machine. */
static void put16(FILE* f, unsigned v) {
    fputc((int)(v & 255), f);
    fputc((int)((v >> 8) & 255), f);
}

/* The low half goes first: 44100 is AC44 in hexadecimal and is written as 44 AC 00 00. */
static void put32(FILE* f, unsigned long v) {
    put16(f, (unsigned)(v & 65535));
    put16(f, (unsigned)(v >> 16));
}

static int writeWav(const char* path) {
    /* Four bytes per frame, two channels of two bytes each, which makes 217836 bytes of samples. */
    const unsigned long dataBytes = (unsigned long)kWavFrames * 4;
    unsigned i;
    FILE* f = fopen(path, "wb");
    if (f == NULL) return 0;
    fwrite("RIFF", 1, 4, f);
    /* The RIFF size counts what follows this field: 36 bytes of remaining header plus the samples. */
    put32(f, 36 + dataBytes);
    fwrite("WAVEfmt ", 1, 8, f);
    /* The format chunk is 16 bytes long: format 1 for PCM, channels, sample rate, bytes per
       second, bytes per frame and bits per sample. The order and widths are fixed by the format. */
    put32(f, 16);
    put16(f, 1);
    put16(f, 2);
    put32(f, kWavRate);
    put32(f, kWavRate * 4UL);
    put16(f, 4);
    put16(f, 16);
    fwrite("data", 1, 4, f);
    put32(f, dataBytes);
    for (i = 0; i < kWavFrames; ++i) {
        /* Going through unsigned short turns a negative sample into its 16-bit two's complement
           pattern, so -1 is written as FF FF. */
        put16(f, (unsigned)(unsigned short)wavSample(i, 0));
        put16(f, (unsigned)(unsigned short)wavSample(i, 1));
    }
    /* Buffered data may reach the disk only on closing, so a failure there also counts as a failed
       write. */
    return fclose(f) == 0;
}

/* ---- decoder ---- */

static void decoder(const char* wav, const char* missingPath) {
    FGDecoder* d = FN(FGDecoderNew)();
    unsigned chunk, total = 0, i;
    short* pcm;
    int got, exact = 1;
    CHECK(d != NULL);
    if (!d) return;
    /* Opening a missing file must answer nonzero. The test then goes on with a new decoder and
       does not reuse the failed one. */
    CHECK(FN(FGDecoderOpen)(d, missingPath) != 0);
    FN(FGDecoderDelete)(d);

    d = FN(FGDecoderNew)();
    CHECK(FN(FGDecoderOpen)(d, wav) == 0);
    CHECK(FN(FGDecoderGetSampleRate)(d) == kWavRate);
    CHECK_NEAR(FN(FGDecoderGetDurationSeconds)(d), (double)kWavFrames / kWavRate, 1e-6);
    chunk = FN(FGDecoderGetFramesPerChunk)(d);
    CHECK(chunk > 0);
    /* The refused call must not move the read position, since the loop below still expects the
       file from its first frame. */
    CHECK(FN(FGDecoderDecode)(d, NULL, 1024) == -3);
    /* Room for the 1024 frames asked for plus one whole chunk of the decoder. */
    pcm = (short*)malloc(sizeof(short) * 2 * (1024 + chunk));
    /* A positive answer is the number of frames delivered, 0 is the end of the file and a negative
       one an error. The check after the loop tells the last two apart. */
    while ((got = FN(FGDecoderDecode)(d, pcm, 1024)) > 0) {
        /* The bound on total + i keeps the comparison within the generated length; surplus frames
           would still show in the total. */
        for (i = 0; i < (unsigned)got && total + i < kWavFrames; ++i)
            exact &= pcm[2 * i] == wavSample(total + i, 0) && pcm[2 * i + 1] == wavSample(total + i, 1);
        total += (unsigned)got;
    }
    CHECK(got == 0);
    CHECK(total == kWavFrames);
    CHECK(exact);
    free(pcm);
    FN(FGDecoderDelete)(d);
    FN(FGDecoderDelete)(NULL);
}

/* ---- player ---- */

/* Renders blocks of silence until the open completes: event 10 (opened) or 2 (failed). */
static int waitForOpen(FGAdvancedAudioPlayer* player, float* block, unsigned frames) {
    int tries, event;
    for (tries = 0; tries < 1000; ++tries) {
        /* The audio is thrown away. Blocks are rendered while waiting, just as a running device
           would do, and the event is read after each one. */
        FN(FGAdvancedAudioPlayerProcess)(player, block, false, frames, 1.0f, 0.0, -1.0, -1.0, -1.0);
        event = FN(FGAdvancedAudioPlayerGetLastEvent)(player);
        if (event == 10 || event == 2) return event;
        sleepMs(5);
    }
    /* Neither event came within 1000 tries of 5 ms. 0 matches neither expected value, so the
       caller's check fails instead of hanging. */
    return 0;
}

static void player(const char* wav, const char* folder) {
    enum { block = 512, blocks = 40 };
    static float rendered[2 * block * blocks];
    float scratch[2 * block];
    FGAdvancedAudioPlayer* p;
    /* renderedBlocks starts at 1 for the block that ends the waiting loop below; the later loop
       counts only blocks 1 to 39. */
    unsigned i, exact = 1, compared = 0, renderedBlocks = 1;
    int b, tries;

    FN(FGAdvancedAudioPlayerSetTempFolder)(folder);
    p = FN(FGAdvancedAudioPlayerNew)(kWavRate, 0);
    CHECK(p != NULL);
    if (!p) return;
    /* Open returns before the file is ready and the outcome arrives as an event, so the duration
       is read only after the wait. */
    FN(FGAdvancedAudioPlayerOpen)(p, wav);
    CHECK(waitForOpen(p, scratch, block) == 10);
    CHECK(FN(FGAdvancedAudioPlayerGetDurationMs)(p) == 1234); /* 1234.898 truncated */
    CHECK(!FN(FGAdvancedAudioPlayerGetPlaying)(p));

    FN(FGAdvancedAudioPlayerPlay)(p, false);
    CHECK(FN(FGAdvancedAudioPlayerGetPlaying)(p));
    /* Until the reading thread's first answer arrives a block renders nothing (false, output
     * untouched): blocks go on as a real device's would until it has (5 s at most, however slow the
     * machine). The answer holds more than the blocks that follow, which all render. */
    for (tries = 0; tries < 1000; ++tries) {
        /* The first block that renders lands at the start of the array. Earlier tries write
           nothing, so the same place can be offered again. */
        if (FN(FGAdvancedAudioPlayerProcess)(p, rendered, false, block, 1.0f, 0.0, -1.0, -1.0, -1.0)) break;
        sleepMs(5);
    }
    CHECK(tries < 1000);
    for (b = 1; b < blocks; ++b) {
        /* Each block has its own place in the array, so a block that failed to render would leave
           a gap of zeros instead of shifting the rest. */
        const bool wrote = FN(FGAdvancedAudioPlayerProcess)(p, rendered + 2 * block * b, false, block, 1.0f, 0.0,
                                                           -1.0, -1.0, -1.0);
        if (wrote) ++renderedBlocks;
        /* The pause gives the reading thread time to keep up, since the loop would otherwise ask
           for audio much faster than a device. */
        sleepMs(2);
    }
    /* At the file's own rate and unit speed the player outputs the file's samples from the first
     * rendered block on (the source's first sample is 0, its second is not), after a fade-in of
     * less than a block. */
    CHECK(renderedBlocks == blocks && rendered[0] == 0.0f && rendered[2] != 0.0f);
    /* 40 blocks of 512 frames are 20480 frames, or about 464.4 ms. */
    CHECK_NEAR(FN(FGAdvancedAudioPlayerGetPositionMs)(p), blocks * block * 1000.0 / kWavRate, 2.0);
    /* The comparison starts at the second block because the fade-in changes the first. It covers
       39 * 512 = 19968 frames, and the check on compared makes sure it really ran. */
    for (i = block; i < block * blocks; ++i, ++compared)
        exact &= fabsf(rendered[2 * i] - wavSample(i, 0) / 32767.0f) <= 1e-6f &&
                 fabsf(rendered[2 * i + 1] - wavSample(i, 1) / 32767.0f) <= 1e-6f;
    CHECK(compared > 16 * block && exact);

    FN(FGAdvancedAudioPlayerPause)(p);
    CHECK(!FN(FGAdvancedAudioPlayerGetPlaying)(p));
    /* The position is a fraction of the duration, so 0.5 means about 617.4 ms. One block is
       processed before the position is read. */
    FN(FGAdvancedAudioPlayerSeek)(p, 0.5);
    FN(FGAdvancedAudioPlayerProcess)(p, scratch, false, block, 1.0f, 0.0, -1.0, -1.0, -1.0);
    CHECK_NEAR(FN(FGAdvancedAudioPlayerGetPositionMs)(p), 1234.898 / 2, 3.0);
    FN(FGAdvancedAudioPlayerSetSamplerate)(p, 48000);

    /* The same player opens a second source, so the wait must see the new failure and not the
       earlier opened event. */
    FN(FGAdvancedAudioPlayerOpen)(p, "/nonexistent/capi/none.wav");
    CHECK(waitForOpen(p, scratch, block) == 2);
    FN(FGAdvancedAudioPlayerDelete)(p);
    FN(FGAdvancedAudioPlayerDelete)(NULL);
}

/* ---- analysis ---- */

static void analysis(void) {
    enum { rate = 44100, seconds = 4, block = 4410 };
    static float input[2 * block];
    FGAnalyzer* analyzer = FN(FGAnalyzerNew)(rate, seconds);
    FGWaveform* waveform = FN(FGWaveformNew)(rate, 2);
    unsigned char* average;
    unsigned char* peaks;
    unsigned b, i, rising = 1, flat = 1;
    CHECK(analyzer != NULL && waveform != NULL);
    CHECK(FN(FGAnalyzerNew)(100, 10) == NULL); /* below 150 Hz */
    CHECK(FN(FGWaveformNew)(100, 10) == NULL);
    if (!analyzer || !waveform) return;

    /* A steady sine: 150 points per second, an even average level. */
    for (b = 0; b < seconds * rate / block; ++b) {
        /* A block of 4410 frames holds exactly 100 periods of 1000 Hz, so restarting the phase
           leaves no jump between blocks. Forty such blocks make up the 4 seconds. */
        fillSine(input, block, 1000.0, rate, 0.5f);
        FN(FGAnalyzerProcess)(analyzer, input, block, seconds);
    }
    FN(FGAnalyzerProcess)(analyzer, NULL, block, seconds); /* refused */
    FN(FGAnalyzerMakeResults)(analyzer, 60, 200, 0, 0, false, 0, false, false, false);
    /* 150 points for each of 4 seconds, 600 in all: the refused null block added none. */
    CHECK(FN(FGAnalyzerGetWaveformSize)(analyzer) == 150 * seconds);
    /* Passing true hands the array over to the caller, who has to free it; the analyzer then has
       none left to give, as the check further down shows. */
    average = FN(FGAnalyzerGetAverageWaveform)(analyzer, true);
    CHECK(average != NULL);
    if (average) {
        /* Ten points at either end are left out because the level may not be steady there. The
           others may differ by up to 8 steps from point 150, one second in. */
        for (i = 10; i + 10 < 150 * seconds; ++i) flat &= abs((int)average[i] - (int)average[150]) <= 8;
        CHECK(flat && average[150] > 200);
        free(average);
    }
    CHECK(FN(FGAnalyzerGetAverageWaveform)(analyzer, false) == NULL); /* handed over */
    FN(FGAnalyzerDelete)(analyzer);
    FN(FGAnalyzerDelete)(NULL);

    /* A level rising from 0 to 1 over 2 seconds: peaks rise to 255. */
    for (b = 0; b < 2 * rate / block; ++b) {
        for (i = 0; i < block; ++i) {
            const unsigned frame = b * block + i;
            /* The sign flips on each frame, so the level is reached at every frame and each
               point's peak follows the ramp directly. */
            input[2 * i] = input[2 * i + 1] = (float)frame / (2 * rate) * (frame % 2 ? 1.0f : -1.0f);
        }
        FN(FGWaveformProcess)(waveform, input, block, 2);
    }
    FN(FGWaveformMakeResults)(waveform);
    CHECK(FN(FGWaveformGetWaveformSize)(waveform) == 300);
    /* With false the array stays with the waveform object, so it is not freed here and must not be
       used after the delete. */
    peaks = FN(FGWaveformGetWaveform)(waveform, false);
    CHECK(peaks != NULL);
    if (peaks) {
        for (i = 1; i < 300; ++i) rising &= peaks[i] >= peaks[i - 1];
        /* A point covers 44100 / 150 = 294 frames. The first reaches 294 / 88200 of full scale,
           less than one step of 255, and the last practically all of it. */
        CHECK(rising && peaks[299] == 255 && peaks[0] < 4);
    }
    FN(FGWaveformDelete)(waveform);
    FN(FGWaveformDelete)(NULL);
}

/* ---- effects ---- */

static void effects(void) {
    enum { frames = 8192, rate = 44100 };
    static float low[2 * frames], high[2 * frames], out[2 * frames], impulse[2 * frames];
    FGFilter* filter = FN(FGFilterNew)(0, rate);
    FGCompressor* compressor = FN(FGCompressorNew)(rate);
    FGReverb* reverb = FN(FGReverbNew)(rate, 96000);
    FGEcho* echo = FN(FGEchoNew)(rate, 96000);
    FGFlanger* flanger = FN(FGFlangerNew)(rate);
    CHECK(filter && compressor && reverb && echo && flanger);
    CHECK(FN(FGFilterNew)(9, rate) == NULL);
    if (!filter || !compressor || !reverb || !echo || !flanger) return;

    /* Low-pass at 500 Hz: 100 Hz passes, 5 kHz is cut by more than 30 dB. */
    fillSine(low, frames, 100.0, rate, 0.5f);
    fillSine(high, frames, 5000.0, rate, 0.5f);
    CHECK(!FN(FGFilterGetEnable)(filter));
    CHECK(!FN(FGFilterProcess)(filter, high, out, frames)); /* off: output untouched */
    FN(FGFilterEnable)(filter, true);
    FN(FGFilterSetFrequency)(filter, 500.0f);
    FN(FGFilterSetResonance)(filter, 0.1f);
    FN(FGFilterSetSamplerate)(filter, rate);
    CHECK(FN(FGFilterGetFrequency)(filter) == 500.0f);
    CHECK(FN(FGFilterProcess)(filter, high, out, frames));
    /* An offset of frames floats is the middle of the stereo buffer, so only the settled second
       half is measured. A factor of 0.03 is about -30.5 dB. */
    CHECK(rms(out + frames, frames) < 0.03 * rms(high + frames, frames));
    /* The filter still holds the end of the 5 kHz run; measuring the second half lets that die
       away first. */
    CHECK(FN(FGFilterProcess)(filter, low, out, frames));
    CHECK_NEAR(rms(out + frames, frames) / rms(low + frames, frames), 1.0, 0.05);
    CHECK(!FN(FGFilterProcess)(filter, NULL, out, frames));
    FN(FGFilterDelete)(filter);

    /* Compressor: fields round-trip; enabled, a loud sine comes out quieter. */
    FN(FGCompressorSetThresholdDb)(compressor, -20.0f);
    FN(FGCompressorSetRatio)(compressor, 10.0f);
    FN(FGCompressorSetInputGainDb)(compressor, 6.0f);
    FN(FGCompressorSetOutputGainDb)(compressor, -3.0f);
    FN(FGCompressorSetReleaseSec)(compressor, 0.2f);
    FN(FGCompressorSetSampleRate)(compressor, rate);
    /* The setters store plain floats, so the values must read back exactly, without a tolerance. */
    CHECK(FN(FGCompressorGetThresholdDb)(compressor) == -20.0f && FN(FGCompressorGetRatio)(compressor) == 10.0f);
    CHECK(FN(FGCompressorGetInputGainDb)(compressor) == 6.0f && FN(FGCompressorGetOutputGainDb)(compressor) == -3.0f);
    CHECK(FN(FGCompressorGetReleaseSec)(compressor) == 0.2f);
    CHECK(!FN(FGCompressorGetEnabled)(compressor));
    FN(FGCompressorEnable)(compressor, true);
    CHECK(FN(FGCompressorGetEnabled)(compressor));
    /* The level is raised to 0.9 to lie far above the threshold of -20 dB. */
    fillSine(low, frames, 100.0, rate, 0.9f);
    CHECK(FN(FGCompressorProcess)(compressor, low, out, frames));
    /* Input and output gain together add 3 dB, so a result below half the input level can only
       come from the compression. */
    CHECK(rms(out + frames, frames) < 0.5 * rms(low + frames, frames));
    FN(FGCompressorDelete)(compressor);

    /* Reverb: an impulse leaves a tail. */
    /* Past the effects' fade-in at a switch-on. */
    memset(impulse, 0, sizeof impulse);
    /* Frame 2048 is late enough for the fade-in to be over, so the impulse enters at full
       strength. The echo test uses the same buffer. */
    impulse[2 * 2048] = impulse[2 * 2048 + 1] = 1.0f;
    FN(FGReverbSetMix)(reverb, 0.5f);
    FN(FGReverbSetRoomSize)(reverb, 0.9f);
    FN(FGReverbSetDamp)(reverb, 0.3f);
    FN(FGReverbSetWidth)(reverb, 1.0f);
    FN(FGReverbSetPreDelay)(reverb, 10.0f);
    FN(FGReverbSetLowCut)(reverb, 0.0f);
    /* Dry and wet are set after the mix, and all three must then read back as given. */
    FN(FGReverbSetDry)(reverb, 0.7f);
    FN(FGReverbSetWet)(reverb, 0.6f);
    FN(FGReverbSetSampleRate)(reverb, rate);
    CHECK(FN(FGReverbGetMix)(reverb) == 0.5f && FN(FGReverbGetRoomSize)(reverb) == 0.9f);
    CHECK(FN(FGReverbGetDamp)(reverb) == 0.3f && FN(FGReverbGetWidth)(reverb) == 1.0f);
    CHECK(FN(FGReverbGetPreDelay)(reverb) == 10.0f && FN(FGReverbGetLowCut)(reverb) == 0.0f);
    CHECK(FN(FGReverbGetDry)(reverb) == 0.7f && FN(FGReverbGetWet)(reverb) == 0.6f);
    FN(FGReverbSetEnabled)(reverb, true);
    CHECK(FN(FGReverbGetEnabled)(reverb));
    CHECK(FN(FGReverbProcess)(reverb, impulse, out, frames));
    /* Listening starts 2205 frames, or 50 ms, after the impulse. That is past the direct sound and
       the 10 ms pre-delay, so what is heard there is the tail. */
    CHECK(rms(out + 2 * (2048 + 2205), 2 * (frames - 2048 - 2205)) > 1e-4);
    FN(FGReverbDelete)(reverb);

    /* Echo: the one-knob mix sets the wet level; the impulse repeats after the delay. */
    FN(FGEchoSetMix)(echo, 0.3f);
    CHECK(FN(FGEchoGetMix)(echo) == 0.3f);
    FN(FGEchoSetSampleRate)(echo, rate);
    FN(FGEchoSetEnabled)(echo, true);
    CHECK(FN(FGEchoGetEnabled)(echo));
    /* Half a beat at the default 128 BPM: 10336 frames later, in the second block. */
    CHECK(FN(FGEchoProcess)(echo, impulse, out, frames));
    /* The dry impulse passes at exactly 1.0, and the rest of the block is silent because the
       repeat falls beyond it. */
    CHECK(out[2 * 2048] == 1.0f && rms(out + 2 * 2049, 2 * (frames - 2049)) == 0.0);
    /* The second block is pure silence, so anything that comes out was stored in the echo during
       the first. */
    memset(low, 0, sizeof low);
    CHECK(FN(FGEchoProcess)(echo, low, out, frames));
    /* Half a beat at 128 BPM is 0.234375 s, or 10336 frames. The repeat is due at 2048 + 10336 =
       12384, which is frame 4192 of the second block: silence up to there, then the impulse. */
    CHECK(rms(out, 2 * (2048 + 10336 - frames)) == 0.0 && out[2 * (2048 + 10336 - frames)] > 0.01f);
    FN(FGEchoDelete)(echo);

    /* Flanger: fields round-trip; enabled, it changes the signal. */
    FN(FGFlangerSetWet)(flanger, 0.8f);
    FN(FGFlangerSetDepth)(flanger, 0.5f);
    FN(FGFlangerSetLFOBeats)(flanger, 8.0f);
    FN(FGFlangerSetBPM)(flanger, 120.0f);
    FN(FGFlangerSetStereo)(flanger, true);
    FN(FGFlangerSetSamplerate)(flanger, rate);
    CHECK(FN(FGFlangerGetWet)(flanger) == 0.8f && FN(FGFlangerGetDepth)(flanger) == 0.5f);
    CHECK(FN(FGFlangerGetLFOBeats)(flanger) == 8.0f && FN(FGFlangerGetBPM)(flanger) == 120.0f);
    CHECK(FN(FGFlangerGetStereo)(flanger));
    FN(FGFlangerSetEnabled)(flanger, true);
    CHECK(FN(FGFlangerGetEnabled)(flanger));
    fillSine(high, frames, 5000.0, rate, 0.5f);
    CHECK(FN(FGFlangerProcess)(flanger, high, out, frames));
    /* A changed overall level is enough to show that the effect ran; a plain copy would give a
       difference of zero. */
    CHECK(fabs(rms(out, 2 * frames) - rms(high, 2 * frames)) > 1e-3);
    FN(FGFlangerDelete)(flanger);

    /* All effect deletes must accept null, as free does. */
    FN(FGCompressorDelete)(NULL);
    FN(FGFilterDelete)(NULL);
    FN(FGReverbDelete)(NULL);
    FN(FGEchoDelete)(NULL);
    FN(FGFlangerDelete)(NULL);
}

/* One row of the table in main. The functions take no arguments, so families that need paths get
   them through small wrappers. */
typedef struct {
    const char* name;
    void (*run)(void);
} Family;

/* Filled in by main before the table runs and read by the decoder and player wrappers. */
static char wavPath[4096], missingPath[4096], folder[4096];

static void decoderFamily(void) { decoder(wavPath, missingPath); }
static void playerFamily(void) { player(wavPath, folder); }

int main(int argc, char** argv) {
    /* The order matters for the pool family: it expects that no pool exists yet, so only the
       sample operations, which create no engine object, may run before it. */
    const Family families[] = {
        {"sample operations", sampleOperations}, {"pool and lists", poolAndLists},
        {"time stretching", timeStretching},     {"frequency domain", frequencyDomain},
        {"resampler and mixer", resamplerAndMixer}, {"decoder", decoderFamily},
        {"analysis", analysis},                  {"effects", effects},
        {"player", playerFamily},
    };
    const unsigned count = sizeof families / sizeof families[0];
    unsigned i, passed = 0;
    /* Status 2 stands for a run that could not start, and 1 for failed checks. */
    if (argc != 3) {
        fprintf(stderr, "usage: %s LIBRARY SCRATCH-DIRECTORY\n", argv[0]);
        return 2;
    }
    /* RTLD_NOW resolves all of the library's function references at once, so a missing dependency
       fails here and not in the middle of a family. RTLD_LOCAL keeps its names out of the global
       scope, leaving lookup as the way to reach them. */
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
    }
    /* A directory left by an earlier run is fine, so EEXIST is not an error. */
    if (mkdir(argv[2], 0700) != 0 && errno != EEXIST) {
        fprintf(stderr, "cannot make %s\n", argv[2]);
        return 2;
    }
    snprintf(wavPath, sizeof wavPath, "%s/generated.wav", argv[2]);
    /* This program never writes the file, so opening it should fail. */
    snprintf(missingPath, sizeof missingPath, "%s/missing.wav", argv[2]);
    snprintf(folder, sizeof folder, "%s", argv[2]);
    /* The file has to exist before the table runs, as both the decoder and the player read it. */
    if (!writeWav(wavPath)) {
        fprintf(stderr, "cannot write %s\n", wavPath);
        return 2;
    }
    for (i = 0; i < count; ++i) {
        /* The counter runs across all families, so a family passed if it did not move during its
           run. */
        const int before = failures;
        families[i].run();
        printf("%-22s %s\n", families[i].name, failures == before ? "ok" : "FAILED");
        if (failures == before) ++passed;
    }
    printf("%u passed, %u failed\n", passed, count - passed);
    /* The exit status depends on the number of failed checks, so a test runner needs no parsing of
       the printed lines. */
    return failures == 0 ? 0 : 1;
}
