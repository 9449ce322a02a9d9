// see engine/net/netSocket.h. macOS form of netConnect: the platform's socket streams resolve the
// host and connect; this waits for both streams to open (polling their statuses within the
// timeout), takes their descriptor, tells them to leave it open, and closes them. The descriptor
// is then used by the shared socket functions like the Linux build's.
//
// Ownership of the descriptor moves to the caller only on success. On every failure the streams
// keep it and close it when they are released: the caller is never handed a descriptor that the
// streams close behind its back, and none is left open.
#include <CoreFoundation/CoreFoundation.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "net/netSocket.h"

namespace Fulgor {

namespace {

constexpr int pollMilliseconds = 50;
constexpr int highestPort = 65535;

// A read and a write stream to one host, released (and so closed) when this goes.
struct StreamPair {
    CFReadStreamRef in = nullptr;
    CFWriteStreamRef out = nullptr;

    StreamPair() = default;
    StreamPair(const StreamPair&) = delete;
    StreamPair& operator=(const StreamPair&) = delete;
    ~StreamPair() {
        if (in != nullptr) CFRelease(in);
        if (out != nullptr) CFRelease(out);
    }
};

bool hasFailed(CFStreamStatus status) {
    return status == kCFStreamStatusAtEnd || status == kCFStreamStatusClosed || status == kCFStreamStatusError;
}

// Polls both statuses every 50 ms for at most the timeout: false as soon as either has failed.
// When the time runs out the connection may still be under way; the first send or receive on the
// socket then reports how it went.
bool waitUntilOpen(const StreamPair& pair, int timeout) {
    const int64_t polls = int64_t{timeout} * 1000 / pollMilliseconds;
    for (int64_t poll = 0; poll < polls; ++poll) {
        const CFStreamStatus in = CFReadStreamGetStatus(pair.in);
        const CFStreamStatus out = CFWriteStreamGetStatus(pair.out);
        if (hasFailed(in) || hasFailed(out)) return false;
        if (in == kCFStreamStatusOpen && out == kCFStreamStatusOpen) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMilliseconds));
    }
    return true;
}

// The pair's descriptor from the read stream's native-handle property, used only when that is a
// CFData of exactly one int; -1 when there is none.
int nativeSocket(CFReadStreamRef in) {
    CFTypeRef handle = CFReadStreamCopyProperty(in, kCFStreamPropertySocketNativeHandle);
    if (handle == nullptr) return -1;
    int descriptor = -1;
    const auto data = static_cast<CFDataRef>(handle);
    if (CFGetTypeID(handle) == CFDataGetTypeID() && CFDataGetLength(data) == CFIndex{sizeof descriptor}) {
        std::memcpy(&descriptor, CFDataGetBytePtr(data), sizeof descriptor);
    }
    CFRelease(handle);
    return descriptor;
}

// Tells both streams to leave the descriptor open when they close. When either refuses, both are
// told to close it after all, so that it stays theirs.
bool keepSocketOpen(const StreamPair& pair) {
    const CFStringRef key = kCFStreamPropertyShouldCloseNativeSocket;
    const bool keptByIn = CFReadStreamSetProperty(pair.in, key, kCFBooleanFalse);
    const bool keptByOut = CFWriteStreamSetProperty(pair.out, key, kCFBooleanFalse);
    if (keptByIn && keptByOut) return true;
    (void)CFReadStreamSetProperty(pair.in, key, kCFBooleanTrue);
    (void)CFWriteStreamSetProperty(pair.out, key, kCFBooleanTrue);
    return false;
}

}  // namespace

bool netConnect(int* socket, const char* host, int port, int timeout) {
    // The streams take the port unsigned: a value out of range would name another port.
    if (port < 0 || port > highestPort) return false;
    CFStringRef hostName = CFStringCreateWithCString(kCFAllocatorDefault, host, kCFStringEncodingUTF8);
    if (hostName == nullptr) return false;
    StreamPair pair;
    CFStreamCreatePairWithSocketToHost(kCFAllocatorDefault, hostName, static_cast<UInt32>(port), &pair.in, &pair.out);
    CFRelease(hostName);
    if (pair.in == nullptr || pair.out == nullptr) return false;
    if (!CFReadStreamOpen(pair.in) || !CFWriteStreamOpen(pair.out)) return false;
    if (!waitUntilOpen(pair, timeout)) return false;

    const int descriptor = nativeSocket(pair.in);
    const bool handedOver = descriptor >= 0 && keepSocketOpen(pair);
    CFReadStreamClose(pair.in);
    CFWriteStreamClose(pair.out);
    if (!handedOver) return false;
    (void)netSetBlocking(descriptor);
    *socket = descriptor;
    return true;
}

}  // namespace Fulgor
