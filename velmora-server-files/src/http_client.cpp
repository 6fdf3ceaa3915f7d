// The HTTPS client over libcurl.
#include "velmora/server_files/http_client.hpp"

#include <mutex>
#include <new>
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

// Returns nothing when the text does not parse. With flags 0 libcurl guesses no scheme, so
// "example.com/x" fails here rather than turning into an http address.
std::optional<UrlParts> split_url(std::string_view url) {
    CURLU* u = curl_url();
    if (u == nullptr) return std::nullopt;
    std::optional<UrlParts> parts;
    const std::string text(url);
    if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        // An IPv6 host comes back with its brackets, which is the form is_loopback_host compares
        // against.
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK)
            parts = UrlParts{scheme, host};
        // libcurl allocates both strings, so they go back through curl_free once copied into
        // parts. A part that was not fetched is still null, which curl_free accepts.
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
    // A body of exactly the limit is accepted. With a limit of 10 and 8 bytes held, a piece of 2
    // is appended and a piece of 3 ends the transfer.
    if (sink->body.size() + n > sink->limit) {
        // Lets exchange tell this stop from other write errors, which carry the same libcurl code.
        sink->too_large = true;
        return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
    }
    sink->body.append(data, n);
    return n;
}

struct Stream {
    CURL* curl;
    const HttpClient::BodySink* sink;
    // Set only when the caller's sink returned false, so get_to can treat that stop as a normal
    // end.
    bool stopped = false;
};

std::size_t write_stream(char* data, std::size_t size, std::size_t count, void* user) {
    auto* stream = static_cast<Stream*>(user);
    const std::size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(stream->curl, CURLINFO_RESPONSE_CODE, &status);
    // Returning n claims the bytes as consumed, so the transfer runs to its end and get_to can
    // still report the status.
    if (status < 200 || status > 299) return n;  // an error page: dropped
    if (!(*stream->sink)(std::span(reinterpret_cast<const std::byte*>(data), n))) {
        stream->stopped = true;
        return 0;
    }
    return n;
}

// The options every request shares; `headers` must outlive the transfer.
void set_common_options(CURL* c, const HttpOptions& options, const std::string& url,
                        const std::optional<UrlParts>& parts, curl_slist* headers) {
    // libcurl copies string options such as this one, unlike the header list, which it only points
    // to.
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Makes GET the default. exchange sets its POST options after this call, since setting HTTPGET
    // later would turn the request back into a GET.
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for its timeouts, which is needed in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    // Covers the whole transfer, body included; libcurl takes 0 as no limit.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    if (options.connect_timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options.connect_timeout.count()));
    if (options.idle_timeout.count() > 0) {
        // Less than one byte a second over the whole span: the peer has stalled.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(options.idle_timeout.count()));
    }
    if (headers != nullptr) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate names the requested host.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Redirects stay on https; a loopback test address may not be left for another host.
    const bool plain_loopback = parts && parts->scheme == "http";
    // For plain http no redirect is followed, so a 3xx answer reaches the caller as the reply
    // itself.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, plain_loopback ? 0L : 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, plain_loopback ? "http" : "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
}

// Owns the list for one request. With no headers the list stays null and set_common_options leaves
// the option unset.
struct HeaderList {
    curl_slist* list = nullptr;
    explicit HeaderList(const std::vector<std::string>& headers) {
        for (const auto& header : headers) {
            // On failure append returns null and leaves the old list as it was, so the result is
            // checked before it replaces the list.
            curl_slist* grown = curl_slist_append(list, header.c_str());
            if (grown == nullptr) throw std::bad_alloc();
            list = grown;
        }
    }
    ~HeaderList() { curl_slist_free_all(list); }
    // A copy would free the same list twice.
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
};

}  // namespace

// https is accepted for any host and http only for loopback. exchange and get_to both ask this
// before they touch the handle's options.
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
    // Must come before curl_easy_init, which would otherwise run the global setup itself, outside
    // the once flag.
    init_curl_once();
    // May yield null. The constructor does not report that; each request checks for it and returns
    // an error.
    handle_->curl = curl_easy_init();
}

// Defaulted here because Handle is a complete type at this point, which deleting it through
// std::unique_ptr requires.
HttpClient::~HttpClient() = default;

std::expected<HttpReply, core::Error> HttpClient::get(const std::string& url) {
    return exchange(url, nullptr);
}

std::expected<HttpReply, core::Error> HttpClient::post(const std::string& url,
                                                       const std::string& body) {
    return exchange(url, &body);
}

// Shared by get and post; a null post_body means GET, while an empty one is still a POST. Any HTTP
// status counts as a reply, so a 404 is returned with its body and only transfer failures become
// errors. The one handle is reused, so requests on a client must not overlap.
std::expected<HttpReply, core::Error> HttpClient::exchange(const std::string& url,
                                                           const std::string* post_body) {
    CURL* c = handle_->curl;
    if (c == nullptr) return std::unexpected(core::Error("could not start the HTTP client"));
    if (!is_allowed_service_url(url))
        return std::unexpected(
            core::Error(fmt::format("refusing to fetch {}: only https addresses are used", url)));
    const auto parts = split_url(url);
    Sink sink{{}, options_.max_body};
    // A copy, so the JSON content type added for a POST does not stay in the client's options.
    auto header_lines = options_.headers;
    if (post_body != nullptr) header_lines.emplace_back("Content-Type: application/json");
    const HeaderList headers(header_lines);
    // Drops the options of the previous request, including pointers to its sink and headers, but
    // keeps open connections for reuse.
    curl_easy_reset(c);
    set_common_options(c, options_, url, parts, headers.list);
    if (post_body != nullptr) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl does not copy this buffer; the caller's string has to stay unchanged until the
        // transfer ends. The explicit size below lets the body hold zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, post_body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(post_body->size()));
    }
    // Rejects a reply early when its declared length is over the limit. write_body still counts,
    // because a reply may come without a length.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_body));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

    const CURLcode rc = curl_easy_perform(c);
    // Checked before the general failure, as the stop made by write_body would otherwise read as a
    // plain write error.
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

namespace velmora::server_files {

// Streams the body to the sink instead of holding it, so max_body does not apply here. The sink
// sees bytes of 2xx answers only and may already have received some when an error is returned, so
// the caller has to discard a partial result.
std::expected<long, core::Error> HttpClient::get_to(const std::string& url, const BodySink& sink) {
    CURL* c = handle_->curl;
    if (c == nullptr) return std::unexpected(core::Error("could not start the HTTP client"));
    if (!is_allowed_service_url(url))
        return std::unexpected(
            core::Error(fmt::format("refusing to fetch {}: only https addresses are used", url)));
    Stream stream{c, &sink};
    const HeaderList headers(options_.headers);
    curl_easy_reset(c);
    set_common_options(c, options_, url, split_url(url), headers.list);
    // Pieces of up to 64 KiB: fewer calls into the sink for a large download.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 64L * 1024);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_stream);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &stream);
    const CURLcode rc = curl_easy_perform(c);
    // A stop asked for by the sink is no failure: the status is returned as for a complete
    // download.
    if (rc != CURLE_OK && !(stream.stopped && rc == CURLE_WRITE_ERROR))
        return std::unexpected(core::Error(curl_easy_strerror(rc)));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

}  // namespace velmora::server_files
