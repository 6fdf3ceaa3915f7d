// A loopback stand-in for the discovery document and the profile service: a tiny HTTP/1.1
// server on 127.0.0.1 answering each request from a script and recording what it was sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct StubReply {
    int status = 200;
    std::string body;
    bool hold = false;  // never answer; the client's time limit must end the request
};

struct StubRequest {
    std::string path;
    std::string user_agent;
};

class ProfileServiceStub {
  public:
    // The socket is bound and listening before the constructor returns, so url() works at once and
    // early connections wait in the backlog.
    explicit ProfileServiceStub(std::function<StubReply(const std::string& path)> script)
        : script_(std::move(script)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port, which getsockname reads back below.
        addr.sin_port = 0;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    // The order matters. The flag releases a held reply, the shutdown wakes a blocked accept, and
    // the join comes before the members used by the thread are destroyed.
    ~ProfileServiceStub() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }

    [[nodiscard]] std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Returns a copy made under the lock, as the serving thread may be appending.
    [[nodiscard]] std::vector<StubRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    // Takes one connection at a time, so a held reply delays the next client until its own client
    // has closed.
    void serve() {
        for (;;) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            handle(fd);
            ::close(fd);
        }
    }

    void handle(int fd) {
        std::string head;
        char buf[4096];
        // The header may arrive in pieces. Reading stops once the blank line is in, and a request
        // body is not waited for.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            head.append(buf, static_cast<std::size_t>(n));
        }
        StubRequest request;
        const auto sp1 = head.find(' ');
        const auto sp2 = head.find(' ', sp1 + 1);
        // For "GET /x HTTP/1.1" the blanks are at 3 and 6, giving two characters from position 4.
        request.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
        const auto ua = head.find("User-Agent: ");
        if (ua != std::string::npos)
            request.user_agent = head.substr(ua + 12, head.find("\r\n", ua) - ua - 12);
        {
            std::lock_guard lock(mutex_);
            // Recorded before the reply goes out, so a client holding its answer finds its request
            // in the list.
            requests_.push_back(request);
        }
        const StubReply reply = script_(request.path);
        if (reply.hold) {
            // Wait until the client gives up (its recv sees the close) or the stub stops.
            std::unique_lock lock(mutex_);
            while (!stopping_) {
                lock.unlock();
                char probe;
                // Without blocking, 0 means the client has closed, while -1 mostly means nothing
                // has arrived yet, so only 0 ends the wait.
                const ssize_t n = ::recv(fd, &probe, 1, MSG_DONTWAIT);
                lock.lock();
                if (n == 0) return;
                wake_.wait_for(lock, std::chrono::milliseconds(20));
            }
            return;
        }
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) +
                          " X\r\nContent-Length: " + std::to_string(reply.body.size()) +
                          "\r\nConnection: close\r\n\r\n" + reply.body;
        std::size_t sent = 0;
        while (sent < out.size()) {
            // MSG_NOSIGNAL turns a client that hung up early into an error return instead of a
            // signal that ends the test process.
            const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    std::function<StubReply(const std::string&)> script_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<StubRequest> requests_;
};
