// Splits a byte stream into lines for the readers of the game's output, the console and the
// engine's replies. It reads from a read-some function, not from a pipe type, so it runs in
// tests without processes. A line longer than the cap comes out in pieces of at most the cap,
// cut at a character boundary, and reading goes on, so a runaway line never holds more than
// the cap in memory and never stops the writer on a full pipe.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velmora::server::supervisor {

// Reads what is available into the buffer, at least one byte; 0 at the end of the stream.
using ReadSome = std::function<std::expected<std::size_t, std::error_code>(std::span<std::byte>)>;

class LineReader {
  public:
    static constexpr std::size_t default_buffer_size = 8192;

    LineReader(ReadSome source, std::size_t max_line,
               std::size_t buffer_size = default_buffer_size);

    // The next line without its line feed and one carriage return before it; nothing at the
    // end of the stream (a last line without a line feed still comes first). Interrupted
    // reads are repeated; other read errors are returned.
    [[nodiscard]] std::expected<std::optional<std::string>, std::error_code> next();
    // The same line as a view into the reader, valid until the next call: a line that lies
    // whole in one read is not copied at all.
    [[nodiscard]] std::expected<std::optional<std::string_view>, std::error_code> next_view();
    // Whether a line from next_view lies in the read buffer. Such a line stays valid, and the
    // byte after it readable (its line feed or carriage return), until the next read of the
    // source, that is until the before-read hook has run.
    [[nodiscard]] bool in_buffer(std::string_view line) const {
        const auto* begin = reinterpret_cast<const char*>(buffer_.data());
        return line.data() >= begin && line.data() < begin + buffer_.size();
    }

    // Called before each read of the source, that is whenever the reader may block; the
    // game-output reader flushes its echo there.
    void set_before_read(std::function<void()> hook) { before_read_ = std::move(hook); }

  private:
    ReadSome source_;
    std::function<void()> before_read_;
    std::size_t max_line_;
    std::vector<std::byte> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    std::string carry_;  // the start of the current line, already taken from the buffer
    std::string line_;   // the line last handed out when it was not in the buffer in one piece
};

// The text with every invalid UTF-8 sequence replaced by U+FFFD; valid text is unchanged.
[[nodiscard]] std::string repair_utf8(std::string text);
// The same without a copy of valid text: `text` itself, or the repaired text in `scratch`.
[[nodiscard]] std::string_view repair_utf8(std::string_view text, std::string& scratch);

// The length of the longest prefix of `text` (at most `limit` bytes) that does not cut a
// UTF-8 sequence; at least 1 when `limit` and `text` are not empty.
[[nodiscard]] std::size_t utf8_cut(std::string_view text, std::size_t limit);

}  // namespace velmora::server::supervisor
