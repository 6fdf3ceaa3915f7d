// The events page, server-sent event framing and following streams.
#include "velmora/server/api/event_stream.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "velmora/server/api/event_fan_out.hpp"
#include "velmora/server/api/sse.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::api {
namespace {

using json = nlohmann::json;
using velmora::testing::ManualClock;

// A client end that another thread writes to: the test waits for what it expects.
class CollectingStream final : public http::ByteStream {
  public:
    // Reports zero bytes and leaves the span untouched, since these tests look only at what the
    // stream writes.
    std::expected<std::size_t, std::error_code> read_some(std::span<std::uint8_t>) override {
        return 0;
    }
    // Runs on the streaming thread. The failure flag is read under the same lock that guards the
    // text, so once fail_writes() has returned nothing more is appended. The notify wakes
    // wait_for() to search the longer text.
    std::expected<void, std::error_code> write_all(std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        if (fail_writes_) return std::unexpected(std::make_error_code(std::errc::broken_pipe));
        text_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        changed_.notify_all();
        return {};
    }
    // Polled from the streaming thread while the test thread sets the flag, which is why gone_ is
    // atomic.
    bool peer_gone() override { return gone_.load(); }

    // Waits (a few seconds at most) until the text written so far holds `part`.
    bool wait_for(std::string_view part) {
        // The predicate is tested before the first sleep, so text that arrived earlier counts at
        // once. It searches everything collected so far, so a part that was split over two writes
        // is still found. On timeout the result is false.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return text_.find(part) != std::string::npos; });
    }
    // Returns a copy made under the lock, so the caller can search it while the other thread goes
    // on appending.
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void fail_writes() {
        std::lock_guard lock(mutex_);
        fail_writes_ = true;
    }
    std::atomic<bool> gone_{false};

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    bool fail_writes_ = false;
};

// The state is given a raw pointer to the clock. Members are destroyed in reverse order, so this
// reference to the state is dropped before the clock and the directory go away.
struct Fixture {
    velmora::testing::TempDir dir;
    ManualClock clock;
    std::shared_ptr<ServerState> state;

    Fixture() {
        ServerState::Options options;
        options.clock = &clock;
        options.print = [](std::string_view) {};
        state = ServerState::create(dir.path(), std::nullopt, options);
    }

    // Sends no event-stream Accept header unless the caller adds one, so the route must answer
    // with a complete JSON body and no stream.
    json page(std::string query, std::vector<std::pair<std::string, std::string>> headers = {}) {
        http::HttpRequest request{
            "GET", "/api/v1/events", std::move(query), std::move(headers), {}};
        auto response = events_route(state, request);
        EXPECT_EQ(response.status, 200);
        EXPECT_FALSE(response.stream);
        return json::parse(response.body);
    }
};

// Keeps the page's order, so comparing the result with a list also checks that events come oldest
// first.
std::vector<std::uint64_t> ids(const json& page) {
    std::vector<std::uint64_t> out;
    for (const auto& e : page["events"]) out.push_back(e["id"].get<std::uint64_t>());
    return out;
}

std::vector<std::string> types(const json& page) {
    std::vector<std::string> out;
    for (const auto& e : page["events"]) out.push_back(e["type"].get<std::string>());
    return out;
}

TEST(EventPage, FindsTheEventsAfterAPosition) {
    Fixture f;
    EXPECT_EQ(f.page("").dump(), R"({"events":[],"next":0})");
    // Ids start at 1, so the event pushed with n = i gets id i + 1, and the last one gets 2500.
    for (int i = 0; i < 2500; ++i) f.state->events().push(i % 2 ? "chat" : "join", json{{"n", i}});

    // A page holds at most the newest 2000 events here: 2500 - 2000 + 1 = 501 is the first id,
    // although the request asked for everything after 0.
    const auto all = f.page("since=0");
    EXPECT_EQ(all["next"], 2500);
    ASSERT_EQ(all["events"].size(), 2000u);
    EXPECT_EQ(all["events"].front()["id"], 501);
    EXPECT_EQ(all["events"].back()["id"], 2500);

    struct Case {
        std::string query;
        std::vector<std::pair<std::string, std::string>> headers;
        std::vector<std::uint64_t> ids;
    };
    // A position yields the ids strictly above it. One past the end, such as 3000, gives no events
    // and still reports 2500 as next. Header names match in any case, but the query key does not:
    // "Since" is passed over and the first exact "since" is used.
    const Case cases[] = {
        {"since=2498", {}, {2499, 2500}},
        {"since=+2499", {}, {2500}},
        {"since=2500", {}, {}},
        {"since=3000", {}, {}},
        {"", {{"last-event-id", "2499"}}, {2500}},
        {"", {{"Last-Event-ID", "2499"}, {"Last-Event-ID", "1"}}, {2500}},
        // The query wins over the header, even when it is malformed (then it starts at 0).
        {"since=2499", {{"Last-Event-ID", "1"}}, {2500}},
        {"Since=2499&since=2498&since=1", {}, {2499, 2500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto p = f.page(c.query, c.headers);
        EXPECT_EQ(ids(p), c.ids);
        EXPECT_EQ(p["next"], 2500);
    }
    // The malformed query is not replaced by the header: falling back to 2499 would have given one
    // event instead of 2000.
    EXPECT_EQ(f.page("since=abc", {{"Last-Event-ID", "2499"}})["events"].size(), 2000u);
}

TEST(EventPage, FiltersByExactTypeNames) {
    Fixture f;
    // These get ids 1 to 6, so since=3 leaves log, Chat and chat, of which the filter "chat" keeps
    // the last.
    for (const char* type : {"chat", "death", "join", "log", "Chat", "chat"})
        f.state->events().push(type);
    struct Case {
        const char* query;
        std::vector<std::string> types;
    };
    // List entries are not trimmed, so " death" matches nothing whether its space is encoded or
    // raw. A present but empty list selects no events, while an unrelated key such as "typesx"
    // leaves the page unfiltered.
    const Case cases[] = {
        {"types=chat,death", {"chat", "death", "chat"}},
        {"types=chat,%20death", {"chat", "chat"}},
        {"types=chat, death", {"chat", "chat"}},
        {"types=Chat", {"Chat"}},
        {"types=death,", {"death"}},
        {"types=", {}},
        {"since=3&types=chat", {"chat"}},
        {"typesx=chat", {"chat", "death", "join", "log", "Chat", "chat"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(types(f.page(c.query)), c.types);
    }
}

TEST(SseFraming, OneBlockPerEventAndNoForgedLines) {
    const json events[] = {
        json::parse(R"({"id": 7, "type": "chat", "text": "hi\nthere", "name": "Ann"})"),
        json::parse(R"({"id": 8, "type": "evil\r\nevent: forged\ndata: x"})"),
        json::parse(R"({"id": 9})"),
    };
    // A raw line break in a type would start a new field, so the event line drops CR and LF and
    // the forged text stays on one line. The data line keeps them as JSON escapes. An event
    // without a type still gets its event line, left empty.
    EXPECT_EQ(sse_events(events),
              "id: 7\nevent: chat\ndata: "
              "{\"id\":7,\"name\":\"Ann\",\"text\":\"hi\\nthere\",\"type\":\"chat\"}\n\n"
              "id: 8\nevent: evilevent: forgeddata: x\n"
              "data: {\"id\":8,\"type\":\"evil\\r\\nevent: forged\\ndata: x\"}\n\n"
              "id: 9\nevent: \ndata: {\"id\":9}\n\n");
}

// Runs one streaming response on its own thread. The thread uses `out` and `stop` by address, so
// the object must stay in place and the thread must be joined before the members are destroyed.
struct StreamRun {
    Fixture& f;
    CollectingStream out;
    std::atomic<bool> stop{false};
    std::thread thread;

    StreamRun(Fixture& fixture, std::string query,
              std::vector<std::pair<std::string, std::string>> headers = {})
        : f(fixture) {
        // Asks for a stream by naming text/event-stream second in the list, so the route has to
        // look past the first media type.
        headers.emplace_back("Accept", "application/json, text/event-stream");
        http::HttpRequest request{
            "GET", "/api/v1/events", std::move(query), std::move(headers), {}};
        auto response = events_route(f.state, request, EventStreamOptions{nullptr, &stop});
        EXPECT_EQ(response.content_type, "text/event-stream");
        EXPECT_TRUE(response.body.empty());
        // The response is moved into the closure, which keeps its stream callable alive for as
        // long as the thread runs.
        thread = std::thread([this, r = std::move(response)]() mutable { r.stream(out); });
    }
    // The flag must be set before the join, or a stream with a live client would never return. The
    // join also needs a joinable thread, so a test that joins by itself has to put another one in
    // place.
    ~StreamRun() {
        stop = true;
        thread.join();
    }
};

TEST(EventStream, ReplaysFromLastEventIdThenFollowsPushes) {
    Fixture f;
    for (int i = 1; i <= 12; ++i) f.state->events().push("join", json{{"n", i}});
    // Position 10 leaves 11 and 12 to replay out of the 12 events already held.
    StreamRun run(f, "types=join,leave", {{"Last-Event-ID", "10"}});
    ASSERT_TRUE(run.out.wait_for("id: 12\n"));
    EXPECT_EQ(run.out.text().find("id: 10\n"), std::string::npos);
    EXPECT_EQ(run.out.text().substr(0, 7), "id: 11\n");

    f.state->events().push("chat");
    f.state->events().push("leave", json{{"name", "Ann"}});
    // An event that is not an object is kept, and the stream lives on past it.
    f.state->events().push("leave", json::array({1, 2}));
    // The chat event took id 13 and the two leaves 14 and 15. Blocks arrive in id order, so once
    // 15 is here the checks on 14 and 13 cannot be too early. The array is wrapped under "value"
    // to make room for id and type.
    ASSERT_TRUE(run.out.wait_for(
        "id: 15\nevent: leave\ndata: {\"id\":15,\"type\":\"leave\",\"value\":[1,2]}\n\n"));
    EXPECT_NE(
        run.out.text().find(
            "id: 14\nevent: leave\ndata: {\"id\":14,\"name\":\"Ann\",\"type\":\"leave\"}\n\n"),
        std::string::npos);
    EXPECT_EQ(run.out.text().find("id: 13"), std::string::npos);
}

TEST(EventStream, StartsAtThePresentAndKeepsAQuietStreamAlive) {
    Fixture f;
    f.state->events().push("old");
    // Unlike the page, which falls back to 0, a stream without a usable position skips "old" (id
    // 1). The next push may come before the thread has run, so the start position has to be fixed
    // while events_route is called.
    StreamRun run(f, "since=x");  // malformed: no position, so only what comes next
    // Nothing before the next push, then one block for it.
    f.state->events().push("new");
    ASSERT_TRUE(run.out.wait_for("id: 2\n"));
    EXPECT_EQ(run.out.text().substr(0, 6), "id: 2\n");

    // Quiet for 15 seconds: one keep-alive comment.
    f.clock.advance(std::chrono::seconds(14));
    // Writing an event restarts the quiet period. Another 14 seconds makes 28 in total but 14
    // since this one, so no keep-alive is due until one second more.
    f.state->events().push("tick");
    ASSERT_TRUE(run.out.wait_for("id: 3\n"));
    f.clock.advance(std::chrono::seconds(14));
    // Real time for the streaming thread to write a keep-alive too early; the manual clock does
    // not move meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(run.out.text().find(sse_keep_alive), std::string::npos);
    f.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(run.out.wait_for(sse_keep_alive));
}

TEST(EventStream, EndsWhenTheClientGoesOrAWriteFails) {
    Fixture f;
    {
        // A position from an earlier process: nothing at first, then the events from now on.
        for (int i = 0; i < 3; ++i) f.state->events().push("x");
        // The last id is 3, so 99 lies in the future. Waiting for id 100 would lose "y", which
        // gets id 4.
        auto run = std::make_unique<StreamRun>(f, "since=99");
        f.state->events().push("y");
        ASSERT_TRUE(run->out.wait_for("id: 4\n"));
        run->out.gone_ = true;
        run->thread.join();  // returns on its own: the client left
        // The destructor joins again, and joining a thread that was already joined throws, so an
        // empty one takes its place.
        run->thread = std::thread([] {});
    }
    {
        auto run = std::make_unique<StreamRun>(f, "");
        // Here the client still counts as present and `stop` is unset, so the failed write of "z"
        // is what lets the join return.
        run->out.fail_writes();
        f.state->events().push("z");
        run->thread.join();
        run->thread = std::thread([] {});
    }
}

TEST(EventFanOut, MirrorsTheHeldEventsByIdAndSharesTheirBlocks) {
    Fixture f;
    for (int i = 1; i <= 2500; ++i) f.state->events().push(i % 2 == 0 ? "chat" : "join");
    EventFanOut mirror(f.state, f.clock);
    // Must exist before the batches are read, because the mirror formats blocks only while
    // somebody follows.
    const EventFanOut::Following following(mirror);
    // The mirror catches up in the background, so early batches may stop short of 2500. The
    // bounded retry turns a stuck mirror into a failure instead of a hang.
    const auto batch_after = [&](std::uint64_t since, EventFanOut::TypeWanted wanted) {
        for (int tries = 0; tries < 2000; ++tries) {
            auto batch = mirror.wait_after(since, f.clock.now() + std::chrono::seconds(1), wanted);
            if (batch.next == 2500) return batch;
        }
        ADD_FAILURE() << "the mirror never caught up";
        return EventFanOut::Batch{};
    };
    const auto chat_only = [](std::string_view type) { return type == "chat"; };
    struct Case {
        std::uint64_t since;
        EventFanOut::TypeWanted wanted;
        std::size_t count;
        std::string first;  // the first block's id line
    };
    // Even ids are chat, so after 1000 the chat blocks run from 1002 to 2500: (2500 - 1002) / 2 +
    // 1 = 750. The batch still ends at next 2500 when the filter leaves events out.
    const Case cases[] = {
        {0, nullptr, 2000, "id: 501\n"},  // older than the oldest held: from the oldest on
        {2498, nullptr, 2, "id: 2499\n"},     {2498, chat_only, 1, "id: 2500\n"},
        {1000, chat_only, 750, "id: 1002\n"}, {2500, nullptr, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.since);
        const auto batch = batch_after(c.since, c.wanted);
        ASSERT_EQ(batch.blocks.size(), c.count);
        if (c.count > 0) {
            EXPECT_TRUE(batch.blocks.front()->starts_with(c.first));
        }
    }
    // Every follower is handed the same formatted block, not a copy of its own.
    EXPECT_EQ(batch_after(2499, nullptr).blocks.front(), batch_after(2499, nullptr).blocks.front());
    EXPECT_EQ(*batch_after(2499, nullptr).blocks.front(),
              "id: 2500\nevent: chat\ndata: {\"id\":2500,\"type\":\"chat\"}\n\n");
}

TEST(EventFanOut, FormatsNothingUntilSomebodyFollowsThenCatchesUp) {
    Fixture f;
    for (int i = 1; i <= 10; ++i) f.state->events().push("chat");
    EventFanOut mirror(f.state, f.clock);
    // The mirror has gone round several times with nobody following.
    const int seen = f.clock.waits();
    while (f.clock.waits() < seen + 10) std::this_thread::yield();
    // Ten events are held, yet next is 0: nothing was mirrored without a follower.
    EXPECT_EQ(mirror.wait_after(0, f.clock.now(), nullptr).next, 0U);

    const EventFanOut::Following following(mirror);
    // Every call asks from 0 again, so the batch that reaches 10 holds all ten blocks and not just
    // the latest part.
    EventFanOut::Batch batch;
    while (batch.next != 10) batch = mirror.wait_after(0, f.clock.now(), nullptr);
    EXPECT_EQ(batch.blocks.size(), 10U);
}

}  // namespace
}  // namespace velmora::server::api
