// The small HTTP/1.1 the server's HTTP services speak: one request per connection, read
// whole within a deadline and fixed limits, answered by one response, then closed. A reading
// failure comes back as a ready response (status and JSON error body), never as an error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/platform/clock.hpp"
#include "velmora/server/http/byte_stream.hpp"

namespace velmora::server::http {

inline constexpr std::chrono::seconds request_deadline{10};
inline constexpr std::size_t line_limit = 8192;  // bytes, line end included
inline constexpr std::size_t header_limit = 65;
inline constexpr std::size_t body_limit = 1'048'576;
inline constexpr std::size_t read_buffer_size = 8192;

struct HttpRequest {
    std::string method;
    std::string path;   // the target up to its first "?", not decoded
    std::string query;  // the target after its first "?", raw
    std::vector<std::pair<std::string, std::string>> headers;  // arrival order, repeats kept
    std::string body;
};

// The first header of that name, compared ASCII-case-insensitively; later ones never count.
[[nodiscard]] std::optional<std::string_view> find_header(const HttpRequest& request,
                                                          std::string_view name);

struct HttpResponse {
    std::uint16_t status = 200;
    std::string content_type = "application/json";
    std::string body;
    // The one Cache-Control line; only answers that may be kept (the panel's fonts) change it.
    std::string cache_control = "no-store";
    std::vector<std::pair<std::string, std::string>> headers;  // written in the order added
    // Writes the rest of the response itself after the head and body; a response with one
    // gets no automatic Content-Length.
    std::move_only_function<void(ByteStream&)> stream;

    HttpResponse&& with_header(std::string name, std::string value) &&;
};

// Compact JSON with members in byte order of their names; invalid UTF-8 is replaced.
[[nodiscard]] std::string json_text(const nlohmann::json& value);
[[nodiscard]] HttpResponse json_response(const nlohmann::json& value);
[[nodiscard]] HttpResponse json_error_response(std::uint16_t status, std::string_view message);

// The reading side of one request: one buffer over the stream and a deadline that every
// refill checks first.
class DeadlineReader {
  public:
    DeadlineReader(ByteStream& stream, platform::Clock& clock, platform::Clock::time_point deadline)
        : stream_(stream), clock_(clock), deadline_(deadline), buffer_(read_buffer_size) {}

    // Bytes buffered or one receive's worth: 0 at end of stream; an error on a passed
    // deadline (timed_out) or a failed receive.
    [[nodiscard]] std::expected<std::span<const std::uint8_t>, std::error_code> peek();
    void consume(std::size_t n) { position_ += n; }

  private:
    ByteStream& stream_;
    platform::Clock& clock_;
    platform::Clock::time_point deadline_;
    std::vector<std::uint8_t> buffer_;
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
};

// Appends one line (up to and including "\n", or to end of stream) and gives its byte count,
// 0 at end of stream. Failures are the 400 response: "line too long" for a line of more than
// line_limit bytes, `failure` for every other (time-out, receive error, invalid UTF-8).
[[nodiscard]] std::expected<std::size_t, HttpResponse> read_line_limited(DeadlineReader& reader,
                                                                         std::string& line,
                                                                         std::string_view failure);

// Reads one request within request_deadline of now.
[[nodiscard]] std::expected<HttpRequest, HttpResponse> read_request(ByteStream& stream,
                                                                    platform::Clock& clock);

// Writes the head, the body, then runs the stream writer; write errors are dropped.
void write_response(ByteStream& stream, HttpResponse response);

[[nodiscard]] std::string_view reason_phrase(std::uint16_t status);

// A download of the file under `file_name`, or 404 "no such file".
[[nodiscard]] HttpResponse file_download_response(const std::filesystem::path& path,
                                                  std::string_view file_name);

}  // namespace velmora::server::http
