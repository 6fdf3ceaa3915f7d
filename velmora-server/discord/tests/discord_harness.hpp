// Test helpers of the Discord bridge: a webhook client that answers from a script and keeps
// what was posted.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/platform/clock.hpp"
#include "velmora/server/discord/webhook_client.hpp"

namespace velmora::server::discord::test {

// Plays the webhook for the tests. ScriptedClient answers each post with the next step of its
// script and records the request and its time; payload_of reads the JSON back out of a recorded
// message. Posts come from the bridge's thread while the test waits and reads, so the records are
// guarded by one mutex.
class ScriptedClient final : public WebhookClient {
  public:
    struct Step {
        std::optional<WebhookAnswer> answer;  // none: no answer, with `error`
        std::string error = "Timeout was reached";
    };

    explicit ScriptedClient(platform::Clock* clock = nullptr) : clock_(clock) {}

    std::optional<WebhookAnswer> post(const WebhookRequest& request, std::string& error) override {
        std::lock_guard lock(mutex_);
        requests.push_back(request);
        // Without a clock post_times stays empty, though the requests are still kept.
        if (clock_ != nullptr) times.push_back(clock_->now());
        // An empty script delivers everything, with a bare 204.
        Step step = script.empty() ? Step{WebhookAnswer{204, {}, {}}} : script.front();
        // The last step is never removed: a script of 500 and 204 answers 500 once and 204 from
        // then on.
        if (script.size() > 1) script.pop_front();
        changed_.notify_all();
        if (!step.answer) error = step.error;
        return step.answer;
    }

    void wait_for_posts(std::size_t n) {
        std::unique_lock lock(mutex_);
        // There is no time limit, so a post that never comes hangs the test instead of failing it.
        changed_.wait(lock, [&] { return requests.size() >= n; });
    }

    [[nodiscard]] std::vector<WebhookRequest> posted() {
        std::lock_guard lock(mutex_);
        // Returns a copy, so the test can read it after the lock is gone while more posts arrive.
        return requests;
    }
    [[nodiscard]] std::vector<platform::Clock::time_point> post_times() {
        std::lock_guard lock(mutex_);
        return times;
    }

    std::deque<Step> script;  // set before the client is used

  private:
    std::vector<WebhookRequest> requests;
    std::vector<platform::Clock::time_point> times;
    platform::Clock* clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

inline WebhookAnswer answer(long status, std::map<std::string, std::string> headers = {},
                            std::string body = {}) {
    return {status, std::move(headers), std::move(body)};
}

// The payload_json of a message, multipart or not.
inline nlohmann::json payload_of(const WebhookRequest& request) {
    if (request.content_type == "application/json") return nlohmann::json::parse(request.body);
    // The first blank line ends the headers of the first part, which build_message makes
    // payload_json. The JSON is dumped on one line with its newlines escaped, so the next line
    // break is its end.
    const auto start = request.body.find("\r\n\r\n") + 4;
    return nlohmann::json::parse(
        request.body.substr(start, request.body.find("\r\n", start) - start));
}

}  // namespace velmora::server::discord::test
