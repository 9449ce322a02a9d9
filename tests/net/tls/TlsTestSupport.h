#pragma once
// Support of the TLS tests: the test PKI made by openssl at test time (tests/net/tls/
// make-test-pki.sh), and peers on 127.0.0.1: `openssl s_server` and small scripted servers.
#include <functional>
#include <string>
#include <vector>

namespace tlstest {

// The folder of the test certificates, made once per test program (removed at exit).
const std::string& pkiDir();
std::string pkiPath(const std::string& name);
std::vector<unsigned char> readFile(const std::string& path);

// Reads a child's output from `fd` until a whole line holding `marker` (such as "PORT "), for at
// most `timeoutSeconds`; returns the rest of that line after the marker, empty on time-out or at
// the end of the output.
std::string readMarkedLine(int fd, const std::string& marker, int timeoutSeconds = 60);

// `openssl s_server -WWW` serving the PKI folder on `address` (127.0.0.1, or "[::1]"; a port of
// the system's choice), for at most `lifetimeSeconds`; stopped (killed and reaped) by the
// destructor.
class OpensslServer {
public:
    OpensslServer(const std::string& certificateCase, const std::vector<std::string>& extraArguments,
                  int lifetimeSeconds = 30, const std::string& address = "127.0.0.1");
    ~OpensslServer();
    OpensslServer(const OpensslServer&) = delete;
    OpensslServer& operator=(const OpensslServer&) = delete;
    bool running() const { return port_ > 0; }
    int port() const { return port_; }

private:
    int pid_ = -1;
    int port_ = 0;
};

// A listener on 127.0.0.1 (::1 with ipv6) whose one accepted connection is handed to `script` on
// its own thread (a scripted, possibly malformed server); port() is 0 when it cannot listen. The
// destructor joins it.
class ScriptedServer {
public:
    explicit ScriptedServer(std::function<void(int socket)> script, bool ipv6 = false);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    struct Thread;
    Thread* thread_ = nullptr;
};

// Reads an HTTP/1.0 response to "GET /<path>" over a TLS connection to host:port; returns the
// bytes received until the end, and the last read result in *status (0 at a clean end).
std::vector<unsigned char> fetch(int port, const std::string& path, int* status,
                                 unsigned* verifyFlags = nullptr, const std::string& host = "localhost");

}  // namespace tlstest
