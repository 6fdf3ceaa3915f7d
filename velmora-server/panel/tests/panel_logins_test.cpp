// Login codes, sessions and the wrong-code throttle on a hand-driven clock, and the link's
// address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "velmora/server/panel/panel_logins.hpp"
#include "velmora/server/panel/session_cookie.hpp"
#include "velmora/testing/manual_clock.hpp"

namespace velmora::server::panel {
namespace {

using namespace std::chrono_literals;

// Hands out "00000000000000000000000000000001", "...2" and so on.
TokenSource counting_tokens() {
    // The counter lives in the lambda, so each source starts at 1 and no two tokens of one
    // `PanelLogins` are equal. Padding to 32 digits gives them the length of real ones.
    return [n = 0]() mutable -> std::expected<std::string, core::Error> {
        return fmt::format("{:032x}", ++n);
    };
}

// A `PanelLogins` that is ready to make links, on a clock that moves only when told. `clock` is
// declared first because `logins` is built from it.
struct Logins {
    testing::ManualClock clock;
    PanelLogins logins{clock, counting_tokens(), [](bool) { return std::nullopt; }};
    // Without an address `new_login_link` would give an empty optional and `code()` would have
    // nothing to cut.
    Logins() { logins.set_address(*platform::SocketAddress::from_literal("127.0.0.1", 8130)); }

    std::string code() {
        const auto link = logins.new_login_link();
        EXPECT_TRUE(link && *link);
        const auto& text = **link;
        // Skips the 5 characters of "code=" and takes the rest, as the code is the last thing in
        // the link.
        return text.substr(text.find("code=") + 5);
    }
    // The status of the refusal, 0 when signed in.
    int redeem(std::string_view code) {
        const auto redeemed = logins.redeem_code(code);
        return redeemed ? 0 : redeemed.error().status;
    }
};

TEST(PanelLogins, a_code_signs_in_once_and_only_within_its_lifetime) {
    Logins l;
    const auto first = l.code();
    EXPECT_EQ(l.redeem(first), 0);
    EXPECT_EQ(l.redeem(first), 403) << "a second opening of the same link";

    const auto late = l.code();
    // `late` is now 599.999 s old and still pending. `fresh` is made and used at this moment, and
    // one more millisecond brings `late` to exactly 600 s, where it must be refused.
    l.clock.advance(code_lifetime - 1ms);
    const auto fresh = l.code();
    EXPECT_EQ(l.redeem(fresh), 0);
    l.clock.advance(1ms);
    EXPECT_EQ(l.redeem(late), 403) << "a link opened 600 s after it was made";
    // The first two codes were used up and the late one was swept by the redeem that refused it.
    EXPECT_EQ(l.logins.pending_codes(), 0u);

    const auto refused = l.logins.redeem_code("nope");
    ASSERT_FALSE(refused);
    // The refusal is a whole page for the browser, not a JSON error, as the link is opened
    // directly.
    EXPECT_EQ(refused.error().content_type, "text/html; charset=utf-8");
    EXPECT_NE(refused.error().body.find(
                  "This login link was used already or has expired. Run `velmora-server panel` "
                  "for a new one."),
              std::string::npos);
}

// The wrong codes fall at 0 s, 1 s and so on up to 9 s, which fills all ten slots; the next try,
// at 10 s, is the first to get 429. The good code is made beforehand so that it is pending
// throughout.
TEST(PanelLogins, ten_wrong_codes_a_minute_answer_403_then_429_while_a_right_code_still_works) {
    Logins l;
    const auto good = l.code();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(l.redeem("wrong"), 403) << i;
        l.clock.advance(1s);
    }
    const auto throttled = l.logins.redeem_code("wrong");
    ASSERT_FALSE(throttled);
    EXPECT_EQ(throttled.error().status, 429);
    EXPECT_NE(throttled.error().body.find(too_many_failures_text), std::string::npos);
    EXPECT_EQ(l.redeem(""), 429) << "an absent code is a wrong one";
    // Works although the throttle is full, since a match is looked for before the failures are
    // counted.
    EXPECT_EQ(l.redeem(good), 0);
    // The refused attempts were not recorded: once the first failure is a minute old, one
    // slot is free again, and only one.
    l.clock.advance(failure_window - 10s);
    EXPECT_EQ(l.redeem("wrong"), 403);
    EXPECT_EQ(l.redeem("wrong"), 429);
}

TEST(PanelLogins, the_33rd_sign_in_drops_the_oldest_session_and_sign_out_only_its_own) {
    Logins l;
    std::vector<std::string> sessions;
    // Each code is used as soon as it is made, so the cap on pending codes plays no part here.
    for (int i = 0; i < 33; ++i) {
        auto session = l.logins.redeem_code(l.code());
        ASSERT_TRUE(session);
        sessions.push_back(*session);
    }
    EXPECT_EQ(l.logins.sessions(), session_limit);
    // The 33rd sign-in found 32 sessions and removed the front one; its neighbour must still be
    // there.
    EXPECT_FALSE(l.logins.is_signed_in(sessions[0]));
    EXPECT_TRUE(l.logins.is_signed_in(sessions[1]));
    EXPECT_TRUE(l.logins.is_signed_in(sessions[32]));

    http::HttpRequest request;
    request.headers = {{"Cookie", "velmora_panel=" + sessions[5]}};
    l.logins.logout(request);
    EXPECT_FALSE(l.logins.is_signed_in(sessions[5]));
    // The neighbour stays signed in, so sign-out removes by token and not by position.
    EXPECT_TRUE(l.logins.is_signed_in(sessions[6]));
    EXPECT_EQ(l.logins.sessions(), session_limit - 1);
    l.logins.logout({});  // no cookie: nothing happens
    EXPECT_EQ(l.logins.sessions(), session_limit - 1);
    // An empty token is hashed like any other and matches no session.
    EXPECT_FALSE(l.logins.is_signed_in(""));
}

TEST(PanelLogins, unused_codes_are_capped_by_voiding_the_oldest) {
    Logins l;
    const auto oldest = l.code();
    const auto second = l.code();
    // Two codes exist already, so counting from 2 up to the limit makes one more than fits, and
    // exactly one is voided. The clock stands still, so none of them expires.
    for (std::size_t i = 2; i < pending_code_limit + 1; ++i) (void)l.code();
    EXPECT_EQ(l.logins.pending_codes(), pending_code_limit);
    EXPECT_EQ(l.redeem(oldest), 403);
    EXPECT_EQ(l.redeem(second), 0);
}

TEST(PanelLogins, no_link_while_the_panel_does_not_listen_or_the_random_source_fails) {
    testing::ManualClock clock;
    PanelLogins off(clock);
    // The call itself succeeds with an empty optional, which the route turns into 409; a failing
    // source is an error and becomes 500.
    const auto none = off.new_login_link();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    PanelLogins broken(clock, [] {
        return std::expected<std::string, core::Error>(
            std::unexpected(core::Error("the random source failed: boom")));
    });
    // The address is needed to get as far as the token source, because without one the call
    // returns before asking for a token.
    broken.set_address(*platform::SocketAddress::from_literal("127.0.0.1", 8130));
    const auto failed = broken.new_login_link();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "the random source failed: boom");
    // A failed attempt must leave no entry that nobody holds a code for.
    EXPECT_EQ(broken.pending_codes(), 0u);
}

TEST(PanelLogins, the_link_names_the_bound_address_or_the_outward_one_for_an_unspecified_ip) {
    const auto at = [](std::string_view ip, std::uint16_t port) {
        return *platform::SocketAddress::from_literal(ip, port);
    };
    const std::string code = "0123456789abcdef0123456789abcdef";
    // Answers with port 0, so the 8130 expected below can only come from the bound address.
    const OutwardIp routed = [&](bool ipv6) {
        return std::optional(ipv6 ? at("2001:db8::5", 0) : at("192.0.2.5", 0));
    };
    const OutwardIp no_route = [](bool) { return std::nullopt; };
    // Always gives the IPv4 form, to show that an unspecified answer counts the same as none.
    const OutwardIp unspecified = [&](bool) { return std::optional(at("0.0.0.0", 0)); };
    struct Case {
        std::string_view ip;
        const OutwardIp* outward;
        std::string_view shown;
    };
    // Specific addresses, loopback included, ignore the outward answer. Unspecified ones take it,
    // or fall back to the loopback address of their own family. IPv6 is written in brackets so the
    // port can be told apart.
    const Case cases[] = {
        {"127.0.0.1", &routed, "127.0.0.1:8130"}, {"100.64.0.7", &routed, "100.64.0.7:8130"},
        {"::1", &routed, "[::1]:8130"},           {"0.0.0.0", &routed, "192.0.2.5:8130"},
        {"::", &routed, "[2001:db8::5]:8130"},    {"0.0.0.0", &no_route, "127.0.0.1:8130"},
        {"::", &no_route, "[::1]:8130"},          {"0.0.0.0", &unspecified, "127.0.0.1:8130"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(login_link(at(c.ip, 8130), code, *c.outward),
                  fmt::format("http://{}/login?code={}", c.shown, code))
            << c.ip;

    // The real probe gives a specific address or nothing, never the unspecified one.
    const auto probed = login_link(at("0.0.0.0", 8130), code, {});
    // The outcome depends on the machine's routes, so only the shape is checked; without a route
    // it is 127.0.0.1.
    EXPECT_TRUE(probed.starts_with("http://")) << probed;
    EXPECT_EQ(probed.find("0.0.0.0"), std::string::npos) << probed;
    EXPECT_TRUE(probed.ends_with(":8130/login?code=" + code)) << probed;
}

TEST(SessionCookie, is_found_by_its_exact_name_in_the_first_cookie_header_that_holds_it) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string_view> found;
    };
    // Spaces around a piece are trimmed, but one before `=` belongs to the name and spoils the
    // match. A name without `=` is no cookie, while "velmora_panel=" is found with an empty value.
    // A first header without the cookie doesn't end the search, and the first of two equal names
    // wins.
    const Case cases[] = {
        {{{"Cookie", "velmora_panel=abc"}}, "abc"},
        {{{"cookie", "a=1;  velmora_panel=abc ; b=2"}}, "abc"},
        {{{"Cookie", "velmora_panel =abc"}}, std::nullopt},
        {{{"Cookie", "Velmora_panel=abc"}}, std::nullopt},
        {{{"Cookie", "velmora_panel"}, {"Cookie", "x=1"}}, std::nullopt},
        {{{"Cookie", "a=1"}, {"COOKIE", "velmora_panel=second"}}, "second"},
        {{{"Cookie", "velmora_panel=one; velmora_panel=two"}}, "one"},
        {{{"Cookie", "velmora_panel=a=b"}}, "a=b"},
        {{{"Cookie", "velmora_panel="}}, ""},
        {{{"Set-Cookie", "velmora_panel=abc"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        http::HttpRequest request;
        request.headers = c.headers;
        // The result is a view into `request`, so it is compared while the request is still alive.
        EXPECT_EQ(panel_session_cookie(request), c.found)
            << (c.headers.empty() ? "" : c.headers.back().second);
    }
}

}  // namespace
}  // namespace velmora::server::panel
