// The Discord bridge's thread.
#include "velmora/server/discord/discord_bridge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "velmora/platform/detached_thread.hpp"
#include "velmora/server/chat_image/chat_picture.hpp"
#include "velmora/server/discord/event_lines.hpp"
#include "velmora/server/discord/formatting_codes.hpp"

namespace velmora::server::discord {

// Tails the server's event log on its own thread, gathers the chat lines into batches and posts
// each batch to the webhook. start_discord_bridge fills a Shared, puts the cursor at the newest
// event and gives the thread its own reference. bridge_thread then loops until stopping is set or
// the webhook refuses a post. The atomics carry flags and progress between threads, while
// thread_done, under mutex, is what the destructor waits for.
struct DiscordBridge::Shared {
    std::shared_ptr<ServerState> state;
    server_launch::Discord settings;
    std::string webhook;  // trimmed
    DiscordOptions options;
    platform::Clock* clock = nullptr;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> seen{0};
    std::atomic<bool> ended{false};
    std::mutex mutex;
    std::condition_variable ended_changed;
    bool thread_done = false;  // guarded by mutex
};

namespace {

using namespace std::chrono_literals;
using Shared = DiscordBridge::Shared;

// The longest single wait for new events, so a batch that has come due is posted even when the log
// stays quiet.
constexpr auto follow_wait = 500ms;
// Counted from the batch's first line, not its latest, so steady chat can't put a post off.
constexpr auto batch_window = 2s;
constexpr std::size_t lines_per_batch = 20;

// Text of nothing but blanks gives an empty string, which start_discord_bridge takes as no webhook
// set.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1));
}

void bridge_thread(Shared& shared) {
    auto client =
        shared.options.make_client ? shared.options.make_client() : make_curl_webhook_client();
    // The font is parsed once and each character drawn once for the thread's life.
    std::optional<chat_image::ChatFont> font;
    chat_image::GlyphCache glyphs;
    // The font is loaded only when the options bring no renderer of their own.
    ChatRenderer render = shared.options.render;
    if (!render) {
        font.emplace(chat_image::ChatFont::load());
        render = [&](const std::vector<chat_image::ChatLine>& lines) {
            return chat_image::render_chat_png(lines, *font, glyphs);
        };
    }
    auto& events = shared.state->events();
    auto& clock = *shared.clock;
    std::uint64_t cursor = shared.seen.load();
    const auto& wanted_types = shared.settings.events;
    const EventLog::TypePredicate wanted = [&](std::string_view type) {
        return std::find(wanted_types.begin(), wanted_types.end(), type) != wanted_types.end();
    };
    std::vector<chat_image::ChatLine> batch;
    std::uint32_t skipped = 0;
    bool batch_open = false;
    platform::Clock::time_point batch_started{};
    std::optional<platform::Clock::time_point> next_post_at;
    while (!shared.stopping.load()) {
        EventLog::Page page;
        {
            // The same lock covers the wait and the read, as the log is shared with the threads
            // that push events. The wait has no condition: waking early or on the timeout just
            // gives a page that may be empty.
            std::unique_lock lock(events.mutex);
            clock.wait_until(events.pushed, lock, clock.now() + follow_wait);
            page = events.events_since(cursor, wanted);
        }
        cursor = page.next;
        for (const auto& event : page.events) {
            auto line = event_line(event);
            if (!line) continue;
            // The window opens with the first event that yields a line; events without one don't
            // start it.
            if (!batch_open) {
                batch_open = true;
                batch_started = clock.now();
            }
            // Lines past the limit are only counted: 25 lines keep the first 20 and leave skipped
            // at 5.
            if (batch.size() >= lines_per_batch)
                ++skipped;
            else
                batch.push_back(std::move(*line));
        }
        // Stored after the page's lines are in the batch, so whoever sees an id reached here knows
        // its line has been taken in.
        shared.seen.store(cursor);
        const auto now = clock.now();
        // While a pause asked for by the last post still runs, the batch stays open and goes on
        // taking or counting lines.
        if (!batch_open || now - batch_started < batch_window ||
            (next_post_at && now < *next_post_at))
            continue;
        if (skipped > 0)
            batch.push_back({{fmt::format("({} more lines skipped)", skipped), grey, false}});
        // Blocks this thread, rate-limit sleeps included. Events pushed meanwhile stay in the log
        // and are read from the cursor afterwards.
        const auto outcome =
            post_batch(*client, shared.webhook, batch, render, next_post_at, clock);
        // A failed batch is logged and then cleared below like a delivered one; it isn't posted
        // again.
        if (outcome.kind == PostOutcome::Kind::failed)
            shared.state->log("WARN", "Discord: " + outcome.text);
        if (outcome.kind == PostOutcome::Kind::refused) {
            shared.state->log(
                "WARN",
                fmt::format("Discord: the webhook answered {}; posting stops until a restart",
                            outcome.status));
            // Set only on a refusal, after the log line is written; an ordinary stop leaves it
            // false.
            shared.ended.store(true);
            return;
        }
        batch.clear();
        skipped = 0;
        batch_open = false;
    }
}

}  // namespace

// Returns only once the thread is done. The loop looks at stopping between rounds, so a post under
// way runs to its end first, and lines still waiting in a batch are dropped.
DiscordBridge::~DiscordBridge() {
    if (!shared_) return;
    shared_->stopping.store(true);
    {
        // Taken so the thread is either waiting (and woken) or will see the flag.
        std::lock_guard lock(shared_->state->events().mutex);
    }
    shared_->state->events().pushed.notify_all();
    std::unique_lock lock(shared_->mutex);
    shared_->ended_changed.wait(lock, [&] { return shared_->thread_done; });
}

std::uint64_t DiscordBridge::seen() const {
    return shared_->seen.load();
}

bool DiscordBridge::ended() const {
    return shared_->ended.load();
}

std::unique_ptr<DiscordBridge> start_discord_bridge(std::shared_ptr<ServerState> state,
                                                    server_launch::Discord settings,
                                                    DiscordOptions options) {
    auto webhook = trimmed(settings.webhook);
    if (!settings.enabled || webhook.empty()) return nullptr;
    auto shared = std::make_shared<Shared>();
    // Read before the moves below, which leave state empty.
    shared->clock = options.clock != nullptr ? options.clock : &state->clock();
    shared->state = std::move(state);
    shared->settings = std::move(settings);
    shared->webhook = std::move(webhook);
    shared->options = std::move(options);
    {
        // Taken before the thread runs: what happened before the start is never posted.
        std::lock_guard lock(shared->state->events().mutex);
        shared->seen.store(shared->state->events().last_id());
    }
    // The lambda's copy of shared keeps the state alive for as long as the thread runs.
    // thread_done is set after bridge_thread has returned by either way out, so a bridge that
    // ended on a refusal can still be destroyed without waiting.
    auto started = platform::start_detached_thread("discord", 512 * 1024, [shared] {
        bridge_thread(*shared);
        std::lock_guard lock(shared->mutex);
        shared->thread_done = true;
        shared->ended_changed.notify_all();
    });
    if (!started) {
        // Left to us: without its thread the bridge is off, and the server runs on.
        shared->state->log("WARN", "Discord: the bridge could not start");
        return nullptr;
    }
    std::unique_ptr<DiscordBridge> bridge(new DiscordBridge());
    bridge->shared_ = std::move(shared);
    return bridge;
}

}  // namespace velmora::server::discord
