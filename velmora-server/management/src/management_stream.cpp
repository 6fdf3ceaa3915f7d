// The management stream. The TLS form drives an OpenSSL session through memory BIOs, so the
// bytes in and out move on our own sockets under our own locks: a writer never waits for a
// reader blocked in a receive.
#include "velmora/server/management/management_stream.hpp"

#include <array>
#include <limits>

#include "velmora/core/try.hpp"
#include "velmora/platform/socket_control.hpp"

namespace velmora::server::management {
namespace {

// Size of the stack buffers for received bytes and for each chunk of TLS output sent. Longer data
// just takes more rounds.
constexpr std::size_t tls_receive_size = 16384;

class StreamErrors final : public std::error_category {
  public:
    [[nodiscard]] const char* name() const noexcept override { return "management stream"; }
    [[nodiscard]] std::string message(int code) const override {
        switch (code) {
            case 1:
                return "unexpected end of stream";
            case 2:
                return "invalid data";
            // Code 3 ends here. It reports a send or a TLS write that took no bytes.
            default:
                return "write zero";
        }
    }
};

// Error codes keep a pointer to their category and compare by its address, so there must be one
// object that lives as long as the program.
const StreamErrors stream_errors;

// Errors that read() reports as the end of the stream, with a count of 0, instead of as failures.
bool is_shut_down(std::error_code code) {
    return code == std::errc::not_connected || code == std::errc::connection_aborted ||
           code == std::errc::connection_reset || code == std::errc::broken_pipe;
}

}  // namespace

std::error_code ManagementStream::unexpected_end() {
    return {1, stream_errors};
}
std::error_code ManagementStream::invalid_data() {
    return {2, stream_errors};
}

ManagementStream::ManagementStream(Key, platform::Socket reader, platform::Socket writer, SSL* ssl)
    : reader_(std::move(reader)), ssl_(ssl), writer_(std::move(writer)) {}

ManagementStream::~ManagementStream() {
    if (ssl_ != nullptr) SSL_free(ssl_);  // frees both BIOs with it
}

// Clones the socket twice so that reading and writing each have their own handle and lock. The
// caller keeps the socket it passed in.
std::expected<std::shared_ptr<ManagementStream>, std::error_code> ManagementStream::new_plain(
    const platform::Socket& socket) {
    VELMORA_TRY_ASSIGN(auto reader, socket.try_clone());
    VELMORA_TRY_ASSIGN(auto writer, socket.try_clone());
    return std::make_shared<ManagementStream>(Key{}, std::move(reader), std::move(writer), nullptr);
}

std::expected<std::shared_ptr<ManagementStream>, std::error_code> ManagementStream::new_tls(
    const platform::Socket& socket, const TlsServerConfig& config) {
    SSL* ssl = SSL_new(config.get());
    if (ssl == nullptr) return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    BIO* input = BIO_new(BIO_s_mem());
    BIO* output = BIO_new(BIO_s_mem());
    if (input == nullptr || output == nullptr) {
        // BIO_free accepts null, so this covers either allocation failing. The session doesn't own
        // the BIOs yet, so each must be freed by itself.
        BIO_free(input);
        BIO_free(output);
        SSL_free(ssl);
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
    // An empty input BIO means "wait for more", not the end of the stream.
    BIO_set_mem_eof_return(input, -1);
    // The session owns both BIOs from here on, so the failure path below frees only the session.
    SSL_set_bio(ssl, input, output);
    // Sets the server role without starting the handshake. That runs inside SSL_read_ex as read()
    // feeds in the client's bytes.
    SSL_set_accept_state(ssl);
    auto stream = new_plain(socket);
    if (!stream) {
        SSL_free(ssl);
        return std::unexpected(stream.error());
    }
    // Once ssl_ is set, the destructor frees the session. No lock is needed, since nobody else has
    // the stream yet.
    auto& s = **stream;
    s.ssl_ = ssl;
    s.input_ = input;
    s.output_ = output;
    return stream;
}

// Takes the reader lock, so a call made during a blocked read waits until that read returns. No
// value is passed on as no limit, while zero or less is refused.
std::error_code ManagementStream::set_read_timeout(
    std::optional<std::chrono::nanoseconds> timeout) {
    std::lock_guard lock(reader_mutex_);
    if (!timeout) return reader_.set_receive_timeout(std::nullopt);
    if (timeout->count() <= 0) return std::make_error_code(std::errc::invalid_argument);
    const auto ns = static_cast<std::uint64_t>(timeout->count());
    // Rounds up to whole milliseconds so that a short timeout never becomes 0: 1 ns gives 1 ms and
    // 1,500,000 ns gives 2 ms. The next line caps the result at the largest 32-bit value.
    std::uint64_t ms = ns / 1'000'000 + (ns % 1'000'000 != 0 ? 1 : 0);
    ms = std::min<std::uint64_t>(ms, std::numeric_limits<std::uint32_t>::max());
    return reader_.set_receive_timeout(static_cast<std::uint32_t>(ms));
}

// Returns 0 at the end of the stream or for an empty buffer. In the TLS form it loops: try to
// decrypt, send what the session produced, receive more raw bytes, feed them in and try again.
std::expected<std::size_t, std::error_code> ManagementStream::read(std::span<std::uint8_t> buffer) {
    std::lock_guard reader_lock(reader_mutex_);
    if (ssl_ == nullptr) {
        const auto limit = std::min<std::size_t>(buffer.size(), std::numeric_limits<int>::max());
        auto got = reader_.receive(buffer.first(limit));
        if (!got && is_shut_down(got.error())) return 0;
        return got;
    }
    std::array<std::uint8_t, tls_receive_size> received;
    for (;;) {
        {
            // Held only for work on the session and released before the receive below, so that
            // writers can go on while this thread waits for bytes.
            std::lock_guard session_lock(session_mutex_);
            if (buffer.empty()) return 0;
            std::size_t got = 0;
            if (SSL_read_ex(ssl_, buffer.data(), buffer.size(), &got) == 1) return got;
            const int error = SSL_get_error(ssl_, 0);
            // The peer has sent its close alert, which is an orderly end.
            if (error == SSL_ERROR_ZERO_RETURN) return 0;
            const bool wants_input = error == SSL_ERROR_WANT_READ;
            // Anything but a need for more input ends the session for good. The flag makes later
            // writes fail and keeps shutdown() from sending a close alert.
            if (!wants_input) failed_ = true;
            // Handshake answers, session tickets or the alert of a failure.
            VELMORA_TRY(flush_tls());
            // Returned only after the flush, so that the alert telling the peer about the failure
            // goes out first.
            if (!wants_input) return std::unexpected(invalid_data());
        }
        auto got = reader_.receive(received);
        if (!got) {
            if (is_shut_down(got.error())) return 0;
            return std::unexpected(got.error());
        }
        if (*got == 0) return 0;
        std::lock_guard session_lock(session_mutex_);
        // A memory BIO takes everything; the session reads no more than one record ahead.
        if (BIO_write(input_, received.data(), static_cast<int>(*got)) != static_cast<int>(*got))
            return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
}

// Fills the whole buffer or fails. If 4 bytes are wanted and the stream ends after 3, the result
// is unexpected_end, and the caller isn't told how many arrived. Interrupted reads are retried,
// and an empty buffer succeeds at once.
std::expected<void, std::error_code> ManagementStream::read_exact(std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        auto got = read(buffer.subspan(done));
        if (!got) {
            if (platform::is_interrupted(got.error())) continue;
            return std::unexpected(got.error());
        }
        if (*got == 0) return std::unexpected(unexpected_end());
        done += *got;
    }
    return {};
}

// The caller must hold writer_mutex_, or the bytes of two messages could mix. A send may take only
// part: 100 of 250 bytes leaves 150 for the next round.
std::expected<void, std::error_code> ManagementStream::send_all(
    std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        auto sent = writer_.send(bytes);
        if (!sent) {
            if (platform::is_interrupted(sent.error())) continue;
            return std::unexpected(sent.error());
        }
        // Without this, a send that takes nothing would loop forever.
        if (*sent == 0) return std::unexpected(std::error_code(3, stream_errors));
        bytes = bytes.subspan(*sent);
    }
    return {};
}

// The caller must hold session_mutex_, because output_ belongs to the session. The writer lock is
// taken here, which fixes the order as session first, then writer. Taking them the other way round
// could deadlock.
std::expected<void, std::error_code> ManagementStream::flush_tls() {
    std::lock_guard lock(writer_mutex_);
    std::array<std::uint8_t, tls_receive_size> chunk;
    for (;;) {
        const int n = BIO_read(output_, chunk.data(), static_cast<int>(chunk.size()));
        // An empty memory BIO gives no bytes, which is the normal way out of the loop.
        if (n <= 0) return {};
        if (auto sent = send_all(std::span(chunk).first(static_cast<std::size_t>(n))); !sent)
            return sent;
    }
}

std::expected<void, std::error_code> ManagementStream::write_all(
    std::span<const std::uint8_t> bytes) {
    if (ssl_ == nullptr) {
        std::lock_guard lock(writer_mutex_);
        return send_all(bytes);
    }
    // Held through the final flush, so the records of one message leave in order and are not mixed
    // with another writer's. The handshake must already have been finished through read(): a write
    // that still needs input from the peer counts as failed below.
    std::lock_guard session_lock(session_mutex_);
    if (failed_) return std::unexpected(invalid_data());
    // Encrypts everything into the output BIO first and sends it in one flush at the end.
    while (!bytes.empty()) {
        std::size_t taken = 0;
        if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &taken) != 1) {
            failed_ = true;
            (void)flush_tls();
            return std::unexpected(invalid_data());
        }
        if (taken == 0) return std::unexpected(std::error_code(3, stream_errors));
        bytes = bytes.subspan(taken);
    }
    return flush_tls();
}

// Sends the TLS close alert at most once, then shuts the socket down in both directions. It never
// takes the reader lock, so a reader blocked in a receive doesn't hold it up.
void ManagementStream::shutdown() {
    if (ssl_ != nullptr) {
        std::lock_guard session_lock(session_mutex_);
        // The alert makes sense only on a session that finished its handshake and has not failed.
        if (!close_alert_sent_ && SSL_is_init_finished(ssl_) == 1 && !failed_) {
            (void)SSL_shutdown(ssl_);
            (void)flush_tls();
        }
        // Set even when no alert was sent, so a later call goes straight to the socket.
        close_alert_sent_ = true;
    }
    // Locked only after the TLS block, as flush_tls() takes this same mutex itself.
    std::lock_guard lock(writer_mutex_);
    writer_.shutdown_both();
}

}  // namespace velmora::server::management
