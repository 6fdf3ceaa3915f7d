// The console: a backlog from the events page, a follower on the event stream, and a loop
// that posts typed lines as console commands.
#include "console_command.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velmora/core/try.hpp"
#include "velmora/platform/detached_thread.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/server/supervisor/instance_lock.hpp"

namespace velmora::server::cli {
namespace {

// How much of the events page is shown before the live log. `console_backlog` cuts to this number
// from the front, so the newest lines are the ones that stay.
constexpr std::size_t backlog_lines = 30;
constexpr auto connect_timeout = std::chrono::seconds(5);
// Keep-alives come every 15 s; a minute of silence means the server is gone.
constexpr std::uint32_t stream_silence_ms = 60000;
// A longer line is no log line of ours; it is dropped rather than held.
constexpr std::size_t line_limit = 1 << 20;

// One line in one write, so the two threads' lines never mix within a line.
void print_line(std::string_view text) {
    // The line feed goes into the same buffer as the text; a second write for it would let the
    // other thread's line in between.
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Flushed per line, so a log line shows at once even when standard output is a pipe or a file
    // and would be held in a buffer.
    std::fflush(stdout);
}

// Cuts blanks at both ends; a text of nothing but blanks gives an empty view. The result points
// into `text`, so it lives no longer than that.
std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const auto begin = text.find_first_not_of(space);
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

core::Error lost(std::error_code code) {
    return core::Error(core::system_error_text(code));
}

// Lines of a socket read to its end, a line feed and a carriage return before it removed.
class LineSocket {
  public:
    // Takes the socket over and closes over it for good: the bytes read ahead sit in `pending_`,
    // so nobody else could go on reading it correctly.
    explicit LineSocket(platform::Socket socket) : socket_(std::move(socket)), buffer_(8192) {}

    // A line; none at the end of the stream (with `partial` holding what came without a
    // line feed), or the failure of a read.
    std::expected<std::optional<std::string>, std::error_code> next() {
        while (true) {
            // The search goes on from `scanned_`, not from the front, so a long line that comes in
            // many small pieces is looked through once rather than again on each read.
            const auto feed = pending_.find('\n', scanned_);
            if (feed != std::string::npos) {
                // With "a\r\nb" pending, the feed is at 2: "a\r" is cut out, "b" stays for the
                // next call, and the carriage return is dropped to give "a".
                std::string line = pending_.substr(0, feed);
                pending_.erase(0, feed + 1);
                scanned_ = 0;
                if (line.ends_with('\r')) line.pop_back();
                return line;
            }
            scanned_ = pending_.size();
            // Reached only when the pending bytes hold no line feed, so this bounds memory against
            // a peer that never ends its line. `scanned_` must go back to 0 with the text, or the
            // next search would start past its end.
            if (pending_.size() > line_limit) {
                pending_.clear();
                scanned_ = 0;
            }
            const auto got = socket_.receive(buffer_);
            if (!got) {
                // A signal during the read is no failure of the connection; the read is simply
                // tried again.
                if (platform::is_interrupted(got.error())) continue;
                // A receive timeout comes back from the system as "would block"; it is turned into
                // `timed_out` so that the message the user sees speaks of a timeout.
                if (platform::is_would_block_or_timed_out(got.error()))
                    return std::unexpected(std::make_error_code(std::errc::timed_out));
                return std::unexpected(got.error());
            }
            if (*got == 0) return std::nullopt;
            pending_.append(reinterpret_cast<const char*>(buffer_.data()), *got);
        }
    }

  private:
    platform::Socket socket_;
    std::vector<std::uint8_t> buffer_;
    // Bytes received but not yet handed out; may hold several lines at once, which `next` gives
    // one by one before it reads again.
    std::string pending_;
    // How much of the front of `pending_` is known to have no line feed.
    std::size_t scanned_ = 0;
};

// Takes the status code from a status line: "HTTP/1.1 200 OK" gives "200". With fewer than two
// words the result is empty, which the caller's comparison refuses. When the second word ends the
// line, `find_first_of` gives npos and `substr` cuts the huge count to what is left.
std::string second_word(std::string_view line) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = line.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto gap = line.find_first_of(blanks, first);
    if (gap == std::string_view::npos) return {};
    const auto second = line.find_first_not_of(blanks, gap);
    if (second == std::string_view::npos) return {};
    return std::string(line.substr(second, line.find_first_of(blanks, second) - second));
}

}  // namespace

std::expected<void, core::Error> stream_server_log(
    const ApiClient& client, std::uint64_t since,
    const std::function<void(std::string_view line)>& print) {
    const auto path = fmt::format("/api/v1/events?since={}&types=log", since);
    auto socket = platform::Socket::connect(client.address, connect_timeout);
    if (!socket) return std::unexpected(lost(socket.error()));
    // Set before the request goes out, so the wait for the status line is bounded as well as the
    // waits between events.
    if (const auto ec = socket->set_receive_timeout(stream_silence_ms))
        return std::unexpected(lost(ec));
    // `Connection: close` asks for no reuse of the connection, so its end can be read as the end
    // of the log stream.
    const auto request = fmt::format(
        "GET {} HTTP/1.1\r\nHost: {}\r\nAuthorization: Bearer {}\r\nAccept: "
        "text/event-stream\r\nConnection: close\r\n\r\n",
        path, client.address.to_string(), client.token);
    std::span<const std::uint8_t> unsent(reinterpret_cast<const std::uint8_t*>(request.data()),
                                         request.size());
    // One send may take only part of the request; the span shrinks by what was taken until nothing
    // is left.
    while (!unsent.empty()) {
        const auto sent = socket->send(unsent);
        if (!sent) return std::unexpected(lost(sent.error()));
        unsent = unsent.subspan(*sent);
    }
    LineSocket lines(std::move(*socket));
    // A status line that can't be read counts as an empty one.
    const auto status = lines.next();
    const std::string status_line = status && *status ? **status : std::string();
    if (second_word(status_line) != "200")
        return std::unexpected(core::Error(fmt::format("the server answered {}", status_line)));
    // Response headers, blank lines and keep-alives pass through this same loop: none of them
    // starts with "data: ", so no separate header parser is needed. Each event's JSON must
    // therefore sit on a single data line.
    while (true) {
        const auto line = lines.next();
        if (!line) return std::unexpected(lost(line.error()));
        // An orderly close is success here; whether the server really stopped cleanly is for
        // `judge_stream_end` to say.
        if (!*line) return {};
        if (!(*line)->starts_with("data: ")) continue;
        // The 6 skips "data: ". With exceptions off, bad JSON gives a discarded value, which is no
        // object, so the check below passes over it and the stream goes on.
        const auto event =
            nlohmann::json::parse(std::string_view(**line).substr(6), nullptr, false);
        if (!event.is_object()) continue;
        const auto text = event.find("line");
        if (text != event.end() && text->is_string()) print(text->get_ref<const std::string&>());
    }
}

// A closed stream looks the same for a clean stop and a crash, so the evidence is taken from the
// folder once the process has let go of its lock.
std::expected<void, core::Error> judge_stream_end(const std::filesystem::path& dir,
                                                  platform::Clock& clock) {
    const auto deadline = clock.now() + std::chrono::seconds(10);
    // The lock is tried before the clock is looked at, so a server that is already gone costs no
    // wait. When the deadline passes with the lock still held, the file check below decides all
    // the same.
    while (!supervisor::InstanceLock::try_acquire(dir) && clock.now() < deadline)
        clock.sleep_for(std::chrono::milliseconds(100));
    std::error_code ec;
    if (std::filesystem::exists(dir / ".velmora" / "api.json", ec))
        return std::unexpected(core::Error("it ended without stopping"));
    return {};
}

void follow_server_log(const ApiClient& client, std::uint64_t since,
                       const std::filesystem::path& dir) {
    auto ended = stream_server_log(client, since, print_line);
    // Asked only after an orderly close; a failed read keeps its own error, which tells more than
    // the folder could.
    if (ended) ended = judge_stream_end(dir, platform::Clock::system());
    std::fflush(stdout);
    if (ended) {
        print_line("The server stopped.");
    } else {
        print_line(fmt::format("Lost the server: {}", ended.error().message));
    }
    // The main thread may sit in a read of standard input: end without running destructors
    // under it.
    std::_Exit(ended ? 0 : 1);
}

// Reads the page leniently: a page of the wrong shape gives no lines and `since` 0, and single
// events without a text line are passed over.
ConsoleBacklog console_backlog(const nlohmann::json& page) {
    ConsoleBacklog backlog;
    const auto events = page.is_object() ? page.find("events") : page.end();
    if (events != page.end() && events->is_array()) {
        for (const auto& event : *events) {
            if (!event.is_object()) continue;
            const auto line = event.find("line");
            if (line != event.end() && line->is_string())
                backlog.lines.push_back(line->get<std::string>());
        }
    }
    // With 45 lines the first 15 are erased and the last 30 stay, in their order.
    if (backlog.lines.size() > backlog_lines)
        backlog.lines.erase(backlog.lines.begin(),
                            backlog.lines.end() - static_cast<std::ptrdiff_t>(backlog_lines));
    // The library keeps signed and unsigned integers apart: a number built in code from a plain
    // int is signed. Both kinds are taken, a negative one leaves `since` at 0.
    const auto next = page.is_object() ? page.find("next") : page.end();
    if (next != page.end() && next->is_number_unsigned()) {
        backlog.since = next->get<std::uint64_t>();
    } else if (next != page.end() && next->is_number_integer() && next->get<std::int64_t>() >= 0) {
        backlog.since = static_cast<std::uint64_t>(next->get<std::int64_t>());
    }
    return backlog;
}

std::expected<void, core::Error> cli_console(const std::filesystem::path& dir) {
    VELMORA_TRY_ASSIGN(const auto opened, open_running(dir));
    // Shared with the follower thread, which is detached and may still use the client after this
    // function has returned.
    const auto client = std::make_shared<const ApiClient>(opened);
    VELMORA_TRY_ASSIGN(const auto page, client->request("GET", "/api/v1/events?since=0&types=log",
                                                        std::nullopt, api_reply_timeout));
    // Following starts from the page's own "next", so the live stream takes up where the backlog
    // was read.
    const auto backlog = console_backlog(page);
    const auto since = backlog.since;
    for (const auto& line : backlog.lines) print_line(line);
    print_line(
        "Attached: type console commands (`list`, `say hi`, `ban NAME`...); Ctrl-D detaches.");

    // The lambda holds copies of the pointer, the number and the path; references to locals would
    // dangle once this function returns.
    VELMORA_TRY(platform::start_detached_thread(
        "console-log", platform::standard_thread_stack,
        [client, since, dir] { follow_server_log(*client, since, dir); }));

    // Runs until the end of input. When the stream ends first, the follower ends the whole process
    // from its thread, so this loop needs no check for it.
    std::string input;
    while (std::getline(std::cin, input)) {
        const auto line = trim(input);
        if (line.empty()) continue;
        const auto sent =
            client->request("POST", "/api/v1/command", nlohmann::json{{"line", std::string(line)}},
                            api_reply_timeout);
        // A command that fails is reported and the loop goes on; only the follower judges whether
        // the server is lost.
        if (!sent) print_line(sent.error().message);
    }
    std::fflush(stdout);
    print_line("Detached; the server keeps running.");
    return {};
}

}  // namespace velmora::server::cli
