// Posting one batch of chat lines as one webhook message: the picture with the text as its
// description (or the text alone when no picture can be made), and the waits the webhook's
// answers ask for.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velmora/platform/clock.hpp"
#include "velmora/server/chat_image/chat_line.hpp"
#include "velmora/server/discord/webhook_client.hpp"

namespace velmora::server::discord {

inline constexpr std::string_view multipart_boundary = "velmora-discord-bridge-7f3a9c";

// Draws the lines as a PNG file, or nothing when it can't.
using ChatRenderer = std::function<std::optional<std::vector<std::uint8_t>>(
    const std::vector<chat_image::ChatLine>&)>;

struct PostOutcome {
    enum class Kind { delivered, failed, refused };
    Kind kind = Kind::delivered;
    std::string text;  // failed: why
    long status = 0;   // refused: the webhook's answer
};

// The message for `lines`: multipart with the picture when there is one, else JSON.
[[nodiscard]] WebhookRequest build_message(const std::string& url,
                                           const std::vector<chat_image::ChatLine>& lines,
                                           const std::optional<std::vector<std::uint8_t>>& png);

// Posts one batch. Sets `next_post_at` on every outcome but a refusal, and sleeps through the
// waits of up to three rate-limited answers on `clock`.
[[nodiscard]] PostOutcome post_batch(WebhookClient& client, const std::string& url,
                                     const std::vector<chat_image::ChatLine>& lines,
                                     const ChatRenderer& render,
                                     std::optional<platform::Clock::time_point>& next_post_at,
                                     platform::Clock& clock);

}  // namespace velmora::server::discord
