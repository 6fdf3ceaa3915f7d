// Building webhook messages and reading the webhook's answers.
#include "velmora/server/discord/webhook_post.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "velmora/server/discord/discord_text.hpp"
#include "velmora/server/discord/event_lines.hpp"

namespace velmora::server::discord {
namespace {

using namespace std::chrono_literals;

// Builds the webhook message for a batch and turns the answer into an outcome and the time of the
// next post. post_batch draws and builds once, then sends the same request again while it is rate
// limited; the wait helpers read how long to pause from the answer. next_post_at belongs to the
// caller, which holds back its next batch until then.
constexpr auto pause_after_post = 2s;
constexpr auto pause_after_unreachable = 10s;
constexpr double longest_wait_seconds = 60.0;
constexpr int attempts_while_limited = 3;

// The whole value must be a finite number: "1.5" gives 1.5, while "1.5s" or a date gives nothing.
std::optional<double> seconds_text(const WebhookAnswer& answer, const std::string& header) {
    const auto at = answer.headers.find(header);
    if (at == answer.headers.end()) return std::nullopt;
    std::string text = at->second;
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Keeps waits between 2 and 60 seconds: 0.3 becomes 2 and 90 becomes 60.
std::chrono::nanoseconds wait_of(double seconds) {
    const double clamped = std::max(std::clamp(seconds, 0.0, longest_wait_seconds), 2.0);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(clamped * 1e9));
}

// The reset time counts only once the remaining count is exactly "0"; otherwise the usual pause is
// enough.
std::chrono::nanoseconds wait_after_delivery(const WebhookAnswer& answer) {
    const auto remaining = answer.headers.find("x-ratelimit-remaining");
    if (remaining == answer.headers.end() || remaining->second != "0") return pause_after_post;
    return wait_of(seconds_text(answer, "x-ratelimit-reset-after").value_or(2.0));
}

std::chrono::nanoseconds wait_after_limit(const WebhookAnswer& answer) {
    // The false makes bad JSON come back as a discarded value instead of throwing; it is no
    // object, so the header is tried next.
    const auto body = nlohmann::json::parse(answer.body, nullptr, false);
    if (body.is_object())
        if (const auto at = body.find("retry_after"); at != body.end() && at->is_number())
            return wait_of(at->get<double>());
    return wait_of(seconds_text(answer, "retry-after").value_or(2.0));
}

// Bytes that aren't valid UTF-8 are replaced; the default handler would throw.
std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

WebhookRequest build_message(const std::string& url, const std::vector<chat_image::ChatLine>& lines,
                             const std::optional<std::vector<std::uint8_t>>& png) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += plain_text(lines[i]);
    }
    // With an empty parse list Discord notifies nobody, whatever mentions the text holds.
    nlohmann::json payload{{"allowed_mentions", {{"parse", nlohmann::json::array()}}}};
    if (!png) {
        // Cut after escaping, so the added backslashes count too, and the result stays under
        // Discord's limit of 2000 characters.
        payload["content"] = truncate_chars(escape_for_discord(text, true), 1900);
        return {url, "application/json", dump(payload)};
    }
    // The id 0 ties this entry to the part named files[0] below. The description isn't shown as
    // markdown, so no backslashes are added.
    payload["attachments"] = nlohmann::json::array(
        {{{"description", truncate_chars(escape_for_discord(text, false), 1000)},
          {"filename", "chat.png"},
          {"id", 0}}});
    const std::string boundary(multipart_boundary);
    std::string body;
    body.reserve(png->size() + 512 + text.size());
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"payload_json\"\r\n";
    body += "Content-Type: application/json\r\n\r\n";
    body += dump(payload) + "\r\n";
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"files[0]\"; filename=\"chat.png\"\r\n";
    body += "Content-Type: image/png\r\n\r\n";
    body.append(png->begin(), png->end());
    // The line break before the boundary belongs to the delimiter, not to the picture.
    body += "\r\n--" + boundary + "--\r\n";
    return {url, "multipart/form-data; boundary=" + boundary, std::move(body)};
}

PostOutcome post_batch(WebhookClient& client, const std::string& url,
                       const std::vector<chat_image::ChatLine>& lines, const ChatRenderer& render,
                       std::optional<platform::Clock::time_point>& next_post_at,
                       platform::Clock& clock) {
    // Built once, outside the loop, so a retry doesn't draw the picture again. No renderer, or no
    // picture from it, gives the JSON form.
    const auto request = build_message(url, lines, render ? render(lines) : std::nullopt);
    for (int attempt = 1;; ++attempt) {
        std::string error;
        const auto answer = client.post(request, error);
        const auto now = clock.now();
        // Without an answer there is no second try here; the longer pause holds back the next
        // batch instead.
        if (!answer) {
            next_post_at = now + pause_after_unreachable;
            return {PostOutcome::Kind::failed, fmt::format("Discord can't be reached ({})", error)};
        }
        if (answer->status < 400) {
            next_post_at = now + wait_after_delivery(*answer);
            return {PostOutcome::Kind::delivered, {}};
        }
        if (answer->status == 429) {
            const auto wait = wait_after_limit(*answer);
            next_post_at = now + wait;
            // The third limited answer is slept through as well, so next_post_at has already come
            // when the failure is returned.
            clock.sleep_until(now + wait);
            if (attempt < attempts_while_limited) continue;
            return {PostOutcome::Kind::failed, "rate limited three times; these lines are dropped"};
        }
        // next_post_at is left alone, as the bridge posts nothing more after a refusal.
        if (answer->status == 401 || answer->status == 403 || answer->status == 404)
            return {PostOutcome::Kind::refused, {}, answer->status};
        next_post_at = now + pause_after_post;
        return {PostOutcome::Kind::failed, fmt::format("the webhook answered {}", answer->status)};
    }
}

}  // namespace velmora::server::discord
