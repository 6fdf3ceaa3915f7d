// The HTTPS client of the profile look-up, over libcurl. Only https addresses are fetched (and
// followed on redirect), with certificate checks on; plain http is allowed to a loopback host
// so tests can stand in for the services. The proxy variables (https_proxy, no_proxy, ...)
// are honoured as libcurl reads them.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/error.hpp"

namespace velmora::server_files {

struct HttpOptions {
    std::string user_agent;
    // For the whole request: connecting, sending, waiting and reading; 0 for none.
    std::chrono::milliseconds timeout{15000};
    // For connecting alone; 0 leaves libcurl's own.
    std::chrono::milliseconds connect_timeout{0};
    // A transfer that receives nothing for this long fails; 0 for no such limit.
    std::chrono::seconds idle_timeout{0};
    // Extra request headers, each "Name: value".
    std::vector<std::string> headers{};
    std::size_t max_body = 10 * 1024 * 1024;
    // Extra trust anchors in PEM (tests); empty uses the system's store.
    std::string ca_file;
};

struct HttpReply {
    long status = 0;
    std::string body;
};

class HttpClient {
  public:
    explicit HttpClient(HttpOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // A GET; transport failures, refused addresses and bodies over the limit are errors.
    // Reply statuses of any value are returned as replies.
    [[nodiscard]] std::expected<HttpReply, core::Error> get(const std::string& url);

    // A POST of `body` (application/json), answered as get() answers.
    [[nodiscard]] std::expected<HttpReply, core::Error> post(const std::string& url,
                                                             const std::string& body);

    // A GET whose body goes to `sink` piece by piece as it arrives, only when the status is
    // 2xx (another status's body is dropped); gives the status. `sink` returns false to end
    // the transfer early, which is no failure. The body cap does not apply.
    using BodySink = std::function<bool(std::span<const std::byte>)>;
    [[nodiscard]] std::expected<long, core::Error> get_to(const std::string& url,
                                                          const BodySink& sink);

  private:
    [[nodiscard]] std::expected<HttpReply, core::Error> exchange(const std::string& url,
                                                                 const std::string* post_body);
    struct Handle;
    HttpOptions options_;
    std::unique_ptr<Handle> handle_;
};

// https, or http to 127.0.0.0/8, ::1 or localhost.
[[nodiscard]] bool is_allowed_service_url(std::string_view url);

}  // namespace velmora::server_files
