// The socket functions against listeners of this process on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "net/netSocket.h"
#include "support/Eventually.h"
#include "support/LoopbackListener.h"
#include "support/ThreadInfo.h"

using namespace Fulgor;
using Clock = std::chrono::steady_clock;

namespace {

// Fractions of a second are kept, which the 0.9 limits below need. The steady clock does not jump
// when the system time is changed.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using Listener = fulgortest::LoopbackListener;

int closedPort() { return fulgortest::closedLoopbackPort(); }

// Both ends of one TCP connection inside this process. The listener is declared first so that its
// port is known when the constructor body connects. Connecting and accepting on the same thread
// works because the kernel finishes the handshake while the connection waits in the listener's
// queue.
struct Connected {
    Listener listener;
    int client = -1;
    int server = -1;
    Connected() {
        // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(netConnect(&client, "127.0.0.1", listener.port, 5));
        server = listener.acceptOne();
    }
    // A test that closes an end itself must set the field to -1. Otherwise this would close the
    // same number a second time, and by then it may belong to another descriptor.
    ~Connected() {
        netClose(client);
        if (server >= 0) close(server);
    }
};

}  // namespace

TEST(NetSocket, NameThatDoesNotResolveFailsWithNoSocket) {
    // The odd start value shows that a failed connect writes -1 itself instead of leaving the
    // variable alone.
    int fd = 1234;
    // An empty label makes resolution fail before any query leaves the machine.
    EXPECT_FALSE(netConnect(&fd, "no-such-host..invalid", 80, 2));
    EXPECT_EQ(fd, -1);
}

TEST(NetSocket, RefusedConnectLeavesMinusOne) {
    int fd = 1234;
    EXPECT_FALSE(netConnect(&fd, "127.0.0.1", closedPort(), 2));
    EXPECT_EQ(fd, -1);
}

TEST(NetSocket, LaterAddressThatAcceptsWins) {
    Listener listener;
    // The address list is built by hand, as a resolver would return it for a name with two
    // addresses: the first refuses, the second accepts. The nodes live on the stack, so nothing
    // may free them.
    sockaddr_in refused{}, accepting{};
    refused.sin_family = accepting.sin_family = AF_INET;
    refused.sin_addr.s_addr = accepting.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    refused.sin_port = htons(static_cast<uint16_t>(closedPort()));
    accepting.sin_port = htons(static_cast<uint16_t>(listener.port));
    addrinfo second{};
    second.ai_family = AF_INET;
    second.ai_socktype = SOCK_STREAM;
    second.ai_protocol = IPPROTO_TCP;
    second.ai_addr = reinterpret_cast<sockaddr*>(&accepting);
    second.ai_addrlen = sizeof accepting;
    // Copied before any link is set, so second ends the list and first only needs its own address
    // and the link to second.
    addrinfo first = second;
    first.ai_addr = reinterpret_cast<sockaddr*>(&refused);
    first.ai_next = &second;
    int fd = -1;
    ASSERT_TRUE(detail::netConnectAddresses(&fd, &first, 2));
    const int server = listener.acceptOne();
    ASSERT_GE(server, 0);
    const unsigned char hello[] = "hi";
    // Two bytes that come out at the listener's end prove that fd is the connected socket and not
    // the one that was refused.
    EXPECT_EQ(netSend(fd, hello, 2), 2);
    unsigned char got[2];
    EXPECT_EQ(read(server, got, 2), 2);
    close(server);
    netClose(fd);
}

TEST(NetSocket, BlackholedConnectEndsAtTheTimeout) {
    // A listener that never accepts and whose queue is full drops further SYNs, so a connect to it
    // waits like one to a silent host.
    Listener listener(0);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        // Non-blocking, because once the queue is full a blocking connect would hold up the test
        // here. The result is ignored: a connect still in progress reports an error too.
        const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(listener.port));
        (void)connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }
    // The first filler's handshake completes: the listener's queue holds it.
    ASSERT_TRUE(fulgortest::eventually([&] {
        // The comparison is exact, since a failed connect also reports POLLOUT, but together with
        // POLLERR or POLLHUP.
        pollfd connected{fillers[0], POLLOUT, 0};
        return poll(&connected, 1, 0) == 1 && connected.revents == POLLOUT;
    }));
    int fd = 1234;
    const auto start = Clock::now();
    EXPECT_FALSE(netConnect(&fd, "127.0.0.1", listener.port, 1));
    const double took = secondsSince(start);
    EXPECT_EQ(fd, -1);
    // The lower limit shows that the call really waited, with some room below 1 second. The upper
    // one shows that the timeout ended it and not the kernel's own retries, which go on much
    // longer.
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 3.0);
    for (int filler : fillers) close(filler);
}

TEST(NetSocket, SilentPeerTimesOutThenDataArrives) {
    Connected pair;
    unsigned char buffer[16];
    const auto start = Clock::now();
    // A timeout is reported as kNetError, apart from the 0 of an orderly close. The connection
    // survives it, as the next read shows.
    EXPECT_EQ(netRecv(pair.client, buffer, sizeof buffer, 1), kNetError);
    EXPECT_GE(secondsSince(start), 0.9);
    EXPECT_LT(secondsSince(start), 2.5);
    ASSERT_EQ(write(pair.server, "abc", 3), 3);
    // The read returns the three bytes that are there and does not wait to fill the buffer of 16.
    EXPECT_EQ(netRecv(pair.client, buffer, sizeof buffer, 1), 3);
    EXPECT_EQ(std::memcmp(buffer, "abc", 3), 0);
}

TEST(NetSocket, ZeroTimeoutBlocksUntilTheCloseArrives) {
    Connected pair;
    // Taken on the test's own thread, because that is the one that will block in netRecv and that
    // the closer has to watch.
    const int reader = static_cast<int>(gettid());
    std::thread closer([&] {
        // The close comes once the reader waits in the kernel for it.
        EXPECT_TRUE(fulgortest::eventually([&] { return fulgortest::blockedSystemCall(reader) >= 0; }));
        // Ends the stream but keeps the descriptor, which the destructor of the pair closes later.
        shutdown(pair.server, SHUT_WR);
    });
    unsigned char buffer[16];
    // A timeout of 0 means no limit, so only the peer's close can end this call, and an orderly
    // close reads as 0.
    EXPECT_EQ(netRecv(pair.client, buffer, sizeof buffer, 0), 0);
    closer.join();
}

TEST(NetSocket, ResetReadsAsConnectionGone) {
    Connected pair;
    // Lingering switched on with a time of 0 makes close send a reset instead of the normal end of
    // stream.
    linger abort{1, 0};
    setsockopt(pair.server, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(pair.server);
    pair.server = -1;
    unsigned char buffer[16];
    EXPECT_EQ(netRecv(pair.client, buffer, sizeof buffer, 2), kNetConnectionGone);
}

TEST(NetSocket, WouldBlockOnNonBlockingSocket) {
    Connected pair;
    ASSERT_EQ(netSetNonBlocking(pair.client), 0);
    unsigned char buffer[16];
    // The same timeout of 0 that waits without limit on a blocking socket returns at once here,
    // with a code of its own.
    EXPECT_EQ(netRecv(pair.client, buffer, sizeof buffer, 0), kNetWouldBlock);
    ASSERT_EQ(netSetBlocking(pair.client), 0);
}

TEST(NetSocket, SendDeliversEveryByteOfALargeBuffer) {
    Connected pair;
    // 8 MiB is meant to be more than the socket buffers take at once, so the send has to go on
    // after partial writes. The reader runs on its own thread, as the send would otherwise wait
    // for room that never comes.
    std::vector<unsigned char> data(8 << 20);
    // i * 131 alone repeats every 256 bytes and would hide a lost or doubled block of that size.
    // The second term adds 1 every 2048 bytes, so the pattern repeats only after 512 KiB.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 131 + (i >> 11));
    std::vector<unsigned char> received;
    std::thread reader([&] {
        unsigned char chunk[4096];
        for (;;) {
            const ssize_t n = read(pair.server, chunk, sizeof chunk);
            if (n <= 0) break;
            received.insert(received.end(), chunk, chunk + n);
        }
    });
    EXPECT_EQ(netSend(pair.client, data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
    // Ends the stream, so that the reader's next read gives 0 and its loop stops. The join must
    // come before the comparison, since the reader fills received.
    shutdown(pair.client, SHUT_WR);
    reader.join();
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of bytes.
    EXPECT_TRUE(received == data);
}

TEST(NetSocket, SendToAClosedPeerReportsGoneWithoutASignal) {
    Connected pair;
    linger abort{1, 0};
    setsockopt(pair.server, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(pair.server);
    pair.server = -1;
    // The reset has arrived once the client's socket reports it.
    ASSERT_TRUE(fulgortest::eventually([&] {
        // POLLERR and POLLHUP are reported without being asked for.
        pollfd gone{pair.client, POLLIN, 0};
        return poll(&gone, 1, 0) == 1 && (gone.revents & (POLLERR | POLLHUP)) != 0;
    }));
    std::vector<unsigned char> data(1 << 16, 7);
    int result = 0;
    // Stops at the first negative result. A SIGPIPE raised by one of these sends would end the
    // test process, so reaching the check below is part of the test.
    for (int i = 0; i < 4 && result >= 0; ++i) result = netSend(pair.client, data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(result, kNetConnectionGone);
}

// Closing no socket makes no system call (errno stays as it was) and leaves every descriptor
// open; closing a socket closes it.
TEST(NetSocket, CloseOfNoSocketDoesNothing) {
    Connected pair;
    errno = 0;
    netClose(-1);
    EXPECT_EQ(errno, 0);
    EXPECT_NE(fcntl(pair.client, F_GETFD), -1);
    EXPECT_NE(fcntl(pair.server, F_GETFD), -1);
    // The number is kept for the check, while the field becomes -1 so that the destructor does not
    // close it again.
    const int client = pair.client;
    netClose(client);
    pair.client = -1;
    EXPECT_EQ(fcntl(client, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(NetSocket, BindAcceptAndPortInUse) {
    int listening = -1;
    // Port 0 lets the kernel choose a free one; getsockname then tells which, for the second bind
    // and the connect.
    ASSERT_TRUE(netBind(&listening, "127.0.0.1", 0));
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size);
    const int port = ntohs(address.sin_port);
    int second = -1;
    EXPECT_FALSE(netBind(&second, "127.0.0.1", port));
    int client = -1;
    ASSERT_TRUE(netConnect(&client, "127.0.0.1", port, 2));
    int accepted = -1;
    // Room for an IPv6 address. An IPv4 peer fills the first four bytes in network order, so only
    // those are compared.
    unsigned char peer[16] = {};
    ASSERT_TRUE(netAccept(listening, &accepted, peer));
    const unsigned char loopback[4] = {127, 0, 0, 1};
    EXPECT_EQ(std::memcmp(peer, loopback, 4), 0);
    netClose(accepted);
    netClose(client);
    netClose(listening);
}

TEST(NetSocket, BindWithoutHostListensOnTheWildcardAddress) {
    int listening = -1;
    ASSERT_TRUE(netBind(&listening, nullptr, 0));
    // Without a host the socket may be of either family, so the storage fits both and the check
    // follows the family found.
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size);
    if (address.ss_family == AF_INET) {
        EXPECT_EQ(reinterpret_cast<sockaddr_in*>(&address)->sin_addr.s_addr, htonl(INADDR_ANY));
    } else {
        EXPECT_TRUE(IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr));
    }
    netClose(listening);
}
