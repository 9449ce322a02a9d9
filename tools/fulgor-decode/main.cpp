// fulgor-decode: decodes a file through Fulgor::Decoder to raw interleaved 16-bit little-endian
// stereo, for tests and for anyone checking the decoder.
//
//   fulgor-decode [--seek FRAME] [--precise] [--frames N] [--tags] INPUT OUTPUT.raw
//
// Prints "samplerate=<Hz> duration_frames=<n> frames_per_chunk=<n>" (and with --tags the tag
// values), or the decoder's status code and text on failure (exit 1).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/Decoder.h"

namespace {

// Returns 2 so that main can end with `return usage()`; failures of the decoder, the seek or the
// output file exit with 1 instead.
int usage() {
    std::fprintf(stderr, "usage: fulgor-decode [--seek FRAME] [--precise] [--frames N] [--tags] INPUT OUTPUT.raw\n");
    return 2;
}

// Accepts only text that is a decimal number to its end: "12x" and "" fail, "-5" passes, so
// callers check the sign themselves. `*value` is written even on failure.
bool parseInt(const char* text, long long* value) {
    char* end = nullptr;
    *value = std::strtoll(text, &end, 10);
    return end != text && *end == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A `maxFrames` of -1 means no limit, which is why a negative --frames is rejected below; 0 is
    // valid and gives an empty output file.
    long long seek = 0, maxFrames = -1;
    bool seekGiven = false, precise = false, tags = false;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        // With --seek as the last argument there is no value to read, so it falls through to the
        // "--" branch and ends in the usage text.
        if (std::strcmp(argv[i], "--seek") == 0 && i + 1 < argc) {
            if (!parseInt(argv[++i], &seek)) return usage();
            seekGiven = true;
        } else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            if (!parseInt(argv[++i], &maxFrames) || maxFrames < 0) return usage();
        } else if (std::strcmp(argv[i], "--precise") == 0) {
            precise = true;
        } else if (std::strcmp(argv[i], "--tags") == 0) {
            tags = true;
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            return usage();
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 2) return usage();

    Fulgor::Decoder decoder;
    const int status = decoder.open(files[0]);
    if (status != 0) {
        std::printf("status=%d text=%s\n", status, Fulgor::Decoder::statusCodeToString(status));
        return 1;
    }
    std::printf("samplerate=%u duration_frames=%d frames_per_chunk=%u\n", decoder.getSamplerate(),
                decoder.getDurationFrames(), decoder.getFramesPerChunk());
    if (tags) {
        decoder.parseAllID3Frames(false, 0);
        const char* artist = decoder.getArtist(false);
        const char* title = decoder.getTitle(false);
        const char* album = decoder.getAlbum(false);
        // A tag getter may return null, which %s must not be given, so such a tag prints as an
        // empty value.
        std::printf("artist=%s\ntitle=%s\nalbum=%s\nbpm=%g\ntrack=%d\nimage_bytes=%d\n", artist ? artist : "",
                    title ? title : "", album ? album : "", double(decoder.getBPM()), decoder.getTrackIndex(),
                    decoder.getImageSizeBytes());
    }
    // Tested by flag rather than by value, so that --seek 0 still goes through the decoder's seek.
    if (seekGiven) {
        const bool ok = precise ? decoder.setPositionPrecise(int(seek)) : decoder.setPositionQuick(int(seek));
        if (!ok) {
            std::printf("seek failed\n");
            return 1;
        }
    }
    // Opening truncates the file, so it waits until the input has opened and any seek has
    // succeeded; an earlier failure leaves an existing output untouched.
    FILE* out = std::fopen(files[1], "wb");
    if (out == nullptr) {
        std::perror(files[1]);
        return 1;
    }
    const unsigned chunk = decoder.getFramesPerChunk() > 0 ? decoder.getFramesPerChunk() : 1024;
    const unsigned request = 4096;
    // Two shorts per stereo frame, with room for one chunk beyond the request.
    std::vector<short> buffer((size_t(request) + chunk) * 2);
    long long written = 0;
    int result = 0;
    while (maxFrames < 0 || written < maxFrames) {
        result = decoder.decodeAudio(buffer.data(), request);
        if (result <= 0) break;
        long long n = result;
        // Trims the last block: with --frames 5000 and blocks of 4096, the second writes 904
        // frames.
        if (maxFrames >= 0 && written + n > maxFrames) n = maxFrames - written;
        // Little-endian output: the samples are written as the host (x86-64) holds them.
        if (std::fwrite(buffer.data(), 4, size_t(n), out) != size_t(n)) {
            std::perror(files[1]);
            std::fclose(out);
            return 1;
        }
        written += n;
    }
    std::fclose(out);
    // Zero ends the loop normally; a negative result exits with 1, though the frames decoded
    // before it stay in the file.
    if (result < 0) {
        std::printf("decode_result=%d\n", result);
        return 1;
    }
    return 0;
}
