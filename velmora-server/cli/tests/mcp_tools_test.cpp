// How each MCP tool call becomes one control-API request, and what is refused before the
// server is asked.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "mcp_tools.hpp"

namespace velmora::server::cli {
namespace {

using nlohmann::json;

// The arguments are JSON text that the loop parses. The body is compared as dumped text, so it
// must be written without spaces and with its keys in alphabetical order.
struct RequestCase {
    const char* tool;
    const char* arguments;
    const char* method;
    const char* path;
    const char* body;  // nullptr: no body
};

// Arguments that a tool doesn't use never reach the request: pardon drops a reason, whitelist on
// drops a name, and restore sends its name but not the confirm. The whitelist tool also picks its
// path by action, with on and off sharing one path and differing only in the enabled flag.
TEST(McpToolRequest, turns_each_call_into_its_request) {
    // Arguments that are not an object, such as [1] or 7, count as empty. The largest 64-bit value
    // of since, 18446744073709551615, passes through exactly, while -5, 2.5 and "10" all become 0.
    // An optional member that is null is left out, but one of the wrong type, such as the reason
    // 7, is passed on for the control API to judge. An empty backup name is passed on too, as
    // "name=" with nothing after it.
    const RequestCase cases[] = {
        {"status", "{}", "GET", "/api/v1/status", nullptr},
        {"players", "[1]", "GET", "/api/v1/players", nullptr},
        {"run_command", R"({"command":"say hi"})", "POST", "/api/v1/command",
         R"({"line":"say hi"})"},
        // Only a non-negative integer counts as since.
        {"logs", R"({"since":42})", "GET", "/api/v1/logs?since=42", nullptr},
        {"logs", R"({"since":18446744073709551615})", "GET",
         "/api/v1/logs?since=18446744073709551615", nullptr},
        {"logs", R"({"since":-5})", "GET", "/api/v1/logs?since=0", nullptr},
        {"logs", R"({"since":2.5})", "GET", "/api/v1/logs?since=0", nullptr},
        {"logs", R"({"since":"10"})", "GET", "/api/v1/logs?since=0", nullptr},
        {"logs", "7", "GET", "/api/v1/logs?since=0", nullptr},
        {"events", R"({"since":3,"types":"chat,death"})", "GET",
         "/api/v1/events?since=3&types=chat,death", nullptr},
        // No types means every type: an empty list would ask for none.
        {"events", "{}", "GET", "/api/v1/events?since=0", nullptr},
        {"events", R"({"types":""})", "GET", "/api/v1/events?since=0", nullptr},
        {"events", R"({"types":5})", "GET", "/api/v1/events?since=0", nullptr},
        {"kick", R"({"name":"Alice","reason":"afk"})", "POST", "/api/v1/players/kick",
         R"({"name":"Alice","reason":"afk"})"},
        {"ban", R"({"name":"Alice","reason":null})", "POST", "/api/v1/players/ban",
         R"({"name":"Alice"})"},
        {"kick", R"({"name":"Alice","reason":7})", "POST", "/api/v1/players/kick",
         R"({"name":"Alice","reason":7})"},
        {"pardon", R"({"name":"Bob","reason":"x"})", "POST", "/api/v1/players/pardon",
         R"({"name":"Bob"})"},
        {"op", R"({"name":"Bob"})", "POST", "/api/v1/players/op", R"({"name":"Bob"})"},
        {"deop", R"({"name":"Bob"})", "POST", "/api/v1/players/deop", R"({"name":"Bob"})"},
        {"ban_ip", "{}", "POST", "/api/v1/players/ban-ip", "{}"},
        {"ban_ip", R"({"ip":"10.0.0.1","name":null,"reason":"spam"})", "POST",
         "/api/v1/players/ban-ip", R"({"ip":"10.0.0.1","reason":"spam"})"},
        {"pardon_ip", R"({"ip":"::1"})", "POST", "/api/v1/players/pardon-ip", R"({"ip":"::1"})"},
        {"whitelist", R"({"action":"on","name":"Bob"})", "POST", "/api/v1/whitelist",
         R"({"enabled":true})"},
        {"whitelist", R"({"action":"off"})", "POST", "/api/v1/whitelist", R"({"enabled":false})"},
        {"whitelist", R"({"action":"add","name":"Bob"})", "POST", "/api/v1/whitelist/add",
         R"({"name":"Bob"})"},
        {"whitelist", R"({"action":"remove","name":"Bob"})", "POST", "/api/v1/whitelist/remove",
         R"({"name":"Bob"})"},
        {"list_backups", "{}", "GET", "/api/v1/backups", nullptr},
        {"backup", "{}", "POST", "/api/v1/backups", "{}"},
        {"backup", R"({"name":5})", "POST", "/api/v1/backups", R"({"name":5})"},
        {"delete_backup", R"({"name":"world-1.zip","confirm":true})", "DELETE",
         "/api/v1/backups?name=world-1.zip", nullptr},
        {"delete_backup", R"({"name":"","confirm":true})", "DELETE",
         "/api/v1/backups?name=", nullptr},
        {"restore", R"({"name":"w","confirm":true})", "POST", "/api/v1/restore", R"({"name":"w"})"},
        {"restore", R"({"name":"w","dimension":"minecraft:the_nether","confirm":true})", "POST",
         "/api/v1/restore", R"({"dimension":"minecraft:the_nether","name":"w"})"},
        {"get_config", "{}", "GET", "/api/v1/config", nullptr},
        {"set_config", R"({"changes":{"world.difficulty":"hard"}})", "PATCH", "/api/v1/config",
         R"({"changes":{"world.difficulty":"hard"}})"},
        // The control API says what is wrong with changes that are not an object.
        {"set_config", "{}", "PATCH", "/api/v1/config", R"({"changes":null})"},
        {"restart", "{}", "POST", "/api/v1/restart", nullptr},
        {"stop", R"({"confirm":true})", "POST", "/api/v1/stop", nullptr},
    };
    for (const auto& c : cases) {
        // Names the tool and its arguments in a failure, since all cases share the same
        // assertions.
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
        const auto request = mcp_tool_request(c.tool, json::parse(c.arguments));
        // Fatal because the lines below dereference the request. A failure here also ends the
        // loop, so later cases don't run.
        ASSERT_TRUE(request) << request.error();
        EXPECT_EQ(request->method, c.method);
        EXPECT_EQ(request->path, c.path);
        // No body and an empty object are different results: restart sends none, while backup
        // without a name sends {}.
        if (c.body == nullptr) {
            EXPECT_FALSE(request->body) << request->body->dump();
        } else {
            ASSERT_TRUE(request->body);
            // nlohmann's json sorts its keys, so a restore given name and then dimension is dumped
            // with dimension first.
            EXPECT_EQ(request->body->dump(), c.body);
        }
    }
}

struct RefusalCase {
    const char* tool;
    const char* arguments;
    const char* refusal;
};

// The checks have a fixed order. A delete_backup of "../x" without confirm is told about the
// confirm and not about the name, and a restore with confirm but no name is told about the name.
TEST(McpToolRequest, refuses_what_the_server_should_not_be_asked) {
    // A required argument that is null or of the wrong type gets the same refusal as a missing
    // one. An unknown whitelist action is quoted back in JSON form, so quotes, backslashes and
    // line feeds appear escaped, and ON is not on. In types even an underscore is refused, and an
    // ampersand would otherwise begin another query parameter.
    const RefusalCase cases[] = {
        {"kick", "{}", "kick needs name"},
        {"kick", R"({"name":5})", "kick needs name"},
        {"ban", "[]", "ban needs name"},
        {"run_command", "{}", "run_command needs command"},
        {"pardon_ip", R"({"ip":null})", "pardon_ip needs ip"},
        {"whitelist", "{}", "whitelist needs action"},
        {"whitelist", R"({"action":"add"})", "whitelist needs name"},
        {"whitelist", R"({"action":"ON"})",
         R"(whitelist's action is add, remove, on or off, not "ON")"},
        {"whitelist", R"({"action":"a\"b\\c\n"})",
         R"(whitelist's action is add, remove, on or off, not "a\"b\\c\n")"},
        {"events", R"({"types":"chat_filtered"})",
         "types are words like chat,death, separated by commas"},
        {"events", R"({"types":"chat&x=1"})",
         "types are words like chat,death, separated by commas"},
        // Confirmation comes before everything else of the tool.
        {"stop", R"({"confirm":"true"})", "stop needs confirm: true"},
        {"stop", "{}", "stop needs confirm: true"},
        {"restore", R"({"name":"w"})", "restore needs confirm: true"},
        {"restore", R"({"confirm":true})", "restore needs name"},
        {"delete_backup", R"({"name":"../x"})", "delete_backup needs confirm: true"},
        {"delete_backup", R"({"confirm":true})", "delete_backup needs name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
        const auto request = mcp_tool_request(c.tool, json::parse(c.arguments));
        // If a call is accepted by mistake, the message shows the path it would have requested.
        ASSERT_FALSE(request) << request->path;
        EXPECT_EQ(request.error(), c.refusal);
    }
}

// The name goes into the query string as it is, so the refused characters include those with a
// meaning in a URL, such as "?" and "=", along with both path separators, spaces and bytes outside
// ASCII. A leading dot is refused as well, which covers ".", ".." and hidden files, all with the
// same message.
TEST(McpToolRequest, a_backup_name_that_could_leave_the_backups_folder_is_refused) {
    for (const char* name :
         {"../x", ".", "..", ".hidden", "a/b", "a\\b", "a b", "a?name=b", "w\xc3\xa9"}) {
        SCOPED_TRACE(name);
        const auto request =
            mcp_tool_request("delete_backup", json{{"name", name}, {"confirm", true}});
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error(), "a backup's file name has letters, digits, -, _ and . only");
    }
    // Dots after the first character are fine, as are capitals, digits, hyphens and underscores.
    EXPECT_TRUE(
        mcp_tool_request("delete_backup", json{{"name", "a.b-c_D9.zip"}, {"confirm", true}}));
}

// The command is judged by its first word, after leading spaces and slashes are skipped, however
// many there are and however they are mixed. The last case begins with a space outside ASCII,
// U+2003, which has to be skipped too.
TEST(McpToolRequest, run_command_leaves_stopping_to_the_confirmed_stop_tool) {
    for (const char* line :
         {"stop", "/stop", "  //stop  ", "/ stop", "stop now", "\xe2\x80\x83stop"}) {
        SCOPED_TRACE(line);
        const auto request = mcp_tool_request("run_command", json{{"command", line}});
        ASSERT_FALSE(request);
        EXPECT_EQ(
            request.error(),
            "run_command doesn't run stop: the stop tool ends the server, with confirm: true");
    }
    // The first word must match as a whole and in lower case, so stopsound and STOP pass, and so
    // does a stop that comes later in the line.
    for (const char* line : {"stopsound @a", "say stop", "STOP"})
        EXPECT_TRUE(mcp_tool_request("run_command", json{{"command", line}})) << line;
}

}  // namespace
}  // namespace velmora::server::cli
