// Request lines and the exact answer lines the request rules give them, through a server
// with one tool whose result records which params it saw.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>

#include "velmora/mcp/json_line.hpp"
#include "velmora/mcp/request.hpp"

namespace velmora::mcp {
namespace {

using nlohmann::json;

// Checks answer_line from the text of a request to the text of its answer. serve passes one line
// in with a handler whose result is chosen by marker members in params, then writes the answer out
// with write_json. A table of cases pins the answers for protocol versions, ids, malformed
// requests and syntax errors. Separate tests cover notifications, the nesting limit and how
// write_json treats bad bytes and numbers.
const ServerInfo info{"srv", "1.2", "Use it."};

struct Served {
    // Empty when the line gets no answer, as for a notification or a blank line.
    std::optional<std::string> answer;
    int tool_calls = 0;
};

// The params pick the handler's behaviour: fail returns an error, throw raises an exception,
// meta_text and array return unusual results, and anything else gives an empty tool list. The
// markers are tested in that order, and fail counts only for tools/call.
Served serve(std::string_view line) {
    Served served;
    const auto answer = answer_line(
        line, info,
        [&](std::string_view method, const json& params) -> std::expected<json, RpcError> {
            // Counts each time the handler is entered, whatever the method, so 0 proves that
            // answer_line settled the line by itself.
            ++served.tool_calls;
            // The code, message and data must all reach the answer unchanged; the data shows up as
            // {"x":1} under error.
            if (method == "tools/call" && params.contains("fail"))
                return std::unexpected(RpcError{-32602, "name is required", json{{"x", 1}}});
            // at() throws because the key is absent. answer_line has to turn that into a -32603
            // answer with the exception's text as data; otherwise one bad request would escape as
            // an exception.
            if (params.contains("throw")) return params.at("missing");
            // Here _meta is text, so the server's details can't be merged into it. The case
            // expects it to stay as it is, with resultType still added next to it.
            if (params.contains("meta_text")) return json{{"_meta", "kept"}};
            // An array has no members to add to, so even under the newest version it comes back as
            // [1].
            if (params.contains("array")) return json::array({1});
            // What is added to this result depends on the request. Under the newest version,
            // tools/list gains cacheScope, ttlMs, resultType and _meta, while tools/call gains
            // only the last two. Under the older version, or with none named, it comes back as
            // {"tools":[]}.
            return json{{"tools", json::array()}};
        });
    if (answer) served.answer = write_json(*answer);
    return served;
}

struct Case {
    const char* what;
    const char* line;
    // Compared as whole text, so sorted keys and the exact form of numbers are part of what is
    // expected.
    const char* answer;  // nullptr: no answer at all
};

// In the syntax errors, a line that ends too soon gives the column after its last byte: "[1," has
// three bytes and reports column 4. A wrong character gives its own column: in "{} x" the x is at
// 4. A number out of range points at its last digit, so "[1e999]" gives 6. For ids,
// 18446744073709551615 still fits an unsigned 64-bit integer and is echoed; one more does not fit
// and is refused like a fraction. An id that can't be used is answered as null, but a good one is
// echoed even when the rest is invalid.
const Case cases[] = {
    {"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
     R"({"id":1,"jsonrpc":"2.0","result":{}})"},
    {"initialize names the older version whatever was asked",
     R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{"protocolVersion":"2026-07-28"}})",
     R"({"id":"a","jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":"Use it.","protocolVersion":"2025-06-18","serverInfo":{"name":"srv","version":"1.2"}}})"},
    {"discovery ignores an unsupported version",
     R"({"jsonrpc":"2.0","id":2,"method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"1999"}}})",
     R"({"id":2,"jsonrpc":"2.0","result":{"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"srv","version":"1.2"}},"cacheScope":"public","capabilities":{"tools":{}},"instructions":"Use it.","resultType":"complete","supportedVersions":["2026-07-28","2025-06-18"],"ttlMs":3600000}})"},
    {"ping under the newest version is not a method",
     R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":null}}})",
     R"({"error":{"code":-32601,"message":"Method not found: ping"},"id":3,"jsonrpc":"2.0"})"},
    {"the newest version without capabilities",
     R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
     R"({"error":{"code":-32602,"message":"_meta.io.modelcontextprotocol/clientCapabilities is required"},"id":3,"jsonrpc":"2.0"})"},
    {"an unsupported version",
     R"({"jsonrpc":"2.0","id":5,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2024-11-05"}}})",
     R"({"error":{"code":-32022,"data":{"requested":"2024-11-05","supported":["2026-07-28","2025-06-18"]},"message":"Unsupported protocol version"},"id":5,"jsonrpc":"2.0"})"},
    {"a version that is not text counts as absent",
     R"({"jsonrpc":"2.0","id":5,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":5}}})",
     R"({"id":5,"jsonrpc":"2.0","result":{"tools":[]}})"},
    {"tools/list under the newest version",
     R"({"jsonrpc":"2.0","id":6,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})",
     R"({"id":6,"jsonrpc":"2.0","result":{"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"srv","version":"1.2"}},"cacheScope":"public","resultType":"complete","tools":[],"ttlMs":30000}})"},
    {"tools/call under the newest version has no cache members",
     R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})",
     R"({"id":7,"jsonrpc":"2.0","result":{"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"srv","version":"1.2"}},"resultType":"complete","tools":[]}})"},
    {"a result's _meta that is not an object is kept",
     R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"meta_text":1,"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})",
     R"({"id":8,"jsonrpc":"2.0","result":{"_meta":"kept","resultType":"complete"}})"},
    {"a result that is not an object is left alone",
     R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"array":1,"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})",
     R"({"id":8,"jsonrpc":"2.0","result":[1]})"},
    {"the older version is served unchanged",
     R"({"jsonrpc":"2.0","id":9,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18"}}})",
     R"({"id":9,"jsonrpc":"2.0","result":{"tools":[]}})"},
    {"a tool layer's error with its data",
     R"({"jsonrpc":"2.0","id":-3,"method":"tools/call","params":{"fail":true}})",
     R"({"error":{"code":-32602,"data":{"x":1},"message":"name is required"},"id":-3,"jsonrpc":"2.0"})"},
    {"a tool layer that misreads a value fails only its request",
     R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"throw":1}})",
     R"({"error":{"code":-32603,"data":"[json.exception.out_of_range.403] key 'missing' not found","message":"Internal error"},"id":1,"jsonrpc":"2.0"})"},
    {"an unknown method", R"({"jsonrpc":"2.0","id":"abc","method":"resources/list"})",
     R"({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":"abc","jsonrpc":"2.0"})"},
    {"a fractional id", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})",
     R"({"error":{"code":-32600,"message":"A request's id is a string or an integer"},"id":null,"jsonrpc":"2.0"})"},
    {"a whole id written as a fraction", R"({"jsonrpc":"2.0","id":2.0,"method":"ping"})",
     R"({"error":{"code":-32600,"message":"A request's id is a string or an integer"},"id":null,"jsonrpc":"2.0"})"},
    {"a null id, looked at before the rest", R"({"id":null})",
     R"({"error":{"code":-32600,"message":"A request's id is a string or an integer"},"id":null,"jsonrpc":"2.0"})"},
    {"an id too large for 64 bits",
     R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"})",
     R"({"error":{"code":-32600,"message":"A request's id is a string or an integer"},"id":null,"jsonrpc":"2.0"})"},
    {"the largest unsigned id is echoed",
     R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})",
     R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"},
    {"an array", "[]",
     R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
    {"an empty object", "{}",
     R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
    {"a notification of another version", R"({"jsonrpc":"1.0","method":"ping"})",
     R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
    {"params that are not an object", R"({"jsonrpc":"2.0","id":4,"method":"ping","params":[1]})",
     R"({"error":{"code":-32600,"message":"Invalid Request"},"id":4,"jsonrpc":"2.0"})"},
    {"a method that is not text", R"({"jsonrpc":"2.0","id":4,"method":7})",
     R"({"error":{"code":-32600,"message":"Invalid Request"},"id":4,"jsonrpc":"2.0"})"},
    {"a notification of an unknown method", R"({"jsonrpc":"2.0","method":"nope"})", nullptr},
    {"a line of spaces and tabs", " \t  ", nullptr},
    {"a line of Unicode white space", "\xc2\xa0\xe3\x80\x80", nullptr},
    {"an object left open", "{",
     R"({"error":{"code":-32700,"message":"EOF while parsing an object at line 1 column 2"},"id":null,"jsonrpc":"2.0"})"},
    {"a list left open", "[1,",
     R"({"error":{"code":-32700,"message":"EOF while parsing a list at line 1 column 4"},"id":null,"jsonrpc":"2.0"})"},
    {"a string left open", R"({"a)",
     R"({"error":{"code":-32700,"message":"EOF while parsing a string at line 1 column 4"},"id":null,"jsonrpc":"2.0"})"},
    {"text after the value", "{} x",
     R"({"error":{"code":-32700,"message":"trailing characters at line 1 column 4"},"id":null,"jsonrpc":"2.0"})"},
    {"a key that is not text", "{1:2}",
     R"({"error":{"code":-32700,"message":"key must be a string at line 1 column 2"},"id":null,"jsonrpc":"2.0"})"},
    {"a comma before the end of an object", R"({"a":1,})",
     R"({"error":{"code":-32700,"message":"trailing comma at line 1 column 8"},"id":null,"jsonrpc":"2.0"})"},
    {"a comma before the end of a list", "[1,]",
     R"({"error":{"code":-32700,"message":"trailing comma at line 1 column 4"},"id":null,"jsonrpc":"2.0"})"},
    {"a raw control character in a string", "[\"a\x01\"]",
     R"({"error":{"code":-32700,"message":"control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},"id":null,"jsonrpc":"2.0"})"},
    {"a sign without digits", "[-]",
     R"({"error":{"code":-32700,"message":"invalid number at line 1 column 3"},"id":null,"jsonrpc":"2.0"})"},
    {"a number past the double's range", "[1e999]",
     R"({"error":{"code":-32700,"message":"number out of range at line 1 column 6"},"id":null,"jsonrpc":"2.0"})"},
    {"a missing colon", R"({"a" 1})",
     R"({"error":{"code":-32700,"message":"expected `:` at line 1 column 6"},"id":null,"jsonrpc":"2.0"})"},
    {"a bad escape", R"(["\q"])",
     R"({"error":{"code":-32700,"message":"invalid escape at line 1 column 4"},"id":null,"jsonrpc":"2.0"})"},
    {"a misspelt literal", "[tru]",
     R"({"error":{"code":-32700,"message":"expected ident at line 1 column 5"},"id":null,"jsonrpc":"2.0"})"},
};

TEST(RequestRules, EachLineGetsItsAnswer) {
    for (const Case& c : cases) {
        const Served served = serve(c.line);
        if (c.answer == nullptr) {
            // The message is built only when the check fails, which means there is an answer to
            // dereference.
            EXPECT_FALSE(served.answer) << c.what << ": " << *served.answer;
        } else {
            EXPECT_EQ(served.answer.value_or("(none)"), c.answer) << c.what;
        }
    }
}

TEST(RequestRules, ANotificationIsNeverCarriedOut) {
    // The same call is sent without and with an id. The second shows that the handler would have
    // been reached, so the 0 comes from the missing id alone.
    EXPECT_EQ(serve(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"x"}})").tool_calls,
              0);
    EXPECT_EQ(
        serve(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}})").tool_calls,
        1);
}

TEST(RequestRules, NestingPastTheLimitIsRefusedNotRecursedInto) {
    // The brackets are balanced, so depth is the only thing wrong with the line. With a limit of
    // N, bracket N + 1 is the first one too many and stands at column N + 1, which is the column
    // expected below.
    const std::string deep =
        std::string(max_json_depth + 1, '[') + std::string(max_json_depth + 1, ']');
    EXPECT_EQ(
        *serve(deep).answer,
        fmt::format(
            R"({{"error":{{"code":-32700,"message":"recursion limit exceeded at line 1 column {}"}},"id":null,"jsonrpc":"2.0"}})",
            max_json_depth + 1));
    // The request object and params already use two levels, so N - 2 lists bring the depth to
    // exactly N, which must still be accepted.
    const std::string at_limit = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":)" +
                                 std::string(max_json_depth - 2, '[') +
                                 std::string(max_json_depth - 2, ']') + "}}";
    EXPECT_EQ(*serve(at_limit).answer, R"({"id":1,"jsonrpc":"2.0","result":{}})");
    // A million brackets: refused without a deep stack.
    EXPECT_TRUE(serve(std::string(1'000'000, '[')).answer->find("recursion limit") !=
                std::string::npos);
}

TEST(JsonWriting, TextThatIsNotUtf8IsWrittenWithReplacementsNotThrown) {
    // The byte ff never occurs in UTF-8, and c3 opens a two-byte character that doesn't follow.
    // Each becomes U+FFFD, the bytes ef bf bd, in keys as well as in values.
    EXPECT_EQ(write_json(json{{"a\xff", "b\xc3"}}), "{\"a\xef\xbf\xbd\":\"b\xef\xbf\xbd\"}");
}

TEST(JsonWriting, NumbersAndTextKeepTheirKinds) {
    const auto value =
        parse_json(R"({"b":[1.0,1e3,-3,0.1,18446744073709551616],"a":"\u0001\u007f\t\"é"})");
    ASSERT_TRUE(value) << value.error();
    // 1.0 and 1e3 stay floating point and keep a fraction, while -3 stays an integer.
    // 18446744073709551616 is past 64 bits, so it is held as a double and written with an
    // exponent. Control character 1 is escaped again, but 7f and é are written as raw bytes.
    EXPECT_EQ(write_json(*value),
              "{\"a\":\"\\u0001\x7f\\t\\\"é\",\"b\":[1.0,1000.0,-3,0.1,1.8446744073709552e+19]}");
}

}  // namespace
}  // namespace velmora::mcp
