// The endpoint file and the token exchange.
#include "velmora/ctl/endpoint.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <fmt/format.h>

#include "velmora/core/path_text.hpp"
#include "velmora/core/try.hpp"
#include "velmora/core/unicode_space.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/ctl/json_text.hpp"
#include "velmora/ctl/line_reader.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/platform/process.hpp"

namespace velmora::ctl {
namespace {

// An endpoint file is a few dozen bytes; anything much larger is not one.
constexpr std::size_t max_endpoint_file_bytes = 64 * 1024;

// Carries what read_endpoint_file found to open_endpoint_file: a port already checked to lie
// within 0 to 65535, and the token that goes back to the game in the auth line.
struct EndpointFile {
    std::uint16_t port = 0;
    std::string token;
};

core::Error system_error(std::error_code code) {
    return core::Error(os_error_text(code), code);
}

// Opens the file first and asks the opened file, not the path, who owns it and who may write it,
// so the checks and the read concern the same file. The checks come before any byte is used,
// because the contents decide which port the tool connects to and which token it sends.
std::expected<EndpointFile, core::Error> read_endpoint_file(const std::filesystem::path& path) {
    auto file = platform::File::open_read(path);
    if (!file) return std::unexpected(system_error(file.error()));
    auto access = file->access();
    if (!access) return std::unexpected(system_error(access.error()));
    if (!access->owned_by_us)
        return std::unexpected(
            core::Error(fmt::format("{} belongs to another user", core::path_text(path))));
    if (access->writable_by_others)
        return std::unexpected(
            core::Error(fmt::format("{} can be written by other users", core::path_text(path))));
    std::string text;
    std::array<std::byte, 4096> chunk{};
    for (;;) {
        auto got = file->read_some(chunk);
        if (!got) return std::unexpected(system_error(got.error()));
        if (*got == 0) break;
        text.append(reinterpret_cast<const char*>(chunk.data()), *got);
        // The size is tested after each append, so the text can pass the limit by at most one
        // 4096-byte chunk before the read is given up.
        if (text.size() > max_endpoint_file_bytes)
            return std::unexpected(core::Error("not a control endpoint file"));
    }
    const auto doc = parse_json(text);
    // One message serves every malformed shape: text that is not JSON, a value that is not an
    // object, a missing member or one of the wrong type.
    const core::Error invalid("not a control endpoint file");
    if (!doc || !doc->is_object()) return std::unexpected(invalid);
    const auto port = doc->find("port");
    const auto token = doc->find("token");
    if (port == doc->end() || token == doc->end() || !token->is_string())
        return std::unexpected(invalid);
    if (!port->is_number_integer()) return std::unexpected(invalid);
    // nlohmann stores a non-negative integer as unsigned and a negative one as signed, so each
    // form is compared in its own type. 65536 fails the first test and -1 the second; without them
    // the narrowing cast below would wrap 65536 to port 0.
    if (port->is_number_unsigned()
            ? port->get<std::uint64_t>() > 65535
            : (port->get<std::int64_t>() < 0 || port->get<std::int64_t>() > 65535))
        return std::unexpected(invalid);
    return EndpointFile{static_cast<std::uint16_t>(port->get<std::int64_t>()),
                        token->get<std::string>()};
}

// Repeats the send until nothing is left, since one call may take only part of the bytes: if 10 of
// 40 are taken, the next call starts at byte 10. The string must outlive the call, as the span
// only points into it.
std::expected<void, core::Error> send_all(platform::Socket& socket, const std::string& bytes) {
    std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                       bytes.size());
    while (!rest.empty()) {
        auto sent = socket.send(rest);
        if (!sent) {
            // An interrupted call is repeated with the same rest; any other error ends the
            // exchange.
            if (platform::is_interrupted(sent.error())) continue;
            return std::unexpected(system_error(sent.error()));
        }
        rest = rest.subspan(*sent);
    }
    return {};
}

}  // namespace

// VELMORA_CONTROL is taken as it stands. Otherwise the file is looked for in the system's
// temporary folder, or in the current folder when that one cannot be determined.
std::filesystem::path control_endpoint() {
    if (auto set = platform::get_env("VELMORA_CONTROL")) return *set;
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    return (ec ? std::filesystem::path(".") : temp) / "velmora-control.json";
}

std::string os_error_text(std::error_code code) {
    return fmt::format("{} (os error {})", core::system_error_text(code), code.value());
}

// Reads the file, connects to the local port, sends the token and waits for one line of answer;
// the socket is returned only after that answer accepts the token. The wait applies separately to
// connecting and to receiving, so the whole call can last longer than one wait.
std::expected<platform::Socket, core::Error> open_endpoint_file(
    const std::filesystem::path& endpoint, std::chrono::milliseconds wait) {
    VELMORA_TRY_ASSIGN(auto file, read_endpoint_file(endpoint));
    // The address text is a constant and the port has been range-checked, so the result is
    // dereferenced without a test.
    const auto address = platform::SocketAddress::from_literal("127.0.0.1", file.port);
    auto socket = platform::Socket::connect(*address, wait);
    if (!socket) return std::unexpected(system_error(socket.error()));
    (void)socket->set_no_delay(true);
    // A wait of 0 is raised to 1 ms, because a zero receive time-out on a socket commonly means no
    // limit at all.
    const auto ms = static_cast<std::uint32_t>(std::max<std::int64_t>(1, wait.count()));
    if (auto ec = socket->set_receive_timeout(ms)) return std::unexpected(system_error(ec));
    VELMORA_TRY(send_all(*socket, "auth " + file.token + "\n"));
    // The reader takes ownership of the socket it is given, so it gets a clone and the original
    // stays here to be returned.
    auto reader_socket = socket->try_clone();
    if (!reader_socket) return std::unexpected(system_error(reader_socket.error()));
    LineReader reader(std::move(*reader_socket));
    auto line = reader.read_line();
    // An overlong answer and a time-out get messages of their own; what remains is reported as the
    // system error.
    if (!line) {
        if (line.error().failure == LineReader::Failure::too_long)
            return std::unexpected(
                core::Error("the game refused the token: the answer is too long"));
        if (platform::is_would_block_or_timed_out(line.error().code))
            return std::unexpected(core::Error("the game did not answer the token in time"));
        return std::unexpected(system_error(line.error().code));
    }
    // Only a parsed answer whose "ok" is true lets the tool in; a refusal that merely
    // mentions "ok" ({"ok": false, ...}) is a refusal.
    const auto answer = parse_json(core::trim_unicode_white_space(*line));
    // The order matters: indexing a const nlohmann object by a missing key is undefined, and
    // get<bool> throws on another type, so presence and type are tested first.
    const bool accepted = answer && answer->is_object() && answer->contains("ok") &&
                          (*answer)["ok"].is_boolean() && (*answer)["ok"].get<bool>();
    if (!accepted) {
        // The answer is quoted in an error message, so bytes that are not UTF-8 are replaced by a
        // fixed note.
        const auto shown = core::trim_unicode_white_space(*line);
        return std::unexpected(core::Error(fmt::format(
            "the game refused the token: {}",
            core::is_valid_utf8(shown) ? std::string(shown) : std::string("(not UTF-8)"))));
    }
    // Back to no receive limit; the caller sets the reply time-out it wants.
    if (auto ec = socket->set_receive_timeout(std::nullopt))
        return std::unexpected(system_error(ec));
    return std::move(*socket);
}

}  // namespace velmora::ctl
