/*
 * Supplies the TLS tests with certificates, servers and a small client. The PKI folder is made on
 * first use and shared by whatever asks for pkiDir() afterwards. OpensslServer runs s_server as a
 * child process inside that folder, whereas ScriptedServer hands one accepted connection to a
 * callback on its own thread. The fetch function makes a single GET through Fulgor::SSL and
 * reports how the reading ended.
 */
#include "net/tls/TlsTestSupport.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "net/tls/SSL.h"
#include "support/LoopbackListener.h"
#include "support/TestData.h"

namespace tlstest {
namespace {

struct Pki {
    std::string dir;
    Pki() {
        dir = fulgortest::makeTempDir("tls");
        if (dir.empty()) std::abort();
        const std::string command =
            "bash '" + fulgortest::sourceDir() + "/tests/net/tls/make-test-pki.sh' '" + dir + "' >/dev/null";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "making the test PKI failed\n");
        // A served file of 100000 bytes that are not text.
        FILE* file = std::fopen((dir + "/data.bin").c_str(), "wb");
        // The i >> 8 term shifts the pattern every 256 bytes, which would otherwise repeat: byte 0
        // is 0, byte 256 is 1. Misplaced blocks therefore show up in a comparison.
        for (int i = 0; file && i < 100000; ++i) std::fputc((i * 7919 + (i >> 8)) & 0xFF, file);
        if (file) std::fclose(file);
    }
};

}  // namespace

const std::string& pkiDir() {
    // Built by the first caller, and the language guarantees that concurrent first calls construct
    // it only once.
    static Pki pki;
    return pki.dir;
}

std::string pkiPath(const std::string& name) { return pkiDir() + "/" + name; }

std::string readMarkedLine(int fd, const std::string& marker, int timeoutSeconds) {
    std::string text;
    // Each round waits at most 100 ms, so 5 seconds means 50 rounds; a round that receives data
    // uses up one as well.
    for (int waited = 0; waited < timeoutSeconds * 10; ++waited) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0) continue;
        char chunk[256];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        // End of file or a read error before the line is complete gives an empty string, the same
        // as running out of time.
        if (got <= 0) return {};
        text.append(chunk, static_cast<size_t>(got));
        const size_t at = text.find(marker);
        // The line may come in pieces, so text keeps growing until a newline follows the marker.
        // For "PORT 8080\n" and the marker "PORT ", at is 0 and end is 9, which leaves the four
        // characters "8080".
        const size_t end = at == std::string::npos ? at : text.find('\n', at);
        if (end != std::string::npos) return text.substr(at + marker.size(), end - at - marker.size());
    }
    return {};
}

std::vector<unsigned char> readFile(const std::string& path) {
    std::vector<unsigned char> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return bytes;
    // An int, so that a byte of 0xFF stays distinct from EOF.
    int c = 0;
    while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(file);
    return bytes;
}

OpensslServer::OpensslServer(const std::string& certificateCase, const std::vector<std::string>& extraArguments,
                             int lifetimeSeconds, const std::string& address) {
    const std::string dir = pkiDir();
    // Port 0 lets the system choose a free port, which is read back from the ACCEPT line below.
    std::vector<std::string> arguments = {"timeout", std::to_string(lifetimeSeconds), "openssl", "s_server",
                                          "-accept", address + ":0", "-WWW", "-cert", certificateCase + ".pem",
                                          "-cert_chain", certificateCase + "-chain.pem", "-key",
                                          certificateCase + ".key"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        // The certificate arguments are relative names and -WWW serves files from the current
        // folder, so the child must move into the PKI folder before it starts openssl.
        if (chdir(dir.c_str()) != 0) _exit(127);
        dup2(out[1], 1);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 2);
        close(out[0]);
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // With the parent's write end closed, a child that dies early causes end of file, and
    // readMarkedLine returns at once instead of waiting out its time.
    close(out[1]);
    // s_server says "ACCEPT host:port" once it listens.
    const std::string accepted = pid_ > 0 ? readMarkedLine(out[0], "ACCEPT ") : std::string();
    // The last colon is the one before the port, also for an IPv6 address that contains colons
    // itself. Without one, port_ is 0.
    const size_t colon = accepted.rfind(':');
    port_ = colon == std::string::npos ? 0 : std::atoi(accepted.c_str() + colon + 1);
    close(out[0]);
}

OpensslServer::~OpensslServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

struct ScriptedServer::Thread {
    std::thread thread;
};

ScriptedServer::ScriptedServer(std::function<void(int)> script, bool ipv6) {
    fulgortest::LoopbackListener listening = ipv6 ? fulgortest::LoopbackListener(fulgortest::LoopbackListener::Ipv6{}, 4)
                                                  : fulgortest::LoopbackListener(4);
    if (listening.port == 0) return;
    port_ = listening.port;
    // Takes the descriptor over from the local listener, so the destructor has to close it.
    listener_ = listening.release();
    thread_ = new Thread;
    // The thread captures copies of the descriptor and the script and so never touches the object
    // itself.
    const int listener = listener_;
    thread_->thread = std::thread([listener, script] {
        pollfd entry{listener, POLLIN, 0};
        // Gives up after 10 seconds without a client, so the join in the destructor doesn't wait
        // forever when a test never connects.
        if (poll(&entry, 1, 10000) <= 0) return;
        const int connection = accept(listener, nullptr, nullptr);
        if (connection < 0) return;
        timeval limit{10, 0};
        setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        script(connection);
        close(connection);
    });
}

ScriptedServer::~ScriptedServer() {
    if (thread_) {
        // Joined before the listener is closed, because the thread may still be polling or
        // accepting on it.
        thread_->thread.join();
        delete thread_;
    }
    if (listener_ >= 0) close(listener_);
}

std::vector<unsigned char> fetch(int port, const std::string& path, int* status, unsigned* verifyFlags,
                                 const std::string& host) {
    std::vector<unsigned char> received;
    Fulgor::SSL ssl;
    *status = -9999;
    // A failed connection leaves the status at -9999 and verifyFlags untouched.
    if (!ssl.connect(host.c_str(), port, 5)) return received;
    const std::string request = "GET /" + path + " HTTP/1.0\r\n\r\n";
    const int sent = ssl.write(reinterpret_cast<const unsigned char*>(request.data()), static_cast<int>(request.size()), 5);
    // Read before the result of the write is checked, so the flags are reported even when sending
    // fails.
    if (verifyFlags) *verifyFlags = ssl.verifyResult();
    if (sent != static_cast<int>(request.size())) {
        *status = sent;
        return received;
    }
    unsigned char buffer[4096];
    for (;;) {
        const int got = ssl.read(buffer, sizeof buffer, 5);
        // The last read result becomes the status. Under HTTP/1.0 the server closes after its
        // answer, so reading to the end collects all of it, response headers included.
        if (got <= 0) {
            *status = got;
            break;
        }
        received.insert(received.end(), buffer, buffer + got);
    }
    return received;
}

}  // namespace tlstest
