// see appleCodecInternals.h: the file's title, artist, album, comments, tempo and album artwork
// through the audio file's info dictionary and artwork properties.
#include <cstdlib>
#include <cstring>

#include "appleCodecInternals.h"

namespace Fulgor {

namespace {

constexpr CFIndex longestText = 16384;  // UTF-8 bytes of a text worth keeping
constexpr CFIndex commentBytes = 31;    // the caller's comments buffer, terminator included
constexpr CFIndex shortestArtwork = 11;

struct MetaTargets {
    char** artist;
    char** title;
    char** album;
    char* comments;
    float* bpm;
};

bool isString(const void* value) { return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID(); }

}  // namespace

void replace(char** field, const void* string) {
    const auto text = static_cast<CFStringRef>(string);
    const CFRange whole = CFRangeMake(0, CFStringGetLength(text));
    CFIndex bytes = 0;
    (void)CFStringGetBytes(text, whole, kCFStringEncodingUTF8, ' ', false, nullptr, 0, &bytes);
    if (bytes <= 0 || bytes > longestText) return;
    auto* copy = static_cast<char*>(std::malloc(size_t(bytes) + 1));
    if (copy == nullptr) return;
    CFIndex used = 0;
    (void)CFStringGetBytes(text, whole, kCFStringEncodingUTF8, ' ', false, reinterpret_cast<UInt8*>(copy), bytes, &used);
    copy[used] = '\0';
    std::free(*field);
    *field = copy;
}

void getmeta(const void* key, const void* value, void* context) {
    // The dictionary is the platform's: take only text keys with text values.
    if (!isString(key) || !isString(value)) return;
    const auto name = static_cast<CFStringRef>(key);
    const char* keyText = CFStringGetCStringPtr(name, CFStringGetFastestEncoding(name));
    if (keyText == nullptr) return;
    const auto* targets = static_cast<const MetaTargets*>(context);
    const auto text = static_cast<CFStringRef>(value);
    if (std::strcmp(keyText, "album") == 0) {
        replace(targets->album, value);
    } else if (std::strcmp(keyText, "artist") == 0) {
        replace(targets->artist, value);
    } else if (std::strcmp(keyText, "title") == 0) {
        replace(targets->title, value);
    } else if (std::strcmp(keyText, "comments") == 0) {
        // A comment that does not fit leaves the buffer empty rather than unterminated.
        if (!CFStringGetCString(text, targets->comments, commentBytes, kCFStringEncodingUTF8)) targets->comments[0] = '\0';
    } else if (std::strcmp(keyText, "tempo") == 0) {
        *targets->bpm = float(CFStringGetDoubleValue(text));
    }
}

void* appleCodec::readmeta(unsigned* imageSizeBytes, char** artist, char** title, char** album, char* comment,
                           float* bpm) {
    appleCodecInternals* i = internals;
    if (i->audioFile == nullptr) return nullptr;  // pre-described streams carry no file tags
    CFDictionaryRef info = nullptr;
    UInt32 size = sizeof info;
    if (AudioFileGetProperty(i->audioFile, kAudioFilePropertyInfoDictionary, &size, &info) == noErr && info != nullptr) {
        MetaTargets targets{artist, title, album, comment, bpm};
        CFDictionaryApplyFunction(info, getmeta, &targets);
        CFRelease(info);
    }
    CFDataRef artwork = nullptr;
    size = sizeof artwork;
    if (AudioFileGetProperty(i->audioFile, kAudioFilePropertyAlbumArtwork, &size, &artwork) != noErr || artwork == nullptr)
        return nullptr;
    void* image = nullptr;
    const CFIndex length = CFDataGetLength(artwork);
    if (length >= shortestArtwork && length <= CFIndex(UINT32_MAX)) {
        image = std::malloc(size_t(length));
        if (image != nullptr) {
            std::memcpy(image, CFDataGetBytePtr(artwork), size_t(length));
            *imageSizeBytes = unsigned(length);
        }
    }
    CFRelease(artwork);
    return image;
}

}  // namespace Fulgor
