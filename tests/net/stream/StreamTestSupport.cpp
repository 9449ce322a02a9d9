/*
 * Gives the streaming tests a temporary folder, generated media and loops that drive a Decoder
 * while its data is still arriving. Both loops poll with short sleeps until the decoder stops
 * asking for more data or a deadline passes.
 */
#include "net/stream/StreamTestSupport.h"

#include <dirent.h>
#include <sys/stat.h>

#include <thread>

#include "decoder/Decoder.h"
#include "player/AdvancedAudioPlayer.h"
#include "support/TestData.h"

namespace streamtest {

std::string temporaryFolder() {
    // The static initializer runs once per process, and the player's own path is kept, since that
    // includes the subfolder it adds.
    static const std::string folder = [] {
        const std::string dir = fulgortest::makeTempDir("streaming");
        Fulgor::AdvancedAudioPlayer::setTempFolder(dir.c_str());
        const char* path = Fulgor::AdvancedAudioPlayer::getTempFolderPath();
        return std::string(path != nullptr ? path : "");
    }();
    if (Fulgor::AdvancedAudioPlayer::getTempFolderPath() == nullptr) {
        // A test withdrew it: set the same folder again.
        std::string parent = folder.substr(0, folder.size() - std::string("/FulgorAAP/").size());
        Fulgor::AdvancedAudioPlayer::setTempFolder(parent.c_str());
    }
    return folder;
}

// Returns -1 when the folder can't be opened. The folder name ends in a slash, so entry names are
// appended directly, and the S_ISREG test leaves out "." and "..".
int filesInTemporaryFolder() {
    const std::string folder = temporaryFolder();
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(listing)) {
        struct stat info {};
        if (stat((folder + entry->d_name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) count++;
    }
    closedir(listing);
    return count;
}

bool ffmpeg(const std::string& arguments) {
    // -nostdin keeps ffmpeg from waiting for keys and -y overwrites an existing output without
    // asking.
    return fulgortest::runCommand("ffmpeg -hide_banner -loglevel error -nostdin -y " + arguments) == 0;
}

std::string glideInput(double seconds, int samplerate) {
    // The bar separates the channels. Frequency is the slope of the phase, so 220+150*t sweeps as
    // 220+300*t: 520 Hz after one second, while the right channel falls from 660 to 540 Hz.
    return "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*(220+150*t)*t)+0.1*sin(2*PI*3000*t)|"
           "0.4*sin(2*PI*(660-60*t)*t)+0.1*sin(2*PI*5000*t):s=" +
           std::to_string(samplerate) + ":d=" + std::to_string(seconds) + "\"";
}

DecodeRun decodeToEnd(Fulgor::Decoder& decoder, int64_t maxFrames, std::chrono::milliseconds limit) {
    DecodeRun run;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const unsigned request = 4096;
    std::vector<short> buffer((request + 16384) * 2);
    while (int64_t(run.samples.size() / 2) < maxFrames) {
        const unsigned chunk = decoder.getFramesPerChunk();
        // The chunk size is asked for again on each pass, since the buffer needs room for the
        // request plus one chunk, two shorts per frame.
        if (buffer.size() < size_t(request + chunk) * 2) buffer.resize(size_t(request + chunk) * 2);
        const int got = decoder.decodeAudio(buffer.data(), request);
        run.lastResult = got;
        if (got > 0) {
            run.samples.insert(run.samples.end(), buffer.begin(), buffer.begin() + got * 2);
            continue;
        }
        if (got != -1) break;
        // The deadline is only checked while the decoder answers -1, so a run that keeps
        // delivering frames isn't cut short by it.
        if (std::chrono::steady_clock::now() > deadline) {
            run.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return run;
}

int openWhenReady(Fulgor::Decoder& decoder, const std::string& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const int status = decoder.open(path.c_str());
        // At least one open is tried even with a zero limit; after the deadline the caller gets
        // Buffering back.
        if (status != Fulgor::DecoderStatus::Buffering || std::chrono::steady_clock::now() > deadline) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace streamtest
