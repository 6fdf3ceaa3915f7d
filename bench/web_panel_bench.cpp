// The web panel's door against the control API's, in the same run: GET /api/v1/status
// answered in-process by the panel (a session cookie checked against 32 signed-in browsers,
// the Host and the four security headers) and by the control API (the bearer token and the
// Host). The difference is what the panel adds to every poll of an open page.
#include <benchmark/benchmark.h>

#include "velmora/server/api/control_api.hpp"
#include "velmora/server/panel/web_panel.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace {

using namespace velmora;

struct Doors {
    testing::TempDir dir;
    std::shared_ptr<server::ServerState> state = [this] {
        server::ServerState::Options options;
        options.print = [](std::string_view) {};
        return server::ServerState::create(dir.path(), std::nullopt, options);
    }();
    std::shared_ptr<server::panel::PanelLogins> logins =
        std::make_shared<server::panel::PanelLogins>(platform::Clock::system());
    server::panel::PanelContext panel;
    server::api::ApiContext api;
    server::http::HttpRequest panel_request;
    server::http::HttpRequest api_request;

    Doors() {
        const auto address = *platform::SocketAddress::from_literal("127.0.0.1", 8130);
        logins->set_address(address);
        std::string session;
        // The newest session is found last.
        for (std::size_t i = 0; i < server::panel::session_limit; ++i) {
            const auto link = **logins->new_login_link();
            session = *logins->redeem_code(link.substr(link.find("code=") + 5));
        }
        panel.address = address;
        panel.state = state;
        panel.logins = logins;
        api.token = "0123456789abcdef0123456789abcdef";
        api.bound = address;
        api.state = state;
        panel_request.method = api_request.method = "GET";
        panel_request.path = api_request.path = "/api/v1/status";
        panel_request.headers = {{"Host", "127.0.0.1:8130"},
                                 {"Cookie", "velmora_panel=" + session}};
        api_request.headers = {{"Host", "127.0.0.1:8130"},
                               {"Authorization", "Bearer " + api.token}};
    }
};

void BM_PanelStatus(benchmark::State& s) {
    Doors doors;
    for (auto _ : s) {
        auto response = server::panel::handle_panel_request(doors.panel, doors.panel_request);
        if (response.status != 200) s.SkipWithError("the panel refused the session");
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(BM_PanelStatus);

void BM_ApiStatus(benchmark::State& s) {
    Doors doors;
    for (auto _ : s) {
        auto response = server::api::handle_api_request(doors.api, doors.api_request);
        if (response.status != 200) s.SkipWithError("the API refused the token");
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(BM_ApiStatus);

}  // namespace
