// The bridge's HTTPS client: one POST per message, the answer's status, the few headers the
// rate limits come in and the body. The webhook URL carries the webhook's secret token, so
// error texts never hold it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velmora::server::discord {

struct WebhookRequest {
    std::string url;
    std::string content_type;
    std::string body;
};

struct WebhookAnswer {
    long status = 0;
    std::map<std::string, std::string> headers;  // names in lower case; the first of each
    std::string body;
};

class WebhookClient {
  public:
    virtual ~WebhookClient() = default;
    // The answer, or the client's error text when none came.
    [[nodiscard]] virtual std::optional<WebhookAnswer> post(const WebhookRequest& request,
                                                            std::string& error) = 0;
};

struct CurlClientOptions {
    std::string user_agent = "velmora-server/0.1.0";
    // For connect, send and answer together.
    std::chrono::milliseconds timeout = std::chrono::seconds(20);
    // Tests only: lets the client post to http:// on a loopback address.
    bool allow_loopback_http = false;
};

// Over libcurl: https only (and loopback http when allowed), no redirects, the environment's
// proxy settings honoured.
[[nodiscard]] std::unique_ptr<WebhookClient> make_curl_webhook_client(
    CurlClientOptions options = {});

}  // namespace velmora::server::discord
