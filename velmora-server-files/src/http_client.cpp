// The HTTPS client over libcurl.
#include "velmora/server_files/http_client.hpp"

#include <mutex>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>

namespace velmora::server_files {

namespace {

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

std::optional<UrlParts> split_url(std::string_view url) {
    CURLU* u = curl_url();
    if (u == nullptr) return std::nullopt;
    std::optional<UrlParts> parts;
    const std::string text(url);
    if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK)
            parts = UrlParts{scheme, host};
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(u);
    return parts;
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    if (host.starts_with("127.")) {
        int dots = 0;
        for (char c : host) {
            if (c == '.')
                ++dots;
            else if (c < '0' || c > '9')
                return false;
        }
        return dots == 3;
    }
    return false;
}

struct Sink {
    std::string body;
    std::size_t limit;
    bool too_large = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (sink->body.size() + n > sink->limit) {
        sink->too_large = true;
        return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
    }
    sink->body.append(data, n);
    return n;
}

}  // namespace

bool is_allowed_service_url(std::string_view url) {
    auto parts = split_url(url);
    if (!parts) return false;
    if (parts->scheme == "https") return true;
    return parts->scheme == "http" && is_loopback_host(parts->host);
}

struct HttpClient::Handle {
    CURL* curl = nullptr;
    ~Handle() {
        if (curl != nullptr) curl_easy_cleanup(curl);
    }
};

HttpClient::HttpClient(HttpOptions options)
    : options_(std::move(options)), handle_(std::make_unique<Handle>()) {
    init_curl_once();
    handle_->curl = curl_easy_init();
}

HttpClient::~HttpClient() = default;

std::expected<HttpReply, core::Error> HttpClient::get(const std::string& url) {
    CURL* c = handle_->curl;
    if (c == nullptr) return std::unexpected(core::Error("could not start the HTTP client"));
    if (!is_allowed_service_url(url))
        return std::unexpected(
            core::Error(fmt::format("refusing to fetch {}: only https addresses are used", url)));
    const auto parts = split_url(url);
    Sink sink{{}, options_.max_body};
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_body));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Redirects stay on https; a loopback test address may not be left for another host.
    const bool plain_loopback = parts && parts->scheme == "http";
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, plain_loopback ? 0L : 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, plain_loopback ? "http" : "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    if (!options_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file.c_str());

    const CURLcode rc = curl_easy_perform(c);
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
        return std::unexpected(core::Error(
            fmt::format("{}: the reply is larger than {} bytes", url, options_.max_body)));
    if (rc != CURLE_OK)
        return std::unexpected(core::Error(fmt::format("{}: {}", url, curl_easy_strerror(rc))));
    HttpReply reply;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(sink.body);
    return reply;
}

}  // namespace velmora::server_files
