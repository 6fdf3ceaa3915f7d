// Anonymous pipes for a child process's standard streams: each end has one owner that closes
// it, the read end reads what is there, the write end writes everything or fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <system_error>

namespace velmora::platform {

#ifdef _WIN32
using PipeHandle = void*;
#else
using PipeHandle = int;
#endif

// The handle value that owns nothing.
[[nodiscard]] PipeHandle invalid_pipe_handle();

class PipeEnd {
  public:
    PipeEnd() = default;
    explicit PipeEnd(PipeHandle handle) : handle_(handle) {}
    ~PipeEnd() { close(); }
    PipeEnd(PipeEnd&& other) noexcept : handle_(other.release()) {}
    PipeEnd& operator=(PipeEnd&& other) noexcept;
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;

    [[nodiscard]] bool is_open() const { return handle_ != invalid_pipe_handle(); }
    [[nodiscard]] PipeHandle native() const { return handle_; }
    [[nodiscard]] PipeHandle release();
    void close();

  private:
    PipeHandle handle_ = invalid_pipe_handle();
};

class PipeReader {
  public:
    PipeReader() = default;
    explicit PipeReader(PipeEnd end) : end_(std::move(end)) {}

    // Waits for data and reads what is there, at most buffer.size() bytes; 0 means the
    // writer closed its end. Interrupted reads are repeated.
    [[nodiscard]] std::expected<std::size_t, std::error_code> read_some(
        std::span<std::byte> buffer);

    [[nodiscard]] bool is_open() const { return end_.is_open(); }
    void close() { end_.close(); }
    [[nodiscard]] PipeEnd& end() { return end_; }

  private:
    PipeEnd end_;
};

class PipeWriter {
  public:
    PipeWriter() = default;
    explicit PipeWriter(PipeEnd end) : end_(std::move(end)) {}

    // Writes every byte; a reader that went away is an error (broken_pipe), never a signal.
    [[nodiscard]] std::expected<void, std::error_code> write_all(std::span<const std::byte> bytes);
    [[nodiscard]] std::expected<void, std::error_code> write_all(std::string_view text) {
        return write_all(std::as_bytes(std::span(text.data(), text.size())));
    }

    [[nodiscard]] bool is_open() const { return end_.is_open(); }
    void close() { end_.close(); }
    [[nodiscard]] PipeEnd& end() { return end_; }

  private:
    PipeEnd end_;
};

struct Pipe {
    PipeReader reader;
    PipeWriter writer;
};

// Both ends are closed on exec and not inherited; the process code hands one end to a child
// on its own.
[[nodiscard]] std::expected<Pipe, std::error_code> make_pipe();

}  // namespace velmora::platform
