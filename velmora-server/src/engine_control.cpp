/*
 * Talks to the running game over a loopback connection, one line of text out and one line of JSON
 * back for each request. Connecting reads the port and token from .velmora/engine.json in the
 * server folder, opens the socket and sends the token as the first request, so a caller only gets
 * an object the game has accepted. A request writes its whole line and then reads a single reply
 * line; bytes received beyond that line stay in the buffer for the next read. Failures come back
 * as a ControlError whose kind tells system errors from bad data.
 */
#include "velmora/server/engine_control.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "velmora/core/try.hpp"

namespace velmora::server {

namespace fs = std::filesystem;
using Kind = ControlError::Kind;

namespace {

ControlError system_error(std::error_code code) { return {Kind::system, code.message()}; }

std::expected<std::string, ControlError> read_text_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // errno is taken at once, before another call can overwrite it.
        std::error_code code(errno, std::generic_category());
        return std::unexpected(system_error(code));
    }
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Reaching the end of the file is normal here; only the bad state means that reading failed
    // and the text may be cut short.
    if (in.bad()) return std::unexpected(system_error(std::make_error_code(std::errc::io_error)));
    return text;
}

struct Endpoint {
    std::uint16_t port;
    std::string token;
};

std::optional<Endpoint> parse_endpoint(const std::string& text) {
    // Without exceptions, invalid JSON gives a discarded value. That is no object either, so the
    // next check covers both cases.
    auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    auto port = json.find("port");
    auto token = json.find("token");
    if (port == json.end() || token == json.end() || !token->is_string()) return std::nullopt;
    // A fraction (25565.0) or a negative number is not a port.
    if (port->is_number_unsigned()) {
        auto value = port->get<std::uint64_t>();
        // The range is checked before the cast, which would otherwise turn 65537 into port 1.
        if (value > 65535) return std::nullopt;
        return Endpoint{static_cast<std::uint16_t>(value), token->get<std::string>()};
    }
    return std::nullopt;
}

}  // namespace

std::expected<EngineControl, ControlError> EngineControl::connect(const fs::path& server_dir) {
    VELMORA_TRY_ASSIGN(auto text, read_text_file(server_dir / ".velmora" / "engine.json"));
    auto endpoint = parse_endpoint(text);
    if (!endpoint) return std::unexpected(ControlError{Kind::invalid_data, "not a control endpoint"});

    auto address = platform::SocketAddress::from_literal("127.0.0.1", endpoint->port);
    // Connecting has no time-out of its own beyond what the system allows; on loopback a
    // missing engine is refused at once.
    auto socket = platform::Socket::connect(*address, std::chrono::minutes(2));
    if (!socket) return std::unexpected(system_error(socket.error()));
    if (auto ec = socket->set_receive_timeout(
            static_cast<std::uint32_t>(std::chrono::milliseconds(default_read_timeout).count())))
        return std::unexpected(system_error(ec));
    // Requests are sent through one handle and replies received through the other, both for the
    // same connection.
    auto reader = socket->try_clone();
    if (!reader) return std::unexpected(system_error(reader.error()));

    EngineControl control(std::move(*socket), std::move(*reader));
    VELMORA_TRY_ASSIGN(auto reply, control.request("auth " + endpoint->token));
    auto ok = reply.is_object() ? reply.find("ok") : reply.end();
    // Only a JSON true under ok counts as accepted. A reply that is no object, lacks the key or
    // holds another type there is treated as a refusal.
    if (!reply.is_object() || ok == reply.end() || !ok->is_boolean() || !ok->get<bool>())
        return std::unexpected(ControlError{Kind::permission_denied, "the game refused the token"});
    return control;
}

// The limit holds for each receive and not for the whole reply, so a line that arrives in several
// parts may take longer in total.
std::expected<void, ControlError> EngineControl::set_read_timeout(std::chrono::milliseconds timeout) {
    if (auto ec = reader_.set_receive_timeout(static_cast<std::uint32_t>(timeout.count())))
        return std::unexpected(system_error(ec));
    return {};
}

std::expected<nlohmann::json, ControlError> EngineControl::request(std::string_view text) {
    // A line break inside the text would put more than one line on the wire while only one reply
    // line is read.
    if (text.find_first_of("\r\n") != std::string_view::npos)
        return std::unexpected(ControlError{Kind::invalid_input, "a request is one line"});
    std::string line(text);
    line.push_back('\n');
    std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    // A send may take only part of the bytes: if 4 of 10 go out, the next round sends the
    // remaining 6. An interrupted send is repeated with the same bytes.
    while (!rest.empty()) {
        auto sent = writer_.send(rest);
        if (!sent) {
            if (platform::is_interrupted(sent.error())) continue;
            return std::unexpected(system_error(sent.error()));
        }
        rest = rest.subspan(*sent);
    }
    VELMORA_TRY_ASSIGN(auto reply, read_line());
    // The reply line has already been consumed here, so text that doesn't parse is reported
    // without leaving part of it for the next request.
    try {
        return nlohmann::json::parse(reply);
    } catch (const nlohmann::json::parse_error& e) {
        return std::unexpected(ControlError{Kind::invalid_data, e.what()});
    }
}

std::expected<std::string, ControlError> EngineControl::read_line() {
    std::string line;
    for (;;) {
        // The socket is read only once the buffer is used up, so a line left over from an earlier
        // receive is returned without waiting.
        if (buffered_begin_ == buffered_end_) {
            auto got = reader_.receive(buffer_);
            if (!got) {
                if (platform::is_interrupted(got.error())) continue;
                return std::unexpected(system_error(got.error()));
            }
            if (*got == 0) {
                // The engine closed the connection before the line was complete.
                return std::unexpected(ControlError{Kind::unexpected_end, "the game closed the connection"});
            }
            buffered_begin_ = 0;
            buffered_end_ = *got;
        }
        const auto* begin = buffer_.data() + buffered_begin_;
        const auto* end = buffer_.data() + buffered_end_;
        const auto* newline = std::find(begin, end, std::uint8_t{'\n'});
        // The newline is taken along with its line. If "ab\ncd" was received, stop is 3, "ab\n" is
        // returned and "cd" waits for the next call. Without a newline everything is appended and
        // the loop receives more. The JSON parser skips the trailing newline as white space.
        const auto* stop = newline == end ? end : newline + 1;
        line.append(reinterpret_cast<const char*>(begin), reinterpret_cast<const char*>(stop));
        buffered_begin_ += static_cast<std::size_t>(stop - begin);
        if (newline != end) return line;
    }
}

// Opens a connection for this one request and drops it on return. A failed connect, a failed
// request and a reply with an error key all give false, so the caller can't tell them apart; any
// other reply, even one that is no object, gives true.
bool engine_request_once(const fs::path& server_dir, std::string_view line) {
    auto control = EngineControl::connect(server_dir);
    if (!control) return false;
    auto reply = control->request(line);
    if (!reply) return false;
    return !(reply->is_object() && reply->contains("error"));
}

}  // namespace velmora::server
