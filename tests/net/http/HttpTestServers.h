#pragma once
// Peers of the HTTP client's tests and benchmark, on 127.0.0.1 and bounded in time: nginx over
// http and https (the test PKI's "good" certificate for localhost, whose root the client is
// given as its only trust anchor), and a scripted python server for malformed answers.
#include <string>
#include <vector>

namespace httptest {

// A child process whose standard input is a pipe held by this object (closing it stops the
// scripted server) and which runs under `timeout`. The destructor stops and reaps it.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Starts argv; when wantOutput, the child's standard output is readable through output().
    bool start(const std::vector<std::string>& argv, bool wantOutput);
    void stop();
    int output() const { return output_; }

private:
    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

// scripted_http_server.py (see its paths there).
class ScriptedHttpServer {
public:
    explicit ScriptedHttpServer(int lifetimeSeconds = 120);
    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    ChildProcess process_;
    int port_ = 0;
};

// nginx serving wwwDir() on an http and an https port of 127.0.0.1, with a few redirect
// locations:
//   /r3 -> /r2 -> /r1 -> /data.bin (relative), /to-https -> https /data.bin,
//   /to-http (on https) -> http /data.bin, /secure-r -> https /r3.
// extraLocations is added to the server block as it stands (for instance throttled folders:
// "location /slow/ { limit_rate 16k; }"); sslCiphers is the server's suite list in its order of
// preference.
inline constexpr const char* kNginxDefaultCiphers = "AES128-SHA256:AES256-SHA256:AES128-SHA:AES256-SHA";
class NginxServer {
public:
    explicit NginxServer(int lifetimeSeconds = 300, const std::string& extraLocations = std::string(),
                         const std::string& sslCiphers = kNginxDefaultCiphers);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;
    bool running() const { return running_; }
    std::string httpUrl(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(httpPort_) + path;
    }
    std::string httpsUrl(const std::string& path) const {
        return "https://localhost:" + std::to_string(httpsPort_) + path;
    }
    // The served folder (files written there before a request are served).
    const std::string& wwwDir() const { return www_; }
    int httpPort() const { return httpPort_; }
    int httpsPort() const { return httpsPort_; }
    // The server's process id (from its pid file), or -1.
    int serverPid() const;

private:
    ChildProcess process_;
    std::string dir_;
    std::string www_;
    int httpPort_ = 0;
    int httpsPort_ = 0;
    bool running_ = false;
};

// The test root certificate (trust anchors file) that nginx's certificate chains to.
std::string rootCertificatePath();
// Writes n bytes of a fixed pattern (byte i = (i * 7 + 3) & 255, as the scripted server's).
bool writePatternFile(const std::string& path, size_t n);
std::string patternBytes(size_t n);
std::string readWholeFile(const std::string& path);

}  // namespace httptest
