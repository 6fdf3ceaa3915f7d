// The HTTPS client of the profile look-up, over libcurl. Only https addresses are fetched (and
// followed on redirect), with certificate checks on; plain http is allowed to a loopback host
// so tests can stand in for the services. The proxy variables (https_proxy, no_proxy, ...)
// are honoured as libcurl reads them.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"

namespace velmora::server_files {

struct HttpOptions {
    std::string user_agent;
    // For the whole request: connecting, sending, waiting and reading.
    std::chrono::milliseconds timeout{15000};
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

  private:
    struct Handle;
    HttpOptions options_;
    std::unique_ptr<Handle> handle_;
};

// https, or http to 127.0.0.0/8, ::1 or localhost.
[[nodiscard]] bool is_allowed_service_url(std::string_view url);

}  // namespace velmora::server_files
