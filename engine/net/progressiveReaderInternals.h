#pragma once
// The private state of one progressiveAudioFileReader (see progressiveAudioFileReader.h). Only
// the reader and the download list (progressiveDownload.cpp, for `next` and `download`) use it.
#include <cstdint>
#include <memory>
#include <string>

namespace Fulgor {

class localAudioFileReader;
struct progressiveDownload;

struct progressiveReaderInternals {
    progressiveReaderInternals* next = nullptr;      // next reader of the same download (list mutex)
    progressiveDownload* download = nullptr;         // attached download, null when closed
    void (*downloadedCallback)(void* clientData, const char* path) = nullptr;
    void* clientData = nullptr;
    localAudioFileReader* localReader = nullptr;     // not owned: serves the finished file
    float* bufferedStart = nullptr;                  // not owned: the owner's fractions
    float* bufferedEnd = nullptr;
    std::unique_ptr<unsigned char[]> window;         // made on first need
    int32_t windowCapacity = 0;
    int32_t windowStart = 0;
    int32_t windowEnd = 0;
    std::string url;
    int fd = -1;                                     // the growing file, opened for reading on first need
    bool preload = false;
    bool usingLocalReader = false;                   // switched to the finished file
    bool downloadedReported = false;                 // the callback has had the finished file
};

}  // namespace Fulgor
