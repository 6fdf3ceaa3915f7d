// One request line out, one JSON reply line back, and the session's single connection:
// opened on the first request, checked against --api, dropped after a connection failure.
#include <algorithm>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "velmora/core/path_text.hpp"
#include "velmora/core/unicode_space.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/ctl/endpoint.hpp"
#include "velmora/ctl/json_text.hpp"
#include "velmora/ctl/session.hpp"

namespace velmora::ctl {
namespace {

// Cuts at each dot and keeps empty pieces: "0.1" gives "0" and "1", "0.1." adds an empty third,
// and empty text gives one empty part. The parts are views into text, so its storage must outlive
// them.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

// 0.1 matches 0.1.7 but not 0.10.2; 0.1.0 does not match 0.1.
bool protocol_matches(std::string_view protocol, std::string_view line) {
    const auto have = split_dots(protocol);
    const auto want = split_dots(line);
    // Also keeps have[i] in range below. Parts are compared as text, not as numbers, so "01"
    // differs from "1".
    if (want.size() > have.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (want[i] != have[i]) return false;
    return true;
}

// Returns nullopt when the protocol fits. It sends hello on the connection it is given instead of
// going through connect(), which has not stored that connection in the session yet. A failed
// exchange is passed on as it is, not turned into a mismatch.
std::optional<CommandFailure> check_api(Connection& connection, const std::string& api_line) {
    auto hello = connection.request("hello");
    if (!hello) return std::move(hello).error();
    const auto protocol = hello->is_object() ? hello->find("protocol") : hello->end();
    // A non-object reply, an absent key and a non-string value all end here; get_ref below would
    // throw on a value that is not a string.
    if (!hello->is_object() || protocol == hello->end() || !protocol->is_string())
        return api_mismatch_error(api_line,
                                  "the game does not report a control protocol (it predates "
                                  "hello); update the game or drop --api");
    const auto& text = protocol->get_ref<const std::string&>();
    if (!protocol_matches(text, api_line))
        return api_mismatch_error(
            api_line, fmt::format("the game speaks control protocol {}, not the {} line; use a "
                                  "velmora-ctl built for it (docs/api/agent-control.md)",
                                  text, api_line));
    return std::nullopt;
}

}  // namespace

// Sends the line with its newline, then blocks until one reply line arrives or the read fails. An
// error object from the game is still a successful result here; connect() turns it into a failure.
Outcome Connection::request(const std::string& line) {
    const std::string bytes = line + '\n';
    std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                       bytes.size());
    // A send may take only part of the bytes: if 4 of 10 go out, rest keeps the last 6. An
    // interrupted send is retried with rest unchanged, so nothing is skipped or repeated.
    while (!rest.empty()) {
        auto sent = writer_.send(rest);
        if (!sent) {
            if (platform::is_interrupted(sent.error())) continue;
            return std::unexpected(connection_failure(os_error_text(sent.error())));
        }
        rest = rest.subspan(*sent);
    }
    auto read = reader_.read_line();
    if (!read) {
        // The shift turns bytes into whole MiB, 1048576 becoming 1.
        if (read.error().failure == LineReader::Failure::too_long)
            return std::unexpected(connection_failure(fmt::format(
                "the game's reply is longer than {} MiB", LineReader::max_line_bytes >> 20)));
        if (platform::is_would_block_or_timed_out(read.error().code))
            return std::unexpected(
                connection_failure("timed out waiting for the game's reply (--timeout)"));
        return std::unexpected(connection_failure(os_error_text(read.error().code)));
    }
    if (!core::is_valid_utf8(*read))
        return std::unexpected(connection_failure("stream did not contain valid UTF-8"));
    // Tested before the trim, so a reply of nothing but white space goes on to the parser and is
    // not reported as a closed connection.
    if (read->empty()) return std::unexpected(connection_failure("the game closed the connection"));
    const auto text = core::trim_unicode_white_space_end(*read);
    auto value = parse_json(text);
    if (!value) return std::unexpected(not_json_failure(std::string(text)));
    return std::move(*value);
}

void Connection::close() {
    // Shut down first, while writer_ still holds the socket; the assignments then replace both
    // handles with empty ones. The object can't carry another request afterwards.
    writer_.shutdown_both();
    writer_ = platform::Socket();
    reader_ = LineReader(platform::Socket());
}

Outcome connect(ControlSession& session, const std::string& line) {
    if (!session.connection) {
        // The token's answer waits no longer than a reply may, and never without limit.
        auto wait = auth_wait;
        // The shorter limit wins: a reply timeout of 1 ms cuts a longer auth_wait to 1 ms, while
        // an unset one leaves auth_wait as it is.
        if (session.reply_timeout_ms)
            wait = std::min(wait, std::chrono::milliseconds(*session.reply_timeout_ms));
        auto socket = open_endpoint_file(session.endpoint, wait);
        if (!socket)
            return std::unexpected(connection_failure(fmt::format(
                "cannot connect to {} ({}); is the game running with --control? Start one "
                "with: velmora-ctl launch --world NAME",
                core::path_text(session.endpoint), socket.error().message)));
        // Set before check_api runs, so the wait for the hello reply is bounded as well.
        if (auto ec = socket->set_receive_timeout(session.reply_timeout_ms))
            return std::unexpected(connection_failure(os_error_text(ec)));
        // Connection takes separate handles for writing and reading, both on the same socket.
        auto reader = socket->try_clone();
        if (!reader) return std::unexpected(connection_failure(os_error_text(reader.error())));
        Connection opened(std::move(*socket), std::move(*reader));
        // The check runs on the local connection. A refusal leaves session.connection empty, so
        // the next call opens a new one and checks again.
        if (session.api_line) {
            if (auto refused = check_api(opened, *session.api_line)) {
                opened.close();
                return std::unexpected(std::move(*refused));
            }
        }
        // Stored only after the check has passed, so later requests reuse it without another
        // hello.
        session.connection.emplace(std::move(opened));
    }
    auto reply = session.connection->request(line);
    if (!reply) {
        // After a lost or timed-out exchange, or a reply that is not one JSON line (whose
        // other lines would answer later requests), the connection is out of step: drop it.
        const bool out_of_step = reply.error().exit_code == exit_code::unreachable ||
                                 reply.error().reply.contains("reply");
        // A failure with neither mark leaves the connection in place for the next request.
        if (out_of_step) {
            session.connection->close();
            session.connection.reset();
        }
        return reply;
    }
    // The trailing space in the prefix keeps out longer words that merely begin with export. A
    // reply without a boolean "active" leaves the earlier export_active value alone. This must
    // come before the error branch below, which moves the reply away.
    if (line.size() >= 7 && line.starts_with("export ") && reply->is_object()) {
        if (const auto active = reply->find("active");
            active != reply->end() && active->is_boolean())
            session.export_active = active->get<bool>();
    }
    // The exchange itself was completed, so the connection stays open although the caller gets a
    // failure.
    if (reply->is_object() && reply->contains("error"))
        return std::unexpected(game_error(std::move(*reply)));
    return reply;
}

}  // namespace velmora::ctl
