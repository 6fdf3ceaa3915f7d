// The client of the engine's local control endpoint: one authenticated connection, one JSON reply
// line per request.
#include "velmora/server/engine_control.hpp"

#include <algorithm>
#include <optional>

#include "velmora/core/try.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/platform/socket_wait.hpp"

namespace velmora::server {

namespace fs = std::filesystem;
using Kind = ControlError::Kind;

namespace {

ControlError system_error(std::error_code code) {
    return {Kind::system, code.message()};
}

// The endpoint file as text: the system's error when it can't be read, and an invalid-data
// error when it is not UTF-8.
std::expected<std::string, ControlError> read_text_file(const fs::path& path) {
    std::error_code ec;
    if (const auto size = fs::file_size(path, ec);
        !ec && size > EngineControl::max_endpoint_file_bytes) {
        return std::unexpected(ControlError{Kind::invalid_data, "not a control endpoint"});
    }
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return std::unexpected(system_error(bytes.error()));
    if (!core::is_valid_utf8(*bytes))
        return std::unexpected(
            ControlError{Kind::invalid_data, "stream did not contain valid UTF-8"});
    return std::move(*bytes);
}

struct Endpoint {
    std::uint16_t port;
    std::string token;
};

std::optional<Endpoint> parse_endpoint(const std::string& text) {
    auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    auto port = json.find("port");
    auto token = json.find("token");
    if (port == json.end() || token == json.end() || !token->is_string()) return std::nullopt;
    // A fraction (25565.0) or a negative number is not a port.
    if (port->is_number_unsigned()) {
        auto value = port->get<std::uint64_t>();
        if (value > 65535) return std::nullopt;
        return Endpoint{static_cast<std::uint16_t>(value), token->get<std::string>()};
    }
    return std::nullopt;
}

}  // namespace

std::expected<EngineControl, ControlError> EngineControl::connect(const fs::path& server_dir,
                                                                  platform::Clock& clock) {
    VELMORA_TRY_ASSIGN(auto text, read_text_file(server_dir / ".velmora" / "engine.json"));
    auto endpoint = parse_endpoint(text);
    if (!endpoint)
        return std::unexpected(ControlError{Kind::invalid_data, "not a control endpoint"});

    auto address = platform::SocketAddress::from_literal("127.0.0.1", endpoint->port);
    // Connecting has no time-out of its own beyond what the system allows; on loopback a
    // missing engine is refused at once.
    auto socket = platform::Socket::connect(*address, std::chrono::minutes(2));
    if (!socket) return std::unexpected(system_error(socket.error()));
    auto reader = socket->try_clone();
    if (!reader) return std::unexpected(system_error(reader.error()));

    EngineControl control(std::move(*socket), std::move(*reader), clock);
    VELMORA_TRY_ASSIGN(auto reply, control.request("auth " + endpoint->token));
    auto ok = reply.is_object() ? reply.find("ok") : reply.end();
    if (!reply.is_object() || ok == reply.end() || !ok->is_boolean() || !ok->get<bool>())
        return std::unexpected(ControlError{Kind::permission_denied, "the game refused the token"});
    return control;
}

std::expected<void, ControlError> EngineControl::set_read_timeout(
    std::chrono::milliseconds timeout) {
    read_timeout_ = timeout;
    return {};
}

std::expected<void, ControlError> EngineControl::wait_for_data(
    platform::Clock::time_point deadline) {
    // Short real waits, so a test clock that jumps past the deadline is noticed soon, and a
    // quiet engine costs a few wake-ups a second only while a reply is awaited.
    constexpr std::chrono::milliseconds slice{250};
    for (;;) {
        const auto now = clock_->now();
        if (now >= deadline)
            return std::unexpected(system_error(std::make_error_code(std::errc::timed_out)));
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        auto ready = platform::wait_readable(reader_, std::min(left, slice));
        if (!ready) return std::unexpected(system_error(ready.error()));
        if (*ready) return {};
    }
}

std::expected<nlohmann::json, ControlError> EngineControl::request(std::string_view text) {
    if (text.find_first_of("\r\n") != std::string_view::npos)
        return std::unexpected(ControlError{Kind::invalid_input, "a request is one line"});
    if (out_of_step_) {
        return std::unexpected(ControlError{
            Kind::invalid_data, "the connection lost its place after an over-long reply"});
    }
    std::string line(text);
    line.push_back('\n');
    std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(line.data()),
                                       line.size());
    while (!rest.empty()) {
        auto sent = writer_.send(rest);
        if (!sent) {
            if (platform::is_interrupted(sent.error())) continue;
            return std::unexpected(system_error(sent.error()));
        }
        rest = rest.subspan(*sent);
    }
    VELMORA_TRY_ASSIGN(auto reply, read_line());
    // Every JSON error, not only a parse error: a number beyond a double's range is an
    // out_of_range, and no reply of the game may end this process.
    try {
        return nlohmann::json::parse(reply);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(ControlError{Kind::invalid_data, e.what()});
    }
}

std::expected<std::string, ControlError> EngineControl::read_line() {
    std::string line;
    const auto deadline = clock_->now() + read_timeout_;
    for (;;) {
        if (buffered_begin_ == buffered_end_) {
            VELMORA_TRY(wait_for_data(deadline));
            auto got = reader_.receive(buffer_);
            if (!got) {
                if (platform::is_interrupted(got.error())) continue;
                return std::unexpected(system_error(got.error()));
            }
            if (*got == 0) {
                // The engine closed the connection before the line was complete.
                return std::unexpected(
                    ControlError{Kind::unexpected_end, "the game closed the connection"});
            }
            buffered_begin_ = 0;
            buffered_end_ = *got;
        }
        const auto* begin = buffer_.data() + buffered_begin_;
        const auto* end = buffer_.data() + buffered_end_;
        const auto* newline = std::find(begin, end, std::uint8_t{'\n'});
        const auto* stop = newline == end ? end : newline + 1;
        line.append(reinterpret_cast<const char*>(begin), reinterpret_cast<const char*>(stop));
        buffered_begin_ += static_cast<std::size_t>(stop - begin);
        if (line.size() - (newline != end ? 1 : 0) > max_reply_bytes) {
            out_of_step_ = true;
            return std::unexpected(
                ControlError{Kind::invalid_data, "the game's reply is longer than 16 MiB"});
        }
        if (newline != end) return line;
    }
}

EngineRequestOutcome engine_request_once(const fs::path& server_dir, std::string_view line) {
    auto control = EngineControl::connect(server_dir);
    if (!control) return EngineRequestOutcome::failed;
    auto reply = control->request(line);
    if (!reply) return EngineRequestOutcome::failed;
    if (reply->is_object() && reply->contains("error")) return EngineRequestOutcome::refused;
    return EngineRequestOutcome::accepted;
}

}  // namespace velmora::server
