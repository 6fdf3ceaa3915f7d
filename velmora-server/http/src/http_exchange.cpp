// Reading one HTTP request and writing its response within limits and a deadline.
#include "velmora/server/http/http_exchange.hpp"

#include <fstream>

#include <fmt/format.h>

#include "velmora/core/try.hpp"
#include "velmora/core/unicode_space.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/server/http/http_text.hpp"

namespace velmora::server::http {
namespace {

// Turns the bytes of a connection into one request and a response back into bytes. read_request
// lays a DeadlineReader over the stream, takes the request line and headers through
// read_line_limited, then the body by its Content-Length, all from the same buffer, so bytes
// received beyond a line are kept for the next step. A failure on the way travels as a finished
// error response that the caller can pass to write_response. That function sends head and body and
// then hands the stream to the response's own writer, which is how file downloads are sent piece
// by piece.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A name safe between the double quotes of Content-Disposition: quotes, backslashes and
// control characters would end the value or the header line early.
std::string quoted_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char ch : name) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
        // character; the cast keeps non-ASCII names intact.
        const auto b = static_cast<unsigned char>(ch);
        out += (b < 0x20 || b == 0x7F || ch == '"' || ch == '\\') ? '_' : ch;
    }
    return out;
}

}  // namespace

// The view points into the request's header list, so it must not outlive the request or a change
// to its headers.
std::optional<std::string_view> find_header(const HttpRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers)
        if (equals_ascii_case_insensitive(key, name)) return value;
    return std::nullopt;
}

// Callable on a temporary or a moved response, and returns that same object, so calls can be
// chained. The result has to be moved into a response before the temporary ends.
HttpResponse&& HttpResponse::with_header(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
}

// The -1 selects the compact form and false leaves non-ASCII text unescaped. Without the replace
// handler, dump throws on invalid UTF-8.
std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

HttpResponse json_response(const nlohmann::json& value) {
    HttpResponse response;
    response.body = json_text(value);
    return response;
}

HttpResponse json_error_response(std::uint16_t status, std::string_view message) {
    HttpResponse response;
    response.status = status;
    response.body = json_text(nlohmann::json{{"error", message}});
    return response;
}

// Leftover bytes are handed out before the clock is looked at, so data already received stays
// readable after the deadline. The span points into the buffer and is overwritten by the next
// refill; consume what was used, and no more than the span's size, before peeking again.
std::expected<std::span<const std::uint8_t>, std::error_code> DeadlineReader::peek() {
    if (position_ < filled_)
        return std::span<const std::uint8_t>(buffer_.data() + position_, filled_ - position_);
    if (clock_.now() >= deadline_)
        return std::unexpected(std::make_error_code(std::errc::timed_out));
    for (;;) {
        auto got = stream_.read_some(buffer_);
        if (!got) {
            // A receive interrupted by a signal has failed at nothing, so it is tried again.
            if (platform::is_interrupted(got.error())) continue;
            return std::unexpected(got.error());
        }
        position_ = 0;
        filled_ = *got;
        return std::span<const std::uint8_t>(buffer_.data(), filled_);
    }
}

std::expected<std::size_t, HttpResponse> read_line_limited(DeadlineReader& reader,
                                                           std::string& line,
                                                           std::string_view failure) {
    std::string bytes;
    bool complete = false;
    // Reading goes one byte past the limit to tell a full line from a longer one: 8192 bytes pass,
    // and byte 8193 proves the line too long without reading the rest of it.
    while (!complete && bytes.size() < line_limit + 1) {
        auto chunk = reader.peek();
        if (!chunk) return std::unexpected(json_error_response(400, failure));
        if (chunk->empty()) break;
        const std::size_t room = line_limit + 1 - bytes.size();
        std::size_t take = 0;
        while (take < chunk->size() && take < room) {
            // The index moves on before the comparison is acted on, so the newline is counted in.
            // Stopping there leaves the following bytes, perhaps the body, unconsumed in the
            // reader.
            if ((*chunk)[take++] == '\n') {
                complete = true;
                break;
            }
        }
        bytes.append(reinterpret_cast<const char*>(chunk->data()), take);
        reader.consume(take);
    }
    if (!core::is_valid_utf8(bytes)) return std::unexpected(json_error_response(400, failure));
    // Also refuses a line whose byte 8193 is the newline, as the line end counts towards the
    // limit.
    if (bytes.size() == line_limit + 1)
        return std::unexpected(json_error_response(400, "line too long"));
    line += bytes;
    return bytes.size();
}

std::expected<HttpRequest, HttpResponse> read_request(ByteStream& stream, platform::Clock& clock) {
    // One deadline covers request line, headers and body together; a client that sends slowly
    // gains no time with each line.
    DeadlineReader reader(stream, clock, clock.now() + request_deadline);
    HttpRequest request;

    std::string request_line;
    VELMORA_TRY(read_line_limited(reader, request_line, "no request"));
    const auto words = core::split_unicode_white_space(request_line);
    // Method and target are enough; a protocol version after them is not looked at. For "GET
    // /a?b=1?c HTTP/1.1" the path becomes "/a" and the query "b=1?c", since the first "?" divides
    // them.
    if (words.size() < 2)
        return std::unexpected(json_error_response(400, "malformed request line"));
    request.method = words[0];
    const std::string_view target = words[1];
    const auto question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string_view::npos) request.query = target.substr(question + 1);

    for (;;) {
        // Fresh for each header, because read_line_limited appends to what it is given.
        std::string line;
        VELMORA_TRY_ASSIGN(const std::size_t got, read_line_limited(reader, line, "headers"));
        // End of stream closes the headers just as a blank line does, so a request without a final
        // blank line is still accepted.
        if (got == 0 || core::trim_unicode_white_space(line).empty()) break;
        // 65 headers are kept; one more non-blank line is refused, even if it has no colon.
        if (request.headers.size() >= header_limit)
            return std::unexpected(json_error_response(400, "too many headers"));
        const auto colon = line.find(':');
        // A line without a colon is skipped and adds nothing to the count. Otherwise the first
        // colon divides, so "Host: a:80" gives "Host" and "a:80".
        if (colon == std::string::npos) continue;
        request.headers.emplace_back(
            std::string(core::trim_unicode_white_space(std::string_view(line).substr(0, colon))),
            std::string(core::trim_unicode_white_space(std::string_view(line).substr(colon + 1))));
    }

    std::uint64_t length = 0;
    if (const auto value = find_header(request, "Content-Length")) {
        if (!parse_unsigned_decimal(*value, length))
            return std::unexpected(json_error_response(400, "bad Content-Length"));
        // Has to come before the reserve below, so that a claimed length cannot make the server
        // set aside more than body_limit.
        if (length > body_limit)
            return std::unexpected(json_error_response(413, "the body is too large"));
    }
    request.body.reserve(static_cast<std::size_t>(length));
    while (request.body.size() < length) {
        auto chunk = reader.peek();
        if (!chunk || chunk->empty())
            return std::unexpected(
                json_error_response(400, "the body is shorter than its Content-Length"));
        // Takes no more than the announced length; surplus bytes stay in the reader and go away
        // with it.
        const std::size_t take = std::min<std::size_t>(
            chunk->size(), static_cast<std::size_t>(length) - request.body.size());
        request.body.append(reinterpret_cast<const char*>(chunk->data()), take);
        reader.consume(take);
    }
    return request;
}

// Statuses not listed, such as 500, are sent with the phrase "Error"; add a case here when a new
// status needs its own.
std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
        case 200:
            return "OK";
        case 303:
            return "See Other";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 413:
            return "Payload Too Large";
        case 429:
            return "Too Many Requests";
        default:
            return "Error";
    }
}

void write_response(ByteStream& stream, HttpResponse response) {
    std::string head;
    // After a 101 the connection carries on in another protocol, so the head leaves out
    // "Connection: close" and the content lines. Headers such as Upgrade have to come from the
    // response's own list.
    if (response.status == 101) {
        head = "HTTP/1.1 101 Switching Protocols\r\n";
    } else {
        head = fmt::format(
            "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nCache-Control: {}\r\nConnection: close\r\n",
            response.status, reason_phrase(response.status), response.content_type,
            response.cache_control);
        // A response with a writer must add its own length if it knows one, as file downloads do.
        if (!response.stream) head += fmt::format("Content-Length: {}\r\n", response.body.size());
    }
    for (const auto& [name, value] : response.headers)
        head += fmt::format("{}: {}\r\n", name, value);
    head += "\r\n";
    // Small bodies go out with the head in one write.
    if (response.body.size() <= 16384) {
        // A body over 16384 bytes is written from its own memory instead of being copied behind
        // the head, and is sent only if the head went out.
        head += response.body;
        (void)stream.write_all(bytes_of(head));
    } else if (stream.write_all(bytes_of(head))) {
        (void)stream.write_all(bytes_of(response.body));
    }
    if (response.stream) response.stream(stream);
}

HttpResponse file_download_response(const std::filesystem::path& path, std::string_view file_name) {
    // Opened before the head is built, so a file that goes away afterwards is still sent
    // whole and the announced size is the open file's.
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    std::error_code ec;
    // Opening alone is not proof enough, since on some systems a directory opens as a stream too.
    // The error code keeps a failed lookup from throwing, so it ends in the 404.
    const bool regular = std::filesystem::is_regular_file(path, ec);
    if (!*file || !regular) return json_error_response(404, "no such file");
    file->seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(file->tellg());
    file->seekg(0, std::ios::beg);
    HttpResponse response;
    response.content_type = "application/octet-stream";
    // Set by hand because write_response adds no length to a streamed response.
    response.headers.emplace_back("Content-Length", std::to_string(size));
    response.headers.emplace_back("Content-Disposition", fmt::format("attachment; filename=\"{}\"",
                                                                     quoted_file_name(file_name)));
    // The lambda shares ownership of the open file, which therefore lives as long as the response
    // that holds it.
    response.stream = [file, size](ByteStream& out) {
        std::vector<char> buffer(read_buffer_size);
        std::uint64_t left = size;
        while (left > 0) {
            // Bounded by what is left, so a file that grows meanwhile is not sent beyond the
            // announced size: 20000 bytes go as 8192, 8192 and 3616. If it shrank, the read gives
            // nothing and the loop ends.
            file->read(buffer.data(),
                       static_cast<std::streamsize>(std::min<std::uint64_t>(buffer.size(), left)));
            const auto got = static_cast<std::size_t>(file->gcount());
            if (got == 0) break;
            if (!out.write_all({reinterpret_cast<const std::uint8_t*>(buffer.data()), got})) break;
            left -= got;
        }
    };
    return response;
}

}  // namespace velmora::server::http
