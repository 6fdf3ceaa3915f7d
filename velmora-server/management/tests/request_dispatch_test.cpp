// The request layer against a table of requests and the exact replies they get, with a few
// stand-in handlers plugged into the method table.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velmora/server/management/request_dispatch.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::management {
namespace {

using nlohmann::json;

struct Fixture {
    testing::TempDir dir;
    // Uses the directory, so it has to come after it: members are initialised in the order they
    // are declared.
    std::shared_ptr<ServerState> state = ServerState::create(dir.path(), std::nullopt);
    ManagementMethods methods;
    std::vector<json> seen;  // parameters the stand-ins were called with

    // The echo handler captures this to fill the list of seen parameters, so a Fixture must stay
    // in place once built.
    Fixture() {
        const auto echo = [this](const ManagementCall& call) -> std::expected<json, RpcError> {
            seen.push_back(call.parameter);
            return json{{"echo", call.parameter}, {"connection", call.connection}};
        };
        // Only the paths added in this constructor have a handler. The name bans is left out, and
        // the last test depends on that.
        for (const char* path :
             {"allowlist", "allowlist/add", "server/status", "server/save",
              "serversettings/max_players/set", "serversettings/motd/set",
              "serversettings/autosave/set", "serversettings/pause_when_empty_seconds/set",
              "serversettings/view_distance/set",
              "serversettings/operator_user_permission_level/set"})
            methods.add(path, echo);
        // The detail is nothing but white space, and the reply is then expected to carry no "data"
        // member at all. The players handler below is the counterpart, whose text does reach the
        // client.
        methods.add("server/stop", [](const ManagementCall&) -> std::expected<json, RpcError> {
            return std::unexpected(RpcError{internal_error, " \t\n"});
        });
        methods.add("players", [](const ManagementCall&) -> std::expected<json, RpcError> {
            return std::unexpected(RpcError{internal_error, "the game didn't answer: gone"});
        });
    }

    // The text must be well-formed JSON, because parse throws otherwise. An empty result means
    // that nothing is sent back, which is different from a reply whose result is null.
    std::optional<json> ask(std::string_view request) {
        // The 7 is the connection number, and it comes back in every echoed result as
        // "connection":7.
        return handle_management_request(*state, methods, 7, json::parse(request));
    }
};

struct Case {
    const char* request;
    const char* reply;  // compact, members in key order; nullptr: no reply
};

// A failed ASSERT in here returns from this function only: the rest of the table is skipped, but
// the calling test goes on.
void check(Fixture& f, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const auto reply = f.ask(c.request);
        if (c.reply == nullptr) {
            EXPECT_FALSE(reply.has_value()) << reply->dump();
        } else {
            ASSERT_TRUE(reply.has_value());
            // Comparing text and not JSON values also pins down the order of the members.
            EXPECT_EQ(compact_json(*reply), c.reply);
        }
    }
}

TEST(RequestDispatch, AnswersEachKindOfRequestWithItsExactReply) {
    Fixture f;
    // Without this, the calls meant to succeed would be turned away for the phase, whatever their
    // form.
    f.state->set_phase(Phase::running);
    // The "minecraft:" prefix is optional. Capitals make a name invalid (-32600), while a
    // well-formed unknown one is not found (-32601). Without an "id" even an unknown method gets
    // no answer, but a null "id" does get one. An "id" of true is refused and answered with null.
    // Objects with only a result or an error are ignored as replies, and one that also has a
    // method is invalid. A method of 7 is looked up as the text "7", while an array ends as an
    // internal error.
    check(
        f,
        {
            {R"({"id":1,"method":"allowlist"})",
             R"({"id":1,"jsonrpc":"2.0","result":{"connection":7,"echo":null}})"},
            {R"({"id":"a","method":"minecraft:server/status","params":[]})",
             R"({"id":"a","jsonrpc":"2.0","result":{"connection":7,"echo":null}})"},
            {R"({"id":2,"method":"minecraft/server/status"})",
             R"({"error":{"code":-32601,"data":"Method not found: minecraft/server/status","message":"Method not found"},"id":2,"jsonrpc":"2.0"})"},
            {R"({"id":3,"method":"Server/Status"})",
             R"({"error":{"code":-32600,"data":"Failed to parse method value: Server/Status","message":"Invalid Request"},"id":3,"jsonrpc":"2.0"})"},
            {R"({"id":4,"method":":allowlist"})",
             R"({"error":{"code":-32601,"data":"Method not found: :allowlist","message":"Method not found"},"id":4,"jsonrpc":"2.0"})"},
            {R"({"id":5,"method":"other:allowlist"})",
             R"({"error":{"code":-32601,"data":"Method not found: other:allowlist","message":"Method not found"},"id":5,"jsonrpc":"2.0"})"},
            {R"({"id":6,"method":"notification/server/started"})",
             R"({"error":{"code":-32601,"data":"Method not found: notification/server/started","message":"Method not found"},"id":6,"jsonrpc":"2.0"})"},
            {R"({"method":"no/such/method"})", nullptr},
            {R"({"id":null,"method":"allowlist"})",
             R"({"id":null,"jsonrpc":"2.0","result":{"connection":7,"echo":null}})"},
            {R"({"id":true,"method":"allowlist"})",
             R"({"error":{"code":-32600,"data":"Invalid request id - only String, Number and NULL supported","message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
            {R"({"id":5,"result":1})", nullptr},
            {R"({"error":{"code":1}})", nullptr},
            {R"({"id":5})",
             R"({"error":{"code":-32600,"message":"Invalid Request"},"id":5,"jsonrpc":"2.0"})"},
            {R"({"id":5,"method":"allowlist","result":1})",
             R"({"error":{"code":-32600,"message":"Invalid Request"},"id":5,"jsonrpc":"2.0"})"},
            {R"({"id":8,"method":7})",
             R"({"error":{"code":-32601,"data":"Method not found: 7","message":"Method not found"},"id":8,"jsonrpc":"2.0"})"},
            {R"({"id":9,"method":["allowlist"]})",
             R"({"error":{"code":-32603,"data":"Unknown error handling request - check server logs for stack trace","message":"Internal error"},"id":null,"jsonrpc":"2.0"})"},
            {R"({"id":10,"method":"allowlist","params":{}})",
             R"({"error":{"code":-32602,"data":"Expected no params, or an empty array","message":"Invalid params"},"id":10,"jsonrpc":"2.0"})"},
            {R"({"id":11,"method":"server/stop"})",
             R"({"error":{"code":-32603,"message":"Internal error"},"id":11,"jsonrpc":"2.0"})"},
            {R"({"id":12,"method":"players"})",
             R"({"error":{"code":-32603,"data":"the game didn't answer: gone","message":"Internal error"},"id":12,"jsonrpc":"2.0"})"},
        });
}

TEST(RequestDispatch, TakesTheOneParameterPositionallyOrByName) {
    Fixture f;
    f.state->set_phase(Phase::running);
    // Expected when the array does not hold exactly one element, whether it is empty or has two.
    const char* one =
        R"({"error":{"code":-32602,"data":"Expected exactly one element in the params array","message":"Invalid params"},"id":1,"jsonrpc":"2.0"})";
    // Expected when the parameters are neither an array nor an object, which includes null and
    // leaving them out.
    const char* kind =
        R"({"error":{"code":-32602,"data":"Expected params as array or named","message":"Invalid params"},"id":1,"jsonrpc":"2.0"})";
    // By position, the single element is passed on as it is: [[]] gives the handler an empty
    // array, and [null] counts as one element. By name, the member "add" is picked and "other" is
    // ignored. An empty object is an error that names the member it lacks.
    check(
        f,
        {
            {R"({"id":1,"method":"allowlist/add","params":[[]]})",
             R"({"id":1,"jsonrpc":"2.0","result":{"connection":7,"echo":[]}})"},
            {R"({"id":1,"method":"allowlist/add","params":{"add":[1],"other":2}})",
             R"({"id":1,"jsonrpc":"2.0","result":{"connection":7,"echo":[1]}})"},
            {R"({"id":1,"method":"allowlist/add","params":[null]})",
             R"({"id":1,"jsonrpc":"2.0","result":{"connection":7,"echo":null}})"},
            {R"({"id":1,"method":"allowlist/add","params":[]})", one},
            {R"({"id":1,"method":"allowlist/add","params":[1,2]})", one},
            {R"({"id":1,"method":"allowlist/add","params":{}})",
             R"({"error":{"code":-32602,"data":"Params passed by-name, but expected param [add] does not exist","message":"Invalid params"},"id":1,"jsonrpc":"2.0"})"},
            {R"({"id":1,"method":"allowlist/add","params":"x"})", kind},
            {R"({"id":1,"method":"allowlist/add","params":null})", kind},
            {R"({"id":1,"method":"allowlist/add"})", kind},
        });
}

// Numbers a setting cannot hold are refused whole: a fraction or a value past 32 bits is never
// cut down to a different setting than the one asked for.
TEST(RequestDispatch, ChecksSimpleParametersBeforeTheHandler) {
    Fixture f;
    f.state->set_phase(Phase::running);
    // The value is pasted in as raw JSON, so the caller supplies any quotes it needs. Doubled
    // braces are fmt's way of writing a single one.
    const auto result = [](const char* v) {
        return fmt::format(R"({{"id":1,"jsonrpc":"2.0","result":{{"connection":7,"echo":{}}}}})",
                           v);
    };
    // The detail goes through dump to be quoted and escaped, because some messages contain quotes
    // themselves, such as the one for the text "20".
    const auto refused = [](const std::string& detail) {
        return fmt::format(
            R"({{"error":{{"code":-32602,"data":{},"message":"Invalid params"}},"id":1,"jsonrpc":"2.0"}})",
            json(detail).dump());
    };
    struct Param {
        const char* method;
        const char* value;
        std::string reply;
    };
    // The values sit at the edges of each range. The player limit takes 9223372036854775807, the
    // largest signed 64-bit number, and refuses one more, as well as -1 and even 5.0. View
    // distance is held to 32 bits: 4294967306 is 2^32 + 10 and would turn into 10 if its upper
    // bits were dropped. The pause setting accepts negative numbers. The operator level alone is
    // pulled into range, so 7 becomes 4 and -3 becomes 0, but 2.9 is still refused.
    const std::vector<Param> cases{
        {"serversettings/max_players/set", "20", result("20")},
        {"serversettings/max_players/set", "9223372036854775807", result("9223372036854775807")},
        {"serversettings/max_players/set", "9223372036854775808",
         refused("Not a number: 9223372036854775808")},
        {"serversettings/max_players/set", "-1", refused("Not a number: -1")},
        {"serversettings/max_players/set", "2.5", refused("Not a number: 2.5")},
        {"serversettings/max_players/set", "5.0", refused("Not a number: 5.0")},
        {"serversettings/max_players/set", "\"20\"", refused("Not a number: \"20\"")},
        {"serversettings/pause_when_empty_seconds/set", "-60", result("-60")},
        {"serversettings/pause_when_empty_seconds/set", "2147483648",
         refused("Not a number: 2147483648")},
        {"serversettings/view_distance/set", "12", result("12")},
        {"serversettings/view_distance/set", "4294967306", refused("Not a number: 4294967306")},
        {"serversettings/view_distance/set", "10.7", refused("Not a number: 10.7")},
        {"serversettings/view_distance/set", "-2147483648", result("-2147483648")},
        {"serversettings/operator_user_permission_level/set", "7", result("4")},
        {"serversettings/operator_user_permission_level/set", "-3", result("0")},
        {"serversettings/operator_user_permission_level/set", "2.9", refused("Not a number: 2.9")},
        {"serversettings/motd/set", "42", refused("Not a string")},
        {"serversettings/motd/set", "\"hi\"", result("\"hi\"")},
        {"serversettings/autosave/set", "\"yes\"", refused("Not a boolean: \"yes\"")},
        {"serversettings/autosave/set", "false", result("false")},
        {"server/save", "1", refused("Not a boolean")},
        {"server/save", "true", result("true")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.method, c.value));
        // The value goes unquoted into a one-element array, so 20 is sent as a number and "20",
        // with its quotes, as a string.
        const auto reply =
            f.ask(fmt::format(R"({{"id":1,"method":"{}","params":[{}]}})", c.method, c.value));
        ASSERT_TRUE(reply);
        EXPECT_EQ(compact_json(*reply), c.reply);
    }
}

TEST(RequestDispatch, HoldsBackAllButStatusAndDiscoveryUntilTheGameRuns) {
    Fixture f;
    // One fixture passes through all four phases, so each set_phase call must take effect on a
    // state that has already served requests.
    for (const auto phase : {Phase::starting, Phase::stopped, Phase::stopping, Phase::restarting}) {
        f.state->set_phase(phase);
        // The refusal for allowlist uses the code for an invalid request and not the one for an
        // unknown method. Status still reaches its handler, as the echo shows.
        check(
            f,
            {
                {R"({"id":1,"method":"allowlist"})",
                 R"({"error":{"code":-32600,"data":"Method cannot be dispatched pre server initialization: allowlist","message":"Invalid Request"},"id":1,"jsonrpc":"2.0"})"},
                {R"({"id":2,"method":"server/status"})",
                 R"({"id":2,"jsonrpc":"2.0","result":{"connection":7,"echo":null}})"},
            });
        // The fixture adds no handler for this name, so the answer comes from the request layer
        // itself. Only the version field is compared, not the whole description.
        const auto discovered = f.ask(R"({"id":1,"method":"rpc.discover"})");
        ASSERT_TRUE(discovered);
        EXPECT_EQ((*discovered)["result"]["openrpc"], "1.3.2");
    }
}

TEST(RequestDispatch, CarriesOutNotificationsWithoutAnswering) {
    Fixture f;
    f.state->set_phase(Phase::running);
    EXPECT_FALSE(f.ask(R"({"method":"server/save","params":[true]})"));
    // The parameter is no boolean, so the call is refused before the handler, and without an "id"
    // the client is not told.
    EXPECT_FALSE(f.ask(R"({"method":"server/save","params":[1]})"));
    // Exactly one call got through, which shows both that the valid notification was carried out
    // and that the refused one was not.
    EXPECT_EQ(f.seen, std::vector<json>{json(true)});
}

TEST(RequestDispatch, TableMethodsWithoutAHandlerAreNotFound) {
    Fixture f;
    f.state->set_phase(Phase::running);
    // With no handler added for bans, the reply has the same form as the one for a name that does
    // not exist.
    check(
        f,
        {{R"({"id":1,"method":"bans"})",
          R"({"error":{"code":-32601,"data":"Method not found: bans","message":"Method not found"},"id":1,"jsonrpc":"2.0"})"}});
}

}  // namespace
}  // namespace velmora::server::management
