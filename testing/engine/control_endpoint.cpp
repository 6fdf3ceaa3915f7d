// Serving the control endpoint from a scenario.
#include "control_endpoint.hpp"
#include "management_requests.hpp"

#include <fmt/format.h>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "capture_writer.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/platform/random.hpp"
#include "velmora/platform/socket.hpp"

namespace velmora::test_engine {
namespace {

// Plays the server side of a line-based control protocol on a loopback port, with replies and
// misbehaviour chosen by the Scenario. start_control_endpoint() binds, then a detached thread
// publishes the port and token in the endpoint file and accepts clients, giving each its own
// thread. serve_connection() splits the input into lines, sends them through answer_auth() until
// one succeeds, then tries the scripted tool answers before answer(). These threads share the
// Scenario by reference, so it must outlive them, and the request log, which this mutex guards.
std::mutex request_log_mutex;

// Called from several connection threads, so the lock keeps lines whole. The file is opened and
// closed for each line, which means an entry has been handed to the system before the request is
// answered. An empty path turns logging off.
void note_request(const Scenario& scenario, std::string_view line) {
    if (scenario.request_log.empty()) return;
    std::lock_guard lock(request_log_mutex);
    std::ofstream(scenario.request_log, std::ios::app | std::ios::binary) << line << '\n';
}

std::string fresh_token() {
    std::array<std::byte, 16> bytes{};
    (void)platform::fill_os_random(bytes);
    std::string token;
    // Two digits per byte keep leading zeros, so 5 becomes "05" and 16 bytes always give 32
    // characters.
    for (auto b : bytes) token += fmt::format("{:02x}", static_cast<unsigned>(b));
    return token;
}

void sleep_ms(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A send may take only part of the data, so the span shrinks by what was accepted until it is
// empty. Nothing is appended here; send_line() adds the newline that ends a normal reply.
bool send_bytes(platform::Socket& socket, const std::string& line) {
    std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(line.data()),
                                       line.size());
    while (!rest.empty()) {
        auto sent = socket.send(rest);
        if (!sent) {
            if (platform::is_interrupted(sent.error())) continue;
            return false;
        }
        rest = rest.subspan(*sent);
    }
    return true;
}

bool send_line(platform::Socket& socket, std::string line) {
    line += '\n';
    return send_bytes(socket, line);
}

// What the endpoint answers to one line after the auth: the reply, or nothing to close the
// connection, or "silent" to keep it open without answering.
struct Answer {
    enum class Kind { reply, close, silent } kind = Kind::reply;
    std::string text;
};

Answer answer(const Scenario& scenario, const std::string& line) {
    if (line == "server-status") {
        // The delay comes before the mode is looked at, so it also postpones a close.
        sleep_ms(scenario.status_delay_ms);
        if (scenario.status_mode == "silent") return {Answer::Kind::silent, {}};
        if (scenario.status_mode == "close") return {Answer::Kind::close, {}};
        if (scenario.status_mode == "not_json") return {Answer::Kind::reply, "this is not JSON"};
        if (scenario.status) return {Answer::Kind::reply, scenario.status->dump()};
        // The default status carries the pid of this process, the same one that endpoint_text()
        // puts in the regular endpoint file.
        return {Answer::Kind::reply, nlohmann::json{{"tps", 20.0},
                                                    {"mspt", {{"average", 3.5}, {"p95", 7.0}}},
                                                    {"players", nlohmann::json::array()},
                                                    {"max_players", 20},
                                                    {"pid", platform::process_id()}}
                                         .dump()};
    }
    if (line.starts_with("console ")) {
        // 8 is the length of "console " with its space, so "console stop" looks up "stop". Delays,
        // edits and captures are keyed by this exact text, and one command may have all three.
        const auto command = line.substr(8);
        if (const auto delay = scenario.console_delay_ms.find(command);
            delay != scenario.console_delay_ms.end()) {
            sleep_ms(delay->second);
        }
        // Files are rewritten before the reply is returned, so a client that waits for the answer
        // finds the edits already made.
        if (const auto edits = scenario.console_edits.find(command);
            edits != scenario.console_edits.end()) {
            for (const auto& [file, text] : edits->second)
                std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        }
        if (const auto capture = scenario.console_captures.find(command);
            capture != scenario.console_captures.end()) {
            // A capture that can't be written is reported to the client as an error reply in place
            // of the usual ok.
            if (std::string error; !write_capture(capture->second, error))
                return {Answer::Kind::reply, nlohmann::json{{"error", error}}.dump()};
        }
        return {Answer::Kind::reply,
                nlohmann::json{
                    {"ok", true}, {"lines", {"Ran " + command}}, {"output", {"Ran " + command}}}
                    .dump()};
    }
    // Text after "server-events " is accepted but not used: the scripted events, or an empty list
    // with next 0, come back whatever it says.
    if (line == "server-events" || line.starts_with("server-events ")) {
        if (scenario.events) return {Answer::Kind::reply, scenario.events->dump()};
        return {Answer::Kind::reply,
                nlohmann::json{{"events", nlohmann::json::array()}, {"next", 0}}.dump()};
    }
    // An empty result means the line isn't a management request, and the checks below get their
    // turn.
    if (auto managed = management_answer(line)) return {Answer::Kind::reply, std::move(*managed)};
    if (line == "server-mods") {
        if (scenario.mods) return {Answer::Kind::reply, scenario.mods->dump()};
        return {Answer::Kind::reply, nlohmann::json{{"mods", nlohmann::json::array()}}.dump()};
    }
    return {Answer::Kind::reply, nlohmann::json{{"error", "unknown request: " + line}}.dump()};
}

// The scripted modes are tested before the token, so they apply even to a correct one. With no
// such mode set, the line must be exactly "auth ", then the token.
Answer answer_auth(const Scenario& scenario, const std::string& token, const std::string& line) {
    if (scenario.auth == "close") return {Answer::Kind::close, {}};
    if (scenario.auth == "silent") return {Answer::Kind::silent, {}};
    if (scenario.auth == "refused")
        return {Answer::Kind::reply, R"({"ok":false,"error":"refused"})"};
    if (scenario.auth == "ok_string") return {Answer::Kind::reply, R"({"ok":"true"})"};
    if (scenario.auth == "array") return {Answer::Kind::reply, "[true]"};
    if (scenario.auth == "not_json") return {Answer::Kind::reply, "welcome"};
    if (line == "auth " + token) return {Answer::Kind::reply, R"({"ok":true})"};
    return {Answer::Kind::reply, R"({"ok":false,"error":"wrong token"})"};
}

// Bytes collect in pending until a newline arrives, so a request may be split over several
// receives and several requests may share one. Lines are answered strictly in order, and returning
// closes the connection as the socket goes out of scope.
void serve_connection(const Scenario& scenario, const std::string& token, platform::Socket socket) {
    std::string pending;
    std::array<std::uint8_t, 8192> buffer{};
    bool authenticated = false;
    for (;;) {
        const auto end = pending.find('\n');
        if (end == std::string::npos) {
            auto got = socket.receive(buffer);
            if (!got) {
                if (platform::is_interrupted(got.error())) continue;
                return;
            }
            // When the peer closes, an unfinished line still in pending is dropped unanswered.
            if (*got == 0) return;
            pending.append(reinterpret_cast<const char*>(buffer.data()), *got);
            continue;
        }
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        // Logging comes before the auth check, so auth lines and requests that get no answer are
        // recorded too.
        note_request(scenario, line);
        if (authenticated) {
            // Tool answers apply only after a successful auth and take precedence over the
            // built-in replies. Their bytes go out without an added newline, so the script decides
            // on the framing, including a reply cut short.
            if (const auto scripted = tool_answer(scenario.tool, line)) {
                // This thread sleeps for good while holding the socket, so the client sees an open
                // connection with no data. Other connections go on, having their own threads.
                if (scripted->kind == ToolAnswer::Kind::silent)
                    for (;;) sleep_ms(60'000);
                if (!send_bytes(socket, scripted->bytes)) return;
                // _Exit ends the whole process at once, without destructors or exit handlers,
                // which looks to the client like a server that died just after sending.
                if (scripted->exit_after) std::_Exit(0);
                if (scripted->close_after) return;
                continue;
            }
        }
        const Answer reply =
            authenticated ? answer(scenario, line) : answer_auth(scenario, token, line);
        // Only this exact reply unlocks the connection. {"ok":"true"} from the "ok_string" mode
        // doesn't match, and after a wrong token the connection stays open with the next line
        // taken as another auth attempt.
        if (!authenticated && reply.text == R"({"ok":true})") authenticated = true;
        switch (reply.kind) {
            case Answer::Kind::close:
                return;
            case Answer::Kind::silent:
                for (;;) sleep_ms(60'000);
            case Answer::Kind::reply:
                if (!send_line(socket, reply.text)) return;
                break;
        }
    }
}

// The named modes give contents a reader should have trouble with: a port outside 0 to 65535, a
// port written as 8080.0, a token that is a number, or text that isn't JSON. Other values of
// endpoint give the regular object with port, token and pid.
std::string endpoint_text(const Scenario& scenario, std::uint16_t port, const std::string& token) {
    const auto pid = platform::process_id();
    if (scenario.endpoint == "port_70000")
        return nlohmann::json{{"port", 70000}, {"token", token}}.dump();
    if (scenario.endpoint == "negative_port")
        return nlohmann::json{{"port", -1}, {"token", token}}.dump();
    if (scenario.endpoint == "fraction")
        return fmt::format(R"({{"port": {}.0, "token": "{}"}})", port, token);
    if (scenario.endpoint == "numeric_token")
        return nlohmann::json{{"port", port}, {"token", 12345}}.dump();
    if (scenario.endpoint == "not_json") return "port=" + std::to_string(port);
    return nlohmann::json{{"port", port}, {"token", token}, {"pid", pid}}.dump();
}

// The text goes to a ".tmp" file beside the target and is renamed over it, so a reader polling for
// the endpoint doesn't meet a half-written one. The inner block closes the stream first, which
// flushes the text before the rename, and the permissions are narrowed to the owner before the
// final name appears.
void write_endpoint(const std::filesystem::path& file, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    auto temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::filesystem::permissions(
        temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    std::filesystem::rename(temporary, file, ec);
}

}  // namespace

// Binding happens on the caller's thread, so a failure is returned directly. True means only that
// the port is bound; the endpoint file appears later, from the background thread.
bool start_control_endpoint(const Scenario& scenario, const std::filesystem::path& endpoint_file) {
    const auto address = platform::SocketAddress::from_literal("127.0.0.1", 0);
    auto listener = platform::Listener::bind(*address);
    if (!listener) return false;
    // Port 0 in the address lets the system pick a free port, so the real number has to be read
    // back from the listener.
    const auto port = listener->local_address().value().port();
    const std::string token = scenario.token.empty() ? fresh_token() : scenario.token;
    // The listener is moved into the lambda, which therefore owns it and is mutable so that
    // accept() can be called on it. Port, token and path are copies, because this function returns
    // while the thread runs on.
    std::thread([&scenario, endpoint_file, port, token, listener = std::move(*listener)]() mutable {
        sleep_ms(scenario.endpoint_delay_ms);
        // With "none" no file is written, yet the loop below still accepts connections.
        if (scenario.endpoint != "none")
            write_endpoint(endpoint_file, endpoint_text(scenario, port, token));
        for (;;) {
            auto client = listener.accept();
            if (!client) {
                if (platform::is_interrupted(client.error())) continue;
                return;
            }
            // std::thread copies its arguments, so std::cref is what passes the shared Scenario
            // instead of a copy. Detaching lets a silent connection sleep without holding up the
            // next accept.
            std::thread(serve_connection, std::cref(scenario), token, std::move(*client)).detach();
        }
    }).detach();
    return true;
}

}  // namespace velmora::test_engine
