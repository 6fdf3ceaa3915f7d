// Notifications as management clients receive them: the message forms, the events follower
// against a scripted engine (what it asks, what it records, what it notifies and in which
// order), the status heartbeat on a hand-driven clock, and changing the heartbeat interval.
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velmora/server/management/events_follower.hpp"
#include "velmora/server/management/management_clients.hpp"
#include "velmora/server/management/notifications.hpp"
#include "velmora/server_launch/settings.hpp"
#include "velmora/server_launch/settings_template.hpp"
#include "velmora/testing/fake_engine_endpoint.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::management {
namespace {

using nlohmann::json;

// A state whose notifications are collected as the texts clients would get.
struct Watched {
    testing::TempDir dir;
    // The state is given this clock's address, so the clock is declared before the state and is
    // destroyed after it.
    testing::ManualClock clock;
    std::vector<std::string> log;
    std::shared_ptr<ServerState> state;
    // Guards the collected texts, because the heartbeat test notifies from a second thread while
    // the test empties the list.
    std::mutex mutex;
    std::vector<std::string> notified;

    // Both callbacks capture this, so the object has to stay where it was built; the mutex member
    // already rules out copying and moving.
    Watched() {
        ServerState::Options options;
        options.clock = &clock;
        options.print = [this](std::string_view line) { log.emplace_back(line); };
        state = ServerState::create(dir.path(), std::nullopt, options);
        state->set_management_notifier(
            [this](std::string_view name, const std::optional<json>& value) {
                std::lock_guard lock(mutex);
                // Texts are built with the same function that the expectations use, except in the
                // tests that spell out the JSON themselves.
                notified.push_back(notification_text(name, value));
            });
    }
    // Hands over the texts and leaves the list empty, so each call shows only what came since the
    // one before.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(notified, {});
    }
    // The recorded events after `since`, "id" left out.
    std::vector<std::string> events(std::uint64_t since = 0) {
        std::lock_guard lock(state->events().mutex);
        std::vector<std::string> out;
        for (auto event : state->events().events_since(since).events) {
            // Phase records come from a test changing the state's phase and not from the follower,
            // so they would blur the comparison. Reading "type" as text also relies on each record
            // being an object whose type, if present, is a string.
            if (event.value("type", "") == "phase") continue;
            event.erase("id");
            out.push_back(event.dump());
        }
        return out;
    }
};

TEST(Notifications, MessageForms) {
    // Without a value the message has no "params" at all. With one, the value becomes the only
    // element of the "params" array, and its keys come out sorted, so "id" stands before "name".
    EXPECT_EQ(notification_text("notification/server/saved", std::nullopt),
              R"({"jsonrpc":"2.0","method":"minecraft:notification/server/saved"})");
    EXPECT_EQ(notification_text("notification/players/joined", json{{"name", "A"}, {"id", "x"}}),
              R"({"jsonrpc":"2.0","method":"minecraft:notification/players/joined",)"
              R"("params":[{"id":"x","name":"A"}]})");
}

TEST(Notifications, TheQueueKeepsOrderAndEndsWhenReplaced) {
    Watched w;
    auto queue = std::make_shared<NotificationQueue>();
    install_notifications(*w.state, queue);
    w.state->notify_management("a");
    w.state->notify_management("b", json(1));
    auto replacement = std::make_shared<NotificationQueue>();
    install_notifications(*w.state, replacement);  // the old queue closes, its texts stay
    EXPECT_EQ(queue->receive(), notification_text("a", std::nullopt));
    EXPECT_EQ(queue->receive(), notification_text("b", json(1)));
    // The end is reported only after both waiting texts have been handed out, so replacing a queue
    // loses nothing that was already in it.
    EXPECT_EQ(queue->receive(), std::nullopt);
}

TEST(EventsFollower, RecordsNotifiesAndKeepsItsCursorAcrossAFailedPoll) {
    Watched w;
    std::mutex mutex;
    // One entry answers one poll, and an empty one stands for a dropped connection. The first
    // reply mixes in odd input: sequence numbers out of order, a bare number, a type that is no
    // string and a negative sequence number.
    std::deque<std::optional<std::string>> replies{
        // The first reply for this engine: "saved" is recorded, not notified.
        R"({"events":[{"seq":1,"type":"saved"},{"seq":3,"type":"join","uuid":"u1","name":"Ann"},)"
        R"({"seq":2,"type":"leave","name":"Bob"},5,{"type":7},{"seq":-4,"type":"custom"}]})",
        std::nullopt,  // the connection drops
        R"({"events":[{"seq":4,"type":"saved"}]})",
        R"({"nothing":true})",
        // A new engine process: from the start again, its first "saving" held back.
        R"({"events":[{"seq":1,"type":"saving"},{"seq":2,"type":"join","name":"Cy"}]})",
    };
    // Four cycles under process 10 and one under process 11 use up the five replies. The script
    // must hold one for every poll, since front() on an empty deque is undefined.
    testing::FakeEngine engine(w.dir.path(), "tok", [&](const std::string&) {
        std::lock_guard lock(mutex);
        auto reply = replies.front();
        replies.pop_front();
        return reply;
    });
    EventsFollower follower(w.state);
    follower.cycle();  // the game isn't running: nothing is asked
    EXPECT_EQ(engine.connections(), 0);
    // The follower starts asking only now, with the phase running; the process number tells it
    // later whether it still talks to the same engine.
    w.state->update_status([](StatusRecord& s) {
        s.phase = Phase::running;
        s.engine_pid = 10;
    });
    for (int i = 0; i < 4; ++i) follower.cycle();
    // The order is that of arrival, so Ann with number 3 comes before Bob with number 2. Bob has
    // no uuid and gets a null id. The one "saved" here is number 4 from the third reply, as the
    // one in the first reply was held back.
    EXPECT_EQ(
        w.taken(),
        (std::vector<std::string>{
            notification_text("notification/players/joined", json{{"id", "u1"}, {"name", "Ann"}}),
            notification_text("notification/players/left", json{{"id", nullptr}, {"name", "Bob"}}),
            notification_text("notification/server/saved", std::nullopt),
        }));
    // Six records come from the first reply and the last from the third, each without its sequence
    // number. The bare 5 is wrapped as a "game" event with a value, and the event whose type is 7
    // is recorded as a plain "game".
    EXPECT_EQ(w.events(), (std::vector<std::string>{
                              R"({"type":"saved"})",
                              R"({"name":"Ann","type":"join","uuid":"u1"})",
                              R"({"name":"Bob","type":"leave"})",
                              R"({"type":"game","value":5})",
                              R"({"type":"game"})",
                              R"({"type":"custom"})",
                              R"({"type":"saved"})",
                          }));
    // A new process number makes the follower start over: it asks from 0 and again holds back the
    // save message in the first reply, but not the join.
    w.state->update_status([](StatusRecord& s) { s.engine_pid = 11; });
    follower.cycle();
    EXPECT_EQ(w.taken(),
              (std::vector<std::string>{notification_text("notification/players/joined",
                                                          json{{"id", nullptr}, {"name", "Cy"}})}));
    std::vector<std::string> asked;
    for (const auto& line : engine.lines())
        if (!line.starts_with("auth ")) asked.push_back(line);
    // The cursor is the highest number seen, so the first reply moves it from 0 to 3 even though 2
    // and -4 come after 3. The dropped poll leaves it at 3, the next reply moves it to 4, and the
    // new process sets it back to 0.
    EXPECT_EQ(asked,
              (std::vector<std::string>{"server-events 0", "server-events 3", "server-events 3",
                                        "server-events 4", "server-events 0"}));
}

TEST(EventsFollower, EventForms) {
    struct Case {
        json event;
        const char* name;
        const char* params;  // nullptr: no params
    };
    // Fields missing from an event are treated in three ways: player ids, player names and the
    // limit bypass become null, a ban's source becomes an empty string, and its reason and expiry
    // are left out. An expiry counts milliseconds, so 1000 is one second past 1970; the fractional
    // 1.5 is dropped. A removed address is sent as a bare string.
    const std::vector<Case> cases{
        {{{"type", "gamerule"}, {"key", "k"}, {"valueType", "boolean"}, {"value", true}},
         "notification/gamerules/updated",
         R"({"key":"k","type":"boolean","value":true})"},
        {{{"type", "operators_added"}, {"uuid", "u"}, {"name", "N"}, {"level", 4}},
         "notification/operators/added",
         R"({"bypassesPlayerLimit":null,"permissionLevel":4,"player":{"id":"u","name":"N"}})"},
        {{{"type", "bans_added"}, {"name", "N"}},
         "notification/bans/added",
         R"({"player":{"id":null,"name":"N"},"source":""})"},
        {{{"type", "ip_bans_added"},
          {"ip", "1.2.3.4"},
          {"reason", "r"},
          {"source", "s"},
          {"expires", 1000}},
         "notification/ip_bans/added",
         R"({"expires":"1970-01-01T00:00:01Z","ip":"1.2.3.4","reason":"r","source":"s"})"},
        {{{"type", "ip_bans_added"}, {"ip", "1.2.3.4"}, {"expires", 1.5}},
         "notification/ip_bans/added",
         R"({"ip":"1.2.3.4","source":""})"},
        {{{"type", "ip_bans_removed"}, {"ip", "1.2.3.4"}},
         "notification/ip_bans/removed",
         R"("1.2.3.4")"},
        {{{"type", "allowlist_removed"}, {"uuid", "u"}},
         "notification/allowlist/removed",
         R"({"id":"u","name":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event.dump());
        Watched w;
        EventsFollower follower(w.state);
        // Feeds the event straight in, with no engine or polling involved.
        follower.handle(c.event);
        const auto params =
            c.params ? std::optional<json>(json::parse(c.params)) : std::optional<json>();
        EXPECT_EQ(w.taken(), (std::vector<std::string>{notification_text(c.name, params)}));
    }
}

TEST(EventsFollower, LoginActivityAtMostOnceIn30Seconds) {
    Watched w;
    EventsFollower follower(w.state);
    const json activity{{"type", "login_activity"}};
    std::vector<std::size_t> sent;
    // 61 lies exactly 30 seconds after 31, the last one sent, and still goes out, so the window is
    // over once the full 30 seconds have passed.
    for (const int at : {0, 10, 31, 40, 61}) {
        // Turns a point in time into a step, so that the clock ends at one second plus the given
        // value. Going from 10 to 31, the clock reads 11, the elapsed part is 10, the step is 21
        // and the clock then reads 32.
        w.clock.advance(std::chrono::seconds(at) -
                        (w.clock.now().time_since_epoch() - std::chrono::seconds(1)));
        follower.handle(activity);
        sent.push_back(w.taken().size());
    }
    // The suppressed event at 10 s does not move the window: 31 s goes out, 40 s does not.
    EXPECT_EQ(sent, (std::vector<std::size_t>{1, 0, 1, 0, 1}));
    EXPECT_EQ(w.events().size(), 5u);  // every one is recorded
}

// Sets up the two files that a change of interval rewrites. The motd line is there to show that
// other properties survive.
struct HeartbeatFolder : Watched {
    HeartbeatFolder() {
        auto toml = server_launch::write_server_toml(server_launch::Settings{});
        testing::write_file(dir / "server.toml", toml);
        testing::write_file(dir / "server.properties", "motd=hi\nstatus-heartbeat-interval=30\n");
    }
    std::string properties() const { return testing::read_file(dir / "server.properties"); }
};

TEST(Heartbeat, AChangeIsWrittenToBothFilesAndCanBeMadeAgainAfterSwitchingOff) {
    HeartbeatFolder f;
    Heartbeat heartbeat(30);
    // Zero switches the heartbeat off, and the 10 after it shows that it can be switched on again.
    for (const int seconds : {60, 0, 10}) {
        SCOPED_TRACE(seconds);
        // The generation goes up by one with each successful change and, as the next test shows,
        // stays put on a failed one.
        const auto generation = heartbeat.generation();
        auto set = heartbeat.set(*f.state, seconds);
        ASSERT_TRUE(set) << set.error().detail.value_or("");
        EXPECT_EQ(*set, seconds);
        EXPECT_EQ(heartbeat.interval(), seconds);
        EXPECT_EQ(heartbeat.generation(), generation + 1);
        // The leading line break ties the match to the start of a line, which works because motd
        // is the first line in the file.
        const auto line = fmt::format("\nstatus-heartbeat-interval={}", seconds);
        const auto at = f.properties().find(line);
        ASSERT_NE(at, std::string::npos);
        // The number must end here, or a search for 10 would also accept 100. The cast is needed
        // because isspace is undefined for negative char values.
        EXPECT_TRUE(std::isspace(static_cast<unsigned char>(f.properties()[at + line.size()])));
        EXPECT_NE(f.properties().find("motd=hi"), std::string::npos);
        auto settings = testing::read_file(f.dir / "server.toml");
        EXPECT_NE(settings.find(fmt::format("status-heartbeat-interval = {}\n", seconds)),
                  std::string::npos);
    }
    ASSERT_FALSE(f.log.empty());
    EXPECT_NE(f.log[0].find("Updated status heartbeat interval from 30 to 60"), std::string::npos)
        << f.log[0];
}

TEST(Heartbeat, AFailedWriteChangesNothing) {
    HeartbeatFolder f;
    // With a port that is not a number the settings cannot be read, so the change has to fail
    // before the properties file, the interval or the generation is touched.
    testing::write_file(f.dir / "server.toml", "[server]\nport = \"not a number\"\n");
    Heartbeat heartbeat(30);
    auto set = heartbeat.set(*f.state, 5);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().code, internal_error);
    EXPECT_EQ(heartbeat.interval(), 30);
    EXPECT_EQ(heartbeat.generation(), 0u);
    EXPECT_EQ(f.properties(), "motd=hi\nstatus-heartbeat-interval=30\n");
}

TEST(Heartbeat, SendsTheStatusEveryIntervalWhileAClientIsConnected) {
    Watched w;
    auto heartbeat = std::make_shared<Heartbeat>(2);
    auto clients = std::make_shared<ManagementClients>();
    // One client has to be registered, since the heartbeat sends nothing when nobody is connected.
    clients->add(1, std::make_shared<ManagementClient>());
    std::atomic<bool> stop{false};
    // The thread uses these locals by reference, so it must be joined before they go out of scope.
    std::thread thread([&] { management_heartbeat_thread(w.state, heartbeat, clients, stop); });
    int ticks = 0;
    // Moves time one second once the thread sleeps again, then waits until it has handled it.
    const auto tick = [&] {
        while (w.clock.sleeps() < ticks + 1) std::this_thread::yield();
        // The sleep count shows where the thread is. On the first tick the test waits for sleep 1,
        // moves the clock, then waits for sleep 2, by which time the work for that second is done.
        // Moving the clock before the thread sleeps could lose the second.
        w.clock.advance(std::chrono::seconds(1));
        ++ticks;
        while (w.clock.sleeps() < ticks + 1) std::this_thread::yield();
        const auto texts = w.taken();
        for (const auto& text : texts)
            EXPECT_EQ(text,
                      R"({"jsonrpc":"2.0","method":"minecraft:notification/server/status",)"
                      R"("params":[{"started":false,"version":{"name":"26.3","protocol":777}}]})");
        return texts.size();
    };
    std::vector<std::size_t> sent;
    for (int i = 0; i < 4; ++i) sent.push_back(tick());
    // With an interval of two seconds the status goes out at seconds 2 and 4.
    EXPECT_EQ(sent, (std::vector<std::size_t>{0, 1, 0, 1}));
    clients->remove(1);
    // Two ticks span a whole interval, so a status sent by mistake would have to show up in one of
    // them.
    EXPECT_EQ(tick() + tick(), 0u);  // nobody connected: the period passes silently
    // The flag is set before the clock moves, because the thread sleeps on the manual clock and
    // sees the flag only after waking. In the other order it could go back to sleep and the join
    // would hang.
    stop.store(true);
    w.clock.advance(std::chrono::seconds(1));
    thread.join();
}

}  // namespace
}  // namespace velmora::server::management
