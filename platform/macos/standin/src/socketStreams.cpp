// Stand-in platform layer: socket stream pairs. Opening either stream of a pair starts one real
// non-blocking TCP connect to the first address the host name resolves to; the streams' statuses
// follow that connect (opening, open, error) as each status query looks at the socket without
// waiting. The should-close property belongs to the pair (setting it on either stream sets it for
// both): when it is true (the default), the descriptor is closed once every opened stream of the
// pair has been closed or released. Streams are used by one thread at a time.
#include <CoreFoundation/CoreFoundation.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "StandinControl.h"
#include "StandinFoundation.h"

namespace {

using namespace standin;
using standin::control::StreamFault;

// Implements the stream-pair calls over one Connection that both SocketStream objects of a pair
// share. The create call builds the streams and gives the connection the pending fault; the extern
// "C" functions turn a handle into its SocketStream through streamOf and forward to its methods.
// The first open starts the connect, status queries move its state on, and the last close may drop
// the descriptor. The fault plan is the one piece of state shared between pairs, so it has a lock;
// connections and streams have none.
enum : CFTypeID { ReadStreamType = 38, WriteStreamType = 39 };
constexpr UInt32 HighestPort = 65535;
constexpr size_t ShortHandleBytes = 2;

// Holds a single pending fault: a second injection before the next pair is created replaces the
// first.
struct FaultPlan {
    std::mutex lock;
    StreamFault next = StreamFault::None;
};

FaultPlan& faultPlan() {
    static FaultPlan plan;
    return plan;
}

StreamFault takeNextFault() {
    std::lock_guard<std::mutex> hold(faultPlan().lock);
    const StreamFault fault = faultPlan().next;
    // Clearing under the same lock as the read gives an injected fault to one pair only.
    faultPlan().next = StreamFault::None;
    return fault;
}

// The one TCP connection of a stream pair.
struct Connection {
    // Connected and Failed are end states; refresh moves a connection on only from Connecting.
    enum class State { Idle, Connecting, Connected, Failed };

    std::string host;
    UInt32 port = 0;
    StreamFault fault = StreamFault::None;
    State state = State::Idle;
    // Is -1 while there is no socket. A failed connect keeps its descriptor until the streams
    // close.
    int descriptor = -1;
    // Counts streams opened and not yet closed. A stream that was created but not opened does not
    // hold the socket.
    int openStreams = 0;
    bool closesSocket = true;

    void start() {
        // The name lookup is synchronous, so the first open can wait here even though the connect
        // itself does not.
        addrinfo* list = resolve();
        // Failed is set before the attempt, so a missing address, a refused socket or an immediate
        // connect error needs no handling of its own below.
        state = State::Failed;
        if (list == nullptr) return;
        descriptor = ::socket(list->ai_family, list->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, list->ai_protocol);
        if (descriptor >= 0) {
            if (connect(descriptor, list->ai_addr, list->ai_addrlen) == 0) {
                state = State::Connected;
            } else if (errno == EINPROGRESS) {
                state = State::Connecting;
            }
        }
        // The list is freed only after connect, because ai_addr points into it.
        freeaddrinfo(list);
    }

    // Looks at a connect in progress without waiting.
    void refresh() {
        // The descriptor is -1 here if the pair closed it in mid-connect; the state then stays as
        // it was.
        if (state != State::Connecting || descriptor < 0) return;
        pollfd entry{descriptor, POLLOUT, 0};
        // Zero means the connect is still pending and a negative result that poll itself failed.
        // Both leave the state at Connecting for the next query to look again.
        if (poll(&entry, 1, 0) <= 0) return;
        int error = 0;
        socklen_t size = sizeof error;
        // A socket also becomes ready when its connect fails, so readiness alone proves nothing.
        // SO_ERROR tells the two apart, and since reading it clears it, the outcome is kept in
        // state.
        const bool connected = getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        state = connected ? State::Connected : State::Failed;
    }

    void closeDescriptor() {
        if (descriptor >= 0) close(descriptor);
        // Prevents a second close from hitting an unrelated file that has since been given the
        // same number.
        descriptor = -1;
    }

private:
    addrinfo* resolve() const {
        // A port such as 65536 is accepted at creation and shows up as a failed connection once a
        // stream opens.
        if (port > HighestPort) return nullptr;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        char portText[16];
        std::snprintf(portText, sizeof portText, "%u", unsigned(port));
        addrinfo* list = nullptr;
        return getaddrinfo(host.c_str(), portText, &hints, &list) == 0 ? list : nullptr;
    }
};

struct SocketStream : objc_object {
    using objc_object::objc_object;
    // Releasing an open stream counts as closing it. After an explicit close this does nothing, so
    // openStreams drops once per stream.
    ~SocketStream() override { closeStream(); }

    std::shared_ptr<Connection> connection;
    bool isWriteStream = false;
    bool opened = false;
    bool closed = false;

    bool open() {
        // opened is not reset by closing, so a stream opens at most once. A write stream refused
        // by the fault stays unopened and uncounted.
        if (opened || (isWriteStream && connection->fault == StreamFault::WriteStreamWontOpen)) return false;
        opened = true;
        connection->openStreams++;
        // The second stream joins the connect already started. Open returns true even if that
        // connect failed; the failure appears in status.
        if (connection->state == Connection::State::Idle) connection->start();
        return true;
    }

    CFStreamStatus status() {
        if (!opened) return kCFStreamStatusNotOpen;
        if (closed) return kCFStreamStatusClosed;
        connection->refresh();
        switch (connection->state) {
            case Connection::State::Connected: return kCFStreamStatusOpen;
            case Connection::State::Failed: return kCFStreamStatusError;
            default: return kCFStreamStatusOpening;
        }
    }

    bool setProperty(CFStringRef name, CFTypeRef value) {
        // Names and values are compared by pointer, so only the platform constants themselves
        // match, not an equal string.
        if (name != kCFStreamPropertyShouldCloseNativeSocket) return false;
        if (value != kCFBooleanTrue && value != kCFBooleanFalse) return false;
        const bool keep = value == kCFBooleanFalse;
        // The fault refuses only a request to keep the socket, and only through the write stream.
        if (keep && isWriteStream && connection->fault == StreamFault::KeepSocketRefused) return false;
        connection->closesSocket = !keep;
        return true;
    }

    void closeStream() {
        if (!opened || closed) return;
        closed = true;
        // The decrement stands first so that the count drops whatever closesSocket says. With
        // false, the descriptor stays open for whoever copied the handle.
        if (--connection->openStreams == 0 && connection->closesSocket) connection->closeDescriptor();
    }
};

SocketStream& streamOf(const void* stream) { return checked<SocketStream>(stream, "NSStream"); }

// The descriptor as the platform hands it out: a CFData of a 4-byte int (or shorter, as a fault).
CFTypeRef copyNativeHandle(SocketStream& stream) {
    const int descriptor = stream.connection->descriptor;
    // A descriptor still connecting is handed out too; only an unopened or closed stream, or a
    // missing socket, gives null.
    if (!stream.opened || stream.closed || descriptor < 0) return nullptr;
    const bool shortHandle = stream.connection->fault == StreamFault::ShortNativeHandle;
    return static_cast<objc_object*>(newData(&descriptor, shortHandle ? ShortHandleBytes : sizeof descriptor));
}

}  // namespace

extern "C" {

void CFStreamCreatePairWithSocketToHost(CFAllocatorRef, CFStringRef host, UInt32 port, CFReadStreamRef* readStream,
                                        CFWriteStreamRef* writeStream) {
    registerClasses();
    auto connection = std::make_shared<Connection>();
    connection->host = checked<String>(host, "NSString").utf8;
    connection->port = port;
    // The fault is used up here even if the caller asks for neither stream.
    connection->fault = takeNextFault();
    if (readStream != nullptr) {
        auto* stream = new SocketStream(classNamed("NSInputStream"));
        stream->connection = connection;
        *readStream = reinterpret_cast<CFReadStreamRef>(static_cast<objc_object*>(stream));
    }
    if (writeStream != nullptr) {
        auto* stream = new SocketStream(classNamed("NSOutputStream"));
        stream->connection = connection;
        stream->isWriteStream = true;
        *writeStream = reinterpret_cast<CFWriteStreamRef>(static_cast<objc_object*>(stream));
    }
}

Boolean CFReadStreamOpen(CFReadStreamRef stream) { return streamOf(stream).open(); }
Boolean CFWriteStreamOpen(CFWriteStreamRef stream) { return streamOf(stream).open(); }
CFStreamStatus CFReadStreamGetStatus(CFReadStreamRef stream) { return streamOf(stream).status(); }
CFStreamStatus CFWriteStreamGetStatus(CFWriteStreamRef stream) { return streamOf(stream).status(); }

CFTypeRef CFReadStreamCopyProperty(CFReadStreamRef stream, CFStringRef propertyName) {
    if (propertyName != kCFStreamPropertySocketNativeHandle) return nullptr;
    return copyNativeHandle(streamOf(stream));
}

Boolean CFReadStreamSetProperty(CFReadStreamRef stream, CFStringRef propertyName, CFTypeRef propertyValue) {
    return streamOf(stream).setProperty(propertyName, propertyValue);
}

Boolean CFWriteStreamSetProperty(CFWriteStreamRef stream, CFStringRef propertyName, CFTypeRef propertyValue) {
    return streamOf(stream).setProperty(propertyName, propertyValue);
}

void CFReadStreamClose(CFReadStreamRef stream) { streamOf(stream).closeStream(); }
void CFWriteStreamClose(CFWriteStreamRef stream) { streamOf(stream).closeStream(); }

}  // extern "C"

namespace standin {

void registerStreamClasses() {
    // The base class comes first because both stream classes take it as their parent.
    Class stream = defineClass("NSStream", classNamed("NSObject"), nullptr);
    defineClass("NSInputStream", stream, nullptr)->typeID = ReadStreamType;
    defineClass("NSOutputStream", stream, nullptr)->typeID = WriteStreamType;
}

}  // namespace standin

namespace standin::control {

void injectStreamFault(StreamFault fault) {
    std::lock_guard<std::mutex> hold(faultPlan().lock);
    faultPlan().next = fault;
}

}  // namespace standin::control
