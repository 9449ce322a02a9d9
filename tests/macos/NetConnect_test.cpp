// The macOS build's netConnect over the stand-in's socket streams (real TCP sockets): connecting
// to a listener of this process, failing fast on a refused port, and the failure paths of the
// stream pair, none of which may leave a descriptor or a stream object behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <cstring>

#include "StandinControl.h"
#include "net/netSocket.h"
#include "support/LoopbackListener.h"

namespace {

using Fulgor::netClose;
using Fulgor::netConnect;
using Fulgor::netRecv;
using Fulgor::netSend;
using fulgortest::closedLoopbackPort;
using fulgortest::LoopbackListener;
using Clock = std::chrono::steady_clock;
namespace control = standin::control;

// An untouched caller's int: the macOS form writes it only on success.
constexpr int untouched = 1234;

int openDescriptors() {
    int count = 0;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (readdir(folder) != nullptr) ++count;
        closedir(folder);
    }
    return count;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Checks that a test leaves no stand-in object and no descriptor behind.
class MacNetConnect : public ::testing::Test {
protected:
    void SetUp() override {
        objectsBefore = control::liveObjects();
        descriptorsBefore = openDescriptors();
    }
    void TearDown() override {
        control::injectStreamFault(control::StreamFault::None);
        EXPECT_EQ(control::liveObjects(), objectsBefore);
        EXPECT_EQ(openDescriptors(), descriptorsBefore);
    }
    long objectsBefore = 0;
    int descriptorsBefore = 0;
};

void expectConversation(int client, int server) {
    const unsigned char ping[] = {'p', 'i', 'n', 'g'};
    ASSERT_EQ(netSend(client, ping, 4), 4);
    char got[4] = {};
    ASSERT_EQ(read(server, got, 4), 4);
    EXPECT_EQ(std::memcmp(got, "ping", 4), 0);
    ASSERT_EQ(write(server, "pong", 4), 4);
    unsigned char answer[8] = {};
    ASSERT_EQ(netRecv(client, answer, sizeof answer, 5), 4);
    EXPECT_EQ(std::memcmp(answer, "pong", 4), 0);
}

// A connection that reached the listener (if one did) is closed or reset, not held open.
void expectNoConnectionHeldOpen(const LoopbackListener& listener) {
    pollfd waiting{listener.fd, POLLIN, 0};
    if (poll(&waiting, 1, 1000) != 1) return;
    const int server = listener.acceptOne();
    ASSERT_GE(server, 0);
    pollfd reading{server, POLLIN, 0};
    const bool ended = poll(&reading, 1, 2000) == 1;
    EXPECT_TRUE(ended);
    char byte;
    if (ended) {
        EXPECT_LE(read(server, &byte, 1), 0);
    }
    close(server);
}

TEST_F(MacNetConnect, ConnectsToALoopbackServerWithABlockingSocketThatOutlivesTheStreams) {
    for (const int timeout : {5, 0}) {
        SCOPED_TRACE(timeout);
        LoopbackListener listener;
        int client = untouched;
        ASSERT_TRUE(netConnect(&client, "127.0.0.1", listener.port, timeout));
        ASSERT_NE(client, untouched);
        EXPECT_EQ(fcntl(client, F_GETFL) & O_NONBLOCK, 0);
        const int server = listener.acceptOne();
        ASSERT_GE(server, 0);
        expectConversation(client, server);
        close(server);
        netClose(client);
    }
}

TEST_F(MacNetConnect, RefusedPortFailsWithinOnePoll) {
    int client = untouched;
    const auto start = Clock::now();
    EXPECT_FALSE(netConnect(&client, "127.0.0.1", closedLoopbackPort(), 10));
    // One poll is 50 ms; the bound leaves room for a loaded machine, far below the timeout.
    EXPECT_LT(secondsSince(start), 0.5);
    EXPECT_EQ(client, untouched);
}

TEST_F(MacNetConnect, WithoutATimeoutTheFirstSendReportsTheRefusal) {
    int client = -1;
    ASSERT_TRUE(netConnect(&client, "127.0.0.1", closedLoopbackPort(), 0));
    const unsigned char byte = 0;
    EXPECT_LT(netSend(client, &byte, 1), 0);
    netClose(client);
}

TEST_F(MacNetConnect, BadHostOrPortFails) {
    LoopbackListener listener;
    struct Case {
        const char* host;
        int port;
    };
    for (const Case& c : {Case{"\xff\xfe", listener.port}, Case{"127.0.0.1", listener.port + 65536},
                          Case{"127.0.0.1", -1}, Case{"no-such-host..invalid", listener.port}}) {
        SCOPED_TRACE(c.port);
        int client = untouched;
        EXPECT_FALSE(netConnect(&client, c.host, c.port, 2));
        EXPECT_EQ(client, untouched);
    }
}

TEST_F(MacNetConnect, StreamFailuresLeaveNoSocket) {
    for (const control::StreamFault fault : {control::StreamFault::ShortNativeHandle,
                                             control::StreamFault::KeepSocketRefused,
                                             control::StreamFault::WriteStreamWontOpen}) {
        SCOPED_TRACE(static_cast<int>(fault));
        LoopbackListener listener;
        control::injectStreamFault(fault);
        int client = untouched;
        EXPECT_FALSE(netConnect(&client, "127.0.0.1", listener.port, 5));
        EXPECT_EQ(client, untouched);
        expectNoConnectionHeldOpen(listener);
    }
}

}  // namespace
