// A control API that a test scripts: it holds the folder's instance lock as a running server
// does, writes api.json, records every request's exact bytes and answers each with the raw
// reply a test's route gives (or with nothing, holding the connection until it stops).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "velmora/platform/joinable_thread.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/server/supervisor/instance_lock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::testing {

struct RecordedRequest {
    std::string bytes;   // exactly as received
    std::string method;  // the request line's words
    std::string target;
    std::string body;
};

// The raw text of a reply: a status line, one header, a blank line and the body.
inline std::string http_reply(int status, std::string_view body) {
    return fmt::format("HTTP/1.1 {} X\r\nContent-Type: application/json\r\n\r\n{}", status, body);
}

class FakeControlApi {
  public:
    // The raw reply for one request; none holds the connection open without answering.
    using Route = std::function<std::optional<std::string>(const RecordedRequest&)>;

    explicit FakeControlApi(const std::filesystem::path& folder, std::string token = "secret",
                            bool write_api_file = true)
        : lock_(supervisor::InstanceLock::try_acquire(folder)) {
        listener_ =
            *platform::Listener::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0));
        address_ = *listener_.local_address();
        if (write_api_file) {
            ::velmora::testing::write_file(folder / ".velmora" / "api.json",
                                           fmt::format(R"({{"address":"{}","pid":1,"token":"{}"}})",
                                                       address_.to_string(), token));
        }
        thread_ = *platform::start_joinable_thread("fake-api", [this] { serve(); });
    }
    ~FakeControlApi() {
        stopping_ = true;
        (void)platform::Socket::connect(address_, std::chrono::seconds(5));
        thread_.join();
    }
    FakeControlApi(const FakeControlApi&) = delete;
    FakeControlApi& operator=(const FakeControlApi&) = delete;

    void route(Route route) {
        std::lock_guard lock(mutex_);
        route_ = std::move(route);
    }
    // Every request gets this reply.
    void answer(std::string raw) {
        route([raw = std::move(raw)](const RecordedRequest&) { return raw; });
    }
    [[nodiscard]] std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    [[nodiscard]] const platform::SocketAddress& address() const { return address_; }
    // Lets go of the instance lock, as a server that ended does.
    void release_lock() { lock_ = std::unexpected(core::Error("released")); }

  private:
    void serve() {
        std::vector<platform::Socket> held;
        while (true) {
            auto socket = listener_.accept();
            if (stopping_) return;
            if (!socket) continue;
            auto request = read_request(*socket);
            std::optional<std::string> reply;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
                reply = route_ ? route_(request) : http_reply(200, "{}");
            }
            if (!reply) {
                held.push_back(std::move(*socket));
                continue;
            }
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(reply->data());
            std::span<const std::uint8_t> rest(bytes, reply->size());
            while (!rest.empty()) {
                const auto sent = socket->send(rest);
                if (!sent || *sent == 0) break;
                rest = rest.subspan(*sent);
            }
        }
    }

    static RecordedRequest read_request(platform::Socket& socket) {
        RecordedRequest request;
        std::uint8_t buffer[4096];
        std::size_t head_end = std::string::npos;
        std::size_t length = 0;
        while (true) {
            if (head_end == std::string::npos) {
                head_end = request.bytes.find("\r\n\r\n");
                if (head_end != std::string::npos) {
                    const auto at = request.bytes.find("Content-Length: ");
                    if (at != std::string::npos && at < head_end)
                        length = std::stoul(request.bytes.substr(at + 16));
                }
            }
            if (head_end != std::string::npos && request.bytes.size() >= head_end + 4 + length)
                break;
            const auto got = socket.receive(buffer);
            if (!got || *got == 0) break;
            request.bytes.append(reinterpret_cast<const char*>(buffer), *got);
        }
        const auto first_blank = request.bytes.find(' ');
        const auto second_blank = request.bytes.find(' ', first_blank + 1);
        request.method = request.bytes.substr(0, first_blank);
        if (first_blank != std::string::npos)
            request.target = request.bytes.substr(first_blank + 1, second_blank - first_blank - 1);
        if (head_end != std::string::npos) request.body = request.bytes.substr(head_end + 4);
        return request;
    }

    std::expected<supervisor::InstanceLock, core::Error> lock_;
    platform::Listener listener_;
    platform::SocketAddress address_;
    std::thread thread_;
    std::atomic<bool> stopping_ = false;
    mutable std::mutex mutex_;
    Route route_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace velmora::server::testing
