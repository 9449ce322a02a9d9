// The record layer and the client over bytes in memory, without sockets or threads: whole,
// split, truncated and malformed records, the peer's alerts, the transport's failures, and the
// reason kept behind the public -1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "net/netSocket.h"
#include "net/tls/SSL.h"
#include "net/tls/tlsInternals.h"

using namespace Fulgor;

namespace {

using Bytes = std::vector<unsigned char>;

// The server's side in memory: what it sends, handed out at most `piece` bytes a read (then 0,
// the end, or `failure` when set), and what the client sent.
struct MemoryPeer {
    // With the default piece of 1 << 20, larger than any input in these tests, a read is bounded
    // only by the size the caller asks for.
    explicit MemoryPeer(Bytes server = {}, size_t readPiece = 1 << 20, int readFailure = 0)
        : toClient(std::move(server)), piece(readPiece), failure(readFailure) {}

    Bytes toClient;
    // Bytes of toClient already handed out. It must never exceed toClient.size(): read() subtracts
    // the two as unsigned values, and the difference would wrap.
    size_t taken = 0;
    size_t piece;
    int failure;
    int writeResult = 0;  // 0: accept every write
    Bytes fromClient;

    // Static, so that it fits the transport's function slot; the peer comes back through context.
    // The last argument is ignored, so a read never waits.
    static int read(void* context, unsigned char* buffer, int size, int) {
        auto* peer = static_cast<MemoryPeer*>(context);
        const size_t left = peer->toClient.size() - peer->taken;
        // The failure shows only once the bytes are used up, so an input cut to 6 bytes delivers
        // those 6 and then breaks inside the record.
        if (left == 0 && peer->failure != 0) return peer->failure;
        const size_t count = std::min({left, peer->piece, static_cast<size_t>(size)});
        // An empty vector may have a null data(), which memcpy must not be given even for zero
        // bytes.
        if (count > 0) std::memcpy(buffer, peer->toClient.data() + peer->taken, count);
        peer->taken += count;
        return static_cast<int>(count);
    }
    // A non-zero writeResult is returned as it is, and the refused bytes are not added to
    // fromClient.
    static int write(void* context, const unsigned char* data, int length) {
        auto* peer = static_cast<MemoryPeer*>(context);
        if (peer->writeResult != 0) return peer->writeResult;
        peer->fromClient.insert(peer->fromClient.end(), data, data + length);
        return length;
    }
    // The transport keeps a raw pointer to this object, so the peer must outlive the connection
    // and stay at its address. Assigning a new MemoryPeer to the fixture's member keeps that
    // address.
    tlsTransport transport() { return {read, write, this}; }
};

// Puts the five-byte header before the body, with the length high byte first: 16385 bytes give
// 0x40, 0x01. A body over 65535 bytes would not fit the length field.
Bytes record(unsigned char type, const Bytes& body, unsigned char major = 3, unsigned char minor = 1) {
    Bytes bytes = {type, major, minor, static_cast<unsigned char>(body.size() >> 8),
                   static_cast<unsigned char>(body.size())};
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// Keeps the first bytes only. The length must not exceed the input's, since resize would then pad
// with zeros instead of cutting.
Bytes cut(Bytes bytes, size_t length) {
    bytes.resize(length);
    return bytes;
}

// A message type and a three-byte length of zero. As a record this takes 5 + 4 = 9 bytes, so a cut
// at 3 falls in the header and one at 7 falls two bytes into the body.
const Bytes kHelloRequest = {tlsHelloRequest, 0, 0, 0};

// A connection set up over the peer, its handshake not begun (records stay plain).
class TlsOverMemory : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tlsSetTrustAnchorFile("/nonexistent/record-layer-anchors.pem"); }
    static void TearDownTestSuite() { tlsSetTrustAnchorFile(nullptr); }
    // The table tests call this once a case on the same ssl, and rely on it to clear the failed
    // flag and the reason left by the case before. A failed ASSERT here leaves only this function,
    // not the calling test.
    void connect() { ASSERT_TRUE(sslConnectOver(ssl.internals, "localhost", peer.transport())); }
    sslInternals* s() { return ssl.internals; }

    // Declared before ssl and so destroyed after it: the transport's context is still there while
    // the connection is torn down.
    MemoryPeer peer;
    SSL ssl;
};

TEST_F(TlsOverMemory, ReadRecordOutcomes) {
    const struct Case {
        const char* name;
        Bytes input;
        size_t piece;
        int transportFailure;
        int result;
        tlsError reason;
        bool sticks;  // every later read fails without reading
    } cases[] = {
        {"whole record", record(tlsHandshake, kHelloRequest), 1 << 20, 0, 0, tlsError::none, false},
        {"record one byte a read", record(tlsHandshake, kHelloRequest), 1, 0, 0, tlsError::none, false},
        {"nothing: the end between records", {}, 1 << 20, 0, kTlsConnectionEnded, tlsError::none, false},
        {"end inside the header", cut(record(tlsHandshake, kHelloRequest), 3), 1, 0, kTlsFailure,
         tlsError::truncated, false},
        {"end inside the body", cut(record(tlsHandshake, kHelloRequest), 7), 2, 0, kTlsFailure,
         tlsError::truncated, false},
        {"empty plain record", record(tlsHandshake, {}), 1 << 20, 0, kTlsFailure, tlsError::badRecord, true},
        {"plain body over 16384 bytes", record(tlsApplicationData, Bytes(16385, 7)), 1 << 20, 0, kTlsFailure,
         tlsError::badRecord, true},
        {"major version 2", record(tlsHandshake, kHelloRequest, 2), 1 << 20, 0, kTlsFailure, tlsError::badRecord,
         true},
        {"minor version above 1.2", record(tlsHandshake, kHelloRequest, 3, 4), 1 << 20, 0, kTlsFailure,
         tlsError::badRecord, true},
        {"unknown content type", record(24, {1}), 1 << 20, 0, kTlsFailure, tlsError::unexpectedMessage, true},
        {"alert of three bytes", record(tlsAlert, {2, 40, 0}), 1 << 20, 0, kTlsFailure,
         tlsError::unexpectedMessage, true},
        {"fatal alert", record(tlsAlert, {kTlsAlertFatal, tlsAlertHandshakeFailure}), 1 << 20, 0, kTlsFailure,
         tlsError::alertReceived, true},
        {"warning alert other than close_notify", record(tlsAlert, {kTlsAlertWarning, tlsAlertNoRenegotiation}),
         1 << 20, 0, 0, tlsError::none, false},
        {"close_notify", record(tlsAlert, {kTlsAlertWarning, tlsAlertCloseNotify}), 1 << 20, 0,
         kTlsConnectionEnded, tlsError::none, false},
        {"connection reset before a record", {}, 1 << 20, kNetConnectionGone, kNetConnectionGone,
         tlsError::transport, false},
        {"connection reset inside a record", cut(record(tlsHandshake, kHelloRequest), 6), 1 << 20,
         kNetConnectionGone, kNetConnectionGone, tlsError::transport, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned before connect(), so that a connection never meets the new input with the state
        // of the previous case.
        peer = MemoryPeer(c.input, c.piece, c.transportFailure);
        connect();
        EXPECT_EQ(readRecord(s(), 5), c.result);
        EXPECT_EQ(s()->lastError, c.reason);
        EXPECT_EQ(s()->failed, c.sticks);
        if (c.result == 0) {
            // The connection must expose the body alone, without the five header bytes, however
            // many reads it took to gather it.
            const Bytes body = Bytes(c.input.begin() + kTlsHeaderBytes, c.input.end());
            EXPECT_EQ(s()->inMessageType, c.input[0]);
            EXPECT_EQ(Bytes(s()->inMessage, s()->inMessage + s()->inMessageLength), body);
        }
        // A valid record is now on offer. The read must still fail, taken at 0 proves that the
        // transport was not asked, and the first reason must not be overwritten.
        if (c.sticks) {
            peer.toClient = record(tlsHandshake, kHelloRequest);
            peer.taken = 0;
            EXPECT_EQ(readRecord(s(), 5), kTlsFailure);
            EXPECT_EQ(peer.taken, 0u);
            EXPECT_EQ(s()->lastError, c.reason);
        }
    }
}

TEST_F(TlsOverMemory, UnknownContentTypeDrawsAFatalAlertThroughTheTransport) {
    peer.toClient = record(24, {1});
    connect();
    EXPECT_EQ(readRecord(s(), 5), kTlsFailure);
    // The whole of fromClient is compared, so the client must have sent exactly these 5 + 2 bytes,
    // under version 3.1, and nothing before them.
    const Bytes alert = record(tlsAlert, {kTlsAlertFatal, tlsAlertUnexpectedMessage});
    EXPECT_EQ(peer.fromClient, alert);
}

TEST_F(TlsOverMemory, RecordsFollowingEachOtherInOneReadComeApart) {
    Bytes stream = record(tlsHandshake, kHelloRequest);
    const Bytes second = record(tlsApplicationData, {1, 2, 3});
    stream.insert(stream.end(), second.begin(), second.end());
    // The layer asks for no more than the record it reads, so the second one stays behind.
    for (const size_t piece : {size_t{1}, size_t{4}, stream.size()}) {
        SCOPED_TRACE(piece);
        peer = MemoryPeer(stream, piece);
        connect();
        ASSERT_EQ(readRecord(s(), 5), 0);
        EXPECT_EQ(s()->inMessageType, tlsHandshake);
        ASSERT_EQ(readRecord(s(), 5), 0);
        EXPECT_EQ(s()->inMessageType, tlsApplicationData);
        EXPECT_EQ(Bytes(s()->inMessage, s()->inMessage + s()->inMessageLength), Bytes({1, 2, 3}));
        // Both records are used up, so the end falls on a record boundary and counts as an ended
        // connection, not as truncation.
        EXPECT_EQ(readRecord(s(), 5), kTlsConnectionEnded);
    }
}

TEST_F(TlsOverMemory, FailedWriteSticksWithTheTransportReason) {
    connect();
    peer.writeResult = kNetConnectionGone;
    // The outgoing record is filled in by hand, so the only thing that can go wrong in writeRecord
    // is the transport's refusal.
    s()->outMessageType = tlsApplicationData;
    s()->outMessage[0] = 1;
    s()->outMessageLength = 1;
    EXPECT_FALSE(writeRecord(s()));
    EXPECT_TRUE(s()->failed);
    EXPECT_EQ(s()->lastError, tlsError::transport);
}

// Through the public interface: the handshake's ClientHello goes out through the transport and
// read() says only -1, while the reason stays inside.
TEST_F(TlsOverMemory, PublicReadFailsWithTheReasonKept) {
    const struct Case {
        const char* name;
        Bytes server;
        tlsError reason;
    } cases[] = {
        {"server silent, then gone", {}, tlsError::truncated},
        {"fatal alert for the hello", record(tlsAlert, {kTlsAlertFatal, tlsAlertHandshakeFailure}),
         tlsError::alertReceived},
        {"application data before the hello", record(tlsApplicationData, {1}), tlsError::unexpectedMessage},
        {"server hello of garbage", record(tlsHandshake, {tlsServerHello, 0, 0, 2, 9, 9}), tlsError::handshake},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer = MemoryPeer(c.server);
        connect();
        unsigned char out[64];
        EXPECT_EQ(ssl.read(out, sizeof out, 5), -1);
        EXPECT_EQ(s()->lastError, c.reason);
        // Guards the index 5 below, which is the first byte after the record header and holds the
        // handshake message type.
        ASSERT_GE(peer.fromClient.size(), 6u);
        EXPECT_EQ(peer.fromClient[0], tlsHandshake);
        EXPECT_EQ(peer.fromClient[5], tlsClientHello);
        // None of these servers gets as far as sending a certificate, so there is no verification
        // result to report.
        EXPECT_EQ(ssl.verifyResult(), SSL::kNotVerified);
    }
}

}  // namespace
