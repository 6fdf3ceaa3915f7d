// The panel's answers: the Host and X-Velmora checks, the security headers, the built-in
// files, signing in and out, and the forwarding to the routes; then a listening panel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_test_support.hpp"
#include "scripted_stream.hpp"
#include "velmora/server/panel/message_page.hpp"
#include "velmora/server/panel/panel_files.hpp"
#include "velmora/server/panel/panel_start.hpp"
#include "velmora/server/panel/web_panel.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::panel {
namespace {

struct Panel {
    testing::TempDir dir;
    testing::ManualClock clock;
    std::shared_ptr<ServerState> state = [this] {
        ServerState::Options options;
        options.clock = &clock;
        options.print = [](std::string_view) {};
        return ServerState::create(dir.path(), std::nullopt, options);
    }();
    std::shared_ptr<PanelLogins> logins = std::make_shared<PanelLogins>(clock);
    PanelContext context;

    Panel() {
        context.address = *platform::SocketAddress::from_literal("127.0.0.1", 8130);
        context.state = state;
        context.logins = logins;
        // Links can be made only once an address is set; without this the double dereference in
        // `session()` would open an empty optional.
        logins->set_address(context.address);
    }

    // Makes a link and redeems its code at once, without a request to `/login`. Each call gives a
    // separate session, so a test can hold two side by side.
    std::string session() {
        const auto link = **logins->new_login_link();
        // The code is whatever follows "code=", five characters, to the end of the link, so it has
        // to be the link's last part.
        auto redeemed = logins->redeem_code(link.substr(link.find("code=") + 5));
        // An ASSERT can't be used in a function that returns a value, so a failure is recorded
        // here and an empty token goes back to the caller.
        EXPECT_TRUE(redeemed);
        return redeemed ? *redeemed : std::string();
    }

    // A request with the panel's own Host unless `headers` names one.
    http::HttpResponse ask(std::string method, std::string target,
                           std::vector<std::pair<std::string, std::string>> headers = {}) {
        http::HttpRequest request;
        request.method = std::move(method);
        // Splits the target as a server would: "/login?code=x" becomes path "/login" and query
        // "code=x". Without a '?', `mark` is npos, the path is the whole target and the query
        // stays unset.
        const auto mark = target.find('?');
        request.path = target.substr(0, mark);
        if (mark != std::string::npos) request.query = target.substr(mark + 1);
        // The name is compared exactly, so a test that wants its own Host must spell it "Host", or
        // the default is sent beside it.
        const bool has_host = std::any_of(headers.begin(), headers.end(),
                                          [](const auto& h) { return h.first == "Host"; });
        if (!has_host) request.headers.emplace_back("Host", "127.0.0.1:8130");
        for (auto& h : headers) request.headers.push_back(std::move(h));
        return handle_panel_request(context, request);
    }
};

// Gives the first header whose name matches exactly, case included, or none, so a test can tell a
// missing header from an empty one.
std::optional<std::string> header(const http::HttpResponse& response, std::string_view name) {
    for (const auto& [n, v] : response.headers)
        if (n == name) return v;
    return std::nullopt;
}

// Parsing with exceptions off turns a body that isn't JSON, such as an HTML page or an empty one,
// into a discarded value. That is no object, so the result is "" and the caller's comparison fails
// instead of the test throwing.
std::string error_of(const http::HttpResponse& response) {
    const auto body = nlohmann::json::parse(response.body, nullptr, false);
    return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : "";
}

TEST(WebPanel, every_answer_carries_the_security_headers_after_its_own) {
    Panel p;
    const std::vector<std::pair<std::string, std::string>> expected(security_headers.begin(),
                                                                    security_headers.end());
    for (const auto& response :
         {p.ask("GET", "/"), p.ask("GET", "/index.html"), p.ask("GET", "/api/v1/status"),
          p.ask("GET", "/", {{"Host", "evil.example"}}), p.ask("GET", "/login?code=x"),
          p.ask("POST", "/logout", {{"X-Velmora", "1"}})}) {
        // Must stop the test here: with fewer than four headers, `end() - 4` below would point
        // before the start of the vector.
        ASSERT_GE(response.headers.size(), 4u);
        // Compares the last four in order, so a header added after the security headers, or a
        // change in their order, fails.
        EXPECT_EQ(std::vector(response.headers.end() - 4, response.headers.end()), expected)
            << response.status << " " << response.body.substr(0, 60);
    }
    // The comparison above reads the same table as the panel, so it can't notice an edit to the
    // text itself. This pinned length does, and has to change along with that text.
    EXPECT_EQ(security_headers[0].second.size(), 175u);
}

TEST(WebPanel, refusals_in_the_order_they_are_checked) {
    Panel p;
    const auto session = "velmora_panel=" + p.session();
    struct Case {
        std::string method, target;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        std::string error;
    };
    const std::string header_missing = "missing the X-Velmora header";
    // Several rows break more than one rule, and the expected error shows which check comes first.
    // A wrong Host wins over a valid session and over a missing X-Velmora; a POST with a valid
    // session is still refused without that header, whose value must be "1", not "true" or "1 ".
    // Rows without a Host get the correct one from `ask()`.
    const std::vector<Case> cases = {
        {"GET", "/", {{"Host", "evil.example:8130"}, {"Cookie", session}}, 403, "wrong Host"},
        {"POST", "/api/v1/stop", {{"Host", "evil.example"}}, 403, "wrong Host"},
        {"GET", "/", {{"Host", "localhost"}}, 403, "wrong Host"},
        {"POST", "/api/v1/stop", {{"Cookie", session}}, 403, header_missing},
        {"POST", "/api/v1/stop", {{"Cookie", session}, {"X-Velmora", "true"}}, 403, header_missing},
        {"POST", "/logout", {{"x-velmora", "1 "}}, 403, header_missing},
        {"HEAD", "/", {{"X-Velmora", "1"}}, 404, "no such page"},
        {"GET", "/index.html", {}, 404, "no such page"},
        {"GET", "/fonts/Geist.ttf", {}, 404, "no such page"},
        {"GET", "/api/v1", {}, 404, "no such page"},
        {"GET", "/apis/v1/status", {{"Cookie", session}}, 404, "no such page"},
        {"GET", "/api/v1/status", {}, 401, std::string(sign_in_message)},
        {"GET",
         "/api/v1/status",
         {{"Cookie", "velmora_panel=0123"}},
         401,
         std::string(sign_in_message)},
        {"GET",
         "/api/v1/status",
         {{"Authorization", "Bearer x"}},
         401,
         std::string(sign_in_message)},
        {"POST",
         "/api/v1/panel/login",
         {{"Cookie", session}, {"X-Velmora", "1"}},
         403,
         std::string(no_links_here_message)},
        {"GET",
         "/api/v1/panel/login",
         {{"Cookie", session}},
         403,
         std::string(no_links_here_message)},
        {"GET", "/api/v1/nothing", {{"Cookie", session}}, 404, "no such endpoint"},
    };
    // The rows share one panel and one session. That works because the only logout row is refused,
    // so the session is still valid for the rows after it.
    for (const auto& c : cases) {
        const auto response = p.ask(c.method, c.target, c.headers);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(error_of(response), c.error) << c.method << " " << c.target;
    }
}

TEST(WebPanel, a_session_reaches_the_routes_without_any_token) {
    Panel p;
    const auto cookie = "velmora_panel=" + p.session();
    const auto status = p.ask("GET", "/api/v1/status", {{"Cookie", cookie}});
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(nlohmann::json::parse(status.body)["phase"], "starting");
    // Through the panel a change needs the header, and then routes as the API would.
    const auto start = p.ask("POST", "/api/v1/start", {{"Cookie", cookie}, {"X-Velmora", "1"}});
    // Only the two refusals are ruled out; what the start route itself answers is left open here.
    EXPECT_NE(start.status, 403);
    EXPECT_NE(start.status, 401);
}

TEST(WebPanel, a_login_link_becomes_a_session_cookie_and_sign_out_clears_it) {
    Panel p;
    const auto link = **p.logins->new_login_link();
    // Keeps the path and query of the link, "/login?code=…", since `ask()` supplies the Host
    // itself.
    const auto target = link.substr(link.find("/login"));
    const auto signed_in = p.ask("GET", target);
    ASSERT_EQ(signed_in.status, 303);
    EXPECT_EQ(signed_in.content_type, "text/plain");
    EXPECT_EQ(signed_in.body, "");
    EXPECT_EQ(header(signed_in, "Location"), "/");
    const auto cookie = header(signed_in, "Set-Cookie").value_or("");
    ASSERT_TRUE(cookie.starts_with("velmora_panel=")) << cookie;
    // "velmora_panel=" is 14 characters long, so the token starts at index 14. Rebuilding the
    // whole cookie below also proves that the token is exactly 32 characters: a longer one would
    // leave extra text before "; HttpOnly".
    const auto token = cookie.substr(14, 32);
    EXPECT_EQ(cookie, "velmora_panel=" + token + "; HttpOnly; SameSite=Strict; Path=/");
    EXPECT_TRUE(p.logins->is_signed_in(token));

    // A code works once. The same link now gets a refusal as an HTML page, and so does `/login`
    // with no code.
    const auto again = p.ask("GET", target);
    EXPECT_EQ(again.status, 403);
    EXPECT_EQ(again.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(p.ask("GET", "/login").status, 403);
    // The message is escaped as element text: <, > and & are replaced, while double quotes stay as
    // they are.
    const auto page = panel_message_page(403, "a <b> & \"c\"");
    EXPECT_TRUE(page.body.ends_with("<main class=message><p>a &lt;b&gt; &amp; \"c\"</p></main>"));

    // A second session, which must outlive the first one's sign-out.
    const auto other = p.session();
    // The first pass signs `token` out; the second sends no cookie and must get the same answer,
    // so signing out without a session is no error.
    for (const auto& cookies : {std::string("velmora_panel=") + token, std::string()}) {
        std::vector<std::pair<std::string, std::string>> headers = {{"X-Velmora", "1"}};
        if (!cookies.empty()) headers.emplace_back("Cookie", cookies);
        const auto out = p.ask("POST", "/logout", headers);
        EXPECT_EQ(out.status, 200);
        EXPECT_EQ(out.body, R"({"ok":true})");
        // A browser drops a cookie only when name and path match the one it holds, so this repeats
        // Path=/ from sign-in and adds Max-Age=0.
        EXPECT_EQ(header(out, "Set-Cookie"),
                  "velmora_panel=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
    }
    EXPECT_FALSE(p.logins->is_signed_in(token));
    EXPECT_TRUE(p.logins->is_signed_in(other));
}

TEST(WebPanel, built_in_files_with_their_types_and_one_cache_control_each) {
    Panel p;
    struct Case {
        std::string path, type, cache;
    };
    const std::vector<Case> cases = {
        {"/", "text/html; charset=utf-8", "no-store"},
        {"/panel.js", "text/javascript; charset=utf-8", "no-store"},
        {"/panel.css", "text/css; charset=utf-8", "no-store"},
        {"/mark.png", "image/png", "public, max-age=86400"},
        {"/fonts/Geist-Regular.ttf", "font/ttf", "public, max-age=86400"},
        {"/fonts/Geist-Medium.ttf", "font/ttf", "public, max-age=86400"},
        {"/fonts/Geist-SemiBold.ttf", "font/ttf", "public, max-age=86400"},
        {"/fonts/GeistMono-Regular.ttf", "font/ttf", "public, max-age=86400"},
        {"/fonts/BricolageGrotesqueHeading-SemiBold.ttf", "font/ttf", "public, max-age=86400"},
    };
    for (const auto& c : cases) {
        auto response = p.ask("GET", c.path);
        EXPECT_EQ(response.status, 200) << c.path;
        EXPECT_EQ(response.content_type, c.type) << c.path;
        // Read before the response is moved into `write_response` below.
        EXPECT_EQ(response.cache_control, c.cache) << c.path;
        http::test::ScriptedStream out;
        http::write_response(out, std::move(response));
        // Searches again from just past the first Cache-Control, so a second one in the written
        // bytes fails the test.
        EXPECT_EQ(out.written.find("Cache-Control: ", out.written.find("Cache-Control: ") + 1),
                  std::string::npos)
            << c.path;
    }
    // The fonts are the pinned files, sent whole with their length.
    const std::pair<std::string_view, std::size_t> sizes[] = {
        {"/fonts/Geist-Regular.ttf", 126'048},
        {"/fonts/Geist-Medium.ttf", 127'660},
        {"/fonts/Geist-SemiBold.ttf", 127'872},
        {"/fonts/GeistMono-Regular.ttf", 148'516},
    };
    for (const auto& [path, size] : sizes) {
        auto response = p.ask("GET", std::string(path));
        EXPECT_EQ(header(response, "Content-Length"), std::to_string(size));
        http::test::ScriptedStream out;
        http::write_response(out, std::move(response));
        // The body starts after the blank line, whose "\r\n\r\n" is four bytes long. Measuring the
        // written bytes checks what is really sent, not just the Content-Length announced above.
        const auto body = out.written.substr(out.written.find("\r\n\r\n") + 4);
        EXPECT_EQ(body.size(), size) << path;
        // The explicit length 4 is needed: the literal begins with a zero byte and would otherwise
        // make an empty string.
        EXPECT_EQ(body.substr(0, 4), std::string("\0\1\0\0", 4)) << path;
    }
    EXPECT_NE(panel_page().find("/panel.js"), std::string_view::npos);
}

TEST(WebPanel, a_panel_on_port_0_links_and_checks_the_port_it_was_given) {
    Panel p;
    PanelOptions options;
    options.clock = &platform::Clock::system();
    // Port 0 lets the system choose a free port. The fixture had set 8130 on these logins, so a
    // link with the new port shows that `start_panel` replaced the address.
    auto panel = start_panel(p.state, *platform::SocketAddress::from_literal("127.0.0.1", 0),
                             p.logins, std::move(options));
    ASSERT_TRUE(panel) << panel.error();
    const auto port = panel->address().port();
    ASSERT_NE(port, 0);
    const auto link = **p.logins->new_login_link();
    const auto prefix = "http://127.0.0.1:" + std::to_string(port) + "/login?code=";
    EXPECT_TRUE(link.starts_with(prefix)) << link;

    const auto host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const auto signed_in =
        api::test::http_exchange(panel->address(), "GET " + link.substr(link.find("/login")) +
                                                       " HTTP/1.1\r\n" + host + "\r\n");
    EXPECT_EQ(api::test::parse_answer(signed_in).status, 303) << signed_in;
    // The reader's own refusal goes out as it is, without the panel's headers.
    const auto unreadable = api::test::http_exchange(panel->address(), "NONSENSE\r\n\r\n");
    EXPECT_EQ(api::test::parse_answer(unreadable).status, 400) << unreadable;
    EXPECT_EQ(unreadable.find("Content-Security-Policy"), std::string::npos) << unreadable;
    const auto font = api::test::http_exchange(
        panel->address(), "GET /fonts/Geist-Regular.ttf HTTP/1.1\r\n" + host + "\r\n");
    EXPECT_EQ(api::test::parse_answer(font).body.size(), 126'048u);
    EXPECT_NE(font.find("Cache-Control: public, max-age=86400\r\n"), std::string::npos);
}

TEST(WebPanel, a_taken_address_is_an_error_and_links_stay_off) {
    Panel p;
    // Keeps the port occupied for the whole test, so `taken` must stay alive until `start_panel`
    // has failed.
    auto taken = platform::Listener::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0));
    ASSERT_TRUE(taken);
    testing::ManualClock clock;
    // Fresh logins are needed because the fixture's already have an address and would hand out
    // links whether or not this panel started.
    auto logins = std::make_shared<PanelLogins>(clock);
    PanelOptions options;
    options.clock = &clock;
    auto panel = start_panel(p.state, *taken->local_address(), logins, std::move(options));
    EXPECT_FALSE(panel);
    // The outer result is a success and the optional inside is empty: having no panel is reported
    // as no link, not as an error.
    EXPECT_FALSE(*logins->new_login_link());
}

TEST(WebPanel, run_starts_the_configured_panel_or_warns_and_goes_on_without_it) {
    auto taken = platform::Listener::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0));
    ASSERT_TRUE(taken);
    const auto busy = taken->local_address()->to_string();
    struct Case {
        std::string bind;
        bool allow_public;
        bool starts;
        std::string logged;  // the line's start after the time, empty for none
    };
    // A blank bind means no panel and no log line. The other rows give one line each: a started
    // panel, a bind that can't be parsed, a public address without `allow_public`, and a port
    // already taken.
    const std::vector<Case> cases = {
        {"  ", false, false, ""},
        {"127.0.0.1:0", false, true, "[Supervisor/INFO]: Web panel on http://127.0.0.1:"},
        {"nope", false, false,
         "[Supervisor/WARN]: panel.bind is \"nope\": use an address and a port, like "
         "127.0.0.1:8130"},
        {"0.0.0.0:0", false, false, "[Supervisor/WARN]: panel.bind is \"0.0.0.0:0\": the panel"},
        {busy, false, false, "[Supervisor/WARN]: The web panel can't listen on " + busy + ": "},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        // Declared before `state` because the print callback holds a reference to it; `state` is
        // then destroyed first.
        std::vector<std::string> lines;
        ServerState::Options options;
        options.print = [&](std::string_view line) { lines.emplace_back(line); };
        const auto state = ServerState::create(dir.path(), std::nullopt, options);
        server_launch::Settings settings;
        settings.panel.bind = c.bind;
        settings.panel.allow_public = c.allow_public;
        auto logins = std::make_shared<PanelLogins>(platform::Clock::system());
        const auto panel = start_configured_panel(state, settings, logins);
        EXPECT_EQ(panel.has_value(), c.starts) << c.bind;
        // Asks for a link as the route would: 200 when the panel runs, 409 when it doesn't,
        // whatever the reason.
        const auto link = login_link_route(logins)();
        EXPECT_EQ(link.status, c.starts ? 200 : 409) << c.bind << link.body;
        if (c.logged.empty()) {
            EXPECT_TRUE(lines.empty()) << c.bind << ": " << lines.size() << " lines";
            continue;
        }
        // Ends the test if there isn't exactly one line, since `lines[0]` is read next.
        ASSERT_EQ(lines.size(), 1u) << c.bind;
        EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    }
}

}  // namespace
}  // namespace velmora::server::panel
