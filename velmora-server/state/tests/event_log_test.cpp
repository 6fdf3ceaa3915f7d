// The event log and the log ring: running ids and line numbers across the 2000-entry bound,
// pages after a position, the type predicate, and followers woken by a push.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "velmora/server/event_log.hpp"
#include "velmora/server/log_ring.hpp"

namespace velmora::server {
namespace {

std::vector<std::uint64_t> ids(const std::vector<Event>& events) {
    std::vector<std::uint64_t> out;
    for (const auto& event : events) out.push_back(event.at("id").get<std::uint64_t>());
    return out;
}

EventLog::Page page(const EventLog& log, std::uint64_t since) {
    std::lock_guard lock(log.mutex);
    return log.events_since(since);
}

TEST(EventLog, starts_empty_and_numbers_from_one) {
    EventLog log;
    auto empty = page(log, 0);
    EXPECT_EQ(empty.next, 0u);
    EXPECT_TRUE(empty.events.empty());

    log.push("chat", {{"id", 77}, {"type", "forged"}, {"text", "hi"}});
    log.push("saved", nullptr);
    log.push("odd", nlohmann::json::array({1, 2}));
    const auto all = page(log, 0);
    ASSERT_EQ(all.events.size(), 3u);
    EXPECT_EQ(all.events[0], (nlohmann::json{{"id", 1}, {"type", "chat"}, {"text", "hi"}}));
    EXPECT_EQ(all.events[1], (nlohmann::json{{"id", 2}, {"type", "saved"}}));
    EXPECT_EQ(all.events[2], (nlohmann::json{{"id", 3}, {"type", "odd"}, {"value", {1, 2}}}));
    EXPECT_EQ(all.next, 3u);
}

TEST(EventLog, keeps_the_last_2000_and_pages_after_a_position) {
    EventLog log;
    for (int i = 0; i < 2500; ++i) log.push("log", {{"line", std::to_string(i)}});

    const auto all = page(log, 0);
    ASSERT_EQ(all.events.size(), 2000u);
    EXPECT_EQ(all.events.front().at("id"), 501);
    EXPECT_EQ(all.events.back().at("id"), 2500);
    EXPECT_EQ(all.next, 2500u);

    const struct {
        std::uint64_t since;
        std::vector<std::uint64_t> expected;
    } cases[] = {{2498, {2499, 2500}}, {2500, {}}, {3000, {}}, {499, {}}};
    for (const auto& c : cases) {
        const auto got = page(log, c.since);
        EXPECT_EQ(got.next, 2500u) << c.since;
        if (c.since == 499) {
            EXPECT_EQ(got.events.size(), 2000u)
                << "an old position starts at the oldest held event";
        } else {
            EXPECT_EQ(ids(got.events), c.expected) << c.since;
        }
    }
}

TEST(EventLog, log_lines_among_other_events_keep_their_text_across_the_bound) {
    // Every third event is a chat, the others log lines, pushed in pairs and alone by turns;
    // the expected event of each id is built the same way.
    const auto expected = [](std::uint64_t id) {
        if (id % 3 == 0) return nlohmann::json{{"id", id}, {"type", "chat"}, {"n", id}};
        return nlohmann::json{{"id", id}, {"type", "log"}, {"line", "line " + std::to_string(id)}};
    };
    const auto text = [](std::uint64_t id) { return "line " + std::to_string(id); };
    EventLog log;
    for (std::uint64_t id = 1; id <= 2601;) {
        if (id % 3 == 0) {
            log.push("chat", {{"n", id}});
            ++id;
        } else if (id % 6 == 1) {
            const std::string first = text(id), second = text(id + 1);
            const std::string_view both[] = {first, second};
            log.push_log_lines(both);
            id += 2;
        } else {
            log.push_log_line(text(id));
            ++id;
        }
    }

    const auto all = page(log, 0);
    ASSERT_EQ(all.events.size(), 2000u);
    for (std::size_t i = 0; i < all.events.size(); ++i)
        ASSERT_EQ(all.events[i], expected(602 + i)) << i;
    EXPECT_EQ(page(log, 2598).events,
              (std::vector<Event>{expected(2599), expected(2600), expected(2601)}));
}

TEST(EventLog, predicate_sees_the_type_or_an_empty_text) {
    EventLog log;
    log.push("chat");
    log.push("death");
    log.push("join");
    std::vector<std::string> seen;
    std::lock_guard lock(log.mutex);
    const auto got = log.events_since(0, [&](std::string_view type) {
        seen.emplace_back(type);
        return type == "chat" || type == "join";
    });
    EXPECT_EQ(ids(got.events), (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(seen, (std::vector<std::string>{"chat", "death", "join"}));
    EXPECT_EQ(event_type(nlohmann::json{{"type", 5}}), "");
    EXPECT_EQ(event_type(nlohmann::json::array()), "");
}

TEST(EventLog, a_push_wakes_a_follower) {
    EventLog log;
    std::uint64_t seen = 0;
    std::thread follower([&] {
        std::unique_lock lock(log.mutex);
        log.pushed.wait(lock, [&] { return log.last_id() > 0; });
        seen = log.events_since(0).events.at(0).at("id").get<std::uint64_t>();
    });
    log.push("phase", {{"phase", "running"}});
    follower.join();
    EXPECT_EQ(seen, 1u);
}

TEST(LogRing, numbers_lines_from_the_start_of_the_process) {
    LogRing ring;
    {
        std::lock_guard lock(ring.mutex);
        EXPECT_EQ(ring.lines_since(0).next, 0u);
    }
    for (int i = 1; i <= 2001; ++i) ring.append("line " + std::to_string(i));
    std::lock_guard lock(ring.mutex);
    const auto all = ring.lines_since(0);
    ASSERT_EQ(all.lines.size(), 2000u);
    EXPECT_EQ(all.lines.front(), "line 2");
    EXPECT_EQ(all.lines.back(), "line 2001");
    EXPECT_EQ(all.next, 2001u);
    EXPECT_TRUE(ring.lines_since(2001).lines.empty());
    EXPECT_TRUE(ring.lines_since(5000).lines.empty());
    EXPECT_EQ(ring.lines_since(1999).lines, (std::vector<std::string>{"line 2000", "line 2001"}));
}

}  // namespace
}  // namespace velmora::server
