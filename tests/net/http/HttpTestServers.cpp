/*
 * Starts and stops the server processes the HTTP tests talk to. ChildProcess forks a command and
 * holds its pipes; ScriptedHttpServer learns its port from the child's output, while NginxServer
 * picks two ports, writes a configuration and waits until both accept. Every failed step returns
 * early from the constructor, so callers must check running() before using a server. The remaining
 * functions make and read file contents.
 */
#include "net/http/HttpTestServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "net/tls/TlsTestSupport.h"
#include "support/Eventually.h"
#include "support/LoopbackListener.h"
#include "support/TestData.h"

namespace httptest {
namespace {

bool accepts(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return ok;
}

bool waitUntilAccepting(int port, int seconds) {
    return fulgortest::eventually([port] { return accepts(port); }, std::chrono::seconds(seconds));
}

std::string nginxConfig(const std::string& dir, const std::string& www, int httpPort, int httpsPort,
                        const std::string& extraLocations, const std::string& sslCiphers) {
    const std::string pki = tlstest::pkiDir();
    const std::string http = "http://127.0.0.1:" + std::to_string(httpPort);
    const std::string https = "https://localhost:" + std::to_string(httpsPort);
    std::ostringstream c;
    // Without daemon mode and a master process, nginx stays one foreground process, so the signal
    // sent through timeout ends it and the pid file names the process that serves. The temporary
    // paths all lie under dir, which keeps nginx away from its built-in locations.
    c << "master_process off;\ndaemon off;\nworker_processes 1;\n"
      << "error_log " << dir << "/error.log;\npid " << dir << "/nginx.pid;\n"
      << "events { worker_connections 256; }\n"
      << "http {\n  access_log off;\n  default_type application/octet-stream;\n"
      << "  sendfile on;\n  tcp_nopush on;\n"
      << "  client_body_temp_path " << dir << "/body;\n  proxy_temp_path " << dir << "/proxy;\n"
      << "  fastcgi_temp_path " << dir << "/fastcgi;\n  uwsgi_temp_path " << dir << "/uwsgi;\n"
      << "  scgi_temp_path " << dir << "/scgi;\n"
      << "  server {\n    listen 127.0.0.1:" << httpPort << ";\n    listen 127.0.0.1:" << httpsPort << " ssl;\n"
      << "    server_name localhost;\n    root " << www << ";\n"
      << "    ssl_certificate " << pki << "/good-chain.pem;\n    ssl_certificate_key " << pki << "/good.key;\n"
      << "    ssl_protocols TLSv1.2;\n    ssl_ciphers " << sslCiphers << ";\n"
      << "    ssl_prefer_server_ciphers on;\n"
      << "    absolute_redirect off;\n"
      << "    location = /r3 { return 302 /r2; }\n    location = /r2 { return 301 r1; }\n"
      << "    location = /r1 { return 307 /data.bin; }\n"
      << "    location = /to-https { return 302 " << https << "/data.bin; }\n"
      << "    location = /to-http { return 302 " << http << "/data.bin; }\n"
      << "    location = /secure-r { return 308 " << https << "/r3; }\n"
      << extraLocations << "\n"
      << "  }\n}\n";
    return c.str();
}

}  // namespace

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::start(const std::vector<std::string>& argv, bool wantOutput) {
    int in[2];
    int out[2] = {-1, -1};
    if (pipe(in) != 0) return false;
    if (wantOutput && pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(wantOutput ? out[1] : devNull, 1);
        dup2(devNull, 2);
        // The child must not keep the write end of its own standard input, or closing input_ in
        // the parent would never show up as end of file.
        close(in[1]);
        if (wantOutput) close(out[0]);
        std::vector<char*> args;
        // execvp wants writable strings, so the pointers refer to this copy, which must not change
        // once they are taken.
        std::vector<std::string> copy = argv;
        for (std::string& a : copy) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails; _exit leaves without running the exit handlers inherited
        // from the test program.
        _exit(127);
    }
    close(in[0]);
    input_ = in[1];
    if (wantOutput) {
        close(out[1]);
        output_ = out[0];
    }
    // After a failed fork pid_ is -1, and the pipe ends stored above stay open until stop().
    return pid_ > 0;
}

// Can be called repeatedly: the descriptors and pid_ are reset, so a second call does nothing.
// waitpid blocks until the child has ended, which leaves no zombie behind.
void ChildProcess::stop() {
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    input_ = output_ = -1;
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

ScriptedHttpServer::ScriptedHttpServer(int lifetimeSeconds) {
    // The script gets the lifetime itself and timeout is the backstop five seconds later: 120 for
    // the script means 125 for timeout.
    const std::string script = fulgortest::sourceDir() + "/tests/net/http/scripted_http_server.py";
    if (!process_.start({"timeout", std::to_string(lifetimeSeconds + 5), "python3", script, "--lifetime",
                         std::to_string(lifetimeSeconds)},
                        true))
        return;
    // If no port line arrives the text is empty, atoi gives 0 and running() stays false.
    port_ = std::atoi(tlstest::readMarkedLine(process_.output(), "PORT ").c_str());
}

NginxServer::NginxServer(int lifetimeSeconds, const std::string& extraLocations, const std::string& sslCiphers) {
    // Also removed when the test program ends, for servers that live until then.
    dir_ = fulgortest::makeTempDir("nginx");
    if (dir_.empty()) return;
    www_ = dir_ + "/www";
    if (mkdir(www_.c_str(), 0755) != 0) return;
    httpPort_ = fulgortest::closedLoopbackPort();
    httpsPort_ = fulgortest::closedLoopbackPort();
    while (httpsPort_ == httpPort_) httpsPort_ = fulgortest::closedLoopbackPort();
    // The temporary stream is destroyed at the end of this statement, so the configuration is
    // flushed and closed before nginx starts.
    std::ofstream(dir_ + "/nginx.conf") << nginxConfig(dir_, www_, httpPort_, httpsPort_, extraLocations, sslCiphers);
    // nginx lives in /usr/sbin, which a user's PATH may lack.
    const std::string program = access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : "nginx";
    if (!process_.start({"timeout", std::to_string(lifetimeSeconds), program, "-p", dir_, "-c", dir_ + "/nginx.conf",
                         "-e", dir_ + "/error.log"},
                        false))
        return;
    // Each port gets up to 60 seconds, and the https port is only tried once the http port has
    // accepted.
    running_ = waitUntilAccepting(httpPort_, 60) && waitUntilAccepting(httpsPort_, 60);
}

// A missing or empty pid file reads as an empty string, which atoi turns into 0 and this method
// into -1.
int NginxServer::serverPid() const {
    const std::string text = readWholeFile(dir_ + "/nginx.pid");
    const int pid = std::atoi(text.c_str());
    return pid > 0 ? pid : -1;
}

NginxServer::~NginxServer() {
    // Stopped here explicitly because members are destroyed after this body: nginx would otherwise
    // still be running while its folder is removed.
    process_.stop();
    if (!dir_.empty()) (void)std::system(("rm -rf '" + dir_ + "'").c_str());
}

std::string rootCertificatePath() { return tlstest::pkiPath("roots.pem"); }

std::string patternBytes(size_t n) {
    std::string bytes(n, '\0');
    // Byte 0 is 3, byte 1 is 10 and byte 36 is 255; byte 37 would be 262 and wraps to 6.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return bytes;
}

bool writePatternFile(const std::string& path, size_t n) {
    std::ofstream file(path, std::ios::binary);
    const std::string bytes = patternBytes(n);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

std::string readWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace httptest
