// The HTTP reader and writer: malformed requests, limits, deadlines and downloads.
#include "velmora/server/http/http_exchange.hpp"

#include <gtest/gtest.h>

#include "scripted_stream.hpp"
#include "velmora/testing/manual_clock.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::http {
namespace {

using test::ScriptedStream;
using velmora::testing::ManualClock;

// Runs the request reader and response writer against in-memory streams and checks the exact
// results. Reader cases script the incoming bytes and pass a manual clock, so a ten-second
// deadline is reached without waiting. Writer cases compare the bytes the stream recorded, which
// pins header order and framing. Refused requests come back as ready HTTP responses, so their JSON
// error text is what tells one refusal from another.
struct Refusal {
    const char* name;
    std::string request;
    int status;
    const char* message;
};

// Throws when the body isn't JSON or has no "error" string, so a refusal of the wrong shape fails
// the test too.
std::string error_of(const HttpResponse& response) {
    return nlohmann::json::parse(response.body).at("error").get<std::string>();
}

// Gives complete lines X-H0 to X-H(n-1) but no blank line, so the caller must end the head itself.
std::string headers_of(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "X-H" + std::to_string(i) + ": v\r\n";
    return out;
}

TEST(HttpReader, RefusesMalformedRequestsWithTheirStatusAndMessage) {
    // Sizes include the line feed: "GET /" is 5 bytes, 8187 letters and the feed make 8193. The
    // 66th header line has no colon yet is refused for the count, so the limit comes before the
    // colon check. 1048577 is refused with no body sent, so the header alone decides. In the last
    // row two bytes would satisfy the second Content-Length but not the first.
    const Refusal cases[] = {
        {"end of stream at once", "", 400, "malformed request line"},
        {"method alone", "GET\r\n\r\n", 400, "malformed request line"},
        {"blank request line", "\r\n\r\n", 400, "malformed request line"},
        {"invalid UTF-8 in the request line", "GET /\xff HTTP/1.1\r\n\r\n", 400, "no request"},
        {"line of 8193 bytes", "GET /" + std::string(8193 - 6, 'a') + "\n\r\n", 400,
         "line too long"},
        {"header line of 8193 bytes",
         "GET / HTTP/1.1\r\nX: " + std::string(8193 - 4, 'b') + "\n\r\n", 400, "line too long"},
        {"invalid UTF-8 in a header", "GET / HTTP/1.1\r\nX: \xc0\xaf\r\n\r\n", 400, "headers"},
        {"66th header line, without a colon",
         "GET / HTTP/1.1\r\n" + headers_of(65) + "no colon\r\n\r\n", 400, "too many headers"},
        {"negative Content-Length", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400,
         "bad Content-Length"},
        {"Content-Length with a letter", "POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", 400,
         "bad Content-Length"},
        {"empty Content-Length", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", 400,
         "bad Content-Length"},
        {"plus alone", "POST / HTTP/1.1\r\nContent-Length: +\r\n\r\n", 400, "bad Content-Length"},
        {"Content-Length past 64 bits",
         "POST / HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n", 400,
         "bad Content-Length"},
        {"body over 1 MiB", "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", 413,
         "the body is too large"},
        {"short body", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", 400,
         "the body is shorter than its Content-Length"},
        {"first Content-Length counts",
         "POST / HTTP/1.1\r\nContent-Length: 4\r\ncontent-length: 2\r\n\r\nab", 400,
         "the body is shorter than its Content-Length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedStream stream(c.request);
        // This clock is never advanced, so no row can be refused for its deadline instead of its
        // content.
        ManualClock clock;
        auto result = read_request(stream, clock);
        // Stops at the first row that is accepted, since error() may only be read when there is no
        // value.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().status, c.status);
        EXPECT_EQ(result.error().content_type, "application/json");
        EXPECT_EQ(error_of(result.error()), c.message);
    }
}

TEST(HttpReader, ReadsTargetHeadersAndBodyAtTheLimits) {
    {
        // The first question mark ends the path and the second stays in the query. Space around
        // the header name and value is trimmed, and the line without a colon is skipped, which
        // leaves three headers.
        ScriptedStream stream(
            "GET /x?y=1?z HTTP/1.1\r\n Host :  a b \r\nno colon here\r\nX: 1\r\nx: 2\r\n\r\nleft "
            "over");
        ManualClock clock;
        auto request = read_request(stream, clock);
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->method, "GET");
        EXPECT_EQ(request->path, "/x");
        EXPECT_EQ(request->query, "y=1?z");
        ASSERT_EQ(request->headers.size(), 3u);
        EXPECT_EQ(request->headers[0], (std::pair<std::string, std::string>{"Host", "a b"}));
        EXPECT_EQ(find_header(*request, "HOST"), "a b");
        // Both spellings of the name are kept as separate entries, and the lookup ignores case and
        // returns the earlier one.
        EXPECT_EQ(find_header(*request, "x"), "1");
        // Without a Content-Length the bytes after the blank line aren't taken as a body.
        EXPECT_TRUE(request->body.empty());
    }
    {
        // Unicode white space splits the request line too; no version is needed.
        ScriptedStream stream("PATCH\xe2\x80\x83/a\n\n");
        ManualClock clock;
        auto request = read_request(stream, clock);
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->method, "PATCH");
        // The input ends its lines with bare line feeds, so a carriage return isn't required
        // either.
        EXPECT_EQ(request->path, "/a");
    }
    {
        // A request line of exactly 8192 bytes, 65 headers, "+5" and a body cut into pieces.
        const std::string line = "GET /" + std::string(8192 - 6, 'a') + "\n";
        ASSERT_EQ(line.size(), 8192u);
        ScriptedStream stream;
        // 64 made headers and Content-Length reach the limit of 65. The body needs "ab", "c" and
        // "de" to make five bytes; "fgh" lies past the declared length and must not appear in it.
        stream.chunks = {line + headers_of(64) + "Content-Length: +5\r\n\r\nab", "c", "de", "fgh"};
        ManualClock clock;
        auto request = read_request(stream, clock);
        ASSERT_TRUE(request.has_value()) << request.error().body;
        EXPECT_EQ(request->headers.size(), 65u);
        EXPECT_EQ(request->body, "abcde");
    }
    {
        // Exactly 1 MiB is accepted; the refusal table holds the size one byte larger.
        const std::string body(1'048'576, 'z');
        ScriptedStream stream("POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + body);
        ManualClock clock;
        auto request = read_request(stream, clock);
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->body.size(), body.size());
    }
}

TEST(HttpReader, GivesUpAtTheDeadlineHoweverMuchTrickles) {
    // One byte a second: refused at the first refill after ten seconds.
    ManualClock clock;
    ScriptedStream stream;
    const std::string text = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    // The text has 27 bytes, so at one byte per receive it would need 27 seconds to arrive whole.
    for (const char ch : text) stream.chunks.emplace_back(1, ch);
    int reads = 0;
    // Runs ahead of each receive, so the clock has already moved when the byte is handed over.
    stream.before_read = [&] {
        ++reads;
        clock.advance(std::chrono::seconds(1));
    };
    auto result = read_request(stream, clock);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(error_of(result.error()), "no request");
    // Ten receives bring the clock to ten seconds and the text to "GET / HTTP", still inside the
    // request line, hence "no request" above.
    EXPECT_EQ(reads, 10);

    // A receive that times out names where it stalled.
    ScriptedStream silent;
    silent.fail_at_end = true;
    auto nothing = read_request(silent, clock);
    ASSERT_FALSE(nothing.has_value());
    EXPECT_EQ(error_of(nothing.error()), "no request");

    ScriptedStream stalled;
    stalled.chunks = {"GET / HTTP/1.1\r\n"};
    stalled.fail_at_end = true;
    // The clock still stands at ten seconds from the trickling case, so getting as far as the
    // headers shows that the deadline counts from the start of each call.
    auto headers = read_request(stalled, clock);
    ASSERT_FALSE(headers.has_value());
    EXPECT_EQ(error_of(headers.error()), "headers");

    ScriptedStream body;
    // One of three body bytes arrives before the receive error, which is reported just like an
    // early end of stream.
    body.chunks = {"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\na"};
    body.fail_at_end = true;
    auto short_body = read_request(body, clock);
    ASSERT_FALSE(short_body.has_value());
    EXPECT_EQ(error_of(short_body.error()), "the body is shorter than its Content-Length");
}

TEST(HttpWriter, WritesTheHeadTheBodyAndThenTheStream) {
    {
        ScriptedStream out;
        write_response(out, json_error_response(401, "no"));
        // The length 14 counts the bytes of {"error":"no"}.
        EXPECT_EQ(out.written,
                  "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nCache-Control: "
                  "no-store\r\n"
                  "Connection: close\r\nContent-Length: 14\r\n\r\n{\"error\":\"no\"}");
    }
    {
        ScriptedStream out;
        HttpResponse response;
        // A status without a reason phrase of its own is written as "Error".
        response.status = 418;
        response.content_type = "text/event-stream";
        response.body = "a";
        // With a stream set, the head has no Content-Length; the body "a" goes out first and the
        // callback then adds "b".
        response.stream = [](ByteStream& s) {
            (void)s.write_all(std::span(reinterpret_cast<const std::uint8_t*>("b"), 1));
        };
        write_response(out,
                       std::move(response).with_header("X-One", "1").with_header("X-Two", "2"));
        EXPECT_EQ(
            out.written,
            "HTTP/1.1 418 Error\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
            "Connection: close\r\nX-One: 1\r\nX-Two: 2\r\n\r\nab");
    }
    {
        ScriptedStream out;
        HttpResponse response;
        // A 101 head carries just the headers added by the caller: no content type, cache,
        // connection or length line.
        response.status = 101;
        write_response(out, std::move(response).with_header("Upgrade", "websocket"));
        EXPECT_EQ(out.written, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n");
    }
    // Members in byte order, compact, invalid UTF-8 replaced.
    EXPECT_EQ(json_response(
                  nlohmann::json{{"next", 7}, {"events", nlohmann::json::array()}, {"B", "\xff"}})
                  .body,
              "{\"B\":\"\xef\xbf\xbd\",\"events\":[],\"next\":7}");
}

TEST(FileDownload, SendsTheOpenedFileAndKeepsItsNameInsideTheQuotes) {
    velmora::testing::TempDir dir;
    const std::string content(20000, 'q');
    velmora::testing::write_file(dir / "b.zip", content);
    // The quote, carriage return and line feed each become an underscore, giving
    // "evil___Set-Cookie: x.zip" as one quoted name.
    auto response = file_download_response(dir / "b.zip", "evil\"\r\nSet-Cookie: x.zip");
    // Removed after the head was built: the open file is still sent whole.
    std::filesystem::remove(dir / "b.zip");
    ScriptedStream out;
    write_response(out, std::move(response));
    const auto head_end = out.written.find("\r\n\r\n");
    const auto head = out.written.substr(0, head_end);
    EXPECT_NE(head.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nContent-Length: 20000\r\nContent-Disposition: attachment; "
                        "filename=\"evil___Set-Cookie: x.zip\""),
              std::string::npos);
    EXPECT_EQ(head.find("Set-Cookie: x.zip\r\n"), std::string::npos);
    // Skips the four bytes of the blank-line separator, so everything after the head must equal
    // the file.
    EXPECT_EQ(out.written.substr(head_end + 4), content);

    // A file that can't be found is answered when the response is built, before anything is
    // written.
    auto missing = file_download_response(dir / "gone.zip", "gone.zip");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(error_of(missing), "no such file");
}

}  // namespace
}  // namespace velmora::server::http
