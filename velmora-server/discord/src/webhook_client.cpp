// Posting to a webhook over libcurl.
#include "velmora/server/discord/webhook_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace velmora::server::discord {
namespace {

// An answer body larger than this is not a webhook's; only a 429's "retry_after" is read.
constexpr std::size_t max_answer_body = 64 * 1024;

// Sends each message as one POST over a libcurl handle and gathers the answer's status, headers
// and body. The constructor runs libcurl's global setup once per process and makes the handle;
// post resets it and sets it up anew, and keep_body and keep_header fill the answer while the
// transfer runs. The handle is reused without a lock, so a client serves one thread at a time.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returns the full size even when bytes are dropped, because libcurl takes a smaller count as an
// error and aborts the transfer. With 65,000 bytes held, a chunk of 1,000 adds only 536.
std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const std::size_t n = size * count;
    body->append(data, std::min(n, max_answer_body - std::min(body->size(), max_answer_body)));
    return n;
}

// libcurl calls this once per header line, the status line and the closing blank line included;
// those without a colon are not stored.
std::size_t keep_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* headers = static_cast<std::map<std::string, std::string>*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) headers->clear();  // a new answer (after a 100 Continue)
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && headers->size() < 128) {
        std::string name(line.substr(0, colon));
        // Header names ignore case, so lower case lets lookups such as "retry-after" match however
        // the server writes them. The unsigned char matters: std::tolower is undefined for
        // negative values.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                                  value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        headers->try_emplace(std::move(name), value);
    }
    return size * count;
}

class CurlWebhookClient final : public WebhookClient {
  public:
    explicit CurlWebhookClient(CurlClientOptions options) : options_(std::move(options)) {
        init_curl_once();
        curl_ = curl_easy_init();
    }
    ~CurlWebhookClient() override {
        if (curl_ != nullptr) curl_easy_cleanup(curl_);
    }
    // A copy would clean up the same handle twice.
    CurlWebhookClient(const CurlWebhookClient&) = delete;
    CurlWebhookClient& operator=(const CurlWebhookClient&) = delete;

    std::optional<WebhookAnswer> post(const WebhookRequest& request, std::string& error) override {
        if (curl_ == nullptr) {
            error = "the HTTP client could not start";
            return std::nullopt;
        }
        const bool plain = request.url.starts_with("http://");
        // Checked before the header list is allocated, so this return has nothing to free.
        if (!request.url.starts_with("https://") && !(plain && options_.allow_loopback_http)) {
            error = "the webhook address is not https";
            return std::nullopt;
        }
        WebhookAnswer answer;
        const std::string content_type = "Content-Type: " + request.content_type;
        curl_slist* headers = curl_slist_append(nullptr, content_type.c_str());
        // A name with no value removes the header libcurl might add by itself, so a large body
        // isn't held back for a 100 Continue.
        headers = curl_slist_append(headers, "Expect:");
        // Clears the last request's options, whose pointers may no longer be valid, but keeps open
        // connections for reuse.
        curl_easy_reset(curl_);
        curl_easy_setopt(curl_, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(curl_, CURLOPT_POST, 1L);
        // libcurl doesn't copy the body, so the request must outlive the transfer. The size is
        // given below because a PNG holds zero bytes, which would otherwise end the data early.
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl_, CURLOPT_USERAGENT, options_.user_agent.c_str());
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
        // Keeps libcurl from using signals for timeouts, which is needed away from the main
        // thread.
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
        curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, keep_body);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer.body);
        curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, keep_header);
        curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &answer.headers);
        const CURLcode rc = curl_easy_perform(curl_);
        // The list is only borrowed by the handle, so it is freed after the transfer, on success
        // and on failure.
        curl_slist_free_all(headers);
        // This covers transport errors only; a 404 or 500 is still an answer and is returned with
        // its status.
        if (rc != CURLE_OK) {
            // libcurl's own text for the code: it never holds the address and its token.
            error = curl_easy_strerror(rc);
            return std::nullopt;
        }
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &answer.status);
        return answer;
    }

  private:
    CurlClientOptions options_;
    CURL* curl_ = nullptr;
};

}  // namespace

std::unique_ptr<WebhookClient> make_curl_webhook_client(CurlClientOptions options) {
    return std::make_unique<CurlWebhookClient>(std::move(options));
}

}  // namespace velmora::server::discord
