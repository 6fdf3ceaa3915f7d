// A real TLS peer for the look-up's certificate checks: `openssl s_server -WWW` serving files
// from a folder on a loopback port, started in the background and stopped with the test.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

class OpensslHttpsServer {
  public:
    // Serves `root` with the given certificate and key; ready() tells whether it came up.
    OpensslHttpsServer(const std::filesystem::path& root, const std::filesystem::path& cert,
                       const std::filesystem::path& key) {
        port_ = free_port();
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            if (::chdir(root.c_str()) != 0) ::_exit(127);
            const std::string port = std::to_string(port_);
            ::execlp("openssl", "openssl", "s_server", "-WWW", "-accept", port.c_str(), "-cert",
                     cert.c_str(), "-key", key.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // s_server prints ACCEPT once it listens; reading blocks until then or until it dies.
        std::string seen;
        char c;
        while (seen.find("ACCEPT") == std::string::npos && ::read(out[0], &c, 1) == 1)
            seen.push_back(c);
        ready_ = seen.find("ACCEPT") != std::string::npos;
        out_ = out[0];
    }

    ~OpensslHttpsServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] int port() const { return port_; }

  private:
    static int free_port() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(fd);
        return ntohs(addr.sin_port);
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    bool ready_ = false;
};
